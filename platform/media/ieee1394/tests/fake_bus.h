/// A FireWire bus without a card: a camcorder whose tape subunit answers AV/C commands as the
/// tape recorder/player layouts have them, and which sends its tape as isochronous packets (CIP
/// headers, DBC, 480-byte source packets at the cadence of its system) paced by the loop
/// clock; it records what it is sent. Faults: lost packets, bus resets with a silence, unplug.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "formats/dv_packs.h"
#include "platform/media/ieee1394/avc.h"
#include "platform/media/ieee1394/bus.h"
#include "platform/media/ieee1394/cip.h"
#include "platform/window/eventloop.h"

namespace kt::media::ieee1394::testing {

using Bytes = std::vector<std::uint8_t>;

/// The BCD timecode of a frame's subcode, 0 when it has none.
inline DWORD BcdTimecode(std::span<const std::uint8_t> frame) {
    const auto tc = formats::readTimecode(frame);
    if (!tc) return 0;
    const auto bcd = [](int v) { return DWORD(v / 10 << 4 | v % 10); };
    return bcd(tc->hours) << 24 | bcd(tc->minutes) << 16 | bcd(tc->seconds) << 8 | bcd(tc->frames);
}

/// One camcorder or deck on the fake bus.
struct FakeCamcorder {
    std::uint64_t guid = 0x0080450001020304ULL;
    std::string vendor = "Test Vendor";
    std::string model = "Test DV Deck";
    bool avc = true;
    avc::Subunits subunits{true, false};
    const formats::DvSystem* system = &formats::kDv525;
    std::vector<Bytes> tape;

    // Transport state: the mode's command (opcode, operand) and the frame under the head.
    std::uint8_t stateOpcode = avc::kOpWind;
    std::uint8_t stateOperand = avc::kWindStop;
    std::int64_t position = 0;
    /// At the end of the tape it stops (WIND STOP), as most decks do; else it pauses there.
    bool stopsAtEnd = false;
    /// Every AV/C command it received, byte for byte.
    std::vector<Bytes> commands;
    /// Answers to give instead of its own, first come first served.
    std::vector<AvcAnswer> scripted;
    /// Frames it took from the bus while recording, and all it took.
    std::vector<Bytes> recorded;
    std::int64_t shown = 0;

    bool Playing() const {
        return stateOpcode == avc::kOpPlay && stateOperand == avc::kPlayForward;
    }
    bool Recording() const {
        return stateOpcode == avc::kOpRecord && stateOperand == avc::kRecordRecord;
    }

    AvcAnswer Answer(const Bytes& command) {
        commands.push_back(command);
        if (!scripted.empty()) {
            AvcAnswer a = scripted.front();
            scripted.erase(scripted.begin());
            return a;
        }
        Bytes r = command;
        const auto reply = [&](std::uint8_t code) {
            r[0] = code;
            return AvcAnswer{AvcAnswer::Status::Answered, r};
        };
        if (command.size() < 4) return reply(avc::kNotImplemented);
        const std::uint8_t ctype = command[0], subunit = command[1], op = command[2];
        if (subunit == avc::kUnit && op == avc::kOpSubunitInfo && ctype == avc::kStatus) {
            r = {avc::kStable, avc::kUnit, avc::kOpSubunitInfo, 0x07, 0xFF, 0xFF, 0xFF, 0xFF};
            int at = 4;
            if (subunits.tape) r[std::size_t(at++)] = 0x20;
            if (subunits.camera) r[std::size_t(at++)] = 0x38;
            return {AvcAnswer::Status::Answered, r};
        }
        if (subunit != avc::kTapeSubunit || !subunits.tape) return reply(avc::kNotImplemented);
        if (ctype == avc::kStatus) {
            switch (op) {
                case avc::kOpOutputSignalMode:
                    r[3] = system->is625 ? 0x80 : 0x00;
                    return reply(avc::kStable);
                case avc::kOpTransportState:
                    r = {avc::kStable, avc::kTapeSubunit, stateOpcode, stateOperand};
                    return {AvcAnswer::Status::Answered, r};
                case avc::kOpTimeCode: {
                    if (r.size() < 8) return reply(avc::kRejected);
                    const DWORD bcd = tape.empty() ? 0 : BcdTimecode(tape[std::size_t(Clamp())]);
                    r[4] = std::uint8_t(bcd);
                    r[5] = std::uint8_t(bcd >> 8);
                    r[6] = std::uint8_t(bcd >> 16);
                    r[7] = std::uint8_t(bcd >> 24);
                    return reply(avc::kStable);
                }
                default:
                    return reply(avc::kNotImplemented);
            }
        }
        if (ctype != avc::kControl) return reply(avc::kNotImplemented);
        switch (op) {
            case avc::kOpPlay:
            case avc::kOpWind:
            case avc::kOpRecord:
                stateOpcode = op;
                stateOperand = command[3];
                if (op == avc::kOpPlay && command[3] == avc::kPlayNextFrame) ++position;
                if (op == avc::kOpPlay && command[3] == avc::kPlayPreviousFrame) --position;
                if (op == avc::kOpPlay &&
                    (command[3] == avc::kPlayNextFrame || command[3] == avc::kPlayPreviousFrame))
                    stateOperand = avc::kPlayForwardPause;
                Clamp();
                return reply(avc::kAccepted);
            case avc::kOpAbsoluteTrackNumber: {
                if (command.size() != 8 || command[3] != 0x20) return reply(avc::kRejected);
                const std::int64_t frame = (command[4] | command[5] << 8 | command[6] << 16) / 20;
                if (frame >= std::int64_t(tape.size())) return reply(avc::kRejected);
                position = frame;
                return reply(avc::kAccepted);
            }
            default:
                return reply(avc::kNotImplemented);
        }
    }

