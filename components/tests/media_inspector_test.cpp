/// Tests of the media inspector through its class id: the name and facts of DV files of every
/// kind, and what it says of files that are not DV.
#include <spawn.h>
#include <sys/wait.h>

#include "components/mediainspector.h"
#include "components/tests/components_test_support.h"

// POSIX leaves the declaration of environ to the program; the ffmpeg test hands it to its child
// process.
extern char** environ;

namespace kt::components {
namespace {

using namespace component_status;
using kt::com::BStr;
using testing::Testdata;

// The numbers start at -1 so that an output the inspector never writes cannot pass for the 0 that
// several tests expect.
struct Info {
    LONG openStatus = -1;
    LONG infoStatus = -1;
    std::string name;
    LONG frames = -1, lengthMs = -1, width = -1, height = -1, rateNum = -1, rateDen = -1,
         sampleRate = -1, channels = -1, fileType = -1;
};

class MediaInspectorTest : public testing::ComponentTest {
protected:
    /// One check as the scene search makes it: a new inspector, open, ask, release.
    Info Inspect(const std::string& path) {
        Info info;
        ComPtr<IMediaInspector> inspector = Create<IMediaInspector>(CLSID_MediaInspector);
        // Every field keeps its starting value here, so the caller's own checks fail instead of a
        // null pointer being used.
        if (!inspector) return info;
        // The return value only says that the call was carried out. A file that is missing or not
        // DV still gives S_OK, with the reason in openStatus.
        EXPECT_EQ(inspector->OpenMediaFile(BStr::FromUtf8(path).Get(), &info.openStatus), S_OK);
        BStr name;
        // Asked even when the open failed: the tests of other files rely on seeing what is
        // answered then.
        EXPECT_EQ(
            inspector->GetMediaInfo(name.Put(), &info.frames, &info.lengthMs, &info.width,
                                    &info.height, &info.rateNum, &info.rateDen, &info.sampleRate,
                                    &info.channels, &info.fileType, &info.infoStatus),
            S_OK);
        info.name = name.ToUtf8();
        // A file without a name must still give a real string, empty but not null.
        EXPECT_FALSE(name.IsNull());
        return info;
    }
};

TEST_F(MediaInspectorTest, NamesDvFilesAndGivesTheirLength) {
    // Lengths are rounded down to whole milliseconds: 120 frames * 1001 / 30 = 4004 exactly, but 5
    // frames give 166.8, so 166. The scene scanner's positions are rounded up instead.
    const struct {
        const char* file;
        LONG frames, lengthMs, height, rateNum, rateDen, sampleRate, channels, fileType;
    } cases[] = {
        {"generated/ntsc_tape_dvgrab_type1.avi", 120, 4004, 480, 30000, 1001, 48000, 2, 1},
        {"generated/ntsc_tape.dv", 120, 4004, 480, 30000, 1001, 48000, 2, 0},
        {"generated/pal_tape_dvgrab_type2.avi", 60, 2400, 576, 25, 1, 32000, 2, 2},
        {"generated/pal_tape_ffmpeg_type2.avi", 60, 2400, 576, 25, 1, 32000, 2, 2},
        {"generated/sony_tape_dvgrab_type2.avi", 6, 200, 480, 30000, 1001, 32000, 2, 2},
        {"generated/sony_tape.dv", 8, 266, 480, 30000, 1001, 32000, 4, 0},  // 266.9 ms
        {"real/sony_good_quality.dv", 5, 166, 480, 30000, 1001, 32000, 4, 0},
        {"real/cinelerra_fake_pal.dv", 1, 40, 576, 25, 1, 0, 0, 0},  // no audio
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Info info = Inspect(Testdata(c.file));
        EXPECT_EQ(info.openStatus, kOk);
        EXPECT_EQ(info.infoStatus, kOk);
        EXPECT_EQ(info.name, "DV");
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.lengthMs, c.lengthMs);
        EXPECT_EQ(info.width, 720);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.rateNum, c.rateNum);
        EXPECT_EQ(info.rateDen, c.rateDen);
        EXPECT_EQ(info.sampleRate, c.sampleRate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.fileType, c.fileType);
    }
}

TEST_F(MediaInspectorTest, ATruncatedDvFileIsStillDvWithTheFramesItHolds) {
    testing::Bytes avi = testing::ReadFile(Testdata("generated/pal_tape_dvgrab_type2.avi"));
    // Half of 60 frames is about 30. The bounds below are loose because headers and other data in
    // the file take a share of the bytes, so the cut need not fall at frame 30.
    avi.resize(avi.size() / 2);
    testing::WriteFile(Scratch("cut.avi"), avi);
    const Info info = Inspect(Scratch("cut.avi"));
    EXPECT_EQ(info.name, "DV");
    EXPECT_GT(info.frames, 20);
    EXPECT_LT(info.frames, 40);
    // A 25 fps frame lasts exactly 40 ms, so this holds without rounding for whatever count was
    // found.
    EXPECT_EQ(info.lengthMs, info.frames * 40);
}

