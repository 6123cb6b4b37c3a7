/// Background (streaming) tasks on both drivers, and events to wait on.
#include <pthread.h>

#include "platform/window/eventloop_internal.h"

namespace kt::window {
namespace detail {
namespace {

/// The real driver's thread of one task: waits for the due time, runs a step, repeats.
void TaskThreadMain(std::shared_ptr<BackgroundTask::State> task, DWORD firstDelayMs) {
    // Lets CurrentTask answer this task inside its step, where Restart then refuses. The variable
    // is per thread and the thread serves one task, so it is not put back.
    SetCurrentTask(task.get());
    std::unique_lock lock(task->mutex);
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstDelayMs);
    for (;;) {
        // The predicate makes this true only for a stop request, which therefore cuts even a long
        // delay short; a stray wake keeps waiting until due.
        if (task->changed.wait_until(lock, due, [&] { return task->stopRequested; })) break;
        task->running = true;
        task->runningThread = std::this_thread::get_id();
        // The step runs unlocked, so that StopTask can set its flag meanwhile and the step can
        // call Stop itself.
        lock.unlock();
        const std::optional<DWORD> answer = task->step();
        lock.lock();
        task->running = false;
        if (!answer || task->stopRequested) break;
        // Counted from the end of the step: one that takes 30 ms and answers 100 starts about
        // every 130 ms.
        due = std::chrono::steady_clock::now() + std::chrono::milliseconds(*answer);
    }
    task->active = false;
    task->changed.notify_all();
}

}  // namespace

void StopTask(const std::shared_ptr<BackgroundTask::State>& task) {
    // Done before taking the task's mutex, because TakeNext takes the loop's mutex first and the
    // task's second. Afterwards the step is either off the schedule or already marked running, so
    // none slips between.
    UnscheduleSimulatedTask(task.get());
    std::thread thread;
    {
        std::unique_lock lock(task->mutex);
        task->stopRequested = true;
        task->active = false;
        task->changed.notify_all();
        if (task->thread.joinable()) {
            if (task->thread.get_id() == std::this_thread::get_id())
                task->thread.detach();  // Stop from inside its own step: it ends on return
            else
                thread = std::move(task->thread);
        }
        // A simulated step running on another thread (the window thread, while this is some
        // other thread) is waited for; one lower on this thread's own stack cannot be.
        if (!thread.joinable() && task->running &&
            task->runningThread != std::this_thread::get_id())
            task->changed.wait(lock, [&] { return !task->running; });
    }
    if (thread.joinable()) thread.join();
}

}  // namespace detail

BackgroundTask::BackgroundTask(Step step, std::string name) : state_(std::make_shared<State>()) {
    state_->step = std::move(step);
    state_->name = std::move(name);
}

// Waits for a running step, so what the step refers to must live until then. Destroyed from inside
// its own step, the task cannot wait.
BackgroundTask::~BackgroundTask() { Stop(); }

bool BackgroundTask::Start(DWORD delayMs) {
    if (!state_->step) return false;
    detail::EnsureStarted();
    const bool simulated = detail::TheLoop().driver == Driver::Simulated;
    std::thread finished;
    {
        std::lock_guard lock(state_->mutex);
        // A task stopped from inside its own step is inactive but still running. Starting it then
        // would clear the stop request the step has yet to see.
        if (state_->active || state_->running) return false;
        state_->active = true;
        state_->stopRequested = false;
        finished = std::move(state_->thread);  // a thread whose work ended
    }
    // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
    // first.
    if (finished.joinable()) finished.join();
    // Listed before it is scheduled, so that a restart of the loop finds the task and stops it.
    detail::RegisterTask(state_);
    if (simulated) {
        detail::ScheduleSimulatedTask(state_, delayMs);
        return true;
    }
    // Held until the thread is stored and named. The new thread blocks on this mutex first, so a
    // step that stops itself finds its own handle in place.
    std::lock_guard lock(state_->mutex);
    state_->thread = std::thread(detail::TaskThreadMain, state_, delayMs);
    // Thread names are limited to 15 characters.
    pthread_setname_np(state_->thread.native_handle(), state_->name.substr(0, 15).c_str());
    return true;
}

void BackgroundTask::Stop() { detail::StopTask(state_); }

bool BackgroundTask::IsActive() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

struct Event::State {
    ResetMode mode;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool set;

    /// Whether the event is set, clearing an auto-reset one that is.
    bool Consume() {
        std::lock_guard lock(mutex);
        return ConsumeLocked();
    }
    bool ConsumeLocked() {
        if (!set) return false;
        if (mode == ResetMode::Auto) set = false;
        return true;
    }
};

Event::Event(ResetMode mode, bool initiallySet) : state_(new State{mode, {}, {}, initiallySet}) {}

Event::~Event() = default;

void Event::Set() {
    // Setting an event that is already set adds nothing: two calls before a wait let one
    // auto-reset wait through.
    std::lock_guard lock(state_->mutex);
    state_->set = true;
    if (state_->mode == ResetMode::Auto)
        state_->changed.notify_one();
    else
        state_->changed.notify_all();
}

void Event::Reset() {
    std::lock_guard lock(state_->mutex);
    state_->set = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(state_->mutex);
    return state_->set;
}

DWORD Event::Wait(DWORD timeoutMs) {
    State& s = *state_;
    if (detail::OnSimulatedThread()) {
        if (s.Consume()) return WAIT_OBJECT_0;
        const bool forever = timeoutMs == INFINITE;
        const ULONGLONG deadline =
            detail::TheLoop().simNow + (forever ? detail::kSimulatedForeverMs : timeoutMs);
        // While blocked, the window thread runs due background steps, since one of them may be
        // what sets the event. An endless wait leaves the clock at the last step instead of
        // jumping to the far deadline.
        if (detail::SimulatedBlock(
                deadline, [&s] { return s.Consume(); }, !forever) ||
            s.Consume())
            return WAIT_OBJECT_0;
        if (!forever) return WAIT_TIMEOUT;
        detail::Complain("Event::Wait(INFINITE)", "nothing set the event (simulated driver)");
        return WAIT_FAILED;
    }
    std::unique_lock lock(s.mutex);
    const auto isSet = [&s] { return s.set; };
    if (timeoutMs == INFINITE)
        s.changed.wait(lock, isSet);
    else if (!s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
        return WAIT_TIMEOUT;
    // The lock has been held since the predicate saw the event set, so no other waiter can take it
    // first. Consume would lock the mutex a second time.
    s.ConsumeLocked();
    return WAIT_OBJECT_0;
}

}  // namespace kt::window
