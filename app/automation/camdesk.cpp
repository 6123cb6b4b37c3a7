/// Camdesk's methods: each one the window's own control or handler.
#include "app/automation/camdesk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/automation/camdesk_identity.h"
#include "app/capture/main_form.h"
#include "app/capture/window_state.h"
#include "app/services/version.h"

namespace kt::automation {

namespace {

using kt::app::MainForm;

/// Ticks the box for True, unticks it for any other value; a change fires the box's click, as
/// a change of its value always has.
void Tick(QCheckBox* box, SHORT value) {
    // Only -1 counts as True here, so a caller passing 1 unticks the box.
    const bool checked = value == kVariantTrue;
    // A box already in the wanted state returns without a click, so repeating a call does not run
    // the click's handlers again.
    if (box->isChecked() == checked) return;
    box->setChecked(checked);
    // setChecked alone emits toggled but not clicked, so the click is emitted by hand, after the
    // new state is in place.
    Q_EMIT box->clicked(checked);
}

}  // namespace

// The text is checked character by character first because strtold alone would also take
// exponents, hexadecimal and "inf". The value is written only on success, so after either error
// the caller's variable keeps what it held.
CallError TextToLong(const std::string& text, LONG& value) {
    // Only the space character is trimmed; a tab stays and fails the check below. For " 7 " begin
    // stops at 1 and end at 2, leaving "7"; a text of spaces leaves an empty number.
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    const std::string number = text.substr(begin, end - begin);
    // A sign, digits, and a fraction: what the conversion has always taken from a box.
    std::size_t i = 0, digits = 0;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    // The cast matters: isdigit is undefined for negative values, which the bytes of non-ASCII
    // text can be where char is signed.
    for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i) ++digits;
    // Digits count on both sides of the point, so "5." and ".5" pass, while "." and "-" have none
    // and fail.
    if (i < number.size() && number[i] == '.')
        for (++i; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i)
            ++digits;
    // Stopping short of the end means a character that does not fit: "1a" stops with i at 1 of 2.
    if (digits == 0 || i != number.size()) return kTypeMismatch;
    // nearbyint rounds half to even in the default rounding mode.
    const long double rounded = std::nearbyint(std::strtold(number.c_str(), nullptr));
    // The range is tested after rounding and before the cast, as casting an out-of-range floating
    // value is undefined. 2147483647.5 rounds to 2147483648 and overflows.
    if (rounded < std::numeric_limits<LONG>::min() || rounded > std::numeric_limits<LONG>::max())
        return kOverflow;
    value = static_cast<LONG>(rounded);
    return std::nullopt;
}

// It never asks for the window, so it does not open one. _Exit also skips atexit handlers and
// static destructors.
[[noreturn]] void Camdesk::Quit() { std::_Exit(0); }

CallError Camdesk::SetOutputFilename(std::string& filename) {
    // The source may open the window during this very call, so even a plain setter can be the one
    // that starts it.
    MainForm* form = window_();
    if (!form) return kNoWindow;
    form->OutputFilenameText->setText(QString::fromStdString(filename));
    return std::nullopt;
}

CallError Camdesk::SetOutputDVType(LONG& dvType) {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    // Any other value leaves the selection alone and still reports success, unlike
    // SetFilenameOption, which answers an error.
    if (dvType == 0 || dvType == 1) form->combDvType->setCurrentIndex(static_cast<int>(dvType));
    return std::nullopt;
}

CallError Camdesk::SetAutoDVCAMControl(SHORT& bAuto) {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    Tick(form->chkTape, bAuto);
    return std::nullopt;
}

CallError Camdesk::CaptureStart() {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    // The handler runs inside this call, and success means only that it returned: no result of the
    // capture is passed back.
    form->RecordVideoCommand_Click();
    return std::nullopt;
}

CallError Camdesk::CaptureStop() {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    form->StopVideoCommand_Click();
    return std::nullopt;
}

CallError Camdesk::Play() {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    form->cmdPlay_Click();
    return std::nullopt;
}

