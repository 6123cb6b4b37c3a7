/// The bus on the real FireWire libraries: libraw1394 for ports, nodes and isochronous
/// reception, librom1394 for the configuration ROMs, libavc1394 for AV/C transactions and
/// libiec61883 for plug connections and DV transmission.
#include <libavc1394/avc1394.h>
#include <libavc1394/rom1394.h>
#include <libiec61883/iec61883.h>
#include <libraw1394/raw1394.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <mutex>

#include "platform/media/ieee1394/avc.h"
#include "platform/media/ieee1394/bus.h"

namespace kt::media::ieee1394 {
namespace {

// The upper ten bits select the local bus and the low six bits hold the node number, so node 2 is
// addressed as 0xFFC0 | 2 = 0xFFC2.
constexpr nodeid_t kLocalBus = 0xFFC0;
constexpr int kBroadcastChannel = 63;
/// Receive buffer: 1000 packets, an eighth of a second; woken every 100 packets.
constexpr unsigned kRecvBufferPackets = 1000;
// At 8000 bus cycles a second, 100 packets take 12.5 ms, which is the batch size in which received
// packets reach the sink.
constexpr int kRecvIrqInterval = 100;
/// AV/C retries after the first attempt (libavc1394 waits for each answer in turn).
constexpr int kAvcRetries = 2;

// Taken from the steady clock, so packet times don't jump when the wall clock is set. Only
// differences between them mean anything.
std::uint64_t HostMicros() {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

/// Waits up to `ms` for the handle's descriptor; true when there is something to handle.
bool Readable(raw1394handle_t handle, int ms) {
    // A timeout and an interrupted poll both give false, and the caller simply tries again on its
    // next round. With `ms` 0 the call doesn't block.
    pollfd p{raw1394_get_fd(handle), POLLIN | POLLPRI, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLPRI)) != 0;
}

/// Which bus a handle belongs to: libiec61883 takes the handle's user data for itself while it
/// transmits, so the handlers find their bus here.
std::mutex& HandlesMutex() {
    static std::mutex m;
    return m;
}
// The map is returned by reference without a lock, so a caller holds HandlesMutex() for as long as
// it uses it, as Open, Of and the destructor do.
std::map<raw1394handle_t, class Raw1394Bus*>& Handles() {
    static std::map<raw1394handle_t, Raw1394Bus*> m;
    return m;
}

// Works through two handles on one port, so that a slow AV/C transaction on control_ doesn't hold
// up the packets on stream_. Open makes both. StartReceive or StartTransmit then sets up a plug
// connection and a stream, and PumpStream dispatches the library's handlers, which call the sink
// or the source. Receiving and transmitting exclude each other because they share stream_, the
// peer, the plugs and the channel.
class Raw1394Bus final : public Bus {
public:
    // The streams are stopped first because that still needs stream_. Each handle leaves the map
    // before it is destroyed, so no entry outlives its handle.
    ~Raw1394Bus() override {
        StopReceive();
        StopTransmit();
        std::lock_guard lock(HandlesMutex());
        for (raw1394handle_t h : {control_, stream_}) {
            if (!h) continue;
            Handles().erase(h);
            raw1394_destroy_handle(h);
        }
    }

    int PortCount() override {
        // A temporary handle bound to no port, so the ports can be counted before Open;
        // ListCameras does just that.
        raw1394handle_t h = raw1394_new_handle();
        if (!h) return 0;  // no FireWire stack, or no access to it
        const int ports = raw1394_get_port_info(h, nullptr, 0);
        raw1394_destroy_handle(h);
        return ports < 0 ? 0 : ports;
    }

