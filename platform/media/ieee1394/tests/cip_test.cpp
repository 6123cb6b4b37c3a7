/// The DV packet layer: CIP headers, the cadence of 525/60 and 625/50, and frames put back
/// together from packets with lost packets, long gaps, bus resets and pauses of the source.
#include "platform/media/ieee1394/cip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "formats/tests/dv_test_support.h"

namespace kt::media::ieee1394 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using formats::testing::framesOf;
using formats::testing::readFile;
using formats::testing::testdata;

/// A packet as the bus carried it, with the cycle it went in.
struct Sent {
    Bytes bytes;
    std::int64_t cycle;  // counted from the start, not wrapped
};

/// Every packet a camcorder sends for these frames, cycle by cycle.
std::vector<Sent> Packetize(const std::vector<std::span<const std::uint8_t>>& frames,
                            const formats::DvSystem& system) {
    DvPacketizer packetizer(system, 1);
    for (auto f : frames) packetizer.Push(f);
    std::vector<Sent> out;
    for (std::int64_t cycle = 0; packetizer.QueuedFrames() > 0; ++cycle)
        out.push_back({packetizer.Next(), cycle});
    return out;
}

/// What the assembler hands on.
struct Received {
    Bytes data;
    bool complete;
    int missing;
    std::int64_t lostBefore;
};

struct Harness {
    std::vector<Received> frames;
    DvFrameAssembler assembler{[this](const AssembledFrame& f) {
        frames.push_back(
            {Bytes(f.data.begin(), f.data.end()), f.complete, f.missingPackets, f.lostBefore});
    }};
    std::uint64_t hostOffsetUs = 0;  // added to every host time from now on

    void Feed(const Sent& p, unsigned dropped = 0) {
        assembler.Receive(IsoPacket{p.bytes, unsigned(p.cycle % kCyclesPerSecond),
                                    std::uint64_t(p.cycle) * 125 + hostOffsetUs, dropped});
    }
    /// Every frame the source sent is accounted for: handed on whole, handed on damaged, or
    /// counted as lost.
    std::int64_t Accounted() const {
        std::int64_t n = 0;
        for (const Received& r : frames) n += 1 + r.lostBefore;
        return n;
    }
};

class Material : public ::testing::Test {
protected:
    static std::vector<std::span<const std::uint8_t>> Frames(const formats::DvSystem& system,
                                                             std::size_t count) {
        static const Bytes ntsc = readFile(testdata("generated/ntsc_tape.dv"));
        static const Bytes pal = readFile(testdata("generated/pal_tape.dv"));
        auto frames = framesOf(system.is625 ? pal : ntsc, system.frameBytes);
        if (frames.size() > count) frames.resize(count);
        return frames;
    }
};

