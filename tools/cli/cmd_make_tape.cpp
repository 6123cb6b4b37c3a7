/// kinetape-cli make-tape: the tape builder on the command line, writing raw DV or DV AVI.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "formats/av/tape_builder.h"
#include "formats/avi_writer.h"
#include "formats/dv_audio.h"
#include "formats/riff_io.h"
#include "tools/cli/commands.h"
#include "tools/cli/json.h"
#include "tools/cli/output_file.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

using formats::Status;

// Turns a description of shots into a tape file. readTape and readOutput first check the whole
// command line into a Request, so a mistake is reported before an output file is created. writeRaw
// or writeAvi then lets buildTape produce the frames one by one and passes each on to the file.
// The result is written under a temporary name and takes its real name only at the commit, after
// which run prints a summary. Only `--shot` may be repeated, and its order is the tape order.
constexpr OptionDef kOptions[] = {
    {"shot", true, true},
    {"system", true},
    {"timecode", true},
    {"drop-frame"},
    {"wide"},
    {"audio", true},
    {"format", true},
    {"type", true},
    {"segment-size", true},
    {"force"},
    {"json"},
};

constexpr std::string_view kSummary =
    "build a DV tape of shots with recording dates and a timecode run";

// The defaults named in this text are set in readTape, readOutput and Request, so the two have to
// change together.
constexpr std::string_view kHelp =
    R"(usage: kinetape-cli make-tape [options] --shot WHEN,LENGTH... OUTPUT
Builds a DV tape of shots, each with the recording date and time of its first frame, and a
timecode run, with real pictures and a tone; writes it as raw DV or as a DV AVI file.

Options:
  --shot WHEN,LENGTH[,TIMECODE]
                        one shot; give one per shot, in tape order. WHEN: the recording
                        date and time "YYYY-MM-DD HH:MM:SS" (years 1970 to 2069), or
                        "none" for a shot without one (blank packs). LENGTH: frames (90)
                        or seconds (3s, 2.5s). TIMECODE: the timecode restarts there.
  --system ntsc|pal     525/60 NTSC (the default) or 625/50 PAL
  --timecode HH:MM:SS:FF
                        timecode of the first frame (default 00:00:00:00);
                        HH:MM:SS;FF is drop-frame
  --drop-frame          drop-frame timecode (NTSC only)
  --wide                16:9 picture (default 4:3)
  --audio RATE|none     48000 (the default), 44100 or 32000 Hz 16-bit stereo, or none
  --format dv|avi       raw DV or DV AVI; by default from OUTPUT's extension
                        (.dv or .dif: raw DV, .avi: AVI)
  --type 1|2            AVI Type 1 (one interleaved DV stream) or Type 2 (DV video and
                        PCM audio streams; the default)
  --segment-size SIZE   AVI: largest RIFF segment, bytes or with K, M, G (default 1G);
                        longer files go on in OpenDML segments
  --force               replace OUTPUT if it exists
  --json                print the summary as JSON (keys: file, container, avi_type,
                        system, frames, duration_seconds, shots, segments, bytes)

REC TIME advances by one second every 30 (NTSC) or 25 (PAL) frames from each shot's start.
The file is written under a temporary name beside OUTPUT and renamed when complete; an
existing OUTPUT is left alone unless --force is given.

Example:
  kinetape-cli make-tape --shot "2004-05-06 12:34:56,90" --shot "2004-05-06 12:41:07,3s" \
      --shot "none,30" --timecode 00:10:00:00 tape.avi
)";

enum class Container { RawDv, Avi };

/// What the command line asks for, checked.
struct Request {
    formats::TapePlan plan;
    // readOutput sets this from `--format` or the file name, or else reports an error, so the
    // initial value does not decide the format.
    Container container = Container::Avi;
    formats::AviType aviType = formats::AviType::Type2;
    // Keeps the writer's own segment limit unless `--segment-size` is given; readOutput works out
    // the index size and the audio settings.
    formats::DvAviWriterOptions aviOptions;
    std::string output;
    bool force = false;
    bool json = false;
};

