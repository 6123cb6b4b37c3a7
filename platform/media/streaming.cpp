/// Streaming on the one clock: the reference clock, StreamLoop, Worker and SourceFilter, all
/// driven by the event loop's background tasks.
#include "platform/media/streaming.h"

#include <thread>

#include "platform/com/object.h"
#include "platform/media/mediaerrors.h"
#include "platform/window/eventloop.h"

namespace kt::media {
namespace {

// Paces streaming work on one millisecond clock by turning due times into delays for background
// tasks. StreamLoop adds a unit's stream time to the start it was run with and waits for that
// moment, while Worker runs whenever it is woken. SourceFilter runs Produce in a StreamLoop and
// keeps the next due time, so a paused source continues where it left off.
class SystemClock final : public kt::com::ComObject<SystemClock, IReferenceClock> {
public:
    STDMETHOD(GetTime)(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        *time = ClockNow();
        return S_OK;
    }
};

/// Milliseconds from now until clock time `due`, rounded up (0 when due has passed).
DWORD MsUntil(REFERENCE_TIME due) {
    REFERENCE_TIME wait = due - ClockNow();
    if (wait <= 0) return 0;
    // Rounding up keeps a step from running before its unit is due: 15,000 units become 2 ms, not
    // 1.
    REFERENCE_TIME ms = (wait + kUnitsPerMs - 1) / kUnitsPerMs;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(ms);
}

}  // namespace

REFERENCE_TIME ClockNow() { return REFERENCE_TIME(kt::window::NowMs()) * kUnitsPerMs; }

ComPtr<IReferenceClock> CreateSystemClock() { return SystemClock::Make(); }

// ---------------------------------------------------------------------------
// StreamLoop

struct StreamLoop::State {
    Step step;
    std::atomic<REFERENCE_TIME> start{0};
};

StreamLoop::StreamLoop(Step step, std::string name) : state_(std::make_shared<State>()) {
    state_->step = std::move(step);
    task_ = std::make_unique<kt::window::BackgroundTask>(
        [s = state_]() -> std::optional<DWORD> {
            // Run changes start only after stopping the task, so one value serves the whole step.
            // With start 50,000,000, a next unit at 333,667 and the clock at 50,010,000, the wait
            // is 33 ms.
            const REFERENCE_TIME start = s->start;
            std::optional<REFERENCE_TIME> next = s->step(ClockNow() - start);
            if (!next) return std::nullopt;
            return MsUntil(start + *next);
        },
        std::move(name));
}

StreamLoop::~StreamLoop() { task_->Stop(); }

void StreamLoop::Run(REFERENCE_TIME start, REFERENCE_TIME firstDue) {
    task_->Stop();
    state_->start = start;
    task_->Start(MsUntil(start + firstDue));
}

void StreamLoop::Stop() { task_->Stop(); }

bool StreamLoop::IsActive() const { return task_->IsActive(); }

// ---------------------------------------------------------------------------
// Worker

struct Worker::State {
    std::function<void()> work;
    std::mutex mutex;
    bool pending = false;    // woken since the last run began
    bool scheduled = false;  // the task is started and will look at `pending`
};

Worker::Worker(std::function<void()> work, std::string name) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    task_ = std::make_unique<kt::window::BackgroundTask>(
        [s = state_]() -> std::optional<DWORD> {
            {
                std::lock_guard lock(s->mutex);
                // Cleared before the work, not after, so that a wake arriving during the work sets
                // it again and causes another run.
                s->pending = false;
            }
            s->work();
            // Testing pending and clearing scheduled under one lock loses no wake: Wake either is
            // seen here or finds scheduled false and starts the task itself.
            std::lock_guard lock(s->mutex);
            if (s->pending) return 0;
            s->scheduled = false;
            return std::nullopt;
        },
        std::move(name));
}

Worker::~Worker() { task_->Stop(); }

void Worker::Wake() {
    {
        std::lock_guard lock(state_->mutex);
        state_->pending = true;
        if (state_->scheduled) return;
        state_->scheduled = true;
    }
    // A run that has just decided to end may still count as active for a moment.
    while (!task_->Start(0)) std::this_thread::yield();
}

void Worker::Stop() {
    // The flags are reset once the task has ended; a scheduled left true would make the next Wake
    // return without starting anything.
    task_->Stop();
    std::lock_guard lock(state_->mutex);
    state_->scheduled = false;
    state_->pending = false;
}

// ---------------------------------------------------------------------------
// SourceFilter

SourceFilter::SourceFilter(const CLSID& clsid, bool live, std::string loopName)
    : Filter(clsid, AM_FILTER_MISC_FLAGS_IS_SOURCE),
      live_(live),
      loop_(
          [this](REFERENCE_TIME now) {
              std::optional<REFERENCE_TIME> next = Produce(now);
              std::lock_guard lock(nextMutex_);
              nextDue_ = next;
              return next;
          },
          std::move(loopName)) {}

HRESULT SourceFilter::OnPause() {
    if (state() == State_Paused && loop_.IsActive()) {
        // From running: stop sending, keep the position.
        loop_.Stop();
    }
    return live_ ? VFW_S_CANT_CUE : S_OK;
}

HRESULT SourceFilter::OnRun(REFERENCE_TIME start) {
    std::optional<REFERENCE_TIME> due;
    {
        std::lock_guard lock(nextMutex_);
        // FirstDue counts only for the first run after a stop. After a pause the kept time is
        // used: a unit due at 333,667, run again with start 80,000,000, goes out at 80,333,667.
        if (!started_) {
            nextDue_ = FirstDue();
            started_ = true;
        }
        due = nextDue_;
    }
    // Called without nextMutex_, because Run waits for a step in progress and that step takes the
    // same mutex. A stream that has ended has no due time and stays idle.
    if (due) loop_.Run(start, *due);
    return S_OK;
}

void SourceFilter::OnStop() {
    // The loop stops first, since a step still finishing would store its next due time over the
    // reset.
    loop_.Stop();
    std::lock_guard lock(nextMutex_);
    nextDue_.reset();
    started_ = false;
}

}  // namespace kt::media
