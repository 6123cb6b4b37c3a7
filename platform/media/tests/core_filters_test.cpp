/// Tests of the generic filters and the allocator: the Smart Tee's preview drops instead of
/// holding the capture up, the Infinite Pin Tee grows, the Sample Grabber's buffer, the audio
/// renderer's volume, the video renderer's demand and aspect, the compressors, and the bounded
/// sample pool.
#include <gmock/gmock.h>

#include <cmath>

#include "platform/media/compressors.h"
#include "platform/media/renderers.h"
#include "platform/media/samplegrabber.h"
#include "platform/media/tees.h"
#include "platform/media/tests/core_fakes.h"
#include "platform/window/surface.h"

namespace kt::media::testing {
namespace {

using ::testing::ElementsAre;

// Tests filters in small graphs where ManualSource feeds the filter under test and a sink or a
// recording output shows what came through. The usual order is to add the filters, link them from
// the source downwards, run the graph, push samples and stop. Push delivers on the test's own
// thread, so results can be checked as soon as it returns, except on the Smart Tee's preview
// branch, which waits for the simulated event loop. The audio tests also install a shared sound
// output, which they remove at the end. The allocator test needs no graph.
class FiltersTest : public MediaTest {
protected:
    // Asks for the pins afresh on each call, so pins that a tee has added since are found. An
    // index past the end gives a null pointer.
    static ComPtr<IPin> Pin(IBaseFilter* f, PIN_DIRECTION dir, int i = 0) {
        auto pins = PinsOf(f, dir);
        return i < int(pins.size()) ? pins[i] : nullptr;
    }
    // The null media type leaves the choice of format to the two pins. A failed ASSERT here
    // returns from Link alone; the calling test is marked as failed but goes on.
    static void Link(Graph& g, IBaseFilter* from, int output, IBaseFilter* to, int input = 0) {
        ASSERT_EQ(g.graph->ConnectDirect(Pin(from, PINDIR_OUTPUT, output).Get(),
                                         Pin(to, PINDIR_INPUT, input).Get(), nullptr),
                  S_OK);
    }
};

TEST_F(FiltersTest, SmartTeePreviewDropsRatherThanHoldTheCaptureUp) {
    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(), u"source");
    auto tee = g.Add(MakeObject<SmartTee>(), u"Smart Tee");
    auto captured = g.Add(MakeObject<CountingSink>(), u"capture");
    auto previewed = g.Add(MakeObject<CountingSink>(), u"preview");
    Link(g, source.Get(), 0, tee.Get());
    // Output 0 of the tee is the capture branch and output 1 the preview branch.
    Link(g, tee.Get(), 0, captured.Get());
    Link(g, tee.Get(), 1, previewed.Get());
    ASSERT_EQ(g.control->Run(), S_OK);

    // Five frames in a row, before the preview branch gets to run.
    for (int n = 0; n < 5; ++n) EXPECT_EQ(source->Push(n), S_OK);
    // The capture branch has all five frames before the event loop has run, while the preview has
    // none.
    EXPECT_THAT(captured->Frames(), ElementsAre(0, 1, 2, 3, 4));
    EXPECT_TRUE(previewed->Frames().empty());
    kt::window::SimulatedClock::RunUntilIdle();
    EXPECT_THAT(previewed->Frames(), ElementsAre(0, 1));  // its pool holds two
    // Frames 0 and 1 took the two samples of the preview's pool, and 2, 3 and 4 found none free: 5
    // - 2 = 3 dropped.
    EXPECT_EQ(tee->PreviewDropped(), 3);

    // Once the loop has delivered the queued frames, their samples are free again, so frame 5 gets
    // through and the delivered count becomes 2 + 1 = 3.
    EXPECT_EQ(source->Push(5), S_OK);
    kt::window::SimulatedClock::RunUntilIdle();
    EXPECT_THAT(previewed->Frames(), ElementsAre(0, 1, 5));
    EXPECT_EQ(tee->PreviewDelivered(), 3);

