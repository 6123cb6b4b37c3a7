/// Tests of the scene scanner through its class id, driven as the scene search window drives
/// it: relay windows for the two messages, a 100 ms poll of the position, all on the simulated
/// clock.
#include "components/scenescanner.h"
#include "components/tests/components_test_support.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace kt::components {
namespace {

using namespace component_status;
using formats::RecordingDateTime;
using kt::com::BStr;
using kt::window::RelayWindow;
using kt::window::SimulatedClock;
using testing::Testdata;

constexpr UINT kEndMessage = 1025;
constexpr UINT kGapMessage = 1026;

/// A scene as the window reads it while handling the scene message.
struct Seen {
    LONG positionMs;
    LONG timecode[4];  // h, m, s, f
    LONG date[3];      // yy, mm, dd
    LONG time[3];      // hh, mm, ss
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "{%d ms, tc %02d:%02d:%02d:%02d, %02d-%02d-%02d %02d:%02d:%02d}", s.positionMs,
                  s.timecode[0], s.timecode[1], s.timecode[2], s.timecode[3], s.date[0], s.date[1],
                  s.date[2], s.time[0], s.time[1], s.time[2]);
    *os << text;
}

/// The scene search's side of a scan: relays, the position poll and what arrived.
class ScanWindow {
public:
    explicit ScanWindow(ComPtr<ISceneScanner> scanner)
        : scanner_(std::move(scanner)),
          gap_([this](WPARAM, LPARAM position) { OnScene(position); }, kGapMessage),
          stop_([this](WPARAM, LPARAM) { OnEnd(); }, kEndMessage) {}
    ~ScanWindow() { StopPolling(); }

    /// Opens, sets both notifications and starts, as a scan of one file begins.
    LONG Start(const std::string& path, LONG threshold = 5) {
        StopPolling();
        LONG status = -1;
        EXPECT_EQ(scanner_->OpenScanFile(BStr::FromUtf8(path).Get(), &status), S_OK);
        if (status != kOk) return status;
        EXPECT_EQ(scanner_->SetEndNotify(LONG(stop_.hWnd()), kEndMessage, &status), S_OK);
        EXPECT_EQ(status, kOk);
        EXPECT_EQ(scanner_->SetGapNotify(LONG(gap_.hWnd()), kGapMessage, threshold, &status), S_OK);
        EXPECT_EQ(status, kOk);
        EXPECT_EQ(scanner_->StartScan(&status), S_OK);
        timer_ = kt::window::SetCallbackTimer(0, 0, 100,
                                              [this](HWND, UINT, UINT_PTR, DWORD) { Poll(); });
        return status;
    }
    /// Runs the clock until the end message arrives (false when it does not within maxMs).
    bool RunToEnd(DWORD maxMs = 60000) {
        return SimulatedClock::RunUntil([this] { return ends > 0; }, maxMs);
    }
    LONG Position() {
        LONG position = -1, status = -1;
        EXPECT_EQ(scanner_->GetScanPosition(&position, &status), S_OK);
        return position;
    }
    void StopPolling() {
        if (timer_) KillTimer(0, timer_);
        timer_ = 0;
    }
    ISceneScanner* scanner() { return scanner_.Get(); }
    void Release() { scanner_.Reset(); }

    std::vector<Seen> scenes;
    std::vector<LONG> polls;
    int ends = 0;
    LONG lastPolledAtEnd = -1;
    /// Called at the end message, after it is counted.
    std::function<void()> onEnd;

private:
    void Poll() {
        kt::window::ProcessPendingEvents();
        if (scanner_) polls.push_back(Position());
    }
    void OnScene(LPARAM position) {
        Seen s{};
        s.positionMs = static_cast<LONG>(position);
        LONG status = -1;
        EXPECT_EQ(scanner_->GetSceneTimecode(&s.timecode[0], &s.timecode[1], &s.timecode[2],
                                             &s.timecode[3], &status),
                  S_OK);
        EXPECT_EQ(scanner_->GetSceneDate(&s.date[0], &s.date[1], &s.date[2], &status), S_OK);
        EXPECT_EQ(scanner_->GetSceneTime(&s.time[0], &s.time[1], &s.time[2], &status), S_OK);
        scenes.push_back(s);
    }
    void OnEnd() {
        ++ends;
        lastPolledAtEnd = polls.empty() ? -1 : polls.back();
        if (onEnd) onEnd();
    }