    bool Open(int port) override {
        if (control_) return true;
        control_ = raw1394_new_handle_on_port(port);
        stream_ = raw1394_new_handle_on_port(port);
        if (!control_ || !stream_) {
            if (control_) raw1394_destroy_handle(control_);
            if (stream_) raw1394_destroy_handle(stream_);
            // Both are null again after a failure, so the other methods see an unopened bus and
            // Open can be retried.
            control_ = stream_ = nullptr;
            return false;
        }
        std::lock_guard lock(HandlesMutex());
        for (raw1394handle_t h : {control_, stream_}) {
            // Entered in the map before the reset handler is set, since ResetHandler finds its bus
            // only through the map.
            Handles()[h] = this;
            raw1394_set_bus_reset_handler(h, &Raw1394Bus::ResetHandler);
        }
        return true;
    }

    std::vector<BusNode> Nodes() override {
        std::vector<BusNode> out;
        if (!control_) return out;
        const int count = raw1394_get_nodecount(control_);
        // The mask drops the bus number, 0xFFC1 becoming 1, to compare with the bare numbers of
        // the loop. The computer's own node is then left out.
        const int local = raw1394_get_local_id(control_) & 0x3F;
        for (int n = 0; n < count; ++n) {
            if (n == local) continue;
            BusNode node;
            node.node = n;
            node.guid = rom1394_get_guid(control_, nodeid_t(kLocalBus | n));
            rom1394_directory dir{};
            // A node whose ROM can't be read is still returned, but with the GUID and node number
            // alone; ListPort passes over it unless `avc` is set.
            if (rom1394_get_directory(control_, nodeid_t(kLocalBus | n), &dir) >= 0) {
                node.avc = rom1394_get_node_type(&dir) == ROM1394_NODE_TYPE_AVC;
                if (dir.nr_textual_leafs > 0 && dir.textual_leafs[0])
                    node.vendor = dir.textual_leafs[0];
                // The second text leaf is taken as the model, and the label stands in only when
                // there is none.
                if (dir.nr_textual_leafs > 1 && dir.textual_leafs[1])
                    node.model = dir.textual_leafs[1];
                else if (dir.label)
                    node.model = dir.label;
                rom1394_free_directory(&dir);
            }
            out.push_back(std::move(node));
        }
        return out;
    }

    AvcAnswer SendAvc(int node, std::span<const std::uint8_t> command) override {
        AvcAnswer answer;
        if (!control_ || node < 0) return answer;
        std::vector<quadlet_t> request;
        for (std::uint32_t q : avc::ToQuadlets(command)) request.push_back(q);
        // Cleared just before the transaction, so that a reset seen earlier can't turn a plain
        // timeout into Aborted. ResetHandler sets it if a reset is dispatched on control_ while
        // the library waits.
        resetSeen_ = false;
        unsigned responseLength = 0;
        quadlet_t* response =
            avc1394_transaction_block2(control_, nodeid_t(kLocalBus | node), request.data(),
                                       int(request.size()), &responseLength, kAvcRetries);
        if (response) {
            answer.status = AvcAnswer::Status::Answered;
            // The response lies in the library's buffer, so it is converted before the close below
            // releases it.
            answer.response = avc::FromQuadlets(response, responseLength);
        } else {
            answer.status = resetSeen_ ? AvcAnswer::Status::Aborted : AvcAnswer::Status::Timeout;
        }
        avc1394_transaction_block_close(control_);
        return answer;
    }

    void PollControl() override {
        // Handles what is already pending without waiting. ListPort calls this first so that a
        // reset sets its `changed` mark before it decides whether to reuse the old list.
        if (control_ && Readable(control_, 0)) raw1394_loop_iterate(control_);
    }

    void OnBusReset(std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        onReset_ = std::move(callback);
    }

