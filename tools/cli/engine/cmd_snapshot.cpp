/// kinetape-cli snapshot: a still of the tape at a position, as a BMP or JPEG file, through the
/// engine's snapshot mode.
#include <string>

#include "app/catalogue/scene_list.h"
#include "engine/streva_constants.h"
#include "tools/cli/commands.h"
#include "tools/cli/dv_file.h"
#include "tools/cli/engine/device.h"
#include "tools/cli/json.h"
#include "tools/cli/output_file.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

// Saves one still picture from the DV deck through the capture engine. readRequest settles
// position, format and size, then run puts the deck on a held picture, lets it stream through the
// engine's grabber for a moment, freezes it and has the engine write the file. The order of the
// engine calls matters: the snapshot settings come before the preview, and the freeze before the
// timecode and the save. The engine writes to a temporary file, which takes the output name only
// when commit succeeds.
constexpr OptionDef kOptions[] = {
    {"timecode", true}, {"format", true}, {"width", true}, {"height", true}, {"quality", true},
    {"deinterlace"},    {"tape", true},   {"simulated"},   {"force"},        {"json"},
};

constexpr std::string_view kSummary = "save a still of the tape at a position as BMP or JPEG";

constexpr std::string_view kHelpHead =
    R"(usage: kinetape-cli snapshot [options] OUTPUT
Saves a still picture of the tape in the DV deck (the virtual deck unless another device
is present) as a BMP or JPEG file, through the capture engine's snapshots: the deck
locates the position and holds its picture, the engine grabs the decoded frame, scales it
to the size asked for and writes the file.

Options:
  --timecode HH:MM:SS:FF
                 where on the tape: the deck locates by absolute track number, which
                 counts frames from the start of the tape as drop-frame timecode does
                 (525/60 tapes only); without it, where the tape stands
  --format bmp|jpeg
                 the file format; by default from OUTPUT's extension (.bmp, .jpg, .jpeg)
  --width W, --height H
                 the picture size, 1 to 4096 (default 720 x 480, or 720 x 576 for a
                 625/50 tape given with --tape)
  --quality Q    JPEG quality, 1 to 100 (default 90)
  --deinterlace  blend the odd lines with their neighbours
)";

constexpr std::string_view kHelpTail =
    R"(  --force        replace OUTPUT if it exists
  --json         print the summary as JSON (keys: file, format, width, height,
                 tape_timecode (the timecode the deck reads at the frame, null when it
                 reads none))

The file is written under a temporary name beside OUTPUT and renamed when complete; an
existing OUTPUT is left alone unless --force is given.

Exit status: 0 saved; 1 no device, the deck refused the position, no picture came, or
the file cannot be written; 2 wrong usage.
)";

// The device options shared with other commands stand between this command's own options and
// --force. kSnapshotCommand is initialised from this string and has to stay below it.
const std::string kHelp =
    std::string(kHelpHead) + std::string(kDeviceOptionsHelp) + std::string(kHelpTail);

constexpr LONG kDefaultQuality = 90;
constexpr LONG kMaxSide = 4096;
/// How long the frozen picture streams through the grabber before it is grabbed.
constexpr ULONGLONG kStreamMs = 300;

// What the command line asks for. An empty position means the picture where the tape stands now,
// which run handles by freezing instead of locating.
struct Request {
    std::optional<formats::Timecode> position;
    bool jpeg = false;
    // The picture size of a 525/60 tape; readRequest raises the height to 576 when the --tape file
    // turns out to be 625/50.
    LONG width = 720, height = 480;
    LONG quality = kDefaultQuality;
    bool deinterlace = false;
    std::string output;
};