    ComPtr<ISceneScanner> scanner_;
    RelayWindow gap_;
    RelayWindow stop_;
    UINT_PTR timer_ = 0;
};

class SceneScannerTest : public testing::ComponentTest {
protected:
    ComPtr<ISceneScanner> NewScanner() { return Create<ISceneScanner>(CLSID_SceneScanner); }
};

struct TapeCase {
    const char* file;
    LONG lengthMs;
    std::vector<Seen> scenes;
};

TEST_F(SceneScannerTest, ReportsExactlyTheSceneStartsOfTheTestTapes) {
    const std::vector<Seen> ntsc = {
        {0, {0, 0, 0, 0}, {4, 5, 6}, {12, 34, 56}},
        {1335, {0, 0, 1, 10}, {4, 5, 6}, {12, 41, 7}},   // frame 40, from 1334.67 ms
        {2670, {0, 0, 2, 20}, {4, 5, 6}, {12, 41, 16}},  // frame 80: the 5 s jump; not 60 (4 s)
        {3337, {0, 0, 3, 10}, {4, 5, 7}, {8, 0, 0}},     // frame 100: next day, earlier time
    };
    const std::vector<Seen> pal = {
        {0, {0, 10, 0, 0}, {10, 2, 16}, {21, 36, 28}},
        {1200, {0, 10, 1, 5}, {10, 2, 16}, {21, 50, 3}},
        {1800, {0, 0, 0, 0}, {10, 2, 17}, {7, 15, 42}},
    };
    const TapeCase cases[] = {
        {"generated/ntsc_tape_dvgrab_type1.avi", 4004, ntsc},
        {"generated/ntsc_tape.dv", 4004, ntsc},
        {"generated/pal_tape_dvgrab_type2.avi", 2400, pal},
        {"generated/pal_tape_ffmpeg_type2.avi", 2400, pal},
        {"generated/pal_tape.dv", 2400, pal},
        // Camcorder frames: a head clog (its stamps only in later sequences), subcode dropouts,
        // a frame with nothing recorded, then another tape. Where the timecode packs of a
        // frame disagree, the first one counts (;12 and ;05 against ;13 and ;06 in the rest).
        {"generated/sony_tape.dv",
         266,
         {{0, {0, 0, 0, 12}, {0, 12, 3}, {10, 15, 57}},
          {101, {0, 0, 2, 17}, {24, 7, 8}, {19, 55, 58}}}},
        {"generated/sony_tape_dvgrab_type1.avi",
         200,
         {{0, {0, 0, 2, 5}, {0, 12, 3}, {10, 15, 59}},
          {34, {0, 0, 2, 17}, {24, 7, 8}, {19, 55, 58}}}},
    };
    for (const TapeCase& c : cases) {
        SCOPED_TRACE(c.file);
        ScanWindow window(NewScanner());
        ASSERT_EQ(window.Start(Testdata(c.file)), kOk);
        ASSERT_TRUE(window.RunToEnd());
        EXPECT_EQ(window.scenes, c.scenes);
        // The end came after a poll had seen the whole length, and only once.
        EXPECT_EQ(window.lastPolledAtEnd, c.lengthMs);
        SimulatedClock::Advance(1000);
        EXPECT_EQ(window.ends, 1);
        ASSERT_FALSE(window.polls.empty());
        EXPECT_TRUE(std::is_sorted(window.polls.begin(), window.polls.end()));
    }
}

/// A 525/60 tape of 10-frame shots (a shot of 0 frames is left out), recorded at the times
/// given; REC TIME goes on by a second every 30 frames inside a shot.
formats::TapePlan ShotsTape(
    const std::vector<std::pair<int, std::optional<RecordingDateTime>>>& shots) {
    formats::TapePlan plan;
    plan.sampleRate = 0;
    int picture = 0;
    for (const auto& [frames, recorded] : shots)
        plan.shots.push_back({.frames = frames, .recorded = recorded, .picture = picture++ % 2});
    return plan;
}

