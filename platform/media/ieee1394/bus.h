/// The narrow interface between the IEEE 1394 DV back end and the FireWire libraries: open a
/// port, list the nodes, send an AV/C command, receive and transmit a DV stream, hear of bus
/// resets. Raw1394Bus is the real one (libraw1394, libiec61883, libavc1394); tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/ieee1394/cip.h"
#include "platform/types.h"

namespace kt::media::ieee1394 {

/// A device on the bus, from its configuration ROM.
struct BusNode {
    int node = -1;           ///< node number on the bus now (changes at every bus reset)
    std::uint64_t guid = 0;  ///< the device's unique id (stays)
    std::string vendor;      ///< vendor name, when the ROM has one
    std::string model;       ///< model name, when the ROM has one
    bool avc = false;        ///< has an AV/C unit (camcorders and decks do)
};

/// The outcome of an AV/C transaction.
struct AvcAnswer {
    enum class Status {
        Answered,  ///< `response` holds the device's final response
        Timeout,   ///< no response in time
        Aborted,   ///< the bus was reset while waiting
        NoDevice,  ///< the node is not there (or the port is not open)
    };
    Status status = Status::NoDevice;
    std::vector<std::uint8_t> response;
};

/// One port (FireWire card) of the machine. Two threads use a bus: the control thread (Open,
/// Nodes, SendAvc, PollControl) and the stream thread (the Start/Stop calls and PumpStream,
/// inside which the stream callbacks run). The bus-reset callback runs on either thread, inside
/// PollControl, SendAvc or PumpStream.
class Bus {
public:
    virtual ~Bus() = default;

    /// Ports (cards) on this machine; 0 when there is no FireWire card or no access to one.
    virtual int PortCount() = 0;
    /// Opens port `port`; false when it cannot be opened. Required before anything below.
    virtual bool Open(int port) = 0;
    /// The nodes on the bus now, this machine's own excluded.
    virtual std::vector<BusNode> Nodes() = 0;
    /// Sends an AV/C command frame to the node's FCP command register and waits (bounded) for
    /// its final response; an INTERIM response is returned as it is.
    virtual AvcAnswer SendAvc(int node, std::span<const std::uint8_t> command) = 0;
    /// Handles what the bus has for the control side (a bus reset, say), without waiting.
    virtual void PollControl() = 0;
    /// Called after a bus reset (the node numbers may have changed).
    virtual void OnBusReset(std::function<void()> callback) = 0;

    /// Receives isochronous packets. Returns the channel the node's output plug was connected
    /// on (a point-to-point connection, or the broadcast channel 63 when the node has no plugs
    /// to connect), or none when reception could not start.
    using PacketSink = std::function<void(const IsoPacket& packet)>;
    virtual std::optional<int> StartReceive(int node, PacketSink sink) = 0;
    virtual void StopReceive() = 0;
    /// Sends a DV stream to the node's input plug: `fill` is asked for each source packet (480
    /// bytes) the cadence of the system has due; returning false ends the transmission.
    using PacketSource = std::function<bool(std::span<std::uint8_t, kSourcePacketBytes> packet)>;
    virtual std::optional<int> StartTransmit(int node, const formats::DvSystem& system,
                                             PacketSource fill) = 0;
    virtual void StopTransmit() = 0;
    /// Runs the stream: waits at most `waitMs` for packets and hands them to the callbacks.
    /// Answers the milliseconds after which to pump again, or none when the port went away
    /// (the card was removed).
    virtual std::optional<DWORD> PumpStream(DWORD waitMs) = 0;
};

/// Makes a bus on the real libraries (one per user of a port).
PLATFORM_API std::unique_ptr<Bus> MakeRaw1394Bus();

}  // namespace kt::media::ieee1394
