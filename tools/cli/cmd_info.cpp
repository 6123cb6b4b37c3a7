/// kinetape-cli info: what a DV file holds, as text or JSON.
#include <string>

#include "tools/cli/commands.h"
#include "tools/cli/dv_file.h"
#include "tools/cli/inspect.h"
#include "tools/cli/json.h"
#include "tools/cli/report.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

// Describes one DV file in three steps: open it, gather its facts with inspect, and print them as
// text or JSON. Both printers work from the same FileFacts and finish with a shared helper for
// timecodes, dates and scenes. run ties the steps together and separates wrong options, which end
// as usage errors, from files that cannot be opened or inspected, which end as failures.
constexpr OptionDef kOptions[] = {{"json"}, {"gap", true}};

constexpr std::string_view kSummary =
    "describe a DV file: container, system, frames, audio, timecodes, dates, scenes";

// The key list describes what printJson and writeTimesAndScenes write, so a key added or renamed
// there has to be changed here as well.
constexpr std::string_view kHelp = R"(usage: kinetape-cli info [--json] [--gap SECONDS] FILE
Describes a DV file, raw DV or DV AVI (Type 1 or 2, AVI 1.0 or OpenDML, finished or not):
its container and system, frames and duration, picture shape and audio, first and last
timecode and recording date and time, and where scenes start. A scene starts at the first
frame with a recording date and wherever the recording date and time jump, forwards or
backwards, by SECONDS or more from the previous frame that has one.

Options:
  --gap SECONDS  the smallest jump that starts a scene (default 5)
  --json         print JSON instead of text

JSON keys (always all present; null where the file has no such value):
  file              the path given
  container         "dv" (raw DV) or "avi"
  avi_type          1 or 2; null for raw DV
  opendml           true for an AVI 2.0 (OpenDML) file
  segments          RIFF segments of an AVI file; 0 for raw DV
  index             "opendml", "idx1" or "none" (frames found by scanning); null for raw DV
  closed            false for an AVI file whose writer never finished it
  needs_repair      true when "kinetape-cli repair" would finish the file
  system            "525/60" or "625/50"
  tv                "NTSC" or "PAL"
  frame_rate        "30000/1001" or "25"
  frames            whole frames
  duration_seconds  frames / frame rate, to the millisecond
  trailing_bytes    raw DV: bytes of an incomplete last frame
  wide              true for 16:9
  audio             {"sample_rate", "bits", "channels"}, or null without audio
  first_timecode, last_timecode
                    "HH:MM:SS:FF" ("HH:MM:SS;FF" drop-frame)
  first_recorded, last_recorded
                    "YYYY-MM-DD HH:MM:SS"
  dated_frames      frames that carry a recording date and time
  scene_gap_seconds the gap used
  scenes            [{"frame", "seconds", "timecode", "recorded"}], one per scene start

Exit status: 0 done, 1 the file cannot be read or is not DV, 2 wrong usage.
)";

// Builds a line such as "AVI Type 2 (OpenDML, 3 segments, OpenDML index), closed". Raw DV returns
// first, since the rest describes the structure of an AVI file.
std::string containerText(const FileFacts& f) {
    if (f.kind == DvFile::Kind::RawDv) return "raw DV";
    // An index value other than "opendml" and "idx1" is worded as no index.
    std::string text = "AVI Type " + std::to_string(f.aviType) + " (" +
                       (f.openDml ? "OpenDML" : "AVI 1.0") + ", " + std::to_string(f.segments) +
                       (f.segments == 1 ? " segment, " : " segments, ") +
                       (f.index == "opendml" ? "OpenDML index"
                        : f.index == "idx1"  ? "idx1 index"
                                             : "no index: frames found by scanning") +
                       ")";
    // The order of the tests decides the wording: a file that was not closed is reported as that,
    // even if it is also cut short. The truncated flag is looked at only for a closed file that
    // needs repair.
    if (!f.closed)
        text += ", never closed (needs repair)";
    else if (f.needsRepair)
        text += f.truncated ? ", cut short (needs repair)" : ", damaged (needs repair)";
    else
        text += ", closed";
    return text;
}

// The audio facts are optional, so they must be tested before they are read.
std::string audioText(const FileFacts& f) {
    if (!f.audio) return "none";
    return std::to_string(f.audio->sampleRate) + " Hz, " + std::to_string(f.audio->bits) +
           " bit, " + std::to_string(f.audio->channels) + " channels";
}

