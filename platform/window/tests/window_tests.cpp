/// Tests of window handles, SendMessage, PostMessage and relay windows on the simulated driver.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/window/debug.h"
#include "platform/window/eventloop.h"
#include "platform/window/tests/simulated_loop.h"
#include "platform/window/window.h"

namespace kt::window {
namespace {

using testing::Received;
using testing::Recorder;
using WindowMessages = testing::SimulatedLoop;

TEST_F(WindowMessages, SendMessageCallsTheProcedureDirectlyAndMayReEnter) {
    // A sends to itself and to B while it handles WM_USER; B sends back to A inside that.
    std::vector<std::string> trace;
    // Each procedure needs the other window's handle, so both variables are captured by reference
    // and filled in once both windows exist. No message may be sent before that.
    HWND a = 0;
    HWND b = 0;
    MessageWindow windowA([&](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        trace.push_back("A" + std::to_string(message - WM_USER) + " in");
        LRESULT r = 0;
        if (message == WM_USER)
            r = SendMessage(a, WM_USER + 1, 0, 0) + SendMessage(b, WM_USER, 0, 0);
        // The wParam sent by B comes back in the answer, 3 * 100 + 1 = 301, which shows that
        // parameters and results survive the nested calls.
        if (message == WM_USER + 2) r = static_cast<LRESULT>(wParam) * 100;
        trace.push_back("A" + std::to_string(message - WM_USER) + " out");
        return r + 1;
    });
    MessageWindow windowB([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        trace.push_back("B in");
        const LRESULT r = SendMessage(a, WM_USER + 2, 3, 0);
        trace.push_back("B out");
        return r;
    });
    a = windowA.hWnd();
    b = windowB.hWnd();
    ASSERT_NE(a, 0u);
    ASSERT_NE(a, b);

    // 1 (A1) + 301 (B passes on A2's answer 3 * 100 + 1) + 1 (A0's own)
    EXPECT_EQ(SendMessage(a, WM_USER, 0, 0), 303);
    const std::vector<std::string> expected = {"A0 in", "A1 in",  "A1 out", "B in",
                                               "A2 in", "A2 out", "B out",  "A0 out"};
    // Each "out" follows everything that was sent inside its "in", so a send finishes before its
    // caller goes on; a queued send would put "A0 out" ahead of "B in".
    EXPECT_EQ(trace, expected);
    // Sends are plain nested calls, so none of this needed the loop to run or the clock to move.
    EXPECT_EQ(SimulatedClock::Now(), 0u);
}

TEST_F(WindowMessages, PostedMessagesArriveInPostingOrderWhenTheLoopRuns) {
    Recorder first;
    Recorder second;
    ASSERT_TRUE(PostMessage(first.hWnd(), WM_USER, 1, 10));
    ASSERT_TRUE(PostMessage(second.hWnd(), WM_USER + 1, 2, 20));
    ASSERT_TRUE(PostMessage(first.hWnd(), WM_USER + 2, 3, 30));
    EXPECT_TRUE(first.got.empty()) << "PostMessage must not deliver synchronously";

    SimulatedClock::Advance(5);
    // The arrival time is 0 although the clock advanced by 5: what is already queued is delivered
    // before time moves on.
    const std::vector<Received> firstGot = {{first.hWnd(), WM_USER, 1, 10, 0},
                                            {first.hWnd(), WM_USER + 2, 3, 30, 0}};
    EXPECT_EQ(first.got, firstGot);
    const std::vector<Received> secondGot = {{second.hWnd(), WM_USER + 1, 2, 20, 0}};
    EXPECT_EQ(second.got, secondGot);
}

TEST_F(WindowMessages, AMessageToADestroyedWindowFailsCleanly) {
    // The recorder answers 5, so the 0 that SendMessage returns further down cannot have come from
    // its procedure.
    auto doomed = std::make_unique<Recorder>(5);
    const HWND hwnd = doomed->hWnd();
    ASSERT_TRUE(IsWindow(hwnd));
    ASSERT_TRUE(PostMessage(hwnd, WM_USER, 0, 0));  // queued, then the window goes
    doomed.reset();

    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(0));
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));

    // Created while the message for the old handle is still queued: if the handle were reused,
    // that message would land in this recorder.
    Recorder next;
    EXPECT_NE(next.hWnd(), hwnd) << "a handle is not reused for a newer window";
    SimulatedClock::RunUntilIdle();  // the queued message is dropped, not delivered to anyone
    EXPECT_TRUE(next.got.empty());
}

TEST_F(WindowMessages, AProcedureMayDestroyItsOwnWindow) {
    int calls = 0;
    // Declared before it is filled so that the procedure can capture it by reference and reset it
    // from inside its own call.
    std::unique_ptr<MessageWindow> window;
    window = std::make_unique<MessageWindow>([&](HWND hwnd, UINT, WPARAM, LPARAM) -> LRESULT {
        ++calls;
        window.reset();  // the procedure object lives on until this call returns
        EXPECT_FALSE(IsWindow(hwnd));
        return 9;
    });
    const HWND hwnd = window->hWnd();
    // Posted first but still waiting when the send below calls the procedure directly, so the
    // window is destroyed with this message in the queue.
    ASSERT_TRUE(PostMessage(hwnd, WM_USER, 0, 0));
    // The answer still reaches the sender although the window was gone before the procedure
    // returned.
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 9);
    SimulatedClock::RunUntilIdle();
    EXPECT_EQ(calls, 1) << "the queued message died with the window";
}

