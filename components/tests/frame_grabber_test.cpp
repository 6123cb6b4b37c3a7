/// Tests of the frame grabber through its class id: the frame each grab shows, sizes and
/// options, the end of the file, and bad or damaged input.
#include "components/framegrabber.h"
#include "components/tests/components_test_support.h"

namespace kt::components {
namespace {

using namespace component_status;
using kt::com::BStr;
using testing::Bytes;
using testing::Rgb;
using testing::Testdata;
namespace fs = std::filesystem;

/// Mean absolute difference (per colour byte) below which a thumbnail shows a frame: a small
/// decode scaled bilinearly and a JPEG of quality 60 against a full decode scaled by area
/// give 6 to 13 on the test pictures ...
constexpr double kSameFrame = 16;
/// ... and above which it shows another recording's picture (those give 60 to 130).
constexpr double kOtherPicture = 50;

// Open and Grab split the two results of a call: the HRESULT must be S_OK even for a refused file
// or request, and the component status goes back to the test to compare.
class FrameGrabberTest : public testing::ComponentTest {
protected:
    // The base runs first because it sets KT_REGISTRY_DIR when the environment has none, and
    // creating the grabber by class id comes after that.
    void SetUp() override {
        ComponentTest::SetUp();
        grabber_ = Create<IFrameGrabber>(CLSID_FrameGrabber);
        ASSERT_TRUE(grabber_);
    }

    // The status starts at -1, which is no component status, so a call that leaves it unwritten
    // cannot pass for kOk.
    LONG Open(const std::string& path, LONG mode = 1) {
        LONG status = -1;
        EXPECT_EQ(grabber_->OpenMedia(mode, BStr::FromUtf8(path).Get(), &status), S_OK);
        return status;
    }

    /// One pair as the catalogue makes it: the picture of time J into `path`.
    LONG Grab(LONG j, const std::string& path, LONG width = 90, LONG height = 60,
              LONG brightness = 0, LONG deinterlace = 0, LONG quality = 60) {
        const BStr empty(u"");
        LONG status = -1;
        // The status written here is dropped. What became of the request is read from the seek
        // that follows, so a width of 0, for example, is expected to show up as kInvalidArgument
        // there.
        EXPECT_EQ(grabber_->GrabToFile(BStr::FromUtf8(path).Get(), empty.Get(), empty.Get(), width,
                                       height, brightness, deinterlace, quality, &status),
                  S_OK);
        status = -1;
        // The seek is sent 33 ms later than the time whose picture is expected: for 1334 it gets
        // 1367, yet the cases below want frame 39, which ends at 1334.67 ms.
        EXPECT_EQ(grabber_->SeekMedia(j + 33, -1, -1, 0, &status), S_OK);
        return status;
    }

