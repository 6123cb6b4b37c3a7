/// Tests of thread and window timers, the tick count and the local time on the simulated clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/window/debug.h"
#include "platform/window/eventloop.h"
#include "platform/window/tests/simulated_loop.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace kt::window {
namespace {

using testing::Recorder;
using WindowTimers = testing::SimulatedLoop;

/// What the thread-timer callback below saw.
struct Tick {
    HWND hwnd;
    UINT message;
    UINT_PTR id;
    DWORD time;
};
std::vector<Tick> ticks;
// RecordTick kills the timer whose identifier is stored here. Zero turns this off, because
// SetTimer returns a non-zero identifier whenever it succeeds.
UINT_PTR killOnTick = 0;

// SetTimer takes a plain function here, which cannot capture anything, so the results go to the
// namespace-scope variables above. The tick is recorded before the kill, so a timer that ends
// itself still leaves one entry.
void RecordTick(HWND hwnd, UINT message, UINT_PTR id, DWORD time) {
    ticks.push_back({hwnd, message, id, time});
    if (killOnTick == id) KillTimer(0, id);
}

class ThreadTimers : public WindowTimers {
protected:
    // The recorded ticks and the kill request outlive a single test, so both are cleared here;
    // otherwise one test's ticks would count in the next.
    void SetUp() override {
        WindowTimers::SetUp();
        ticks.clear();
        killOnTick = 0;
    }
};

TEST_F(ThreadTimers, A55msTimerFires18TimesInOneSecondWithItsTickTimes) {
    ASSERT_TRUE(SimulatedClock::Reset(5000));
    const UINT_PTR id = SetTimer(0, 3, 55, RecordTick);
    ASSERT_NE(id, 0u);
    EXPECT_NE(id, 3u) << "without a window the system chooses the identifier";

    SimulatedClock::Advance(1000);
    // 1000 / 55 is 18.18: the 18th tick falls 990 ms after the start, and a 19th would need 1045
    // ms.
    ASSERT_EQ(ticks.size(), 18u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].hwnd, 0u);
        EXPECT_EQ(ticks[i].message, WM_TIMER);
        EXPECT_EQ(ticks[i].id, id);
        // The callback gets the absolute tick count, not the time since the timer was set: 5055
        // for the first tick, 5990 for the last.
        EXPECT_EQ(ticks[i].time, 5000 + 55 * (i + 1));
    }
    EXPECT_TRUE(KillTimer(0, id));
    SimulatedClock::Advance(1000);
    EXPECT_EQ(ticks.size(), 18u);
    EXPECT_FALSE(KillTimer(0, id));
}

TEST_F(ThreadTimers, TickDifferencesStayRightAcrossTheWrap) {
    // The 32-bit count reaches zero 101 ms after this start, so the first tick (+55) comes before
    // the wrap and the second (+110) after it, with a count of 9.
    const DWORD start = 0xFFFFFFFFu - 100;
    ASSERT_TRUE(SimulatedClock::Reset(start));
    EXPECT_EQ(GetTickCount(), start);
    const UINT_PTR id = SetTimer(0, 0, 55, RecordTick);
    ASSERT_NE(id, 0u);

    SimulatedClock::Advance(2000);
    EXPECT_LT(GetTickCount(), start) << "the count wrapped";
    // Unsigned subtraction works modulo 2^32, so the elapsed time comes out right although the
    // count itself now reads 1899.
    EXPECT_EQ(GetTickCount() - start, 2000u);
    // 2000 / 55 is 36.36, so the last tick is due 1980 ms after the start.
    ASSERT_EQ(ticks.size(), 36u);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i].time - start, 55 * (i + 1)) << "tick " << i;
}

TEST_F(ThreadTimers, ACallbackMayKillItsOwnTimer) {
    const UINT_PTR id = SetTimer(0, 0, 30, RecordTick);
    killOnTick = id;
    SimulatedClock::Advance(300);
    // Without the kill, 300 ms would hold ten ticks of 30 ms.
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].time, 30u);
    EXPECT_FALSE(KillTimer(0, id));
}

