/// DV on the IEEE 1394 bus: the CIP header of isochronous packets, the packet cadence of 525/60
/// and 625/50, a packetizer that turns DV frames into the packets a camcorder sends, and the
/// frame assembler that turns received packets back into whole frames, counting what was lost.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "formats/dv_frame.h"
#include "platform/types.h"

namespace kt::media::ieee1394 {

inline constexpr std::size_t kCipHeaderBytes = 8;
/// One DV source packet: six DIF blocks.
inline constexpr std::size_t kSourcePacketBytes = 480;
inline constexpr std::size_t kDataPacketBytes = kCipHeaderBytes + kSourcePacketBytes;
/// Source packets per DIF sequence (150 blocks / 6).
inline constexpr int kPacketsPerSequence = 25;
/// Data block size of DV in quadlets (480 bytes).
inline constexpr std::uint8_t kDvDbs = 120;
/// CIP format code of SD-DVCR.
inline constexpr std::uint8_t kFmtDv = 0x00;
/// Isochronous cycles per second.
inline constexpr int kCyclesPerSecond = 8000;
/// SYT of a packet that carries no time stamp.
inline constexpr std::uint16_t kNoSyt = 0xFFFF;

/// The two quadlets of a CIP header (IEC 61883-1), decoded.
struct CipHeader {
    std::uint8_t sid = 0;  ///< source node id (6 bits)
    std::uint8_t dbs = kDvDbs;
    std::uint8_t fn = 0;
    std::uint8_t qpc = 0;
    bool sph = false;
    std::uint8_t dbc = 0;  ///< data block counter
    std::uint8_t fmt = kFmtDv;
    std::uint8_t fdf = 0;  ///< DV: bit 7 set for 625/50, bits 0-4 the signal type
    std::uint16_t syt = kNoSyt;
    friend bool operator==(const CipHeader&, const CipHeader&) = default;
};
/// None when the end-of-header bits are not those of a two-quadlet CIP header (00, then 10).
PLATFORM_API std::optional<CipHeader> ParseCipHeader(std::span<const std::uint8_t> bytes);
PLATFORM_API std::array<std::uint8_t, kCipHeaderBytes> MakeCipHeader(const CipHeader& header);

/// How a DV system travels: source packets per frame and per cycle.
struct DvBusFormat {
    const formats::DvSystem* system;
    int packetsPerFrame;  ///< 250 or 300
    /// Source packets per cycle as a fraction: frames per second x packets per frame / 8000.
    std::int64_t perCycleNum;
    std::int64_t perCycleDen;
};
PLATFORM_API const DvBusFormat& BusFormat(const formats::DvSystem& system);

/// Where a source packet belongs in its frame: DIF sequence, and the index of its first block
/// in the sequence (a multiple of 6).
struct PacketPlace {
    int sequence;
    int block;
    /// Index of the packet in its frame (0 .. packetsPerFrame - 1).
    int index() const { return sequence * kPacketsPerSequence + block / 6; }
};
/// The place of a 480-byte source packet, checked block by block: every block's ID must name
/// the place it sits in (section, sequence, block number, channel 0). None otherwise.
PLATFORM_API std::optional<PacketPlace> CheckSourcePacket(std::span<const std::uint8_t> payload);

/// Turns DV frames into the isochronous packets a camcorder sends: one packet per cycle, a data
/// packet with the next source packet when the cadence has one due (and a frame is queued),
/// otherwise an empty packet (CIP header only, DBC of the next data packet). The first packet
/// of each frame carries a SYT time stamp.
class PLATFORM_API DvPacketizer {
public:
    DvPacketizer(const formats::DvSystem& system, std::uint8_t sourceNode);
    /// Queues a frame (copied); it must be a whole frame of the system.
    void Push(std::span<const std::uint8_t> frame);
    std::size_t QueuedFrames() const { return frames_.size(); }
    /// The packet of the next cycle.
    std::vector<std::uint8_t> Next();
    /// Cycle number (0..7999) of the packet Next hands out next.
    unsigned Cycle() const { return cycle_; }

private:
    const DvBusFormat& format_;
    const std::uint8_t sid_;
    std::deque<std::vector<std::uint8_t>> frames_;
    std::int64_t accumulator_;
    int packetInFrame_ = 0;
    std::uint8_t dbc_ = 0;
    unsigned cycle_ = 0;
};

/// One isochronous packet as received: CIP header and payload, the bus cycle it came in, the
/// host's monotonic clock when it was handed up (microseconds), and how many packets the host
/// dropped just before it (its receive buffer ran over).
struct IsoPacket {
    std::span<const std::uint8_t> bytes;
    unsigned cycle = 0;
    std::uint64_t hostUs = 0;
    unsigned dropped = 0;
};

/// A frame put together from source packets.
struct AssembledFrame {
    std::span<const std::uint8_t> data;  ///< the whole frame (valid during the call)
    const formats::DvSystem* system;
    bool complete;  ///< every source packet arrived intact; otherwise the frame is damaged
    int missingPackets;
    /// Whole frames that never arrived between the previous frame handed on and this one.
    std::int64_t lostBefore;
};

/// Puts received isochronous packets together into DV frames. Each source packet is placed by
/// its DIF block IDs, so a frame is complete only when every one of its packets came intact.
/// Lost source packets are counted from the data block counter (DBC, exact modulo 256); how
/// many times it went round in a longer gap comes from the host's dropped count where it keeps
/// one, else from the cycles in which nothing came. A source that merely pauses (the tape
/// stopped) loses nothing: its counter stands still. Across a bus reset the counter may restart,
/// so the time the stream was silent counts instead (by the host clock, as the new cycle
/// master's count need not follow the old one's): the tape moved on meanwhile.
/// Whole frames lost in a gap are counted, not just the frame the gap broke. The stream starts
/// at the first frame start.
class PLATFORM_API DvFrameAssembler {
public:
    using Sink = std::function<void(const AssembledFrame&)>;
    explicit DvFrameAssembler(Sink sink);