    // Still held when TearDown removes the scratch folder; POSIX lets files be removed while they
    // are open.
    ComPtr<IFrameGrabber> grabber_;
};

// Frames are counted from 0 and times are in milliseconds. Since raw DV frames have a fixed size,
// frame n of the raw file starts at n times frameBytes.
struct FrameCase {
    const char* file;
    const char* raw;  // the same frames as raw DV, for the reference pictures
    std::size_t frameBytes;
    LONG j;
    std::int64_t frame;
    std::int64_t otherSide;  // a frame of the neighbouring recording, or -1
};

// Most times sit right at a frame boundary. An NTSC frame lasts 1001/30 ms, so frame 100 starts at
// 3336.67: time 3336 belongs to frame 99 and 3337 to frame 100. A PAL frame lasts 40 ms, so 1199
// is still frame 29 and 1200 is frame 30.
TEST_F(FrameGrabberTest, EachThumbnailShowsTheFrameWhoseIntervalHoldsItsTime) {
    constexpr const char* kNtsc = "generated/ntsc_tape.dv";
    constexpr const char* kPal = "generated/pal_tape.dv";
    const FrameCase cases[] = {
        {"generated/ntsc_tape_dvgrab_type1.avi", kNtsc, 120000, 0, 0, -1},
        // Frame 40 (a new recording) starts at 1334.67 ms.
        {"generated/ntsc_tape_dvgrab_type1.avi", kNtsc, 120000, 1334, 39, 40},
        {"generated/ntsc_tape_dvgrab_type1.avi", kNtsc, 120000, 1335, 40, 39},
        {"generated/ntsc_tape_dvgrab_type1.avi", kNtsc, 120000, 3337, 100, 99},
        {"generated/ntsc_tape_dvgrab_type1.avi", kNtsc, 120000, 4003, 119, -1},
        {"generated/ntsc_tape.dv", kNtsc, 120000, 3336, 99, 100},
        {"generated/pal_tape_dvgrab_type2.avi", kPal, 144000, 1199, 29, 30},
        {"generated/pal_tape_dvgrab_type2.avi", kPal, 144000, 1200, 30, 29},
        {"generated/pal_tape_ffmpeg_type2.avi", kPal, 144000, 1800, 45, 44},
        {"generated/pal_tape.dv", kPal, 144000, 2399, 59, -1},
    };
    int index = 0;
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.j) + " ms");
        ASSERT_EQ(Open(Testdata(c.file)), kOk);
        // A new name per case, so a grab that writes nothing cannot be hidden by the picture of
        // the case before.
        const std::string path = Scratch(std::to_string(index++) + ".jpg");
        ASSERT_EQ(Grab(c.j, path), kOk);
        const Rgb thumb = testing::ReadJpeg(path);
        ASSERT_EQ(thumb.width, 90);
        ASSERT_EQ(thumb.height, 60);
        const auto reference = [&](std::int64_t n) {
            return testing::ReferencePicture(testing::RawFrame(Testdata(c.raw), n, c.frameBytes),
                                             90, 60);
        };
        EXPECT_LT(testing::MeanAbsDiff(thumb, reference(c.frame)), kSameFrame);
        // Being close to the right frame is not enough at a recording boundary; the thumbnail must
        // also be far from the frame across it. With -1 there is no such frame to compare.
        if (c.otherSide >= 0) {
            EXPECT_GT(testing::MeanAbsDiff(thumb, reference(c.otherSide)), kOtherPicture);
        }
    }
}

TEST_F(FrameGrabberTest, ThumbnailsOfABuiltTapeShowTheirOwnShot) {
    formats::TapePlan plan;
    plan.system = &formats::kDv625;
    plan.sampleRate = 32000;
    // At 25 frames a second the ten frames of a shot last 400 ms, and the three pictures differ
    // enough to tell the shots apart.
    plan.shots = {
        {.frames = 10, .picture = 0}, {.frames = 10, .picture = 3}, {.frames = 10, .picture = 5}};
    const std::string avi = Scratch("tape.avi");
    ASSERT_EQ(testing::WriteAviTape(plan, avi, formats::AviType::Type2), "");
    const std::string raw = Scratch("tape.dv");
    // Written from the same plan as the AVI, so frame n of both files shows the same picture and
    // the raw one can serve as reference.
    ASSERT_TRUE(formats::writeRawTape(plan, raw));
    ASSERT_EQ(Open(avi), kOk);
    for (int shot = 0; shot < 3; ++shot) {
        const std::string path = Scratch("shot" + std::to_string(shot) + ".jpg");
        // The time lies 100 ms into the shot, inside its frame 2: shot 1 is grabbed at 500 ms,
        // which is frame 12, the same frame the reference reads as 1 * 10 + 2.
        ASSERT_EQ(Grab(shot * 400 + 100, path, 120, 96), kOk);  // 400 ms a shot
        const Rgb thumb = testing::ReadJpeg(path);
        for (int other = 0; other < 3; ++other) {
            const double diff = testing::MeanAbsDiff(
                thumb,
                testing::ReferencePicture(testing::RawFrame(raw, other * 10 + 2, 144000), 120, 96));
            if (other == shot) {
                EXPECT_LT(diff, kSameFrame) << "shot " << shot;
            } else {
                EXPECT_GT(diff, kOtherPicture) << "shot " << shot << " against " << other;
            }
        }
    }
}

