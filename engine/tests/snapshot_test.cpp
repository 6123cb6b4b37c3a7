/// Tests of snapshots: scaling, brightness, deinterlacing, BMP and JPEG files, and the engine's
/// snapshot methods on a tape played by the virtual deck.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "engine/graph_context.h"
#include "engine/snapshot_image.h"
#include "engine/tests/engine_testing.h"
#include "formats/av/dv_picture.h"
#include "formats/dv_frame.h"
#include "formats/tests/dv_test_support.h"
#include "platform/media/uuids.h"
#include "platform/window/clipboard.h"
#include "platform/window/gdi.h"
#include "platform/window/surface.h"

namespace streva {
namespace {

using formats::testing::haveTool;
using formats::testing::readFile;
using formats::testing::runTool;
using formats::testing::TempDir;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

SnapshotPicture MakePicture(int width, int height) {
    auto picture = AllocatePicture(width, height);
    EXPECT_TRUE(picture);
    return picture ? std::move(*picture) : SnapshotPicture{};
}

/// Every pixel says where it is: blue and green the column, red the row (low bits).
SnapshotPicture PositionPicture(int width, int height) {
    SnapshotPicture p = MakePicture(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            std::uint8_t* px = p.row(r).data() + 3 * c;
            px[0] = std::uint8_t(c);
            px[1] = std::uint8_t(c >> 8);
            px[2] = std::uint8_t(r);
        }
    return p;
}

TEST(SnapshotPicture, StrideAndAllocation) {
    EXPECT_EQ(SnapshotStride(121), 364u);
    EXPECT_EQ(SnapshotStride(160), 480u);
    EXPECT_EQ(SnapshotStride(1), 4u);
    auto p = AllocatePicture(121, 3);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bits.size(), 364u * 3);

    // A side at or below zero is the empty picture; a size past the BMP fields is refused
    // before anything is allocated.
    for (auto [w, h] : {std::pair{0, 120}, {160, 0}, {-5, 120}, {160, -1}, {INT_MIN, INT_MIN}}) {
        auto empty = AllocatePicture(w, h);
        ASSERT_TRUE(empty) << w << "x" << h;
        EXPECT_TRUE(empty->empty());
        EXPECT_TRUE(empty->bits.empty());
    }
    EXPECT_FALSE(AllocatePicture(INT_MAX, INT_MAX));
    EXPECT_FALSE(AllocatePicture(100000, 100000));
}

TEST(SnapshotPicture, ScaleNearestTakesTruncatedSourcePositions) {
    const SnapshotPicture source = PositionPicture(720, 480);
    SnapshotPicture target = MakePicture(160, 120);
    ScaleNearest(source, target);
    const int firstColumns[] = {0, 4, 9, 13, 18};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(target.row(0)[3 * j], firstColumns[j]) << j;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(target.row(i)[2], 4 * i) << i;
    for (int i = 0; i < 120; ++i)
        for (int j = 0; j < 160; ++j) {
            const std::uint8_t* want = source.row(i * 480 / 120).data() + 3 * (j * 720 / 160);
            const std::uint8_t* got = target.row(i).data() + 3 * j;
            ASSERT_TRUE(std::equal(got, got + 3, want)) << i << "," << j;
        }

    // Enlarging repeats pixels; the target's filler bytes stay zero.
    SnapshotPicture big = MakePicture(121, 2);
    ScaleNearest(PositionPicture(2, 1), big);
    EXPECT_EQ(big.row(1)[3 * 60], 0);
    EXPECT_EQ(big.row(1)[3 * 61], 1);
    EXPECT_EQ(big.row(0)[363], 0);
}

TEST(SnapshotPicture, AdjustBrightnessLimitsEveryColourByte) {
    const struct {
        int offset;
        std::uint8_t before, after;
    } cases[] = {
        {30, 240, 255}, {30, 10, 40},      {-30, 20, 0},      {-30, 200, 170},
        {0, 77, 77},    {INT_MAX, 0, 255}, {INT_MIN, 255, 0}, {300, 1, 255},
    };
    for (const auto& c : cases) {
        SnapshotPicture p = MakePicture(1, 2);  // 3 colour bytes and a filler byte per row
        for (int r = 0; r < 2; ++r) {
            std::fill_n(p.row(r).data(), 3, c.before);
            p.row(r)[3] = 0x77;
        }
        AdjustBrightness(p, c.offset);
        for (int r = 0; r < 2; ++r) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(p.row(r)[k], c.after) << c.offset;
            EXPECT_EQ(p.row(r)[3], 0x77) << "filler, offset " << c.offset;
        }
    }
}

