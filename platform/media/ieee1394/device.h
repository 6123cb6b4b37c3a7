/// A FireWire DV camcorder or deck as a DvDevice: transport, device type, timecode and raw AV/C
/// commands on a control thread, the DV stream in and out on a stream thread of its own, whole
/// frames handed to the filter through a bounded queue.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/dv_device.h"
#include "platform/media/ieee1394/avc.h"
#include "platform/media/ieee1394/bus.h"
#include "platform/window/eventloop.h"

namespace kt::media::ieee1394 {

/// Makes the buses devices and the listing use (tests put a fake here; null: the real one).
using BusFactory = std::function<std::unique_ptr<Bus>()>;
PLATFORM_API void SetBusFactory(BusFactory factory);
PLATFORM_API std::unique_ptr<Bus> MakeBus();

/// What the listing learnt of a camcorder or deck.
struct CameraInfo {
    int port = 0;
    BusNode node;
    avc::Subunits subunits;
    const formats::DvSystem* system = &formats::kDv525;  ///< from OUTPUT SIGNAL MODE
};

/// "DevicePath" of a device: "ieee1394-" and its GUID in 16 hex digits.
PLATFORM_API std::u16string DevicePathOf(std::uint64_t guid);
PLATFORM_API std::optional<std::uint64_t> GuidOfDevicePath(std::u16string_view path);

/// Frames the bounded queue holds between the stream thread and the filter: a quarter second.
inline constexpr std::size_t kQueueFrames = 8;
/// How long a window-thread call waits for the device's answer (the control thread may be in
/// another transaction; libavc1394 gives up on a silent device after two tries of 200 ms).
inline constexpr DWORD kAnswerWaitMs = 600;
/// Control thread: timecode read every 100 ms, transport state every 500 ms.
inline constexpr DWORD kTimecodePollMs = 100;
inline constexpr DWORD kStatePollMs = 500;

class PLATFORM_API Ieee1394Device final : public DvDevice {
public:
    explicit Ieee1394Device(const CameraInfo& info);
    ~Ieee1394Device() override;

    std::uint64_t Guid() const { return info_.node.guid; }
    bool IsPresent() const { return present_; }

    // --- DvDevice
    const formats::DvSystem& System() const override;
    DVINFO StreamInfo() const override;
    std::u16string DevicePath() const override { return DevicePathOf(Guid()); }
    std::string DebugName() const override { return "IEEE 1394 DV device"; }
    bool CanRecord() const override;

    HRESULT SetMode(LONG mode) override;
    HRESULT GetMode(LONG* mode) override;
    HRESULT GetRate(double* rate) override;
    HRESULT DeviceType(LONG* type) override;
    HRESULT ReadTimecode(DWORD* bcd) override;
    HRESULT RawCommand(BYTE* frame, LONG* length) override;

    void StartStream() override;
    void StopStream() override;
    DvStreamPoll Poll(REFERENCE_TIME clock) override;
    bool ReadFrame(const DvStreamPoll& frame, std::span<std::uint8_t> out) override;
    bool TakeInput(std::span<const std::uint8_t> frame, std::string* why) override;

    /// What happened to the stream (tests and debug output).
    struct Counts {
        DvFrameAssembler::Stats bus;  ///< the assembler's counts
        std::uint64_t queueFull = 0;  ///< whole frames dropped: the filter did not keep up
        std::uint64_t sent = 0;       ///< frames transmitted
        std::uint64_t repeated = 0;   ///< frames sent again: transmit ran short
    };
    Counts GetCounts() const;

private:
    struct Job;
    std::shared_ptr<Job> Submit(avc::Frame command);
    /// Waits for a job's answer, letting the window handle its events meanwhile.
    static bool Await(Job& job);

    // Control thread.
    std::optional<DWORD> ControlStep();
    void Locate();
    void Probe();
    avc::Frame Ask(const avc::Frame& command, AvcAnswer::Status* status = nullptr);

    // Stream thread.
    std::optional<DWORD> StreamStep();
    void OnFrame(const AssembledFrame& frame);
    bool Fill(std::span<std::uint8_t, kSourcePacketBytes> packet);
    void StopBusStream();

    CameraInfo info_;
    std::unique_ptr<Bus> bus_;
    std::atomic<bool> present_{true};
    std::atomic<bool> controlReset_{false};
    std::atomic<bool> streamReset_{false};

    mutable std::mutex mutex_;  // guards what follows
    std::deque<std::shared_ptr<Job>> jobs_;
    int node_ = -1;
    int streamNode_ = -1;  // the node the stream was started on
    LONG type_ = 0;
    LONG mode_ = ED_MODE_STOP;
    DWORD timecode_ = 0;
    int timecodeMisses_ = 0;
    const formats::DvSystem* system_;
    std::optional<DVINFO> streamInfo_;  // from the first whole frame of the stream
    bool opened_ = false;
    ULONGLONG nextTimecode_ = 0;
    ULONGLONG nextState_ = 0;
    // The deck said it moves forward since the last command; then it said it stopped there by
    // itself: the tape ran to its end (until the next command, or it moves again).
    bool deckMoving_ = false;
    bool endOfTape_ = false;
    std::int64_t endOfTapeSequence_ = 0;  // its number once answered, after the last frame's
    REFERENCE_TIME endOfTapeTime_ = 0;

    // The capture stream: whole frames waiting for the filter, numbered as the bus had them.
    struct Queued {
        std::int64_t sequence;
        REFERENCE_TIME time;
        std::vector<std::uint8_t> data;
    };
    std::deque<Queued> queue_;
    std::vector<std::vector<std::uint8_t>> spare_;  // buffers of frames taken
    std::int64_t sequence_ = 0;
    std::int64_t handed_ = 0;
    bool streamWanted_ = false;
    bool transmitWanted_ = false;
    bool streamRunning_ = false;  // receiving or transmitting on the bus
    bool transmitting_ = false;
    Counts counts_;

    // Transmit: frames from the input pin, and the one being sent.
    std::deque<std::vector<std::uint8_t>> transmit_;
    std::vector<std::uint8_t> sending_;
    std::size_t sendingAt_ = 0;
    kt::window::Event room_{kt::window::Event::ResetMode::Auto};

    DvFrameAssembler assembler_;
    std::unique_ptr<kt::window::BackgroundTask> control_;
    std::unique_ptr<kt::window::BackgroundTask> stream_;
};

}  // namespace kt::media::ieee1394
