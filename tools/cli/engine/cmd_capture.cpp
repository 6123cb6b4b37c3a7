/// kinetape-cli capture: DV from the deck or camcorder into a DV AVI file through the engine,
/// with the calls the capture window makes to record.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/catalogue/paths.h"
#include "engine/streva_constants.h"
#include "formats/avi_reader.h"
#include "formats/avi_writer.h"
#include "platform/window/eventloop.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"
#include "tools/cli/commands.h"
#include "tools/cli/dv_file.h"
#include "tools/cli/engine/device.h"
#include "tools/cli/inspect.h"
#include "tools/cli/json.h"
#include "tools/cli/output_file.h"
#include "tools/cli/report.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

using formats::Status;

constexpr OptionDef kOptions[] = {
    {"type", true}, {"frames", true}, {"seconds", true}, {"until-end"},
    {"tape", true}, {"simulated"},    {"force"},         {"json"},
};

constexpr std::string_view kSummary =
    "capture DV from the deck or camcorder into a DV AVI file through the engine";

constexpr std::string_view kHelpHead =
    R"(usage: kinetape-cli capture [options] OUTPUT
Captures DV from the DV deck or camcorder (the virtual deck unless another device is
present) into a DV AVI file through the capture engine, making the calls the capture
window makes to record: the deck is stopped and frozen, then Record plays the tape and
captures every frame that arrives, until the length asked for, the end of the tape, or an
interrupt (Ctrl-C stops the capture and keeps it; a second one abandons it). The
engine starts the tape 0.3 s before its first frame, so a capture from the start of a
tape begins some frames in.

The file is named as the capture window names it without a naming option: OUTPUT
without a final ".avi", then ".avi" (OUTPUT "tape" and "tape.avi" both give tape.avi).
It is written under a temporary name beside it and renamed when complete; an existing
file is left alone unless --force is given.

Options:
  --type 1|2     AVI Type 1 (one interleaved DV stream) or Type 2 (DV video and PCM
                 audio streams; the default)
  --frames N     capture N frames (the file is cut to exactly N when a few more came)
  --seconds S    capture for S seconds (2.5 for instance)
  --until-end    capture until no more frames come: the end of the tape, or the device
                 stopping (the default)
)";

constexpr std::string_view kHelpTail =
    R"(  --force        replace the output file if it exists
  --json         print the summary as JSON (keys: file, avi_type, system, frames,
                 duration_seconds, dropped_frames, ended ("length", "no_more_frames" or
                 "interrupt"), first_timecode, last_timecode, first_recorded,
                 last_recorded, dated_frames, scene_gap_seconds, scenes)

The summary gives what the file holds (read back from it): frames, first and last
timecode and recording date and time, and the scenes (recording time jumps of 5 s or
more), with the frames the device reported dropped.

Exit status: 0 captured; 1 no device, the capture did not start or no frame came (nothing
is kept); 2 wrong usage.
)";

const std::string kHelp =
    std::string(kHelpHead) + std::string(kDeviceOptionsHelp) + std::string(kHelpTail);

/// No growth of the file for this long means no more frames are coming.
constexpr ULONGLONG kStillFileMs = 2000;
/// The first frame must come this soon after Record.
constexpr ULONGLONG kFirstFrameMs = 5000;
/// Frames past the count asked for that the capture runs on, so that none is missing.
constexpr std::int64_t kSpareFrames = 3;
/// The capture window waits this long after freezing the deck before it records, so that a
/// camcorder has settled.
constexpr DWORD kDeckSettleMs = 2000;

struct Length {
    enum class Kind { UntilEnd, Frames, Seconds } kind = Kind::UntilEnd;
    std::int64_t frames = 0;
    ULONGLONG ms = 0;
};

enum class Ended { Length, NoMoreFrames, Interrupt };

constexpr const char* kEndedJson[] = {"length", "no_more_frames", "interrupt"};

/// "S" or "S.sss" seconds as milliseconds (at least 1, at most a day).
std::optional<ULONGLONG> parseSeconds(std::string_view text) {
    const auto dot = text.find('.');
    const auto whole = parseInteger(text.substr(0, dot), 0, 86400);
    if (!whole) return std::nullopt;
    ULONGLONG ms = static_cast<ULONGLONG>(*whole) * 1000;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 3 || !parseInteger(fraction, 0, 999))
            return std::nullopt;
        ULONGLONG part = static_cast<ULONGLONG>(*parseInteger(fraction, 0, 999));
        for (std::size_t digits = fraction.size(); digits < 3; ++digits) part *= 10;
        ms += part;
    }
    if (ms == 0 || ms > 86'400'000) return std::nullopt;
    return ms;
}

