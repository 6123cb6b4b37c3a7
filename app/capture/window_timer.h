/// A form's timer (TimecodeTimer, StartTimer, IntervalTimer): an interval and an enabled flag, on
/// the timers of the one event loop, so that the simulated clock drives it in tests.
#pragma once

#include <functional>

#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace kt::app {

/// Fires Timer on the window thread every Interval ms while Enabled and Interval is above 0.
class WindowTimer {
public:
    explicit WindowTimer(std::function<void()> tick = {}) : tick_(std::move(tick)) {}
    ~WindowTimer() { Stop(); }
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    void SetHandler(std::function<void()> tick) { tick_ = std::move(tick); }
    /// Setting the interval restarts a running timer with it (0 stops it).
    void SetInterval(UINT ms) {
        interval_ = ms;
        Apply();
    }
    UINT Interval() const { return interval_; }
    void SetEnabled(bool enabled) {
        enabled_ = enabled;
        Apply();
    }
    bool Enabled() const { return enabled_; }
    /// Runs: enabled with an interval.
    bool Running() const { return running_; }

private:
    void Apply() {
        Stop();
        if (!enabled_ || interval_ == 0) return;
        running_ = kt::window::SetCallbackTimer(window_.hWnd(), 1, interval_,
                                                [this](HWND, UINT, UINT_PTR, DWORD) {
                                                    if (tick_) tick_();
                                                }) != 0;
    }
    void Stop() {
        if (running_) KillTimer(window_.hWnd(), 1);
        running_ = false;
    }

    std::function<void()> tick_;
    UINT interval_ = 0;
    bool enabled_ = false;
    bool running_ = false;
    kt::window::MessageWindow window_{[](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }};
};

}  // namespace kt::app
