/// The one event loop: starting a driver, the scheduler shared by both drivers (posted
/// messages, timers, simulated background steps, in the documented order) and the simulated
/// clock.
#include <algorithm>
#include <limits>
#include <tuple>

#include "platform/window/debug.h"
#include "platform/window/eventloop_internal.h"

namespace kt::window {
namespace detail {
namespace {

/// Thread timers get identifiers from here up, so that small identifiers a caller asks for
/// rarely meet one the system chose.
constexpr UINT_PTR kFirstThreadTimerId = 0x8000;
// Once this one is handed out, the search starts again at the first and skips identifiers in use.
constexpr UINT_PTR kLastThreadTimerId = 0x7FFFFFFF;

/// Work that keeps scheduling more work for the same simulated moment is a livelock: report it
/// after this many items instead of hanging the test.
constexpr std::size_t kMaxRunsAtOneMoment = 1'000'000;

// TakeNext refuses numbers at or above its limit, so the largest value lets everything through.
constexpr ULONGLONG kNoSeqLimit = std::numeric_limits<ULONGLONG>::max();

/// 2004-05-06 12:00:00.000, the simulated wall clock unless a test sets another.
constexpr SYSTEMTIME kDefaultWallClock = {2004, 5, 4, 6, 12, 0, 0, 0};

// Simulated steps run on the window thread itself; this is what makes IsWindowThread answer false
// inside them.
thread_local BackgroundTask::State* tlsCurrentTask = nullptr;
/// Window and background work running on this thread (restarting the loop inside it is refused).
thread_local int tlsWorkDepth = 0;

// The order matters: TakeNext compares these values for items due at the same moment, so posted
// messages go before timers and timers before background steps.
enum class WorkKind { Posted, Timer, Background };

/// One item taken off the schedule, run without the loop's mutex held.
struct Work {
    WorkKind kind = WorkKind::Posted;
    PostedMessage message{};
    TimerKey timer{};
    TIMERPROC proc = nullptr;
    // A copy, because the callback may kill its own timer, which destroys the one stored in the
    // map.
    TimerCallback callback;
    std::shared_ptr<BackgroundTask::State> task;
};

// What sets the callers of TakeNext apart: the simulated clock takes all kinds and moves time,
// while a drain takes window work already due and leaves time alone.
struct Selection {
    bool windowWork;
    bool background;
    ULONGLONG upTo;      // due at or before
    ULONGLONG seqLimit;  // scheduled before
    bool moveTime;       // simulated: the clock moves to the item's due time
};

// Milliseconds since the last Restart, by the steady clock, so that a change of the system's date
// does not disturb timers.
ULONGLONG RealMs(const Loop& loop) {
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - loop.realStart)
                                      .count());
}

/// The next item by (due, kind, seq), taken off the schedule. Timers are moved to their next
/// period here, before their callback runs, so that the callback may kill or reset them.
bool TakeNext(Loop& loop, const Selection& sel, Work& out) {
    using Key = std::tuple<ULONGLONG, int, ULONGLONG>;
    std::optional<Key> best;
    WorkKind kind = WorkKind::Posted;
    // Meaningful only while kind is Timer, as bestTask is only for Background.
    std::map<TimerKey, Timer>::iterator bestTimer;
    std::size_t bestTask = 0;

    // Answers true when the item becomes the best so far, so that the caller notes where it is.
    // With everything due at 50, a message numbered 9 has key (50, 0, 9) and beats a timer
    // numbered 3 with (50, 1, 3).
    auto consider = [&](ULONGLONG due, WorkKind k, ULONGLONG seq) {
        if (due > sel.upTo || seq >= sel.seqLimit) return false;
        Key key{due, static_cast<int>(k), seq};
        if (best && !(key < *best)) return false;
        best = key;
        kind = k;
        return true;
    };
    if (sel.windowWork) {
        // The front is enough: QueueMessage takes time and number under one lock, so the queue is
        // already in order.
        if (!loop.posted.empty()) {
            const auto& m = loop.posted.front();
            consider(m.due, WorkKind::Posted, m.seq);
        }
        for (auto it = loop.timers.begin(); it != loop.timers.end(); ++it)
            if (consider(it->second.due, WorkKind::Timer, it->second.seq)) bestTimer = it;
    }
    if (sel.background) {
        for (std::size_t i = 0; i < loop.simTasks.size(); ++i)
            if (consider(loop.simTasks[i]->due, WorkKind::Background, loop.simTasks[i]->seq))
                bestTask = i;
    }
    if (!best) return false;

    const ULONGLONG due = std::get<0>(*best);
    // An overdue item does not turn the clock back.
    if (sel.moveTime && due > loop.simNow) loop.simNow = due;
    const ULONGLONG now = NowLocked(loop);
    out.kind = kind;
    switch (kind) {
        case WorkKind::Posted:
            out.message = loop.posted.front();
            loop.posted.pop_front();
            break;
        case WorkKind::Timer: {
            Timer& t = bestTimer->second;
            // A timer that comes late fires once and then keeps to its period grid.
            const ULONGLONG late = now > t.due ? now - t.due : 0;
            // With period 100, due 1000 and now 1250, late is 250 and due grows by 100 * (2 + 1)
            // to 1300. On time, it grows by one period. StartTimer's clamp keeps the period from
            // being zero.
            t.due += t.period * (late / t.period + 1);
            // The new number lies beyond the limit of a drain in progress, so a timer fires at
            // most once in each drain.
            t.seq = loop.nextSeq++;
            out.timer = bestTimer->first;
            out.proc = t.proc;
            out.callback = t.callback;
            break;
        }
        case WorkKind::Background: {
            out.task = loop.simTasks[bestTask];
            loop.simTasks.erase(loop.simTasks.begin() + static_cast<std::ptrdiff_t>(bestTask));
            // Marked running under the same hold of the loop's mutex that removed it, so StopTask
            // sees the task in one state or the other.
            std::lock_guard taskLock(out.task->mutex);
            out.task->running = true;
            out.task->runningThread = std::this_thread::get_id();
            break;
        }
    }
    return true;
}

void RunSimulatedStep(const std::shared_ptr<BackgroundTask::State>& task) {
    // Steps can nest: one that waits on an event runs other due steps on top of itself. While it
    // runs, a task is off the schedule, so it cannot be entered again.
    BackgroundTask::State* outer = tlsCurrentTask;
    tlsCurrentTask = task.get();
    const std::optional<DWORD> answer = task->step();
    tlsCurrentTask = outer;

    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    std::lock_guard taskLock(task->mutex);
    task->running = false;
    if (answer && !task->stopRequested) {
        // Counted from the clock after the step, including any time that passed inside it.
        task->due = loop.simNow + *answer;
        task->seq = loop.nextSeq++;
        loop.simTasks.push_back(task);
    } else {
        task->active = false;
    }
    // Wakes a StopTask on another thread that waits for running to become false.
    task->changed.notify_all();
}

void Run(Work& work) {
    WorkScope scope;
    switch (work.kind) {
        case WorkKind::Posted:
            DispatchToWindow(work.message.hwnd, work.message.message, work.message.wParam,
                             work.message.lParam, nullptr);
            break;
        case WorkKind::Timer: {
            const DWORD tick = GetTickCount();
            // A callback object comes first, then a plain procedure; with neither, the window gets
            // WM_TIMER.
            if (work.callback)
                work.callback(work.timer.hwnd, WM_TIMER, work.timer.id, tick);
            else if (work.proc)
                work.proc(work.timer.hwnd, WM_TIMER, work.timer.id, tick);
            else
                DispatchToWindow(work.timer.hwnd, WM_TIMER, work.timer.id, 0, nullptr);
            break;
        }
        case WorkKind::Background:
            RunSimulatedStep(work.task);
            break;
    }
}

/// Runs simulated work due up to upTo (or up to now, when a handler slept past it), moving the
/// clock item by item; stops early when done() answers true. Window work only when asked.
bool RunSimulated(ULONGLONG upTo, bool windowWork, const std::function<bool()>& done) {
    Loop& loop = TheLoop();
    std::size_t runsAtOneMoment = 0;
    ULONGLONG moment = loop.simNow;
    for (;;) {
        // Asked before the first item too, so a condition that already holds runs nothing. True
        // comes only from here; running out of work and giving up both answer false.
        if (done && done()) return true;
        if (runsAtOneMoment >= kMaxRunsAtOneMoment) {
            Complain("simulated clock",
                     "work keeps scheduling more work for the same moment; stopped");
            return false;
        }
        Work work;
        {
            std::lock_guard lock(loop.mutex);
            // If a handler slept from 100 to 250 while upTo is 200, work due by 250 still runs.
            const Selection sel{windowWork, true, std::max<ULONGLONG>(upTo, loop.simNow),
                                kNoSeqLimit, true};
            if (!TakeNext(loop, sel, work)) return false;
        }
        // Any movement of the clock, by TakeNext or inside a handler, starts the count afresh.
        if (loop.simNow != moment) {
            moment = loop.simNow;
            runsAtOneMoment = 0;
        }
        ++runsAtOneMoment;
        Run(work);
    }
}

// Moves forward only, since a handler may have slept past t already.
void SetNowAtLeast(ULONGLONG t) {
    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    if (loop.simNow < t) loop.simNow = t;
}

/// The calling thread may drive the simulated clock: simulated driver, window thread.
bool MayDriveClock(const char* what) {
    EnsureStarted();
    if (TheLoop().driver != Driver::Simulated) {
        Complain(what, "the simulated driver is not running");
        return false;
    }
    if (!IsWindowThread()) {
        Complain(what, "only the window thread drives the simulated clock");
        return false;
    }
    return true;
}

bool Restart(Driver driver, DWORD startTick, const SYSTEMTIME& wallClock) {
    Loop& loop = TheLoop();
    std::lock_guard startLock(loop.startMutex);
    // Stopping tasks from inside one would mean waiting for itself, and the work below on the
    // stack would return into a cleared loop. Both refusals come before anything is torn down.
    if (tlsWorkDepth > 0 || tlsCurrentTask) {
        Complain("StartEventLoop", "refused inside window or background work");
        return false;
    }
    if (driver == Driver::Qt && !QtUsableHere()) {
        Complain("StartEventLoop", "the Qt driver needs a QCoreApplication, on its thread");
        return false;
    }

    std::vector<std::shared_ptr<BackgroundTask::State>> tasks;
    {
        // Tasks are gathered under the lock but stopped outside it: StopTask takes this mutex
        // itself, and a step it waits for may need it too.
        std::lock_guard lock(loop.mutex);
        for (auto& weak : loop.liveTasks)
            if (auto task = weak.lock()) tasks.push_back(std::move(task));
        loop.liveTasks.clear();
        loop.sweepAt = 0;
        // Makes every listedIn out of date, so that a task started again is listed again.
        ++loop.generation;
    }
    for (auto& task : tasks) StopTask(task);
    if (loop.started && loop.driver == Driver::Qt) QtDetach();

    {
        std::lock_guard lock(loop.mutex);
        // Queued messages and timers are dropped without running. The sequence counter goes on
        // counting.
        loop.posted.clear();
        loop.queueFullReported = false;
        loop.timers.clear();
        loop.simTasks.clear();
        loop.nextThreadTimerId = kFirstThreadTimerId;
        loop.simNow = 0;
        loop.startTick = startTick;
        loop.wallBaseMs = LocalTimeToMs(wallClock);
        loop.wallSetAt = 0;
        loop.realStart = std::chrono::steady_clock::now();
        loop.driver = driver;
        loop.windowThread = std::this_thread::get_id();
    }
    // Set after the fields above are filled in, because EnsureStarted's quick check reads it
    // without a lock.
    loop.started = true;
    if (driver == Driver::Qt) QtAttach();
    return true;
}

}  // namespace