// Returns the text of a usage error, or an empty string when the request is good.
std::string readRequest(const ParsedArgs& args, Request& r) {
    // Indexing without a test relies on kSnapshotCommand, which demands exactly one positional
    // argument.
    r.output = args.positional()[0];
    if (const auto text = args.value("timecode")) {
        const auto tc = parseTimecode(*text);
        // Text that does not parse and values out of range get the same message. 23:59:59:29 is
        // the last position accepted; 24:00:00:00 and a frame number of 30 are refused.
        if (!tc || tc->hours > 23 || tc->minutes > 59 || tc->seconds > 59 || tc->frames > 29)
            return "--timecode " + *text + ": give HH:MM:SS:FF (up to 23:59:59:29)";
        r.position = tc;
    }
    // An explicit --format wins over the extension: "--format jpeg still.bmp" writes JPEG data
    // into still.bmp. The extension counts only without the option, and a name with another
    // extension or none is then an error.
    if (const auto format = args.value("format")) {
        if (*format != "bmp" && *format != "jpeg" && *format != "jpg")
            return "--format " + *format + ": give bmp or jpeg";
        r.jpeg = *format != "bmp";
    } else if (endsWithNoCase(r.output, ".bmp")) {
        r.jpeg = false;
    } else if (endsWithNoCase(r.output, ".jpg") || endsWithNoCase(r.output, ".jpeg")) {
        r.jpeg = true;
    } else {
        return "cannot tell the format from the name " + r.output + ": give --format bmp or jpeg";
    }
    // The default size is the whole picture: 576 lines for a 625/50 tape the command knows.
    if (const auto tape = args.value("tape"))
        if (auto file = DvFile::open(*tape); file && (*file)->system().is625) r.height = 576;
    std::string error;
    const auto width = integerOption(args, "width", 1, kMaxSide, r.width, error);
    if (!width) return error;
    // The fallback is r.height as it stands now, 480 or 576, so a --height from the user still
    // overrides what the tape suggested. A --tape file that cannot be opened raises no error here
    // and leaves 480.
    const auto height = integerOption(args, "height", 1, kMaxSide, r.height, error);
    if (!height) return error;
    const auto quality = integerOption(args, "quality", 1, 100, kDefaultQuality, error);
    if (!quality) return error;
    // Tests whether the option was given, not its value, because quality holds the default of 90
    // for BMP too.
    if (args.has("quality") && !r.jpeg) return "--quality applies to JPEG files only";
    r.width = static_cast<LONG>(*width);
    r.height = static_cast<LONG>(*height);
    r.quality = static_cast<LONG>(*quality);
    r.deinterlace = args.has("deinterlace");
    return {};
}

/// Why the deck did not locate: SeekDV's ret.
std::string seekFailure(LONG ret) {
    if (ret == -1) return "the device has no tape transport";
    // The cast gives E_FAIL the signed value that a LONG return carries, -2147467259, so the
    // comparison matches.
    if (ret == LONG(E_FAIL)) return "the position is outside what the deck can locate";
    // These are Win32 error numbers, which arrive as positive values, unlike the two negative
    // results above.
    constexpr LONG kNotSupported = 50, kNotAccepted = 71, kTimeout = 1460;
    if (ret == kNotSupported) return "the deck cannot locate on this tape (625/50?)";
    if (ret == kNotAccepted) return "the deck refused the position (past the end of the tape?)";
    if (ret == kTimeout) return "the deck did not answer";
    // A code without a text of its own is shown as its number, so the message still tells what
    // came back.
    return "the deck answered " + std::to_string(ret);
}

