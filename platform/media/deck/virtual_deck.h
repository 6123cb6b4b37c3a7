/// The virtual DV deck, the default DV device back end: a tape image played by a real transport
/// on the one clock, timecode, device type, the raw AV/C seek, recording for transmit, faults on
/// demand, and how it is configured. It lives in a module of its own (kt_virtual_deck), which
/// the system device enumerator loads through its back-end class.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dv_packs.h"
#include "platform/media/deck/deck_classes.h"
#include "platform/media/deck/tape_image.h"
#include "platform/media/deck/transport.h"
#include "platform/media/dv_device.h"
#include "platform/media/extdevice.h"
#include "platform/media/mediatypes.h"

namespace kt::media::deck {

/// The friendly name the engine looks for among the video input devices.
inline constexpr const char16_t* kDeckFriendlyName = kDvDeviceFriendlyName;
/// "DevicePath" of the virtual deck in the enumerator's property bag.
inline constexpr char16_t kDeckDevicePath[] = u"kinetape-virtual-dv-deck";

/// What the device says it is (IAMExtDevice, ED_DEVCAP_DEVICE_TYPE).
enum class DeckKind {
    Vcr,     ///< a deck, or a camcorder in playback mode: ED_DEVTYPE_VCR
    Camera,  ///< a camcorder in camera mode, live picture: ED_DEVTYPE_CAMERA
    None,    ///< a device that reports no type (0), otherwise a VCR
};

/// How the deck is set up. Read from the registry key
/// HKEY_CURRENT_USER\Software\Kinetape\VirtualDeck (string values "Tape", "DeviceType" ("VCR",
/// "Camera" or "None"), "RecordTape", "Faults", and "Enabled", "0" or a REG_DWORD 0 to list no
/// deck), each overridden by its environment variable: KT_VIRTUAL_DECK_TAPE,
/// KT_VIRTUAL_DECK_TYPE, KT_VIRTUAL_DECK_RECORD, KT_VIRTUAL_DECK_FAULTS, and KT_VIRTUAL_DECK
/// ("0" or "off"). Read again whenever a deck filter is made or the devices are listed.
struct DeckSettings {
    std::string tape;  ///< raw DV or DV AVI file; empty: the demo tape
    DeckKind kind = DeckKind::Vcr;
    std::string recordTape;  ///< raw DV file record mode appends to; empty: one in the cache
    std::string faults;      ///< faults on demand, see ParseDeckFaults
    bool listed = true;      ///< listed by the system device enumerator
    friend bool operator==(const DeckSettings&, const DeckSettings&) = default;
};
PLATFORM_API DeckSettings ReadDeckSettings();
/// Tests: these settings instead of the registry and the environment (none: read them again).
PLATFORM_API void OverrideDeckSettings(std::optional<DeckSettings> settings);

/// A stretch of tape that plays without some of its packs.
enum class BlankKind {
    Unrecorded,       ///< blank tape: no subcode, VAUX or AAUX at all (timecode reads 0)
    NoTimecode,       ///< no subcode timecode
    NoRecordingDate,  ///< no REC DATE and REC TIME (VAUX, subcode and AAUX copies)
};
struct BlankStretch {
    std::int64_t first = 0;  ///< first tape frame
    std::int64_t count = 0;
    BlankKind kind = BlankKind::Unrecorded;
    friend bool operator==(const BlankStretch&, const BlankStretch&) = default;
};

/// Faults on demand. Times are on the loop clock (kt::window::NowMs: milliseconds since the
/// program's event loop started, or since the test reset the simulated clock).
struct DeckFaults {
    struct Drop {
        ULONGLONG atMs = 0;  ///< the next `frames` frames sent from then on are lost
        int frames = 1;
        friend bool operator==(const Drop&, const Drop&) = default;
    };
    std::vector<Drop> drops;
    std::optional<ULONGLONG> cablePulledAtMs;
    std::vector<BlankStretch> blanks;
    friend bool operator==(const DeckFaults&, const DeckFaults&) = default;
};
/// Reads faults written as a list separated by commas or semicolons:
///   drop@MS[xN]        N frames (default 1) dropped at MS
///   unplug@MS          the cable pulled at MS
///   blank@F+N, notimecode@F+N, nodate@F+N   a stretch of N frames from tape frame F
/// An item that does not read gives an error naming it.
PLATFORM_API formats::Result<DeckFaults> ParseDeckFaults(std::string_view text);

/// The device. One per process (AcquireVirtualDeck), shared by every filter bound to it, so the
/// tape stays where it is while the engine tears its graphs down and builds new ones. All
/// methods are safe on any thread.
///
/// Time: the deck has its own frame clock, ticking at the tape's frame rate on the loop clock
/// from when the deck was made. The transport moves tick by tick whether or not a graph runs;
/// a running graph gets the frame under the head on each tick (see Poll). When the
/// loop clock goes back (a test starting the simulated clock afresh), the deck starts a new
/// session as if just made: stopped at the start of the tape, with the configured faults only.
class PLATFORM_API VirtualDeck final : public DvDevice {
public:
    explicit VirtualDeck(DeckSettings settings);
    ~VirtualDeck() override;
    VirtualDeck(const VirtualDeck&) = delete;
    VirtualDeck& operator=(const VirtualDeck&) = delete;