    // End of stream reaches the preview after its queued frames.
    EXPECT_EQ(source->Push(6), S_OK);
    EXPECT_EQ(source->End(), S_OK);
    kt::window::SimulatedClock::RunUntilIdle();
    EXPECT_THAT(previewed->Frames(), ElementsAre(0, 1, 5, 6));
    LONG code = 0;
    // With a timeout of 0 the call does not wait, so completion must have been signalled by the
    // time the loop went idle.
    EXPECT_EQ(g.graph.As<IMediaEventEx>()->WaitForCompletion(0, &code), S_OK);
    g.control->Stop();
    EXPECT_EQ(source->Push(7), VFW_E_NOT_COMMITTED);  // stopped: nothing goes anywhere
}

TEST_F(FiltersTest, InfiniteTeeOffersANewOutputForEachConnectedOne) {
    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(), u"source");
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CreateFilter(CLSID_InfTee, tee.Put()), S_OK);
    // No name is given, so the graph is expected to use the name of the filter's class, which the
    // next check reads back.
    ASSERT_EQ(g.graph->AddFilter(tee.Get(), nullptr), S_OK);
    EXPECT_EQ(NameOf(tee.Get()), u"Infinite Pin Tee Filter");
    auto a = g.Add(MakeObject<CountingSink>(), u"a");
    // Outputs offer nothing until the input is connected.
    EXPECT_EQ(g.graph->ConnectDirect(Pin(tee.Get(), PINDIR_OUTPUT).Get(),
                                     Pin(a.Get(), PINDIR_INPUT).Get(), nullptr),
              VFW_E_NO_ACCEPTABLE_TYPES);
    // Connecting the input gives the tee a type to offer, and the connection to the sink that was
    // refused above now succeeds.
    Link(g, source.Get(), 0, tee.Get());
    auto b = g.Add(MakeObject<CountingSink>(), u"b");
    Link(g, tee.Get(), 0, a.Get());
    // Output 1 exists because connecting output 0 added it. Connecting this one adds a third,
    // which stays free and appears as Output3 below.
    Link(g, tee.Get(), 1, b.Get());
    std::vector<std::u16string> names;
    for (auto& p : PinsOf(tee.Get(), PINDIR_OUTPUT)) {
        PIN_INFO info{};
        p->QueryPinInfo(&info);
        // QueryPinInfo returns the filter with a reference of its own. Without this release the
        // tee would outlive the test and the object count in TearDown would fail.
        info.pFilter->Release();
        names.push_back(info.achName);
    }
    EXPECT_THAT(names, ElementsAre(u"Output1", u"Output2", u"Output3"));
    ASSERT_EQ(g.control->Run(), S_OK);
    source->Push(1);
    source->Push(2);
    EXPECT_THAT(a->Frames(), ElementsAre(1, 2));
    EXPECT_THAT(b->Frames(), ElementsAre(1, 2));
    g.control->Stop();
}

TEST_F(FiltersTest, SampleGrabberKeepsTheLatestPicture) {
    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(FakeVideoType()), u"source");
    auto decoder = g.Add(MakeObject<FakeDecoder>(), u"decoder");
    ComPtr<IBaseFilter> grabberFilter;
    ASSERT_EQ(CreateFilter(CLSID_SampleGrabber, grabberFilter.Put()), S_OK);
    ASSERT_EQ(g.graph->AddFilter(grabberFilter.Get(), nullptr), S_OK);
    auto grabber = grabberFilter.As<ISampleGrabber>();
    auto sink = g.Add(MakeObject<CountingSink>(), u"renderer");
    LONG size = 0;
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(grabber->GetConnectedMediaType(&mt), VFW_E_NOT_CONNECTED);

    // Sets the type the grabber will accept. The source offers the fake video subtype, so it
    // cannot connect directly and needs the decoder, which puts out RGB24, in between.
    MediaType rgb(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    ASSERT_EQ(grabber->SetMediaType(&rgb), S_OK);
    // The grabber refuses what is not RGB24.
    EXPECT_NE(g.graph->ConnectDirect(Pin(source.Get(), PINDIR_OUTPUT).Get(),
                                     Pin(grabberFilter.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
    Link(g, source.Get(), 0, decoder.Get());
    Link(g, decoder.Get(), 0, grabberFilter.Get());
    Link(g, grabberFilter.Get(), 0, sink.Get());

    ASSERT_EQ(grabber->GetConnectedMediaType(&mt), S_OK);
    // The call fills mt with a format block that the caller must free. MediaType takes its own
    // copy first, so the format can still be read after the block is gone.
    MediaType connected(mt);
    FreeMediaType(mt);
    const auto* vih = connected.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo);
    ASSERT_TRUE(vih);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(vih->bmiHeader.biWidth, 8);
    EXPECT_EQ(vih->bmiHeader.biHeight, 4);  // positive: bottom-up rows

    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), E_INVALIDARG);  // not buffering
    ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);  // nothing yet
    ASSERT_EQ(g.control->Run(), S_OK);
    source->Push(7);
    source->Push(8);
    // A null buffer asks for the size alone. The decoder's picture is 8 pixels x 3 bytes = 24
    // bytes a row, already a multiple of 4, and 24 x 4 rows = 96 bytes.
    ASSERT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_EQ(size, 8 * 3 * 4);
    std::vector<LONG> buffer(size / 4);
    // A separate variable, so that the refused call with 4 bytes leaves the 96 in size intact for
    // the next one.
    LONG small = 4;
    EXPECT_EQ(grabber->GetCurrentBuffer(&small, buffer.data()), E_OUTOFMEMORY);
    ASSERT_EQ(grabber->GetCurrentBuffer(&size, buffer.data()), S_OK);
    // The decoder writes the frame number into the first bytes of the picture, so 8 here shows
    // that the second picture replaced the first.
    EXPECT_EQ(reinterpret_cast<BYTE*>(buffer.data())[0], 8);
    EXPECT_THAT(sink->Frames(), ElementsAre(7, 8));  // passed on unchanged
    g.control->Stop();

    // One shot: the first picture passes, then the stream ends.
    ASSERT_EQ(grabber->SetOneShot(TRUE), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    source->Push(9);
    // The refused picture comes back to the source as S_FALSE, a success code that means no more
    // samples are wanted, and frame 10 does not reach the sink.
    EXPECT_EQ(source->Push(10), S_FALSE);
    EXPECT_THAT(sink->Frames(), ElementsAre(7, 8, 9));
    g.control->Stop();
}

