/// The virtual DV deck: settings, faults, the transport on the deck's frame clock, timecode,
/// the raw AV/C seek, recording, the camera's live picture, and the stream it hands its filter.
#include "platform/media/deck/virtual_deck.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/av/tape_builder.h"
#include "platform/media/deck/avc.h"
#include "platform/media/ffmpeg_log.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/streaming.h"
#include "platform/registry/registry.h"
#include "platform/window/debug.h"
#include "platform/window/eventloop.h"
#include "platform/window/timers.h"

namespace kt::media::deck {
namespace {

constexpr LONG kErrorNotReady = 21;              // no cassette
constexpr LONG kErrorDeviceNotConnected = 1167;  // the cable is pulled
// These are failure codes that FAILED() catches, unlike the plain Win32 codes RawCommand returns.
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(kErrorDeviceNotConnected);
constexpr HRESULT kNoCassette = HRESULT_FROM_WIN32(kErrorNotReady);
constexpr HRESULT kNotInCameraMode = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

constexpr char kSettingsKey[] = "Software\\Kinetape\\VirtualDeck";

/// Reports a problem of the deck on the debug output and standard error.
void Report(const std::string& text) {
    const std::string line = "virtual DV deck: " + text;
    OutputDebugStringA(line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast matters for bytes above 0x7F: std::tolower is undefined for negative values other
    // than EOF. The same holds for std::isspace in Trim.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// ---------------------------------------------------------------------------
// Settings

/// A string value of the settings key (REG_SZ), or a REG_DWORD as its decimal text.
std::optional<std::string> RegistryValue(HKEY key, const char* name) {
    // The first query gets the size and the second the data. A value that grows in between makes
    // the second query fail and counts as absent.
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The extra byte keeps the buffer from being empty when the value has no data.
    std::vector<BYTE> data(size + 1, 0);
    if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_DWORD && size == 4) {
        // The bytes are put together in little-endian order, so a DWORD of 0 becomes the text "0",
        // which ParseListed reads as switched off.
        DWORD v =
            DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
        return std::to_string(v);
    }
    if (type != REG_SZ) return std::nullopt;
    // A registry string may be stored with or without its terminating zero; the bounded length
    // handles both.
    return std::string(reinterpret_cast<const char*>(data.data()),
                       strnlen(reinterpret_cast<const char*>(data.data()), size));
}

// A variable that is set but empty is returned as an empty string, so it still overrides the
// registry in ReadDeckSettings.
std::optional<std::string> EnvValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

DeckKind ParseKind(const std::string& text) {
    const std::string t = Lower(Trim(text));
    if (t == "camera") return DeckKind::Camera;
    if (t == "none") return DeckKind::None;
    static std::atomic<bool> reported{false};  // settings are read often: say it once
    if (t != "vcr" && !t.empty() && !reported.exchange(true))
        Report("device type \"" + text + "\" is not VCR, Camera or None; the deck is a VCR");
    return DeckKind::Vcr;
}

bool ParseListed(const std::string& text) {
    const std::string t = Lower(Trim(text));
    // Anything but these four words leaves the deck listed, the empty text of a missing setting
    // included.
    return !(t == "0" || t == "off" || t == "no" || t == "false");
}

// ---------------------------------------------------------------------------
// Faults text

std::optional<std::int64_t> Number(std::string_view text) {
    text = Trim(text);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text has to be a number: "12x", an empty text, a negative number and one too large
    // for 64 bits are all refused.
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

struct BlankName {
    const char* name;
    BlankKind kind;
};
// Kept in lower case, because ParseDeckFaults lowers an item's name before comparing.
constexpr BlankName kBlankNames[] = {
    {"blank", BlankKind::Unrecorded},
    {"notimecode", BlankKind::NoTimecode},
    {"nodate", BlankKind::NoRecordingDate},
};

// ---------------------------------------------------------------------------
// Packs taken off a frame on blank stretches

bool IsTimecodePack(std::uint8_t id) {
    return id == formats::pack_id::kTimecode || id == formats::pack_id::kBinaryGroup;
}
bool IsDatePack(std::uint8_t id) {
    using namespace formats::pack_id;
    return id == kRecDate || id == kRecTime || id == kAauxRecDate || id == kAauxRecTime;
}
bool AnyPack(std::uint8_t) { return true; }

// A pack filled with 0xFF is DV's "no information" pack, so the frame stays well formed. Packs
// that `which` does not pick keep their contents.
void ErasePacks(std::span<std::uint8_t> frame, formats::PackArea area,
                bool (*which)(std::uint8_t)) {
    formats::forEachPack(std::span<const std::uint8_t>(frame), area,
                         [&](const formats::PackSlot& slot, const formats::Pack& pack) {
                             if (which(pack[0]))
                                 std::memset(frame.data() + slot.offset, 0xFF, formats::kPackSize);
                             return false;
                         });
}

constexpr formats::PackArea kAllAreas[] = {formats::PackArea::Subcode, formats::PackArea::Vaux,
                                           formats::PackArea::Aaux};

// ---------------------------------------------------------------------------
// The one deck of the process, and the settings tests put in place

struct ProcessDeck {
    // Guards both members below. It is not recursive, so ReadDeckSettings, which takes it, must
    // not be called while it is held.
    std::mutex mutex;
    std::shared_ptr<VirtualDeck> deck;
    std::optional<DeckSettings> settings;  // the override
};
ProcessDeck& Process() {
    // Built on first use, so code that runs while other static objects are being constructed can
    // already call it.
    static ProcessDeck process;
    return process;
}

}  // namespace

// One byte per field with the hours on top: 12:34:56 and frame 7 give 0x12345607.
DWORD TimecodeToBcd(const formats::Timecode& tc) {
    return DWORD(formats::toBcd(tc.hours)) << 24 | DWORD(formats::toBcd(tc.minutes)) << 16 |
           DWORD(formats::toBcd(tc.seconds)) << 8 | DWORD(formats::toBcd(tc.frames));
}

// An override replaces all settings at once. Without one, each environment variable that is set
// wins over its registry value, and the rest keep what the registry gave. The lock covers just the
// look at the override, not the registry reads.
DeckSettings ReadDeckSettings() {
    {
        ProcessDeck& p = Process();
        std::lock_guard lock(p.mutex);
        if (p.settings) return *p.settings;
    }
    DeckSettings s;
    std::string kind, listed;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        s.tape = RegistryValue(key, "Tape").value_or("");
        kind = RegistryValue(key, "DeviceType").value_or("");
        s.recordTape = RegistryValue(key, "RecordTape").value_or("");
        s.faults = RegistryValue(key, "Faults").value_or("");
        listed = RegistryValue(key, "Enabled").value_or("");
        RegCloseKey(key);
    }
    if (auto v = EnvValue("KT_VIRTUAL_DECK_TAPE")) s.tape = *v;
    if (auto v = EnvValue("KT_VIRTUAL_DECK_TYPE")) kind = *v;
    if (auto v = EnvValue("KT_VIRTUAL_DECK_RECORD")) s.recordTape = *v;
    if (auto v = EnvValue("KT_VIRTUAL_DECK_FAULTS")) s.faults = *v;
    if (auto v = EnvValue("KT_VIRTUAL_DECK")) listed = *v;
    s.kind = ParseKind(kind);
    s.listed = ParseListed(listed);
    return s;
}

// A deck that already exists is not changed; the next AcquireVirtualDeck sees that the settings
// differ and makes a new one. An empty optional goes back to the registry and the environment.
void OverrideDeckSettings(std::optional<DeckSettings> settings) {
    ProcessDeck& p = Process();
    std::lock_guard lock(p.mutex);
    p.settings = std::move(settings);
}

// "drop@5000x3; unplug@20000; nodate@150+120" gives three dropped frames from 5000 ms, the cable
// pulled at 20000 ms, and no recording date on frames 150 to 269. Empty items are skipped, but one
// bad item fails the whole text and none of its faults apply.
formats::Result<DeckFaults> ParseDeckFaults(std::string_view text) {
    DeckFaults faults;
    while (!Trim(text).empty()) {
        const std::size_t cut = text.find_first_of(",;");
        const std::string_view item = Trim(text.substr(0, cut));
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        if (item.empty()) continue;
        const auto bad = [&] {
            return formats::Status::error("fault \"" + std::string(item) + "\" does not read");
        };
        const std::size_t at = item.find('@');
        if (at == std::string_view::npos) return bad();
        const std::string name = Lower(Trim(item.substr(0, at)));
        const std::string_view args = item.substr(at + 1);
        if (name == "drop") {
            const std::size_t x = args.find_first_of("xX");
            auto ms = Number(args.substr(0, x));
            // Without an "x" the count is 1, and the substring above has taken the whole argument
            // as the time. The upper limit below keeps the count within an int.
            auto n = x == std::string_view::npos ? std::optional<std::int64_t>(1)
                                                 : Number(args.substr(x + 1));
            if (!ms || !n || *n < 1 || *n > 1'000'000) return bad();
            faults.drops.push_back({ULONGLONG(*ms), int(*n)});
        } else if (name == "unplug") {
            auto ms = Number(args);
            if (!ms) return bad();
            // A second unplug item replaces the first, whereas drops and blank stretches add up.
            faults.cablePulledAtMs = ULONGLONG(*ms);
        } else {
            const auto blank = std::find_if(std::begin(kBlankNames), std::end(kBlankNames),
                                            [&](const BlankName& b) { return name == b.name; });
            const std::size_t plus = args.find('+');
            if (blank == std::end(kBlankNames) || plus == std::string_view::npos) return bad();
            auto first = Number(args.substr(0, plus));
            auto count = Number(args.substr(plus + 1));
            if (!first || !count) return bad();
            faults.blanks.push_back({*first, *count, blank->kind});
        }
    }
    return faults;
}

// ---------------------------------------------------------------------------
// VirtualDeck

/// The camera's live picture: tape-builder frames stamped with the wall clock, made a minute's
/// worth at a time and started afresh when the clock and the stamps part (after a pause).
struct VirtualDeck::LiveCamera {
    // Null before the first live frame and after the builder has failed; LiveFrame then makes
    // another.
    std::unique_ptr<formats::TapeBuilder> builder;
    std::int64_t startSeconds = 0;  // civil seconds stamped on the builder's first frame
    std::int64_t made = 0;          // live frames so far: the camera's timecode
    std::vector<std::uint8_t> frame;
};

// Trouble with the tape does not stop the deck from being made. It is reported and an empty tape
// put in, so `tape_` is non-null for all other methods. Fault text that does not parse is reported
// as well, leaving no configured faults.
VirtualDeck::VirtualDeck(DeckSettings settings) : settings_(std::move(settings)) {
    std::string path = settings_.tape;
    if (path.empty()) {
        // If this fails, `path` stays empty, the opening below is skipped, and the error kept is
        // the reason the demo tape could not be made.
        auto demo = EnsureDemoTape();
        if (demo)
            path = *demo;
        else
            tapeError_ = demo.status().message();
    }
    if (!path.empty()) {
        auto tape = TapeImage::Open(path);
        if (tape)
            tape_ = std::move(*tape);
        else
            tapeError_ = tape.status().message();
    }
    if (!tape_) {
        Report("no cassette: " + tapeError_);
        tape_ = TapeImage::Empty(formats::kDv525);
    } else if (tape_->trailingBytes() > 0) {
        Report(tape_->path() + ": the last " + std::to_string(tape_->trailingBytes()) +
               " bytes are not a whole frame and do not play");
    }
    recordPath_ = settings_.recordTape.empty() ? DeckCacheDirectory() + "/recorded-tape.dv"
                                               : settings_.recordTape;
    if (!settings_.faults.empty()) {
        auto faults = ParseDeckFaults(settings_.faults);
        if (faults)
            configuredFaults_ = std::move(*faults);
        else
            Report(faults.status().message());
    }
    camera_ = std::make_unique<LiveCamera>();
    // StartSessionLocked expects the lock to be held, even though no other thread can know the
    // deck yet.
    std::lock_guard lock(mutex_);
    StartSessionLocked(ClockNow());
}

// Needs `mutex_` held. Runs at construction and again when TickIndexLocked sees the clock go back.
// It ends any recording, rewinds to frame 0 in stop, and makes `now` the start of tick 0. Faults
// added since the last start are dropped in favour of the configured ones.
void VirtualDeck::StartSessionLocked(REFERENCE_TIME now) {
    if (formats::Status s = recorder_.Close(); !s) Report(s.message());
    transport_ = DeckTransport(tape_->frameCount());
    epoch_ = lastClock_ = now;
    faults_ = configuredFaults_;
    failCode_.reset();
    failCount_ = 0;
    cameraMode_ = ED_MODE_STOP;
    liveTimecode_ = 0;
    damaged_ = 0;
}

VirtualDeck::~VirtualDeck() = default;

// A camera, an empty tape and a tape whose first frame cannot be read all get the generic
// description for the system.
DVINFO VirtualDeck::StreamInfo() const {
    if (tape_->frameCount() > 0 && settings_.kind != DeckKind::Camera) {
        std::vector<std::uint8_t> frame(system().frameBytes);
        if (tape_->ReadFrame(0, frame)) return DvInfoFromFrame(frame);
    }
    return EmptyDvInfo(system());
}

REFERENCE_TIME VirtualDeck::FrameDuration() const { return DvFrameDuration(system()); }

std::int64_t VirtualDeck::TickIndexLocked(REFERENCE_TIME clock) {
    // The clock is read again under the lock, where it never goes back unless the loop started
    // afresh (`clock` may have been read a moment earlier on another thread).
    const REFERENCE_TIME now = ClockNow();
    // Has to come before the index is worked out, because a restart moves `epoch_`.
    if (now < lastClock_) StartSessionLocked(now);
    lastClock_ = now;
    // A time taken before the session began counts as tick 0 instead of giving a negative index.
    if (clock < epoch_) return 0;
    const formats::Rational rate = system().frameRate;
    // Rounds down to whole frames: one second of 100 ns units at 30000/1001 frames per second
    // gives tick 29.
    return (clock - epoch_) * rate.num / (REFERENCE_TIME(rate.den) * kUnitsPerSecond);
}

std::int64_t VirtualDeck::CurrentTick() { return TickIndexLocked(ClockNow()); }

// Start times round up, so that turning one back into an index gives the same tick. At 30000/1001
// tick 1 starts at 333,666.67 units; 333,667 maps back to 1, whereas 333,666 would map to 0.
VirtualDeck::Tick VirtualDeck::TickAt(REFERENCE_TIME clock) {
    std::lock_guard lock(mutex_);
    const std::int64_t k = TickIndexLocked(clock);
    const formats::Rational rate = system().frameRate;
    const auto start = [&](std::int64_t n) {
        const REFERENCE_TIME units = n * rate.den * kUnitsPerSecond;
        return epoch_ + (units + rate.num - 1) / rate.num;
    };
    return {k, start(k), start(k + 1)};
}

bool VirtualDeck::ConnectedLocked() {
    // The pull time is compared on each call, so the cable comes out just by time passing, and
    // stays out until ReconnectCable or a new session clears it.
    return !(faults_.cablePulledAtMs && kt::window::NowMs() >= *faults_.cablePulledAtMs);
}

bool VirtualDeck::IsConnected() {
    std::lock_guard lock(mutex_);
    return ConnectedLocked();
}

// Callers hold `mutex_` and call this before they move the transport, so a recording that cannot
// be opened leaves the old mode in force. Trouble on closing is reported but does not hold back
// the change. Going from record to record, or between two other modes, touches nothing.
HRESULT VirtualDeck::ChangeRecording(LONG from, LONG to) {
    if (from == ED_MODE_RECORD && to != ED_MODE_RECORD) {
        if (formats::Status s = recorder_.Close(); !s) Report(s.message());
    } else if (from != ED_MODE_RECORD && to == ED_MODE_RECORD) {
        if (formats::Status s = recorder_.Open(recordPath_); !s) {
            Report("cannot record: " + s.message());
            return s.errnum() ? HResultFromErrno(s.errnum()) : E_FAIL;
        }
    }
    return S_OK;
}

HRESULT VirtualDeck::SetMode(LONG mode) {
    std::lock_guard lock(mutex_);
    if (!ConnectedLocked()) return kNotConnected;
    if (mode != ED_MODE_THAW && !FindTransportMode(mode)) return E_INVALIDARG;
    const bool standing = mode == ED_MODE_STOP || mode == ED_MODE_FREEZE;
    if (settings_.kind == DeckKind::Camera) {
        if (!standing) return kNotInCameraMode;
        cameraMode_ = mode;
        return S_OK;
    }
    // Stop and freeze are accepted without a cassette; every other mode, record included, is
    // refused.
    if (tape_->frameCount() == 0 && !standing) return kNoCassette;
    const std::int64_t tick = CurrentTick();
    const LONG from = transport_.At(tick).mode;
    // Thaw is not a mode to end up in. Giving the current mode as the target keeps it from opening
    // or closing a recording, and the transport itself decides whether play resumes.
    const LONG to = mode == ED_MODE_THAW ? from : mode;
    if (HRESULT hr = ChangeRecording(from, to); FAILED(hr)) return hr;
    transport_.SetMode(mode, tick);
    return S_OK;
}

HRESULT VirtualDeck::GetMode(LONG* mode) {
    if (!mode) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!ConnectedLocked()) return kNotConnected;
    *mode = settings_.kind == DeckKind::Camera ? cameraMode_ : transport_.At(CurrentTick()).mode;
    return S_OK;
}

HRESULT VirtualDeck::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!ConnectedLocked()) return kNotConnected;
    *rate = settings_.kind == DeckKind::Camera ? 0.0 : transport_.Rate(CurrentTick());
    return S_OK;
}

