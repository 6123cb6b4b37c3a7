/// Tests of the Capture Graph Builder 2 with fake filters: every RenderStream form the engine
/// uses (preview, Type 1 and Type 2 capture on fresh and previewing graphs, a file source's two
/// streams, transmit through a tee), FindPin, FindInterface and SetOutputFileName.
#include <gmock/gmock.h>

#include "platform/media/tests/core_fakes.h"
#include "platform/window/surface.h"

namespace kt::media::testing {
namespace {

using ::testing::ElementsAre;

/// A muxer like the DV Muxer: one video and one audio input, one interleaved output.
class FakeDvMux final : public Filter {
public:
    // Shares CLSID_FakeMux with FakeMux, so class lists and ClassOf show the same id for both.
    // Each input takes one type only, which decides where a stream can land.
    FakeDvMux() : Filter(CLSID_FakeMux) {
        AddInputPin(u"Video", {FakeVideoType()});
        AddInputPin(u"Audio", {FakeAudioType()});
        AddOutputPin(u"Output", {FakeDvType()});
    }
};

class BuilderTest : public MediaTest {
protected:
    /// The capture device: a live source with a capture pin and an input, no preview pin.
    ComPtr<FakeSource> AddDevice(Graph& g, bool previewPin = false) {
        // A thousand frames outlast every run in these tests (about 30 go out per Advance(1000)),
        // so the device does not reach its end of stream.
        return g.Add(MakeObject<FakeSource>(FakeSource::Options{.clsid = CLSID_FakeDevice,
                                                                .frames = 1000,
                                                                .live = true,
                                                                .previewPin = previewPin,
                                                                .inputPin = true}),
                     u"Filter");
    }

    // An index past the last pin gives null rather than a failure, so a missing pin shows up in
    // the caller's check.
    static ComPtr<IPin> Pin(IBaseFilter* f, PIN_DIRECTION dir, int i = 0) {
        auto pins = PinsOf(f, dir);
        return i < int(pins.size()) ? pins[i] : nullptr;
    }
    // Follows one output to the filter at its other end; null means the output is missing or
    // unconnected.
    static ComPtr<IBaseFilter> Downstream(IBaseFilter* f, int output = 0) {
        ComPtr<IPin> peer = PeerOf(Pin(f, PINDIR_OUTPUT, output).Get());
        return peer ? FilterOf(peer.Get()) : nullptr;
    }

    // Kept as pointers because RenderStream takes them that way, with null standing for any
    // category or type.
    const GUID* preview = &PIN_CATEGORY_PREVIEW;
    const GUID* capture = &PIN_CATEGORY_CAPTURE;
    const GUID* iavs = &MEDIATYPE_Interleaved;
};

// The device has just one output, so a tee must split it before anything is previewed, which
// leaves its other output for a later capture. VFW_S_NOPREVIEWPIN is a success code that tells the
// caller about this detour.
TEST_F(BuilderTest, PreviewWithoutAPreviewPinGoesThroughASmartTeeOnce) {
    Graph g;
    auto device = AddDevice(g);
    EXPECT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr),
              VFW_S_NOPREVIEWPIN);
    // The list is in the order the filters entered the graph and covers both branches behind the
    // splitter, video and audio.
    EXPECT_THAT(g.Classes(),
                ElementsAre(CLSID_FakeDevice, CLSID_SmartTee, CLSID_FakeSplitter, CLSID_FakeDecoder,
                            CLSID_VideoRenderer, CLSID_FakeAudioSink));
    // The preview is rendered already: the engine's second play finds it so.
    EXPECT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr), E_FAIL);
    // The refused call must not leave extra filters behind.
    EXPECT_EQ(g.Classes().size(), 6u);
}

TEST_F(BuilderTest, DeviceWithAPreviewPinPreviewsAndCapturesDirectly) {
    Graph g;
    auto device = AddDevice(g, /*previewPin=*/true);
    auto mux = g.Add(MakeObject<FakeMux>(), u"AVI Mux");
    // With a real preview pin the result is plain S_OK, in contrast to the detour through a tee.
    EXPECT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(g.builder->RenderStream(capture, iavs, device.Get(), nullptr, mux.Get()), S_OK);
    // Output 0 is the device's capture pin and output 1 its preview pin; each leads straight to
    // its target.
    EXPECT_EQ(ClassOf(Downstream(device.Get(), 0).Get()), CLSID_FakeMux);
    EXPECT_EQ(ClassOf(Downstream(device.Get(), 1).Get()), CLSID_FakeSplitter);
    EXPECT_FALSE(g.Find(CLSID_SmartTee));
}

