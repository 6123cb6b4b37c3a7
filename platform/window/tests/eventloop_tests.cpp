/// Tests of the simulated driver: Sleep, processing pending events, the order of work,
/// background tasks and event waits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/debug.h"
#include "platform/window/eventloop.h"
#include "platform/window/tests/simulated_loop.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace kt::window {
namespace {

using testing::Recorder;
using EventLoop = testing::SimulatedLoop;

/// A background task that runs every period ms and records when, posting each run to a window.
class Streamer {
public:
    // The step captures this, so a Streamer must stay at its address while the task can run. The
    // push comes before the post, so wParam numbers the runs from 1, and returning period asks for
    // the next run that many milliseconds later.
    Streamer(DWORD period, HWND notify = 0)
        : task_([this, period, notify]() -> std::optional<DWORD> {
              runs.push_back(SimulatedClock::Now());
              if (notify) PostMessage(notify, WM_USER + 1, runs.size(), 0);
              return period;
          }) {}
    BackgroundTask& task() { return task_; }
    std::vector<ULONGLONG> runs;

private:
    // Declared after runs, so it is destroyed first and the vector outlives the task that writes
    // to it.
    BackgroundTask task_;
};

TEST_F(EventLoop, SleepRunsBackgroundWorkButNoWindowWork) {
    Recorder window;
    ASSERT_EQ(SetTimer(window.hWnd(), 1, 55, nullptr), 1u);
    Streamer streamer(100, window.hWnd());
    ASSERT_TRUE(streamer.task().Start(100));

    // Runs fall at 100, 200 and so on up to 2000, so work due exactly when the sleep ends still
    // belongs to it.
    Sleep(2000);
    EXPECT_EQ(SimulatedClock::Now(), 2000u);
    ASSERT_EQ(streamer.runs.size(), 20u) << "streaming went on during the sleep";
    EXPECT_EQ(streamer.runs.front(), 100u);
    EXPECT_EQ(streamer.runs.back(), 2000u);
    EXPECT_TRUE(window.got.empty()) << "no timer and no posted message while the thread sleeps";

    // Free again: the overdue timer fires once (not 36 times), then the 20 posted messages.
    ProcessPendingEvents();
    ASSERT_EQ(window.got.size(), 21u);
    EXPECT_EQ(window.got[0].message, WM_TIMER);
    EXPECT_EQ(window.got[0].at, 2000u);
    for (std::size_t i = 1; i < window.got.size(); ++i) {
        EXPECT_EQ(window.got[i].message, WM_USER + 1);
        EXPECT_EQ(window.got[i].wParam, i);
    }
    // The timer keeps its 55 ms grid: next at 2035 (37 * 55).
    SimulatedClock::Advance(34);
    // At 2034 the grid point is still 1 ms away, and the streamer's next run at 2100 is beyond
    // both steps, so the timer alone can add an entry.
    EXPECT_EQ(window.got.size(), 21u);
    SimulatedClock::Advance(1);
    ASSERT_EQ(window.got.size(), 22u);
    EXPECT_EQ(window.got.back().message, WM_TIMER);
    EXPECT_EQ(window.got.back().at, 2035u);
}

TEST_F(EventLoop, AHandlerThatSleepsPastTheTargetStillGetsItsLateWorkRun) {
    std::vector<ULONGLONG> fired;
    SetCallbackTimer(0, 0, 50, [&](HWND, UINT, UINT_PTR, DWORD) {
        fired.push_back(SimulatedClock::Now());
        if (fired.size() == 1) Sleep(2000);  // the 2-second freeze of a recording start
    });
    // The target is 100, but the tick at 50 sleeps until 2050, so the clock ends past the target.
    // The ticks due at 100, 150 and so on up to 2050 merge into one, which still runs before
    // Advance returns.
    SimulatedClock::Advance(100);
    EXPECT_EQ(SimulatedClock::Now(), 2050u);
    const std::vector<ULONGLONG> expected = {50, 2050};
    EXPECT_EQ(fired, expected);
}

TEST_F(EventLoop, ProcessPendingEventsRunsDueWorkOnceWithoutMovingTime) {
    std::vector<std::string> trace;
    HWND hwnd = 0;
    MessageWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        trace.push_back(std::to_string(message - WM_USER));
        if (message == WM_USER) {
            ProcessPendingEvents();  // nested: delivers message 1 inside 0
            trace.push_back("0 done");
        }
        if (message == WM_USER + 1)
            PostMessage(hwnd, WM_USER + 9, 0, 0);  // waits for the next call
        return 0;
    });
    hwnd = window.hWnd();
    int ticks = 0;
    SetCallbackTimer(0, 0, 10, [&](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });
    PostMessage(hwnd, WM_USER, 0, 0);
    PostMessage(hwnd, WM_USER + 1, 0, 0);

    // Message 0 makes the nested call deliver 1, and 1 posts 9. Neither running call picks up 9,
    // since each handles just what was waiting when it began, so a handler that keeps posting
    // cannot hold the call forever.
    ProcessPendingEvents();
    const std::vector<std::string> expected = {"0", "1", "0 done"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(ticks, 0) << "the timer is not due yet, and time did not move";
    EXPECT_EQ(SimulatedClock::Now(), 0u);

    ProcessPendingEvents();
    EXPECT_EQ(trace.back(), "9");
    SimulatedClock::Advance(10);
    EXPECT_EQ(ticks, 1);
}