// Never deleted, so threads still running at exit can go on using it.
Loop& TheLoop() {
    static Loop* loop = new Loop;
    return *loop;
}

void EnsureStarted() {
    Loop& loop = TheLoop();
    if (loop.started.load(std::memory_order_acquire)) return;
    std::lock_guard startLock(loop.startMutex);
    // Another thread may have started the loop while this one waited for the lock.
    if (loop.started) return;
    const bool qt = QtUsableHere();
    if (!qt && QtApplicationExists())
        Complain("event loop", "first used off the Qt application's thread; simulated driver");
    Restart(qt ? Driver::Qt : Driver::Simulated, 0, kDefaultWallClock);
}

// The caller holds the loop's mutex, which guards realStart.
ULONGLONG NowLocked(Loop& loop) {
    return loop.driver == Driver::Simulated ? loop.simNow.load() : RealMs(loop);
}

// Unlike IsWindowThread, this is also true inside a simulated background step, so a step that
// waits moves the clock instead of blocking the thread.
bool OnSimulatedThread() {
    EnsureStarted();
    const Loop& loop = TheLoop();
    return loop.driver == Driver::Simulated && std::this_thread::get_id() == loop.windowThread;
}

WorkScope::WorkScope() { ++tlsWorkDepth; }
WorkScope::~WorkScope() { --tlsWorkDepth; }