TEST_F(WindowMessages, RelayWindowPassesOnlyItsMessageNumber) {
    std::vector<std::pair<WPARAM, LPARAM>> arrived;
    RelayWindow relay([&](WPARAM first, LPARAM second) { arrived.emplace_back(first, second); });
    EXPECT_EQ(SendMessage(relay.hWnd(), WM_USER, 1, 1), 0) << "no number set yet";

    relay.SetMessageNumber(WM_USER + 2);
    EXPECT_EQ(relay.MessageNumber(), WM_USER + 2);
    SendMessage(relay.hWnd(), WM_USER + 1, 2, 2);
    // A first parameter of 0 is passed on like any other value; only the message number decides
    // what is relayed.
    SendMessage(relay.hWnd(), WM_USER + 2, 0, 83500);
    PostMessage(relay.hWnd(), WM_USER + 2, 3, -1);
    SimulatedClock::RunUntilIdle();

    // The sent pair and the posted pair both arrive, with -1 keeping its sign, while the messages
    // sent before the number was set and with WM_USER + 1 left nothing.
    const std::vector<std::pair<WPARAM, LPARAM>> expected = {{0, 83500}, {3, -1}};
    EXPECT_EQ(arrived, expected);
}

TEST_F(WindowMessages, BackgroundWorkPostsButMayNotSend) {
    Recorder target;
    DebugCapture debug;
    // Starts at -1 so that the 0 checked below proves that the task ran and its send was refused.
    LRESULT sent = -1;
    BackgroundTask task([&]() -> std::optional<DWORD> {
        sent = SendMessage(target.hWnd(), WM_USER, 0, 0);
        PostMessage(target.hWnd(), WM_USER + 1, 0, 0);
        return std::nullopt;
    });
    ASSERT_TRUE(task.Start(10));
    SimulatedClock::Advance(10);

    EXPECT_EQ(sent, 0);
    // Only the posted message got through. The step ran at 10 and its message arrived within the
    // same Advance, at the same simulated time.
    ASSERT_EQ(target.got.size(), 1u);
    EXPECT_EQ(target.got[0].message, WM_USER + 1);
    EXPECT_EQ(target.got[0].at, 10u);
    // The single line names SendMessage, so the refused send was reported and the post was
    // accepted without a word.
    ASSERT_EQ(debug.Lines().size(), 1u);
    EXPECT_NE(debug.Lines()[0].find("SendMessage"), std::string::npos);
}

TEST_F(WindowMessages, AFullQueueRefusesMoreAndKeepsWhatItHolds) {
    // Must equal the queue's own limit: the loop below needs every one of these posts accepted,
    // and the very next one refused.
    constexpr WPARAM kLimit = 10000;
    Recorder target;
    DebugCapture debug;
    for (WPARAM i = 0; i < kLimit; ++i) ASSERT_TRUE(PostMessage(target.hWnd(), WM_USER, i, 0));
    EXPECT_FALSE(PostMessage(target.hWnd(), WM_USER, kLimit, 0));
    EXPECT_FALSE(PostMessage(target.hWnd(), WM_USER, kLimit + 1, 0));
    EXPECT_EQ(debug.Lines().size(), 1u) << "said once, not for every refused message";

    SimulatedClock::RunUntilIdle();
    ASSERT_EQ(target.got.size(), kLimit);
    // The last message delivered is number 9999, so the refused posts neither pushed out older
    // messages nor slipped in later.
    EXPECT_EQ(target.got.back().wParam, kLimit - 1);
    EXPECT_TRUE(PostMessage(target.hWnd(), WM_USER, 0, 0)) << "room again once delivered";
}

TEST_F(WindowMessages, PostMessageIsSafeFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    Recorder target;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&target, t] {
            // The message number tells which thread posted and wParam counts that thread's posts,
            // so the receiver can check each thread's order separately.
            for (int i = 0; i < kEach; ++i) PostMessage(target.hWnd(), WM_USER + t, i, 0);
        });
    // All threads must finish before the loop runs, so that the queue holds the full 2000
    // messages, well below the 10000 it accepts.
    for (auto& thread : threads) thread.join();
    SimulatedClock::RunUntilIdle();

    ASSERT_EQ(target.got.size(), static_cast<std::size_t>(kThreads * kEach));
    // Holds the next wParam expected from each thread. Messages of different threads may
    // interleave freely, but a lost, repeated or swapped message within one thread breaks its
    // count.
    std::vector<WPARAM> next(kThreads, 0);
    for (const Received& r : target.got) {
        const int t = static_cast<int>(r.message - WM_USER);
        EXPECT_EQ(r.wParam, next[t]++) << "each thread's messages keep their order";
    }
}

}  // namespace
}  // namespace kt::window