/// A sound output for tests: records what it was opened with and given, takes at most `room`
/// bytes a write, and applies the volume itself when `ownVolume`.
struct Recorder final : AudioOutput {
    // The format is recorded even when the output then refuses it, and opens counts attempts, not
    // successes.
    bool Open(const AudioFormat& f) override {
        ++opens;
        format = f;
        return playable;
    }
    // The vector last keeps the whole buffer that was offered, whereas written adds up just the
    // part that fitted in room.
    std::size_t Write(std::span<const BYTE> pcm) override {
        const std::size_t took = std::min(pcm.size(), room);
        last.assign(pcm.begin(), pcm.end());
        written += took;
        return took;
    }
    // Returning false tells the renderer that the volume was not applied and that it must scale
    // the samples itself.
    bool SetVolume(LONG v) override {
        volume = v;
        return ownVolume;
    }
    REFERENCE_TIME Latency() const override { return 40 * kUnitsPerMs; }
    void Reset() override { ++resets; }

    bool playable = true;
    bool ownVolume = false;
    std::size_t room = SIZE_MAX;
    AudioFormat format;
    int opens = 0;
    int resets = 0;
    // Starts at a value that no test sets, so reading 0 later proves that SetVolume was called.
    LONG volume = 1;
    std::size_t written = 0;
    std::vector<BYTE> last;
};

