/// Device control and timecode: transport modes by group, the seek by absolute track number, the
/// device type and the tape timecode, for VideoCapture and VideoWrite.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "engine/graph_context.h"
#include "engine/streva_constants.h"
#include "engine/video_capture.h"
#include "engine/video_write.h"
#include "platform/window/debug.h"

// The values clients pass are the media layer's.
static_assert(streva::ED_MODE_PLAY == ::ED_MODE_PLAY);
static_assert(streva::ED_MODE_STOP == ::ED_MODE_STOP);
static_assert(streva::ED_MODE_FREEZE == ::ED_MODE_FREEZE);
static_assert(streva::ED_MODE_FF == ::ED_MODE_FF);
static_assert(streva::ED_MODE_REW == ::ED_MODE_REW);
static_assert(streva::ED_MODE_RECORD == ::ED_MODE_RECORD);
static_assert(streva::ED_MODE_STEP_FWD == ::ED_MODE_STEP_FWD);
static_assert(streva::ED_MODE_STEP_REV == ::ED_MODE_STEP_REV);
static_assert(streva::ED_MODE_PLAY_FASTEST_FWD == ::ED_MODE_PLAY_FASTEST_FWD);
static_assert(streva::ED_MODE_PLAY_SLOWEST_FWD == ::ED_MODE_PLAY_SLOWEST_FWD);
static_assert(streva::ED_MODE_PLAY_FASTEST_REV == ::ED_MODE_PLAY_FASTEST_REV);
static_assert(streva::ED_MODE_PLAY_SLOWEST_REV == ::ED_MODE_PLAY_SLOWEST_REV);
static_assert(streva::DVRESOLUTION_FULL == ::DVRESOLUTION_FULL);
static_assert(streva::DVRESOLUTION_HALF == ::DVRESOLUTION_HALF);
static_assert(streva::DVRESOLUTION_QUARTER == ::DVRESOLUTION_QUARTER);
static_assert(streva::DVRESOLUTION_DC == ::DVRESOLUTION_DC);