    const DeckSettings& settings() const { return settings_; }
    const formats::DvSystem& system() const { return tape_->system(); }
    std::int64_t TapeFrames() const { return tape_->frameCount(); }
    /// Why the configured tape does not play (the deck then holds no cassette); empty when it
    /// plays.
    const std::string& TapeError() const { return tapeError_; }
    /// The record file record mode appends to.
    const std::string& RecordPath() const { return recordPath_; }
    /// The DVINFO of the stream: from the tape's first frame, empty packs when unreadable.
    DVINFO StreamInfo() const override;

    // --- DvDevice identity
    const formats::DvSystem& System() const override { return system(); }
    std::u16string DevicePath() const override { return kDeckDevicePath; }
    std::string DebugName() const override { return "virtual DV deck"; }
    /// A camera does not record.
    bool CanRecord() const override { return settings_.kind != DeckKind::Camera; }

    // --- Transport (IAMExtTransport)
    /// put_Mode: E_INVALIDARG for an unknown mode; a camera takes only stop and freeze; a deck
    /// without a cassette only stop and freeze; record mode opens the record file first.
    HRESULT SetMode(LONG mode) override;
    /// get_Mode: the mode set last, ED_MODE_STOP once the tape ran to an end.
    HRESULT GetMode(LONG* mode) override;
    /// get_Rate: the tape's speed (1 play, 0 standing, negative backwards).
    HRESULT GetRate(double* rate) override;
    /// The frame under the head.
    std::int64_t Position();
    /// The raw AV/C command in `frame[0 .. *length)` (GetTransportBasicParameters with
    /// ED_RAW_EXT_DEV_CMD): the response overwrites it. S_OK for an accepted command; the
    /// platform's codes for a refused one: ERROR_REQ_NOT_ACCEP (malformed, or a position the
    /// tape does not have), ERROR_NOT_SUPPORTED (other commands, and seeking on 625/50 tape,
    /// whose track numbering is not defined here), ERROR_TIMEOUT (the cable is pulled);
    /// E_INVALIDARG for a length outside 3 to 512 bytes.
    HRESULT RawCommand(BYTE* frame, LONG* length) override;

    // --- Device and timecode
    /// ED_DEVTYPE_VCR, ED_DEVTYPE_CAMERA or 0; fails while the cable is pulled.
    HRESULT DeviceType(LONG* type) override;
    /// The BCD timecode (hours in bits 24-31 ... frames in 0-7) of the frame under the head,
    /// or of the camera's live picture; 0 on blank tape or a frame without timecode. Fails only
    /// while the cable is pulled.
    HRESULT ReadTimecode(DWORD* bcd) override;

    // --- Faults on demand
    void DropFramesAt(ULONGLONG atMs, int frames);
    void PullCableAt(ULONGLONG atMs);
    /// Plugs the cable back in: the device answers and streams again.
    void ReconnectCable();
    bool IsConnected();
    void AddBlankStretch(const BlankStretch& stretch);
    /// The next `count` raw commands are answered with `code` (ERROR_REQUEST_ABORTED, say).
    void FailNextCommands(HRESULT code, int count = 1);

    // --- Streaming (any thread)
    /// A tick of the deck's frame clock: its number, when it began and when the next begins.
    struct Tick {
        std::int64_t index;
        REFERENCE_TIME time;
        REFERENCE_TIME next;
    };
    Tick TickAt(REFERENCE_TIME clock);
    REFERENCE_TIME FrameDuration() const;