std::int64_t VirtualDeck::Position() {
    std::lock_guard lock(mutex_);
    return transport_.At(CurrentTick()).position;
}

// The buffer carries the command in and the response out, the response code going into its first
// byte. Results may be plain Win32 codes such as ERROR_TIMEOUT; these are positive, so FAILED()
// does not catch them and callers have to compare.
HRESULT VirtualDeck::RawCommand(BYTE* frame, LONG* length) {
    if (!frame || !length) return E_POINTER;
    if (*length < LONG(avc::kMinFrameBytes) || *length > LONG(avc::kMaxFrameBytes))
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // Injected failures come before the cable test but after the length checks, so a call with a
    // bad length does not use one up. The buffer is left as it was.
    if (failCount_ > 0) {
        --failCount_;
        return *failCode_;
    }
    if (!ConnectedLocked()) return ERROR_TIMEOUT;
    const auto command = avc::ParseCommand({frame, std::size_t(*length)});
    if (!command) {
        frame[0] = avc::kRejected;
        return ERROR_REQ_NOT_ACCEP;
    }
    if (command->subunit != avc::kTapeSubunit ||
        command->opcode != avc::kOpcodeAbsoluteTrackNumber) {
        frame[0] = avc::kNotImplemented;
        return ERROR_NOT_SUPPORTED;
    }
    return AtnCommand(frame, *length, command->ctype,
                      command->operands.empty() ? 0 : command->operands[0]);
}

