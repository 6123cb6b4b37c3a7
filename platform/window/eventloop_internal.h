/// Internals of the one event loop shared by the window, timer, background and Qt sources of
/// platform/window; not for use outside this folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/eventloop.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace kt::window {

/// Shared state of a background task. Scheduling fields (due, seq) are guarded by the loop's
/// mutex; the rest by the task's own mutex (taken after the loop's when both are needed).
struct BackgroundTask::State {
    Step step;
    std::string name;

    std::mutex mutex;
    std::condition_variable changed;
    bool active = false;         // started, not finished, not stopped
    bool running = false;        // a step is executing
    bool stopRequested = false;  // Stop was called; the running step's answer is ignored
    std::thread::id runningThread;
    std::thread thread;  // real driver

    ULONGLONG due = 0;  // simulated driver
    ULONGLONG seq = 0;
    /// The loop's generation this task is listed in for restarts (0: none); guarded by the
    /// loop's mutex.
    ULONGLONG listedIn = 0;
};

namespace detail {

/// How long a simulated wait without limit may run before it is reported as one that never ends.
inline constexpr ULONGLONG kSimulatedForeverMs = 24ull * 60 * 60 * 1000;

/// Messages the window thread may have waiting before PostMessage fails, as on the platform
/// whose calls these are: a window thread that never gets to its queue shows up as an error
/// rather than as memory growing without end.
inline constexpr std::size_t kMaxQueuedMessages = 10000;

/// A timer is named by its window (0 for a thread timer) and identifier.
struct TimerKey {
    HWND hwnd;
    UINT_PTR id;
    auto operator<=>(const TimerKey&) const = default;
};

struct Timer {
    ULONGLONG period = 0;
    ULONGLONG due = 0;  // loop milliseconds
    ULONGLONG seq = 0;
    TIMERPROC proc = nullptr;
    TimerCallback callback;
};

struct PostedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    ULONGLONG due;
    ULONGLONG seq;
};

/// Everything the loop holds. One instance, never destroyed (threads may outlive main).
struct Loop {
    std::recursive_mutex startMutex;  // serialises starting and restarting
    std::atomic<bool> started{false};
    std::atomic<Driver> driver{Driver::Simulated};
    std::atomic<std::thread::id> windowThread{};

    std::mutex mutex;  // guards everything below
    std::atomic<ULONGLONG> simNow{0};
    DWORD startTick = 0;
    LONGLONG wallBaseMs = 0;  // simulated local time (ms since 1970-01-01) at simNow == wallSetAt
    ULONGLONG wallSetAt = 0;
    std::chrono::steady_clock::time_point realStart{};

    ULONGLONG nextSeq = 1;
    std::deque<PostedMessage> posted;
    bool queueFullReported = false;
    std::map<TimerKey, Timer> timers;
    UINT_PTR nextThreadTimerId = 0;
    std::vector<std::shared_ptr<BackgroundTask::State>> simTasks;  // scheduled, simulated driver
    /// Tasks started since the loop started, stopped on restart: each task once, entries of
    /// tasks that are gone swept out when the list doubles, so it stays within twice the tasks
    /// alive (and starting a task costs constant time, amortised).
    std::vector<std::weak_ptr<BackgroundTask::State>> liveTasks;
    std::size_t sweepAt = 0;   // liveTasks' size that triggers the next sweep
    ULONGLONG generation = 1;  // counts restarts; a task's listedIn names the one it is in
};

Loop& TheLoop();
/// Starts the default driver when nothing has started the loop yet.
void EnsureStarted();
/// Loop milliseconds now; the caller holds the loop's mutex (or reads a simulated clock).
ULONGLONG NowLocked(Loop& loop);
/// True on the physical thread that runs simulated work (the window thread on that driver).
bool OnSimulatedThread();
/// The background task whose step is executing on this thread, if any.
BackgroundTask::State* CurrentTask();
void SetCurrentTask(BackgroundTask::State* task);
/// Marks window or background work running on this thread, in which the loop is not restarted.
struct WorkScope {
    WorkScope();
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;
};
/// Writes "what: reason" to the debug output.
void Complain(const char* what, const char* reason);

// Window work.
bool DispatchToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
/// False when the queue is full (kMaxQueuedMessages).
bool QueueMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void ForgetWindowWork(HWND hwnd);
UINT_PTR StartTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc, TimerCallback callback);
BOOL StopTimer(HWND hwnd, UINT_PTR id);
/// Runs the window work due now whose sequence number is below seqLimit.
void DrainWindowWork(ULONGLONG seqLimit);
ULONGLONG CurrentSeq();
std::optional<ULONGLONG> NextWindowDue();

// Simulated time on the window thread.
/// Runs due background work on the simulated clock up to deadline, until done() answers true
/// (then true). When it does not, the clock ends at deadline if settle, else where the last
/// work left it.
bool SimulatedBlock(ULONGLONG deadline, const std::function<bool()>& done, bool settle);

// Background tasks.
void RegisterTask(const std::shared_ptr<BackgroundTask::State>& task);
/// Schedules a started task on the simulated driver delayMs from now.
void ScheduleSimulatedTask(const std::shared_ptr<BackgroundTask::State>& task, DWORD delayMs);
void UnscheduleSimulatedTask(BackgroundTask::State* task);
/// Stops a task as BackgroundTask::Stop does.
void StopTask(const std::shared_ptr<BackgroundTask::State>& task);

// Local time.
/// A valid date and time (wDayOfWeek ignored).
bool IsValidLocalTime(const SYSTEMTIME& t);
LONGLONG LocalTimeToMs(const SYSTEMTIME& t);
SYSTEMTIME MsToLocalTime(LONGLONG ms);
SYSTEMTIME RealLocalTime();

// The Qt driver (qtdriver.cpp).
/// A QCoreApplication exists and this is its thread.
bool QtUsableHere();
/// A QCoreApplication exists.
bool QtApplicationExists();
void QtAttach();
void QtDetach();
/// Makes the window thread run window work as it falls due (any thread).
void QtRequestWake();
void QtProcessEvents();

}  // namespace detail
}  // namespace kt::window