void printText(const std::string& path, const FileFacts& f, std::ostream& out) {
    // The system pointer is used without a test here and in printJson, so the facts passed in must
    // have a system.
    const formats::Rational rate = f.system->frameRate;
    out << "File:       " << path << '\n'
        << "Container:  " << containerText(f) << '\n'
        << "System:     " << f.system->name << (f.system->is625 ? " (PAL)" : " (NTSC)") << '\n'
        << "Frames:     " << f.frames;
    // The incomplete frame is shown apart from the frame count and only when there are bytes left
    // over.
    if (f.trailingBytes) out << " (and an incomplete frame of " << f.trailingBytes << " bytes)";
    out << '\n'
        << "Duration:   " << formatFrameTime(f.frames, rate) << '\n'
        << "Picture:    " << (f.wide ? "16:9" : "4:3") << '\n'
        << "Audio:      " << audioText(f) << '\n';
    printTimesAndScenes(f, out);
}

// Writes one object whose keys are present for each kind of file. Where a fact does not apply, the
// key is kept and its value is null, so a reader need not test for missing keys.
void printJson(const std::string& path, const FileFacts& f, std::ostream& out) {
    const formats::Rational rate = f.system->frameRate;
    const bool avi = f.kind != DvFile::Kind::RawDv;
    JsonWriter j(out);
    j.beginObject();
    j.key("file").value(path);
    j.key("container").value(avi ? "avi" : "dv");
    j.key("avi_type");
    // The key is already written, so exactly one value has to follow: the type for AVI or null for
    // raw DV.
    avi ? j.value(f.aviType) : j.null();
    j.key("opendml").value(f.openDml);
    j.key("segments").value(f.segments);
    j.key("index");
    avi ? j.value(f.index) : j.null();
    j.key("closed").value(f.closed);
    j.key("needs_repair").value(f.needsRepair);
    j.key("system").value(f.system->name);
    j.key("tv").value(f.system->is625 ? "PAL" : "NTSC");
    // The rate goes out as text because 30000/1001 has no exact decimal form.
    j.key("frame_rate").value(formatRate(rate));
    j.key("frames").value(f.frames);
    // Three decimals give milliseconds: 90 frames at 30000/1001 last 3.003 seconds.
    j.key("duration_seconds").value(framesToSeconds(f.frames, rate), 3);
    j.key("trailing_bytes").value(f.trailingBytes);
    j.key("wide").value(f.wide);
    j.key("audio");
    // The nested object must be closed before the next key, or the following facts would become
    // part of the audio.
    if (f.audio) {
        j.beginObject();
        j.key("sample_rate").value(f.audio->sampleRate);
        j.key("bits").value(f.audio->bits);
        j.key("channels").value(f.audio->channels);
        j.endObject();
    } else {
        j.null();
    }
    // Adds its keys to the object that is still open, so it has to run before endObject.
    writeTimesAndScenes(f, j);
    j.endObject();
}

int run(const ParsedArgs& args, Io& io) {
    std::string error;
    // The gap must be at least 1 second and at most 2 to the power 40. The shift is done on a
    // 64-bit value because it would not fit a 32-bit int. The default applies when the option is
    // absent.
    const auto gap =
        integerOption(args, "gap", 1, std::int64_t{1} << 40, kDefaultSceneGapSeconds, error);
    if (!gap) return io.usage(error);
    // Element 0 exists because the command is registered with exactly one argument and runCommand
    // checks the count before calling.
    const std::string& path = args.positional()[0];
    auto file = DvFile::open(path);
    if (!file) return io.fail(file.status().message());
    // The open file stays in `file` while inspect reads it. Failing to open and failing to inspect
    // both give status 1, each with its own message.
    auto facts = inspect(**file, *gap);
    if (!facts) return io.fail(facts.status().message());
    if (args.has("json"))
        printJson(path, *facts, io.out);
    else
        printText(path, *facts, io.out);
    return kExitOk;
}

}  // namespace

// The two ones are the fewest and the most positional arguments, so run gets exactly one path.
const Command kInfoCommand = {"info", kSummary, kHelp, kOptions, 1, 1, run};

}  // namespace kt::cli
