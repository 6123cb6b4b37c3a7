/// Timers, the tick count, Sleep and the local time of day on the loop clock.
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/window/eventloop_internal.h"

namespace {

using namespace std::chrono;

// Gives callers timers, ticks, sleeps and local time that follow whichever driver the shared loop
// state names. On the simulated driver, ticks and wall time are computed from the loop's simNow,
// so a Sleep that moves it moves both; otherwise the system clocks answer. Simulated local time is
// kept as one number, milliseconds since 1970-01-01 with no time zone applied, which two
// conversion helpers build and take apart. Timer calls are handed on to StartTimer and StopTimer.
constexpr LONGLONG kMsPerDay = 86'400'000;

}  // namespace

namespace kt::window::detail {

bool IsValidLocalTime(const SYSTEMTIME& t) {
    // ok() knows month lengths and leap years: 29 February passes for 2024 and fails for 2023.
    // wDayOfWeek plays no part in the check.
    const year_month_day date{year{t.wYear}, month{t.wMonth}, day{t.wDay}};
    return t.wYear >= 1601 && t.wYear <= 30827 && date.ok() && t.wHour < 24 && t.wMinute < 60 &&
           t.wSecond < 60 && t.wMilliseconds < 1000;
}

LONGLONG LocalTimeToMs(const SYSTEMTIME& t) {
    const sys_days date{year_month_day{year{t.wYear}, month{t.wMonth}, day{t.wDay}}};
    // 60LL makes the whole sum 64-bit: 01:02:03.004 is 3723 seconds, so 3723004.
    const LONGLONG ofDay = ((t.wHour * 60LL + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
    return date.time_since_epoch().count() * kMsPerDay + ofDay;
}

SYSTEMTIME MsToLocalTime(LONGLONG ms) {
    LONGLONG dayNumber = ms / kMsPerDay;
    LONGLONG ofDay = ms % kMsPerDay;
    // Division truncates towards zero, so times before 1970 need a step back: -1 gives day 0 and
    // remainder -1, corrected to day -1 and 86399999, which is 1969-12-31 23:59:59.999.
    if (ofDay < 0) {
        ofDay += kMsPerDay;
        --dayNumber;
    }
    const sys_days date{days{dayNumber}};
    const year_month_day ymd{date};
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    t.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    t.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    t.wDayOfWeek = static_cast<WORD>(weekday{date}.c_encoding());
    t.wHour = static_cast<WORD>(ofDay / 3'600'000);
    t.wMinute = static_cast<WORD>(ofDay / 60'000 % 60);
    t.wSecond = static_cast<WORD>(ofDay / 1000 % 60);
    t.wMilliseconds = static_cast<WORD>(ofDay % 1000);
    return t;
}

SYSTEMTIME RealLocalTime() {
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    SYSTEMTIME t{};
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    t.wYear = static_cast<WORD>(local.tm_year + 1900);
    t.wMonth = static_cast<WORD>(local.tm_mon + 1);
    t.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    t.wDay = static_cast<WORD>(local.tm_mday);
    t.wHour = static_cast<WORD>(local.tm_hour);
    t.wMinute = static_cast<WORD>(local.tm_min);
    // A leap second (tm_sec 60) is shown as the last second of its minute.
    t.wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // Uses the same now as the fields above, so fraction and second belong together.
    t.wMilliseconds =
        static_cast<WORD>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return t;
}

}  // namespace kt::window::detail

using kt::window::detail::TheLoop;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapseMs, TIMERPROC proc) {
    return kt::window::detail::StartTimer(hwnd, idEvent, elapseMs, proc, {});
}

BOOL KillTimer(HWND hwnd, UINT_PTR idEvent) { return kt::window::detail::StopTimer(hwnd, idEvent); }

DWORD GetTickCount() {
    kt::window::detail::EnsureStarted();
    const auto& loop = TheLoop();
    if (loop.driver == kt::window::Driver::Simulated)
        return static_cast<DWORD>(loop.startTick + loop.simNow);  // wraps modulo 2^32
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(DWORD ms) {
    namespace detail = kt::window::detail;
    if (detail::OnSimulatedThread()) {
        const bool forever = ms == INFINITE;
        // The end is an absolute loop time, simNow plus the delay. INFINITE is swapped for a fixed
        // span, since as a plain number it would mean about 49.7 days.
        detail::SimulatedBlock(TheLoop().simNow + (forever ? detail::kSimulatedForeverMs : ms), {},
                               true);
        if (forever) detail::Complain("Sleep(INFINITE)", "ended after a simulated day");
        return;
    }
    if (ms == INFINITE) {
        // Repeats day-long sleeps, so the call never returns.
        for (;;) std::this_thread::sleep_for(hours(24));
    }
    std::this_thread::sleep_for(milliseconds(ms));
}

void GetLocalTime(SYSTEMTIME* time) {
    namespace detail = kt::window::detail;
    if (!time) return;
    detail::EnsureStarted();
    auto& loop = TheLoop();
    if (loop.driver != kt::window::Driver::Simulated) {
        *time = detail::RealLocalTime();
        return;
    }
    // The lock makes the three values belong to one moment. With base 1000, set at 500 and simNow
    // 800, the result is 1300.
    std::lock_guard lock(loop.mutex);
    *time = detail::MsToLocalTime(loop.wallBaseMs +
                                  static_cast<LONGLONG>(loop.simNow - loop.wallSetAt));
}

namespace kt::window {

UINT_PTR SetCallbackTimer(HWND hwnd, UINT_PTR idEvent, UINT elapseMs, TimerCallback callback) {
    return detail::StartTimer(hwnd, idEvent, elapseMs, nullptr, std::move(callback));
}

DWORD TimeOfDayMs() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    return ((t.wHour * 60u + t.wMinute) * 60u + t.wSecond) * 1000u + t.wMilliseconds;
}

}  // namespace kt::window