int run(const ParsedArgs& args, Io& io) {
    Request r;
    if (std::string error = readRequest(args, r); !error.empty()) return io.usage(error);

    // Starts the engine together with the output file it will write. The options are complete by
    // now, so a usage error never gets as far as the device.
    auto started = startEngineWriting<IVideoCapture>(args, CLSID_VideoCapture, "the capture engine",
                                                     r.output, args.has("force"));
    if (!started) return io.fail(started.status().message());
    // The engine is given this path and not r.output. Every return before commit therefore leaves
    // the final name untouched.
    const std::string& temp = started->file->tempPath();
    CommandLoop& loop = *started->session.loop;
    IVideoCapture* cap = started->session.engine.Get();

    // Snapshots of the whole decoded frame, scaled to the size asked for.
    setOption(cap, "set_image_width", r.width);
    setOption(cap, "set_image_height", r.height);
    call(cap, &IVideoCapture::SetVideoDecodeSize, streva::DVRESOLUTION_FULL);
    call(cap, &IVideoCapture::SetSnapshot, LONG(1), LONG(0), LONG(0));

    // The deck holds the picture of the position: located, or frozen where it stands.
    call(cap, &IVideoCapture::setVCREnabled, 1);
    if (r.position) {
        // Anything but 0 means the deck did not locate, and seekFailure puts the code into words.
        // Going on would save a picture from the wrong place.
        const LONG ret =
            call(cap, &IVideoCapture::SeekDV, LONG(r.position->hours), LONG(r.position->minutes),
                 LONG(r.position->seconds), LONG(r.position->frames));
        if (ret != 0)
            return io.fail("cannot locate " + r.position->text() + ": " + seekFailure(ret));
    } else {
        // Without a position the deck is frozen where it stands, so that both branches leave it
        // holding a picture.
        call(cap, &IVideoCapture::DVCamMode, streva::ED_MODE_FREEZE);
    }
    // Keeps the command's loop running for 100 ms between the deck command and the preview, so
    // that events are handled during the wait.
    loop.runFor(100);
    // Preview with the grabber while the deck keeps its still picture (no transport command),
    // then the freeze that grabs the frame on screen.
    call(cap, &IVideoCapture::setVCREnabled, 0);
    // Only a negative result is an error here, unlike SeekDV above, where every nonzero one is.
    if (const LONG ret = call(cap, &IVideoCapture::DVCamMode, streva::ED_MODE_PLAY); ret < 0)
        return io.fail("the picture does not play (error " + std::to_string(ret) + ")");
    // Frames have to reach the grabber before the freeze below, which takes the one on screen.
    loop.runFor(kStreamMs);
    // With the VCR control still off, this freeze acts on the preview and leaves the deck's
    // transport alone.
    call(cap, &IVideoCapture::DVCamMode, streva::ED_MODE_FREEZE);
    kt::com::BStr timecode;
    // Read while the deck still holds the grabbed picture, so that the timecode belongs to that
    // frame. The result is not tested, as the string may stay null and that case is handled below.
    cap->GetTimecode(timecode.Put());

    const kt::com::BStr name = kt::com::BStr::FromAnsi(temp);
    // The third argument picks the format, 1 for JPEG and 0 for BMP. The quality is passed either
    // way and is the default of 90 for BMP, since readRequest refuses --quality there.
    const LONG saved = call(cap, &IVideoCapture::SaveSnapshotImage, name.Get(), LONG(r.deinterlace),
                            LONG(r.jpeg ? 1 : 0), LONG(0), r.quality);
    // 1 is singled out because it means that no frame was grabbed, which points at the tape; other
    // nonzero results are reported as a failure to write.
    if (saved == 1) return io.fail("no picture came from the device: is there a tape?");
    if (saved != 0) return io.fail("cannot write " + temp);
    // Gives the finished file its final name. Nothing is printed before this, so a summary appears
    // only for a picture that is in place.
    if (auto s = started->file->commit(); !s) return io.fail(s.message());

    // The deck's timecode of the frame grabbed, when it reads one.
    const std::string digits = timecode.IsNull() ? "" : timecode.ToAnsi();
    // Only a reading of exactly eight digits is formatted: "00000110" becomes 00:00:01:10. Any
    // other length, a null string included, counts as no timecode.
    const std::string shown = digits.size() == 8 ? kt::catalogue::FormatTimecode(digits) : "";
    if (args.has("json")) {
        JsonWriter j(io.out);
        j.beginObject();
        j.key("file").value(r.output);
        j.key("format").value(r.jpeg ? "jpeg" : "bmp");
        j.key("width").value(static_cast<std::int64_t>(r.width));
        j.key("height").value(static_cast<std::int64_t>(r.height));
        j.key("tape_timecode");
        // A missing timecode is an explicit null, so the key is present in every summary; the text
        // output leaves the phrase out instead.
        shown.empty() ? j.null() : j.value(shown);
        j.endObject();
    } else {
        io.out << "wrote " << r.output << ": " << (r.jpeg ? "JPEG " : "BMP ") << r.width << " x "
               << r.height;
        if (!shown.empty()) io.out << ", the frame with timecode " << shown;
        io.out << '\n';
    }
    return kExitOk;
}

}  // namespace

// Exactly one positional argument, the output file, which readRequest relies on.
const Command kSnapshotCommand = {"snapshot", kSummary, kHelp, kOptions, 1, 1, run};

}  // namespace kt::cli