TEST_F(EventLoop, WorkDueAtOneMomentRunsMessagesThenTimersThenBackground) {
    std::vector<std::string> order;
    MessageWindow window([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        order.push_back("message@" + std::to_string(SimulatedClock::Now()));
        return 0;
    });
    BackgroundTask task([&]() -> std::optional<DWORD> {
        order.push_back("background@" + std::to_string(SimulatedClock::Now()));
        PostMessage(window.hWnd(), WM_USER, 0, 0);
        return std::nullopt;
    });
    SetCallbackTimer(0, 0, 100, [&](HWND, UINT, UINT_PTR, DWORD) {
        order.push_back("timer A@" + std::to_string(SimulatedClock::Now()));
    });
    task.Start(100);
    // Stopping at 90 lets timer B, with its 10 ms, fall due at 100 together with timer A and the
    // task. B is set later than A and fires after it.
    SimulatedClock::Advance(90);
    SetCallbackTimer(0, 0, 10, [&](HWND, UINT, UINT_PTR id, DWORD) {
        order.push_back("timer B@" + std::to_string(SimulatedClock::Now()));
        KillTimer(0, id);
    });
    PostMessage(window.hWnd(), WM_USER, 0, 0);
    // The message posted at 90 goes out before time moves. The one the background step posts at
    // 100 is delivered within the same call, because its moment is the target itself.
    SimulatedClock::Advance(10);

    const std::vector<std::string> expected = {"message@90", "timer A@100", "timer B@100",
                                               "background@100", "message@100"};
    EXPECT_EQ(order, expected);
}

TEST_F(EventLoop, BackgroundTasksRunUntilDoneOrStopped) {
    int runs = 0;
    BackgroundTask finite([&]() -> std::optional<DWORD> {
        if (++runs == 3) return std::nullopt;
        return 40;
    });
    EXPECT_FALSE(finite.IsActive());
    // Started without a delay, the task runs at 0, 40 and 80; the third step returns nullopt,
    // which ends it.
    ASSERT_TRUE(finite.Start());
    EXPECT_TRUE(finite.IsActive());
    EXPECT_FALSE(finite.Start()) << "already running";
    SimulatedClock::Advance(1000);
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(finite.IsActive());
    ASSERT_TRUE(finite.Start(5)) << "a finished task may start again";
    SimulatedClock::Advance(5);
    EXPECT_EQ(runs, 4);
    // The fourth step returned 40, as the counter matches 3 just once, so a further run is pending
    // when Stop cancels it.
    finite.Stop();
    SimulatedClock::Advance(1000);
    EXPECT_EQ(runs, 4);

    // Stopping from inside its own step: that step's answer is ignored.
    int selfStops = 0;
    BackgroundTask* self = nullptr;
    BackgroundTask stopper([&]() -> std::optional<DWORD> {
        ++selfStops;
        self->Stop();
        return 10;
    });
    self = &stopper;
    stopper.Start();
    SimulatedClock::Advance(100);
    EXPECT_EQ(selfStops, 1);
    EXPECT_FALSE(stopper.IsActive());
}

TEST_F(EventLoop, TaskBookkeepingStaysWithinTheTasksAlive) {
    // A worker woken once per frame: one task started again and again.
    int runs = 0;
    BackgroundTask worker([&]() -> std::optional<DWORD> {
        ++runs;
        return std::nullopt;
    });
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(worker.Start());
        SimulatedClock::RunUntilIdle();
    }
    EXPECT_EQ(runs, 5000);
    // Starting the same task 5000 times leaves one entry; an entry per start would show 5000 here.
    EXPECT_EQ(TrackedBackgroundTaskCount(), 1u);

    // Short-lived tasks, a few alive at a time: the entries of those gone are swept out.
    std::vector<std::unique_ptr<BackgroundTask>> alive;
    for (int i = 0; i < 5000; ++i) {
        // At most three of these tasks live at once, four with worker. The limit of 128 leaves
        // room for entries of destroyed tasks to wait for a sweep, but not to pile up over 5000
        // rounds.
        if (alive.size() == 3) alive.erase(alive.begin());
        alive.push_back(std::make_unique<BackgroundTask>([] { return std::optional<DWORD>(); }));
        ASSERT_TRUE(alive.back()->Start());
        SimulatedClock::RunUntilIdle();
        ASSERT_LE(TrackedBackgroundTaskCount(), 128u) << "after " << i + 1 << " tasks";
    }

    // A restart still stops a task that is running, however often it was started before.
    BackgroundTask streamer([] { return std::optional<DWORD>(10); });
    ASSERT_TRUE(streamer.Start());
    // The reset empties the bookkeeping even though worker, streamer and the tasks in alive still
    // exist; a task gets an entry again when it starts.
    ASSERT_TRUE(SimulatedClock::Reset());
    EXPECT_FALSE(streamer.IsActive());
    EXPECT_EQ(TrackedBackgroundTaskCount(), 0u);
    ASSERT_TRUE(worker.Start()) << "a task of the old loop starts in the new one";
    SimulatedClock::RunUntilIdle();
    EXPECT_EQ(runs, 5001);
    EXPECT_EQ(TrackedBackgroundTaskCount(), 1u);
}