// Runs with `mutex_` held by RawCommand. The length has to match exactly before the fixed-size
// span is made over the buffer.
HRESULT VirtualDeck::AtnCommand(BYTE* frame, LONG length, std::uint8_t ctype,
                                std::uint8_t operand) {
    const auto refuse = [&](std::uint8_t response, HRESULT code) {
        frame[0] = response;
        return code;
    };
    if (length != LONG(avc::kAtnFrameBytes)) return refuse(avc::kRejected, ERROR_REQ_NOT_ACCEP);
    if (settings_.kind == DeckKind::Camera) return refuse(avc::kRejected, ERROR_REQ_NOT_ACCEP);
    if (system().is625) {
        Report("seeking by absolute track number is not defined for 625/50 tape; refused");
        return refuse(avc::kNotImplemented, ERROR_NOT_SUPPORTED);
    }
    std::span<std::uint8_t, avc::kAtnFrameBytes> atn(frame, avc::kAtnFrameBytes);
    const std::int64_t tick = CurrentTick();
    if (ctype == avc::kControl && operand == avc::kAtnSet) {
        const std::int64_t target = avc::FrameOfAtn525(avc::AtnOf(atn));
        // A target past the last frame is refused and the tape does not move; on an empty tape
        // this refuses frame 0 too.
        if (target >= tape_->frameCount()) return refuse(avc::kRejected, ERROR_REQ_NOT_ACCEP);
        // The recording is closed before the head moves, as a seek ends in a held picture and not
        // in record.
        if (HRESULT hr = ChangeRecording(transport_.At(tick).mode, ED_MODE_FREEZE); FAILED(hr))
            return refuse(avc::kRejected, ERROR_REQ_NOT_ACCEP);
        transport_.Seek(target, tick);
        frame[0] = avc::kAccepted;
        return S_OK;
    }
    if (ctype == avc::kStatus && operand == avc::kAtnCurrent) {
        // Answers with the frame under the head at this tick, so a moving tape gives a new number
        // as it runs.
        avc::PutAtn(atn, avc::AtnOfFrame525(transport_.At(tick).position));
        frame[0] = avc::kStable;
        return S_OK;
    }
    if (ctype == avc::kSpecificInquiry || ctype == avc::kGeneralInquiry) {
        frame[0] = avc::kStable;  // IMPLEMENTED
        return S_OK;
    }
    return refuse(ctype == avc::kNotify ? avc::kNotImplemented : avc::kRejected,
                  ctype == avc::kNotify ? ERROR_NOT_SUPPORTED : ERROR_REQ_NOT_ACCEP);
}

