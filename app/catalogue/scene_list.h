/// The scene list of the current capture or scanned file, shared by capture, scan and catalogue.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/types.h"

namespace kt::catalogue {

/// A scene holds at most this many thumbnail times.
inline constexpr int kMaxThumbnails = 101;

/// One scene (cut): where it starts, how long it is, when it was recorded, and the
/// media times of its thumbnails.
struct SceneRecord {
    std::string text;      ///< description; the log shows it followed by " 撮影"
    LONG mediaTime = 0;    ///< start in the video file, ms
    LONG length = 0;       ///< ms; 0 until the next scene (or the end) is known
    std::string timecode;  ///< tape timecode at the start: 8 digits hhmmssff
    LONG year = 0;         ///< two-digit recording year, 0 to 99
    LONG month = 0, day = 0;
    LONG hour = 0, minute = 0, second = 0;
    LONG thumbCount = 0;  ///< thumbnails planned; entries 0 .. thumbCount-1 are used
    std::array<LONG, kMaxThumbnails> thumbTimes{};  ///< thumbnail media times, ms
};

/// The scenes, in the order found (so by mediaTime). Only the first sceneCount
/// entries are scenes; the vector may hold one more being filled.
extern std::vector<SceneRecord> sceneList;
/// How many scenes sceneList holds.
extern LONG sceneCount;
/// Start (ms) of the last scene recorded, for the length of the next.
extern LONG lastSceneStart;

/// Empties the list: no scenes, and a single empty entry ready to be filled.
void ResetSceneList();

/// hh:mm:ss:ff from the 8-digit timecode text: each pair read as a number (what
/// is not a digit ends it; none gives 0) and written with at least two digits.
std::string FormatTimecode(const std::string& digits);

}  // namespace kt::catalogue
