/// The dropped-frame monitor: drops injected by the deck reported as WM_USER messages every
/// 55 ms while a recording runs (paused too), until Stop.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/graph_context.h"
#include "engine/tests/engine_testing.h"

namespace streva::testing {
namespace {

using kt::window::SimulatedClock;

class DropMonitorTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Start(0);
    }
    void TearDown() override {
        cap_.Reset();
        EXPECT_EQ(dropTimerId, 0u) << "the last object took its timer with it";
        EngineTest::TearDown();
    }
    /// A clock starting at startTick, the tape in the deck and an initialised engine.
    void Start(DWORD startTick) {
        cap_.Reset();
        ASSERT_TRUE(SimulatedClock::Reset(startTick));
        InsertTape(TwoShotTape());
        cap_ = Create<IVideoCapture>(CLSID_VideoCapture);
        LONG ret = -1;
        ASSERT_EQ(cap_->initialize(&ret), S_OK);
        ASSERT_EQ(ret, 0);
        ASSERT_EQ(cap_->put_OutputFilename(kt::com::BStr::FromAnsi(File("drops")).Get()), S_OK);
    }
    void Notify(HWND window) {
        kt::com::BStr action(u"set_dropframe_notify_hwnd");
        LONG retValue = 0, ret = -1;
        ASSERT_EQ(cap_->SetOptions(action.Get(), LONG(window), nullptr, &retValue, nullptr, &ret),
                  S_OK);
        EXPECT_EQ(ret, 0);
    }
    LONG Record() {
        LONG ret = -1;
        EXPECT_EQ(cap_->Record(&ret), S_OK);
        return ret;
    }
    /// Milliseconds since Record started the graph, now.
    static DWORD Elapsed() { return GetTickCount() - recordStartTick; }

    ComPtr<IVideoCapture> cap_;
    MessageLog window_;
};

TEST_F(DropMonitorTest, ReportsTheCountEvery55MsFromTheDropUntilStop) {
    Notify(window_.hWnd());
    Deck()->DropFramesAt(2000, 3);
    ASSERT_EQ(Record(), 0);
    SimulatedClock::Advance(1500);
    EXPECT_TRUE(window_.Messages().empty()) << "nothing dropped yet";

    SimulatedClock::Advance(1000);
    const auto& messages = window_.Messages();
    ASSERT_GE(messages.size(), 5u);
    // The three frames go one by one; from then on every tick reports all three.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].message, WM_USER);
        if (i > 0) {
            EXPECT_EQ(messages[i].lParam - messages[i - 1].lParam, 55) << i;
            EXPECT_GE(messages[i].wParam, messages[i - 1].wParam) << i;
        }
        if (i >= 3) {
            EXPECT_EQ(messages[i].wParam, 3u) << i;
        }
    }
    // The first report comes within a tick of the drop (at 2000 ms on the loop clock).
    const LPARAM dropAt = LPARAM(2000 - recordStartTick);
    EXPECT_GE(messages.front().lParam, dropAt);
    EXPECT_LT(messages.front().lParam, dropAt + 55 + 34);
    // Ticks fall every 55 ms from Record's start; the last one is the latest due.
    EXPECT_EQ(messages.back().lParam % 55, 0);
    EXPECT_LE(DWORD(messages.back().lParam), Elapsed());
    EXPECT_GT(DWORD(messages.back().lParam) + 55, Elapsed());

    // Paused: the file stays open and the reports go on with a growing time.
    LONG ret = -1;
    ASSERT_EQ(cap_->Pause(&ret), S_OK);
    ASSERT_EQ(ret, 1);
    const std::size_t beforePause = messages.size();
    SimulatedClock::Advance(550);
    EXPECT_EQ(messages.size(), beforePause + 10);
    EXPECT_EQ(messages.back().wParam, 3u);

    ASSERT_EQ(cap_->Stop(&ret), S_OK);
    EXPECT_EQ(dropTimerId, 0u);
    const std::size_t atStop = messages.size();
    SimulatedClock::Advance(1000);
    EXPECT_EQ(messages.size(), atStop);
}

