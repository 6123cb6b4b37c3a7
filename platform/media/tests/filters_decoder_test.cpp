/// Tests of the DV Video Decoder: pictures at each decode size, size changes, and the picture's
/// aspect carried by the type.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

#include "formats/av/dv_picture.h"
#include "formats/av/tape_builder.h"
#include "platform/media/filters/dv_decoder.h"
#include "platform/media/tests/filters_testing.h"
#include "platform/window/debug.h"

namespace kt::media::testing {
namespace {

/// The decoder between a DV video source and a sink.
struct DecoderRig {
    // Declared first and so destroyed last: the filter pointers below are released while the graph
    // still exists.
    MediaTest::Graph g;
    ComPtr<ManualSource> source;
    // Held by its concrete class, since the tests also read its counts of damaged and concealed
    // frames.
    ComPtr<DvVideoDecoder> decoder = MakeObject<DvVideoDecoder>();
    ComPtr<CollectingSink> sink;

    // The decode size is set before the links, so the output is first connected at that size. With
    // no accepted types given, the connection comes out as 24-bit RGB; a test passes types to
    // force another format or to make the sink refuse changes.
    DecoderRig(const formats::DvSystem& system, int display, std::vector<MediaType> accepted = {}) {
        source = g.Add(MakeObject<ManualSource>(MakeDvVideoType(system)), u"source");
        g.Add(ComPtr<IBaseFilter>(decoder.Get()), u"DV Video Decoder");
        sink = g.Add(MakeObject<CollectingSink>(std::move(accepted)), u"sink");
        EXPECT_EQ(decoder->put_IPDisplay(display), S_OK);
        EXPECT_EQ(Link(g.graph.Get(), source.Get(), u"Output", decoder.Get(), u"Input"), S_OK);
        EXPECT_EQ(Link(g.graph.Get(), decoder.Get(), u"Output", sink.Get(), u"Input"), S_OK);
    }
    // Stops the graph even when a failed ASSERT leaves the test early, before the members are
    // released.
    ~DecoderRig() { g.control->Stop(); }
};

struct Picture {
    LONG width = 0, height = 0;
    int bits = 0;
};
Picture PictureOf(const AM_MEDIA_TYPE& type) {
    // A type without a VIDEOINFOHEADER gives a picture of zeros, so the caller's comparisons fail
    // instead of reading through a null pointer.
    const auto* vih = FormatOf<VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
    if (!vih) return {};
    return {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->bmiHeader.biBitCount};
}

/// ffmpeg's own decode of a frame at a lowres level: bottom-up BGR rows, tightly packed.
std::string FfmpegPicture(std::span<const std::uint8_t> frame, int lowres, bool dc) {
    TempDir dir;
    const std::string in = dir.file("frame.dv");
    {
        // The inner block closes the stream, and so flushes it, before ffmpeg opens the file.
        std::ofstream out(in, std::ios::binary);
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
    // Cropped after the conversion: a crop of the 4:1:1 picture would round to whole chroma
    // samples.
    const std::string filter = dc ? "format=bgr24,crop=88:ih:1:0,vflip" : "vflip";
    // Each lowres level halves both sides, so level 3 turns 720 into 90 columns. The DC picture
    // has 88, and the crop starts at column 1, which drops one column on each side. The vflip puts
    // the rows bottom-up, like the decoder's.
    return runTool({"ffmpeg", "-v", "error", "-lowres", std::to_string(lowres), "-f", "dv", "-i",
                    in, "-frames:v", "1", "-vf", filter, "-pix_fmt", "bgr24", "-f", "rawvideo",
                    "-"})
        .out;
}

class DecoderTest : public MediaTest {};

TEST_F(DecoderTest, DecodesEachSizeCloseToAnIndependentDecode) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const DvTape ntsc = LoadTape("generated/ntsc_tape.dv");
    const DvTape pal = LoadTape("generated/pal_tape.dv");
    // Checked here because the loop takes the frame at size() - 1, which would wrap around on an
    // empty tape.
    ASSERT_FALSE(ntsc.frames.empty());
    ASSERT_FALSE(pal.frames.empty());
    const struct {
        const DvTape& tape;
        int display;
        LONG width, height;
    } cases[] = {
        {ntsc, DVRESOLUTION_FULL, 720, 480},    {ntsc, DVRESOLUTION_HALF, 360, 240},
        {ntsc, DVRESOLUTION_QUARTER, 180, 120}, {ntsc, DVRESOLUTION_DC, 88, 60},
        {pal, DVRESOLUTION_HALF, 360, 288},     {pal, DVRESOLUTION_DC, 88, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.display << " " << c.tape.system->name);
        DecoderRig rig(*c.tape.system, c.display);
        const Picture connected = PictureOf(rig.sink->Connection());
        EXPECT_EQ(connected.width, c.width);
        EXPECT_EQ(connected.height, c.height);  // positive: bottom-up rows
        EXPECT_EQ(connected.bits, 24);
        ASSERT_EQ(rig.g.control->Run(), S_OK);
        const std::span<const std::uint8_t> frame = c.tape.frames[c.tape.frames.size() - 1];
        ASSERT_EQ(rig.source->Push(0, frame), S_OK);
        ASSERT_EQ(rig.sink->Count(), 1u);

        const std::vector<BYTE> ours = rig.sink->Last().data;
        // DIB rows are padded to a multiple of 4 bytes while ffmpeg's are packed, so each buffer
        // is indexed with its own row length. For the widths used here both agree: 88 pixels take
        // 264 bytes either way.
        const LONG stride = DibStride(c.width, 24);
        ASSERT_EQ(ours.size(), std::size_t(stride * c.height));
        // The DVRESOLUTION values follow one another from full size down, so the difference from
        // full is ffmpeg's lowres level: 0, 1, 2 or 3.
        const std::string theirs =
            FfmpegPicture(frame, c.display - DVRESOLUTION_FULL, c.display == DVRESOLUTION_DC);
        ASSERT_EQ(theirs.size(), std::size_t(c.width * 3 * c.height));
        // Sums the absolute difference of every colour byte; the mean must stay below 3 of 255,
        // which allows for another interpolation but not for a shifted or flipped picture.
        double sum = 0;
        for (LONG y = 0; y < c.height; ++y)
            for (LONG x = 0; x < c.width * 3; ++x)
                sum += std::abs(int(ours[std::size_t(y * stride + x)]) -
                                int(BYTE(theirs[std::size_t(y * c.width * 3 + x)])));
        // The two differ only in how the colour difference planes are interpolated.
        EXPECT_LT(sum / double(theirs.size()), 3.0);
    }
}

// The same frame is decoded twice for each mix of system, size, depth and row order, 32 in all:
// once into a buffer that declares no slack and once into one that does. The two routes must give
// the same picture.
TEST_F(DecoderTest, ConvertsStraightIntoATargetWithSlackAsThroughItsOwnPicture) {
    const DvTape ntsc = LoadTape("generated/ntsc_tape.dv");
    const DvTape pal = LoadTape("generated/pal_tape.dv");
    ASSERT_FALSE(ntsc.frames.empty());
    ASSERT_FALSE(pal.frames.empty());
    constexpr std::uint8_t kCanary = 0xA5;
    // One decoder serves all the mixes, so changes of system, size and format between calls are
    // covered as well.
    DvPictureDecoder decoder(1);
    for (const DvTape* tape : {&ntsc, &pal})
        for (const DvDecodeSize size :
             {DvDecodeSize::Full, DvDecodeSize::Half, DvDecodeSize::Quarter, DvDecodeSize::Dc})
            for (const int bits : {24, 32})
                for (const bool bottomUp : {true, false}) {
                    SCOPED_TRACE(::testing::Message()
                                 << tape->system->name << " size " << int(size) << " " << bits
                                 << " bits" << (bottomUp ? " bottom-up" : " top-down"));
                    const PictureSize picture = DvPictureSize(size, tape->system->is625);
                    // Rows with room for the vector code's last store, as the decoder's own.
                    const std::ptrdiff_t stride = (picture.width * (bits / 8) + 63) / 64 * 64;
                    // Includes the padding of each row. An 88-pixel row of 24 bits has 264 bytes
                    // and is rounded up to 320, so 60 rows take 19,200.
                    const std::size_t bytes = std::size_t(stride) * std::size_t(picture.height);
                    const std::span<const std::uint8_t> frame = tape->frames.back();
                    // Through the decoder's own picture: a target without slack.
                    std::vector<std::uint8_t> reference(bytes);
                    // The last field of the target, the slack, is left out, which sends the
                    // decoder through its own picture.
                    ASSERT_TRUE(decoder.Decode(
                        frame, size,
                        {reference.data(), picture.width, picture.height, bits, stride, bottomUp}));
                    // Straight in: the slack may be written, nothing after it.
                    std::vector<std::uint8_t> direct(bytes + kDvConversionSlack + 64, kCanary);
                    ASSERT_TRUE(decoder.Decode(frame, size,
                                               {direct.data(), picture.width, picture.height, bits,
                                                stride, bottomUp, kDvConversionSlack}));
                    // The buffer ends with 64 bytes beyond the declared slack. They must still
                    // hold the canary, while the slack itself may hold anything.
                    for (std::size_t i = bytes + kDvConversionSlack; i < direct.size(); ++i)
                        ASSERT_EQ(direct[i], kCanary) << "written past the slack at " << i;
                    double difference = 0;
                    const std::size_t rowBytes = std::size_t(picture.width) * (bits / 8);
                    // Only the picture's part of each row counts. The padding differs by design:
                    // it starts as zeros in one buffer and as the canary in the other.
                    for (std::size_t i = 0; i < bytes; ++i)
                        if (i % std::size_t(stride) < rowBytes)
                            difference += std::abs(int(direct[i]) - int(reference[i]));
                    // Equal but for rounding where a picture is read upwards; one a row out
                    // differs by 2 (quarter size) to 9 (full size), one upside down by tens.
                    EXPECT_LT(difference / double(rowBytes * std::size_t(picture.height)), 0.1);
                }
}

TEST_F(DecoderTest, SizeChangeOnAStoppedGraphReconnects) {
    const DvTape ntsc = LoadTape("generated/ntsc_tape.dv");
    DecoderRig rig(formats::kDv525, DVRESOLUTION_FULL);
    // With the graph stopped, the call renews the output connection at once, so the sink already
    // has the new type before any frame is sent.
    ASSERT_EQ(rig.decoder->put_IPDisplay(DVRESOLUTION_DC), S_OK);
    int display = 0;
    EXPECT_EQ(rig.decoder->get_IPDisplay(&display), S_OK);
    EXPECT_EQ(display, DVRESOLUTION_DC);
    const Picture connected = PictureOf(rig.sink->Connection());
    EXPECT_EQ(connected.width, 88);
    EXPECT_EQ(connected.height, 60);
    ASSERT_EQ(rig.g.control->Run(), S_OK);
    ASSERT_EQ(rig.source->Push(0, ntsc.frames[0]), S_OK);
    EXPECT_EQ(rig.sink->Last().data.size(), std::size_t(DibStride(88, 24) * 60));
    // The size was agreed in the connection, so the sample has no type change to carry.
    EXPECT_FALSE(rig.sink->Last().type);
}

TEST_F(DecoderTest, SizeChangeWhileRunningGoesOutWithTheNextPicture) {
    const DvTape ntsc = LoadTape("generated/ntsc_tape.dv");
    DecoderRig rig(formats::kDv525, DVRESOLUTION_FULL);
    ASSERT_EQ(rig.g.control->Run(), S_OK);
    ASSERT_EQ(rig.source->Push(0, ntsc.frames[0]), S_OK);
    // The output cannot be reconnected while the graph runs. S_OK means the new size was accepted,
    // and it takes effect with the next frame.
    ASSERT_EQ(rig.decoder->put_IPDisplay(DVRESOLUTION_HALF), S_OK);
    ASSERT_EQ(rig.source->Push(1, ntsc.frames[1]), S_OK);
    ASSERT_EQ(rig.source->Push(2, ntsc.frames[2]), S_OK);

    const auto samples = rig.sink->Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].data.size(), std::size_t(720 * 3 * 480));
    // The new type travels on the first sample that has the new size, so the sink learns of it
    // exactly when the data changes.
    ASSERT_TRUE(samples[1].type);
    const Picture changed = PictureOf(*samples[1].type);
    EXPECT_EQ(changed.width, 360);
    EXPECT_EQ(changed.height, 240);
    EXPECT_EQ(samples[1].data.size(), std::size_t(360 * 3 * 240));
    // The type is not repeated: the sink keeps using the last one it was given.
    EXPECT_FALSE(samples[2].type);
    EXPECT_EQ(samples[2].data.size(), std::size_t(360 * 3 * 240));
    // The decoder's output reports the type it now sends.
    AM_MEDIA_TYPE now{};
    // ConnectionMediaType fills in a copy that the caller has to free, hence the FreeMediaType
    // below.
    ASSERT_EQ(PinNamed(rig.decoder.Get(), u"Output")->ConnectionMediaType(&now), S_OK);
    EXPECT_EQ(PictureOf(now).width, 360);
    FreeMediaType(now);
}

