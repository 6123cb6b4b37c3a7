/// The scene search's texts and readings: the file list as typed, the count boxes' numbers, the
/// scene log line and its times.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/catalogue/scene_list.h"
#include "platform/types.h"

namespace kt::scenesearch {

// Messages of the scene search window (each in a warning box unless said otherwise).
inline constexpr const char* kNoInputFile = "入力ファイル名を指定してください";
inline constexpr const char* kFolderGiven = "フォルダ名は指定できません : ";
inline constexpr const char* kInputMissing = "入力ファイルが存在しません : ";
inline constexpr const char* kNotDvFile = "DV形式のAVIファイルを指定してください : ";
inline constexpr const char* kThumbnailCountInvalid =
    "サムネール個数の値が不正です。最小数で指定した数以上で指定してください。";
/// MsgLabel when the scanner cannot read a file (followed by the path); the run ends there.
inline constexpr const char* kCannotScan = "入力ファイルを読み込めません : ";
// The status and progress labels.
inline constexpr const char* kNoRecordingDate = "入力ファイルから撮影日時を検出できません";
inline constexpr const char* kProcessing = "処理中";
inline constexpr const char* kProcessingEnded = "処理終了";
inline constexpr const char* kDone = "% 完了";
// The capture window's log.
inline constexpr const char* kRunEnded = "---処理終了---";
inline constexpr const char* kSceneSuffix = " 撮影";

/// The entries of the file list, read character by character: CR, LF and spaces before an
/// entry are skipped; a CR ends an entry, which is trimmed of spaces; any other character (LF
/// inside an entry too) belongs to it; a last entry not ended by CR is kept as it stands.
std::vector<std::string> ParseFileList(const std::string& text);

/// The number at the start of a count box's text (blanks before it skipped; an optional sign,
/// digits and a fraction), 0 when there is none, rounded half to even; nothing when it does
/// not fit 32 bits. "12abc" gives 12, "" 0, "2.5" 2.
std::optional<LONG> LeadingNumber(const std::string& text);

/// An acceptable pair of thumbnail counts: 1 <= maximum <= 999 and maximum >= minimum (a
/// minimum of 0 or below is accepted).
bool CountsAcceptable(LONG maximum, LONG minimum);

/// "NN% 完了" for position of total (a whole percentage, halves up).
std::string ProgressText(LONG position, LONG total);

/// hh:mm:ss:ff of a media position in ms, frames of 33.3 ms (a remainder of 999 ms gives frame
/// 30), each field at least two digits.
std::string MsToTimecode(LONG t);

/// The 8-digit timecode text of h, m, s, f (each at least two digits).
std::string TimecodeDigits(LONG h, LONG m, LONG s, LONG f);

/// A scene's description: MsToTimecode of its position, the 8-digit timecode, the date as
/// 05年03月12日 and the time as 10時15分30秒, one space apart. Date and time from `scene`.
std::string SceneLogText(LONG positionMs, const std::string& timecodeDigits,
                         const kt::catalogue::SceneRecord& scene);

/// "--- PATH ---", the log line before the scenes of a file.
std::string FileLogLine(const std::string& path);

/// A scene message describes a scene when its date is one: a year of at most 99 and a month.
/// (The scanner reports only dated frames, so a scene recorded at 00:00:00 is a scene.)
bool IsDatedScene(LONG year, LONG month);

}  // namespace kt::scenesearch