/// Reads the tape's options into `plan`; on a mistake, the one-line reason.
std::string readTape(const ParsedArgs& args, formats::TapePlan& plan) {
    using formats::kDv525;
    using formats::kDv625;

    // The system is settled first because the frame rate is needed to read shot lengths, and the
    // later timecode checks depend on it too.
    const std::string system = args.value("system").value_or("ntsc");
    if (system == "ntsc")
        plan.system = &kDv525;
    else if (system == "pal")
        plan.system = &kDv625;
    else
        return "--system " + system + ": give ntsc or pal";
    const formats::Rational rate = plan.system->frameRate;

    for (const std::string& text : args.values("shot")) {
        std::string error;
        // The rate turns a length in seconds into frames: at 25 frames a second, 3s is 75 frames.
        const auto shot = parseShot(text, rate, error);
        if (!shot) return error;
        plan.shots.push_back(*shot);
    }
    if (plan.shots.empty()) return "no shot given: add --shot WHEN,LENGTH for each shot";
    // The two-digit year of the stream cannot go past 2069.
    const std::int64_t lastSecond =
        formats::RecordingDateTime{69, 12, 31, 23, 59, 59}.civilSeconds();
    // Tests the second in which the last frame falls, hence frames - 1. At 30 frames a second, a
    // shot of 30 frames adds 29 / 30 = 0 seconds and one of 31 adds 1. A shot starting at 23:59:59
    // on the last day may therefore have 30 frames but not 31. Shots without a date are passed
    // over.
    for (std::size_t i = 0; i < plan.shots.size(); ++i) {
        const formats::TapeShot& shot = plan.shots[i];
        if (shot.recorded &&
            shot.recorded->civilSeconds() + (shot.frames - 1) / plan.system->timecodeRate >
                lastSecond)
            return "shot " + std::to_string(i + 1) + " runs past 2069-12-31 23:59:59";
    }

    if (const auto text = args.value("timecode")) {
        const auto tc = parseTimecode(*text);
        if (!tc) return "--timecode " + *text + ": give HH:MM:SS:FF";
        plan.timecodeStart = *tc;
    }
    // Either the option or a drop-frame start timecode makes the whole tape drop-frame. A shot's
    // own timecode does not switch it on.
    plan.dropFrame = args.has("drop-frame") || plan.timecodeStart.dropFrame;
    if (plan.dropFrame && plan.system->is625) return "drop-frame timecode exists in NTSC only";
    // Used only to word the error messages below.
    const std::string counting = plan.system->is625 ? "PAL"
                                 : plan.dropFrame   ? "NTSC drop-frame"
                                                    : "NTSC";
    // Gives the timecode the tape's way of counting before testing it, so a shot written with the
    // other separator is converted rather than refused. The same digits can be valid in one
    // counting only: 00:01:00:00 exists in non-drop-frame, but drop-frame skips frames 00 and 01
    // at that minute.
    const auto checkTimecode = [&](formats::Timecode& tc) {
        tc.dropFrame = plan.dropFrame;
        return formats::isValidTimecode(tc, *plan.system);
    };
    if (!checkTimecode(plan.timecodeStart))
        return "timecode " + plan.timecodeStart.text() + " does not exist in " + counting;
    // The reference is not const because the check writes the drop-frame flag into the shot.
    for (formats::TapeShot& shot : plan.shots)
        if (shot.timecode && !checkTimecode(*shot.timecode))
            return "shot timecode " + shot.timecode->text() + " does not exist in " + counting;

    plan.wide = args.has("wide");
    const std::string audio = args.value("audio").value_or("48000");
    if (audio == "none") {
        // A rate of 0 stands for a tape without audio; readOutput tests for it when it picks the
        // rate of the AVI stream.
        plan.sampleRate = 0;
    } else {
        // The upper bound keeps the number within int for the casts. The lookup of DV audio rates
        // decides which numbers are accepted.
        const auto hz = parseInteger(audio, 1, 1'000'000);
        if (!hz || !formats::findDvAudioRate(static_cast<int>(*hz)))
            return "--audio " + audio + ": give 48000, 44100, 32000 or none";
        plan.sampleRate = static_cast<int>(*hz);
    }

    // An empty string means that no mistake was found.
    return {};
}

