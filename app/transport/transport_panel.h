/// The transport panel's buttons and the timecode rows' rules: the mode code, tooltip and status
/// text of each button, the typed-field filter and the field numbers of GO and batch capture.
#pragma once

#include <optional>
#include <string>

#include "engine/streva_constants.h"
#include "platform/types.h"

class QLineEdit;
class QToolButton;

namespace kt::app {

class MainForm;

/// What a transport button does besides sending its mode: a motion enables Stop and disables
/// the steps; a step disables Stop and leaves the steps as they are.
enum class TransportEffect { Motion, Step };

struct TransportCommand {
    QToolButton* MainForm::*button;
    LONG mode;
    const char* tooltip;
    const char* status;
    TransportEffect effect;
};

/// The nine picture buttons. The rewind tooltip and status are spelled differently on purpose.
extern const TransportCommand kTransportCommands[9];
/// The entry of a mode (null for none of the nine).
const TransportCommand* FindTransportCommand(LONG mode);

/// A seek the deck refused (a position it cannot reach, a command it did not take).
inline constexpr const char* kSeekRefused = "テープ頭だしができませんでした。";
/// Batch capture: no OUT point, or IN not before OUT.
inline constexpr const char* kNoOutPoint = "OUTが指定されていません。";
inline constexpr const char* kInBeforeOut = "IN＜OUTとなるようにしてください。";
/// A timecode field that is not a number: line name, field name, then this.
std::string NotANumberMessage(const char* line, const char* field);
/// The names of the three lines and of the four fields, as the warnings give them.
inline constexpr const char* kCurrentLineName = "現在のタイムコード";
inline constexpr const char* kInLineName = "IN";
inline constexpr const char* kOutLineName = "OUT";
inline constexpr const char* kFieldNames[4] = {"時", "分", "秒", "コマ"};

/// A typed field (UTF-8) cleaned: one character kept if it is a digit, two if both are digits
/// (else nothing); any other length keeps its first two characters untested. Digits are "0" to
/// "9"; characters are UTF-16 code units, as the boxes hold them.
std::string FilterTimecodeField(const std::string& typed);
/// The number in a field: one or more of "0" to "9", at most nine; an empty field is 0 when
/// emptyIsZero. Nothing for any other text.
std::optional<LONG> TimecodeFieldNumber(const std::string& field, bool emptyIsZero);
/// Milliseconds of a timecode with 33.3 ms frames, rounded half to even.
LONG TimecodeFieldsToMs(LONG hour, LONG minute, LONG second, LONG frame);

/// The four numbers of a line of boxes, or a warning naming the first box that is not one (the
/// box untouched). Empty boxes count as 0 when emptyIsZero.
struct TimecodeLine {
    LONG hour = 0, minute = 0, second = 0, frame = 0;
};
std::optional<TimecodeLine> ReadTimecodeLine(const char* lineName, QLineEdit* const (&boxes)[4],
                                             bool emptyIsZero);
std::optional<TimecodeLine> ReadTimecodeLine(const char* lineName, const std::string (&fields)[4],
                                             bool emptyIsZero);

}  // namespace kt::app