    std::int64_t Clamp() {
        position = std::clamp<std::int64_t>(
            position, 0, std::max<std::int64_t>(0, std::int64_t(tape.size()) - 1));
        return position;
    }
};

/// The bus as every FakeBus of a test sees it. Its buses may be used from several threads (the
/// real-thread tier): each call holds `mutex`, and so must a test that looks at the devices
/// while they stream.
struct FakeWorld {
    std::recursive_mutex mutex;
    int ports = 1;
    std::vector<std::unique_ptr<FakeCamcorder>> devices;
    int firstNode = 1;    // node number of the first device; moves on at every bus reset
    bool plugged = true;  // the first device's cable
    bool cardPresent = true;
    int opens = 0;
    /// Data packets the camcorder sends that are lost, counted from the first one it sent.
    std::vector<std::pair<std::int64_t, std::int64_t>> lose;
    /// Until this loop-clock time the bus is down (reset in progress): nothing goes through.
    ULONGLONG silentUntilMs = 0;
    std::uint64_t resets = 0;  // generation: every bus sees each reset once

    FakeCamcorder& Add() {
        devices.push_back(std::make_unique<FakeCamcorder>());
        return *devices.back();
    }
    FakeCamcorder* At(int node) {
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (int(i) + firstNode == node && (i > 0 || plugged)) return devices[i].get();
        return nullptr;
    }
    /// A bus reset now, with the bus silent for `silentMs`; the nodes are numbered anew.
    void Reset(DWORD silentMs = 0) {
        std::lock_guard lock(mutex);
        ++resets;
        ++firstNode;
        silentUntilMs = kt::window::NowMs() + silentMs;
    }
    void Unplug() {
        std::lock_guard lock(mutex);
        plugged = false;
        Reset();
    }
    void Plug() {
        std::lock_guard lock(mutex);
        plugged = true;
        Reset();
    }
};

class FakeBus final : public Bus {
public:
    explicit FakeBus(FakeWorld& world) : world_(world), seenResets_(world.resets) {}

    int PortCount() override {
        std::lock_guard lock(world_.mutex);
        return world_.cardPresent ? world_.ports : 0;
    }
    bool Open(int port) override {
        std::lock_guard lock(world_.mutex);
        ++world_.opens;
        return world_.cardPresent && port < world_.ports;
    }
    std::vector<BusNode> Nodes() override {
        std::lock_guard lock(world_.mutex);
        std::vector<BusNode> out;
        for (std::size_t i = 0; i < world_.devices.size(); ++i) {
            if (i == 0 && !world_.plugged) continue;
            const FakeCamcorder& d = *world_.devices[i];
            out.push_back({int(i) + world_.firstNode, d.guid, d.vendor, d.model, d.avc});
        }
        return out;
    }
    AvcAnswer SendAvc(int node, std::span<const std::uint8_t> command) override {
        std::lock_guard lock(world_.mutex);
        Deliver();
        FakeCamcorder* d = world_.At(node);
        if (!d || kt::window::NowMs() < world_.silentUntilMs)
            return {AvcAnswer::Status::Timeout, {}};
        return d->Answer(Bytes(command.begin(), command.end()));
    }
    void PollControl() override {
        std::lock_guard lock(world_.mutex);
        Deliver();
    }
    void OnBusReset(std::function<void()> callback) override {
        std::lock_guard lock(world_.mutex);
        onReset_ = std::move(callback);
    }

