/// The one way the program's windows show message boxes, pick folders and files, show the about
/// and busy boxes and start other programs: Qt dialogs in the program, answers in tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kt::services {

/// The icon of a message box; every box has an OK button only.
enum class MessageIcon {
    None,         ///< no icon
    Exclamation,  ///< warnings and input problems
    Critical,     ///< errors (the error and the critical icon are one)
    Information,
};

class DialogService {
public:
    virtual ~DialogService();

    /// A modal message box with an OK button; returns when it is closed.
    virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
    /// The folder picker, starting at initialFolder: the chosen folder's full path, or "" when
    /// the user cancels.
    virtual std::string BrowseForFolder(const std::string& initialFolder,
                                        const std::string& title) = 0;
    /// The file-open dialog with several files allowed. filter is in the form
    /// "Aviファイル (*.avi)|*.avi|DVファイル (*.dv)|*.dv" (description and patterns in pairs).
    /// The chosen files' full paths; none when the user cancels.
    virtual std::vector<std::string> OpenFiles(const std::string& title, const std::string& filter,
                                               const std::string& initialFolder) = 0;
    /// The about box, not modal; a second call shows the one existing box.
    virtual void ShowAbout() = 0;
    /// The busy box, not modal and without owner, with an empty progress label.
    virtual void ShowBusy() = 0;
    /// Writes text into the busy box's progress label.
    virtual void SetBusyProgress(const std::string& text) = 0;
    /// Unloads the busy box (nothing when none is shown).
    virtual void CloseBusy() = 0;
    /// Starts program as a new process with args as its arguments (never through a shell) and
    /// does not wait for it; false when it cannot be started.
    virtual bool StartProgram(const std::string& program, const std::vector<std::string>& args) = 0;
};

/// The service in use: the one installed, else the program's Qt dialogs.
DialogService& Dialogs();
/// Installs a service (null: back to the Qt dialogs).
void SetDialogService(std::shared_ptr<DialogService> service);

/// Starts program with args as a detached process (argument vector, no shell); false when it
/// cannot be started (missing, not executable).
bool LaunchProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace kt::services