TEST_F(FiltersTest, AudioRendererAppliesTheVolumeAndIsSilentWithoutAnOutput) {
    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(MakePcmAudioType(48000, 2, 16)), u"source");
    auto renderer = g.Add(MakeObject<AudioRenderer>(), u"audio");
    Link(g, source.Get(), 0, renderer.Get());
    ASSERT_EQ(g.control->Run(), S_OK);
    // Two stereo frames of little-endian 16-bit samples: 0x2710 is 10000 and 0xD8F0 is -10000.
    const BYTE pcm[8] = {0x10, 0x27, 0x10, 0x27, 0xF0, 0xD8, 0xF0, 0xD8};  // 10000 x2, -10000 x2
    EXPECT_EQ(source->Push(0, pcm), S_OK);
    EXPECT_EQ(renderer->BytesRendered(), 8);  // no output installed: counted, not heard
    EXPECT_EQ(AudioOutputLatency(), 0);

    // An output without a volume of its own: the renderer scales the samples.
    auto out = std::make_shared<Recorder>();
    SetAudioOutput(out);
    EXPECT_EQ(AudioOutputLatency(), 40 * kUnitsPerMs);
    // Volume and balance are in hundredths of a decibel. A volume of -600 is -6 dB, a factor of
    // 10^(-6/20) = 0.5012, so 10000 becomes 5012. A balance of 2000 lowers the left channel by 20
    // dB, a factor of 0.1, to 1000; a negative balance lowers the right one. -10000 is silence.
    const struct {
        LONG volume;
        LONG balance;
        int left;
        int right;
    } cases[] = {{0, 0, 10000, 10000},
                 {-600, 0, 5012, 5012},
                 {-10000, 0, 0, 0},
                 {0, 2000, 1000, 10000},
                 {0, -2000, 10000, 1000}};
    // Joins two bytes into sample i of the last buffer, low byte first. It refers to the variable
    // out, so pointing out at another recorder later makes it read that one.
    auto at = [&](int i) {
        return int(std::int16_t(out->last[2 * i] | out->last[2 * i + 1] << 8));
    };
    for (const auto& c : cases) {
        ASSERT_EQ(renderer->put_Volume(c.volume), S_OK);
        ASSERT_EQ(renderer->put_Balance(c.balance), S_OK);
        ASSERT_EQ(source->Push(0, pcm), S_OK);
        ASSERT_EQ(out->last.size(), 8u);
        EXPECT_EQ(at(0), c.left) << c.volume << " " << c.balance;
        EXPECT_EQ(at(1), c.right) << c.volume << " " << c.balance;
        // Sample 2 is the left channel of the second frame, which holds the negative values, so
        // scaling must keep the sign.
        EXPECT_EQ(at(2), -c.left) << c.volume << " " << c.balance;
    }
    EXPECT_EQ(out->opens, 1);  // opened once, at the first buffer
    EXPECT_EQ(out->format, (AudioFormat{48000, 2, AudioSampleFormat::Int16}));
    EXPECT_EQ(out->volume, 0);  // told every change, and said no each time

    // An output with a volume control gets the volume and the samples at full level (the
    // balance stays the renderer's).
    auto own = std::make_shared<Recorder>();
    own->ownVolume = true;
    SetAudioOutput(own);
    // The new output is not open yet. Volume and balance are set before the next buffer, which
    // opens it and has to pass the current volume on.
    ASSERT_EQ(renderer->put_Volume(-600), S_OK);
    ASSERT_EQ(renderer->put_Balance(2000), S_OK);
    ASSERT_EQ(source->Push(0, pcm), S_OK);
    EXPECT_EQ(own->volume, -600);  // at Open
    out = own;
    // The left sample is lowered by the balance alone. The right one stays at 10000, which shows
    // that the renderer did not apply the -6 dB a second time.
    EXPECT_EQ(at(0), 1000);
    EXPECT_EQ(at(1), 10000);
    ASSERT_EQ(renderer->put_Volume(-10000), S_OK);
    EXPECT_EQ(own->volume, -10000);  // at once, for what is queued too

    // A full output takes what it has room for and the rest is dropped, never waited for.
    own->room = 4;
    // Four of the eight bytes fit. The push still succeeds, so a full sound output does not stop
    // the stream.
    ASSERT_EQ(source->Push(0, pcm), S_OK);
    EXPECT_EQ(renderer->BytesDropped(), 4);
    g.control->Stop();
    EXPECT_EQ(own->resets, 1);  // what is queued goes with the stop
    SetAudioOutput(nullptr);
    // The balance goes from -10000 to 10000, so this is one step outside the range.
    EXPECT_EQ(renderer->put_Balance(10001), E_INVALIDARG);
}

TEST_F(FiltersTest, AudioRendererOpensItsOutputInTheStreamsFormatOrStaysSilent) {
    const struct {
        DWORD rate;
        WORD channels, bits;
        bool playable;
        AudioSampleFormat sample;
    } cases[] = {
        {48000, 2, 16, true, AudioSampleFormat::Int16},
        {32000, 4, 16, true, AudioSampleFormat::Int16},
        {44100, 1, 8, true, AudioSampleFormat::UInt8},
        {44100, 2, 32, true, AudioSampleFormat::Int32},
        {48000, 2, 24, false, {}},
        {48000, 2, 12, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        // The temporary media type lives until the end of this statement, long enough for
        // AudioFormatOf to read its format block; the result is a value of its own. Sample sizes
        // of 24 and 12 bits have no matching format and give an empty optional.
        const std::optional<AudioFormat> format =
            AudioFormatOf(*MakePcmAudioType(c.rate, c.channels, c.bits)
                               .Format<WAVEFORMATEX>(FORMAT_WaveFormatEx));
        ASSERT_EQ(format.has_value(), c.playable);
        if (format) EXPECT_EQ(*format, (AudioFormat{c.rate, c.channels, c.sample}));
    }

    // An output that cannot play the format is asked once; the renderer goes on silently.
    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(MakePcmAudioType(32000, 2, 16)), u"source");
    auto renderer = g.Add(MakeObject<AudioRenderer>(), u"audio");
    Link(g, source.Get(), 0, renderer.Get());
    auto out = std::make_shared<Recorder>();
    out->playable = false;
    SetAudioOutput(out);
    ASSERT_EQ(g.control->Run(), S_OK);
    const BYTE pcm[8] = {};
    // Three buffers of 8 bytes make the 24 bytes counted below, although the output was refused at
    // the first one and received nothing.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(source->Push(i, pcm), S_OK);
    EXPECT_EQ(out->opens, 1);
    EXPECT_EQ(out->written, 0u);
    EXPECT_EQ(renderer->BytesRendered(), 24);
    // A half frame at the end of a buffer is not handed on.
    auto good = std::make_shared<Recorder>();
    // A refusal belongs to the output that gave it: with a new one installed, the renderer tries
    // Open again at the next buffer.
    SetAudioOutput(good);
    // A frame of two 16-bit channels takes 4 bytes, so of these 6 bytes one whole frame is written
    // and 2 bytes are left out.
    const BYTE odd[6] = {};
    ASSERT_EQ(source->Push(3, odd), S_OK);
    EXPECT_EQ(good->opens, 1);
    EXPECT_EQ(good->format.sampleRate, 32000u);
    EXPECT_EQ(good->written, 4u);
    g.control->Stop();
    SetAudioOutput(nullptr);
}