namespace streva {

namespace {

/// The AV/C command that seeks a tape: CONTROL (0x00), the tape recorder/player subunit 0
/// (0x20), ABSOLUTE TRACK NUMBER (0x52) with the operand that sets a position (0x20), three bytes
/// of track number and 0xFF.
constexpr BYTE kAvcControl = 0x00;
constexpr BYTE kAvcTapeSubunit = 0x20;
constexpr BYTE kAvcAbsoluteTrackNumber = 0x52;
constexpr BYTE kAvcAtnSet = 0x20;
constexpr LONG kAtnCommandBytes = 8;
/// The longest AV/C frame: a device's response may be that long.
constexpr std::size_t kAvcMaxFrameBytes = 512;

/// How DVCamMode treats a transport mode.
enum class ModeGroup {
    Play,  ///< preview graph built and run, the deck sent the mode
    Step,  ///< as Play, then a snapshot grab
    Stop,  ///< graph stopped (filters kept), the deck sent the mode
    Wind,  ///< only the deck is sent the mode
};

struct ModeEntry {
    LONG mode;
    ModeGroup group;
    bool writeOnly;  ///< handled by VideoWrite only
};

inline constexpr ModeEntry kModeGroups[] = {
    {ED_MODE_PLAY, ModeGroup::Play, false},
    {ED_MODE_STEP_FWD, ModeGroup::Step, false},
    {ED_MODE_STEP_REV, ModeGroup::Step, false},
    {ED_MODE_PLAY_FASTEST_FWD, ModeGroup::Play, false},
    {ED_MODE_PLAY_SLOWEST_FWD, ModeGroup::Play, false},
    {ED_MODE_PLAY_FASTEST_REV, ModeGroup::Play, false},
    {ED_MODE_PLAY_SLOWEST_REV, ModeGroup::Play, false},
    {ED_MODE_STOP, ModeGroup::Stop, false},
    {ED_MODE_FREEZE, ModeGroup::Stop, false},
    {ED_MODE_FF, ModeGroup::Wind, false},
    {ED_MODE_REW, ModeGroup::Wind, false},
    {ED_MODE_RECORD, ModeGroup::Wind, true},
};

const ModeEntry* FindModeEntry(LONG mode, bool forWrite) {
    for (const ModeEntry& e : kModeGroups)
        if (e.mode == mode) return e.writeOnly && !forWrite ? nullptr : &e;
    return nullptr;
}

/// ret of DVCamMode and SeekDV when nothing was attempted (a mode no group takes, the deck
/// commands switched off): S_FALSE, nothing done.
constexpr LONG kNothingDone = S_FALSE;
/// ret of a method whose class has no context.
constexpr LONG kNoContext = -1;

/// Where a VideoCapture draws its grabs; VideoWrite takes none.
struct SnapshotTarget {
    HWND window;
    LONG dc;
};

/// What DVCamMode works on: one class's context (null when it has none), the object's settings
/// and the class's flag.
struct CamModeCall {
    GraphContext* context;
    bool forWrite;  ///< VideoWrite: record mode is a wind mode, no snapshot steps
    LONG decodeSize;
    HWND videoWindow;
    bool vcrEnabled;
    std::optional<SnapshotTarget> snapshot;  ///< snapshot mode on (VideoCapture)
};

LONG CamMode(const CamModeCall& call, LONG mode) {
    if (!call.context) return kNoContext;
    const ModeEntry* entry = FindModeEntry(mode, call.forWrite);
    if (!entry) return kNothingDone;
    GraphContext& context = *call.context;
    switch (entry->group) {
        case ModeGroup::Play:
        case ModeGroup::Step: {
            // The results of the graph steps do not stop the mode: only the run (or the grab)
            // reaches ret.
            context.decodeSize = call.decodeSize;
            (void)BuildPreviewGraph(context);
            (void)UseMixingRenderer(context);
            if (!call.forWrite) {
                if (call.snapshot)
                    InsertSampleGrabber(context);
                else
                    BypassSampleGrabber(context);
            }
            if (call.vcrEnabled) (void)PutTransportMode(context, mode);
            (void)BindVideoWindow(context, call.videoWindow);
            LONG ret = RunGraph(context);
            if (entry->group == ModeGroup::Step && call.snapshot)
                ret = GrabFrame(call.snapshot->window, call.snapshot->dc);
            return ret;
        }
        case ModeGroup::Stop: {
            // The frame on screen is grabbed before the graph stops.
            if (call.snapshot) (void)GrabFrame(call.snapshot->window, call.snapshot->dc);
            LONG ret = StopGraph(context);
            if (call.vcrEnabled) ret = PutTransportMode(context, mode);
            return ret;
        }
        case ModeGroup::Wind:
            return call.vcrEnabled ? PutTransportMode(context, mode) : kNothingDone;
    }
    return kNothingDone;
}

/// The texts written to the debug output for the device's answers to a refused seek.
struct SeekReport {
    HRESULT code;
    const char* text;
};
inline constexpr SeekReport kSeekReports[] = {
    {ERROR_TIMEOUT, " ATN Seek returns ERROR_TIMEOUT"},
    {ERROR_REQ_NOT_ACCEP, " ATN Seek returns ERROR_REQ_NOT_ACCEP"},
    {ERROR_NOT_SUPPORTED, " ATN Seek returns ERROR_NOT_SUPPORTED"},
    {ERROR_REQUEST_ABORTED, " ATN Seek returns ERROR_REQUEST_ABORTED "},
};

/// A new string with the tape timecode, or the null string when it cannot be read.
BSTR TimecodeString(GraphContext* context) {
    std::string text;
    if (!context || !ReadTimecode(*context, &text)) return nullptr;
    return kt::com::AnsiToBstr(text);
}

}  // namespace

// ---- Context operations -------------------------------------------------------------------

HRESULT AtnSeek(GraphContext& context, LONG hour, LONG minute, LONG second, LONG frame) {
    if (!context.transport) return -1;
    // A negative second is accepted: it counts back from the start of its minute. A negative
    // frame is refused like the other fields, and so is a target before the start of the tape,
    // whose track number cut to 24 bits would name one near its end.
    if (frame > 30 || frame < 0) return E_FAIL;
    if (hour >= 26 || hour < 0 || minute >= 60 || minute < 0 || second >= 60) return E_FAIL;

    // The frame count of 29.97 frame/s drop-frame timecode, 20 track-number units per frame.
    // In 64 bits: a second far below zero would overflow 32.
    const std::int64_t totalMinutes = hour * 60 + minute;
    const std::int64_t track =
        20 * (frame + 30 * std::int64_t(second) + 1798 * totalMinutes + 2 * (totalMinutes / 10));
    if (track < 0) return E_FAIL;

    // Bits 24 and up of the track number are not sent. The device's response overwrites the
    // buffer.
    std::array<BYTE, kAvcMaxFrameBytes> command{
        kAvcControl,        kAvcTapeSubunit,           kAvcAbsoluteTrackNumber,    kAvcAtnSet,
        BYTE(track & 0xFF), BYTE((track >> 8) & 0xFF), BYTE((track >> 16) & 0xFF), 0xFF};
    LONG length = kAtnCommandBytes;
    const HRESULT r = context.transport->GetTransportBasicParameters(
        ED_RAW_EXT_DEV_CMD, &length, reinterpret_cast<LPOLESTR*>(command.data()));

    for (const SeekReport& report : kSeekReports)
        if (report.code == r) OutputDebugStringA(report.text);
    return r;
}

bool ReadTimecode(GraphContext& context, std::string* text) {
    if (!context.timecodeReader) return false;
    TIMECODE_SAMPLE sample{};
    sample.dwFlags = DWORD(ED_DEVCAP_TIMECODE_READ);
    if (FAILED(context.timecodeReader->GetTimecode(&sample))) return false;
    const DWORD word = sample.timecode.dwFrames;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.2x%.2x%.2x%.2x", unsigned(word >> 24),
                  unsigned((word >> 16) & 0xFF), unsigned((word >> 8) & 0xFF),
                  unsigned(word & 0xFF));
    if (text) *text = buffer;
    return true;
}

