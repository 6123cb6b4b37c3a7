/// AV/C frames for a DV camcorder or deck on IEEE 1394: the commands the back end sends to the
/// tape recorder/player subunit and the unit, built by pure functions, and the answers parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/dv_frame.h"
#include "platform/media/extdevice.h"
#include "platform/types.h"

namespace kt::media::ieee1394::avc {

/// A command or response frame: ctype or response code, subunit address, opcode, operands.
using Frame = std::vector<std::uint8_t>;

// Command types (byte 0 of a command).
inline constexpr std::uint8_t kControl = 0x00;
inline constexpr std::uint8_t kStatus = 0x01;

// Response codes (byte 0 of a response).
inline constexpr std::uint8_t kNotImplemented = 0x08;
inline constexpr std::uint8_t kAccepted = 0x09;
inline constexpr std::uint8_t kRejected = 0x0A;
inline constexpr std::uint8_t kInTransition = 0x0B;
inline constexpr std::uint8_t kStable = 0x0C;  ///< also "implemented" for an inquiry
inline constexpr std::uint8_t kChanged = 0x0D;
inline constexpr std::uint8_t kInterim = 0x0F;

// Subunit addresses (byte 1): subunit type in bits 3-7, subunit id in bits 0-2.
inline constexpr std::uint8_t kTapeSubunit = 0x20;  ///< tape recorder/player, id 0
inline constexpr std::uint8_t kUnit = 0xFF;         ///< the unit itself

// Subunit types, as SUBUNIT INFO lists them.
inline constexpr std::uint8_t kSubunitTypeTape = 4;
inline constexpr std::uint8_t kSubunitTypeCamera = 7;

// Opcodes of the tape recorder/player subunit and of the unit.
inline constexpr std::uint8_t kOpTimeCode = 0x51;
inline constexpr std::uint8_t kOpAbsoluteTrackNumber = 0x52;
inline constexpr std::uint8_t kOpRecord = 0xC2;
inline constexpr std::uint8_t kOpPlay = 0xC3;
inline constexpr std::uint8_t kOpWind = 0xC4;
inline constexpr std::uint8_t kOpTransportState = 0xD0;
inline constexpr std::uint8_t kOpSubunitInfo = 0x31;
inline constexpr std::uint8_t kOpLoadMedium = 0xC1;
inline constexpr std::uint8_t kOpOutputSignalMode = 0x78;

// Operands.
inline constexpr std::uint8_t kPlayForward = 0x75;
inline constexpr std::uint8_t kPlayForwardPause = 0x7D;
inline constexpr std::uint8_t kPlayNextFrame = 0x30;
inline constexpr std::uint8_t kPlayPreviousFrame = 0x40;
inline constexpr std::uint8_t kPlaySlowestForward = 0x31;
inline constexpr std::uint8_t kPlayFastestForward = 0x3F;
inline constexpr std::uint8_t kPlaySlowestReverse = 0x41;
inline constexpr std::uint8_t kPlayFastestReverse = 0x4F;
inline constexpr std::uint8_t kPlayReverse = 0x65;
inline constexpr std::uint8_t kPlayReversePause = 0x6D;
inline constexpr std::uint8_t kWindStop = 0x60;
inline constexpr std::uint8_t kWindRewind = 0x65;
inline constexpr std::uint8_t kWindFastForward = 0x75;
inline constexpr std::uint8_t kRecordRecord = 0x75;
inline constexpr std::uint8_t kRecordPause = 0x7D;
inline constexpr std::uint8_t kTransportStateQuery = 0x7F;
inline constexpr std::uint8_t kTimeCodeQuery = 0x71;
/// SUBUNIT INFO operand: page 0, extension code 7.
inline constexpr std::uint8_t kSubunitInfoPage0 = 0x07;

/// A frame is 3 to 512 bytes; the bus carries it in whole quadlets.
inline constexpr std::size_t kMinFrameBytes = 3;
inline constexpr std::size_t kMaxFrameBytes = 512;

/// Which AV/C command each transport mode of the engine sends: a CONTROL command to the tape
/// subunit with one opcode and one operand.
struct ModeCommand {
    LONG mode;
    std::uint8_t opcode;
    std::uint8_t operand;
};
inline constexpr ModeCommand kModeCommands[] = {
    {ED_MODE_PLAY, kOpPlay, kPlayForward},
    {ED_MODE_STOP, kOpWind, kWindStop},
    {ED_MODE_FREEZE, kOpPlay, kPlayForwardPause},
    {ED_MODE_FF, kOpWind, kWindFastForward},
    {ED_MODE_REW, kOpWind, kWindRewind},
    {ED_MODE_RECORD, kOpRecord, kRecordRecord},
    {ED_MODE_STEP_FWD, kOpPlay, kPlayNextFrame},
    {ED_MODE_STEP_REV, kOpPlay, kPlayPreviousFrame},
    {ED_MODE_PLAY_FASTEST_FWD, kOpPlay, kPlayFastestForward},
    {ED_MODE_PLAY_SLOWEST_FWD, kOpPlay, kPlaySlowestForward},
    {ED_MODE_PLAY_FASTEST_REV, kOpPlay, kPlayFastestReverse},
    {ED_MODE_PLAY_SLOWEST_REV, kOpPlay, kPlaySlowestReverse},
};

/// The command for a transport mode: 00 20 opcode operand. Freeze while the deck records is
/// RECORD pause (the deck keeps its place in record rather than dropping to play pause). None
/// for a mode no command stands for.
PLATFORM_API std::optional<Frame> TransportCommand(LONG mode, bool recording = false);
/// TRANSPORT STATE status: 01 20 D0 7F.
PLATFORM_API Frame TransportStateQuery();
/// TIME CODE status: 01 20 51 71 FF FF FF FF.
PLATFORM_API Frame TimeCodeQuery();
/// SUBUNIT INFO status of the unit, page 0: 01 FF 31 07 FF FF FF FF.
PLATFORM_API Frame SubunitInfoQuery();
/// OUTPUT SIGNAL MODE status of the tape subunit: 01 20 78 FF.
PLATFORM_API Frame OutputSignalModeQuery();

/// A response split into its parts.
struct Response {
    std::uint8_t code;
    std::uint8_t subunit;
    std::uint8_t opcode;
    std::span<const std::uint8_t> operands;
};
/// None for fewer than 3 bytes or a byte 0 that is no response code.
PLATFORM_API std::optional<Response> ParseResponse(std::span<const std::uint8_t> frame);

/// The tape timecode of a TIME CODE status response (operands 71, then frames, seconds,
/// minutes and hours in BCD), as the BCD word of TIMECODE::dwFrames (hours in bits 24-31 ...
/// frames in 0-7), with the flag bits of each field cleared. None for a response that is not
/// a stable TIME CODE answer, or one whose fields are all FF (no timecode on the tape).
PLATFORM_API std::optional<DWORD> ParseTimeCode(std::span<const std::uint8_t> response);

/// The transport mode a TRANSPORT STATE response reports (opcode = the state's command, operand
/// its mode), in the engine's mode codes; None for a response that is not a stable answer or a
/// state the table does not name.
PLATFORM_API std::optional<LONG> ParseTransportState(std::span<const std::uint8_t> response);

/// The DV system of an OUTPUT SIGNAL MODE answer: SD 525-60 (00) or SD 625-50 (80); None for
/// any other signal (SDL, HD, MPEG) or a response that is not a stable answer.
PLATFORM_API const formats::DvSystem* ParseOutputSignalMode(std::span<const std::uint8_t> response);

/// The subunits a SUBUNIT INFO response lists.
struct Subunits {
    bool tape = false;
    bool camera = false;
};
PLATFORM_API std::optional<Subunits> ParseSubunitInfo(std::span<const std::uint8_t> response);
/// The device type the engine reads (ED_DEVCAP_DEVICE_TYPE) from the listed subunits: a tape
/// subunit makes a VCR (a deck, or a camcorder in playback), a camera subunit alone a camera,
/// neither 0 (nothing reported).
PLATFORM_API LONG DeviceTypeOf(const Subunits& subunits);

/// How a raw command's answer is reported to the engine: S_OK when accepted (or stable, or
/// interim: accepted and under way), ERROR_REQ_NOT_ACCEP when rejected, ERROR_NOT_SUPPORTED
/// when not implemented or answered with anything else.
PLATFORM_API HRESULT RawAnswerCode(std::span<const std::uint8_t> response);

/// The frame as big-endian quadlets, padded with zero bytes to a whole quadlet.
PLATFORM_API std::vector<std::uint32_t> ToQuadlets(std::span<const std::uint8_t> frame);
/// The bytes of `count` big-endian quadlets.
PLATFORM_API Frame FromQuadlets(const std::uint32_t* quadlets, std::size_t count);

}  // namespace kt::media::ieee1394::avc