// The capture comes first here, so the tee has to be put in before a preview is asked for;
// otherwise the mux would occupy the device's only output.
TEST_F(BuilderTest, Type1CaptureOnAFreshGraphThenPreviewShareOneTee) {
    Graph g;
    auto device = AddDevice(g);
    auto mux = g.Add(MakeObject<FakeMux>(), u"AVI Mux");
    ASSERT_EQ(g.builder->RenderStream(capture, iavs, device.Get(), nullptr, mux.Get()), S_OK);
    // The preview still reports the missing pin, although the tee it needs is already there.
    EXPECT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr),
              VFW_S_NOPREVIEWPIN);
    ComPtr<IBaseFilter> tee = Downstream(device.Get());
    ASSERT_EQ(ClassOf(tee.Get()), CLSID_SmartTee);
    // SmartTee creates its capture pin before its preview pin, so index 0 is capture and index 1
    // preview.
    EXPECT_EQ(Downstream(tee.Get(), 0), ComPtr<IBaseFilter>(mux.Get()));  // "Capture"
    EXPECT_EQ(ClassOf(Downstream(tee.Get(), 1).Get()), CLSID_FakeSplitter);

    ASSERT_EQ(g.control->Run(), S_OK);
    Advance(1000);
    g.control->Stop();
    // Preview copies may be dropped, but the capture branch passes on every sample, so the two
    // counts must match exactly.
    EXPECT_EQ(mux->received, device->sent);  // the capture lost nothing
    EXPECT_EQ(device->sent, 30);
}

// The opposite order: the tee comes in with the preview, and the capture must find its free pin
// instead of adding a second tee.
TEST_F(BuilderTest, CaptureOnAGraphThatAlreadyPreviewsUsesTheTeesCapturePin) {
    Graph g;
    auto device = AddDevice(g);
    ASSERT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr),
              VFW_S_NOPREVIEWPIN);
    // Running and stopping first shows that the connections, and the tee's free capture pin,
    // survive a run.
    ASSERT_EQ(g.control->Run(), S_OK);  // preview, then freeze
    Advance(200);
    ASSERT_EQ(g.control->Stop(), S_OK);

    auto mux = g.Add(MakeObject<FakeMux>(), u"AVI Mux");
    EXPECT_EQ(g.builder->RenderStream(capture, iavs, device.Get(), nullptr, mux.Get()), S_OK);
    // Both outputs of the tee are taken now, so either request finds nothing left to render.
    EXPECT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr), E_FAIL);
    EXPECT_EQ(g.builder->RenderStream(capture, iavs, device.Get(), nullptr, mux.Get()), E_FAIL);
    // Two steps along output 0: from the device to the tee, then from the tee's capture pin to the
    // mux.
    EXPECT_EQ(Downstream(Downstream(device.Get()).Get()), ComPtr<IBaseFilter>(mux.Get()));
}

// The device's interleaved stream is split before the mux, so the mux gets video and audio as
// separate inputs. Both passes must end with the given splitter feeding it, whether or not a
// preview has already brought in a splitter of its own.
TEST_F(BuilderTest, Type2CaptureKeepsTheEnginesSplitterFirst) {
    for (bool previewFirst : {false, true}) {
        SCOPED_TRACE(previewFirst ? "on a previewing graph" : "on a fresh graph");
        // Each pass builds its own graph, so nothing connected in the first affects the second.
        Graph g;
        auto device = AddDevice(g);
        if (previewFirst) {
            ASSERT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr),
                      VFW_S_NOPREVIEWPIN);
        }
        auto splitter = g.Add(MakeObject<FakeSplitter>(), u"DV Splitter");
        auto mux = g.Add(MakeObject<FakeMux>(), u"AVI Mux");
        ASSERT_EQ(g.builder->RenderStream(capture, iavs, device.Get(), splitter.Get(), mux.Get()),
                  S_OK);
        // The call before this one connected one splitter output; null category and type let this
        // one take whichever output is left.
        ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, splitter.Get(), nullptr, mux.Get()),
                  S_OK);  // the remaining (audio) output
        // The result is not compared, because the preview exists already in one pass and is new in
        // the other.
        g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr);

        EXPECT_EQ(Downstream(splitter.Get(), 0), ComPtr<IBaseFilter>(mux.Get()));
        EXPECT_EQ(Downstream(splitter.Get(), 1), ComPtr<IBaseFilter>(mux.Get()));
        // The first splitter in the graph's order: the preview's on a previewing graph (it
        // carries the stream already), the engine's on a fresh one.
        ComPtr<IBaseFilter> first = g.Find(CLSID_FakeSplitter);
        // On a fresh graph previewFirst is false, so the comparison must be true; on a previewing
        // graph it must be false.
        EXPECT_EQ(first == ComPtr<IBaseFilter>(splitter.Get()), !previewFirst);
        EXPECT_TRUE(IsConnected(Pin(first.Get(), PINDIR_OUTPUT).Get()));

        ASSERT_EQ(g.control->Run(), S_OK);
        Advance(500);
        g.control->Stop();
        // Each frame reaches the mux twice, once per splitter output: 15 frames sent would mean 30
        // received.
        EXPECT_EQ(mux->received, 2 * device->sent);  // video and audio of every frame
    }
}

