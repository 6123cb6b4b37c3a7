/// The generic DV device filter: a live DV source over a DvDevice back end, with the device's
/// transport, device and timecode interfaces, a capture pin and an input pin for transmit.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/dv_device.h"
#include "platform/media/streaming.h"
#include "platform/media/with.h"

namespace kt::media {

/// Frames a pin let through and lost since its filter last started streaming.
class PLATFORM_API FrameCounts {
public:
    void Reset();
    void Delivered() { ++delivered_; }
    /// `frame`: the stream's frame number, kept for GetDroppedInfo (the first ones only).
    void Dropped(LONG frame);
    LONG NumDropped() const { return dropped_; }
    LONG NumNotDropped() const { return delivered_; }
    /// Up to `size` frame numbers of the first drops.
    LONG DroppedInfo(LONG size, LONG* frames) const;

    static constexpr std::size_t kKeptDrops = 64;

private:
    std::atomic<LONG> dropped_{0};
    std::atomic<LONG> delivered_{0};
    mutable std::mutex mutex_;
    std::vector<LONG> first_;
};

/// A pin of the device with its frame counts (IAMDroppedFrames).
template <class Base>
class CountingPin final : public With<Base, IAMDroppedFrames> {
public:
    using With<Base, IAMDroppedFrames>::With;

    STDMETHOD(GetNumDropped)(LONG* dropped) override {
        if (!dropped) return E_POINTER;
        *dropped = counts.NumDropped();
        return S_OK;
    }
    STDMETHOD(GetNumNotDropped)(LONG* delivered) override {
        if (!delivered) return E_POINTER;
        *delivered = counts.NumNotDropped();
        return S_OK;
    }
    STDMETHOD(GetDroppedInfo)(LONG size, LONG* frames, LONG* copied) override {
        if (!frames || !copied) return E_POINTER;
        if (size < 0) return E_INVALIDARG;
        *copied = counts.DroppedInfo(size, frames);
        return S_OK;
    }
    STDMETHOD(GetAverageFrameSize)(LONG* bytes) override {
        if (!bytes) return E_POINTER;
        *bytes = frameBytes;
        return S_OK;
    }

    FrameCounts counts;
    LONG frameBytes = 0;
};

/// The DV camera and VCR device filter, one class per back end (the class id it is made with).
///
/// Pins: "DV Out", the capture pin (PIN_CATEGORY_CAPTURE, MEDIATYPE_Interleaved / dvsd with
/// the device's DVINFO, one whole DV frame per sample); no preview pin, so a preview goes
/// through a Smart Tee; "DV In", which takes interleaved DV for transmit (TakeInput). Both
/// answer IAMDroppedFrames: the capture pin counts frames sent and frames lost (gaps in the
/// device's count, damaged frames, a full pool downstream, polls missed), the input pin frames
/// taken and frames the device could not take.
///
/// The filter answers IAMExtTransport, IAMExtDevice, IAMTimecodeReader and
/// IPersistPropertyBag, all passed to the device. While the graph runs it polls the device on
/// its streaming thread (DvDevice::Poll) and sends each frame it hands; nothing is sent while
/// paused (a live source: VFW_S_CANT_CUE). An unplugged device stops the stream and reports
/// EC_DEVICE_LOST once; a tape that runs to its end reports EC_END_OF_TAPE once (again after
/// it moved once more).
class PLATFORM_API DvDeviceFilter final
    : public With<SourceFilter, IAMExtDevice, IAMTimecodeReader, IPersistPropertyBag> {
public:
    DvDeviceFilter(const CLSID& clsid, std::shared_ptr<DvDevice> device, DvDeviceOpener opener);
    ~DvDeviceFilter() override;

    /// The device this filter drives.
    DvDevice& device() const { return *device_; }

    // IPersist (of IBaseFilter and IPersistPropertyBag)
    STDMETHOD(GetClassID)(CLSID* clsid) override;

    // IPersistPropertyBag: the device's bag names it by DevicePath; Load opens that device.
    STDMETHOD(InitNew)() override;
    STDMETHOD(Load)(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHOD(Save)(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

    // IAMExtDevice
    STDMETHOD(GetCapability)(LONG capability, LONG* value, double* doubleValue) override;
    STDMETHOD(get_ExternalDeviceID)(LPOLESTR* id) override;
    STDMETHOD(get_ExternalDeviceVersion)(LPOLESTR* version) override;
    STDMETHOD(put_DevicePower)(LONG powerMode) override;
    STDMETHOD(get_DevicePower)(LONG* powerMode) override;
    STDMETHOD(Calibrate)(LONG_PTR event, LONG mode, LONG* status) override;
    STDMETHOD(put_DevicePort)(LONG port) override;
    STDMETHOD(get_DevicePort)(LONG* port) override;

    // IAMTimecodeReader
    STDMETHOD(GetTCRMode)(LONG param, LONG* value) override;
    STDMETHOD(SetTCRMode)(LONG param, LONG value) override;
    STDMETHOD(put_VITCLine)(LONG line) override;
    STDMETHOD(get_VITCLine)(LONG* line) override;
    STDMETHOD(GetTimecode)(TIMECODE_SAMPLE* sample) override;

protected:
    void* GetInterface(REFIID iid) override;
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    HRESULT OnPause() override;
    HRESULT OnRun(REFERENCE_TIME start) override;
    void OnStop() override;
    std::optional<REFERENCE_TIME> Produce(REFERENCE_TIME streamNow) override;
    REFERENCE_TIME FirstDue() override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;

private:
    class Transport;
    /// Gives the pins the device's stream type and frame size.
    void DescribeStream();
    void SendFrame(const DvStreamPoll& frame);
    /// Counts the frame numbered `sequence` as lost.
    void Lose(std::int64_t sequence);

    std::shared_ptr<DvDevice> device_;
    const DvDeviceOpener opener_;
    std::unique_ptr<Transport> transport_;  // IAMExtTransport, a part of this object
    CountingPin<OutputPin>* capture_;
    CountingPin<InputPin>* input_;

    // Streaming state: touched by Produce, and by the state handlers while it does not run.
    bool streaming_ = false;            // paused or running since the last stop
    bool resync_ = true;                // the next frame starts afresh (no drops counted before it)
    bool halted_ = false;               // downstream wants no more until the next run
    bool lostReported_ = false;         // EC_DEVICE_LOST sent
    bool endReported_ = false;          // EC_END_OF_TAPE sent
    bool gap_ = false;                  // frames lost since the last one sent
    bool inputRefused_ = false;         // an input frame was refused (reported once)
    std::optional<std::int64_t> last_;  // the device's frame number handled last
    std::int64_t first_ = 0;            // the first number of the stream: media time 0
    bool started_ = false;              // first_ is set
};

}  // namespace kt::media