HRESULT VirtualDeck::DeviceType(LONG* type) {
    if (!type) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!ConnectedLocked()) return kNotConnected;
    switch (settings_.kind) {
        case DeckKind::Vcr:
            *type = ED_DEVTYPE_VCR;
            break;
        case DeckKind::Camera:
            *type = ED_DEVTYPE_CAMERA;
            break;
        // No device type is reported as 0 with success, not as an error.
        case DeckKind::None:
            *type = 0;
            break;
    }
    return S_OK;
}

// The lock is released before the frame is read: ApplyBlanks takes it again, and a second lock on
// the same thread would hang. Where no timecode can be had, the result is 0 with success.
HRESULT VirtualDeck::ReadTimecode(DWORD* bcd) {
    if (!bcd) return E_POINTER;
    std::int64_t position = 0;
    {
        std::lock_guard lock(mutex_);
        if (!ConnectedLocked()) return kNotConnected;
        if (settings_.kind == DeckKind::Camera) {
            *bcd = liveTimecode_;
            return S_OK;
        }
        position = transport_.At(CurrentTick()).position;
    }
    *bcd = 0;
    if (position >= tape_->frameCount()) return S_OK;  // no cassette
    std::vector<std::uint8_t> frame(system().frameBytes);
    if (!tape_->ReadFrame(position, frame)) return S_OK;  // damaged: nothing to read
    // Applied here as in ReadOutput, so the readout agrees with the timecode in the streamed
    // frame.
    ApplyBlanks(position, frame);
    if (auto tc = formats::readTimecode(frame)) *bcd = TimecodeToBcd(*tc);
    return S_OK;
}

