/// The one event loop and its clock: the two drivers (Qt for the program, simulated time for
/// tests), processing pending events, background (streaming) work and events to wait on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/types.h"
#include "platform/window/timers.h"

namespace kt::window {

/// Where time and window work come from.
///
/// Qt: real time. Window work (posted messages, timers) runs on Qt's event loop of the
/// application thread, so the program just runs QApplication::exec(); each background task
/// runs on a thread of its own and is paced by the real clock.
///
/// Simulated: time moves only when the test moves it (SimulatedClock::Advance, RunUntil, and
/// Sleep or Event::Wait on the window thread). Everything runs on the window thread, one item
/// at a time, in this fixed order:
///   1. by due time (a posted message is due when posted, a timer at its next period, a
///      background step when its previous step asked);
///   2. at the same due time: posted messages, then timers, then background steps;
///   3. then in the order the items were scheduled.
/// Window work (messages, timers) runs only while the window thread is free: not while it is in
/// Sleep or Event::Wait, which run background work only. ProcessPendingEvents and
/// SimulatedClock::RunUntilIdle never move time, so a loop that polls a device between calls
/// sees the device as it stands until something advances the clock.
enum class Driver { Qt, Simulated };

/// Starts the event loop afresh with driver; the calling thread becomes the window thread.
/// Whatever the previous loop held is dropped: queued messages, timers, and background tasks
/// (stopped, their threads joined). Windows stay. The Qt driver needs a QCoreApplication (or
/// QApplication) and must be started on its thread; false otherwise (and the loop is unchanged).
///
/// Without a call, the first use of any service starts a loop by itself: the Qt driver when a
/// QCoreApplication exists (its thread is then the window thread), otherwise the simulated
/// driver on the calling thread. A program without a Qt application (a command-line tool) that
/// needs real time must therefore create a QCoreApplication and start the Qt driver itself.
PLATFORM_API bool StartEventLoop(Driver driver);
PLATFORM_API Driver CurrentDriver();

/// True on the window thread, outside background work (which the simulated driver also runs on
/// that thread).
PLATFORM_API bool IsWindowThread();

/// Milliseconds since the loop started, on the loop clock (any thread).
PLATFORM_API ULONGLONG NowMs();

/// Lets the window handle what is waiting, once: runs the window work that is due now and was
/// pending when the call began (posted messages, due timers, and on the Qt driver Qt's own
/// events such as repaints); work those handlers post waits for the next call. Calls nest as the
/// caller nests them. Does not move simulated time. Window thread only (elsewhere it does
/// nothing).
PLATFORM_API void ProcessPendingEvents();

/// The test's hand on the simulated clock. Advance, RunUntil, RunUntilIdle and SetLocalTime work
/// on the simulated driver from the window thread (also nested inside a handler); elsewhere they
/// do nothing and say so on the debug output. Now may be read anywhere.
class PLATFORM_API SimulatedClock {
public:
    SimulatedClock() = delete;

    /// Starts the simulated driver afresh (as StartEventLoop), with the tick count at startTick
    /// (put it just below 2^32 to see the wrap) and the local wall clock at wallClock
    /// (wDayOfWeek is ignored). The default wall clock is 2004-05-06 12:00:00.000. Fails
    /// (false, nothing changed) for a wall clock that is not a valid date and time, or when
    /// called from inside window or background work.
    static bool Reset(DWORD startTick = 0, const SYSTEMTIME* wallClock = nullptr);
    /// Moves time forward by ms, running everything that falls due on the way in the documented
    /// order. Work that runs late (after a handler slept past the target) still runs before the
    /// call returns.
    static void Advance(DWORD ms);
    /// Moves time forward item by item until done() answers true (checked before and after each
    /// item) or maxMs have passed; true when done() answered true.
    static bool RunUntil(const std::function<bool()>& done, DWORD maxMs);
    /// Runs everything due at the current time, including what that work posts for now, until
    /// nothing due is left. Does not move time.
    static void RunUntilIdle();
    /// Milliseconds since Reset.
    static ULONGLONG Now();
    /// Sets the local wall clock; it moves on with simulated time. False for an invalid date.
    static bool SetLocalTime(const SYSTEMTIME& wallClock);
};

/// Background (streaming) work: a step that runs again and again, off the window thread on the
/// real driver (one thread per task), interleaved at its simulated times on the simulated one.
/// A step hands results to the window with PostMessage; it must not send messages, set timers
/// or process events (those belong to the window thread). On the simulated driver time moves
/// only between steps: a step that keeps answering 0 holds the clock still.
class PLATFORM_API BackgroundTask {
public:
    /// One run of the work. Answers the milliseconds until the next run (counted from when the
    /// step returns), or std::nullopt when the work is done.
    using Step = std::function<std::optional<DWORD>()>;

    /// name labels the thread (for debuggers) and the debug output.
    explicit BackgroundTask(Step step, std::string name = "background");
    /// Stops the task (see Stop).
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    /// Schedules the first step delayMs from now. False (nothing changes) while the task is
    /// active; a task that finished or was stopped may be started again.
    bool Start(DWORD delayMs = 0);
    /// Ends the task: no step starts after Stop returns, and a step running on another thread
    /// is waited for. From inside its own step, the answer of that step is ignored instead.
    void Stop();
    /// Started, and neither finished nor stopped.
    bool IsActive() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

/// The entries the loop keeps so that a restart can stop the background tasks: one per task
/// started since the loop started, at most about twice the tasks that still exist (for tests).
PLATFORM_API std::size_t TrackedBackgroundTaskCount();

// Wait results.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

/// An event to wait on: set by one side (often background work), waited for by the other.
class PLATFORM_API Event {
public:
    enum class ResetMode {
        Manual,  ///< stays set until Reset
        Auto     ///< a wait that sees it set clears it again, releasing one waiter
    };

    explicit Event(ResetMode mode, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    /// Sets the event (any thread).
    void Set();
    void Reset();
    /// Set at this moment (does not consume an auto-reset event).
    bool IsSet() const;
    /// Blocks until the event is set (WAIT_OBJECT_0) or timeoutMs passes (WAIT_TIMEOUT);
    /// INFINITE waits without limit. Like Sleep, a wait on the window thread runs no window
    /// work. On the simulated driver (on the window thread or in background work) the wait
    /// moves simulated time, running background work, until a step sets the event or the timeout
    /// passes. A simulated wait that nothing can end (INFINITE with no background work left, or
    /// still unset after a simulated day) answers WAIT_FAILED and says so on the debug output,
    /// where the real platform would hang.
    DWORD Wait(DWORD timeoutMs);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kt::window