BackgroundTask::State* CurrentTask() { return tlsCurrentTask; }
void SetCurrentTask(BackgroundTask::State* task) { tlsCurrentTask = task; }

void Complain(const char* what, const char* reason) {
    OutputDebugStringA((std::string(what) + ": " + reason).c_str());
}

bool QueueMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Loop& loop = TheLoop();
    bool accepted = false;
    bool reportFull = false;
    {
        std::lock_guard lock(loop.mutex);
        accepted = loop.posted.size() < kMaxQueuedMessages;
        if (accepted)
            loop.posted.push_back({hwnd, message, wParam, lParam, NowLocked(loop), loop.nextSeq++});
        // Said once, until the queue has room again.
        reportFull = !accepted && !loop.queueFullReported;
        loop.queueFullReported = !accepted;
    }
    if (reportFull) Complain("PostMessage", "the window thread's queue is full; message refused");
    // Under the simulated driver there is nothing to wake: the message waits until the clock is
    // driven or events are processed.
    if (accepted && loop.driver == Driver::Qt) QtRequestWake();
    return accepted;
}

void ForgetWindowWork(HWND hwnd) {
    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    std::erase_if(loop.timers, [hwnd](const auto& entry) { return entry.first.hwnd == hwnd; });
    std::erase_if(loop.posted, [hwnd](const PostedMessage& m) { return m.hwnd == hwnd; });
}