TEST(CipHeader, ReadsAndWritesBothQuadlets) {
    const Bytes ntsc{0x02, 0x78, 0x00, 0x2A, 0x80, 0x00, 0x71, 0x00};
    const auto h = ParseCipHeader(ntsc);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->sid, 2);
    EXPECT_EQ(h->dbs, 120);
    EXPECT_EQ(h->dbc, 0x2A);
    EXPECT_EQ(h->fmt, kFmtDv);
    EXPECT_EQ(h->fdf, 0x00);
    EXPECT_EQ(h->syt, 0x7100);
    const auto round = MakeCipHeader(*h);
    EXPECT_EQ(Bytes(round.begin(), round.end()), ntsc);

    const Bytes pal{0x3F, 0x78, 0xC4, 0xFF, 0x80, 0x80, 0xFF, 0xFF};
    const auto p = ParseCipHeader(pal);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->fn, 3);
    EXPECT_TRUE(p->sph);
    EXPECT_EQ(p->fdf, 0x80);
    EXPECT_EQ(p->syt, kNoSyt);
    const auto palRound = MakeCipHeader(*p);
    EXPECT_EQ(Bytes(palRound.begin(), palRound.end()), pal);

    // End-of-header bits of anything else (a stream without CIP headers), and short packets.
    EXPECT_FALSE(ParseCipHeader(Bytes{0xC2, 0x78, 0x00, 0x2A, 0x80, 0x00, 0xFF, 0xFF}));
    EXPECT_FALSE(ParseCipHeader(Bytes{0x02, 0x78, 0x00, 0x2A, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_FALSE(ParseCipHeader(Bytes{0x02, 0x78, 0x00}));
}

TEST_F(Material, SourcePacketsArePlacedByTheirBlockIds) {
    for (const formats::DvSystem* system : {&formats::kDv525, &formats::kDv625}) {
        const auto frames = Frames(*system, 1);
        ASSERT_EQ(frames.size(), 1u) << "test material missing";
        const int perFrame = BusFormat(*system).packetsPerFrame;
        for (int k = 0; k < perFrame; ++k) {
            const auto place =
                CheckSourcePacket(frames[0].subspan(k * kSourcePacketBytes, kSourcePacketBytes));
            ASSERT_TRUE(place) << system->name << " packet " << k;
            EXPECT_EQ(place->index(), k);
        }
        // One damaged block ID (a VAUX block numbered as another) spoils the packet.
        Bytes packet(frames[0].begin() + kSourcePacketBytes,
                     frames[0].begin() + 2 * kSourcePacketBytes);
        EXPECT_TRUE(CheckSourcePacket(packet));
        packet[3 * 80 + 2] = 7;
        EXPECT_FALSE(CheckSourcePacket(packet));
        EXPECT_FALSE(CheckSourcePacket(std::span(packet).first(400)));
    }
}

TEST_F(Material, CadenceOfBothSystems) {
    for (const formats::DvSystem* system : {&formats::kDv525, &formats::kDv625}) {
        SCOPED_TRACE(system->name);
        // One second of frames and a little more, so the second is all data.
        const std::size_t count = system->is625 ? 26 : 31;
        std::vector<std::span<const std::uint8_t>> frames;
        const auto some = Frames(*system, 1);
        ASSERT_FALSE(some.empty());
        for (std::size_t i = 0; i < count; ++i) frames.push_back(some[0]);
        const auto packets = Packetize(frames, *system);
        ASSERT_GE(packets.size(), std::size_t(kCyclesPerSecond));

        int data = 0, withSyt = 0;
        std::uint8_t dbc = 0;
        for (int c = 0; c < kCyclesPerSecond; ++c) {
            const Sent& p = packets[std::size_t(c)];
            const auto h = ParseCipHeader(p.bytes);
            ASSERT_TRUE(h);
            EXPECT_EQ(h->fdf, system->is625 ? 0x80 : 0x00);
            // Empty packets carry the counter of the next data packet.
            EXPECT_EQ(h->dbc, dbc) << c;
            if (p.bytes.size() == kCipHeaderBytes) continue;
            ASSERT_EQ(p.bytes.size(), kDataPacketBytes);
            if (h->syt != kNoSyt) ++withSyt;
            ++data;
            ++dbc;
        }
        // 625/50: 15 data packets in 16 cycles exactly; 525/60: 7492.5 a second.
        if (system->is625) {
            EXPECT_EQ(data, 7500);
            EXPECT_EQ(withSyt, 25);
        } else {
            EXPECT_GE(data, 7492);
            EXPECT_LE(data, 7493);
            EXPECT_GE(withSyt, 29);
            EXPECT_LE(withSyt, 30);
        }
    }
}

TEST_F(Material, WholeStreamComesBackUnchanged) {
    for (const formats::DvSystem* system : {&formats::kDv525, &formats::kDv625}) {
        SCOPED_TRACE(system->name);
        const auto frames = Frames(*system, 12);
        Harness h;
        for (const Sent& p : Packetize(frames, *system)) h.Feed(p);
        ASSERT_EQ(h.frames.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(h.frames[i].complete) << i;
            EXPECT_EQ(h.frames[i].lostBefore, 0) << i;
            EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), h.frames[i].data.begin()))
                << i;
        }
        EXPECT_EQ(h.assembler.stats().lostFrames, 0u);
        EXPECT_EQ(h.assembler.stats().badPackets, 0u);
    }
}

