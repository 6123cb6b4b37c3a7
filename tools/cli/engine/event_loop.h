/// The event loop a kinetape-cli command runs on (real time, or the simulated clock as fast as
/// the work allows), and interrupts that stop a command instead of killing it.
#pragma once

#include <functional>
#include <memory>

#include "formats/riff_io.h"
#include "platform/types.h"

class QCoreApplication;

namespace kt::cli {

enum class Clock {
    Real,       ///< the platform's Qt driver: timers, streaming and the deck in real time
    Simulated,  ///< the simulated driver: time moves only as the command runs the loop
};

/// The platform's one event loop, started for a command. Commands that create the engine or
/// the components start one before they create anything, and run it whenever they wait for
/// something to happen (frames to arrive, a scan to end), never by sleeping.
class CommandLoop {
public:
    /// Starts the loop on `clock`: the Qt driver on a QCoreApplication made here (there must be
    /// none yet), or the simulated driver. The calling thread becomes the window thread.
    static formats::Result<std::unique_ptr<CommandLoop>> start(Clock clock);
    ~CommandLoop();
    CommandLoop(const CommandLoop&) = delete;
    CommandLoop& operator=(const CommandLoop&) = delete;

    Clock clock() const { return clock_; }
    /// Milliseconds on the loop clock.
    ULONGLONG now() const;

    enum class Outcome {
        Done,         ///< poll said so
        TimedOut,     ///< maxMs passed first
        Interrupted,  ///< an interrupt came while an InterruptToStop was in force
    };
    /// Runs the loop, calling `poll` on the window thread at once and every `pollMs` after,
    /// until it answers true, `maxMs` have passed on the loop clock, or an interrupt came.
    /// On the simulated clock, time moves in steps of `pollMs`.
    Outcome run(const std::function<bool()>& poll, ULONGLONG maxMs, DWORD pollMs = 50);
    /// Runs the loop for `ms` (less when interrupted).
    Outcome runFor(ULONGLONG ms);

private:
    explicit CommandLoop(Clock clock);
    Clock clock_;
    std::unique_ptr<QCoreApplication> app_;
};

/// While one lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the running CommandLoop to stop (its
/// run answers Interrupted) instead of ending the program, so that a capture or a transmission can
/// be stopped and kept. A second such signal does what was set before the guard: it ends the
/// program (removing a half-written output).
class InterruptToStop {
public:
    InterruptToStop();
    ~InterruptToStop();
    InterruptToStop(const InterruptToStop&) = delete;
    InterruptToStop& operator=(const InterruptToStop&) = delete;

    /// An interrupt came since the guard was made.
    static bool requested();
};

}  // namespace kt::cli
