/// The final names of captures, moves that never replace a file, the capture log's lines and
/// the timecode helpers the recording, the status poll and batch capture share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/catalogue/scene_list.h"
#include "platform/types.h"

namespace kt::app {

/// The naming options, the list index of CombFilenameOption.
enum FilenameOption : int {
    kNameAsTyped = 0,   ///< "なし"
    kNameTimecode = 1,  ///< "タイムコード": the start and end marks
    kNameDateTime = 2,  ///< "撮影日時": recording date and time of the first and last scene
    kNameDate = 3,      ///< "撮影日": recording date of the first and last scene
};

/// "04年05月06日": the scene's recording date, each number in at least two digits.
std::string SceneDateText(const kt::catalogue::SceneRecord& scene);
/// "12時34分56秒": the scene's recording time.
std::string SceneTimeText(const kt::catalogue::SceneRecord& scene);

/// The capture's final path by the naming option, from base (the output name without ".avi"),
/// the marks and the scenes found (the first and the last; with none, the first reads as an
/// empty record and the last parts are empty).
std::string CaptureName(const std::string& base, int option, const std::string& startMark,
                        const std::string& endMark,
                        std::span<const kt::catalogue::SceneRecord> scenes);

/// The names a capture named `named` may take, in order: named itself; the name with the marks
/// in brackets ("(startMark-endMark).avi" in place of ".avi"); then that name with " (2)",
/// " (3)" ... before ".avi". `count` names in all.
std::vector<std::string> CaptureNameCandidates(const std::string& named,
                                               const std::string& startMark,
                                               const std::string& endMark, int count);

/// Moves from to the first candidate that is free, never replacing a file (a name taken
/// meanwhile is passed over): the name it now has, or nothing when it could not be moved
/// (the file stays at from).
std::optional<std::string> MoveToFreeName(const std::string& from,
                                          const std::vector<std::string>& candidates);
/// Moves from to to unless to exists; false when to exists or the move fails.
bool MoveWithoutReplacing(const std::string& from, const std::string& to);

/// Where a file left at the engine's output name goes before a new recording: beside it, as
/// "<name> (2).avi", "(3)" ... (an AVI file; another file keeps no extension).
std::vector<std::string> LeftoverCandidates(const std::string& path, int count);

/// One line of the capture log without its line end: mediaTime in 8 digits, a space, the text.
std::string CaptureLogLine(const kt::catalogue::SceneRecord& scene);
/// Appends the scenes to the log at path, one opening per scene, in the locale's character set
/// with CR LF line ends. Errors are ignored.
void WriteCaptureLog(const std::string& path, std::span<const kt::catalogue::SceneRecord> scenes);

/// Milliseconds of an 8-digit timecode text: hours, minutes, seconds and frames of 33.3 ms,
/// rounded half to even; 0 for an empty text or one that does not convert.
LONG TimecodeToMs(const std::string& timecode);

}  // namespace kt::app