std::string readLength(const ParsedArgs& args, Length& length) {
    const int given = args.has("frames") + args.has("seconds") + args.has("until-end");
    if (given > 1) return "give one of --frames, --seconds and --until-end";
    std::string error;
    if (args.has("frames")) {
        const auto frames = integerOption(args, "frames", 1, 100'000'000, 0, error);
        if (!frames) return error;
        length = {Length::Kind::Frames, *frames, 0};
    } else if (const auto text = args.value("seconds")) {
        const auto ms = parseSeconds(*text);
        if (!ms) return "--seconds " + *text + ": give seconds from 0.001 to 86400 (2.5 say)";
        length = {Length::Kind::Seconds, 0, *ms};
    }
    return {};
}

/// Milliseconds that `frames` frames take at `rate`, rounded up.
ULONGLONG framesMs(std::int64_t frames, formats::Rational rate) {
    const auto num = static_cast<ULONGLONG>(frames) * 1000 * static_cast<ULONGLONG>(rate.den);
    const auto den = static_cast<ULONGLONG>(rate.num);
    return (num + den - 1) / den;
}

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

/// Keeps only the first `keep` frames of the DV AVI file at `path` (and their audio), written
/// anew beside it and renamed over it.
Status keepFirstFrames(const std::string& path, std::int64_t keep) {
    auto opened = formats::DvAviReader::open(path);
    if (!opened) return opened.status();
    const formats::DvAviReader& reader = **opened;
    if (reader.frameCount() <= keep) return {};
    formats::DvAviWriterOptions options;
    if (const auto& audio = reader.audioFormat()) {
        options.audioSampleRate = static_cast<int>(audio->samplesPerSec);
        options.audioChannels = audio->channels;
    }
    const std::string cut = path + ".cut";
    Status status;
    {
        auto writer = formats::DvAviWriter::open(cut, reader.type(), options);
        if (!writer) return writer.status();
        std::vector<std::uint8_t> frame(reader.frameBytes()), pcm;
        const std::size_t sampleBytes = reader.hasAudio() ? reader.audioFormat()->blockAlign : 0;
        for (std::int64_t n = 0; n < keep && status.ok(); ++n) {
            status = reader.readFrame(n, frame);
            if (!status.ok()) break;
            if (reader.type() == formats::AviType::Type2) {
                const auto range = reader.audioForFrame(n);
                pcm.resize(static_cast<std::size_t>(range.count) * sampleBytes);
                status = reader.readAudio(range.first, pcm);
                if (status.ok()) status = (*writer)->writeFrame(frame, pcm);
            } else {
                status = (*writer)->writeFrame(frame);
            }
        }
        if (status.ok()) status = (*writer)->close();
    }
    if (status.ok() && ::rename(cut.c_str(), path.c_str()) != 0)
        status = Status::error("cannot rename " + cut + " to " + path);
    if (!status.ok()) ::unlink(cut.c_str());
    return status;
}

/// Watches the file the engine writes, to tell when to stop.
class FileWatch {
public:
    FileWatch(const std::string& path, ULONGLONG start) : path_(path), start_(start) {}

    /// Looks at the file at `now`.
    void update(ULONGLONG now) {
        const std::uint64_t size = fileSize(path_);
        if (size > size_) {
            size_ = size;
            grewAt_ = now;
        }
        // The system (and so the frame rate) is that of the first frame.
        if (!system_ && size_ > 0)
            if (auto reader = formats::DvAviReader::open(path_); reader && (*reader)->frameCount())
                system_ = &(*reader)->system();
    }
    bool anyFrame() const { return size_ > 0; }
    /// No frame yet, and none came in time.
    bool noFirstFrame(ULONGLONG now) const { return !anyFrame() && now - start_ >= kFirstFrameMs; }
    /// Frames came, and then stopped coming.
    bool stoppedGrowing(ULONGLONG now) const { return anyFrame() && now - grewAt_ >= kStillFileMs; }
    const formats::DvSystem* system() const { return system_; }
    ULONGLONG elapsed(ULONGLONG now) const { return now - start_; }

private:
    std::string path_;
    ULONGLONG start_;
    std::uint64_t size_ = 0;
    ULONGLONG grewAt_ = 0;
    const formats::DvSystem* system_ = nullptr;
};

struct Request {
    LONG dvType = 2;
    Length length;
    std::string output;
    bool force = false;
    bool json = false;
};

void printSummary(const Request& r, const FileFacts& facts, LONG dropped, Ended ended,
                  std::ostream& out) {
    const formats::DvSystem& system = *facts.system;
    if (r.json) {
        JsonWriter j(out);
        j.beginObject();
        j.key("file").value(r.output);
        j.key("avi_type").value(facts.aviType);
        j.key("system").value(system.name);
        j.key("frames").value(facts.frames);
        j.key("duration_seconds").value(framesToSeconds(facts.frames, system.frameRate), 3);
        j.key("dropped_frames").value(static_cast<std::int64_t>(dropped));
        j.key("ended").value(kEndedJson[static_cast<int>(ended)]);
        writeTimesAndScenes(facts, j);
        j.endObject();
        return;
    }
    static constexpr const char* kEndedText[] = {
        "", "; stopped when no more frames came (the end of the tape)",
        "; stopped by an interrupt"};
    out << "captured " << r.output << ": AVI Type " << facts.aviType << ", " << system.name
        << (system.is625 ? " PAL" : " NTSC") << ", " << facts.frames << " frames ("
        << formatFrameTime(facts.frames, system.frameRate) << "), " << dropped
        << (dropped == 1 ? " frame" : " frames") << " dropped"
        << kEndedText[static_cast<int>(ended)] << '\n';
    printTimesAndScenes(facts, out);
}

