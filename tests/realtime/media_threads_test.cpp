// The media layer's streaming rules where they matter, with streaming on threads of its own:
// one streaming call at a time per filter, Stop waiting for a call in progress, no sample
// after end of stream, and bounded pools when a branch falls behind.
#include <gtest/gtest.h>

#include <thread>

#include "platform/media/tees.h"
#include "platform/media/with.h"
#include "tests/realtime/realtime_support.h"

namespace kt::realtime {
namespace {

using media::MakeObject;

/// A renderer with two inputs, fed by two sources on two streaming threads. Each Receive waits
/// (with a bound) for another Receive to come in beside it, which the filter's stream lock
/// must prevent.
class TwoInputSink final : public media::Filter {
public:
    TwoInputSink() : Filter(GUID_NULL, AM_FILTER_MISC_FLAGS_IS_RENDERER) {
        AddInputPin(u"A", {DvType()});
        AddInputPin(u"B", {DvType()});
    }
    int MostInside() const { return mostInside_; }
    LONGLONG Received(int pin) const { return received_[pin]; }

protected:
    HRESULT Receive(media::InputPin& pin, IMediaSample*) override {
        std::unique_lock lock(mutex_);
        ++inside_;
        mostInside_ = std::max(mostInside_, inside_);
        changed_.notify_all();
        changed_.wait_for(lock, 30ms, [this] { return inside_ > 1; });
        --inside_;
        ++received_[&pin == Input(0) ? 0 : 1];
        return S_OK;
    }
    HRESULT EndOfStream(media::InputPin&) override { return S_OK; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int mostInside_ = 0;
    std::atomic<LONGLONG> received_[2] = {0, 0};
};

TEST(StreamingThreads, OneStreamingCallAtATimePerFilter) {
    Graph g;
    auto a = MakeObject<Pusher>();
    auto b = MakeObject<Pusher>();
    auto sink = MakeObject<TwoInputSink>();
    g.Add(a.Get(), u"A");
    g.Add(b.Get(), u"B");
    g.Add(sink.Get(), u"Sink");
    g.Link(a->Output(), sink->Input(0));
    g.Link(b->Output(), sink->Input(1));
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return sink->Received(0) >= 8 && sink->Received(1) >= 8; }, 20s));
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(sink->MostInside(), 1) << "two streaming threads were inside one filter at once";
}

TEST(StreamingThreads, StopWaitsForTheSampleInProgress) {
    Graph g;
    auto source = MakeObject<Pusher>();
    auto sink = MakeObject<Sink>();
    Flag rendering, stopping, stopReturned, rendered;
    std::atomic<bool> overlapped{false};
    std::atomic<bool> first{true};
    // The first sample's rendering lasts until Stop has begun, and a little longer: Stop must
    // not return meanwhile.
    sink->onRender = [&](LONGLONG) {
        if (!first.exchange(false)) return;
        rendering.Set();
        EXPECT_TRUE(stopping.WaitFor(20s));
        if (stopReturned.WaitFor(300ms)) overlapped = true;
        rendered.Set();
    };
    sink->onStop = [&] { stopping.Set(); };
    g.Add(source.Get(), u"Source");
    g.Add(sink.Get(), u"Sink");
    g.Link(source->Output(), sink->Input());
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(rendering.WaitFor(20s));
    // The sink alone, as the graph stops a renderer before its source.
    EXPECT_EQ(sink->Stop(), S_OK);
    stopReturned.Set();
    ASSERT_TRUE(rendered.WaitFor(20s));
    EXPECT_FALSE(overlapped) << "Stop returned while a sample was still being rendered";
    EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST(StreamingThreads, NoSampleIsTakenAfterEndOfStreamUntilTheFilterStops) {
    Graph g;
    auto source = MakeObject<Pusher>(5);
    auto sink = MakeObject<Sink>();
    g.Add(source.Get(), u"Source");
    g.Add(sink.Get(), u"Sink");
    g.Link(source->Output(), sink->Input());
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return sink->Input()->AtEndOfStream(); }, 20s));
    EXPECT_EQ(sink->SamplesRendered(), 5);

    // A late sample from another streaming thread, in a buffer of the source's pool.
    HRESULT late = S_OK;
    std::thread([&] {
        ComPtr<IMediaSample> sample;
        ASSERT_EQ(source->Output()->Allocator()->GetBuffer(sample.Put(), nullptr, nullptr, 0),
                  S_OK);
        sample->SetActualDataLength(LONG(formats::kDv525.frameBytes));
        late = sink->Input()->Receive(sample.Get());
    }).join();
    EXPECT_EQ(late, VFW_E_SAMPLE_REJECTED_EOS);
    EXPECT_EQ(sink->SamplesRendered(), 5);

    // Stopped and run again, the stream starts afresh.
    EXPECT_EQ(g.control->Stop(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return sink->SamplesRendered() == 10; }, 20s));
}

TEST(StreamingThreads, AStalledPreviewCostsItsPoolAndDropsWhileTheCaptureGetsEveryFrame) {
    Graph g;
    auto source = MakeObject<Pusher>(45);
    auto tee = MakeObject<media::SmartTee>();
    auto capture = MakeObject<Sink>();
    auto preview = MakeObject<Sink>();
    Flag released;
    std::atomic<bool> first{true};
    preview->onRender = [&](LONGLONG) {
        if (first.exchange(false)) {
            EXPECT_TRUE(released.WaitFor(30s));
        }
    };
    g.Add(source.Get(), u"Source");
    g.Add(tee.Get(), u"Tee");
    g.Add(capture.Get(), u"Capture");
    g.Add(preview.Get(), u"Preview");
    g.Link(source->Output(), tee->Input());
    g.Link(tee->Output(0), capture->Input());
    g.Link(tee->Output(1), preview->Input());
    ASSERT_EQ(g.control->Run(), S_OK);
    // The preview holds its first picture while the whole tape goes to the capture.
    ASSERT_TRUE(WaitUntil([&] { return capture->Input()->AtEndOfStream(); }, 30s));
    EXPECT_EQ(capture->SamplesRendered(), 45);
    EXPECT_EQ(source->Refused(), 0);
    released.Set();
    ASSERT_TRUE(WaitUntil([&] { return preview->Input()->AtEndOfStream(); }, 30s));
    // Behind by the whole tape, the preview kept no more than its pool: the one it held and
    // the ones queued behind it; the rest were dropped for the preview only.
    EXPECT_LE(preview->SamplesRendered(), 1 + media::SmartTee::kPreviewBuffers);
    EXPECT_EQ(tee->PreviewDropped() + tee->PreviewDelivered(), 45);
    EXPECT_EQ(g.control->Stop(), S_OK);
}

}  // namespace
}  // namespace kt::realtime