// The time is on the NowMs clock, not counted from the session's start; one already past takes
// effect at the next frame read.
void VirtualDeck::DropFramesAt(ULONGLONG atMs, int frames) {
    std::lock_guard lock(mutex_);
    faults_.drops.push_back({atMs, frames});
}

void VirtualDeck::PullCableAt(ULONGLONG atMs) {
    std::lock_guard lock(mutex_);
    faults_.cablePulledAtMs = atMs;
}

void VirtualDeck::ReconnectCable() {
    std::lock_guard lock(mutex_);
    faults_.cablePulledAtMs.reset();
}

void VirtualDeck::AddBlankStretch(const BlankStretch& stretch) {
    std::lock_guard lock(mutex_);
    faults_.blanks.push_back(stretch);
}

// A new call replaces what was left of the previous one, and a count of 0 turns the failures off.
void VirtualDeck::FailNextCommands(HRESULT code, int count) {
    std::lock_guard lock(mutex_);
    failCode_ = code;
    failCount_ = count;
}

// The order decides which state wins: a pulled cable hides everything else, and a camera sends its
// live picture whatever the transport says. The end of the tape is tested before the picture,
// since a transport that ran out has no picture either and would pass for one that was stopped.
VirtualDeck::Output VirtualDeck::OutputAt(std::int64_t tick) {
    std::lock_guard lock(mutex_);
    if (!ConnectedLocked()) return {Output::Kind::Lost};
    if (settings_.kind == DeckKind::Camera) return {Output::Kind::Live};
    const DeckTransport::State state = transport_.At(tick);
    if (state.ranToEnd) return {Output::Kind::End};
    if (state.picture == DeckPicture::None) return {Output::Kind::Nothing};
    return {Output::Kind::Tape, state.position};
}