TEST_F(FrameGrabberTest, PicturesHaveTheSizeAskedFor) {
    ASSERT_EQ(Open(Testdata("generated/pal_tape_dvgrab_type2.avi")), kOk);
    // The sizes run from a single pixel through the full PAL frame to enlargements, with shapes
    // unlike the frame's own. 4096 is the largest width accepted; 4097 is refused in a test below.
    const struct {
        LONG width, height;
    } sizes[] = {{90, 60}, {1, 1}, {33, 17}, {160, 120}, {720, 576}, {1000, 700}, {4096, 8}};
    for (const auto& s : sizes) {
        // These names have no extension, so the file must come out as JPEG without one to go by.
        const std::string path = Scratch(std::to_string(s.width) + "x" + std::to_string(s.height));
        ASSERT_EQ(Grab(500, path, s.width, s.height), kOk) << s.width << "x" << s.height;
        const Rgb thumb = testing::ReadJpeg(path);
        EXPECT_EQ(thumb.width, s.width);
        EXPECT_EQ(thumb.height, s.height);
    }
}

TEST_F(FrameGrabberTest, BrightnessDeinterlaceAndQualityShapeThePicture) {
    ASSERT_EQ(Open(Testdata("generated/ntsc_tape_dvgrab_type1.avi")), kOk);
    // All variants grab time 2000, so differences between the pictures come from the options
    // alone.
    const auto grab = [&](const char* name, LONG brightness, LONG deinterlace, LONG quality) {
        const std::string path = Scratch(name);
        EXPECT_EQ(Grab(2000, path, 320, 240, brightness, deinterlace, quality), kOk);
        return path;
    };
    const std::string plain = grab("plain.jpg", 0, 0, 60);
    const Rgb base = testing::ReadJpeg(plain);
    const Rgb brighter = testing::ReadJpeg(grab("bright.jpg", 30, 0, 60));
    const Rgb darker = testing::ReadJpeg(grab("dark.jpg", -30, 0, 60));
    // Bytes already near the ends are held there, so the mean moves by a little less.
    EXPECT_GT(brighter.Mean() - base.Mean(), 15);
    // A brightness of 30 can raise the mean by 30 at most; the extra half leaves room for rounding
    // and JPEG loss.
    EXPECT_LE(brighter.Mean() - base.Mean(), 30.5);
    EXPECT_GT(base.Mean() - darker.Mean(), 15);
    const Rgb deinterlaced = testing::ReadJpeg(grab("deint.jpg", 0, 1, 60));
    const double change = testing::MeanAbsDiff(deinterlaced, base);
    // The lower bound shows that deinterlacing changed something, the upper one that it is still
    // the same picture.
    EXPECT_GT(change, 0.2);
    EXPECT_LT(change, kSameFrame);
    EXPECT_LT(fs::file_size(grab("q10.jpg", 0, 0, 10)), fs::file_size(grab("q95.jpg", 0, 0, 95)));
}