    std::optional<int> StartReceive(int node, PacketSink sink) override {
        if (!stream_ || receiving_ || transmitting_) return std::nullopt;
        sink_ = std::move(sink);
        peer_ = node;
        // Node numbers can change with a bus reset but the GUID doesn't, so Reconnect finds the
        // peer by it.
        peerGuid_ = rom1394_get_guid(stream_, nodeid_t(kLocalBus | node));
        // With -1 the library picks the plugs itself and writes back its choice, which
        // reconnecting and disconnecting need.
        oplug_ = iplug_ = -1;
        channel_ = iec61883_cmp_connect(stream_, nodeid_t(kLocalBus | node), &oplug_,
                                        raw1394_get_local_id(stream_), &iplug_, &bandwidth_);
        connected_ = channel_ >= 0;
        if (!connected_) channel_ = kBroadcastChannel;  // a device without plugs broadcasts
        // Starts at once (-1) and accepts packets of all tags (-1) without waiting for a sync
        // value (0). If either call fails, the stream and the plug connection are both undone.
        if (raw1394_iso_recv_init(stream_, &Raw1394Bus::RecvHandler, kRecvBufferPackets,
                                  kDataPacketBytes, std::uint8_t(channel_),
                                  RAW1394_DMA_PACKET_PER_BUFFER, kRecvIrqInterval) < 0 ||
            raw1394_iso_recv_start(stream_, -1, -1, 0) < 0) {
            raw1394_iso_shutdown(stream_);
            Disconnect(nodeid_t(kLocalBus | node), raw1394_get_local_id(stream_));
            return std::nullopt;
        }
        receiving_ = true;
        return channel_;
    }

    void StopReceive() override {
        if (!receiving_) return;
        raw1394_iso_stop(stream_);
        raw1394_iso_shutdown(stream_);
        receiving_ = false;
        // Uses peer_, not the number given at the start, because Reconnect may have moved it.
        Disconnect(nodeid_t(kLocalBus | peer_), raw1394_get_local_id(stream_));
    }

    std::optional<int> StartTransmit(int node, const formats::DvSystem& system,
                                     PacketSource fill) override {
        if (!stream_ || receiving_ || transmitting_) return std::nullopt;
        fill_ = std::move(fill);
        peer_ = node;
        peerGuid_ = rom1394_get_guid(stream_, nodeid_t(kLocalBus | node));
        oplug_ = iplug_ = -1;
        // The reverse of StartReceive: this computer is the output end and the device the input
        // end.
        channel_ = iec61883_cmp_connect(stream_, raw1394_get_local_id(stream_), &oplug_,
                                        nodeid_t(kLocalBus | node), &iplug_, &bandwidth_);
        connected_ = channel_ >= 0;
        if (!connected_) channel_ = kBroadcastChannel;
        xmit_ =
            iec61883_dv_xmit_init(stream_, system.is625 ? 1 : 0, &Raw1394Bus::XmitHandler, this);
        if (!xmit_ || iec61883_dv_xmit_start(xmit_, channel_) < 0) {
            if (xmit_) iec61883_dv_close(xmit_);
            xmit_ = nullptr;
            Disconnect(raw1394_get_local_id(stream_), nodeid_t(kLocalBus | node));
            return std::nullopt;
        }
        transmitting_ = true;
        return channel_;
    }

    void StopTransmit() override {
        if (!transmitting_) return;
        iec61883_dv_close(xmit_);  // stops the transmission first
        xmit_ = nullptr;
        transmitting_ = false;
        Disconnect(raw1394_get_local_id(stream_), nodeid_t(kLocalBus | peer_));
    }

    std::optional<DWORD> PumpStream(DWORD waitMs) override {
        if (!stream_) return std::nullopt;
        if (Readable(stream_, int(waitMs)) && raw1394_loop_iterate(stream_) < 0 &&
            (receiving_ || transmitting_))
            return std::nullopt;  // the card went away
        // ResetHandler only raises the flag. Reconnecting does its own transactions on stream_, so
        // it waits until the loop iteration that ran the handler has returned.
        if (streamReset_) {
            streamReset_ = false;
            Reconnect();
        }
        return 0;
    }

private:
    static Raw1394Bus* Of(raw1394handle_t handle) {
        std::lock_guard lock(HandlesMutex());
        auto it = Handles().find(handle);
        return it == Handles().end() ? nullptr : it->second;
    }

