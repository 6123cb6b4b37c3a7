/// kinetape-cli transmit: sends a DV AVI file to the deck, which records it, through the
/// engine's VideoWrite.
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/streva_constants.h"
#include "platform/com/text.h"
#include "platform/media/deck/deck_classes.h"
#include "platform/window/eventloop.h"
#include "platform/window/window.h"
#include "tools/cli/commands.h"
#include "tools/cli/dv_file.h"
#include "tools/cli/engine/device.h"
#include "tools/cli/json.h"
#include "tools/cli/values.h"

namespace kt::cli {

namespace {

constexpr OptionDef kOptions[] = {
    {"tape-out", true},
    {"tape", true},
    {"simulated"},
    {"json"},
};

constexpr std::string_view kSummary = "send a DV AVI file to the deck, which records it";

constexpr std::string_view kHelpHead =
    R"(usage: kinetape-cli transmit [options] FILE
Sends a DV AVI file (Type 1 or 2) to the DV deck or camcorder through the engine and
has the deck record it: the deck goes into record mode, the file plays to its end into
the device, then the deck pauses. Ctrl-C stops the transmission early.

Options:
  --tape-out FILE
                 the virtual deck records onto FILE, a raw DV file it appends to
                 (KT_VIRTUAL_DECK_RECORD); without it, the deck's configured record tape
)";

constexpr std::string_view kHelpTail =
    R"(  --json         print the summary as JSON (keys: file, avi_type, system, frames_sent,
                 recorded_frames and record_tape (null unless the device is the
                 virtual deck), ended ("end_of_file" or "interrupt"))

Exit status: 0 sent and recorded; 1 no device, the file is not a DV AVI file, the deck
does not record, or not every frame was recorded; 2 wrong usage.
)";

const std::string kHelp =
    std::string(kHelpHead) + std::string(kDeviceOptionsHelp) + std::string(kHelpTail);

/// The graph's notification message (any number of ours).
constexpr UINT kGraphEvent = WM_APP + 1;
/// How long past the file's own length the graph may take to report its end.
constexpr ULONGLONG kEndGraceMs = 10'000;

/// The virtual deck's record tape and the frames on it.
struct RecordTape {
    std::string path;
    std::int64_t frames = 0;
};
/// What the virtual deck of this process says it recorded, through its back end's own
/// interface; nothing when the device is not the virtual deck (or no deck was made).
std::optional<RecordTape> VirtualDeckRecordTape() {
    ComPtr<kt::media::deck::IKtVirtualDeck> deck;
    if (FAILED(CoCreateInstance(kt::media::deck::CLSID_KtVirtualDeckBackend, nullptr,
                                CLSCTX_INPROC_SERVER, kt::media::deck::IID_IKtVirtualDeck,
                                deck.PutVoid())))
        return std::nullopt;
    BSTR path = nullptr;
    LONGLONG frames = 0;
    if (deck->GetRecordTape(&path, &frames) != S_OK) return std::nullopt;
    RecordTape tape{kt::com::Utf16ToAnsi(path ? path : u""), frames};
    SysFreeString(path);
    return tape;
}

int run(const ParsedArgs& args, Io& io) {
    const std::string& path = args.positional()[0];
    LONG dvType = 0;
    std::int64_t frames = 0;
    const formats::DvSystem* system = nullptr;
    {
        auto file = DvFile::open(path);  // closed again before the engine opens it
        if (!file) return io.fail(file.status().message());
        if (!(*file)->isAvi()) return io.fail(path + " is raw DV: transmit sends DV AVI files");
        dvType = static_cast<LONG>((*file)->avi()->type());
        frames = (*file)->frameCount();
        system = &(*file)->system();
    }
    const auto lengthMs =
        static_cast<ULONGLONG>(framesToSeconds(frames, system->frameRate) * 1000.0);

    if (const auto out = args.value("tape-out"))
        ::setenv("KT_VIRTUAL_DECK_RECORD", out->c_str(), 1);
    auto session = startEngine<IVideoWrite>(args, CLSID_VideoWrite, "the transmit engine");
    if (!session) return io.fail(session.status().message());
    CommandLoop& loop = *session->loop;
    IVideoWrite* write = session->engine.Get();
    if (auto s = giveFileName(write, &IVideoWrite::put_SourceFilename,
                              &IVideoWrite::get_SourceFilename, path);
        !s)
        return io.fail(s.message());
    call(write, &IVideoWrite::SetDvType, dvType);

    // The graph says it has something to report once, at its end (or when it aborts).
    bool ended = false;
    kt::window::MessageWindow events([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == kGraphEvent) ended = true;
        return 0;
    });
    call(write, &IVideoWrite::SetNotify, static_cast<LONG>(events.hWnd()), LONG(kGraphEvent));

    call(write, &IVideoWrite::setVCREnabled, 1);
    if (call(write, &IVideoWrite::DVCamMode, streva::ED_MODE_RECORD) != 0)
        return io.fail("the device does not record (a camcorder in camera mode, or no tape)");
    // The virtual deck opened its record tape: what it holds before tells what it recorded.
    const std::optional<RecordTape> before = VirtualDeckRecordTape();
    const bool deck = before.has_value();
    const std::int64_t recordedBefore = deck ? before->frames : 0;
    InterruptToStop interrupts;
    if (const LONG ret = call(write, &IVideoWrite::Transmit); ret < 0)
        return io.fail("the transmission did not start (error " + std::to_string(ret) + ")");
    const auto outcome = loop.run([&] { return ended; }, lengthMs + kEndGraceMs);
    call(write, &IVideoWrite::Stop);  // the deck pauses on its picture
    kt::window::ProcessPendingEvents();

    const bool interrupted = outcome == CommandLoop::Outcome::Interrupted;
    // Only the virtual deck says what it recorded.
    const std::optional<RecordTape> after = deck ? VirtualDeckRecordTape() : std::nullopt;
    const std::int64_t recorded = after ? after->frames - recordedBefore : 0;
    const std::string tape = after ? after->path : std::string();
    if (args.has("json")) {
        JsonWriter j(io.out);
        j.beginObject();
        j.key("file").value(path);
        j.key("avi_type").value(static_cast<int>(dvType));
        j.key("system").value(system->name);
        j.key("frames_sent").value(frames);
        j.key("recorded_frames");
        deck ? j.value(recorded) : j.null();
        j.key("record_tape");
        deck ? j.value(tape) : j.null();
        j.key("ended").value(interrupted ? "interrupt" : "end_of_file");
        j.endObject();
    } else {
        io.out << "sent " << path << ": AVI Type " << dvType << ", " << system->name << ", "
               << frames << " frames";
        if (deck) io.out << "; the virtual deck recorded " << recorded << " frames onto " << tape;
        if (interrupted) io.out << "; stopped by an interrupt";
        io.out << '\n';
    }
    if (interrupted) return io.fail("stopped by an interrupt before the end of the file");
    if (outcome == CommandLoop::Outcome::TimedOut)
        return io.fail("the transmission did not report its end in time");
    if (deck && recorded != frames)
        return io.fail("the deck recorded " + std::to_string(recorded) + " of " +
                       std::to_string(frames) + " frames");
    return kExitOk;
}

}  // namespace

const Command kTransmitCommand = {"transmit", kSummary, kHelp, kOptions, 1, 1, run};

}  // namespace kt::cli