// The tape has 120 frames of 1001/30 ms, 4004 ms in all. The end is exclusive: 4003 still falls in
// frame 119, while 4004 is already past it.
TEST_F(FrameGrabberTest, NoPictureIsMadePastTheEnd) {
    ASSERT_EQ(Open(Testdata("generated/ntsc_tape_dvgrab_type1.avi")), kOk);  // 4004 ms
    EXPECT_EQ(Grab(4003, Scratch("last.jpg")), kOk);
    EXPECT_EQ(Grab(4004, Scratch("past.jpg")), kEndOfMedia);
    EXPECT_EQ(Grab(1000000, Scratch("far.jpg")), kEndOfMedia);
    EXPECT_TRUE(fs::exists(Scratch("last.jpg")));
    EXPECT_FALSE(fs::exists(Scratch("past.jpg")));
    // A seek with no grab asked for only positions.
    LONG status = -1;
    ASSERT_EQ(grabber_->SeekMedia(100, -1, -1, 0, &status), S_OK);
    EXPECT_EQ(status, kOk);
    // These direct seeks pass the time as it is, without the 33 ms that Grab adds; 5000 is past
    // the end either way.
    ASSERT_EQ(grabber_->SeekMedia(5000, -1, -1, 0, &status), S_OK);
    EXPECT_EQ(status, kEndOfMedia);
    ASSERT_EQ(grabber_->SeekMedia(-1, -1, -1, 0, &status), S_OK);
    EXPECT_EQ(status, kInvalidArgument);
}