CallError Camdesk::GetTimecode(LONG& Hour, LONG& Minute, LONG& Second, LONG& Frame) {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    // Each box in turn, as the conversion reaches it: a bad one leaves the later ones unread.
    const std::pair<QLineEdit*, LONG*> boxes[] = {{form->txtHour, &Hour},
                                                  {form->txtMinute, &Minute},
                                                  {form->txtSecond, &Second},
                                                  {form->txtFrame, &Frame}};
    // Each value is written through its pointer as soon as its box converts. With "01", "02" and
    // "x1" the caller gets hour 1 and minute 2, while Second and Frame keep their old values.
    for (const auto& [box, value] : boxes)
        if (CallError error = TextToLong(box->text().toStdString(), *value)) return error;
    return std::nullopt;
}

CallError Camdesk::GetDVDate(LONG& year, LONG& month, LONG& day) {
    // The values come from kt::app's variables, not from the form, but the window is still
    // required, so a failed start is reported instead of stale numbers.
    if (!window_()) return kNoWindow;
    year = kt::app::dvYear;
    month = kt::app::dvMonth;
    day = kt::app::dvDay;
    return std::nullopt;
}

CallError Camdesk::GetDVTime(LONG& Hour, LONG& Minute, LONG& Second, LONG& Frame) {
    if (!window_()) return kNoWindow;
    Hour = kt::app::dvHour;
    Minute = kt::app::dvMinute;
    Second = kt::app::dvSecond;
    Frame = 0;  // the recording time has no frames
    return std::nullopt;
}

CallError Camdesk::SetCreateLog(SHORT& bCreate) {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    Tick(form->chkLogSave, bCreate);
    return std::nullopt;
}

CallError Camdesk::SetCreateThumbnail(SHORT& bCreate) {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    Tick(form->chkThumbnail, bCreate);
    return std::nullopt;
}

CallError Camdesk::JumpToTimecode(LONG& Hour, LONG& Minute, LONG& Second, LONG& Frame) {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    const std::pair<QLineEdit*, LONG> boxes[] = {{form->txtHour, Hour},
                                                 {form->txtMinute, Minute},
                                                 {form->txtSecond, Second},
                                                 {form->txtFrame, Frame}};
    // All four boxes are filled before the click handler runs, so it finds the whole target. The
    // numbers go in unchecked: 123 is handed to its box as "123".
    for (const auto& [box, value] : boxes) box->setText(QString::number(value));
    form->cmdJump_Click();
    return std::nullopt;
}

CallError Camdesk::SetFilenameOption(LONG& filenameOption) {
    MainForm* form = window_();
    if (!form) return kNoWindow;
    // First to a 16-bit integer, then the item: -1 (no selection) is no naming option either.
    if (filenameOption < std::numeric_limits<SHORT>::min() ||
        filenameOption > std::numeric_limits<SHORT>::max())
        return kOverflow;
    // The limit is the list's current count. With four items 0 to 3 pass and 4 is refused here,
    // while 40000 has already ended as an overflow above.
    if (filenameOption < 0 || filenameOption >= form->CombFilenameOption->count())
        return kInvalidPropertyValue;
    form->CombFilenameOption->setCurrentIndex(static_cast<int>(filenameOption));
    return std::nullopt;
}

CallError Camdesk::getVersion(std::string& version) {
    if (!window_()) return kNoWindow;
    version = kt::services::getVersion();
    return std::nullopt;
}

CallError Camdesk::SetOptions(std::string&, LONG&, std::string&, LONG&, std::string&) {
    // No argument is read, but the call can still open the window or fail with kNoWindow.
    if (!window_()) return kNoWindow;
    return std::nullopt;
}

std::string AutomationInfo() {
    char version[16];
    // Gives "3.5" from the two constants; the labels below are padded to 15 columns so that their
    // values line up.
    std::snprintf(version, sizeof version, "%d.%d", kTypeLibraryMajor, kTypeLibraryMinor);
    return std::string("class          ") + kClassName + " " + kClassId + "\n" + "interface      " +
           kInterfaceName + " " + kInterfaceId + "\n" + "ProgID         " + kProgId + "\n" +
           "type library   " + kTypeLibraryName + " " + kTypeLibraryId + " " + version + "\n" +
           "bus name       " + kBusName + "\n" + "object path    " + kObjectPath + "\n" +
           "bus interface  " + kBusInterface + "\n" + "bus error      " + kBusError + "\n";
}

}  // namespace kt::automation
