/// Streaming work on the one clock: a source's paced loop (StreamLoop), a wakeable worker for
/// filters that decouple a branch (Worker), and SourceFilter, the base of push sources.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/media/filter.h"

namespace kt::window {
class BackgroundTask;
}

namespace kt::media {

/// The one clock as REFERENCE_TIME (the event loop's milliseconds x 10,000): what the graph's
/// reference clock answers and what sources pace themselves against.
PLATFORM_API REFERENCE_TIME ClockNow();

/// A graph reference clock on ClockNow (IReferenceClock).
PLATFORM_API ComPtr<IReferenceClock> CreateSystemClock();

/// How a source paces itself. Each unit it sends (a DV frame) has a stream time: unit n of a
/// 29.97 frame/s stream is due at n x 1001/30 ms. Run(start) maps stream time 0 to clock time
/// `start` (as IMediaFilter::Run gives it), so a unit is sent when the clock reaches
/// start + its stream time; a paused graph runs again with a later start, so stream time does
/// not move while paused. The step is called when the next unit is due, sends it (and any that
/// fell due meanwhile: the source decides whether a late unit is sent or counted as dropped),
/// and answers the stream time of the next unit, or std::nullopt at the end of the stream.
///
/// The step runs on a thread of its own on the real driver, and as background work at its due
/// time on the simulated driver (also while the window thread sleeps), through
/// kt::window::BackgroundTask. It must not wait for the window thread.
class PLATFORM_API StreamLoop {
public:
    using Step = std::function<std::optional<REFERENCE_TIME>(REFERENCE_TIME streamNow)>;

    StreamLoop(Step step, std::string name);
    ~StreamLoop();
    StreamLoop(const StreamLoop&) = delete;
    StreamLoop& operator=(const StreamLoop&) = delete;

    /// Starts (or continues) stepping with stream time 0 at clock time `start`; the first step
    /// runs when `firstDue` (stream time) is reached.
    void Run(REFERENCE_TIME start, REFERENCE_TIME firstDue = 0);
    /// Stops stepping and waits for a step in progress (the position is the source's to keep).
    /// From inside the step, the step's answer is ignored instead.
    void Stop();
    /// Stepping, and the stream has not ended.
    bool IsActive() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<kt::window::BackgroundTask> task_;
};

/// A worker that runs `work` whenever it is woken (a queue to drain, say): on its own thread on
/// the real driver, as background work due now on the simulated one. Wake from any thread;
/// wakes while the work runs make it run once more.
class PLATFORM_API Worker {
public:
    /// `work` returns after doing what was pending.
    Worker(std::function<void()> work, std::string name);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Wake();
    /// No work runs after Stop returns (a run in progress is waited for); Wake starts it again.
    void Stop();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<kt::window::BackgroundTask> task_;
};

/// A push source: a filter with output pins whose StreamLoop runs while the filter runs. It
/// implements Produce; OnPause / OnRun / OnStop drive the loop (a live source sends nothing
/// while paused and answers VFW_S_CANT_CUE). A subclass that overrides the state handlers calls
/// these too. The loop calls Produce on the subclass: a subclass's destructor must not run while
/// the filter streams (the graph stops a filter before it lets it go).
class PLATFORM_API SourceFilter : public Filter {
protected:
    /// live: a device that cannot cue (pausing sends nothing and Pause answers VFW_S_CANT_CUE).
    SourceFilter(const CLSID& clsid, bool live, std::string loopName);

    /// Sends what is due at streamNow and answers the stream time of the next unit, or
    /// std::nullopt when the stream has ended (send end of stream first). Streaming thread.
    virtual std::optional<REFERENCE_TIME> Produce(REFERENCE_TIME streamNow) = 0;
    /// The stream time of the first unit of a run from stopped (default 0).
    virtual REFERENCE_TIME FirstDue() { return 0; }

    HRESULT OnPause() override;
    HRESULT OnRun(REFERENCE_TIME start) override;
    void OnStop() override;

    StreamLoop& Loop() { return loop_; }

private:
    const bool live_;
    std::mutex nextMutex_;
    std::optional<REFERENCE_TIME> nextDue_;  // where a paused loop continues
    bool started_ = false;                   // run since the last stop
    StreamLoop loop_;
};

}  // namespace kt::media
