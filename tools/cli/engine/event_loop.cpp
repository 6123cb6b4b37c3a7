/// The event loop of a kinetape-cli command and the interrupts that stop it.
#include "tools/cli/engine/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <iterator>

#include "platform/window/eventloop.h"

namespace kt::cli {

namespace {

using formats::Status;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The handler writes this while other code may be running, so it has the one integer type the
// language lets a signal handler store to.
volatile std::sig_atomic_t g_interrupted = 0;
bool g_guarded = false;  // an InterruptToStop lives
struct sigaction g_before[std::size(kStopSignals)];

extern "C" void askToStop(int) {
    g_interrupted = 1;
    // The next signal finds the handlers that were there before (sigaction is
    // async-signal-safe).
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &g_before[i], nullptr);
}

// QCoreApplication keeps references to these for its whole life.
int g_argc = 1;
// A writable array, since argv takes char* and a string literal would not convert to it.
char g_name[] = "kinetape-cli";
char* g_argv[] = {g_name, nullptr};

}  // namespace

CommandLoop::CommandLoop(Clock clock) : clock_(clock) {}

CommandLoop::~CommandLoop() = default;

formats::Result<std::unique_ptr<CommandLoop>> CommandLoop::start(Clock clock) {
    // The constructor is private, so std::make_unique could not call it. On an error return below,
    // the loop is destroyed and takes its QCoreApplication with it.
    std::unique_ptr<CommandLoop> loop(new CommandLoop(clock));
    if (clock == Clock::Real) {
        if (QCoreApplication::instance())
            return Status::error("the event loop is already running in this process");
        loop->app_ = std::make_unique<QCoreApplication>(g_argc, g_argv);
        if (!kt::window::StartEventLoop(kt::window::Driver::Qt))
            return Status::error("cannot start the real-time event loop");
    } else if (!kt::window::StartEventLoop(kt::window::Driver::Simulated)) {
        return Status::error("cannot start the simulated clock");
    }
    return loop;
}

ULONGLONG CommandLoop::now() const { return kt::window::NowMs(); }

CommandLoop::Outcome CommandLoop::run(const std::function<bool()>& poll, ULONGLONG maxMs,
                                      DWORD pollMs) {
    const ULONGLONG start = now();
    // The sum stops at the largest value instead of wrapping. ScanFile passes ~0 for no limit:
    // with start at 5000 a plain sum would give 4999, and the run would time out at once.
    const ULONGLONG deadline = maxMs > ~ULONGLONG{0} - start ? ~ULONGLONG{0} : start + maxMs;
    // The order decides ties: an interrupt wins over a finished poll, and a finished poll wins
    // over a deadline reached in the same round.
    const auto check = [&]() -> std::optional<Outcome> {
        if (InterruptToStop::requested()) return Outcome::Interrupted;
        if (poll && poll()) return Outcome::Done;
        if (now() >= deadline) return Outcome::TimedOut;
        return std::nullopt;
    };
    if (const auto outcome = check()) return *outcome;
    // A step of 0 would never move the simulated clock, and the loop below would spin forever.
    pollMs = std::max<DWORD>(pollMs, 1);

    if (clock_ == Clock::Simulated) {
        for (;;) {
            // The last step is cut to end on the deadline: with 20 ms left and a pollMs of 50,
            // time moves 20. The check before it found now() below the deadline, so the difference
            // cannot wrap.
            kt::window::SimulatedClock::Advance(
                static_cast<DWORD>(std::min<ULONGLONG>(pollMs, deadline - now())));
            if (const auto outcome = check()) return *outcome;
        }
    }

    // Qt's loop runs the window work (posted messages, timers) meanwhile; the timer asks.
    QEventLoop loop;
    QTimer timer;
    Outcome result = Outcome::TimedOut;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (const auto outcome = check()) {
            result = *outcome;
            timer.stop();
            loop.quit();
        }
    });
    // The interval is not cut at the deadline here, so runFor(120) ends at the third tick, near
    // 150 ms.
    timer.start(static_cast<int>(pollMs));
    loop.exec();
    return result;
}

CommandLoop::Outcome CommandLoop::runFor(ULONGLONG ms) {
    return run({}, ms, static_cast<DWORD>(std::min<ULONGLONG>(ms ? ms : 1, 50)));
}

InterruptToStop::InterruptToStop() {
    // Cleared before the handlers go in, so an interrupt from an earlier guard does not stop this
    // one.
    g_interrupted = 0;
    g_guarded = true;
    struct sigaction action {};
    action.sa_handler = askToStop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &action, &g_before[i]);
}

InterruptToStop::~InterruptToStop() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &g_before[i], nullptr);
    g_guarded = false;
}

bool InterruptToStop::requested() { return g_guarded && g_interrupted != 0; }

}  // namespace kt::cli
