/// The one real-time test: the Qt driver runs a timer, a message posted from a background thread
/// and an event wait, all within a bounded fraction of a second.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/window/eventloop.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace kt::window {
namespace {

TEST(QtDriver, RunsTimersPostedMessagesAndBackgroundWorkInRealTime) {
    int argc = 1;
    char name[] = "platform_window_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ASSERT_TRUE(StartEventLoop(Driver::Qt));
    EXPECT_EQ(CurrentDriver(), Driver::Qt);
    EXPECT_TRUE(IsWindowThread());

    QEventLoop running;
    bool timerFired = false;
    bool postArrived = false;
    DWORD timerTick = 0;
    const DWORD start = GetTickCount();
    MessageWindow window([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        EXPECT_TRUE(IsWindowThread());
        if (message == WM_TIMER && wParam == 1) {
            timerFired = true;
            timerTick = GetTickCount();
            KillTimer(hwnd, 1);
        }
        if (message == WM_USER + 1) postArrived = true;
        if (timerFired && postArrived) running.quit();
        return message == WM_USER ? 42 : 0;
    });
    EXPECT_EQ(SendMessage(window.hWnd(), WM_USER, 0, 0), 42) << "a send is a direct call";

    Event stepped(Event::ResetMode::Manual);
    BackgroundTask streamer([&]() -> std::optional<DWORD> {
        EXPECT_FALSE(IsWindowThread());
        PostMessage(window.hWnd(), WM_USER + 1, 0, 0);
        stepped.Set();
        return std::nullopt;
    });
    ASSERT_EQ(SetTimer(window.hWnd(), 1, 10, nullptr), 1u);
    ASSERT_TRUE(streamer.Start(0));
    EXPECT_EQ(stepped.Wait(500), WAIT_OBJECT_0) << "the step ran on its own thread";

    QTimer::singleShot(500, &running, &QEventLoop::quit);  // the cap on this test's real wait
    running.exec();
    EXPECT_TRUE(timerFired);
    EXPECT_TRUE(postArrived);
    EXPECT_GE(timerTick - start, 10u);

    // Processing pending events delivers what is queued, without Qt's loop running.
    postArrived = false;
    PostMessage(window.hWnd(), WM_USER + 1, 0, 0);
    ProcessPendingEvents();
    EXPECT_TRUE(postArrived);

    streamer.Stop();
    EXPECT_TRUE(StartEventLoop(Driver::Simulated));
}

}  // namespace
}  // namespace kt::window