/// Data packets numbered from 0 in sending order, and their positions in `packets`.
std::vector<std::size_t> DataPackets(const std::vector<Sent>& packets) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < packets.size(); ++i)
        if (packets[i].bytes.size() == kDataPacketBytes) out.push_back(i);
    return out;
}

TEST_F(Material, LostPacketsDamageOnlyTheirFrames) {
    const formats::DvSystem& system = formats::kDv525;
    const auto frames = Frames(system, 10);
    const auto packets = Packetize(frames, system);
    const auto data = DataPackets(packets);
    const struct {
        const char* name;
        std::int64_t first;  // first data packet lost
        std::int64_t count;
        std::vector<bool> complete;  // frames handed on
        std::int64_t lostFrames;
    } cases[] = {
        {"three packets in frame 2", 2 * 250 + 40, 3, {1, 1, 0, 1, 1, 1, 1, 1, 1, 1}, 0},
        {"the header packet of frame 3", 3 * 250, 1, {1, 1, 1, 0, 1, 1, 1, 1, 1, 1}, 0},
        {"the last packet of frame 4", 4 * 250 + 249, 1, {1, 1, 1, 1, 0, 1, 1, 1, 1, 1}, 0},
        {"across frames 2 and 3", 2 * 250 + 200, 100, {1, 1, 0, 0, 1, 1, 1, 1, 1, 1}, 0},
        // 2.4 frames from inside frame 2: frame 3 never arrives, frame 4 in part.
        {"frame 3 whole", 2 * 250 + 100, 600, {1, 1, 0, 0, 1, 1, 1, 1, 1}, 1},
        {"frames 3 and 4 whole", 2 * 250 + 100, 650, {1, 1, 0, 1, 1, 1, 1, 1}, 2},
        // More than the counter tells apart (256 packets): frame 5 is the next whole one.
        {"two whole frames exactly", 3 * 250, 500, {1, 1, 1, 1, 1, 1, 1, 1}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const auto at = std::find(data.begin(), data.end(), i);
            const std::int64_t n = at == data.end() ? -1 : at - data.begin();
            if (n >= c.first && n < c.first + c.count) continue;
            h.Feed(packets[i]);
        }
        h.assembler.Flush();
        std::vector<bool> complete;
        for (const Received& r : h.frames) complete.push_back(r.complete);
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(std::int64_t(h.assembler.stats().lostFrames), c.lostFrames);
        EXPECT_EQ(h.Accounted(), std::int64_t(frames.size()));
    }
}

TEST_F(Material, GapsAcrossABusResetAreCountedFromTheClock) {
    const formats::DvSystem& system = formats::kDv525;
    const auto frames = Frames(system, 20);
    const auto packets = Packetize(frames, system);
    const auto data = DataPackets(packets);
    // The bus goes down inside frame 5 for about six frames' time; the device starts its
    // counter again afterwards, and the cycle count jumps with the new cycle master.
    const std::size_t downFrom = data[5 * 250 + 120], upAt = data[11 * 250 + 60];
    Harness h;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i >= downFrom && i < upAt) continue;
        Sent p = packets[i];
        if (i >= upAt) {
            p.bytes[3] = std::uint8_t(p.bytes[3] - packets[upAt].bytes[3]);  // DBC from 0
            p.cycle += 3777;                                                 // another master
        }
        if (i == upAt) {
            h.assembler.BusReset();
            h.hostOffsetUs = 0;  // the host clock runs on
        }
        if (i >= upAt) {
            // The host clock does not follow the cycle jump.
            h.assembler.Receive(IsoPacket{p.bytes, unsigned(p.cycle % kCyclesPerSecond),
                                          std::uint64_t(packets[i].cycle) * 125, 0});
            continue;
        }
        h.Feed(p);
    }
    // Frame 5 damaged, 6 to 10 lost, 11 damaged (its start was lost), 12 on whole.
    std::vector<bool> complete;
    for (const Received& r : h.frames) complete.push_back(r.complete);
    const std::vector<bool> expected{1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(complete, expected);
    EXPECT_EQ(h.assembler.stats().lostFrames, 5u);
    EXPECT_EQ(h.Accounted(), std::int64_t(frames.size()));
    for (std::size_t i = 7; i < h.frames.size(); ++i)
        EXPECT_TRUE(
            std::equal(h.frames[i].data.begin(), h.frames[i].data.end(), frames[i + 5].begin()))
            << i;
}

