/// kinetape-cli capture: DV from the deck or camcorder into a DV AVI file through the engine,
/// with the calls the capture window makes to record.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/catalogue/paths.h"
#include "engine/streva_constants.h"
#include "formats/avi_reader.h"
#include "formats/avi_repair.h"
#include "platform/window/eventloop.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"
#include "tools/cli/commands.h"
#include "tools/cli/dv_file.h"
#include "tools/cli/engine/device.h"
#include "tools/cli/inspect.h"
#include "tools/cli/json.h"
#include "tools/cli/leftovers.h"
#include "tools/cli/output_file.h"
#include "tools/cli/report.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

using formats::Status;

// Records a tape through the capture engine and turns the result into a finished, named file. run
// gathers the options in a Request, recovers old leftovers, starts the engine on a temporary name,
// readies the deck and calls Record; the loop then polls the engine through askOption until done
// sets ended or a signal comes. After Stop the file itself, not the polled count, tells how many
// frames there are. It is repaired if unfinished, inspected, renamed and summarised. The capture
// is discarded only when no frame can be read from it, and ended decides the messages and the exit
// status.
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
captures every frame that arrives, until the length asked for, the end of the tape (the
device says so), the device lost (a pulled cable, the camcorder switched off), a failure
to write the file (a full disk), or a stop signal. The engine starts the tape 0.3 s before
its first frame, so a capture from the start of a tape begins some frames in. Frames the
device loses (a dropout, a stall) are counted and the capture goes on.

Ctrl-C, or a termination, hang-up or quit signal, stops the capture and keeps it; a second
one ends the program at once and leaves the capture unfinished under its temporary name,
which the next capture to the same name or repair finishes and names.

The file is named as the capture window names it without a naming option: OUTPUT
without a final ".avi", then ".avi" (OUTPUT "tape" and "tape.avi" both give tape.avi).
It is written under a temporary name beside it and renamed when complete; an existing
file is left alone unless --force is given, and when the name was taken meanwhile the
capture gets the next free one ("tape (2).avi"), which the summary names. Unfinished
captures of the same name left by a program that was killed are finished first and kept
under free names.

Options:
  --type 1|2     AVI Type 1 (one interleaved DV stream) or Type 2 (DV video and PCM
                 audio streams; the default)
  --frames N     capture N frames: the capture stops when the file holds them
  --seconds S    capture for S seconds (2.5 for instance)
  --until-end    capture until the tape ends (the default)
)";

constexpr std::string_view kHelpTail =
    R"(  --force        replace the output file if it exists
  --json         print the summary as JSON (keys: file, avi_type, system, frames,
                 duration_seconds, dropped_frames, ended ("length", "end_of_tape",
                 "device_lost", "write_failed" or "interrupt"), first_timecode,
                 last_timecode, first_recorded, last_recorded, dated_frames,
                 scene_gap_seconds, scenes)

The summary gives what the file holds (read back from it): frames, first and last
timecode and recording date and time, and the scenes (recording time jumps of 5 s or
more), with the frames the device reported dropped.

Exit status: 0 captured (to the length, the end of the tape or a stop signal); 1 no
device, the capture did not start or no frame came (nothing is kept), or the device was
lost or the file could not be written (the frames captured are kept and summarised, the
reason is on standard error); 2 wrong usage.
)";

// Has to stand above kCaptureCommand, which takes it: this string is built at run time, and
// objects of one file are initialised in the order they are defined.
const std::string kHelp =
    std::string(kHelpHead) + std::string(kDeviceOptionsHelp) + std::string(kHelpTail);

/// The first frame must come this soon after Record.
constexpr ULONGLONG kFirstFrameMs = 5000;
/// The capture window waits this long after freezing the deck before it records, so that a
/// camcorder has settled.
constexpr DWORD kDeckSettleMs = 2000;

// frames counts only for Kind::Frames and ms only for Kind::Seconds; readLength sets the other to
// 0. The defaults mean a capture until the tape ends.
struct Length {
    enum class Kind { UntilEnd, Frames, Seconds } kind = Kind::UntilEnd;
    std::int64_t frames = 0;
    ULONGLONG ms = 0;
};