TEST_F(SceneScannerTest, TheThresholdCountsBothWaysAndTheDate) {
    using R = RecordingDateTime;
    const formats::TapePlan plan = ShotsTape({
        {10, R{4, 5, 6, 12, 0, 0}},       // frame 0: the first dated frame starts a scene
        {10, R{4, 5, 6, 12, 0, 4}},       // 10: +4 s
        {10, R{4, 5, 6, 12, 0, 9}},       // 20: +5 s
        {10, R{4, 5, 6, 12, 0, 4}},       // 30: -5 s
        {10, R{4, 5, 6, 12, 0, 0}},       // 40: -4 s
        {10, std::nullopt},               // 50: no date: neither a scene nor compared with
        {10, R{4, 5, 6, 12, 0, 4}},       // 60: +4 s from frame 49
        {60, R{4, 5, 6, 23, 59, 59}},     // 70: across midnight at frame 100 (+1 s)
        {10, R{4, 5, 8, 0, 0, 0}},        // 130: the same clock time a day later
        {60, R{99, 12, 31, 23, 59, 59}},  // 140: into the next century's year 00 at 170
    });
    const std::string tape = Scratch("shots.dv");
    ASSERT_TRUE(formats::writeRawTape(plan, tape));
    const struct {
        LONG threshold;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {5, {0, 20, 30, 70, 130, 140}},
        {4, {0, 10, 20, 30, 40, 60, 70, 130, 140}},
        {1, {0, 10, 20, 30, 40, 60, 70, 100, 130, 140, 170}},
        {86400, {0, 130, 140}},  // a day: the next day's midnight, and 1999 back from 2004
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold));
        ScanWindow window(NewScanner());
        ASSERT_EQ(window.Start(tape, c.threshold), kOk);
        ASSERT_TRUE(window.RunToEnd());
        std::vector<Seen> expected;
        for (std::int64_t n : c.frames) {
            const formats::TapeFrameFacts facts = formats::tapeFrameFacts(plan, n);
            const R& r = *facts.recorded;
            expected.push_back({static_cast<LONG>((n * 1001 + 29) / 30),
                                {facts.timecode.hours, facts.timecode.minutes,
                                 facts.timecode.seconds, facts.timecode.frames},
                                {r.year, r.month, r.day},
                                {r.hour, r.minute, r.second}});
        }
        EXPECT_EQ(window.scenes, expected);
    }
}

/// A tape of `scenes` two-frame recordings ten seconds apart.
formats::TapePlan ManyScenes(int scenes) {
    formats::TapePlan plan;
    plan.sampleRate = 0;
    for (int i = 0; i < scenes; ++i)
        plan.shots.push_back({.frames = 2,
                              .recorded = RecordingDateTime::fromCivilSeconds(
                                  RecordingDateTime{4, 5, 6, 12, 0, 0}.civilSeconds() + 10 * i),
                              .picture = 0});
    return plan;
}

TEST_F(SceneScannerTest, EachSceneIsDescribedWhileItsMessageIsHandledHoweverFarTheScanRuns) {
    const formats::TapePlan plan = ManyScenes(150);
    const std::string tape = Scratch("many.dv");
    ASSERT_TRUE(formats::writeRawTape(plan, tape));
    ScanWindow window(NewScanner());
    ASSERT_EQ(window.Start(tape), kOk);
    // The window thread is busy for ten seconds: only the scan runs, and it stops once the
    // queue of scenes not yet handed over is full.
    Sleep(10000);
    EXPECT_TRUE(window.scenes.empty());
    const LONG ahead = window.Position();
    EXPECT_GE(ahead, (64 * 2 * 1001) / 30);
    EXPECT_LT(ahead, (66 * 2 * 1001) / 30 + 1);
    ASSERT_TRUE(window.RunToEnd());
    ASSERT_EQ(window.scenes.size(), 150u);
    for (std::size_t i = 0; i < window.scenes.size(); ++i) {
        const RecordingDateTime r = *formats::tapeFrameFacts(plan, std::int64_t(2 * i)).recorded;
        const Seen& s = window.scenes[i];
        EXPECT_EQ(s.positionMs, static_cast<LONG>((2 * i * 1001 + 29) / 30)) << i;
        EXPECT_EQ((std::vector<LONG>{s.time[0], s.time[1], s.time[2]}),
                  (std::vector<LONG>{r.hour, r.minute, r.second}))
            << i;
    }
}