UINT_PTR StartTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc, TimerCallback callback) {
    EnsureStarted();
    if (!IsWindowThread()) {
        Complain("SetTimer", "timers belong to the window thread");
        return 0;
    }
    if (hwnd != 0 && !IsWindow(hwnd)) return 0;
    if (hwnd == 0 && !proc && !callback) return 0;  // a thread timer needs a callback
    // Elapse times outside the limits are pulled to the nearer one, not refused.
    const ULONGLONG period = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);

    Loop& loop = TheLoop();
    TimerKey key{hwnd, id};
    {
        std::lock_guard lock(loop.mutex);
        // A thread timer keeps the identifier asked for only when it names a running timer, which
        // is then replaced. Otherwise a free one is chosen.
        if (hwnd == 0 && (id == 0 || !loop.timers.contains(key))) {
            do {
                key.id = loop.nextThreadTimerId++;
                if (loop.nextThreadTimerId > kLastThreadTimerId)
                    loop.nextThreadTimerId = kFirstThreadTimerId;
            } while (loop.timers.contains(key));
        }
        // Setting an existing timer reuses its entry: the period starts over and the callback is
        // replaced.
        Timer& t = loop.timers[key];
        t.period = period;
        t.due = NowLocked(loop) + period;
        t.seq = loop.nextSeq++;
        t.proc = proc;
        t.callback = std::move(callback);
    }
    if (loop.driver == Driver::Qt) QtRequestWake();
    if (hwnd == 0) return key.id;
    // For a window timer the answer only has to be non-zero. One with identifier 0 is still
    // stored, and killed, under 0.
    return id != 0 ? id : 1;
}