// The order is that of kEndedJson, which printSummary indexes by the enumerator's value, so a new
// enumerator needs its word at the same place there.
enum class Ended { Length, EndOfTape, DeviceLost, WriteFailed, Interrupt };

constexpr const char* kEndedJson[] = {"length", "end_of_tape", "device_lost", "write_failed",
                                      "interrupt"};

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
        // The fraction is scaled by its number of digits: in "2.5" the 5 has one digit, is
        // multiplied by ten twice to give 500, and makes 2500 ms with the 2000 before it.
        ULONGLONG part = static_cast<ULONGLONG>(*parseInteger(fraction, 0, 999));
        for (std::size_t digits = fraction.size(); digits < 3; ++digits) part *= 10;
        ms += part;
    }
    // The whole part may be 86400, so "86400.5" passes the checks above and is refused only here,
    // as 86400500 ms.
    if (ms == 0 || ms > 86'400'000) return std::nullopt;
    return ms;
}

// Fills length and returns an empty string, or returns the usage message and leaves length as it
// was. With none of the three options given, length keeps its default, the same as --until-end.
std::string readLength(const ParsedArgs& args, Length& length) {
    const int given = args.has("frames") + args.has("seconds") + args.has("until-end");
    if (given > 1) return "give one of --frames, --seconds and --until-end";
    std::string error;
    if (args.has("frames")) {
        // The engine counts in 32 bits.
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

/// What stopped the stream, in words, from the HRESULT the engine reports.
std::string streamFailure(LONG hr) {
    static constexpr struct {
        HRESULT hr;
        const char* text;
    } kCauses[] = {
        {HRESULT_FROM_WIN32(112), "the disk is full"},
        {HRESULT_FROM_WIN32(223), "the file is too large for the file system"},
        {HRESULT_FROM_WIN32(1117), "an input/output error"},
        {HRESULT_FROM_WIN32(19), "the disk is write-protected"},
        {E_ACCESSDENIED, "access was denied"},
        {E_OUTOFMEMORY, "out of memory"},
    };
    // The value arrives as a LONG, and the cast makes it comparable with the HRESULTs of the
    // table. A cause not listed falls through to the hexadecimal code.
    for (const auto& c : kCauses)
        if (c.hr == HRESULT(hr)) return c.text;
    char code[32];
    std::snprintf(code, sizeof code, "error 0x%08X", static_cast<unsigned>(hr));
    return std::string("the capture stream failed with ") + code;
}

struct Request {
    LONG dvType = 2;
    Length length;
    std::string output;
    bool force = false;
    bool json = false;
};

// dropped comes from the engine's reports during the capture, while facts was read back from the
// file. why is printed only for WriteFailed, and not in JSON, where ended names the kind of stop.
void printSummary(const Request& r, const FileFacts& facts, LONG dropped, Ended ended,
                  const std::string& why, std::ostream& out) {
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
    out << "captured " << r.output << ": AVI Type " << facts.aviType << ", " << system.name
        << (system.is625 ? " PAL" : " NTSC") << ", " << facts.frames << " frames ("
        << formatFrameTime(facts.frames, system.frameRate) << "), " << dropped
        << (dropped == 1 ? " frame" : " frames") << " dropped";
    switch (ended) {
        case Ended::Length:
            break;
        case Ended::EndOfTape:
            out << "; stopped at the end of the tape";
            break;
        case Ended::DeviceLost:
            out << "; stopped when the DV device was lost";
            break;
        case Ended::WriteFailed:
            out << "; stopped: " << why;
            break;
        case Ended::Interrupt:
            out << "; stopped by a signal";
            break;
    }
    out << '\n';
    printTimesAndScenes(facts, out);
}

/// SetOptions actions that answer in RetValue.
LONG askOption(IVideoCapture* cap, const char* action) {
    const kt::com::BStr name = kt::com::BStr::FromAnsi(action);
    kt::com::BStr unusedText;
    // The result of the call is not looked at, so an action that answers nothing reads as 0.
    LONG value = 0;
    call(cap, &IVideoCapture::SetOptions, name.Get(), LONG(0), BSTR(nullptr), &value,
         unusedText.Put());
    return value;
}

int run(const ParsedArgs& args, Io& io) {
    Request r;
    if (const auto type = args.value("type")) {
        if (*type != "1" && *type != "2") return io.usage("--type " + *type + ": give 1 or 2");
        r.dvType = *type == "1" ? 1 : 2;
    }
    if (std::string error = readLength(args, r.length); !error.empty()) return io.usage(error);
    // Stripping first keeps "tape.avi" from becoming "tape.avi.avi".
    r.output = kt::catalogue::StripAviExtension(args.positional()[0]) + ".avi";
    r.force = args.has("force");
    r.json = args.has("json");

    // Captures a killed program left under this name are finished and named first.
    {
        const std::filesystem::path wanted(r.output);
        const std::string folder =
            wanted.has_parent_path() ? wanted.parent_path().string() : std::string(".");
        // Passing true treats the name as taken even if no file has it yet: it is reserved for the
        // capture about to start, and the leftovers get other names.
        for (const Leftover& l : RecoverLeftovers(folder, wanted.filename().string(), true))
            io.tell(DescribeLeftover(l));
    }
    auto started = startEngineWriting<IVideoCapture>(args, CLSID_VideoCapture, "the capture engine",
                                                     r.output, r.force);
    if (!started) return io.fail(started.status().message());
    // output and loop refer into started, and cap is a plain pointer from it, so started has to
    // live until the capture is over.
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
    // The count in each message is taken as a running total: the largest seen is kept, and a
    // smaller one arriving late cannot lower it.
    kt::window::RelayWindow drops(
        [&](WPARAM count, LPARAM) { dropped = std::max(dropped, static_cast<LONG>(count)); },
        WM_USER);
    setOption(cap, "set_dropframe_notify_hwnd", static_cast<LONG>(drops.hWnd()));
    call(cap, &IVideoCapture::setVCREnabled, 1);
    call(cap, &IVideoCapture::Stop);
    kt::window::ProcessPendingEvents();
    call(cap, &IVideoCapture::setVCREnabled, 1);
    call(cap, &IVideoCapture::DVCamMode, streva::ED_MODE_FREEZE);
    // Set up before the wait, so that a signal arriving while the deck settles is found by the
    // test below and ends the command with nothing recorded.
    InterruptToStop interrupts;
    ::Sleep(kDeckSettleMs);
    if (InterruptToStop::requested()) return io.fail("interrupted before the capture started");
    call(cap, &IVideoCapture::SetVideoDecodeSize, streva::DVRESOLUTION_HALF);
    // Only a length in frames is handed to the engine; 0 is passed for the other kinds, and a
    // length in seconds is kept by done.
    setOption(cap, streva::kOptionSetCaptureFrames,
              r.length.kind == Length::Kind::Frames ? LONG(r.length.frames) : LONG(0));
    call(cap, &IVideoCapture::setVCREnabled, 1);
    if (call(cap, &IVideoCapture::Record) != 0)
        return io.fail("the capture did not start: the device does not stream, or " + temp +
                       " cannot be written");

    // The capture holds frames from now on: nothing may throw it away, and it is locked again
    // (the engine wrote a new file under the temporary name).
    output.relock();
    const ULONGLONG start = loop.now();
    std::optional<Ended> ended;
    std::string why;
    LONG frames = 0;
    // Polled by the loop, and true once ended is set. The engine's own reason is tested before the
    // two time limits, so a write failure seen in the same poll as the end of --seconds is still
    // reported as a failure.
    const auto done = [&] {
        const LONG end = askOption(cap, streva::kOptionGetCaptureEnd);
        frames = askOption(cap, streva::kOptionGetCapturedFrames);
        // Called as soon as a frame is counted, so that a capture broken off later stays under its
        // temporary name instead of being removed.
        if (frames > 0) output.keepUnfinished();
        const ULONGLONG elapsed = loop.now() - start;
        // A negative answer is an error HRESULT, which streamFailure puts into words; the other
        // ends are told by constants.
        if (end < 0) {
            ended = Ended::WriteFailed;
            why = streamFailure(end);
        } else if (end == streva::kCaptureEndOfTape) {
            ended = Ended::EndOfTape;
        } else if (end == streva::kCaptureDeviceLost) {
            ended = Ended::DeviceLost;
        } else if (end == streva::kCaptureLengthReached) {
            ended = Ended::Length;
        } else if (frames == 0 && elapsed >= kFirstFrameMs) {
            // With --until-end and no frame, this ends the wait at 5000 ms. If the file then holds
            // no frame either, the count read after Stop leads to the no-frame message.
            ended = Ended::EndOfTape;  // nothing came: told apart below
        } else if (r.length.kind == Length::Kind::Seconds && elapsed >= r.length.ms) {
            // The time is noticed only at a poll: --seconds 2.5 stops at the first poll that finds
            // 2500 ms or more gone since start.
            ended = Ended::Length;
        }
        return ended.has_value();
    };
    const DWORD pollMs = loop.clock() == Clock::Simulated ? 100 : 50;
    // The limit is the largest ULONGLONG, so in practice the loop ends by done or by a signal, and
    // ended holds a value when the summary dereferences it.
    if (loop.run(done, ~ULONGLONG{0}, pollMs) == CommandLoop::Outcome::Interrupted)
        ended = Ended::Interrupt;
    // StopRecording: the file is complete once the engine has stopped.
    call(cap, &IVideoCapture::setVCREnabled, 1);
    call(cap, &IVideoCapture::Stop);
    // Drop reports still queued when the engine stops can reach dropped here, before the summary
    // reads it.
    kt::window::ProcessPendingEvents();

    std::int64_t written = 0;
    // The last poll may lag behind the file, so the frames are counted in the file itself. One
    // that does not open leaves written at 0 and is treated as holding no frame.
    if (auto file = DvFile::open(temp)) written = (*file)->frameCount();
    if (written == 0) {
        output.discard();
        if (ended == Ended::WriteFailed)
            return io.fail("cannot write " + r.output + ": " + why + " (nothing was kept)");
        if (ended == Ended::DeviceLost)
            return io.fail("the DV device was lost before any frame came (nothing was kept)");
        return io.fail(
            "no frame came from the device: is there a tape, and does it play? "
            "(nothing was kept)");
    }
    // A writer that failed leaves the file unfinished; finish it when there is room.
    std::string unfinished;
    if (auto file = DvFile::open(temp);
        file && (*file)->avi() && (*file)->avi()->notes().unfinished) {
        // A failed repair does not end the command: the capture is still inspected and renamed,
        // and the reason is kept in unfinished for the failure messages at the end.
        if (auto repaired = formats::repairDvAvi(temp); !repaired)
            unfinished = " (not finished: " + repaired.status().message() +
                         "; kinetape-cli repair finishes it when there is room)";
    }
    // Read back from the file, which is let go before it is renamed.
    auto facts = [&]() -> formats::Result<FileFacts> {
        auto file = DvFile::open(temp);
        if (!file) return file.status();
        return inspect(**file, kDefaultSceneGapSeconds);
    }();
    if (!facts) return io.fail(facts.status().message());
    if (auto s = output.commit(); !s) return io.fail(s.message());
    // commit may have settled on another name, such as "tape (2).avi", so the summary and the
    // messages take the final one from output.
    r.output = output.path();
    if (!output.note().empty()) io.tell(output.note());
    printSummary(r, *facts, dropped, *ended, why, io.out);

    const std::string kept = "; the " + std::to_string(facts->frames) + " frames captured are in " +
                             r.output + unfinished;
    // The summary is already out at this point. A lost device or a failed write still ends in
    // failure, with the reason and the place of the kept frames, while a length reached, the end
    // of the tape and a signal count as success.
    if (ended == Ended::DeviceLost)
        return io.fail("the DV device was lost (a pulled cable, or the camcorder switched off)" +
                       kept);
    if (ended == Ended::WriteFailed) return io.fail("cannot write the capture: " + why + kept);
    return kExitOk;
}

}  // namespace

const Command kCaptureCommand = {"capture", kSummary, kHelp, kOptions, 1, 1, run};

}  // namespace kt::cli
