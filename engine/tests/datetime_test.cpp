/// Recording date and time: the BCD decoding of hand-made areas, and GetDVDate / GetDVTime
/// following the tape through VauxTap while a capture runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/graph_context.h"
#include "engine/tests/engine_testing.h"
#include "formats/avi_reader.h"
#include "platform/registry/registry.h"

namespace streva::testing {
namespace {

using kt::window::SimulatedClock;
using Area = std::array<BYTE, kVauxAreaSize>;

/// An area with packs written at the given offsets (header then four data bytes).
Area MakeArea(std::initializer_list<std::pair<std::size_t, std::array<BYTE, 5>>> packs) {
    // Starts zeroed, so an offset without a pack shows no header. Each pack takes five bytes from
    // its offset, which must fit inside kVauxAreaSize because the copy isn't bounded.
    Area area{};
    for (const auto& [at, pack] : packs) std::copy(pack.begin(), pack.end(), area.begin() + at);
    return area;
}

// A date pack is looked for at offset 10, then at 29, by its header 0x62. After one skipped byte
// come day, month and year in BCD, the reverse of DVDate's order. Masks drop flag bits: day 0xF1 &
// 0x3F is 0x31, read as 31, and month 0x31 & 0x1F is 0x11, read as 11. Digits aren't
// range-checked, so a year byte of 0xFF gives 15 * 10 + 15 = 165.
TEST(DVDateDecoding, FirstLocationThenSecondWithTheMasks) {
    const struct {
        const char* what;
        Area area;
        DVDate date;
    } cases[] = {
        {"first location", MakeArea({{10, {0x62, 0xFF, 0x31, 0x12, 0x07}}}), {7, 12, 31}},
        {"second location", MakeArea({{29, {0x62, 0xFF, 0x05, 0x01, 0x08}}}), {8, 1, 5}},
        {"first preferred",
         MakeArea({{10, {0x62, 0, 0x01, 0x02, 0x03}}, {29, {0x62, 0, 0x05, 0x06, 0x07}}}),
         {3, 2, 1}},
        {"neither", MakeArea({{10, {0x63, 0, 0x01, 0x02, 0x03}}}), {0, 0, 0}},
        {"two tens bits of the day, one of the month",
         MakeArea({{10, {0x62, 0, 0xF1, 0x31, 0x99}}}),
         {99, 11, 31}},
        {"nothing recorded", MakeArea({{10, {0x62, 0xFF, 0xFF, 0xFF, 0xFF}}}), {165, 25, 45}},
    };
    for (const auto& c : cases) {
        const DVDate d = DecodeDVDate(c.area);
        EXPECT_EQ(d.year, c.date.year) << c.what;
        EXPECT_EQ(d.month, c.date.month) << c.what;
        EXPECT_EQ(d.day, c.date.day) << c.what;
    }
}

// Time packs have header 0x63 and sit at offset 15 or 37, with seconds, minutes and hours after
// the skipped byte. Seconds and minutes keep seven bits and hours six: 0xD9 becomes 0x59, and 0xE3
// becomes 0x23. All bits set therefore reads as hour 3 * 10 + 15 = 45 and minute 7 * 10 + 15 = 85.
TEST(DVTimeDecoding, FirstLocationThenSecondWithTheMasks) {
    const struct {
        const char* what;
        Area area;
        DVTime time;
    } cases[] = {
        {"first location", MakeArea({{15, {0x63, 0xFF, 0x59, 0x59, 0x23}}}), {23, 59, 59}},
        {"second location", MakeArea({{37, {0x63, 0xFF, 0x01, 0x02, 0x03}}}), {3, 2, 1}},
        {"flag bits masked", MakeArea({{15, {0x63, 0, 0xD9, 0xC8, 0xE3}}}), {23, 48, 59}},
        {"nothing recorded", MakeArea({{15, {0x63, 0xFF, 0xFF, 0xFF, 0xFF}}}), {45, 85, 85}},
        {"neither", Area{}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const DVTime t = DecodeDVTime(c.area);
        EXPECT_EQ(t.hour, c.time.hour) << c.what;
        EXPECT_EQ(t.minute, c.time.minute) << c.what;
        EXPECT_EQ(t.second, c.time.second) << c.what;
    }
}

TEST(DVTimeDecoding, RetIsBytes21To24LittleEndian) {
    // The fifth byte, 0x01 at offset 25, lies just past the four that are read and must not show
    // up in the result. There is no time pack in this area, so `ret` doesn't depend on one.
    const Area area = MakeArea({{21, {0x13, 0x29, 0x59, 0x23, 0x01}}});
    EXPECT_EQ(DecodeDVTime(area).ret, LONG(0x23592913));
    EXPECT_EQ(DecodeDVTime(Area{}).ret, 0);
}

class DateTimeTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The tape has to be in place before the capture object is created.
        InsertTape(TwoShotTape());
        cap_ = Create<IVideoCapture>(CLSID_VideoCapture);
        ASSERT_TRUE(cap_);
    }
    void TearDown() override {
        // Releases the capture before the base fixture cleans up the environment it runs in.
        cap_.Reset();
        EngineTest::TearDown();
    }
    struct Reading {
        // Starting at -1 separates a field that was never written from the zeros that mean no
        // date.
        LONG year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1, ret = -1;
    };
    // The two calls use their last output differently. GetDVDate returns a status that must be 0,
    // while GetDVTime returns four raw bytes of the area, which are kept for the tests to examine.
    Reading Read() {
        Reading r;
        LONG ret = -1;
        EXPECT_EQ(cap_->GetDVDate(&r.year, &r.month, &r.day, &ret), S_OK);
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(cap_->GetDVTime(&r.hour, &r.minute, &r.second, &r.ret), S_OK);
        return r;
    }
    // Sets name and type between initialize and Record. Its fatal checks end only this helper, so
    // a failed start shows up again in the caller's later readings.
    void StartRecording(LONG dvType, const std::string& file) {
        LONG ret = -1;
        ASSERT_EQ(cap_->initialize(&ret), S_OK);
        ASSERT_EQ(ret, 0);
        ASSERT_EQ(cap_->put_OutputFilename(kt::com::BStr::FromAnsi(file).Get()), S_OK);
        ASSERT_EQ(cap_->SetDvType(dvType, &ret), S_OK);
        ASSERT_EQ(cap_->Record(&ret), S_OK);
        ASSERT_EQ(ret, 0);
    }

