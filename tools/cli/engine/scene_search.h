/// The scene search of DV files as kinetape-cli runs it: each file checked with the media
/// inspector and scanned with the scene scanner as the scene search window does, filling the
/// shared scene list and its log lines.
#pragma once

#include <functional>
#include <string>

#include "app/catalogue/scene_list.h"
#include "app/scenesearch/scene_search_text.h"
#include "formats/riff_io.h"
#include "tools/cli/args.h"
#include "tools/cli/engine/event_loop.h"

namespace kt::cli {

/// The messages the scanner posts to the relays: the end of the file, and a scene start (with
/// its media position in ms as the second argument).
inline constexpr UINT kScanEndMessage = 1025;
inline constexpr UINT kSceneMessage = 1026;

// The scene search log's lines and the scene texts, as the scene search window writes them.
using kt::scenesearch::FileLogLine;
using kt::scenesearch::MsToTimecode;
using kt::scenesearch::SceneLogText;
inline constexpr const char* kRunEndLogLine = kt::scenesearch::kRunEnded;
inline constexpr const char* kSceneLogSuffix = kt::scenesearch::kSceneSuffix;

/// Checks a file before any is scanned, as the scene search window does: not a folder, there,
/// and a "DV" file by the media inspector (created by class id). Gives its length in ms, or
/// the reason it cannot be scanned.
formats::Result<LONG> CheckDVFile(const std::string& path);

/// How a scan ended.
enum class ScanEnd { EndOfFile, Stopped };

/// Scans one file for scenes with a new scene scanner (created by class id) on `loop`, as the
/// scene search's run does: relays for the end and scene messages, the scan position polled
/// every 100 ms, and for each scene message a record in the scene list (emptied first), handed
/// to `onScene` once recorded. At the end (or when an interrupt stops the run) the last
/// scene's length runs to `lengthMs`. A scene message without a recording date is dropped.
formats::Result<ScanEnd> ScanFile(
    CommandLoop& loop, const std::string& path, LONG lengthMs, LONG gapSeconds,
    const std::function<void(const kt::catalogue::SceneRecord&)>& onScene);

/// The options the scan commands share, and their help text.
struct ScanOptions {
    std::vector<std::string> files;
    LONG gapSeconds = 5;
    Clock clock = Clock::Simulated;
};
inline constexpr std::string_view kScanOptionsHelp =
    R"(  --gap SECONDS  the smallest jump of recording time that starts a scene (default 5)
  --real-time    run on the real clock (the scanner on a thread of its own) instead of
                 the simulated clock
)";
/// Reads --gap and --real-time and the files; the reason when they do not read.
std::string readScanOptions(const ParsedArgs& args, ScanOptions& options);

/// Checks every file (CheckDVFile), reporting each one that cannot be scanned through
/// `report`; the lengths in ms when all can, in the files' order.
std::optional<std::vector<LONG>> CheckFiles(const std::vector<std::string>& files,
                                            const std::function<void(const std::string&)>& report);

}  // namespace kt::cli