    std::optional<int> StartReceive(int node, PacketSink sink) override {
        std::lock_guard lock(world_.mutex);
        FakeCamcorder* d = world_.At(node);
        if (!d) return std::nullopt;
        peer_ = d;
        sink_ = std::move(sink);
        packetizer_ = std::make_unique<DvPacketizer>(*d->system, std::uint8_t(node));
        cycle_ = std::int64_t(kt::window::NowMs()) * 8;
        return 63;
    }
    void StopReceive() override {
        std::lock_guard lock(world_.mutex);
        sink_ = nullptr;
        packetizer_.reset();
    }
    std::optional<int> StartTransmit(int node, const formats::DvSystem& system,
                                     PacketSource fill) override {
        std::lock_guard lock(world_.mutex);
        FakeCamcorder* d = world_.At(node);
        if (!d) return std::nullopt;
        peer_ = d;
        fill_ = std::move(fill);
        format_ = &BusFormat(system);
        accumulator_ = 0;
        cycle_ = std::int64_t(kt::window::NowMs()) * 8;
        intake_ = std::make_unique<DvFrameAssembler>([d](const AssembledFrame& f) {
            if (!f.complete) return;
            ++d->shown;
            if (d->Recording()) d->recorded.emplace_back(f.data.begin(), f.data.end());
        });
        return 63;
    }
    void StopTransmit() override {
        std::lock_guard lock(world_.mutex);
        fill_ = nullptr;
        intake_.reset();
    }

    std::optional<DWORD> PumpStream(DWORD) override {
        std::lock_guard lock(world_.mutex);
        Deliver();
        if (!world_.cardPresent) return std::nullopt;
        const std::int64_t now = std::int64_t(kt::window::NowMs()) * 8;
        for (; cycle_ < now; ++cycle_) {
            if (sink_) Send();
            if (fill_ && !Take()) return 5;
        }
        return 5;
    }

    std::int64_t sentData = 0;  // data packets the camcorder put on the bus

private:
    /// Runs the reset callback for resets this bus has not heard of.
    void Deliver() {
        if (seenResets_ == world_.resets) return;
        seenResets_ = world_.resets;
        if (onReset_) onReset_();
    }
    bool Silent() const {
        return std::uint64_t(cycle_ / 8) < world_.silentUntilMs || !world_.plugged ||
               world_.At(peerNode()) != peer_;
    }
    int peerNode() const {
        for (std::size_t i = 0; i < world_.devices.size(); ++i)
            if (world_.devices[i].get() == peer_) return int(i) + world_.firstNode;
        return -1;
    }

    /// The camcorder's packet of this cycle: its tape while playing, moving on a frame at a
    /// time; nothing is sent while the bus is down (the tape still moves).
    void Send() {
        FakeCamcorder& d = *peer_;
        if (d.Playing() && packetizer_->QueuedFrames() == 0 && !d.tape.empty()) {
            packetizer_->Push(d.tape[std::size_t(d.Clamp())]);
            ++d.position;
            if (d.position >= std::int64_t(d.tape.size())) {
                if (d.stopsAtEnd)
                    d.stateOpcode = avc::kOpWind, d.stateOperand = avc::kWindStop;
                else
                    d.stateOperand = avc::kPlayForwardPause;
            }
        }
        const unsigned cycle = packetizer_->Cycle();
        Bytes packet = packetizer_->Next();
        if (packet.size() != kDataPacketBytes) return;  // empty packets: not worth handing on
        const std::int64_t n = sentData++;
        if (Silent()) return;
        for (const auto& [first, count] : world_.lose)
            if (n >= first && n < first + count) return;
        sink_(IsoPacket{packet, cycle, std::uint64_t(cycle_) * 125, 0});
    }

    /// Our packet of this cycle, to the camcorder.
    bool Take() {
        accumulator_ += format_->perCycleNum;
        if (accumulator_ < format_->perCycleDen) return true;
        accumulator_ -= format_->perCycleDen;
        std::array<std::uint8_t, kSourcePacketBytes> payload{};
        if (!fill_(payload)) return false;
        CipHeader h;
        h.fdf = format_->system->is625 ? 0x80 : 0x00;
        h.dbc = dbc_++;
        const auto header = MakeCipHeader(h);
        Bytes packet(header.begin(), header.end());
        packet.insert(packet.end(), payload.begin(), payload.end());
        if (!Silent())
            intake_->Receive(IsoPacket{packet, unsigned(cycle_ % kCyclesPerSecond),
                                       std::uint64_t(cycle_) * 125, 0});
        return true;
    }

    FakeWorld& world_;
    std::uint64_t seenResets_;
    std::function<void()> onReset_;
    FakeCamcorder* peer_ = nullptr;
    PacketSink sink_;
    PacketSource fill_;
    std::unique_ptr<DvPacketizer> packetizer_;
    std::unique_ptr<DvFrameAssembler> intake_;
    const DvBusFormat* format_ = nullptr;
    std::int64_t accumulator_ = 0;
    std::uint8_t dbc_ = 0;
    std::int64_t cycle_ = 0;
};

}  // namespace kt::media::ieee1394::testing