TEST(SnapshotPicture, DeinterlaceAveragesOddRowsBetweenNeighbours) {
    const struct {
        int height;
        std::vector<std::uint8_t> rows;  // one value per row, all its bytes
        std::vector<std::uint8_t> after;
    } cases[] = {
        {4, {101, 9, 51, 200}, {101, 75, 51, 200}},  // the last row has no upper neighbour
        {3, {1, 50, 1}, {1, 0, 1}},                  // each neighbour halved before the sum
        {5, {10, 0, 20, 0, 255}, {10, 15, 20, 137, 255}},
        {2, {100, 50}, {100, 50}},
        {1, {9}, {9}},
    };
    for (const auto& c : cases) {
        SnapshotPicture p = MakePicture(2, c.height);
        for (int r = 0; r < c.height; ++r)
            std::fill(p.row(r).begin(), p.row(r).end(), c.rows[std::size_t(r)]);
        Deinterlace(p);
        for (int r = 0; r < c.height; ++r)
            for (std::uint8_t byte : p.row(r))
                ASSERT_EQ(byte, c.after[std::size_t(r)]) << "height " << c.height << " row " << r;
    }
}

TEST(SnapshotFiles, BmpFileLayout) {
    TempDir dir;
    SnapshotPicture p = PositionPicture(121, 3);
    const std::string path = dir.file("shot.bmp");
    ASSERT_TRUE(WriteBmpFile(path, p));
    const auto b = readFile(path);
    ASSERT_EQ(b.size(), 54u + 364u * 3);
    const struct {
        std::size_t offset;
        int bytes;
        std::uint32_t value;
    } fields[] = {
        {0, 2, 0x4D42}, {2, 4, 54 + 364 * 3}, {6, 2, 0},    {8, 2, 0},
        {10, 4, 54},    {14, 4, 40},          {18, 4, 121}, {22, 4, 3},
        {26, 2, 1},     {28, 2, 24},          {30, 4, 0},   {34, 4, 364 * 3},
        {38, 4, 0},     {42, 4, 0},           {46, 4, 0},   {50, 4, 0},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.bytes == 2 ? Le16(b, f.offset) : Le32(b, f.offset), f.value) << f.offset;
    EXPECT_TRUE(std::equal(p.bits.begin(), p.bits.end(), b.begin() + 54));

    // Writing again replaces the file; a picture past 4096 bytes goes out whole.
    SnapshotPicture big = PositionPicture(720, 480);
    ASSERT_TRUE(WriteBmpFile(path, big));
    const auto b2 = readFile(path);
    ASSERT_EQ(b2.size(), 54u + 720u * 3 * 480);
    EXPECT_TRUE(std::equal(big.bits.begin(), big.bits.end(), b2.begin() + 54));
}

TEST(SnapshotFiles, BmpWriteFailureIsReported) {
    TempDir dir;
    EXPECT_FALSE(WriteBmpFile(dir.file("missing/shot.bmp"), PositionPicture(4, 4)));
    EXPECT_FALSE(WriteBmpFile(dir.file(""), PositionPicture(4, 4)));  // a directory
}

/// A JPEG file read back by ffmpeg: its size and RGB rows, top first.
struct DecodedJpeg {
    bool ok = false;
    int width = 0, height = 0;
    std::string rgb;
};