// TickAt and OutputAt each take `mutex_`, so it must not be held here. The frame is only named in
// `item`, with -1 for the live picture; ReadFrame fetches it later.
DvStreamPoll VirtualDeck::Poll(REFERENCE_TIME clock) {
    const Tick tick = TickAt(clock);
    DvStreamPoll poll;
    poll.sequence = tick.index;
    poll.time = tick.time;
    poll.next = tick.next;
    const Output output = OutputAt(tick.index);
    switch (output.kind) {
        case Output::Kind::Lost:
            poll.kind = DvStreamPoll::Kind::Unplugged;
            break;
        case Output::Kind::Nothing:
            poll.kind = DvStreamPoll::Kind::Nothing;
            break;
        case Output::Kind::End:
            poll.kind = DvStreamPoll::Kind::EndOfTape;
            break;
        case Output::Kind::Tape:
            poll.kind = DvStreamPoll::Kind::Frame;
            poll.item = output.frame;
            break;
        case Output::Kind::Live:
            poll.kind = DvStreamPoll::Kind::Frame;
            poll.item = -1;
            break;
    }
    return poll;
}

// Uses the item chosen by Poll, so a mode change in between does not alter which frame is read. An
// injected drop returns before the tape is touched and so does not count as damage.
bool VirtualDeck::ReadFrame(const DvStreamPoll& frame, std::span<std::uint8_t> out) {
    if (TakeInjectedDrop()) return false;
    const Output output =
        frame.item < 0 ? Output{Output::Kind::Live} : Output{Output::Kind::Tape, frame.item};
    return ReadOutput(output, out).ok();  // a damaged tape frame is counted by ReadOutput
}