    static int ResetHandler(raw1394handle_t handle, unsigned int generation) {
        // Without the new generation number, later transactions on this handle would be refused as
        // belonging to the bus before the reset.
        raw1394_update_generation(handle, generation);
        Raw1394Bus* self = Of(handle);
        if (!self) return 0;
        if (handle == self->control_) self->resetSeen_ = true;
        if (handle == self->stream_) self->streamReset_ = true;
        // Copied under the lock but called outside it, so the callback may itself call OnBusReset
        // without deadlock. Both handles have this handler, so one reset can call it twice, and it
        // has to bear that.
        std::function<void()> callback;
        {
            std::lock_guard lock(self->mutex_);
            callback = self->onReset_;
        }
        if (callback) callback();
        return 0;
    }

    static raw1394_iso_disposition RecvHandler(raw1394handle_t handle, unsigned char* data,
                                               unsigned int len, unsigned char, unsigned char,
                                               unsigned char, unsigned int cycle,
                                               unsigned int dropped) {
        Raw1394Bus* self = Of(handle);
        if (self && self->sink_)
            self->sink_(IsoPacket{{data, len}, cycle % kCyclesPerSecond, HostMicros(), dropped});
        return RAW1394_ISO_OK;
    }

    static int XmitHandler(unsigned char* data, int blocks, unsigned int, void* callbackData) {
        auto* self = static_cast<Raw1394Bus*>(callbackData);
        if (blocks != 1) return 0;  // an empty packet this cycle
        return self->fill_(std::span<std::uint8_t, kSourcePacketBytes>(data, kSourcePacketBytes))
                   ? 0
                   : -1;
    }

    /// After a bus reset the connection is made again within the second the plugs allow, on the
    /// node that now has the peer's GUID.
    void Reconnect() {
        // A broadcast stream has no plug connection to restore.
        if (!connected_ || (!receiving_ && !transmitting_)) return;
        const int count = raw1394_get_nodecount(stream_);
        for (int n = 0; n < count; ++n)
            if (rom1394_get_guid(stream_, nodeid_t(kLocalBus | n)) == peerGuid_) peer_ = n;
        const nodeid_t peer = nodeid_t(kLocalBus | peer_), local = raw1394_get_local_id(stream_);
        if (receiving_)
            iec61883_cmp_reconnect(stream_, peer, &oplug_, local, &iplug_, &bandwidth_, channel_);
        else
            iec61883_cmp_reconnect(stream_, local, &oplug_, peer, &iplug_, &bandwidth_, channel_);
    }

    // The output end comes first: the device when receiving, this computer when transmitting.
    // Clearing connected_ makes a second call do nothing.
    void Disconnect(nodeid_t output, nodeid_t input) {
        if (connected_)
            iec61883_cmp_disconnect(stream_, output, oplug_, input, iplug_, unsigned(channel_),
                                    unsigned(bandwidth_));
        connected_ = false;
    }

    raw1394handle_t control_ = nullptr;  // AV/C and nodes: the control thread
    raw1394handle_t stream_ = nullptr;   // isochronous streams: the stream thread
    // Guards onReset_ only; the stream state below has no lock and relies on being used from one
    // thread.
    std::mutex mutex_;
    std::function<void()> onReset_;
    bool resetSeen_ = false;    // control handle: a reset during the transaction
    bool streamReset_ = false;  // stream handle: a reset to reconnect after

    PacketSink sink_;
    PacketSource fill_;
    iec61883_dv_t xmit_ = nullptr;
    bool receiving_ = false;
    bool transmitting_ = false;
    bool connected_ = false;
    int peer_ = -1;
    std::uint64_t peerGuid_ = 0;
    int channel_ = -1;
    int oplug_ = -1;
    int iplug_ = -1;
    // Filled in by the connect call and handed back on disconnect, so that the bus bandwidth
    // reserved for the connection is released.
    int bandwidth_ = 0;
};

}  // namespace

// The bus comes back unopened: PortCount works at once, while nodes, AV/C and streams need Open
// first.
std::unique_ptr<Bus> MakeRaw1394Bus() { return std::make_unique<Raw1394Bus>(); }

}  // namespace kt::media::ieee1394