TEST_F(DecoderTest, TheTypeSaysWhenPicturesTurn16By9AndBack) {
    const struct {
        const formats::DvSystem* system;
        LONG xPels, yPels;
    } systems[] = {{&formats::kDv525, 33, 40}, {&formats::kDv625, 45, 64}};
    // The two numbers are pixel densities, so their inverse is the shape of a pixel. For 625 lines
    // a pixel is 64/45 as wide as high, and 360 x 288 of them make 16:9. For 525 lines it is
    // 40/33, which gives 16:9 over 352 of the 360 columns.
    for (const auto& c : systems) {
        SCOPED_TRACE(c.system->is625 ? "625/50" : "525/60");
        std::vector<std::vector<std::uint8_t>> frames;
        for (bool wide : {false, true}) {
            formats::TapePlan plan;
            plan.system = c.system;
            plan.wide = wide;
            plan.shots = {{.frames = 1}};
            formats::TapeBuilder builder(plan);
            // Leaves the 4:3 frame at index 0 and the 16:9 one at index 1.
            ASSERT_TRUE(builder.next(frames.emplace_back()));
        }
        DecoderRig rig(*c.system, DVRESOLUTION_HALF);
        ASSERT_EQ(rig.g.control->Run(), S_OK);
        // The order covers each case once: as connected, a change to wide, wide again, and the
        // change back. Only the second and fourth samples may carry a type.
        for (int i : {0, 1, 1, 0}) ASSERT_EQ(rig.source->Push(i, frames[i]), S_OK);
        const auto samples = rig.sink->Samples();
        ASSERT_EQ(samples.size(), 4u);
        EXPECT_FALSE(samples[0].type);  // 4:3 as connected
        ASSERT_TRUE(samples[1].type);
        const auto* wide = FormatOf<VIDEOINFOHEADER>(*samples[1].type, FORMAT_VideoInfo);
        ASSERT_TRUE(wide);
        EXPECT_EQ(wide->bmiHeader.biXPelsPerMeter, c.xPels);
        EXPECT_EQ(wide->bmiHeader.biYPelsPerMeter, c.yPels);
        EXPECT_EQ(wide->bmiHeader.biWidth, 360);  // the size stays
        EXPECT_FALSE(samples[2].type);
        ASSERT_TRUE(samples[3].type);
        // Going back to 4:3 clears the mark to 0, the value that gives no pixel shape, rather than
        // writing a 4:3 ratio.
        EXPECT_EQ(FormatOf<VIDEOINFOHEADER>(*samples[3].type, FORMAT_VideoInfo)
                      ->bmiHeader.biXPelsPerMeter,
                  0);
    }

    // Downstream that takes only its own type gets the pictures without the mark.
    formats::TapePlan plan;
    plan.wide = true;
    plan.shots = {{.frames = 1}};
    std::vector<std::uint8_t> frame;
    formats::TapeBuilder builder(plan);
    ASSERT_TRUE(builder.next(frame));
    // The sink's single accepted type has no aspect in it, so the marked type is refused. That
    // must not cost the picture: the frame is still delivered, only without a type.
    DecoderRig rig(formats::kDv525, DVRESOLUTION_FULL,
                   {MakeRgbVideoType(24, 720, 480, DvFrameDuration(formats::kDv525))});
    ASSERT_EQ(rig.g.control->Run(), S_OK);
    ASSERT_EQ(rig.source->Push(0, frame), S_OK);
    ASSERT_EQ(rig.sink->Samples().size(), 1u);
    EXPECT_FALSE(rig.sink->Samples()[0].type);
}