DecodedJpeg DecodeJpeg(const std::string& path) {
    DecodedJpeg out;
    const auto probe = runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,width,height", "-of", "csv=p=0", path});
    if (probe.exitCode != 0 ||
        std::sscanf(probe.out.c_str(), "mjpeg,%d,%d", &out.width, &out.height) != 2)
        return out;
    const auto raw =
        runTool({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    out.rgb = raw.out;
    out.ok = raw.exitCode == 0 && out.rgb.size() == std::size_t(out.width) * out.height * 3;
    return out;
}

/// A picture whose top half is red and bottom half blue (rows are stored bottom-up).
SnapshotPicture RedOverBlue(int width, int height) {
    SnapshotPicture p = MakePicture(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            std::uint8_t* px = p.row(r).data() + 3 * c;
            const bool top = r >= height / 2;
            px[0] = top ? 0 : 255;  // blue
            px[1] = 0;
            px[2] = top ? 255 : 0;  // red
        }
    return p;
}

TEST(SnapshotFiles, JpegReadsBackAtItsSizeTopRowFirst) {
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    // The library limits the quality to 1 ... 100: any value writes a file.
    for (int quality : {0, 500}) {
        const std::string path = dir.file("q" + std::to_string(quality) + ".jpg");
        ASSERT_TRUE(WriteJpegFile(path, RedOverBlue(16, 16), quality)) << quality;
        const auto b = readFile(path);
        ASSERT_GE(b.size(), 4u);
        EXPECT_TRUE(b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF && b.back() == 0xD9);
    }
    {
        const int quality = 75;
        const std::string path = dir.file("shot.jpg");
        ASSERT_TRUE(WriteJpegFile(path, RedOverBlue(160, 120), quality)) << quality;
        const DecodedJpeg d = DecodeJpeg(path);
        ASSERT_TRUE(d.ok) << quality;
        EXPECT_EQ(d.width, 160);
        EXPECT_EQ(d.height, 120);
        const auto* top = reinterpret_cast<const std::uint8_t*>(d.rgb.data()) + (10 * 160 + 80) * 3;
        const auto* bottom =
            reinterpret_cast<const std::uint8_t*>(d.rgb.data()) + (110 * 160 + 80) * 3;
        EXPECT_GT(top[0], 200) << "top is red";
        EXPECT_LT(top[2], 60);
        EXPECT_GT(bottom[2], 200) << "bottom is blue";
        EXPECT_LT(bottom[0], 60);
    }
}

TEST(SnapshotFiles, JpegFailuresNeverEndTheProcess) {
    TempDir dir;
    const std::string missing = dir.file("missing/shot.jpg");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteJpegFile(missing, RedOverBlue(16, 16), 75));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "can't open " + missing + "\n");

    // libjpeg refuses an empty image: the writer returns, leaves no file and prints nothing.
    const std::string empty = dir.file("empty.jpg");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteJpegFile(empty, SnapshotPicture{}, 75));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(empty));

    // A side past libjpeg's limit of 65500 is a library error too.
    auto wide = AllocatePicture(70000, 1);
    ASSERT_TRUE(wide);
    EXPECT_FALSE(WriteJpegFile(dir.file("wide.jpg"), *wide, 75));
    EXPECT_FALSE(std::filesystem::exists(dir.file("wide.jpg")));
}

// ---- Through VideoCapture, on a tape played by the virtual deck ----------------------------