// Timers fire straight from the map and put nothing in the message queue, so a killed timer leaves
// no message behind.
BOOL StopTimer(HWND hwnd, UINT_PTR id) {
    EnsureStarted();
    if (!IsWindowThread()) {
        Complain("KillTimer", "timers belong to the window thread");
        return FALSE;
    }
    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    return loop.timers.erase(TimerKey{hwnd, id}) != 0 ? TRUE : FALSE;
}

// The number the next item will get; whatever is scheduled now has a smaller one.
ULONGLONG CurrentSeq() {
    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    return loop.nextSeq;
}

// The limit ends the loop even if handlers keep posting. With limit 40, a message posted by a
// handler gets 40 or more and waits for a later drain.
void DrainWindowWork(ULONGLONG seqLimit) {
    Loop& loop = TheLoop();
    for (;;) {
        Work work;
        {
            std::lock_guard lock(loop.mutex);
            const Selection sel{true, false, NowLocked(loop), seqLimit, false};
            if (!TakeNext(loop, sel, work)) break;
        }
        Run(work);
    }
}

// May lie in the past when work is overdue; empty when there are no messages or timers. Background
// steps are not counted.
std::optional<ULONGLONG> NextWindowDue() {
    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    std::optional<ULONGLONG> due;
    if (!loop.posted.empty()) due = loop.posted.front().due;
    for (const auto& [key, t] : loop.timers)
        if (!due || t.due < *due) due = t.due;
    return due;
}

// Window work is left out, as a blocked window thread handles no messages. With settle, a wait
// that runs out leaves the clock at the deadline or later.
bool SimulatedBlock(ULONGLONG deadline, const std::function<bool()>& done, bool settle) {
    const bool ended = RunSimulated(deadline, false, done);
    if (!ended && settle) SetNowAtLeast(deadline);
    return ended;
}

/// Below this many entries the list of started tasks is not swept.
constexpr std::size_t kMinSweepAt = 64;

void RegisterTask(const std::shared_ptr<BackgroundTask::State>& task) {
    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    if (task->listedIn == loop.generation) return;  // a restart of a task already listed
    task->listedIn = loop.generation;
    loop.liveTasks.push_back(task);
    if (loop.liveTasks.size() < std::max(loop.sweepAt, kMinSweepAt)) return;
    std::erase_if(loop.liveTasks, [](const auto& weak) { return weak.expired(); });
    // Sweeping again only at twice the survivors keeps the cost per start small: if 50 of 64
    // entries survive, the next sweep comes at 100.
    loop.sweepAt = 2 * loop.liveTasks.size();
}

void ScheduleSimulatedTask(const std::shared_ptr<BackgroundTask::State>& task, DWORD delayMs) {
    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    task->due = loop.simNow + delayMs;
    task->seq = loop.nextSeq++;
    loop.simTasks.push_back(task);
}

// A step already running is not in this list; StopTask deals with that one.
void UnscheduleSimulatedTask(BackgroundTask::State* task) {
    Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    std::erase_if(loop.simTasks, [task](const auto& t) { return t.get() == task; });
}

}  // namespace detail

using detail::TheLoop;

bool StartEventLoop(Driver driver) { return detail::Restart(driver, 0, detail::kDefaultWallClock); }