TEST_F(Material, APausedSourceLosesNothing) {
    const formats::DvSystem& system = formats::kDv625;
    const auto frames = Frames(system, 8);
    const auto packets = Packetize(frames, system);
    const auto data = DataPackets(packets);
    // The tape stops after frame 3 for two seconds: no packets at all, the counter stands.
    const std::size_t resume = data[4 * 300];
    Harness h;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        Sent p = packets[i];
        if (i >= resume) p.cycle += 2 * kCyclesPerSecond;
        h.Feed(p);
    }
    EXPECT_EQ(h.frames.size(), frames.size());
    EXPECT_EQ(h.assembler.stats().lostFrames, 0u);
    for (const Received& r : h.frames) EXPECT_TRUE(r.complete);
}

TEST_F(Material, HostDroppedPacketsBeyondTheCounter) {
    // A receive buffer that ran over: 750 packets (exactly three frames) never reached us, the
    // host says so, and the counter alone (750 mod 256) would not.
    const formats::DvSystem& system = formats::kDv525;
    const auto frames = Frames(system, 8);
    const auto packets = Packetize(frames, system);
    const auto data = DataPackets(packets);
    const std::size_t from = data[2 * 250], to = data[5 * 250];
    Harness h;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i >= from && i < to) continue;
        h.Feed(packets[i], i == to ? unsigned(to - from) : 0u);
    }
    EXPECT_EQ(h.frames.size(), 5u);
    EXPECT_EQ(h.assembler.stats().lostFrames, 3u);
    EXPECT_EQ(h.Accounted(), 8);
    for (const Received& r : h.frames) EXPECT_TRUE(r.complete);
}

TEST_F(Material, BadPacketsAreCountedAndNeverPassedOnAsGood) {
    const formats::DvSystem& system = formats::kDv625;
    const auto frames = Frames(system, 4);
    auto packets = Packetize(frames, system);
    const auto data = DataPackets(packets);
    packets[data[300 + 10]].bytes[8 + 2] ^= 0x40;  // a block number spoiled in frame 1
    packets[data[600 + 5]].bytes[4] = 0xA0;        // frame 2: another format's packet
    packets[data[900 + 5]].bytes.resize(200);      // frame 3: a short packet
    Harness h;
    for (const Sent& p : packets) h.Feed(p);
    h.assembler.Flush();
    ASSERT_EQ(h.frames.size(), 4u);
    EXPECT_TRUE(h.frames[0].complete);
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(h.frames[std::size_t(i)].complete) << i;
        EXPECT_EQ(h.frames[std::size_t(i)].missing, 1) << i;
    }
    EXPECT_EQ(h.assembler.stats().badPackets, 3u);

    // Noise of every length: nothing is handed on, nothing breaks.
    Harness noise;
    std::uint32_t seed = 1;
    for (int n = 0; n < 3000; ++n) {
        Bytes junk(std::size_t(n % 500));
        for (auto& b : junk) b = std::uint8_t((seed = seed * 1103515245 + 12345) >> 16);
        noise.assembler.Receive(IsoPacket{junk, unsigned(n), std::uint64_t(n) * 125, 0});
    }
    for (const Received& r : noise.frames) EXPECT_FALSE(r.complete);
}

}  // namespace
}  // namespace kt::media::ieee1394
