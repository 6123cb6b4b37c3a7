/// Camdesk: the automation class through which other programs drive the capture window. Every
/// method writes a control of the window or calls one of its click handlers, as the user would;
/// the class keeps no state of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/types.h"

namespace kt::app {
class MainForm;
}

namespace kt::automation {

/// A call's outcome: nothing on success, else the description of the run-time error that ended
/// it (the window stays as the handler left it).
using CallError = std::optional<std::string>;

/// Run-time errors' descriptions.
/// A text that is not a number where a number is read.
inline constexpr const char* kTypeMismatch = "型が一致しません。";
/// A number too large for the integer it goes into.
inline constexpr const char* kOverflow = "オーバーフローしました。";
/// A list item that does not exist.
inline constexpr const char* kInvalidPropertyValue = "プロパティの値が不正です。";
/// The capture window could not be opened (its start-up said why in a box).
inline constexpr const char* kNoWindow = "キャプチャウィンドウを開けません。";

/// VARIANT_BOOL's True.
inline constexpr SHORT kVariantTrue = -1;

/// The conversion of a box's text to a 32-bit integer: spaces around it allowed, a sign, digits
/// and a fraction rounded half to even; otherwise kTypeMismatch, or kOverflow out of range.
CallError TextToLong(const std::string& text, LONG& value);

class Camdesk {
public:
    /// The one capture window, created and loaded on first use; null when it cannot start.
    using WindowSource = std::function<kt::app::MainForm*()>;
    explicit Camdesk(WindowSource window) : window_(std::move(window)) {}

    /// Ends the process at once, without the window's closing steps: the settings, IN and OUT
    /// are not written and the engine is not released.
    [[noreturn]] void Quit();
    CallError SetOutputFilename(std::string& filename);
    CallError SetOutputDVType(LONG& dvType);
    CallError SetAutoDVCAMControl(SHORT& bAuto);
    CallError CaptureStart();
    CallError CaptureStop();
    CallError Play();
    CallError GetTimecode(LONG& Hour, LONG& Minute, LONG& Second, LONG& Frame);
    CallError GetDVDate(LONG& year, LONG& month, LONG& day);
    CallError GetDVTime(LONG& Hour, LONG& Minute, LONG& Second, LONG& Frame);
    CallError SetCreateLog(SHORT& bCreate);
    CallError SetCreateThumbnail(SHORT& bCreate);
    CallError JumpToTimecode(LONG& Hour, LONG& Minute, LONG& Second, LONG& Frame);
    CallError SetFilenameOption(LONG& filenameOption);
    CallError getVersion(std::string& version);
    /// Does nothing: the arguments stay as they are, the result is an empty VARIANT.
    CallError SetOptions(std::string& Action, LONG& Value, std::string& ValueStr, LONG& RetVal,
                         std::string& RetValueStr);

private:
    WindowSource window_;
};

}  // namespace kt::automation
