/// Timers, the tick count, Sleep and the local time of day, all read from the one event loop
/// clock (real time on the Qt driver, simulated time in tests; see eventloop.h).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/types.h"

using UINT_PTR = std::uintptr_t;

/// A timer callback: (window or 0, WM_TIMER, timer identifier, tick count when it fired).
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD tickTime);

/// Periods below the minimum are raised to it, above the maximum lowered to it.
inline constexpr UINT USER_TIMER_MINIMUM = 10;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;

/// A local date and time, as GetLocalTime fills it in.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1 to 12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;        // 1 to 31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Timers run on the window thread, inside its event loop, never while the thread is busy in a
// handler, in Sleep or in a wait. A timer whose time comes while the thread is busy fires once
// when the thread is free again (one WM_TIMER, not one per period missed) and then keeps to its
// original period grid. Set and kill timers on the window thread; elsewhere the calls fail and
// say so on the debug output.
extern "C" {
/// Starts or replaces a timer of period elapseMs (clamped to USER_TIMER_MINIMUM ..
/// USER_TIMER_MAXIMUM).
/// - With a window: the timer is (hwnd, idEvent); setting it again restarts it with the new
///   period. It calls proc(hwnd, WM_TIMER, idEvent, tick), or without proc sends WM_TIMER to
///   the window procedure with wParam = idEvent and lParam = 0. Returns idEvent (1 for id 0),
///   or 0 when hwnd is not a window.
/// - Without a window (a thread timer): the system chooses the identifier and returns it; a
///   requested idEvent only matters when it names a running thread timer, which is then
///   replaced. proc(0, WM_TIMER, id, tick) is called; without proc the call fails (0).
PLATFORM_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapseMs, TIMERPROC proc);
/// Stops the timer (hwnd, idEvent); FALSE when there is none. A callback may kill its own timer:
/// it does not fire again.
PLATFORM_API BOOL KillTimer(HWND hwnd, UINT_PTR idEvent);
/// Milliseconds on the loop clock, 32 bits, wrapping after 49.7 days: subtract unsigned to get a
/// duration (later - earlier stays right across the wrap). On the real driver it counts from
/// boot; the simulated driver starts it where the test asks.
PLATFORM_API DWORD GetTickCount();
/// Blocks the calling thread for ms milliseconds. On the window thread no window work runs
/// meanwhile (no timers, no posted messages) while background streaming goes on. On the
/// simulated driver a sleep on the window thread (or in a background step) moves simulated
/// time, running due background work as it passes, and Sleep(INFINITE) there ends after a
/// simulated day with a line on the debug output; other threads sleep in real time.
PLATFORM_API void Sleep(DWORD ms);
/// The local date and time on the loop clock (the simulated driver's wall clock in tests).
PLATFORM_API void GetLocalTime(SYSTEMTIME* time);
}

namespace kt::window {

/// A timer callback that may carry state; same arguments as TIMERPROC.
using TimerCallback = std::function<void(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD tick)>;

/// SetTimer with a callback that may carry state (a lambda capturing its owner); the same rules.
PLATFORM_API UINT_PTR SetCallbackTimer(HWND hwnd, UINT_PTR idEvent, UINT elapseMs,
                                       TimerCallback callback);

/// Milliseconds since local midnight, 0 to 86399999, from the same clock as GetLocalTime.
PLATFORM_API DWORD TimeOfDayMs();

}  // namespace kt::window