// The source has a single interleaved output, so the first call has to add a splitter to reach the
// muxer. The second call must go on from that splitter's free output rather than start again at
// the source.
TEST_F(BuilderTest, AFileSourcesTwoStreamsGoToTheMuxerOneCallEach) {
    Graph g;
    auto source = g.Add(MakeObject<FakeSource>(), u"file.avi");
    auto muxer = g.Add(MakeObject<FakeDvMux>(), u"DV Muxer");
    ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, source.Get(), nullptr, muxer.Get()), S_OK);
    EXPECT_TRUE(IsConnected(Pin(muxer.Get(), PINDIR_INPUT, 0).Get()));
    // One call connects one stream: video is in place, audio is still open.
    EXPECT_FALSE(IsConnected(Pin(muxer.Get(), PINDIR_INPUT, 1).Get()));
    ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, source.Get(), nullptr, muxer.Get()), S_OK);
    EXPECT_TRUE(IsConnected(Pin(muxer.Get(), PINDIR_INPUT, 1).Get()));
    // The splitter is listed once, after both calls, so the second call reused it.
    EXPECT_THAT(g.Classes(), ElementsAre(CLSID_FakeSource, CLSID_FakeMux, CLSID_FakeSplitter));
    // Both streams have reached the muxer, so a third call has nothing left to connect.
    EXPECT_EQ(g.builder->RenderStream(nullptr, nullptr, source.Get(), nullptr, muxer.Get()),
              E_FAIL);
}

TEST_F(BuilderTest, TransmitThroughAnInfiniteTeeToTheDeviceAndAPreview) {
    Graph g;
    auto device = AddDevice(g);
    // Twenty frames, so that the source ends by itself during the run and completion can be
    // tested.
    auto source = g.Add(MakeObject<FakeSource>(FakeSource::Options{.frames = 20}), u"file.avi");
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CreateFilter(CLSID_InfTee, tee.Put()), S_OK);
    ASSERT_EQ(g.graph->AddFilter(tee.Get(), u"Infinite Tee"), S_OK);
    ASSERT_EQ(g.builder->RenderStream(nullptr, iavs, source.Get(), nullptr, tee.Get()), S_OK);
    // Uses the tee's first output for the device's input; connecting it makes the tee add
    // "Output2".
    ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, device.Get()), S_OK);
    ComPtr<IPin> free;
    // TRUE asks for unconnected pins only, so index 0 skips the output used by the device and
    // gives the new one.
    ASSERT_EQ(g.builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, free.Put()),
              S_OK);
    ASSERT_EQ(g.graph->Render(free.Get()), S_OK);
    // Rendering the second output made the tee add a third, in line with its rule that one output
    // stays free.
    EXPECT_EQ(PinsOf(tee.Get(), PINDIR_OUTPUT).size(), 3u);  // two used, one free

    auto events = g.graph.As<IMediaEventEx>();
    ASSERT_EQ(g.control->Run(), S_OK);
    // At about 30 frames per Advance(1000), 20 frames take roughly two thirds of this, which
    // leaves time for the end of stream to arrive.
    Advance(1000);
    EXPECT_EQ(device->input_->received, 20);
    LONG code = 0;
    // A timeout of 0 does not wait, so the completion must already have been signalled by the time
    // Advance returns.
    EXPECT_EQ(events->WaitForCompletion(0, &code), S_OK);  // the preview's renderers ended
    EXPECT_EQ(code, EC_COMPLETE);
    g.control->Stop();
}

