/// kinetape-cli scan: the scenes of DV files, found by the scene scanner and written as the
/// scene search logs them.
#include <string>
#include <vector>

#include "components/mediainspector.h"
#include "components/scenescanner.h"
#include "tools/cli/commands.h"
#include "tools/cli/engine/class_store.h"
#include "tools/cli/engine/scene_search.h"
#include "tools/cli/json.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

using kt::catalogue::SceneRecord;

// Lists the scenes of DV files, either as log lines while they are found or as one JSON document.
// run checks all the files first, then scans them in turn through ScanFile. Text output comes from
// the callback during the scan, whereas JSON is written by writeScenes after it, from the global
// scene list that ScanFile leaves behind. An error or an interrupt ends the loop, but the output
// is still closed properly.
constexpr OptionDef kOptions[] = {{"gap", true}, {"real-time"}, {"json"}};

constexpr std::string_view kSummary =
    "find the scenes of DV files with the scene scanner, as the scene search logs them";

constexpr std::string_view kHelpHead = R"(usage: kinetape-cli scan [options] FILE...
Scans DV files (DV AVI Type 1 or 2, or raw DV) for scenes with the scene scanner, as the
scene search window does: a scene starts where the recording date and time jump by the
gap or more, either way. Every file is checked first (media inspector: a DV file); none
is scanned when one cannot be. The output is the scene search's log: "--- FILE ---"
before the scenes of each file, a line per scene, "---処理終了---" at the end. A scene
line gives its position in the file (hh:mm:ss:ff, frames of 33.3 ms), the tape timecode
(8 digits), and the recording date and time, then " 撮影":
  00:00:01:10 00000110 04年05月06日 12時41分07秒 撮影

Options:
)";

constexpr std::string_view kHelpTail =
    R"(  --json         print JSON instead: {"gap_seconds", "files": [{"file", "length_ms",
                 "scenes": [{"position_ms", "length_ms", "timecode" (hh:mm:ss:ff),
                 "recorded" (YYYY-MM-DD HH:MM:SS), "text" (the log line without
                 " 撮影")}]}]}

Exit status: 0 every file scanned; 1 a file cannot be scanned (nothing is scanned when
one fails the check), or the run was interrupted; 2 wrong usage.
)";

// kScanCommand is initialised from this string, so it has to be defined first.
const std::string kHelp =
    std::string(kHelpHead) + std::string(kScanOptionsHelp) + std::string(kHelpTail);

// Writes the "scenes" member into the object the caller has open. It reads the global list, so it
// must run after the scan of a file and before the next one.
void writeScenes(JsonWriter& j) {
    using namespace kt::catalogue;
    j.key("scenes").beginArray();
    for (LONG i = 0; i < sceneCount; ++i) {
        const SceneRecord& s = sceneList[static_cast<std::size_t>(i)];
        j.beginObject();
        j.key("position_ms").value(static_cast<std::int64_t>(s.mediaTime));
        j.key("length_ms").value(static_cast<std::int64_t>(s.length));
        j.key("timecode").value(FormatTimecode(s.timecode));
        // The casts are written out because a braced list does not accept implicit narrowing
        // conversions.
        j.key("recorded")
            .value(formatDateTime({int(s.year), int(s.month), int(s.day), int(s.hour),
                                   int(s.minute), int(s.second)}));
        // The text as stored, without kSceneLogSuffix, which only the log output adds.
        j.key("text").value(s.text);
        j.endObject();
    }
    j.endArray();
}

int run(const ParsedArgs& args, Io& io) {
    ScanOptions options;
    if (std::string error = readScanOptions(args, options); !error.empty()) return io.usage(error);
    const bool json = args.has("json");
    const CLSID classes[] = {CLSID_MediaInspector, CLSID_SceneScanner};
    chooseClassStore(classes);
    auto loop = CommandLoop::start(options.clock);
    if (!loop) return io.fail(loop.status().message());
    CoInitialize(nullptr);
    // The lengths come in the order of options.files and are indexed with it below. When a file
    // fails the check, run returns before it has written any output.
    const auto lengths =
        CheckFiles(options.files, [&](const std::string& why) { (void)io.fail(why); });
    if (!lengths) return kExitFailure;

    InterruptToStop interrupts;
    JsonWriter j(io.out);
    if (json) {
        j.beginObject();
        j.key("gap_seconds").value(static_cast<std::int64_t>(options.gapSeconds));
        j.key("files").beginArray();
    }
    int status = kExitOk;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& path = options.files[i];
        // Written before the scan, because the scene lines follow while it is still running.
        if (!json) io.out << FileLogLine(path) << '\n';
        const auto ended =
            ScanFile(**loop, path, (*lengths)[i], options.gapSeconds, [&](const SceneRecord& s) {
                // Flushed per scene so that a reader at the other end of a pipe sees each one when
                // it is found, not when a buffer fills. With --json the callback does nothing.
                if (!json) io.out << s.text << kSceneLogSuffix << '\n' << std::flush;
            });
        // The entry is written before the outcome is looked at, so a file whose scan failed or was
        // stopped still appears, and its object is closed before the break.
        if (json) {
            j.beginObject();
            j.key("file").value(path);
            j.key("length_ms").value(static_cast<std::int64_t>((*lengths)[i]));
            writeScenes(j);
            j.endObject();
        }
        if (!ended) {
            status = io.fail(ended.status().message());
            break;
        }
        // An interrupt is a normal end for ScanFile, not an error, so it needs its own test; the
        // files after this one are skipped.
        if (*ended == ScanEnd::Stopped) {
            status = io.fail("stopped by an interrupt in " + path);
            break;
        }
    }
    if (json) {
        j.endArray();
        j.endObject();
    } else {
        // Reached after a break too, so the log has its end line even when the run failed.
        io.out << kRunEndLogLine << '\n';
    }
    return status;
}

}  // namespace

const Command kScanCommand = {"scan", kSummary, kHelp, kOptions, 1, -1, run};

}  // namespace kt::cli