/// An initialised VideoCapture on a two-shot tape, with snapshot sizes set and a 200 x 100
/// window whose surface keeps what is drawn on it.
class SnapshotTest : public testing::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        kt::window::ResetClipboard();
        InsertTape(testing::TwoShotTape(60));
        capture = Create<IVideoCapture>(CLSID_VideoCapture);
        ASSERT_TRUE(capture);
        ASSERT_EQ(testing::Ret(capture.Get(), &IVideoCapture::initialize), 0);
        kt::window::BindVideoSurface(window.hWnd(), surface);
        ASSERT_TRUE(kt::window::SetClientSize(window.hWnd(), 200, 100));
        SetSize(160, 120);
    }
    void TearDown() override {
        kt::window::BindVideoSurface(window.hWnd(), nullptr);
        capture.Reset();
        kt::window::SetSystemClipboardSink({});
        kt::window::ResetClipboard();
        EngineTest::TearDown();
    }

    template <class Method, class... Args>
    LONG Call(Method method, Args... args) {
        LONG ret = 0x7EADBEEF;
        EXPECT_EQ((capture.Get()->*method)(args..., &ret), S_OK);
        return ret;
    }
    void SetSize(LONG width, LONG height) {
        for (auto [name, value] :
             {std::pair{"set_image_width", width}, {"set_image_height", height}}) {
            kt::com::BStr action = kt::com::BStr::FromAnsi(name), unused;
            LONG retValue = 0;
            EXPECT_EQ(Call(&IVideoCapture::SetOptions, action.Get(), value, nullptr, &retValue,
                           unused.Put()),
                      0);
        }
    }
    LONG Snapshots(LONG mode) {
        return Call(&IVideoCapture::SetSnapshot, mode, LONG(window.hWnd()), LONG(0));
    }
    LONG Mode(LONG mode) { return Call(&IVideoCapture::DVCamMode, mode); }
    LONG Save(const std::string& path, LONG format, LONG nonInterlace = 0, LONG brightness = 0) {
        kt::com::BStr name = kt::com::BStr::FromAnsi(path);
        return Call(&IVideoCapture::SaveSnapshotImage, name.Get(), nonInterlace, format, brightness,
                    LONG(80));
    }
    LONG Clipboard(LONG nonInterlace = 0, LONG brightness = 0) {
        return Call(&IVideoCapture::SetClipboard, nonInterlace, brightness);
    }
    /// Plays the tape for a while with snapshots on, then freezes it (which grabs).
    void PlayAndFreeze() {
        ASSERT_EQ(Snapshots(1), 0);
        ASSERT_EQ(Mode(ED_MODE_PLAY), S_OK);
        kt::window::SimulatedClock::Advance(500);
        ASSERT_EQ(Mode(ED_MODE_FREEZE), S_OK);
    }

    /// What the grabber holds now, as the picture it was connected with.
    static SnapshotPicture Grabbed() {
        SnapshotPicture out;
        ISampleGrabber* grabber = captureContext ? captureContext->sampleGrabber.Get() : nullptr;
        AM_MEDIA_TYPE mt{};
        if (!grabber || FAILED(grabber->GetConnectedMediaType(&mt))) return out;
        const BITMAPINFOHEADER header =
            reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        FreeMediaType(mt);
        out = MakePicture(header.biWidth, header.biHeight);
        LONG size = LONG(out.bits.size());
        EXPECT_EQ(grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(out.bits.data())), S_OK);
        return out;
    }
    /// The bitmap on the clipboard read back as 24-bit bottom-up rows; empty when there is none.
    static SnapshotPicture ClipboardPicture() {
        SnapshotPicture out;
        if (!OpenClipboard(0)) return out;
        const HBITMAP bitmap = HBITMAP(GetClipboardData(CF_BITMAP));
        BITMAP b{};
        if (bitmap && GetObject(bitmap, sizeof b, &b) == int(sizeof b)) {
            out = MakePicture(b.bmWidth, b.bmHeight);
            BITMAPINFO info{};
            info.bmiHeader = {
                sizeof(BITMAPINFOHEADER), b.bmWidth, b.bmHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
            const HDC screen = GetDC(0);
            EXPECT_EQ(GetDIBits(screen, bitmap, 0, UINT(b.bmHeight), out.bits.data(), &info,
                                DIB_RGB_COLORS),
                      b.bmHeight);
            ReleaseDC(0, screen);
        }
        CloseClipboard();
        return out;
    }
    /// Tape frame n decoded at half size, as the grabber holds a picture: bottom-up BGR rows.
    SnapshotPicture TapePicture(std::int64_t n) const {
        const auto tape = readFile(TapePath());
        const std::size_t bytes = formats::kDv525.frameBytes;
        SnapshotPicture picture = MakePicture(360, 240);
        if (n < 0 || (std::size_t(n) + 1) * bytes > tape.size()) return {};
        formats::DvPictureDecoder decoder(1);
        const formats::RgbTarget target{
            picture.bits.data(), 360, 240, 24, std::ptrdiff_t(picture.stride()), true};
        EXPECT_TRUE(decoder.Decode(std::span(tape).subspan(std::size_t(n) * bytes, bytes),
                                   formats::DvDecodeSize::Half, target))
            << decoder.error();
        return picture;
    }
    /// The three bytes of the grab's pixel at x, line y from the top.
    static const std::uint8_t* GrabPixel(const SnapshotPicture& grab, int x, int y) {
        return grab.row(grab.height - 1 - y).data() + 3 * x;
    }

    /// The pixel rows of a BMP file of the snapshot.
    static std::vector<std::uint8_t> BmpPixels(const std::string& path) {
        const auto b = readFile(path);
        return b.size() < 54 ? std::vector<std::uint8_t>{}
                             : std::vector<std::uint8_t>(b.begin() + 54, b.end());
    }

    ComPtr<IVideoCapture> capture;
    testing::MessageLog window;
    std::shared_ptr<kt::window::TestSurface> surface = std::make_shared<kt::window::TestSurface>();
    TempDir dir;
};