TEST_F(ThreadTimers, SettingARunningTimerAgainReplacesIt) {
    const UINT_PTR id = SetTimer(0, 0, 100, RecordTick);
    SimulatedClock::Advance(50);
    // Passing the identifier of a running thread timer keeps that identifier but restarts the wait
    // from now: the tick due at 100 is cancelled and the next one comes at 50 + 30 = 80.
    EXPECT_EQ(SetTimer(0, id, 30, RecordTick), id);
    SimulatedClock::Advance(100);  // now at 150: ticks at 80, 110, 140
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].time, 80u);
    EXPECT_EQ(ticks[2].time, 140u);
    EXPECT_EQ(SetTimer(0, 0, 30, nullptr), 0u) << "a thread timer needs a callback";
}

TEST_F(WindowTimers, PeriodsAreClampedSoAZeroPeriodCannotStallTheClock) {
    int fired = 0;
    // If a period of zero were taken literally, the timer would be due again at the same instant
    // and Advance could never get past it. With the Windows minimum of 10 ms, 100 ms give ten
    // ticks.
    SetCallbackTimer(0, 0, 0, [&](HWND, UINT, UINT_PTR, DWORD) { ++fired; });
    SimulatedClock::Advance(100);
    EXPECT_EQ(fired, 100 / static_cast<int>(USER_TIMER_MINIMUM));
}

TEST_F(WindowTimers, AWindowTimerSendsWmTimerToItsWindow) {
    Recorder window;
    // With a window the caller's identifier is kept, and it comes back as the wParam of WM_TIMER.
    EXPECT_EQ(SetTimer(window.hWnd(), 7, 100, nullptr), 7u);
    SimulatedClock::Advance(250);
    ASSERT_EQ(window.got.size(), 2u);
    EXPECT_EQ(window.got[0].message, WM_TIMER);
    EXPECT_EQ(window.got[0].wParam, 7u);
    EXPECT_EQ(window.got[0].at, 100u);
    EXPECT_EQ(window.got[1].at, 200u);

    // Set again: restarted from now with the new period (the status poll's 30 ms -> 150 ms).
    EXPECT_EQ(SetTimer(window.hWnd(), 7, 150, nullptr), 7u);
    SimulatedClock::Advance(150);
    ASSERT_EQ(window.got.size(), 3u);
    // The second SetTimer ran at 250, so the tick is at 250 + 150 = 400; the old period's tick at
    // 300 never came.
    EXPECT_EQ(window.got[2].at, 400u);

    // Two timers of one window are told apart by identifier; killing one leaves the other.
    SetTimer(window.hWnd(), 8, 20, nullptr);
    EXPECT_TRUE(KillTimer(window.hWnd(), 7));
    SimulatedClock::Advance(40);
    // Timer 8 was set at 400 and ticks at 420 and 440, adding entries 3 and 4 to the three from
    // timer 7.
    ASSERT_EQ(window.got.size(), 5u);
    EXPECT_EQ(window.got[4].wParam, 8u);
}

TEST_F(WindowTimers, ATimerEndsWithItsWindow) {
    int fired = 0;
    auto window = std::make_unique<Recorder>();
    // The handle is copied because it is still needed after the recorder is gone, both by the
    // callback's check and by the calls at the end.
    const HWND hwnd = window->hWnd();
    EXPECT_EQ(SetCallbackTimer(hwnd, 1, 50,
                               [&](HWND h, UINT message, UINT_PTR id, DWORD) {
                                   EXPECT_EQ(h, hwnd);
                                   EXPECT_EQ(message, WM_TIMER);
                                   EXPECT_EQ(id, 1u);
                                   ++fired;
                               }),
              1u);
    SimulatedClock::Advance(50);
    EXPECT_EQ(fired, 1);
    window.reset();
    // Ten more periods pass, so a timer that outlived its window would show up in the count.
    SimulatedClock::Advance(500);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(KillTimer(hwnd, 1));
    EXPECT_EQ(SetTimer(hwnd, 1, 50, nullptr), 0u) << "no timer for a window that is gone";
}