/// Reads the output's options into `r` (its tape already read); on a mistake, the reason.
std::string readOutput(const ParsedArgs& args, Request& r) {
    const formats::TapePlan& plan = r.plan;
    r.output = args.positional()[0];
    r.force = args.has("force");
    r.json = args.has("json");

    // An explicit format wins over the file name, so `--format dv` with tape.avi writes raw DV
    // under that name.
    if (const auto format = args.value("format")) {
        if (*format == "dv")
            r.container = Container::RawDv;
        else if (*format == "avi")
            r.container = Container::Avi;
        else
            return "--format " + *format + ": give dv or avi";
    } else if (endsWithNoCase(r.output, ".dv") || endsWithNoCase(r.output, ".dif")) {
        r.container = Container::RawDv;
    } else if (endsWithNoCase(r.output, ".avi")) {
        r.container = Container::Avi;
    } else {
        // Without a known extension the user has to choose, rather than get a default.
        return "cannot tell the format from the name " + r.output + ": give --format dv or avi";
    }
    // Options that would have no effect are refused, not ignored. When both are given, the message
    // names `--type`.
    if (r.container == Container::RawDv && (args.has("type") || args.has("segment-size")))
        return std::string(args.has("type") ? "--type" : "--segment-size") +
               " applies to AVI output only";

    if (const auto type = args.value("type")) {
        if (*type == "1")
            r.aviType = formats::AviType::Type1;
        else if (*type == "2")
            r.aviType = formats::AviType::Type2;
        else
            return "--type " + *type + ": give 1 or 2";
    }
    if (const auto size = args.value("segment-size")) {
        const auto bytes = parseByteSize(*size);
        if (!bytes) return "--segment-size " + *size + ": give a size in bytes, or with K, M or G";
        r.aviOptions.segmentLimitBytes = *bytes;
    }
    if (r.container == Container::Avi) {
        // Room in the super index for every segment the tape fills, with a margin.
        const std::uint64_t frames = static_cast<std::uint64_t>(formats::tapeFrameCount(plan));
        // An allowance per frame that is meant to be too high, so that the segment count errs
        // upwards.
        const std::uint64_t bytesPerFrame = plan.system->frameBytes + 8192;  // audio, headers
        // For a frame of 120000 bytes the allowance is 128192. At a limit of 1073741824 bytes,
        // 100000 frames give 11 whole segments, plus 2 for the rounding and a margin: 13. The
        // maximum with 1 keeps a limit of 0 from dividing by zero.
        const std::uint64_t segments =
            frames * bytesPerFrame / std::max<std::uint64_t>(r.aviOptions.segmentLimitBytes, 1) + 2;
        // The 13 segments of that example are raised to 1024 entries. Clamping also brings the
        // 64-bit count into the range of the 32-bit field.
        r.aviOptions.superIndexEntries =
            static_cast<std::uint32_t>(std::clamp<std::uint64_t>(segments, 1024, 16384));
        // Tests the count before clamping, because the clamped one could no longer show that the
        // tape needs more entries than allowed.
        if (segments > 16384) return "--segment-size is too small for a tape this long";
        // The stream needs a real rate even for a tape without audio, since writeAvi fills a Type
        // 2 file's audio stream with silence at this rate.
        r.aviOptions.audioSampleRate = plan.sampleRate ? plan.sampleRate : 48000;
        r.aviOptions.audioChannels = 2;
        // The writer checks its options when it opens; a sink in memory tries them without
        // touching the disk (nothing is written before the first frame).
        auto trial = formats::DvAviWriter::open(std::make_unique<formats::MemorySink>(), r.aviType,
                                                r.aviOptions);
        // A refusal by the writer becomes a usage error here, before run creates the output.
        if (!trial) return trial.status().message();
    }
    return {};
}