// ---- VideoCapture -------------------------------------------------------------------------

HRESULT VideoCapture::DVCamMode(LONG mode, LONG* ret) {
    if (!ret) return E_POINTER;
    std::optional<SnapshotTarget> snapshot;
    if (snapshotMode) snapshot = SnapshotTarget{snapshotWindow, snapshotDC};
    *ret = CamMode({captureContext.get(), /*forWrite=*/false, decodeSize, videoWindowHandle,
                    captureVcrEnabled != 0, snapshot},
                   mode);
    return S_OK;
}

HRESULT VideoCapture::SeekDV(LONG hour, LONG minute, LONG second, LONG frame, LONG* ret) {
    if (!ret) return E_POINTER;
    if (!captureContext)
        *ret = kNoContext;
    else if (!captureVcrEnabled)
        *ret = kNothingDone;
    else
        *ret = AtnSeek(*captureContext, hour, minute, second, frame);
    return S_OK;
}

HRESULT VideoCapture::GetCameraMode(LONG* ret) {
    if (!ret) return E_POINTER;
    if (!captureContext) {
        *ret = kNoContext;
        return S_OK;
    }
    int code = -1;
    if (FAILED(QueryDeviceType(*captureContext, &code))) code = -1;
    *ret = code == 0 ? 1 : code == 1 ? 2 : 0;
    return S_OK;
}

HRESULT VideoCapture::GetTimecode(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = TimecodeString(captureContext.get());
    return S_OK;
}

HRESULT VideoCapture::setVCREnabled(LONG bEnabled, LONG* ret) {
    if (!ret) return E_POINTER;
    captureVcrEnabled = bEnabled != 0 ? 1 : 0;
    *ret = 0;
    return S_OK;
}

// ---- VideoWrite ---------------------------------------------------------------------------

HRESULT VideoWrite::DVCamMode(LONG mode, LONG* ret) {
    if (!ret) return E_POINTER;
    *ret = CamMode({writeContext.get(), /*forWrite=*/true, decodeSize, videoWindowHandle,
                    writeVcrEnabled != 0, std::nullopt},
                   mode);
    return S_OK;
}

HRESULT VideoWrite::SeekDV(LONG hour, LONG minute, LONG second, LONG frame, LONG* ret) {
    if (!ret) return E_POINTER;
    // VideoWrite seeks whether or not its deck commands are switched on.
    *ret = writeContext ? AtnSeek(*writeContext, hour, minute, second, frame) : kNoContext;
    return S_OK;
}

HRESULT VideoWrite::GetTimecode(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = TimecodeString(writeContext.get());
    return S_OK;
}

HRESULT VideoWrite::setVCREnabled(LONG bEnabled, LONG* ret) {
    if (!ret) return E_POINTER;
    writeVcrEnabled = bEnabled != 0 ? 1 : 0;
    *ret = 0;
    return S_OK;
}

}  // namespace streva
