/// CIP headers, the DV packetizer and the frame assembler of the IEEE 1394 DV back end.
#include "platform/media/ieee1394/cip.h"

#include <algorithm>
#include <cmath>

namespace kt::media::ieee1394 {
namespace {

constexpr DvBusFormat kFormats[] = {
    // 525/60: 250 packets x 30000/1001 frames per second over 8000 cycles.
    {&formats::kDv525, 250, 250LL * 30000, 1001LL * kCyclesPerSecond},
    // 625/50: 300 packets x 25 frames per second over 8000 cycles (15 in 16 cycles).
    {&formats::kDv625, 300, 300LL * 25, 1LL * kCyclesPerSecond},
};

/// Microseconds per cycle.
constexpr double kCycleUs = 125.0;

}  // namespace

std::optional<CipHeader> ParseCipHeader(std::span<const std::uint8_t> b) {
    if (b.size() < kCipHeaderBytes) return std::nullopt;
    // End-of-header bits: 00 in the first quadlet, 10 in the second.
    if ((b[0] & 0xC0) != 0x00 || (b[4] & 0xC0) != 0x80) return std::nullopt;
    CipHeader h;
    h.sid = b[0] & 0x3F;
    h.dbs = b[1];
    h.fn = b[2] >> 6;
    h.qpc = (b[2] >> 3) & 0x07;
    h.sph = (b[2] & 0x04) != 0;
    h.dbc = b[3];
    h.fmt = b[4] & 0x3F;
    h.fdf = b[5];
    h.syt = std::uint16_t(b[6] << 8 | b[7]);
    return h;
}

std::array<std::uint8_t, kCipHeaderBytes> MakeCipHeader(const CipHeader& h) {
    return {std::uint8_t(h.sid & 0x3F),
            h.dbs,
            std::uint8_t((h.fn & 0x03) << 6 | (h.qpc & 0x07) << 3 | (h.sph ? 0x04 : 0)),
            h.dbc,
            std::uint8_t(0x80 | (h.fmt & 0x3F)),
            h.fdf,
            std::uint8_t(h.syt >> 8),
            std::uint8_t(h.syt)};
}

const DvBusFormat& BusFormat(const formats::DvSystem& system) {
    return kFormats[system.is625 ? 1 : 0];
}

std::optional<PacketPlace> CheckSourcePacket(std::span<const std::uint8_t> payload) {
    if (payload.size() != kSourcePacketBytes) return std::nullopt;
    const formats::DifBlockId first = formats::parseDifBlockId(payload.first<3>());
    const auto section = first.section();
    if (!section || first.channel != 0 || first.block > 134) return std::nullopt;
    const int start = formats::difBlockIndex(*section, first.block);
    if (start < 0 || start % 6 != 0 || start + 6 > formats::kDifBlocksPerSequence)
        return std::nullopt;
    for (int k = 0; k < 6; ++k) {
        const auto id = formats::parseDifBlockId(
            payload.subspan(std::size_t(k) * formats::kDifBlockSize).first<3>());
        const formats::DifBlockPlace place = formats::difBlockPlace(start + k);
        if (id.section() != place.section || id.sequence != first.sequence ||
            id.block != place.number || id.channel != 0)
            return std::nullopt;
    }
    return PacketPlace{first.sequence, start};
}

// ---------------------------------------------------------------------------
// DvPacketizer

DvPacketizer::DvPacketizer(const formats::DvSystem& system, std::uint8_t sourceNode)
    : format_(BusFormat(system)),
      sid_(sourceNode),
      // Primed so that the first cycle carries data.
      accumulator_(format_.perCycleDen - format_.perCycleNum) {}

void DvPacketizer::Push(std::span<const std::uint8_t> frame) {
    frames_.emplace_back(frame.begin(), frame.end());
}

std::vector<std::uint8_t> DvPacketizer::Next() {
    CipHeader h;
    h.sid = sid_;
    h.fdf = format_.system->is625 ? 0x80 : 0x00;
    h.dbc = dbc_;
    const unsigned cycle = cycle_;
    cycle_ = (cycle_ + 1) % kCyclesPerSecond;

    accumulator_ += format_.perCycleNum;
    const bool due = accumulator_ >= format_.perCycleDen;
    if (due) accumulator_ -= format_.perCycleDen;
    if (!due || frames_.empty()) {
        const auto header = MakeCipHeader(h);
        return {header.begin(), header.end()};
    }
    // The first packet of a frame is time-stamped: the cycle it is to be presented in (three
    // cycles on) in the top four bits, no offset.
    if (packetInFrame_ == 0) h.syt = std::uint16_t(((cycle + 3) & 0x0F) << 12);
    const auto header = MakeCipHeader(h);
    std::vector<std::uint8_t> packet(header.begin(), header.end());
    const std::vector<std::uint8_t>& frame = frames_.front();
    const auto at = frame.begin() + std::ptrdiff_t(packetInFrame_) * kSourcePacketBytes;
    packet.insert(packet.end(), at, at + kSourcePacketBytes);
    ++dbc_;
    if (++packetInFrame_ == format_.packetsPerFrame) {
        packetInFrame_ = 0;
        frames_.pop_front();
    }
    return packet;
}

// ---------------------------------------------------------------------------
// DvFrameAssembler

DvFrameAssembler::DvFrameAssembler(Sink sink)
    : sink_(std::move(sink)), frame_(formats::kDv625.frameBytes) {}

void DvFrameAssembler::Reset() {
    inFrame_ = emitted_ = false;
    haveCount_ = 0;
    have_.reset();
    system_ = nullptr;
    pendingLost_ = 0;
    havePacket_ = haveData_ = reset_ = false;
    cyclesSinceData_ = droppedSinceData_ = 0;
}

void DvFrameAssembler::BusReset() { reset_ = true; }

void DvFrameAssembler::Receive(const IsoPacket& packet) {
    ++stats_.packets;
    // Cycles since the last packet: the cycle numbers give them exactly, the host clock how
    // many whole seconds (8000 cycles) passed between. After a bus reset only the host clock
    // counts, as the new cycle master's count need not follow the old one's.
    if (havePacket_) {
        const double hostCycles = double(packet.hostUs - lastHostUs_) / kCycleUs;
        std::int64_t elapsed;
        if (reset_) {
            elapsed = std::llround(hostCycles);
        } else {
            const std::int64_t d =
                (std::int64_t(packet.cycle) - lastCycle_ + kCyclesPerSecond) % kCyclesPerSecond;
            const std::int64_t seconds = std::max<std::int64_t>(
                0, std::llround((hostCycles - double(d)) / kCyclesPerSecond));
            elapsed = d + seconds * kCyclesPerSecond;
        }
        cyclesSinceData_ += std::max<std::int64_t>(0, elapsed);
    }
    droppedSinceData_ += packet.dropped;
    havePacket_ = true;
    lastCycle_ = packet.cycle % kCyclesPerSecond;
    lastHostUs_ = packet.hostUs;

    const auto header = ParseCipHeader(packet.bytes);
    if (!header || header->fmt != kFmtDv) {
        ++stats_.badPackets;
        return;
    }
    if (packet.bytes.size() == kCipHeaderBytes) return;  // an empty packet: no data this cycle
    if (header->dbs != kDvDbs || packet.bytes.size() != kDataPacketBytes) {
        ++stats_.badPackets;
        return;
    }
    Data(packet.bytes.subspan(kCipHeaderBytes), header->dbc, (header->fdf & 0x80) != 0);
}

std::int64_t DvFrameAssembler::EstimateLost(std::uint8_t dbc, const DvBusFormat& format) {
    const double perCycle = double(format.perCycleNum) / double(format.perCycleDen);
    std::int64_t lost = 0;
    if (!haveData_) {
        lost = 0;  // the first data packet of the stream
    } else if (reset_) {
        // The source went on sending (the tape moved) while the bus was down.
        lost = std::max<std::int64_t>(0, std::llround(double(cyclesSinceData_) * perCycle - 1.0));
    } else {
        // The counter is exact modulo 256. How often it went round: the host's dropped count
        // when it keeps one, else the cycles in which nothing came; a counter that stood still
        // through a silence is a source that paused, not a loss.
        const std::int64_t gap = std::uint8_t(dbc - lastDbc_ - 1);
        const double dropped = double(droppedSinceData_) * perCycle;
        const double silent = gap != 0 ? double(cyclesSinceData_) * perCycle - 1.0 : 0.0;
        const double beyond = std::max(dropped, silent);
        lost = gap + 256 * std::max<std::int64_t>(0, std::llround((beyond - double(gap)) / 256.0));
    }
    haveData_ = true;
    reset_ = false;
    lastDbc_ = dbc;
    cyclesSinceData_ = 0;
    droppedSinceData_ = 0;
    return lost;
}

void DvFrameAssembler::Data(std::span<const std::uint8_t> payload, std::uint8_t dbc,
                            bool is625Fdf) {
    const formats::DvSystem& rateSystem = system_ ? *system_ : formats::dvSystem(is625Fdf);
    const std::int64_t lost = EstimateLost(dbc, BusFormat(rateSystem));
    const std::int64_t number = nextPacket_ + lost;  // this packet's place in the stream
    nextPacket_ = number + 1;

    const auto place = CheckSourcePacket(payload);
    const formats::DvSystem* headerSystem =
        place && place->index() == 0 ? &formats::dvSystem((payload[3] & 0x80) != 0) : nullptr;
    if (!place || place->sequence >= (headerSystem ? headerSystem->difSequences
                                      : system_    ? system_->difSequences
                                                   : formats::kDv625.difSequences)) {
        ++stats_.badPackets;
        return;
    }
    const int index = place->index();

    if (!inFrame_) {
        // Waiting for the first frame start of the stream.
        if (!headerSystem) return;
        StartFrame(number, *headerSystem);
    } else {
        const int perFrame = BusFormat(*system_).packetsPerFrame;
        const double offset = double(number - index - frameStart_) / perFrame;
        std::int64_t frames = std::llround(offset);
        // A header packet always opens a frame, even when the estimate says this one.
        if (headerSystem && frames == 0 && haveCount_ > 0) frames = 1;
        if (frames < 0 || (frames == 0 && have_[std::size_t(index)])) return;  // stale, or again
        if (frames > 0) {
            if (!emitted_) Emit();
            pendingLost_ += frames - 1;
            stats_.lostFrames += std::uint64_t(frames - 1);
            stats_.lostPackets += std::uint64_t((frames - 1) * perFrame);
            StartFrame(number - index, headerSystem ? *headerSystem : *system_);
        }
    }
    if (emitted_ || index >= BusFormat(*system_).packetsPerFrame) return;
    std::copy(payload.begin(), payload.end(),
              frame_.begin() + std::ptrdiff_t(place->sequence) * formats::kDifSequenceSize +
                  std::ptrdiff_t(place->block) * formats::kDifBlockSize);
    have_.set(std::size_t(index));
    ++haveCount_;
    nextPacket_ = frameStart_ + index + 1;
    if (haveCount_ == BusFormat(*system_).packetsPerFrame) Emit();
}

void DvFrameAssembler::StartFrame(std::int64_t start, const formats::DvSystem& system) {
    inFrame_ = true;
    emitted_ = false;
    system_ = &system;
    frameStart_ = start;
    have_.reset();
    haveCount_ = 0;
}

void DvFrameAssembler::Emit() {
    const int perFrame = BusFormat(*system_).packetsPerFrame;
    const bool complete = haveCount_ == perFrame;
    emitted_ = true;
    if (complete)
        ++stats_.frames;
    else
        ++stats_.damagedFrames;
    stats_.lostPackets += std::uint64_t(perFrame - haveCount_);
    const std::int64_t lostBefore = pendingLost_;
    pendingLost_ = 0;
    sink_(AssembledFrame{std::span<const std::uint8_t>(frame_).first(system_->frameBytes), system_,
                         complete, perFrame - haveCount_, lostBefore});
}

void DvFrameAssembler::Flush() {
    if (inFrame_ && !emitted_ && haveCount_ > 0) Emit();
    inFrame_ = false;
}

}  // namespace kt::media::ieee1394
