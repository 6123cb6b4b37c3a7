/// Helpers of the real-thread tier: bounded waits on the Qt driver, a paced push source and
/// sinks that show how streaming calls meet across threads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "formats/dv_frame.h"
#include "platform/media/filter.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/streaming.h"

namespace kt::realtime {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Runs the window thread's events until done() holds or the bound passes; true when it held.
/// The wait is Qt's wait for events, woken at least every few milliseconds to look at state
/// that streaming threads change without posting anything.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

/// A condition streaming threads set and tests wait for with a deadline.
class Flag {
public:
    void Set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool IsSet() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    /// Waits (without running window work) until set or the bound passes.
    bool WaitFor(std::chrono::milliseconds bound) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

/// Interleaved 525/60 DV, the type every filter here speaks.
inline media::MediaType DvType() {
    return media::MakeDvInterleavedType(formats::kDv525, media::EmptyDvInfo(formats::kDv525));
}

/// A push source on a streaming thread of its own: blank frames at the 525/60 frame rate, the
/// frame number as the media time, then end of stream after `frames` (0: never).
class Pusher final : public media::SourceFilter {
public:
    explicit Pusher(LONGLONG frames = 0);
    ~Pusher() override;
    LONGLONG Sent() const { return sent_; }
    /// The answers of Deliver that were failures, so far.
    LONGLONG Refused() const { return refused_; }

protected:
    void DecideBufferSize(media::OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    void OnStop() override;
    std::optional<REFERENCE_TIME> Produce(REFERENCE_TIME streamNow) override;

private:
    const LONGLONG frames_;
    LONGLONG next_ = 0;
    std::atomic<LONGLONG> sent_{0};
    std::atomic<LONGLONG> refused_{0};
    std::vector<BYTE> blank_;
};

/// A sink that counts what it renders; a hook may hold a sample's rendering up.
class Sink final : public media::RendererFilter {
public:
    Sink();
    /// Called on the streaming thread inside Render with the frame number.
    std::function<void(LONGLONG frame)> onRender;
    /// Called inside Stop, before Stop waits for streaming to finish.
    std::function<void()> onStop;

protected:
    HRESULT Render(IMediaSample* sample) override;
    void OnStop() override;
};

/// A graph of filters connected in order (each output 0 to the next input 0), stopped at the
/// end.
struct Graph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    Graph();
    ~Graph();
    void Add(IBaseFilter* filter, const char16_t* name);
    void Link(IPin* out, IPin* in);
};

}  // namespace kt::realtime