TEST_F(BuilderTest, TheDefaultRendererCanBeSwappedForTheMixingRenderer) {
    Graph g;
    auto device = AddDevice(g);
    ASSERT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr),
              VFW_S_NOPREVIEWPIN);
    ComPtr<IBaseFilter> old = g.Find(CLSID_VideoRenderer);
    ASSERT_TRUE(old);
    ComPtr<IBaseFilter> vmr;
    ASSERT_EQ(CreateFilter(CLSID_VideoMixingRenderer, vmr.Put()), S_OK);
    // Added without a name; the check further down expects the graph to hold it under a default
    // one.
    ASSERT_EQ(g.graph->AddFilter(vmr.Get(), nullptr), S_OK);
    ComPtr<IPin> in = Pin(old.Get(), PINDIR_INPUT);
    // The upstream pin is looked up while the connection exists; once the pins are disconnected
    // there is no peer to ask for.
    ComPtr<IPin> upstream = PeerOf(in.Get());
    // IGraphBuilder's Disconnect breaks one end only, so each of the two pins needs its own call
    // before upstream can be connected again.
    ASSERT_EQ(g.graph->Disconnect(upstream.Get()), S_OK);
    ASSERT_EQ(g.graph->Disconnect(in.Get()), S_OK);
    ASSERT_EQ(g.graph->Connect(upstream.Get(), Pin(vmr.Get(), PINDIR_INPUT).Get()), S_OK);
    ASSERT_EQ(g.graph->RemoveFilter(old.Get()), S_OK);
    EXPECT_EQ(NameOf(vmr.Get()), u"Video Mixing Renderer 7");

    auto surface = std::make_shared<kt::window::TestSurface>();
    kt::window::MessageWindow owner([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
    // The surface is bound to the handle before the renderer is given that window as its owner, so
    // it is there from the first frame.
    kt::window::BindVideoSurface(owner.hWnd(), surface);
    ASSERT_EQ(g.graph.As<IVideoWindow>()->put_Owner(OAHWND(owner.hWnd())), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    Advance(300);
    g.control->Stop();
    // The same rate as the 30 frames counted for Advance(1000): 300 * 30 / 1000 = 9.
    EXPECT_EQ(surface->FrameCount(), 9);
    // Unbinds before the owner window and its handle go out of scope.
    kt::window::BindVideoSurface(owner.hWnd(), nullptr);
}

// The preview is rendered first, so the device's only output is connected to a tee during all the
// lookups below.
TEST_F(BuilderTest, FindPinAndFindInterfaceLookWhereTheEngineLooks) {
    Graph g;
    auto device = AddDevice(g);
    ASSERT_EQ(g.builder->RenderStream(preview, iavs, device.Get(), nullptr, nullptr),
              VFW_S_NOPREVIEWPIN);
    // The columns follow FindPin's arguments. The capture output is found when connected pins
    // count, but not when an unconnected one is asked for; a preview category, an audio type and a
    // second output fail because the device has none of them.
    const struct {
        PIN_DIRECTION dir;
        const GUID* category;
        const GUID* type;
        BOOL unconnected;
        int num;
        HRESULT expected;
        const char16_t* name;
    } cases[] = {
        {PINDIR_INPUT, nullptr, nullptr, FALSE, 0, S_OK, u"In"},
        {PINDIR_INPUT, nullptr, nullptr, TRUE, 0, S_OK, u"In"},
        {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, FALSE, 0, S_OK, u"Capture"},
        {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE, 0, E_FAIL, nullptr},
        {PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE, 0, E_FAIL, nullptr},
        {PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, FALSE, 0, E_FAIL, nullptr},
        {PINDIR_OUTPUT, nullptr, nullptr, FALSE, 1, E_FAIL, nullptr},
    };
    for (const auto& c : cases) {
        ComPtr<IPin> pin;
        EXPECT_EQ(g.builder->FindPin(device.Get(), c.dir, c.category, c.type, c.unconnected, c.num,
                                     pin.Put()),
                  c.expected);
        // A null name marks the rows that expect a failure, where there is no pin to inspect.
        if (c.name) {
            PIN_INFO info{};
            ASSERT_TRUE(pin);
            pin->QueryPinInfo(&info);
            // QueryPinInfo returns the filter with a reference added, which would leak if it were
            // not released here.
            info.pFilter->Release();
            EXPECT_EQ(std::u16string(info.achName), c.name);
        }
    }

    // Dropped frames: on the capture pin (capture graphs) and on the first input pin (others).
    ComPtr<IAMDroppedFrames> dropped;
    // With a category the search begins at the matching pin, so the device's capture pin answers.
    EXPECT_EQ(g.builder->FindInterface(capture, iavs, device.Get(), IID_IAMDroppedFrames,
                                       dropped.PutVoid()),
              S_OK);
    ComPtr<IPin> input;
    ASSERT_EQ(
        g.builder->FindPin(device.Get(), PINDIR_INPUT, nullptr, nullptr, FALSE, 0, input.Put()),
        S_OK);
    EXPECT_TRUE(input.As<IAMDroppedFrames>());
    ComPtr<IVideoWindow> window;
    // The device has no video window itself; the search must pass the tee, splitter and decoder to
    // reach the renderer.
    EXPECT_EQ(g.builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, device.Get(),
                                       IID_IVideoWindow, window.PutVoid()),
              S_OK);
    ComPtr<IAMDroppedFrames> upstream;
    ComPtr<IBaseFilter> renderer = g.Find(CLSID_VideoRenderer);
    // The same walk the other way: from the renderer back up to the device.
    EXPECT_EQ(g.builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, renderer.Get(),
                                       IID_IAMDroppedFrames, upstream.PutVoid()),
              S_OK);
    ComPtr<IAMExtTransport> none;
    EXPECT_EQ(g.builder->FindInterface(nullptr, nullptr, device.Get(), IID_IAMExtTransport,
                                       none.PutVoid()),
              E_NOINTERFACE);
    // A failed search must leave the output pointer empty.
    EXPECT_FALSE(none);
}