TEST_F(DecoderTest, SizeChangeRefusedDownstreamKeepsTheSize) {
    DecoderRig rig(formats::kDv525, DVRESOLUTION_FULL,
                   {MakeRgbVideoType(24, 720, 480, DvFrameDuration(formats::kDv525))});
    ASSERT_EQ(rig.g.control->Run(), S_OK);
    // The decoder asks downstream before it changes anything, so a refusal leaves the old size in
    // force.
    EXPECT_EQ(rig.decoder->put_IPDisplay(DVRESOLUTION_QUARTER), VFW_E_TYPE_NOT_ACCEPTED);
    int display = 0;
    rig.decoder->get_IPDisplay(&display);
    EXPECT_EQ(display, DVRESOLUTION_FULL);
    // 999 and 1004 lie just outside the range of decode sizes, 1000 to 1003. The answer is
    // E_INVALIDARG although this sink would refuse any new size, so the range is checked first.
    for (int bad : {0, 999, 1004}) EXPECT_EQ(rig.decoder->put_IPDisplay(bad), E_INVALIDARG) << bad;
}

TEST_F(DecoderTest, GivesRgb32WhenDownstreamWantsItAndDropsWhatDoesNotDecode) {
    const DvTape ntsc = LoadTape("generated/ntsc_tape.dv");
    DecoderRig rig(formats::kDv525, DVRESOLUTION_QUARTER,
                   {MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)});
    EXPECT_EQ(PictureOf(rig.sink->Connection()).bits, 32);
    ASSERT_EQ(rig.g.control->Run(), S_OK);
    // The length is right and only the content is not, so the frame fails in decoding and not in a
    // size check.
    const std::vector<BYTE> garbage(formats::kDv525.frameBytes, 0x5A);
    // A damaged frame is dropped and counted, but the source is told S_OK, so that one bad frame
    // does not end the stream.
    EXPECT_EQ(rig.source->Push(0, garbage), S_OK);
    EXPECT_EQ(rig.sink->Count(), 0u);
    EXPECT_EQ(rig.decoder->DamagedFrames(), 1);
    ASSERT_EQ(rig.source->Push(1, ntsc.frames[0]), S_OK);
    ASSERT_EQ(rig.sink->Count(), 1u);
    const std::vector<BYTE> picture = rig.sink->Last().data;
    ASSERT_EQ(picture.size(), std::size_t(180 * 4 * 120));
    // The fourth byte of each RGB32 pixel must be 255, so that a sink reading it as alpha sees an
    // opaque picture. With 180 x 4 = 720 bytes a row there is no padding to step over.
    for (std::size_t i = 3; i < picture.size(); i += 4) ASSERT_EQ(picture[i], 255) << i;
}