TEST_F(FiltersTest, VideoRendererSaysWhetherThePictureIsShownAndItsAspect) {
    // These fields are pixel densities, so a pixel's width to height is y to x. With 11 and 10 the
    // picture is 720 x 10/11 = 655 wide against 480, about 1.36 and close to 4:3. With 33 and 40
    // it is 720 x 40/33 = 873 against 480, about 1.82 and close to 16:9.
    const struct {
        LONG xPels, yPels;
        kt::window::PictureAspect aspect;
    } aspects[] = {
        {0, 0, kt::window::PictureAspect::Standard},    // no pixel shape given
        {11, 10, kt::window::PictureAspect::Standard},  // 525/60 4:3 pixels
        {33, 40, kt::window::PictureAspect::Wide},      // 525/60 16:9 pixels
    };
    for (const auto& c : aspects) {
        SCOPED_TRACE(c.xPels);
        MediaType type = MakeRgbVideoType(24, 720, 480, kFrameTime);
        type.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo)->bmiHeader.biXPelsPerMeter = c.xPels;
        type.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo)->bmiHeader.biYPelsPerMeter = c.yPels;
        Graph g;
        auto source = g.Add(MakeObject<ManualSource>(type), u"source");
        auto renderer = g.Add(MakeObject<VideoRenderer>(CLSID_VideoRenderer), u"video");
        Link(g, source.Get(), 0, renderer.Get());
        EXPECT_FALSE(renderer->Demand().shown);  // no surface

        auto surface = std::make_shared<kt::window::TestSurface>();
        kt::window::MessageWindow owner([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
        // The renderer finds its surface through the owner window, so binding a surface is not
        // enough until put_Owner names that window and put_Visible shows the video.
        kt::window::BindVideoSurface(owner.hWnd(), surface);
        ASSERT_EQ(renderer->put_Owner(OAHWND(owner.hWnd())), S_OK);
        EXPECT_FALSE(renderer->Demand().shown);  // the window is hidden
        ASSERT_EQ(renderer->put_Visible(OATRUE), S_OK);
        // A surface on which no demand has been set reports the default one, and the renderer
        // passes it on unchanged.
        EXPECT_EQ(renderer->Demand(), kt::window::SurfaceDemand{});
        surface->SetDemand({.shown = true, .width = 360, .height = 240});
        EXPECT_EQ(renderer->Demand(), (kt::window::SurfaceDemand{true, 360, 240}));
        surface->SetDemand({.shown = false});
        EXPECT_FALSE(renderer->Demand().shown);  // minimised, say

        ASSERT_EQ(g.control->Run(), S_OK);
        // A full picture of 720 x 3 = 2160 bytes a row and 480 rows, in place of the short fake
        // frame that Push would otherwise send.
        std::vector<BYTE> picture(DibStride(720, 24) * 480, 0x40);
        ASSERT_EQ(source->Push(0, picture), S_OK);
        // The surface last said that it is not shown, yet the picture and its aspect still arrive:
        // the demand is information for others and does not stop the drawing.
        EXPECT_EQ(surface->LastPicture().aspect, c.aspect);
        g.control->Stop();
        // Ends the binding while the window still exists, so that each pass of the loop starts
        // with a new window and surface.
        kt::window::BindVideoSurface(owner.hWnd(), nullptr);
    }
}