TEST_F(SnapshotTest, NothingToSaveBeforeAGrab) {
    EXPECT_EQ(Save(dir.file("a.bmp"), 0), 1);
    EXPECT_EQ(Clipboard(), 1);
    // Playing with snapshots on grabs nothing until the tape stops or steps.
    ASSERT_EQ(Snapshots(1), 0);
    ASSERT_EQ(Mode(ED_MODE_PLAY), S_OK);
    kt::window::SimulatedClock::Advance(300);
    EXPECT_EQ(Save(dir.file("a.bmp"), 0), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.bmp")));
}

TEST_F(SnapshotTest, FreezeGrabsTheFrameOnScreen) {
    PlayAndFreeze();
    const SnapshotPicture grab = Grabbed();
    ASSERT_EQ(grab.width, 360);  // the half-size decode of the object's default
    ASSERT_EQ(grab.height, 240);
    SnapshotPicture want = MakePicture(160, 120);
    ScaleNearest(grab, want);

    // The cache holds the scaled frame; the BMP file is it, byte for byte.
    const std::string bmp = dir.file("shot.bmp");
    ASSERT_EQ(Save(bmp, 0), 0);
    const auto file = readFile(bmp);
    ASSERT_EQ(file.size(), 54u + 480u * 120u);
    EXPECT_EQ(Le32(file, 18), 160u);
    EXPECT_EQ(Le32(file, 22), 120u);
    EXPECT_EQ(BmpPixels(bmp), want.bits);

    // The window shows the frame at its own scale: its top-left 160 x 120, cropped by the
    // 200 x 100 client area; the rest of the window stays black.
    const auto shown = surface->LastPicture();
    ASSERT_EQ(shown.width, 200);
    ASSERT_EQ(shown.height, 100);
    ASSERT_EQ(shown.bitsPerPixel, 32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::uint8_t* got = shown.Line(y) + 4 * x;
            const std::uint8_t black[3] = {0, 0, 0};
            const std::uint8_t* want = x < 160 ? GrabPixel(grab, x, y) : black;
            ASSERT_TRUE(std::equal(want, want + 3, got)) << x << "," << y;
        }

    // Brightness first, then deinterlacing, on a copy: the cache stays as it was.
    ASSERT_EQ(Save(dir.file("bright.bmp"), 0, /*nonInterlace=*/1, /*brightness=*/30), 0);
    SnapshotPicture adjusted = want;
    AdjustBrightness(adjusted, 30);
    Deinterlace(adjusted);
    EXPECT_EQ(BmpPixels(dir.file("bright.bmp")), adjusted.bits);
    ASSERT_EQ(Save(bmp, 0), 0);
    EXPECT_EQ(BmpPixels(bmp), want.bits);

    // Any format but 0 is JPEG, whatever the extension says.
    if (haveTool("ffprobe") && haveTool("ffmpeg")) {
        ASSERT_EQ(Save(dir.file("shot2.bmp"), 2), 0);
        const DecodedJpeg d = DecodeJpeg(dir.file("shot2.bmp"));
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.width, 160);
        EXPECT_EQ(d.height, 120);
    }

    // The snapshot outlives Stop, which only rebuilds the graph.
    EXPECT_EQ(testing::Ret(capture.Get(), &IVideoCapture::Stop), 0);
    ASSERT_EQ(Save(bmp, 0), 0);
    EXPECT_EQ(BmpPixels(bmp), want.bits);
}

TEST_F(SnapshotTest, AGrabIsTheTapeFrameAtTheDecksPosition) {
    // Every frame of this tape looks different, so a grab is told from its neighbours.
    formats::TapePlan plan;
    for (int i = 0; i < 40; ++i)
        plan.shots.push_back({.frames = 1, .recorded = testing::kShot1, .picture = i});
    capture.Reset();
    InsertTape(plan);
    capture = Create<IVideoCapture>(CLSID_VideoCapture);
    ASSERT_EQ(testing::Ret(capture.Get(), &IVideoCapture::initialize), 0);
    // The tape frame whose picture, scaled as a snapshot is, is closest to the one given, and
    // how far off it is (mean difference of a colour byte).
    auto closest = [&](const std::vector<std::uint8_t>& bits, int width, int height) {
        std::pair<std::int64_t, double> best{-1, 1e9};
        for (std::int64_t n = 0; n < 40; ++n) {
            SnapshotPicture tape = MakePicture(width, height);
            ScaleNearest(TapePicture(n), tape);
            if (tape.bits.size() != bits.size()) return best;
            double diff = 0;
            for (std::size_t i = 0; i < bits.size(); ++i)
                diff += std::abs(int(tape.bits[i]) - int(bits[i]));
            diff /= double(bits.size());
            if (diff < best.second) best = {n, diff};
        }
        return best;
    };
    // Freeze: the grabber holds the frame the deck stands on, and the snapshot is that frame.
    PlayAndFreeze();
    const std::int64_t frozenAt = Deck()->Position();
    ASSERT_GT(frozenAt, 0);
    const SnapshotPicture grab = Grabbed();
    auto found = closest(grab.bits, 360, 240);
    EXPECT_EQ(found.first, frozenAt);
    EXPECT_LT(found.second, 0.5);
    ASSERT_EQ(Save(dir.file("frozen.bmp"), 0), 0);
    found = closest(BmpPixels(dir.file("frozen.bmp")), 160, 120);
    EXPECT_EQ(found.first, frozenAt);
    EXPECT_LT(found.second, 0.5);
}