    ComPtr<IVideoCapture> cap_;
};

TEST_F(DateTimeTest, FollowsTheTapeWhileRecordingAndReadsZerosAfterStop) {
    // Before any frame: zeros, context or not.
    Reading r = Read();
    EXPECT_EQ(r.year, 0);
    EXPECT_EQ(r.hour, 0);
    EXPECT_EQ(r.ret, 0);

    StartRecording(2, File("dated"));
    // The tape starts at frame 0 as the graph runs; 2.5 s in: shot 1.
    SimulatedClock::Advance(2500);
    r = Read();
    EXPECT_EQ(r.year, 4);
    EXPECT_EQ(r.month, 5);
    EXPECT_EQ(r.day, 6);
    EXPECT_EQ(r.hour, 12);
    EXPECT_EQ(r.minute, 34);
    EXPECT_EQ(r.second, 58);  // frame ~74 of a shot that started at 12:34:56
    EXPECT_EQ(r.ret & 0xFF, 0x13) << "the timecode pack's header leads bytes 21 to 24";

    // Shot 2 starts at frame 150 (5 s); 6.5 s in: 13:00:01.
    SimulatedClock::Advance(4000);
    r = Read();
    EXPECT_EQ(r.hour, 13);
    EXPECT_EQ(r.minute, 0);
    EXPECT_EQ(r.second, 1);

    LONG ret = -1;
    ASSERT_EQ(cap_->Stop(&ret), S_OK);
    EXPECT_EQ(ret, 0);
    r = Read();
    // The last frame's date must not linger after Stop; all values, the raw bytes included, fall
    // back to zero.
    EXPECT_EQ(r.year, 0);
    EXPECT_EQ(r.month, 0);
    EXPECT_EQ(r.day, 0);
    EXPECT_EQ(r.hour, 0);
    EXPECT_EQ(r.ret, 0);
}

// The area is shared between the engine's objects: creating a writer wipes what the capture object
// reports.
TEST_F(DateTimeTest, CreatingAVideoWriteClearsTheAreaUntilTheNextFrame) {
    StartRecording(1, File("cleared"));
    SimulatedClock::Advance(1000);
    ASSERT_EQ(Read().hour, 12);
    {
        ComPtr<IVideoWrite> writer = Create<IVideoWrite>(CLSID_VideoWrite);
        // Read before the clock moves, since the next frame through the tap fills the area again.
        // The writer is still alive when 12 returns, so it is the creation that clears and not the
        // writer's presence.
        EXPECT_EQ(Read().hour, 0);
        SimulatedClock::Advance(100);  // the next frames pass the tap
        EXPECT_EQ(Read().hour, 12);
    }
    LONG ret = -1;
    EXPECT_EQ(cap_->Stop(&ret), S_OK);
}

TEST_F(DateTimeTest, WithoutVauxTapTheCaptureGoesOnWithoutDates) {
    // A store in which VauxTap is not registered: its creation fails after the splitter's
    // video output was taken apart, and the engine has to put the link back.
    TempDir store;
    // The deletion below works on a copy, which leaves the store used by other tests intact.
    std::filesystem::copy(RegistryStoreDirectory(), store.file("registry"),
                          std::filesystem::copy_options::recursive);
    RegistryResetForTests(store.file("registry").c_str());
    ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{61498501-2418-11CF-ADC4-00A0D1000428}"),
              ERROR_SUCCESS);

    const std::string file = File("undated");
    StartRecording(2, file);
    SimulatedClock::Advance(1000);
    // Confirms that the zeros below come from a missing tap and not from a tap that saw no frames.
    EXPECT_FALSE(captureContext->vauxTap);
    const Reading r = Read();
    EXPECT_EQ(r.year, 0);
    EXPECT_EQ(r.hour, 0);
    LONG ret = -1;
    // Stop comes before the file is opened for reading, so the recording is finished by then.
    EXPECT_EQ(cap_->Stop(&ret), S_OK);
    // Leaves the copied store before `store` goes out of scope and takes its directory along.
    RegistryResetForTests(nullptr);

    auto avi = formats::DvAviReader::open(file);
    ASSERT_TRUE(avi) << avi.status().message();
    // One second of tape is about 30 frames; the margin of 2 allows for frames at the start and
    // the end.
    EXPECT_NEAR(double((*avi)->frameCount()), 30, 2) << "every frame of the second recorded";
}

TEST_F(DateTimeTest, TimeGapNotifyOnlyStores) {
    MessageLog window;
    LONG ret = -1;
    EXPECT_EQ(cap_->SetTimeGapNotify(LONG(window.hWnd()), WM_USER + 7, &ret), S_OK);
    EXPECT_EQ(ret, 0);
    StartRecording(1, File("gaps"));
    SimulatedClock::Advance(6000);  // across the jump from shot 1 to shot 2
    // The window and message were accepted above, yet crossing the gap posts nothing to them.
    EXPECT_TRUE(window.Messages().empty());
    EXPECT_EQ(cap_->Stop(&ret), S_OK);
}

}  // namespace
}  // namespace streva::testing