TEST_F(FiltersTest, CompressorsCompressRealPictures) {
    Graph g;
    auto source =
        g.Add(MakeObject<ManualSource>(MakeRgbVideoType(24, 16, 8, kFrameTime)), u"source");
    ComPtr<IBaseFilter> mjpeg;
    ASSERT_EQ(CreateFilter(CLSID_KtMjpegCompressor, mjpeg.Put()), S_OK);
    ASSERT_EQ(g.graph->AddFilter(mjpeg.Get(), nullptr), S_OK);
    auto sink = g.Add(MakeObject<CountingSink>(), u"sink");
    // This first graph is never run; it checks the negotiated type alone. The sink lists no
    // accepted types, so the subtype found on its pin is the compressor's choice.
    Link(g, source.Get(), 0, mjpeg.Get());
    Link(g, mjpeg.Get(), 0, sink.Get());
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(Pin(sink.Get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MJPG);
    FreeMediaType(mt);

    // CountingSink keeps just frame numbers, so this local renderer copies the bytes of the latest
    // sample, which may be reused once Render has returned.
    struct Keep final : RendererFilter {
        Keep() : RendererFilter(CLSID_CountingSink, {}) {}
        HRESULT Render(IMediaSample* s) override {
            auto d = SampleData(s);
            last.assign(d.begin(), d.end());
            return S_OK;
        }
        std::vector<BYTE> last;
    };
    Graph k;
    auto src = k.Add(MakeObject<ManualSource>(MakeRgbVideoType(24, 16, 8, kFrameTime)), u"src");
    ComPtr<IBaseFilter> enc;
    ASSERT_EQ(CreateFilter(CLSID_KtMjpegCompressor, enc.Put()), S_OK);
    ASSERT_EQ(k.graph->AddFilter(enc.Get(), nullptr), S_OK);
    auto keep = k.Add(MakeObject<Keep>(), u"keep");
    Link(k, src.Get(), 0, enc.Get());
    Link(k, enc.Get(), 0, keep.Get());
    ASSERT_EQ(k.control->Run(), S_OK);
    // A row is 16 x 3 = 48 bytes, already a multiple of 4, and 8 rows make 384 bytes of even grey.
    std::vector<BYTE> picture(DibStride(16, 24) * 8, 0x80);
    ASSERT_EQ(src->Push(0, picture), S_OK);
    ASSERT_GE(keep->last.size(), 4u);
    EXPECT_EQ(keep->last[0], 0xFF);  // a JPEG picture: SOI marker FF D8
    EXPECT_EQ(keep->last[1], 0xD8);
    k.control->Stop();
}

TEST_F(FiltersTest, SamplePoolIsBoundedAndSamplesComeBack) {
    ComPtr<IMemAllocator> pool = CreateMemAllocator();
    // Asks for three buffers of 1000 bytes, with alignment 1 and no prefix.
    ALLOCATOR_PROPERTIES want{3, 1000, 1, 0}, got{};
    ComPtr<IMediaSample> s;
    EXPECT_EQ(pool->GetBuffer(s.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(pool->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(got.cBuffers, 3);
    ASSERT_EQ(pool->Commit(), S_OK);
    // The properties are fixed while the pool is committed.
    EXPECT_EQ(pool->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);
    std::vector<ComPtr<IMediaSample>> out(3);
    for (auto& o : out) ASSERT_EQ(pool->GetBuffer(o.Put(), nullptr, nullptr, 0), S_OK);
    // All three samples are out. The flag makes the call answer at once; without it, it would wait
    // for a sample to come back.
    EXPECT_EQ(pool->GetBuffer(s.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // One byte more than the 1000 the buffers were made with.
    EXPECT_EQ(out[0]->SetActualDataLength(1001), VFW_E_BUFFER_OVERFLOW);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(out[0]->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    out[1].Reset();  // back into the pool
    ASSERT_EQ(pool->GetBuffer(s.Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 0);  // a clean sample
    ASSERT_EQ(pool->Decommit(), S_OK);
    // Samples may outlive Decommit and are released after it. Their return does not open the pool
    // again, so the last GetBuffer fails as it did before Commit.
    out.clear();
    s.Reset();
    EXPECT_EQ(pool->GetBuffer(s.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

}  // namespace
}  // namespace kt::media::testing
