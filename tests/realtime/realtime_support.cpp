// Helpers of the real-thread tier.
#include "tests/realtime/realtime_support.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/com/combase.h"
#include "platform/media/interfaces.h"
#include "platform/media/uuids.h"

namespace kt::realtime {

// Gives tests a small graph whose frames can be followed by number across real threads. Pusher
// delivers blank frames from its streaming thread and stamps each with its number as the media
// time. Sink hands that number to a test's hook, and Graph joins the filters and stops them at the
// end. The test meanwhile sits in WaitUntil, which runs the calling thread's Qt events until a
// condition holds or the time runs out.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    // Wakes the dispatcher's wait so that a condition a streaming thread changed is seen soon.
    QTimer wake;
    // WaitForMoreEvents blocks until an event comes, so without this 5 ms tick neither the
    // condition nor the deadline would be looked at on a quiet thread.
    wake.start(5);
    QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher();
    while (!done()) {
        // Asks once more at the deadline, since the condition may have come true after the loop's
        // own test.
        if (Clock::now() >= deadline) return done();
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// ---------------------------------------------------------------------------

Pusher::Pusher(LONGLONG frames)
    : SourceFilter(GUID_NULL, /*live=*/false, "pusher"),
      frames_(frames),
      blank_(formats::kDv525.frameBytes) {
    AddOutputPin(u"Out", {DvType()});
}

// Stops the streaming thread here, while blank_ and the counters that Produce uses still exist;
// members are destroyed after this body.
Pusher::~Pusher() { Loop().Stop(); }

void Pusher::DecideBufferSize(media::OutputPin&, ALLOCATOR_PROPERTIES& props) {
    props.cBuffers = 4;
    // One buffer holds exactly one whole frame.
    props.cbBuffer = LONG(blank_.size());
    props.cbAlign = 1;
    props.cbPrefix = 0;
}

void Pusher::OnStop() {
    SourceFilter::OnStop();
    // A later run numbers its frames from 0 again, while sent_ and refused_ go on adding up over
    // runs.
    next_ = 0;
}

std::optional<REFERENCE_TIME> Pusher::Produce(REFERENCE_TIME) {
    // With frames_ = 2, the calls deliver frames 0 and 1, and the third sends end of stream and
    // returns no next time.
    if (frames_ > 0 && next_ >= frames_) {
        Output()->DeliverEndOfStream();
        return std::nullopt;
    }
    media::SampleProps props;
    props.start = media::DvFrameTime(formats::kDv525, next_);
    props.mediaStart = next_;
    props.mediaStop = next_ + 1;
    // A refused frame still counts as sent and uses up its number, so Sent() includes Refused().
    if (FAILED(Output()->DeliverBytes(blank_, props))) ++refused_;
    ++sent_;
    ++next_;
    return media::DvFrameTime(formats::kDv525, next_);
}

// ---------------------------------------------------------------------------

Sink::Sink() : RendererFilter(GUID_NULL, {DvType()}) {}

HRESULT Sink::Render(IMediaSample* sample) {
    // A sample without a media time is reported as frame -1.
    if (onRender) onRender(media::GetSampleProps(sample).mediaStart.value_or(-1));
    return S_OK;
}

void Sink::OnStop() {
    RendererFilter::OnStop();
    if (onStop) onStop();
}

// ---------------------------------------------------------------------------

Graph::Graph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    control = graph.As<IMediaControl>();
}

Graph::~Graph() {
    // control is null when the graph could not be created, because EXPECT_EQ records the failure
    // and lets the constructor go on.
    if (control) control->Stop();
}

void Graph::Add(IBaseFilter* filter, const char16_t* name) {
    EXPECT_EQ(graph->AddFilter(filter, name), S_OK);
}

void Graph::Link(IPin* out, IPin* in) { EXPECT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK); }

}  // namespace kt::realtime
