/// libFuzzer target: what a FireWire device may send, read by the IEEE 1394 back end: AV/C
/// responses, and isochronous packets put together into frames, with bus resets between. A
/// frame handed on as complete must be a valid DV frame, every block where its ID says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "formats/dv_frame.h"
#include "platform/media/ieee1394/avc.h"
#include "platform/media/ieee1394/cip.h"

namespace ieee1394 = kt::media::ieee1394;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    namespace avc = ieee1394::avc;
    (void)avc::ParseTimeCode(input);
    (void)avc::ParseTransportState(input);
    (void)avc::ParseSubunitInfo(input);
    (void)avc::ParseOutputSignalMode(input);
    (void)avc::RawAnswerCode(input);

    ieee1394::DvFrameAssembler assembler([](const ieee1394::AssembledFrame& f) {
        const int perFrame = ieee1394::BusFormat(*f.system).packetsPerFrame;
        if (f.data.size() != f.system->frameBytes || f.lostBefore < 0 || f.missingPackets < 0 ||
            f.missingPackets > perFrame || f.complete != (f.missingPackets == 0))
            std::abort();
        if (f.complete && !formats::checkDvFrame(f.data)) std::abort();
    });
    // Records: two bytes of length (up to a data packet), one of cycles since the last packet,
    // one of flags (bit 0: a bus reset first, bit 1: host-dropped packets, bit 2: flush), then
    // the packet's bytes.
    std::size_t at = 0;
    unsigned cycle = 0;
    std::uint64_t hostUs = 0;
    while (at + 4 <= size) {
        const std::size_t length = std::min<std::size_t>(
            std::size_t(data[at] << 8 | data[at + 1]) % (ieee1394::kDataPacketBytes + 1),
            size - at - 4);
        const unsigned step = data[at + 2];
        const std::uint8_t flags = data[at + 3];
        at += 4;
        cycle = (cycle + step) % ieee1394::kCyclesPerSecond;
        hostUs += std::uint64_t(step) * 125;
        if (flags & 1) assembler.BusReset();
        assembler.Receive(ieee1394::IsoPacket{input.subspan(at, length), cycle, hostUs,
                                              (flags & 2) ? unsigned(flags >> 3) * 100u : 0u});
        if (flags & 4) assembler.Flush();
        at += length;
    }
    assembler.Flush();
    return 0;
}
