/// AV/C command frames of the virtual deck's tape subunit.
#include "platform/media/deck/avc.h"

namespace kt::media::deck::avc {

std::optional<Command> ParseCommand(std::span<const std::uint8_t> frame) {
    if (frame.size() < kMinFrameBytes || frame.size() > kMaxFrameBytes) return std::nullopt;
    // The upper four bits of byte 0 are reserved (0) in a command; responses use 0x08 and up.
    if (frame[0] > kGeneralInquiry) return std::nullopt;
    return Command{frame[0], frame[1], frame[2], frame.subspan(3)};
}

std::uint32_t AtnOf(std::span<const std::uint8_t, kAtnFrameBytes> frame) {
    return std::uint32_t(frame[4]) | std::uint32_t(frame[5]) << 8 | std::uint32_t(frame[6]) << 16;
}

void PutAtn(std::span<std::uint8_t, kAtnFrameBytes> frame, std::uint32_t atn) {
    frame[4] = std::uint8_t(atn);
    frame[5] = std::uint8_t(atn >> 8);
    frame[6] = std::uint8_t(atn >> 16);
}

}  // namespace kt::media::deck::avc