TEST_F(SceneScannerTest, TheEndComesOnceAndOnlyAfterThePositionWasReadAtTheEnd) {
    const std::string tape = Testdata("generated/pal_tape.dv");
    {
        // Nobody polls: the end waits.
        ScanWindow window(NewScanner());
        ASSERT_EQ(window.Start(tape), kOk);
        window.StopPolling();
        SimulatedClock::Advance(5000);
        EXPECT_EQ(window.scenes.size(), 3u);
        EXPECT_EQ(window.ends, 0);
        EXPECT_EQ(window.Position(), 2400);
        SimulatedClock::RunUntilIdle();
        EXPECT_EQ(window.ends, 1);
        EXPECT_EQ(window.Position(), 2400);
        SimulatedClock::Advance(1000);
        EXPECT_EQ(window.ends, 1);
    }
    {
        // The end cancelled before it is delivered, as a finishing window does.
        ScanWindow window(NewScanner());
        ASSERT_EQ(window.Start(tape), kOk);
        window.StopPolling();
        SimulatedClock::Advance(1000);
        EXPECT_EQ(window.Position(), 2400);  // posts the end
        LONG status = -1;
        ASSERT_EQ(window.scanner()->SetEndNotify(0, 0, &status), S_OK);
        EXPECT_EQ(status, kOk);
        SimulatedClock::Advance(1000);
        EXPECT_EQ(window.ends, 0);
    }
}

TEST_F(SceneScannerTest, StopEndsTheScanAndScenesAlreadyQueuedStillAnswer) {
    const formats::TapePlan plan = ManyScenes(200);
    const std::string tape = Scratch("many.dv");
    ASSERT_TRUE(formats::writeRawTape(plan, tape));
    ScanWindow window(NewScanner());
    ASSERT_EQ(window.Start(tape), kOk);
    Sleep(1000);  // the scan fills the queue while the window is busy
    const LONG stoppedAt = window.Position();
    LONG status = -1;
    ASSERT_EQ(window.scanner()->StopScan(&status), S_OK);
    EXPECT_EQ(status, kOk);
    kt::window::ProcessPendingEvents();
    ASSERT_EQ(window.scenes.size(), 64u);
    EXPECT_EQ(window.scenes.back().positionMs, static_cast<LONG>((63 * 2 * 1001 + 29) / 30));
    EXPECT_EQ(window.scenes.back().time[2], 30);  // 12:10:30: the 64th scene's own time
    SimulatedClock::Advance(5000);
    EXPECT_EQ(window.Position(), stoppedAt);
    EXPECT_EQ(window.scenes.size(), 64u);
    EXPECT_EQ(window.ends, 0);
    EXPECT_EQ(window.scanner()->StartScan(&status), S_OK);
    EXPECT_EQ(status, kBusy);
}

TEST_F(SceneScannerTest, TheWindowMayReleaseTheScannerWhileHandlingTheEnd) {
    ScanWindow window(NewScanner());
    window.onEnd = [&] {
        LONG status = -1;
        window.scanner()->SetEndNotify(0, 0, &status);
        window.scanner()->StopScan(&status);
        kt::window::ProcessPendingEvents();
        window.Release();
    };
    ASSERT_EQ(window.Start(Testdata("generated/ntsc_tape.dv")), kOk);
    ASSERT_TRUE(window.RunToEnd());
    SimulatedClock::Advance(1000);
    EXPECT_EQ(window.ends, 1);
    EXPECT_EQ(window.scenes.size(), 4u);
}

TEST_F(SceneScannerTest, OpeningAnotherFileDropsTheScenesOfTheOneBefore) {
    ScanWindow window(NewScanner());
    ASSERT_EQ(window.Start(Testdata("generated/ntsc_tape.dv")), kOk);
    window.StopPolling();
    Sleep(3000);  // the whole tape scanned: four scenes queued, none handed over
    EXPECT_EQ(window.Position(), 4004);  // read at the end: the end message is on its way
    ASSERT_EQ(window.Start(Testdata("generated/pal_tape.dv")), kOk);
    ASSERT_TRUE(window.RunToEnd());
    EXPECT_EQ(window.ends, 1);
    // Neither the first file's scenes nor its end reach the scan of the second.
    ASSERT_EQ(window.scenes.size(), 3u);
    EXPECT_EQ(window.scenes[1].positionMs, 1200);
    EXPECT_EQ(window.scenes[1].date[0], 10);
}