// Includes finished tasks whose entries no sweep has removed yet.
std::size_t TrackedBackgroundTaskCount() {
    detail::Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    return loop.liveTasks.size();
}

Driver CurrentDriver() {
    detail::EnsureStarted();
    return TheLoop().driver;
}

bool IsWindowThread() {
    detail::EnsureStarted();
    return std::this_thread::get_id() == TheLoop().windowThread && !detail::CurrentTask();
}

ULONGLONG NowMs() {
    detail::EnsureStarted();
    detail::Loop& loop = TheLoop();
    // The simulated time can be read without the lock; the real one needs realStart, which Restart
    // changes.
    if (loop.driver == Driver::Simulated) return loop.simNow;
    std::lock_guard lock(loop.mutex);
    return detail::NowLocked(loop);
}

void ProcessPendingEvents() {
    if (!IsWindowThread()) {
        detail::Complain("ProcessPendingEvents", "only the window thread processes its events");
        return;
    }
    // Taken before Qt's events run, so that work their handlers schedule falls outside the drain
    // below.
    const ULONGLONG seqLimit = detail::CurrentSeq();
    if (TheLoop().driver == Driver::Qt) detail::QtProcessEvents();
    detail::DrainWindowWork(seqLimit);
    // Work beyond the limit and timers moved to their next period still need a wake.
    if (TheLoop().driver == Driver::Qt) detail::QtRequestWake();
}

bool SimulatedClock::Reset(DWORD startTick, const SYSTEMTIME* wallClock) {
    const SYSTEMTIME wall = wallClock ? *wallClock : detail::kDefaultWallClock;
    // Checked first, so a bad date leaves the running loop untouched.
    if (!detail::IsValidLocalTime(wall)) {
        detail::Complain("SimulatedClock::Reset", "not a valid date and time");
        return false;
    }
    return detail::Restart(Driver::Simulated, startTick, wall);
}

void SimulatedClock::Advance(DWORD ms) {
    if (!detail::MayDriveClock("SimulatedClock::Advance")) return;
    // At 100, with a 20 ms timer next due at 120, advancing by 50 fires it at 120 and 140 and
    // leaves the clock at 150.
    const ULONGLONG target = TheLoop().simNow + ms;
    detail::RunSimulated(target, true, {});
    detail::SetNowAtLeast(target);
}

bool SimulatedClock::RunUntil(const std::function<bool()>& done, DWORD maxMs) {
    if (!detail::MayDriveClock("SimulatedClock::RunUntil")) return false;
    const ULONGLONG deadline = TheLoop().simNow + maxMs;
    if (detail::RunSimulated(deadline, true, done)) return true;
    detail::SetNowAtLeast(deadline);
    // Asked once more because the condition may depend on the clock, which has just moved to the
    // deadline. When it holds earlier, the clock stays where it was met. done must not be empty.
    return done();
}

void SimulatedClock::RunUntilIdle() {
    if (!detail::MayDriveClock("SimulatedClock::RunUntilIdle")) return;
    // Work due later stays scheduled; the clock moves only if a handler itself lets time pass.
    detail::RunSimulated(TheLoop().simNow, true, {});
}

ULONGLONG SimulatedClock::Now() {
    detail::EnsureStarted();
    return TheLoop().simNow;
}

bool SimulatedClock::SetLocalTime(const SYSTEMTIME& wallClock) {
    if (!detail::MayDriveClock("SimulatedClock::SetLocalTime")) return false;
    if (!detail::IsValidLocalTime(wallClock)) {
        detail::Complain("SimulatedClock::SetLocalTime", "not a valid date and time");
        return false;
    }
    detail::Loop& loop = TheLoop();
    std::lock_guard lock(loop.mutex);
    // Base and moment are set together, so the date changes while the simulated time and the due
    // times of timers stay as they are.
    loop.wallBaseMs = detail::LocalTimeToMs(wallClock);
    loop.wallSetAt = loop.simNow;
    return true;
}

}  // namespace kt::window