TEST_F(MediaInspectorTest, OtherFilesGetAnotherNameAndNoFacts) {
    testing::WriteFile(Scratch("text.avi"), testing::Bytes(5000, 'a'));
    testing::WriteFile(Scratch("empty.avi"), {});
    testing::Bytes garbage(300000);
    // A fixed multiplicative pattern rather than random numbers, so each run tests the same bytes.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    testing::WriteFile(Scratch("garbage.avi"), garbage);
    // The two statuses differ on purpose: a file that opens but is not usable DV can still be
    // asked about (kOk), while a path that cannot be opened leaves nothing to ask about (kNoFile).
    const struct {
        std::string path;
        LONG openStatus, infoStatus;
    } cases[] = {
        {Scratch("text.avi"), kNotDv, kOk},
        {Scratch("empty.avi"), kNotDv, kOk},
        {Scratch("garbage.avi"), kNotDv, kOk},
        {Testdata("real/exiftool_DV.dv"), kDamaged, kOk},  // less than one frame
        {Testdata("README.md"), kNotDv, kOk},
        {Scratch("missing.avi"), kCannotOpen, kNoFile},
        {ScratchDir().string(), kCannotOpen, kNoFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Info info = Inspect(c.path);
        EXPECT_EQ(info.openStatus, c.openStatus);
        EXPECT_EQ(info.infoStatus, c.infoStatus);
        EXPECT_NE(info.name, "DV");
        EXPECT_EQ(info.lengthMs, 0);
        EXPECT_EQ(info.frames, 0);
        // Raw DV files have type 0 as well, so only the name tells the two apart.
        EXPECT_EQ(info.fileType, 0);
    }
    EXPECT_EQ(Inspect(Scratch("text.avi")).name, "");
}

TEST_F(MediaInspectorTest, AnAviFileOfAnotherCodecIsNamedAfterItsContainer) {
    if (std::string(KT_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string path = Scratch("mjpeg.avi");
    // posix_spawn does not search PATH, so the first entry must be a path to the program. The list
    // must end in a null pointer, and path must outlive the call.
    const char* argv[] = {
        KT_FFMPEG, "-v",    "error", "-f",         "lavfi", "-i", "testsrc=s=64x48:d=0.2",
        "-c:v",    "mjpeg", "-y",    path.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, hence the comparison with 0.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int wstatus = 0;
    // The file is complete only once ffmpeg has exited, so it must not be inspected earlier.
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // The exit status has a meaning only after a normal exit, so that is tested first.
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    const Info info = Inspect(path);
    EXPECT_EQ(info.openStatus, kNotDv);
    EXPECT_EQ(info.name, "avi");
    EXPECT_EQ(info.lengthMs, 0);
}

TEST_F(MediaInspectorTest, NullOutputsAreSkippedAndANullStatusIsRefused) {
    ComPtr<IMediaInspector> inspector = Create<IMediaInspector>(CLSID_MediaInspector);
    ASSERT_TRUE(inspector);
    LONG status = -1, length = -1;
    EXPECT_EQ(inspector->GetMediaInfo(nullptr, nullptr, &length, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, &status),
              S_OK);
    EXPECT_EQ(status, kNoFile);  // nothing opened yet
    // The length is overwritten with 0, not left at -1, even though no file is open.
    EXPECT_EQ(length, 0);
    // The same inspector goes on to open a file after the failed question.
    EXPECT_EQ(
        inspector->OpenMediaFile(BStr::FromUtf8(Testdata("generated/pal_tape.dv")).Get(), &status),
        S_OK);
    EXPECT_EQ(inspector->GetMediaInfo(nullptr, nullptr, &length, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, &status),
              S_OK);
    EXPECT_EQ(length, 2400);
    // A null path is an ordinary failed open, reported through the status.
    EXPECT_EQ(inspector->OpenMediaFile(nullptr, &status), S_OK);
    EXPECT_EQ(status, kCannotOpen);
    // With no status there is nowhere to report to, so the call itself fails. It is the one output
    // that may not be null.
    EXPECT_EQ(inspector->OpenMediaFile(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(inspector->GetMediaInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
              E_POINTER);
}

}  // namespace
}  // namespace kt::components