TEST_F(BuilderTest, WrongCallsGetErrorCodes) {
    Graph g;
    auto device = AddDevice(g);
    // Deliberately never added to the graph, to bring out VFW_E_NOT_IN_GRAPH both as source and as
    // target.
    auto stranger = MakeObject<FakeMux>();
    auto sink = g.Add(MakeObject<CountingSink>(), u"sink");
    ComPtr<IPin> pin;
    // The fixture's builder has its graph already, and a second one is refused even when it is the
    // same.
    EXPECT_EQ(g.builder->SetFiltergraph(g.graph.Get()), E_UNEXPECTED);
    EXPECT_EQ(g.builder->SetFiltergraph(nullptr), E_POINTER);
    EXPECT_EQ(g.builder->RenderStream(capture, iavs, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(g.builder->RenderStream(capture, iavs, stranger.Get(), nullptr, nullptr),
              VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(g.builder->RenderStream(capture, iavs, device.Get(), nullptr, stranger.Get()),
              VFW_E_NOT_IN_GRAPH);
    // The sink belongs to the graph but has no output to render, so this is E_FAIL rather than an
    // argument error.
    EXPECT_EQ(g.builder->RenderStream(capture, iavs, sink.Get(), nullptr, nullptr), E_FAIL);
    EXPECT_EQ(g.builder->FindPin(nullptr, PINDIR_INPUT, nullptr, nullptr, FALSE, 0, pin.Put()),
              E_POINTER);
    EXPECT_EQ(g.builder->FindInterface(nullptr, nullptr, nullptr, IID_IPin, pin.PutVoid()),
              E_POINTER);
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> fileSink;
    EXPECT_EQ(g.builder->SetOutputFileName(&MEDIASUBTYPE_Avi, nullptr, mux.Put(), fileSink.Put()),
              E_POINTER);
    // An empty name is an invalid argument, while a null one is a pointer error.
    EXPECT_EQ(g.builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"", mux.Put(), fileSink.Put()),
              E_INVALIDARG);
    // MEDIATYPE_Video is a major type and not a container format, so no mux can be chosen for it.
    EXPECT_EQ(g.builder->SetOutputFileName(&MEDIATYPE_Video, u"x.avi", mux.Put(), fileSink.Put()),
              E_INVALIDARG);
    EXPECT_FALSE(mux);
    // Just the device and the sink: none of the refused calls added a filter.
    EXPECT_EQ(g.Classes().size(), 2u);
}

TEST_F(BuilderTest, SetOutputFileNameAddsAConnectedMuxAndWriter) {
    if (!FindMediaClass(CLSID_AviDest) || !FindMediaClass(CLSID_FileWriter))
        GTEST_SKIP() << "the AVI Mux and the file writer are not registered";
    Graph g;
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;
    // The leading u"" makes the whole run of adjacent literals UTF-16, including the narrow path
    // macro.
    const std::u16string file = u"" KT_BINARY_DIR "/media-core-output.avi";
    ASSERT_EQ(g.builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), mux.Put(), sink.Put()),
              S_OK);
    // The mux enters before the writer, and one call both adds and connects them.
    EXPECT_THAT(g.Classes(), ElementsAre(CLSID_AviDest, CLSID_FileWriter));
    EXPECT_EQ(ClassOf(Downstream(mux.Get()).Get()), CLSID_FileWriter);
    LPOLESTR name = nullptr;
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), file);
    // GetCurFile allocates the name with the COM task allocator and leaves it to the caller to
    // free.
    CoTaskMemFree(name);
}

}  // namespace
}  // namespace kt::media::testing