/// 16-bit little-endian bytes of interleaved samples.
void toLittleEndian(const std::vector<std::int16_t>& pcm, std::vector<std::uint8_t>& bytes) {
    // Two bytes per sample. The caller passes the same buffer for each frame, so its storage can
    // be reused.
    bytes.resize(pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // Going through the unsigned type keeps the bit pattern and makes the shift bring in
        // zeros: -2 becomes 0xFFFE and is stored as FE, FF.
        const auto v = static_cast<std::uint16_t>(pcm[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

// What a writer reports back for the summary; raw DV leaves segments at 0.
struct Written {
    std::int64_t frames = 0;
    int segments = 0;
};

/// Builds the tape into `path` as raw DV frames.
formats::Result<Written> writeRaw(const formats::TapePlan& plan, const std::string& path) {
    auto sink = formats::FileSink::open(path, formats::FileSink::Mode::Create);
    if (!sink) return sink.status();
    std::uint64_t offset = 0;
    // Carries a write error out of the callback, which itself can only answer true or false.
    Status failure;
    const formats::TapeResult built = formats::buildTape(plan, [&](formats::ConstBytes frame) {
        // Frames are laid end to end with no header, so the offset is simply the sum of the sizes
        // so far.
        failure = (*sink)->writeAt(offset, frame);
        offset += frame.size();
        return failure.ok();
    });
    // The write error is looked at before the builder's result, so that the file's own reason is
    // the one reported.
    if (!failure) return failure;
    if (!built) return Status::error(built.error);
    // The data is synced and the file closed before success is reported, and an error in either
    // step counts as a failed write. run commits only after that.
    if (auto s = (*sink)->sync(); !s) return s;
    if (auto s = (*sink)->close(); !s) return s;
    return Written{built.frames, 0};
}

/// Builds the tape into `path` as a DV AVI file; Type 2 takes each frame's audio as PCM.
formats::Result<Written> writeAvi(const Request& r, const std::string& path) {
    auto writer = formats::DvAviWriter::open(path, r.aviType, r.aviOptions);
    if (!writer) return writer.status();
    std::vector<std::int16_t> pcm;
    std::vector<std::uint8_t> pcmBytes;
    std::int64_t index = 0;
    Status failure;
    const formats::TapeResult built = formats::buildTape(r.plan, [&](formats::ConstBytes frame) {
        // Type 1 needs no separate audio, as the interleaved DV frame already carries it.
        if (r.aviType == formats::AviType::Type1) {
            failure = (*writer)->writeFrame(frame);
        } else {
            // Fills `pcm` from the frame. When the result tests false, the buffer is overwritten
            // with zeros: one frame's samples times two channels.
            const formats::DvAudio audio = formats::extractDvAudio(frame, pcm);
            if (!audio) {
                // A tape without audio still has a Type 2 audio stream: silence.
                pcm.assign(2 * static_cast<std::size_t>(formats::dvAudioSamplesForFrame(
                                   *r.plan.system, r.aviOptions.audioSampleRate, index)),
                           0);
            }
            toLittleEndian(pcm, pcmBytes);
            failure = (*writer)->writeFrame(frame, pcmBytes);
        }
        // Counts frames for the silence above. At 48000 Hz and 30000/1001 frames a second a frame
        // averages 1601.6 samples, so the whole number has to vary from frame to frame.
        ++index;
        return failure.ok();
    });
    if (!failure) return failure;
    if (!built) return Status::error(built.error);
    // Closing can fail like any write, so its status is checked before the counts are returned.
    if (auto s = (*writer)->close(); !s) return s;
    return Written{(*writer)->frames(), (*writer)->segments()};
}

int run(const ParsedArgs& args, Io& io) {
    Request r;
    // The tape must be read first, because readOutput uses its frame count and sample rate to set
    // up the AVI writer.
    if (std::string error = readTape(args, r.plan); !error.empty()) return io.usage(error);
    if (std::string error = readOutput(args, r); !error.empty()) return io.usage(error);

    // This object has to live until the commit, and `temp` below refers to a path it holds.
    auto output = AtomicOutput::create(r.output, r.force);
    if (!output) return io.fail(output.status().message());
    const std::string& temp = (*output)->tempPath();
    auto written = r.container == Container::RawDv ? writeRaw(r.plan, temp) : writeAvi(r, temp);
    // Returns before the commit, so the unfinished data does not take the output's name. The
    // message names the path the user gave, not the temporary one.
    if (!written) return io.fail("cannot write " + r.output + ": " + written.status().message());
    if (auto s = (*output)->commit(); !s) return io.fail(s.message());

    const formats::DvSystem& system = *r.plan.system;
    const std::string container = r.container == Container::RawDv        ? "raw DV"
                                  : r.aviType == formats::AviType::Type1 ? "AVI Type 1"
                                                                         : "AVI Type 2";
    // The size is read back from the finished file. If it cannot be opened the summary shows 0
    // bytes, and the command still succeeds because the tape is already in place.
    std::uint64_t bytes = 0;
    if (auto source = formats::FileSource::open(r.output)) bytes = (*source)->size();
    if (r.json) {
        JsonWriter j(io.out);
        j.beginObject();
        j.key("file").value(r.output);
        j.key("container").value(r.container == Container::RawDv ? "dv" : "avi");
        j.key("avi_type");
        if (r.container == Container::Avi)
            j.value(static_cast<int>(r.aviType));
        else
            j.null();
        j.key("system").value(system.name);
        // Frames and duration come from what the writer reported, not from the plan.
        j.key("frames").value(written->frames);
        j.key("duration_seconds").value(framesToSeconds(written->frames, system.frameRate), 3);
        j.key("shots").value(static_cast<std::int64_t>(r.plan.shots.size()));
        j.key("segments").value(written->segments);
        j.key("bytes").value(bytes);
        j.endObject();
    } else {
        io.out << "wrote " << r.output << ": " << container;
        // Raw DV has no segments, so the text leaves the count out, whereas the JSON gives it as
        // 0.
        if (r.container == Container::Avi)
            io.out << " (" << written->segments
                   << (written->segments == 1 ? " segment)" : " segments)");
        io.out << ", " << system.name << (system.is625 ? " PAL" : " NTSC") << ", "
               << written->frames << " frames ("
               << formatFrameTime(written->frames, system.frameRate) << ") in "
               << r.plan.shots.size() << (r.plan.shots.size() == 1 ? " shot" : " shots") << ", "
               << bytes << " bytes\n";
    }
    return kExitOk;
}

}  // namespace

// Exactly one positional argument is accepted, which is why readOutput can take element 0 without
// a test.
const Command kMakeTapeCommand = {"make-tape", kSummary, kHelp, kOptions, 1, 1, run};

}  // namespace kt::cli