    void Receive(const IsoPacket& packet);
    /// The bus was reset: the next packet's counter and cycle are not compared with the last.
    void BusReset();
    /// Hands on the frame in progress (incomplete when packets are missing): the stream ended.
    void Flush();
    /// Forgets the stream: the next frame start begins a new one.
    void Reset();

    struct Stats {
        std::uint64_t packets = 0;        ///< isochronous packets received
        std::uint64_t badPackets = 0;     ///< not DV, or a source packet whose IDs do not check
        std::uint64_t lostPackets = 0;    ///< source packets that never arrived (estimated)
        std::uint64_t frames = 0;         ///< frames handed on, complete ones
        std::uint64_t damagedFrames = 0;  ///< frames handed on incomplete
        std::uint64_t lostFrames = 0;     ///< whole frames that never arrived
    };
    const Stats& stats() const { return stats_; }

private:
    void Data(std::span<const std::uint8_t> payload, std::uint8_t dbc, bool is625Fdf);
    std::int64_t EstimateLost(std::uint8_t dbc, const DvBusFormat& format);
    void StartFrame(std::int64_t start, const formats::DvSystem& system);
    void Emit();

    Sink sink_;
    Stats stats_;
    std::vector<std::uint8_t> frame_;
    std::bitset<300> have_;
    int haveCount_ = 0;
    const formats::DvSystem* system_ = nullptr;  // of the frame in progress
    bool inFrame_ = false;
    bool emitted_ = false;          // the frame in progress was handed on (complete)
    std::int64_t frameStart_ = 0;   // stream packet number of its first packet
    std::int64_t nextPacket_ = 0;   // stream packet number expected next
    std::int64_t pendingLost_ = 0;  // whole frames lost before the next frame handed on
    // Timing of the last packet, and the cycles since the last data packet.
    bool havePacket_ = false;
    bool haveData_ = false;
    bool reset_ = false;
    unsigned lastCycle_ = 0;
    std::uint64_t lastHostUs_ = 0;
    std::uint8_t lastDbc_ = 0;
    std::int64_t cyclesSinceData_ = 0;
    std::int64_t droppedSinceData_ = 0;
};

}  // namespace kt::media::ieee1394