bool VirtualDeck::TakeInjectedDrop() {
    std::lock_guard lock(mutex_);
    const ULONGLONG now = kt::window::NowMs();
    // Each call uses up at most one frame of the first entry that is due. With a drop of 3 at 5000
    // ms, the first three reads from that time on fail and the fourth succeeds.
    for (DeckFaults::Drop& drop : faults_.drops)
        if (drop.atMs <= now && drop.frames > 0) {
            --drop.frames;
            return true;
        }
    return false;
}

// Works on a copy of the list, so the lock is not held while packs are erased. The caller must not
// hold it either.
void VirtualDeck::ApplyBlanks(std::int64_t frame, std::span<std::uint8_t> out) {
    std::vector<BlankStretch> blanks;
    {
        std::lock_guard lock(mutex_);
        blanks = faults_.blanks;
    }
    for (const BlankStretch& b : blanks) {
        // The stretch ends before first + count: 150 + 120 covers frames 150 to 269. Where
        // stretches overlap, each one takes its packs off.
        if (frame < b.first || frame >= b.first + b.count) continue;
        switch (b.kind) {
            case BlankKind::Unrecorded:
                for (formats::PackArea area : kAllAreas) ErasePacks(out, area, &AnyPack);
                break;
            case BlankKind::NoTimecode:
                ErasePacks(out, formats::PackArea::Subcode, &IsTimecodePack);
                break;
            case BlankKind::NoRecordingDate:
                for (formats::PackArea area : kAllAreas) ErasePacks(out, area, &IsDatePack);
                break;
        }
    }
}

formats::Status VirtualDeck::ReadOutput(const Output& output, std::span<std::uint8_t> out) {
    switch (output.kind) {
        case Output::Kind::Tape: {
            // Read without the lock, so a slow disk does not hold up mode changes; the lock is
            // taken afterwards for the counter alone.
            formats::Status s = tape_->ReadFrame(output.frame, out);
            if (!s) {
                std::lock_guard lock(mutex_);
                ++damaged_;
                return s;
            }
            ApplyBlanks(output.frame, out);
            return {};
        }
        case Output::Kind::Live:
            return LiveFrame(out);
        default:
            return formats::Status::error("no picture");
    }
}