    /// What the deck puts out on a tick.
    struct Output {
        enum class Kind {
            Nothing,  ///< no picture in this mode
            Tape,     ///< tape frame `frame`
            Live,     ///< the camera's live picture
            Lost,     ///< the cable is pulled
            End,      ///< nothing: the tape ran to an end and the transport stopped there
        };
        Kind kind = Kind::Nothing;
        std::int64_t frame = 0;
    };
    Output OutputAt(std::int64_t tick);
    /// Consumes one injected drop that is due; true when this frame is to be lost.
    bool TakeInjectedDrop();
    /// Reads the output's frame into `out` (system().frameBytes), with the blank stretches
    /// applied. A damaged tape frame fails and is counted (DamagedFrames).
    formats::Status ReadOutput(const Output& output, std::span<std::uint8_t> out);
    /// Damaged tape frames met while streaming.
    std::int64_t DamagedFrames() const;

    // --- DvDevice streaming: one poll a tick; the sequence is the tick number, the item the
    // tape frame (-1 the camera's live picture).
    DvStreamPoll Poll(REFERENCE_TIME clock) override;
    REFERENCE_TIME FirstPoll(REFERENCE_TIME clock) override { return TickAt(clock).next; }
    /// The frame of the poll's tick, or false for an injected drop or a damaged frame.
    bool ReadFrame(const DvStreamPoll& frame, std::span<std::uint8_t> out) override;

    // --- Recording (the input pin)
    /// A frame arrived at the device's input: recorded in record mode, shown and let go
    /// otherwise (true). False when it could not be taken (cable pulled, not a DV frame, a
    /// frame of the other system, a write failure), with the reason in *why.
    bool TakeInput(std::span<const std::uint8_t> frame, std::string* why = nullptr) override;
    std::int64_t RecordedFrames() const;

private:
    std::int64_t CurrentTick();
    std::int64_t TickIndexLocked(REFERENCE_TIME clock);
    void StartSessionLocked(REFERENCE_TIME now);
    bool ConnectedLocked();
    HRESULT AtnCommand(BYTE* frame, LONG length, std::uint8_t ctype, std::uint8_t operand);
    /// Opens or closes the record file as the transport enters or leaves record mode.
    HRESULT ChangeRecording(LONG from, LONG to);
    void ApplyBlanks(std::int64_t frame, std::span<std::uint8_t> out);
    formats::Status LiveFrame(std::span<std::uint8_t> out);

    const DeckSettings settings_;
    std::unique_ptr<TapeImage> tape_;
    std::string tapeError_;
    std::string recordPath_;
    TapeRecorder recorder_;

    mutable std::mutex mutex_;  // guards what follows
    DeckTransport transport_;
    REFERENCE_TIME epoch_ = 0;      // clock time of tick 0
    REFERENCE_TIME lastClock_ = 0;  // latest clock time seen (a restarted clock goes back)
    DeckFaults configuredFaults_;   // from the settings
    DeckFaults faults_;             // in force: configured and injected
    std::optional<HRESULT> failCode_;
    int failCount_ = 0;
    LONG cameraMode_ = ED_MODE_STOP;  // what a camera reports on get_Mode
    DWORD liveTimecode_ = 0;          // BCD timecode of the camera's latest live frame
    std::int64_t damaged_ = 0;

    struct LiveCamera;
    std::unique_ptr<LiveCamera> camera_;  // guarded by cameraMutex_
    std::mutex cameraMutex_;
};

/// The deck as the settings now say: the one already made when its settings are unchanged,
/// else a new one (a changed tape is a new cassette).
PLATFORM_API std::shared_ptr<VirtualDeck> AcquireVirtualDeck();
/// The deck made last, or null (for tests and demos that inject faults).
PLATFORM_API std::shared_ptr<VirtualDeck> CurrentVirtualDeck();
/// Forgets the deck (tests): the next AcquireVirtualDeck makes a new one.
PLATFORM_API void ResetVirtualDeck();

/// The timecode in the BCD word of TIMECODE::dwFrames.
PLATFORM_API DWORD TimecodeToBcd(const formats::Timecode& tc);

}  // namespace kt::media::deck
