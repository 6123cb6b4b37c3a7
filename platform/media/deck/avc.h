/// AV/C command frames as the virtual deck's tape subunit reads them: command types, response
/// codes, the ABSOLUTE TRACK NUMBER command and the track numbering of 525/60 tape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/types.h"

namespace kt::media::deck::avc {

// Command types (ctype, byte 0 of a command).
inline constexpr std::uint8_t kControl = 0x00;
inline constexpr std::uint8_t kStatus = 0x01;
inline constexpr std::uint8_t kSpecificInquiry = 0x02;
inline constexpr std::uint8_t kNotify = 0x03;
inline constexpr std::uint8_t kGeneralInquiry = 0x04;

// Response codes (byte 0 of a response).
inline constexpr std::uint8_t kNotImplemented = 0x08;
inline constexpr std::uint8_t kAccepted = 0x09;
inline constexpr std::uint8_t kRejected = 0x0A;
inline constexpr std::uint8_t kStable = 0x0C;

/// Byte 1: subunit type 4 (tape recorder/player) in bits 3-7, subunit id 0.
inline constexpr std::uint8_t kTapeSubunit = 0x20;
inline constexpr std::uint8_t kOpcodeAbsoluteTrackNumber = 0x52;
/// The ABSOLUTE TRACK NUMBER operand that sets a position (control) and that asks for the
/// current one (status).
inline constexpr std::uint8_t kAtnSet = 0x20;
inline constexpr std::uint8_t kAtnCurrent = 0x71;
/// ABSOLUTE TRACK NUMBER frames: opcode, operand, three bytes of track number (least
/// significant first), and a last byte.
inline constexpr std::size_t kAtnFrameBytes = 8;

/// Command frames are 3 to 512 bytes: ctype, subunit, opcode, then the operands.
inline constexpr std::size_t kMinFrameBytes = 3;
inline constexpr std::size_t kMaxFrameBytes = 512;

/// A command frame split into its parts.
struct Command {
    std::uint8_t ctype;
    std::uint8_t subunit;
    std::uint8_t opcode;
    std::span<const std::uint8_t> operands;
};
/// None for a frame outside the size limits or whose ctype is not a command type.
PLATFORM_API std::optional<Command> ParseCommand(std::span<const std::uint8_t> frame);

/// The 24-bit track number of an ABSOLUTE TRACK NUMBER frame (bytes 4-6).
PLATFORM_API std::uint32_t AtnOf(std::span<const std::uint8_t, kAtnFrameBytes> frame);
/// Writes a 24-bit track number into bytes 4-6 of an ABSOLUTE TRACK NUMBER frame.
PLATFORM_API void PutAtn(std::span<std::uint8_t, kAtnFrameBytes> frame, std::uint32_t atn);

/// 525/60 tape counts 20 track-number units per frame.
inline constexpr std::uint32_t kAtnPerFrame525 = 20;
/// The frame a 525/60 track number lies in, and the first track number of a frame (the count
/// wraps at 24 bits, as the command carries no more).
constexpr std::int64_t FrameOfAtn525(std::uint32_t atn) { return atn / kAtnPerFrame525; }
constexpr std::uint32_t AtnOfFrame525(std::int64_t frame) {
    return std::uint32_t(frame * kAtnPerFrame525) & 0xFFFFFF;
}

}  // namespace kt::media::deck::avc