TEST_F(DropMonitorTest, NoDropsSendNothing) {
    Notify(window_.hWnd());
    ASSERT_EQ(Record(), 0);
    SimulatedClock::Advance(3000);
    EXPECT_TRUE(window_.Messages().empty());
    EXPECT_NE(dropTimerId, 0u) << "the monitor still runs";
    LONG ret = -1;
    cap_->Stop(&ret);
}

TEST_F(DropMonitorTest, WithoutAWindowNothingIsSent) {
    Deck()->DropFramesAt(500, 2);
    ASSERT_EQ(Record(), 0);
    SimulatedClock::Advance(2000);
    EXPECT_TRUE(window_.Messages().empty());
    LONG dropped = 0, delivered = 0;
    EXPECT_EQ(QueryDroppedFrames(*captureContext, &dropped, &delivered), S_OK);
    EXPECT_EQ(dropped, 2) << "the frames were lost all the same";
    EXPECT_NE(dropTimerId, 0u);
    LONG ret = -1;
    cap_->Stop(&ret);
}

TEST_F(DropMonitorTest, ElapsedTimeIsRightAcrossTheTickWrap) {
    Start(0xFFFFFFFFu - 999);  // the tick count wraps one second in
    Notify(window_.hWnd());
    Deck()->DropFramesAt(500, 1);
    ASSERT_EQ(Record(), 0);
    SimulatedClock::Advance(1500);
    const auto& messages = window_.Messages();
    ASSERT_GE(messages.size(), 10u);
    for (std::size_t i = 1; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].lParam - messages[i - 1].lParam, 55) << i;
    EXPECT_LT(GetTickCount(), recordStartTick) << "the clock has wrapped";
    EXPECT_EQ(messages.back().lParam % 55, 0);
    EXPECT_LE(DWORD(messages.back().lParam), Elapsed());
    EXPECT_GT(DWORD(messages.back().lParam) + 55, Elapsed());
    LONG ret = -1;
    cap_->Stop(&ret);
}

TEST_F(DropMonitorTest, RecordDuringARecordingIsRefusedAndLeavesItRunning) {
    Notify(window_.hWnd());
    Deck()->DropFramesAt(200, 1);
    ASSERT_EQ(Record(), 0);
    SimulatedClock::Advance(500);
    const UINT_PTR first = dropTimerId;
    EXPECT_EQ(Record(), -1) << "it would delete the file being written";
    EXPECT_EQ(dropTimerId, first);
    window_.Clear();
    SimulatedClock::Advance(550);
    EXPECT_EQ(window_.Messages().size(), 10u) << "one report per tick";
    LONG ret = -1;
    cap_->Stop(&ret);
    EXPECT_GT(std::filesystem::file_size(File("drops")), 120000u * 20);
}

TEST_F(DropMonitorTest, RecordAfterTheGraphStoppedKillsTheOldTimer) {
    Notify(window_.hWnd());
    Deck()->DropFramesAt(200, 1);
    ASSERT_EQ(Record(), 0);
    SimulatedClock::Advance(500);
    LONG ret = -1;
    ASSERT_EQ(cap_->DVCamMode(ED_MODE_FREEZE, &ret), S_OK);  // stops the graph, keeps filters
    const UINT_PTR first = dropTimerId;
    ASSERT_NE(first, 0u);
    window_.Clear();
    // The capture pin is taken by the first recording's chain: this Record fails, and the
    // stopped recording's monitor goes with it rather than reporting on.
    EXPECT_EQ(Record(), -1);
    EXPECT_EQ(dropTimerId, 0u);
    EXPECT_FALSE(KillTimer(0, first)) << "the first timer is gone";
    SimulatedClock::Advance(550);
    EXPECT_TRUE(window_.Messages().empty());
    cap_->Stop(&ret);
}

TEST_F(DropMonitorTest, AFailedRecordStartsNoMonitor) {
    ASSERT_EQ(cap_->put_OutputFilename(kt::com::BStr::FromAnsi(File("missing-folder/drops")).Get()),
              S_OK);
    EXPECT_EQ(Record(), -1);
    EXPECT_EQ(dropTimerId, 0u);
}

}  // namespace
}  // namespace streva::testing
