/// AV/C command builders and response parsers of the IEEE 1394 DV back end.
#include "platform/media/ieee1394/avc.h"

namespace kt::media::ieee1394::avc {
namespace {

// Fills operands a query leaves for the device to answer, and marks an empty field when it comes
// back in a response.
constexpr std::uint8_t kNoValue = 0xFF;

/// A packed BCD field with its flag bits masked off, or none when a digit is not decimal.
std::optional<std::uint8_t> Bcd(std::uint8_t value, std::uint8_t mask) {
    const std::uint8_t v = value & mask;
    // Each nibble is one decimal digit: 0x59 passes as 59, while 0x5A is refused because its low
    // digit is 10.
    if ((v & 0x0F) > 9 || (v >> 4) > 9) return std::nullopt;
    return v;
}

}  // namespace

std::optional<Frame> TransportCommand(LONG mode, bool recording) {
    // This must come before the table search, because the table also has an entry for freeze, the
    // play pause. While recording the frame is 00 20 C2 7D, otherwise 00 20 C3 7D.
    if (mode == ED_MODE_FREEZE && recording)
        return Frame{kControl, kTapeSubunit, kOpRecord, kRecordPause};
    for (const ModeCommand& c : kModeCommands)
        if (c.mode == mode) return Frame{kControl, kTapeSubunit, c.opcode, c.operand};
    return std::nullopt;
}

Frame TransportStateQuery() {
    return {kStatus, kTapeSubunit, kOpTransportState, kTransportStateQuery};
}

Frame TimeCodeQuery() {
    // ParseTimeCode relies on the answer keeping this layout: the query operand first, then the
    // four fields in place of the FF bytes.
    return {kStatus,  kTapeSubunit, kOpTimeCode, kTimeCodeQuery,
            kNoValue, kNoValue,     kNoValue,    kNoValue};
}

Frame SubunitInfoQuery() {
    return {kStatus,  kUnit,    kOpSubunitInfo, kSubunitInfoPage0,
            kNoValue, kNoValue, kNoValue,       kNoValue};
}

Frame OutputSignalModeQuery() { return {kStatus, kTapeSubunit, kOpOutputSignalMode, kNoValue}; }

std::optional<Response> ParseResponse(std::span<const std::uint8_t> frame) {
    if (frame.size() < kMinFrameBytes) return std::nullopt;
    // Response codes are 8 to 15 in the low nibble; the upper nibble is reserved (0).
    if (frame[0] < kNotImplemented || frame[0] > kInterim) return std::nullopt;
    // The operands are a view into the caller's buffer, not a copy, so that buffer must outlive
    // the Response. A frame of exactly three bytes gives an empty view, which is why the parsers
    // below check the operand count before indexing.
    return Response{frame[0], frame[1], frame[2], frame.subspan(3)};
}

std::optional<DWORD> ParseTimeCode(std::span<const std::uint8_t> response) {
    const auto r = ParseResponse(response);
    if (!r || r->code != kStable || r->subunit != kTapeSubunit || r->opcode != kOpTimeCode ||
        r->operands.size() < 5 || r->operands[0] != kTimeCodeQuery)
        return std::nullopt;
    const auto f = r->operands.subspan(1, 4);
    // A single FF among valid fields also ends in no result, since its masked value, 3F or 7F, has
    // a low digit above 9 and Bcd refuses it.
    if (f[0] == kNoValue && f[1] == kNoValue && f[2] == kNoValue && f[3] == kNoValue)
        return std::nullopt;
    // Frames carry the drop-frame and colour-frame flags in bits 6-7, seconds and minutes a
    // flag in bit 7, hours two flags in bits 6-7.
    const auto frames = Bcd(f[0], 0x3F), seconds = Bcd(f[1], 0x7F), minutes = Bcd(f[2], 0x7F),
               hours = Bcd(f[3], 0x3F);
    if (!frames || !seconds || !minutes || !hours) return std::nullopt;
    // The fields arrive with frames first but are packed with hours on top. Operands 71 D2 34 56
    // 01 give frames 12 once the flags are masked off, and the result is 0x01563412, or
    // 01:56:34:12.
    return DWORD(*hours) << 24 | DWORD(*minutes) << 16 | DWORD(*seconds) << 8 | DWORD(*frames);
}

std::optional<LONG> ParseTransportState(std::span<const std::uint8_t> response) {
    const auto r = ParseResponse(response);
    // The opcode is not tested here, since it carries the reported state and the switch below
    // sorts it.
    if (!r || r->code != kStable || r->subunit != kTapeSubunit || r->operands.empty())
        return std::nullopt;
    const std::uint8_t op = r->operands[0];
    switch (r->opcode) {
        case kOpPlay:
            if (op == kPlayForward || op == 0x38) return ED_MODE_PLAY;
            if (op == kPlayForwardPause || op == kPlayReversePause) return ED_MODE_FREEZE;
            // The two single-frame steps, 0x30 and 0x40, lie just below the slow ranges, so the
            // range tests never take them.
            if (op == kPlayNextFrame) return ED_MODE_STEP_FWD;
            if (op == kPlayPreviousFrame) return ED_MODE_STEP_REV;
            // Slow speeds 0x31-0x37, fast 0x39-0x3F; backwards the same from 0x41.
            if (op >= kPlaySlowestForward && op < 0x38) return ED_MODE_PLAY_SLOWEST_FWD;
            if (op > 0x38 && op <= kPlayFastestForward) return ED_MODE_PLAY_FASTEST_FWD;
            if (op >= kPlaySlowestReverse && op < 0x48) return ED_MODE_PLAY_SLOWEST_REV;
            if (op > 0x48 && op <= kPlayFastestReverse) return ED_MODE_PLAY_FASTEST_REV;
            return std::nullopt;
        case kOpWind:
            if (op == kWindStop) return ED_MODE_STOP;
            if (op == kWindFastForward) return ED_MODE_FF;
            if (op == kWindRewind || op == 0x45) return ED_MODE_REW;  // 0x45: high-speed rewind
            return std::nullopt;
        case kOpRecord:
            if (op == kRecordRecord) return ED_MODE_RECORD;
            // The counterpart of the record pause that TransportCommand sends, so a freeze during
            // recording reads back as freeze.
            if (op == kRecordPause) return ED_MODE_FREEZE;
            return std::nullopt;
        case kOpLoadMedium:
            return ED_MODE_STOP;  // no cassette, or one being loaded
        default:
            return std::nullopt;
    }
}

const formats::DvSystem* ParseOutputSignalMode(std::span<const std::uint8_t> response) {
    const auto r = ParseResponse(response);
    if (!r || r->code != kStable || r->subunit != kTapeSubunit ||
        r->opcode != kOpOutputSignalMode || r->operands.empty())
        return nullptr;
    // The whole byte must match. The returned pointer refers to a shared description that the
    // caller does not own.
    switch (r->operands[0]) {
        case 0x00:
            return &formats::kDv525;
        case 0x80:
            return &formats::kDv625;
        default:
            return nullptr;
    }
}

std::optional<Subunits> ParseSubunitInfo(std::span<const std::uint8_t> response) {
    const auto r = ParseResponse(response);
    if (!r || r->code != kStable || r->subunit != kUnit || r->opcode != kOpSubunitInfo ||
        r->operands.size() < 5)
        return std::nullopt;
    Subunits s;
    // Four entries after the page byte: subunit type in bits 3-7, highest id in 0-2; FF is none.
    for (std::uint8_t entry : r->operands.subspan(1, 4)) {
        if (entry == kNoValue) continue;
        // Dropping the id bits leaves the type: 0x20 gives 4, a tape subunit, and 0x38 gives 7, a
        // camera.
        const std::uint8_t type = entry >> 3;
        if (type == kSubunitTypeTape) s.tape = true;
        if (type == kSubunitTypeCamera) s.camera = true;
    }
    // Four empty entries still give a result with both flags false, which DeviceTypeOf turns into
    // 0. No result at all means the answer itself was unusable.
    return s;
}

LONG DeviceTypeOf(const Subunits& subunits) {
    // Tape is tested first, so a device listing both subunits counts as a VCR.
    if (subunits.tape) return ED_DEVTYPE_VCR;
    if (subunits.camera) return ED_DEVTYPE_CAMERA;
    return 0;
}

HRESULT RawAnswerCode(std::span<const std::uint8_t> response) {
    const auto r = ParseResponse(response);
    if (!r) return ERROR_NOT_SUPPORTED;
    switch (r->code) {
        case kAccepted:
        case kStable:
        case kInterim:
        case kChanged:
            return S_OK;
        case kRejected:
        case kInTransition:
            return ERROR_REQ_NOT_ACCEP;
        // This also catches 0x0E, which ParseResponse lets through because it lies within the
        // range of response codes.
        default:
            return ERROR_NOT_SUPPORTED;
    }
}

std::vector<std::uint32_t> ToQuadlets(std::span<const std::uint8_t> frame) {
    // Rounds up to whole quadlets: five bytes need two, and an empty frame gives an empty vector.
    // The zero start value supplies the padding and lets the loop OR the bytes in. The first byte
    // goes to the top, so 01 20 D0 7F becomes 0x0120D07F.
    std::vector<std::uint32_t> out((frame.size() + 3) / 4, 0);
    for (std::size_t i = 0; i < frame.size(); ++i)
        out[i / 4] |= std::uint32_t(frame[i]) << (24 - 8 * (i % 4));
    return out;
}

Frame FromQuadlets(const std::uint32_t* quadlets, std::size_t count) {
    // The length is always a multiple of four, so padding added by ToQuadlets comes back as
    // trailing zeros: 0C 20 D0 returns as 0C 20 D0 00. The caller must supply at least count
    // readable quadlets.
    Frame out(count * 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::uint8_t(quadlets[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

}  // namespace kt::media::ieee1394::avc