TEST_F(DecoderTest, ConcealsDamagedBlocksCountingThemQuietly) {
    // A camcorder frame played with a clogged head: it decodes, concealed, and the decoder
    // says so once on the debug output rather than FFmpeg once a block on standard error.
    const auto clogged = formats::testing::readFile(testdata("real/sony_head_clog.dv"));
    ASSERT_EQ(clogged.size(), formats::kDv525.frameBytes);
    // Set up before the rig so that lines written while connecting are caught too.
    kt::window::DebugCapture debug;
    DecoderRig rig(formats::kDv525, DVRESOLUTION_HALF);
    ASSERT_EQ(rig.g.control->Run(), S_OK);
    for (int n = 0; n < 3; ++n) ASSERT_EQ(rig.source->Push(n, clogged), S_OK);
    EXPECT_EQ(rig.sink->Count(), 3u);
    // Counted once per frame, however many blocks of it were concealed. A concealed frame is still
    // delivered and does not count as damaged.
    EXPECT_EQ(rig.decoder->ConcealedFrames(), 3);
    EXPECT_EQ(rig.decoder->DamagedFrames(), 0);
    const auto lines = debug.Lines();
    // Three concealed frames, one line: the message must not be repeated for every frame of a long
    // damaged stretch.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("concealed") != l.npos; }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("ffmpeg") != l.npos; }),
              0);
}

}  // namespace
}  // namespace kt::media::testing