formats::Status VirtualDeck::LiveFrame(std::span<std::uint8_t> out) {
    const formats::DvSystem& sys = system();
    if (out.size() < sys.frameBytes) return formats::Status::error("buffer too small");
    SYSTEMTIME st;
    GetLocalTime(&st);
    const formats::RecordingDateTime wall{st.wYear % 100, st.wMonth,  st.wDay,
                                          st.wHour,       st.wMinute, st.wSecond};
    // Whole civil seconds, which can be compared with the stamps of the frames being made.
    const std::int64_t now = wall.civilSeconds();

    // Held while the frame is made, which leaves `mutex_` free for the transport. The order is
    // `cameraMutex_` first and then `mutex_`; taking them the other way round elsewhere could
    // deadlock.
    std::lock_guard lock(cameraMutex_);
    LiveCamera& cam = *camera_;
    const auto stamped = [&] {
        return cam.startSeconds + cam.builder->position() / sys.timecodeRate;
    };
    // The null test comes first because `stamped` reads the builder. Both times are whole seconds,
    // so a difference of 1 is tolerated: with a timecode rate of 30, a builder begun at second
    // 1000 stamps frame 90 with 1003, goes on at 1004 and is replaced at 1005.
    if (!cam.builder || cam.builder->position() >= cam.builder->frameCount() ||
        std::abs(now - stamped()) >= 2) {
        formats::TapePlan plan;
        plan.system = &sys;
        plan.dropFrame = !sys.is625;
        // Counts on from the frames already made, so the camera's timecode does not jump when the
        // builder is replaced.
        plan.timecodeStart = formats::timecodeFromFrames(cam.made, sys, plan.dropFrame);
        plan.shots = {{.frames = 60 * sys.timecodeRate, .recorded = wall, .picture = 2}};
        RouteFfmpegLog();
        cam.builder = std::make_unique<formats::TapeBuilder>(std::move(plan));
        cam.startSeconds = now;
    }
    if (!cam.builder->next(cam.frame)) {
        const std::string why = cam.builder->error();
        // Dropped so that the next call begins with a new builder. `made` has not been raised, so
        // the failed frame takes no timecode.
        cam.builder.reset();
        return formats::Status::error("the camera made no picture: " + why);
    }
    ++cam.made;
    std::copy(cam.frame.begin(), cam.frame.end(), out.begin());
    const auto tc = formats::readTimecode(cam.frame);
    std::lock_guard deckLock(mutex_);
    liveTimecode_ = tc ? TimecodeToBcd(*tc) : 0;
    return {};
}

std::int64_t VirtualDeck::DamagedFrames() const {
    std::lock_guard lock(mutex_);
    return damaged_;
}

// The lock is held from the mode test through the write, so record mode cannot end in between. A
// frame that arrives outside record mode, or at a camera, is accepted and discarded; false is for
// a pulled cable or a failed write. `why` may be null.
bool VirtualDeck::TakeInput(std::span<const std::uint8_t> frame, std::string* why) {
    std::lock_guard lock(mutex_);
    if (!ConnectedLocked()) {
        if (why) *why = "the cable is pulled";
        return false;
    }
    if (settings_.kind == DeckKind::Camera || transport_.At(CurrentTick()).mode != ED_MODE_RECORD)
        return true;
    formats::Status s = recorder_.Write(frame);
    if (!s && why) *why = s.message();
    return s.ok();
}

// Needs no deck lock, because the recorder guards its own count.
std::int64_t VirtualDeck::RecordedFrames() const { return recorder_.Frames(); }

// ---------------------------------------------------------------------------
// The process's deck and its listing

std::shared_ptr<VirtualDeck> AcquireVirtualDeck() {
    // Read before the lock below, since ReadDeckSettings takes the same mutex.
    DeckSettings settings = ReadDeckSettings();
    ProcessDeck& p = Process();
    std::lock_guard lock(p.mutex);
    // Changed settings give a new deck, while holders of the old one keep it alive and go on using
    // it. Construction happens under the lock, so threads that ask at the same time wait and get
    // the same deck.
    if (!p.deck || p.deck->settings() != settings)
        p.deck = std::make_shared<VirtualDeck>(std::move(settings));
    return p.deck;
}

// Does not make a deck: the result is null until AcquireVirtualDeck has run, and again after a
// reset.
std::shared_ptr<VirtualDeck> CurrentVirtualDeck() {
    ProcessDeck& p = Process();
    std::lock_guard lock(p.mutex);
    return p.deck;
}

void ResetVirtualDeck() {
    ProcessDeck& p = Process();
    std::lock_guard lock(p.mutex);
    // Gives up the process's own reference; the deck lives on for as long as others hold it, and
    // the next AcquireVirtualDeck makes another.
    p.deck.reset();
}

}  // namespace kt::media::deck
