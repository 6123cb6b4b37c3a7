/// The tees: the Smart Tee (capture and preview from one stream; the preview drops frames
/// rather than hold the capture up) and the Infinite Pin Tee (one more output each time one is
/// connected).
#pragma once

#include <deque>

#include "platform/media/filter.h"
#include "platform/media/streaming.h"

namespace kt::media {

/// CLSID_SmartTee. "Capture" gets every sample, passed on as it is, on the streaming thread.
/// "Preview" gets a copy, queued for its own worker: when the preview branch has not taken the
/// previous copies yet (its small pool is used up), the sample is dropped for the preview only.
class PLATFORM_API SmartTee final : public Filter {
public:
    SmartTee();
    ~SmartTee() override;

    /// Preview samples dropped and delivered since the filter was created.
    LONGLONG PreviewDropped() const { return dropped_; }
    LONGLONG PreviewDelivered() const { return delivered_; }

    /// Samples in the preview pool: at most this many wait for the preview branch.
    static constexpr LONG kPreviewBuffers = 2;

protected:
    HRESULT OnConnect(Pin& pin) override;
    void OnDisconnect(Pin& pin) override;
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    void OnStop() override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;
    HRESULT EndOfStream(InputPin& pin) override;
    HRESULT BeginFlush(InputPin& pin) override;

private:
    void DeliverPreview();  // the worker

    OutputPin* capture_;
    OutputPin* preview_;
    std::mutex queueMutex_;
    std::deque<ComPtr<IMediaSample>> queue_;  // bounded by the preview pool
    bool endPending_ = false;                 // end of stream after the queued samples
    std::atomic<LONGLONG> dropped_{0};
    std::atomic<LONGLONG> delivered_{0};
    Worker worker_;
};

/// CLSID_InfTee. Every sample goes to every connected output; a new free output appears each
/// time one is connected.
class PLATFORM_API InfiniteTee final : public Filter {
public:
    InfiniteTee();

protected:
    HRESULT OnConnect(Pin& pin) override;
    void OnDisconnect(Pin& pin) override;
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;

private:
    int outputs_ = 0;  // outputs created so far (names "Output1", "Output2" ...)
};

}  // namespace kt::media