TEST_F(SceneScannerTest, BadFilesAndCallsGiveStatuses) {
    ComPtr<ISceneScanner> scanner = NewScanner();
    ASSERT_TRUE(scanner);
    LONG status = -1;
    EXPECT_EQ(scanner->StartScan(&status), S_OK);
    EXPECT_EQ(status, kNoFile);
    LONG position = -1;
    EXPECT_EQ(scanner->GetScanPosition(&position, &status), S_OK);
    EXPECT_EQ(status, kNoFile);
    EXPECT_EQ(position, 0);
    testing::WriteFile(Scratch("text.avi"), testing::Bytes(4000, 'x'));
    const struct {
        std::string path;
        LONG status;
    } files[] = {
        {Scratch("missing.avi"), kCannotOpen},
        {ScratchDir().string(), kCannotOpen},
        {Scratch("text.avi"), kNotDv},
        {Testdata("real/exiftool_DV.dv"), kDamaged},
    };
    for (const auto& f : files) {
        EXPECT_EQ(scanner->OpenScanFile(BStr::FromUtf8(f.path).Get(), &status), S_OK);
        EXPECT_EQ(status, f.status) << f.path;
        EXPECT_EQ(scanner->StartScan(&status), S_OK);
        EXPECT_EQ(status, kNoFile) << f.path;
    }
    EXPECT_EQ(scanner->OpenScanFile(nullptr, &status), S_OK);
    EXPECT_EQ(status, kCannotOpen);

    RelayWindow relay;
    EXPECT_EQ(scanner->SetGapNotify(LONG(relay.hWnd()), kGapMessage, 0, &status), S_OK);
    EXPECT_EQ(status, kInvalidArgument);
    EXPECT_EQ(scanner->SetGapNotify(0x7FFF0000, kGapMessage, 5, &status), S_OK);
    EXPECT_EQ(status, kNotAWindow);
    EXPECT_EQ(scanner->SetEndNotify(0x7FFF0000, kEndMessage, &status), S_OK);
    EXPECT_EQ(status, kNotAWindow);
    EXPECT_EQ(scanner->SetEndNotify(0, 0, &status), S_OK);
    EXPECT_EQ(status, kOk);
    EXPECT_EQ(scanner->StopScan(nullptr), E_POINTER);
    EXPECT_EQ(scanner->GetSceneDate(nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(SceneScannerTest, DamagedAndUndatedFilesScanToTheirEnd) {
    // A file cut inside frame 70, and one frame with nothing recorded.
    testing::Bytes avi = testing::ReadFile(Testdata("generated/ntsc_tape_dvgrab_type1.avi"));
    avi.resize(avi.size() * 6 / 10);
    testing::WriteFile(Scratch("cut.avi"), avi);
    // Frames whose pack blocks are noise between good ones.
    testing::Bytes raw = testing::ReadFile(Testdata("generated/pal_tape.dv"));
    for (std::size_t n = 20; n < 40; ++n)
        for (std::size_t s = 0; s < 12; ++s)
            for (std::size_t i = 0; i < formats::kSequenceAuxBytes; ++i)
                raw[n * 144000 + s * 12000 + i] = static_cast<std::uint8_t>(n * 31 + s * 7 + i);
    testing::WriteFile(Scratch("noise.dv"), raw);
    const struct {
        std::string path;
        std::vector<LONG> positions;
    } cases[] = {
        {Scratch("cut.avi"), {0, 1335}},
        {Testdata("real/sony_drop_frame.dv"), {}},
        {Scratch("noise.dv"), {0, 1600, 1800}},  // 30 lost in the noise: 40 jumps from 19
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScanWindow window(NewScanner());
        ASSERT_EQ(window.Start(c.path), kOk);
        ASSERT_TRUE(window.RunToEnd());
        std::vector<LONG> positions;
        for (const Seen& s : window.scenes) positions.push_back(s.positionMs);
        EXPECT_EQ(positions, c.positions);
    }
}

}  // namespace
}  // namespace kt::components