TEST_F(SnapshotTest, StepsGrabOnceAFrameHasArrived) {
    ASSERT_EQ(Snapshots(1), 0);
    // Nothing has passed the grabber the moment the graph first runs.
    EXPECT_EQ(Mode(ED_MODE_STEP_FWD), -1);
    EXPECT_EQ(Save(dir.file("none.bmp"), 0), 1);
    kt::window::SimulatedClock::Advance(200);
    EXPECT_EQ(Mode(ED_MODE_STEP_FWD), 0);
    EXPECT_EQ(Save(dir.file("step.bmp"), 0), 0);

    // Without snapshot mode a step reports the run, and grabs nothing.
    ASSERT_EQ(Snapshots(0), 0);
    EXPECT_EQ(Mode(ED_MODE_STEP_FWD), S_OK);
}

TEST_F(SnapshotTest, SnapshotSizes) {
    const struct {
        LONG width, height;
        LONG grab;             // ret of the step, which grabs
        LONG save;             // ret of SaveSnapshotImage afterwards
        std::uint32_t stride;  // of the BMP file written
    } cases[] = {
        {121, 7, 0, 0, 364},
        {720, 480, 0, 0, 2160},  // larger than the grab: pixels repeat
        {0, 120, 0, 1, 0},       // the empty snapshot: nothing to save
        {160, -4, 0, 1, 0},
        {100000, 100000, -1, 1, 0},  // too large to hold: refused, no snapshot left
    };
    ASSERT_EQ(Snapshots(1), 0);
    ASSERT_EQ(Mode(ED_MODE_PLAY), S_OK);
    kt::window::SimulatedClock::Advance(300);
    for (const auto& c : cases) {
        SetSize(c.width, c.height);
        EXPECT_EQ(Mode(ED_MODE_STEP_FWD), c.grab) << c.width << "x" << c.height;
        const std::string path = dir.file("size.bmp");
        std::filesystem::remove(path);
        EXPECT_EQ(Save(path, 0), c.save) << c.width << "x" << c.height;
        if (c.save == 0) {
            const auto file = readFile(path);
            ASSERT_EQ(file.size(), 54u + c.stride * std::uint32_t(c.height));
            EXPECT_EQ(Le32(file, 34), c.stride * std::uint32_t(c.height));
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

TEST_F(SnapshotTest, FailedWritesAreReported) {
    PlayAndFreeze();
    EXPECT_EQ(Save(dir.file("missing/shot.bmp"), 0), -1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Save(dir.file("missing/shot.jpg"), 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "can't open " + dir.file("missing/shot.jpg") + "\n");
    EXPECT_EQ(Save("", 0), -1);
}

TEST_F(SnapshotTest, GrabDrawsIntoTheCallersDeviceContext) {
    // A 180 x 130 picture in a memory DC: the 160 x 120 block at its top left gets the grab.
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 180, -130, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, 0u);
    std::memset(bits, 0x55, 180 * 4 * 130);
    const HDC dc = CreateCompatibleDC(0);
    const HGDIOBJ previous = SelectObject(dc, bitmap);

    ASSERT_EQ(Call(&IVideoCapture::SetSnapshot, LONG(1), LONG(0), LONG(dc)), 0);
    ASSERT_EQ(Mode(ED_MODE_PLAY), S_OK);
    kt::window::SimulatedClock::Advance(500);
    ASSERT_EQ(Mode(ED_MODE_FREEZE), S_OK);
    const SnapshotPicture grab = Grabbed();
    ASSERT_EQ(grab.width, 360);
    for (int y = 0; y < 130; ++y)
        for (int x = 0; x < 180; ++x) {
            const auto* got = static_cast<const std::uint8_t*>(bits) + (y * 180 + x) * 4;
            const std::uint8_t untouched[3] = {0x55, 0x55, 0x55};
            const std::uint8_t* want = x < 160 && y < 120 ? GrabPixel(grab, x, y) : untouched;
            ASSERT_TRUE(std::equal(want, want + 3, got)) << x << "," << y;
        }
    EXPECT_EQ(surface->FrameCount(), 0) << "no window given: nothing drawn on it";

    SelectObject(dc, previous);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST_F(SnapshotTest, SetClipboardPlacesTheAdjustedSnapshot) {
    std::vector<kt::window::Image> system;
    kt::window::SetSystemClipboardSink(
        [&](const kt::window::Image& image) { system.push_back(image); });
    PlayAndFreeze();
    SnapshotPicture want = MakePicture(160, 120);
    ScaleNearest(Grabbed(), want);

    ASSERT_EQ(Clipboard(), 0);
    EXPECT_EQ(ClipboardPicture().bits, want.bits);
    EXPECT_EQ(GetClipboardOwner(), GetDesktopWindow());
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0].width, 160);
    EXPECT_EQ(system[0].height, 120);
    EXPECT_EQ(system[0].pixels[0], want.row(119)[0]) << "top left, blue";

    // Brightness, then deinterlacing, on a copy: the next plain copy is the snapshot again.
    ASSERT_EQ(Clipboard(/*nonInterlace=*/1, /*brightness=*/-40), 0);
    SnapshotPicture adjusted = want;
    AdjustBrightness(adjusted, -40);
    Deinterlace(adjusted);
    EXPECT_EQ(ClipboardPicture().bits, adjusted.bits);
    ASSERT_EQ(Clipboard(), 0);
    EXPECT_EQ(ClipboardPicture().bits, want.bits);

    // Held by another program: -1, and the clipboard keeps what it had.
    ASSERT_EQ(Clipboard(0, 30), 0);
    kt::window::SetClipboardHeldElsewhere(true);
    EXPECT_EQ(Clipboard(), -1);
    kt::window::SetClipboardHeldElsewhere(false);
    AdjustBrightness(want, 30);
    EXPECT_EQ(ClipboardPicture().bits, want.bits);
    EXPECT_EQ(system.size(), 4u);
}

TEST_F(SnapshotTest, VideoWindowFillsItsClientArea) {
    // The preview is placed at 0, 0 with the window's client size, read when the graph binds it.
    ASSERT_TRUE(kt::window::SetClientSize(window.hWnd(), 320, 240));
    LONG ret = -1;
    ASSERT_EQ(capture->SetVideoHwnd(LONG(window.hWnd()), &ret), S_OK);
    ASSERT_EQ(Mode(ED_MODE_PLAY), S_OK);
    const RECT placed = surface->Position();
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, 0);
    EXPECT_EQ(placed.right, 320);
    EXPECT_EQ(placed.bottom, 240);
    EXPECT_TRUE(surface->Visible());
}

TEST_F(SnapshotTest, ABypassedGrabberIsNotReconnectedUntilStop) {
    PlayAndFreeze();
    ASSERT_EQ(Snapshots(0), 0);
    ASSERT_EQ(Mode(ED_MODE_PLAY), S_OK);  // the grabber leaves the picture's way
    kt::window::SimulatedClock::Advance(300);
    ASSERT_EQ(Mode(ED_MODE_FREEZE), S_OK);
    const LONGLONG frames = surface->FrameCount();
    ASSERT_EQ(Snapshots(1), 0);
    ASSERT_EQ(Mode(ED_MODE_PLAY), S_OK);
    kt::window::SimulatedClock::Advance(300);
    EXPECT_EQ(Mode(ED_MODE_STEP_FWD), -1);
    EXPECT_EQ(surface->FrameCount(), frames) << "no grab drew on the window";

    // Stop rebuilds the graph; the next play inserts a grabber again.
    EXPECT_EQ(testing::Ret(capture.Get(), &IVideoCapture::Stop), 0);
    ASSERT_EQ(Mode(ED_MODE_PLAY), S_OK);
    kt::window::SimulatedClock::Advance(300);
    EXPECT_EQ(Mode(ED_MODE_STEP_FWD), 0);
}

}  // namespace
}  // namespace streva
