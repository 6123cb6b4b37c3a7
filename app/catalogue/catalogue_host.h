/// What the catalogue production needs from the window that runs it.
#pragma once

#include <string>

namespace kt::catalogue {

/// The icon of a message box (each has an OK button only).
enum class MessageIcon { Warning, Error };

/// The window side of a catalogue production. The capture window and the scene
/// search window implement it: the production runs on their thread, shows its
/// progress in the busy box they opened, and asks them for the page set chosen.
class CatalogueHost {
public:
    /// The page set: the list index of combThumbnail (0 built-in page, 1 one page
    /// by stylesheet, 2 pages with playback by stylesheets; anything else: none).
    virtual int ThumbnailPageSet() = 0;
    /// Writes text into the busy box's progress label lblProgress.
    virtual void SetBusyProgress(const std::string& text) = 0;
    /// Lets the user interface process pending events (the busy box repaints;
    /// timers and clicks may run).
    virtual void ProcessPendingEvents() = 0;
    /// A modal message box with an OK button and the icon given.
    virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;

protected:
    ~CatalogueHost() = default;
};

}  // namespace kt::catalogue