TEST_F(WindowTimers, OnlyTheWindowThreadSetsTimers) {
    DebugCapture debug;
    // Starts at a non-zero value, so the zero checked below can only come from the refused
    // SetTimer inside the task.
    UINT_PTR id = 1;
    BackgroundTask task([&]() -> std::optional<DWORD> {
        id = SetTimer(0, 0, 10, RecordTick);
        return std::nullopt;
    });
    task.Start();
    // Advancing by zero runs the work that is due now without moving the clock.
    SimulatedClock::Advance(0);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(debug.Lines().size(), 1u);
}

TEST_F(WindowTimers, LocalTimeFollowsTheSimulatedClockAcrossMidnight) {
    // The third field, the day of the week, is left at 0; the Friday expected below shows that it
    // is worked out from the date and not copied from here.
    const SYSTEMTIME newYearsEve = {2004, 12, 0, 31, 23, 59, 59, 500};
    ASSERT_TRUE(SimulatedClock::Reset(0, &newYearsEve));
    // Half a second before midnight: 86,400,000 - 500.
    EXPECT_EQ(TimeOfDayMs(), 86'399'500u);
    SYSTEMTIME t;
    GetLocalTime(&t);
    EXPECT_EQ(t.wDayOfWeek, 5) << "a Friday";

    SimulatedClock::Advance(1000);
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2005);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wDayOfWeek, 6);
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(t.wSecond, 0);
    EXPECT_EQ(t.wMilliseconds, 500);
    EXPECT_EQ(TimeOfDayMs(), 500u);

    const SYSTEMTIME leapDay = {2004, 2, 0, 29, 10, 15, 30, 0};
    // This sets the wall clock without a Reset, and the time of day then moves on with Advance:
    // 36,930,000 ms for 10:15:30, plus 250.
    ASSERT_TRUE(SimulatedClock::SetLocalTime(leapDay));
    SimulatedClock::Advance(250);
    GetLocalTime(&t);
    EXPECT_EQ(t.wMonth, 2);
    EXPECT_EQ(t.wDay, 29);
    EXPECT_EQ(TimeOfDayMs(), (10 * 3600 + 15 * 60 + 30) * 1000u + 250);
}

TEST_F(WindowTimers, AnInvalidWallClockIsRefused) {
    // Each entry has one field just out of range: day 29 in a 28-day month, month 13, day 0, hour
    // 24, minute 60, second 60, millisecond 1000.
    const SYSTEMTIME invalid[] = {
        {2005, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
        {2004, 13, 0, 1, 0, 0, 0, 0}, {2004, 1, 0, 0, 0, 0, 0, 0},  {2004, 1, 0, 1, 24, 0, 0, 0},
        {2004, 1, 0, 1, 0, 60, 0, 0}, {2004, 1, 0, 1, 0, 0, 60, 0}, {2004, 1, 0, 1, 0, 0, 0, 1000},
    };
    DebugCapture debug;
    for (const SYSTEMTIME& t : invalid) {
        EXPECT_FALSE(SimulatedClock::SetLocalTime(t)) << t.wMonth << "/" << t.wDay;
        EXPECT_FALSE(SimulatedClock::Reset(0, &t));
    }
    // Both calls refuse each entry and write one line each time, so seven entries give 14 lines.
    EXPECT_EQ(debug.Lines().size(), 2 * std::size(invalid));
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The date is still the one the fixture's Reset chose by default, so a refused call leaves the
    // wall clock's date as it was.
    EXPECT_EQ(now.wYear, 2004);
    EXPECT_EQ(now.wMonth, 5);
    EXPECT_EQ(now.wDay, 6);
}

}  // namespace
}  // namespace kt::window