int run(const ParsedArgs& args, Io& io) {
    Request r;
    if (const auto type = args.value("type")) {
        if (*type != "1" && *type != "2") return io.usage("--type " + *type + ": give 1 or 2");
        r.dvType = *type == "1" ? 1 : 2;
    }
    if (std::string error = readLength(args, r.length); !error.empty()) return io.usage(error);
    r.output = kt::catalogue::StripAviExtension(args.positional()[0]) + ".avi";
    r.force = args.has("force");
    r.json = args.has("json");

    auto started = startEngineWriting<IVideoCapture>(args, CLSID_VideoCapture, "the capture engine",
                                                     r.output, r.force);
    if (!started) return io.fail(started.status().message());
    AtomicOutput& output = *started->file;
    const std::string& temp = output.tempPath();
    CommandLoop& loop = *started->session.loop;
    IVideoCapture* cap = started->session.engine.Get();

    // PrepareRecording: the engine records into the name it holds, as given.
    if (auto s = giveFileName(cap, &IVideoCapture::put_OutputFilename,
                              &IVideoCapture::get_OutputFilename, temp);
        !s)
        return io.fail(s.message());
    call(cap, &IVideoCapture::SetDvType, r.dvType);

    // StartRecording: the dropped-frame reports come to a relay of ours.
    LONG dropped = 0;
    kt::window::RelayWindow drops(
        [&](WPARAM count, LPARAM) { dropped = std::max(dropped, static_cast<LONG>(count)); },
        WM_USER);
    setOption(cap, "set_dropframe_notify_hwnd", static_cast<LONG>(drops.hWnd()));
    call(cap, &IVideoCapture::setVCREnabled, 1);
    call(cap, &IVideoCapture::Stop);
    kt::window::ProcessPendingEvents();
    call(cap, &IVideoCapture::setVCREnabled, 1);
    call(cap, &IVideoCapture::DVCamMode, streva::ED_MODE_FREEZE);
    InterruptToStop interrupts;
    ::Sleep(kDeckSettleMs);
    if (InterruptToStop::requested()) return io.fail("interrupted before the capture started");
    call(cap, &IVideoCapture::SetVideoDecodeSize, streva::DVRESOLUTION_HALF);
    call(cap, &IVideoCapture::setVCREnabled, 1);
    if (call(cap, &IVideoCapture::Record) != 0)
        return io.fail("the capture did not start: the device does not stream, or " + temp +
                       " cannot be written");

    FileWatch watch(temp, loop.now());
    std::optional<Ended> ended;
    const auto done = [&] {
        const ULONGLONG now = loop.now();
        watch.update(now);
        if (watch.noFirstFrame(now) || watch.stoppedGrowing(now)) {
            ended = Ended::NoMoreFrames;
        } else if ((r.length.kind == Length::Kind::Seconds && watch.elapsed(now) >= r.length.ms) ||
                   (r.length.kind == Length::Kind::Frames && watch.system() &&
                    watch.elapsed(now) >=
                        framesMs(r.length.frames + kSpareFrames, watch.system()->frameRate))) {
            ended = Ended::Length;
        }
        return ended.has_value();
    };
    const DWORD pollMs = loop.clock() == Clock::Simulated ? 100 : 50;
    if (loop.run(done, ~ULONGLONG{0}, pollMs) == CommandLoop::Outcome::Interrupted)
        ended = Ended::Interrupt;
    // StopRecording: the file is complete once the engine has stopped.
    call(cap, &IVideoCapture::setVCREnabled, 1);
    call(cap, &IVideoCapture::Stop);
    kt::window::ProcessPendingEvents();

    std::int64_t frames = 0;
    if (auto written = DvFile::open(temp)) frames = (*written)->frameCount();
    if (frames == 0)
        return io.fail(
            "no frame came from the device: is there a tape, and does it play? "
            "(nothing was kept)");
    if (r.length.kind == Length::Kind::Frames && frames > r.length.frames) {
        if (auto s = keepFirstFrames(temp, r.length.frames); !s)
            return io.fail("cannot cut the capture to " + std::to_string(r.length.frames) +
                           " frames: " + s.message());
    }
    auto file = DvFile::open(temp);
    if (!file) return io.fail(file.status().message());
    auto facts = inspect(**file, kDefaultSceneGapSeconds);
    if (!facts) return io.fail(facts.status().message());
    if (auto s = output.commit(); !s) return io.fail(s.message());
    printSummary(r, *facts, dropped, *ended, io.out);
    return kExitOk;
}

}  // namespace

const Command kCaptureCommand = {"capture", kSummary, kHelp, kOptions, 1, 1, run};

}  // namespace kt::cli