TEST_F(FrameGrabberTest, FilesThatCannotBeGrabbedFromGiveAStatus) {
    testing::WriteFile(Scratch("text.avi"), Bytes(200000, 'x'));
    testing::WriteFile(Scratch("empty.avi"), {});
    Bytes riff = testing::ReadFile(Testdata("generated/pal_tape_ffmpeg_type2.avi"));
    riff.resize(300);  // headers cut short
    testing::WriteFile(Scratch("headers.avi"), riff);
    // In the last path the length of 3 keeps the embedded null in the string. Cut at that null,
    // the path would name the existing PAL tape and open, so kCannotOpen shows that the whole
    // string counts.
    const struct {
        std::string path;
        LONG mode;
        LONG status;
    } cases[] = {
        {Scratch("missing.avi"), 1, kCannotOpen},
        {ScratchDir().string(), 1, kCannotOpen},
        {"", 1, kCannotOpen},
        {Scratch("text.avi"), 1, kNotDv},
        {Scratch("empty.avi"), 1, kNotDv},
        {Scratch("headers.avi"), 1, kNotDv},
        {Testdata("real/exiftool_DV.dv"), 1, kDamaged},  // a fragment of one frame
        {Testdata("generated/pal_tape.dv"), 2, kInvalidArgument},
        {Testdata("generated/pal_tape.dv") + std::string("\0.x", 3), 1, kCannotOpen},
    };
    for (const auto& c : cases) {
        // Each round starts with a good file open; without it, the kNoFile below would not show
        // that a failed open also closes the file before.
        ASSERT_EQ(Open(Testdata("generated/pal_tape.dv")), kOk);
        EXPECT_EQ(Open(c.path, c.mode), c.status) << c.path;
        // The file before is closed: nothing to grab from.
        EXPECT_EQ(Grab(0, Scratch("none.jpg")), kNoFile) << c.path;
    }
    EXPECT_FALSE(fs::exists(Scratch("none.jpg")));

    LONG status = 0;
    // A null path still has a place for its answer, so it gives a status; with a null status
    // pointer only the HRESULT can report the error.
    EXPECT_EQ(grabber_->OpenMedia(1, nullptr, &status), S_OK);
    EXPECT_EQ(status, kCannotOpen);
    EXPECT_EQ(grabber_->OpenMedia(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(grabber_->SeekMedia(0, -1, -1, 0, nullptr), E_POINTER);
}

TEST_F(FrameGrabberTest, ABadRequestOrAnUnwritablePathGivesAStatusAndNoFile) {
    ASSERT_EQ(Open(Testdata("generated/pal_tape.dv")), kOk);
    // Covers a zero, a negative and a just too large size, an empty path, one with an embedded
    // null, and a folder that does not exist. Only the last is a failure to write; the others are
    // refused as arguments.
    const struct {
        std::string path;
        LONG width, height, status;
    } cases[] = {
        {Scratch("a.jpg"), 0, 60, kInvalidArgument},
        {Scratch("b.jpg"), 90, -1, kInvalidArgument},
        {Scratch("c.jpg"), 4097, 60, kInvalidArgument},
        {"", 90, 60, kInvalidArgument},
        {Scratch("e.jpg") + std::string("\0.x", 3), 90, 60, kInvalidArgument},
        {Scratch("no/such/folder/d.jpg"), 90, 60, kCannotWrite},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Grab(0, c.path, c.width, c.height), c.status) << c.path;
        EXPECT_FALSE(fs::exists(c.path)) << c.path;
    }
    // The next good request works as ever.
    EXPECT_FALSE(fs::exists(Scratch("e.jpg")));
    EXPECT_EQ(Grab(0, Scratch("good.jpg")), kOk);
}

TEST_F(FrameGrabberTest, TruncatedAndDamagedFilesGiveWhatTheyStillHold) {
    // Cut inside frame 70 of 120: the frames before stay readable.
    Bytes avi = testing::ReadFile(Testdata("generated/ntsc_tape_dvgrab_type1.avi"));
    avi.resize(avi.size() * 6 / 10);
    testing::WriteFile(Scratch("cut.avi"), avi);
    ASSERT_EQ(Open(Scratch("cut.avi")), kOk);
    // Time 1335 is frame 40, before the cut. Time 3337 would be frame 100, which is gone, so the
    // end of the file now comes earlier than that.
    EXPECT_EQ(Grab(1335, Scratch("kept.jpg")), kOk);
    EXPECT_EQ(Grab(3337, Scratch("lost.jpg")), kEndOfMedia);

    // Frames whose header names the other system do not decode: a grab takes the next frame
    // that does, and gives up after half a second of them.
    Bytes raw = testing::ReadFile(Testdata("generated/ntsc_tape.dv"));
    // The top bit of a frame's fourth byte is the DV system flag, 0 for 525 lines and 1 for 625;
    // setting it makes an NTSC frame claim to be PAL. Two frames are spoiled here and twenty
    // below.
    for (int n = 40; n < 42; ++n) raw[static_cast<std::size_t>(n) * 120000 + 3] |= 0x80;
    for (int n = 80; n < 100; ++n) raw[static_cast<std::size_t>(n) * 120000 + 3] |= 0x80;
    testing::WriteFile(Scratch("damaged.dv"), raw);
    ASSERT_EQ(Open(Scratch("damaged.dv")), kOk);
    // Frames 40 and 41 are spoiled, so the picture must be that of frame 42. The reference comes
    // from the undamaged tape.
    ASSERT_EQ(Grab(1335, Scratch("next.jpg")), kOk);
    EXPECT_LT(testing::MeanAbsDiff(
                  testing::ReadJpeg(Scratch("next.jpg")),
                  testing::ReferencePicture(
                      testing::RawFrame(Testdata("generated/ntsc_tape.dv"), 42, 120000), 90, 60)),
              kSameFrame);
    // Frame 80 starts at 2669.33 ms. The twenty spoiled frames from there last about 667 ms,
    // longer than the half second searched, so good frame 100 is not reached.
    EXPECT_EQ(Grab(2670, Scratch("gone.jpg")), kDamaged);  // frame 80
    EXPECT_FALSE(fs::exists(Scratch("gone.jpg")));
    EXPECT_EQ(Grab(3337, Scratch("after.jpg")), kOk);  // frame 100
}

TEST_F(FrameGrabberTest, AnswersOnlyItsOwnInterfaceAndLeavesNoReference) {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(grabber_->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    void* other = nullptr;
    EXPECT_EQ(grabber_->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    unknown.Reset();
    // The second reference was dropped just above, and Detach gives up the pointer without
    // releasing it. A count of 0 therefore proves that no other reference is left, and the emptied
    // grabber_ does not release the object again.
    IFrameGrabber* raw = grabber_.Detach();
    EXPECT_EQ(raw->Release(), 0u);
}

}  // namespace
}  // namespace kt::components