TEST_F(EventLoop, RunUntilStopsWhenDoneOrAtItsLimit) {
    Streamer streamer(40);
    streamer.task().Start(40);
    EXPECT_TRUE(SimulatedClock::RunUntil([&] { return streamer.runs.size() == 5; }, 1000));
    EXPECT_EQ(SimulatedClock::Now(), 200u);
    // The limit counts from the current time: 200 + 300 = 500.
    EXPECT_FALSE(SimulatedClock::RunUntil([] { return false; }, 300));
    EXPECT_EQ(SimulatedClock::Now(), 500u);
}

TEST_F(EventLoop, AnEventWaitEndsWhenBackgroundWorkSetsItOrAtTheTimeout) {
    Event done(Event::ResetMode::Auto);
    BackgroundTask setter([&]() -> std::optional<DWORD> {
        done.Set();
        return std::nullopt;
    });
    setter.Start(300);
    int ticks = 0;
    SetCallbackTimer(0, 0, 50, [&](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });

    EXPECT_EQ(done.Wait(1000), WAIT_OBJECT_0);
    EXPECT_EQ(SimulatedClock::Now(), 300u) << "the wait ends the moment the event is set";
    EXPECT_FALSE(done.IsSet()) << "an auto-reset event is consumed by the wait";
    // The first wait used up the signal and setter has finished, so this one runs its full 200 ms
    // from 300.
    EXPECT_EQ(done.Wait(200), WAIT_TIMEOUT);
    EXPECT_EQ(SimulatedClock::Now(), 500u);
    EXPECT_EQ(ticks, 0) << "a wait runs no window work";

    Event manual(Event::ResetMode::Manual, true);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0) << "a manual-reset event stays set";
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);

    // Nothing left that could set it: a wait without limit reports failure instead of hanging.
    DebugCapture debug;
    // The timer set above is still there, but waits run no window work, so it cannot set the
    // event. The clock stays where it is and one debug line reports the failure.
    EXPECT_EQ(manual.Wait(INFINITE), WAIT_FAILED);
    EXPECT_EQ(SimulatedClock::Now(), 500u);
    EXPECT_EQ(debug.Lines().size(), 1u);
}

TEST_F(EventLoop, AnEventSetOnAnotherThreadReleasesARealWait) {
    Event ready(Event::ResetMode::Manual);
    // Either order of Wait and Set passes, because a manual-reset event set first is still set
    // when the wait begins.
    std::thread waiter([&] { EXPECT_EQ(ready.Wait(INFINITE), WAIT_OBJECT_0); });
    ready.Set();
    waiter.join();
}

TEST_F(EventLoop, ResetDropsWhatThePreviousLoopHeld) {
    Recorder window;
    SetTimer(window.hWnd(), 1, 10, nullptr);
    PostMessage(window.hWnd(), WM_USER, 0, 0);
    Streamer streamer(10);
    streamer.task().Start();
    SimulatedClock::Advance(25);
    const std::size_t seen = window.got.size();

    // By 25 the streamer has run at 0, 10 and 20. The timer and the task would each have work due
    // in the next 100 ms, so a single new message shows that both were dropped, while the window
    // itself lives on.
    ASSERT_TRUE(SimulatedClock::Reset());
    EXPECT_FALSE(streamer.task().IsActive());
    PostMessage(window.hWnd(), WM_USER + 5, 0, 0);
    SimulatedClock::Advance(100);
    ASSERT_EQ(window.got.size(), seen + 1) << "only what was posted after the reset";
    EXPECT_EQ(window.got.back().message, WM_USER + 5);
    EXPECT_EQ(streamer.runs.size(), 3u);
}

TEST_F(EventLoop, TheClockIsDrivenOnlyFromTheWindowThread) {
    DebugCapture debug;
    std::thread other([] {
        EXPECT_FALSE(IsWindowThread());
        SimulatedClock::Advance(100);
        ProcessPendingEvents();
    });
    other.join();
    EXPECT_TRUE(IsWindowThread());
    EXPECT_EQ(SimulatedClock::Now(), 0u);
    // One line for each of the two refused calls, Advance and ProcessPendingEvents; asking
    // IsWindowThread adds none.
    EXPECT_EQ(debug.Lines().size(), 2u);

    bool refused = false;
    MessageWindow window([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        refused = !SimulatedClock::Reset();
        return 0;
    });
    SendMessage(window.hWnd(), WM_USER, 0, 0);
    EXPECT_TRUE(refused) << "no restart from inside a handler";
}

}  // namespace
}  // namespace kt::window
