/// Tests of the DV and AVI filters in graphs built the way the engine builds them.
#include <gmock/gmock.h>

#include "platform/media/tests/filters_testing.h"
#include "platform/window/surface.h"
#include "platform/window/window.h"

namespace kt::media::testing {
namespace {

// Lets the graph builder choose and connect the filters for a file, then plays it on the simulated
// clock and checks what comes out. One test previews a raw DV file on a test surface while the
// decoder's picture size changes; the other sends an AVI file through muxer and tee to a
// collecting sink and a preview. Nothing is pushed by hand: time moves only when a test advances
// the clock or runs it until a condition holds.
class FilterGraphsTest : public MediaTest {};

TEST_F(FilterGraphsTest, PreviewOfADvFileDecodesAtTheSizeAskedForEvenWhileRunning) {
    Graph g;
    ComPtr<IBaseFilter> source;
    const std::u16string tape = Wide(testdata("generated/ntsc_tape.dv"));
    ASSERT_EQ(g.graph->AddSourceFilter(tape.c_str(), u"tape", source.Put()), S_OK);
    ASSERT_EQ(g.graph->Render(PinNamed(source.Get(), u"Stream 00").Get()), S_OK);
    ASSERT_TRUE(g.Find(CLSID_DVSplitter));
    ComPtr<IBaseFilter> decoder = g.Find(CLSID_DVVideoCodec);
    ASSERT_TRUE(decoder);
    // The size setting belongs to the decoder that Render inserted, so it can be reached only
    // after rendering.
    ComPtr<IIPDVDec> size = decoder.As<IIPDVDec>();
    ASSERT_TRUE(size);

    auto surface = std::make_shared<kt::window::TestSurface>();
    kt::window::MessageWindow owner([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
    kt::window::BindVideoSurface(owner.hWnd(), surface);
    ASSERT_EQ(g.graph.As<IVideoWindow>()->put_Owner(OAHWND(owner.hWnd())), S_OK);

    // Stopped: the decoder reconnects with the new size.
    ASSERT_EQ(size->put_IPDisplay(DVRESOLUTION_QUARTER), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    Advance(200);
    // An NTSC frame lasts about 33.4 ms, so pictures due at 0, 33, 67, 100, 133 and 167 ms fall
    // within the 200 ms.
    EXPECT_GE(surface->FrameCount(), 6);
    EXPECT_EQ(surface->LastPicture().width, 180);
    EXPECT_EQ(surface->LastPicture().height, 120);
    // Running: the next pictures come at the new size.
    for (const auto& [display, width, height] :
         {std::tuple{DVRESOLUTION_DC, 88, 60}, std::tuple{DVRESOLUTION_FULL, 720, 480},
          std::tuple{DVRESOLUTION_HALF, 360, 240}}) {
        ASSERT_EQ(size->put_IPDisplay(display), S_OK);
        // About three frame times, enough for a picture decoded at the new size to replace the
        // last one.
        Advance(100);
        EXPECT_EQ(surface->LastPicture().width, width) << display;
        EXPECT_EQ(surface->LastPicture().height, height) << display;
    }
    // The tape has 120 frames, about four seconds, so reaching that count shows that the size
    // changes lost no picture.
    ASSERT_TRUE(
        kt::window::SimulatedClock::RunUntil([&] { return surface->FrameCount() == 120; }, 10'000));
    EXPECT_EQ(g.control->Stop(), S_OK);
    // Unbinds the surface while the owner window still exists.
    kt::window::BindVideoSurface(owner.hWnd(), nullptr);
}

TEST_F(FilterGraphsTest, Type2TransmitGraphSendsTheFileAsDvFramesWithItsAudio) {
    // As the engine builds it: the file's streams through the DV Muxer and an Infinite Tee to
    // the device's input (here a sink) and to the preview.
    const std::string path = testdata("generated/pal_tape_dvgrab_type2.avi");
    const DvTape pal = LoadTape("generated/pal_tape.dv");
    Graph g;
    // Accepts interleaved DV only, as a device input would, so the audio must travel inside the
    // frames.
    auto device = g.Add(MakeObject<CollectingSink>(
                            std::vector{MediaType(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd)}),
                        u"Filter");
    auto muxer = g.Add(Create<IBaseFilter>(CLSID_DVMux), u"DV Muxer");
    auto tee = g.Add(Create<IBaseFilter>(CLSID_InfTee), u"Infinite Tee");
    ComPtr<IBaseFilter> file;
    ASSERT_EQ(g.graph->AddSourceFilter(Wide(path).c_str(), Wide(path).c_str(), file.Put()), S_OK);
    ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, file.Get(), nullptr, muxer.Get()), S_OK);
    // The same call again on purpose: one call connects one stream, and the file has a video and
    // an audio stream.
    ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, file.Get(), nullptr, muxer.Get()), S_OK);
    ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, muxer.Get(), nullptr, tee.Get()), S_OK);
    ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, device.Get()), S_OK);
    ComPtr<IPin> preview;
    // TRUE asks for an unconnected pin, so the device must be linked first; the tee then offers a
    // further output for the preview.
    ASSERT_EQ(
        g.builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, preview.Put()),
        S_OK);
    ASSERT_EQ(g.graph->Render(preview.Get()), S_OK);
    EXPECT_TRUE(IsConnected(PinNamed(muxer.Get(), u"Audio").Get()));

    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(RunToEnd(*device));
    const auto frames = device->Samples();
    ASSERT_EQ(frames.size(), 60u);
    // Frame n must carry the sound of frame n on the raw tape, so a shift by even one sample would
    // fail.
    for (int n = 0; n < 60; ++n) EXPECT_EQ(FrameAudio(frames[n].data), FrameAudio(pal.frames[n]));
    EXPECT_EQ(g.control->Stop(), S_OK);
}

}  // namespace
}  // namespace kt::media::testing
