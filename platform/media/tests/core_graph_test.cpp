/// Tests of the Filter Graph Manager: names and order, connections and their errors, intelligent
/// connect, streaming on the simulated clock, graph events and forwarding to renderers.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "platform/media/renderers.h"
#include "platform/media/tests/core_fakes.h"
#include "platform/window/surface.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace kt::media::testing {
namespace {

using ::testing::ElementsAre;

// Drives one filter graph at a time through its COM interfaces, using fake sources and sinks whose
// results can be counted. Each test adds filters through the Graph helper, joins their pins
// directly or lets the graph find a chain, and then checks return codes, class lists or delivered
// frames. Streaming tests move time by hand, so frame counts and the moment of completion are
// exact. Window callbacks collect what the graph posts, and a surface bound to the owner window
// collects the pictures. That surface is bound before the graph runs and unbound before the test
// ends.
class GraphTest : public MediaTest {};

// Picks a pin by its place among those of one direction, in the order PinsOf gives. An index past
// the end gives null instead of reading outside the list; the index must not be negative, since
// only the upper end is checked.
ComPtr<IPin> PinOf(IBaseFilter* f, PIN_DIRECTION dir, int index = 0) {
    auto pins = PinsOf(f, dir);
    return index < int(pins.size()) ? pins[index] : nullptr;
}

// Three filters compete for one name. The third has no name and no registered class, so it falls
// back to the same base name and gets the next number: Filter, Filter 0001, Filter 0002.
TEST_F(GraphTest, NamesAreMadeUniqueAndFiltersEnumerateInTheOrderAdded) {
    Graph g;
    auto a = MakeObject<CountingSink>();
    auto b = MakeObject<CountingSink>();
    auto c = MakeObject<CountingSink>();
    auto d = MakeObject<NullRenderer>();
    EXPECT_EQ(g.graph->AddFilter(a.Get(), u"Filter"), S_OK);
    // VFW_S_DUPLICATE_NAME is a success code: the filter is in the graph, but under a changed
    // name. Exact comparison is needed here, because SUCCEEDED would not tell the two outcomes
    // apart.
    EXPECT_EQ(g.graph->AddFilter(b.Get(), u"Filter"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(g.graph->AddFilter(c.Get(), nullptr), VFW_S_DUPLICATE_NAME);  // unregistered class
    EXPECT_EQ(g.graph->AddFilter(d.Get(), nullptr), S_OK);                  // its class name
    // A filter can be in the graph only once, whatever name is offered. The table below still
    // expects the first name, so the refused call must not rename it.
    EXPECT_EQ(g.graph->AddFilter(a.Get(), u"again"), E_INVALIDARG);

    const struct {
        IBaseFilter* filter;
        const char16_t* name;
    } expected[] = {{a.Get(), u"Filter"},
                    {b.Get(), u"Filter 0001"},
                    {c.Get(), u"Filter 0002"},
                    {d.Get(), u"Null Renderer"}};
    ComPtr<IEnumFilters> e;
    ASSERT_EQ(g.graph->EnumFilters(e.Put()), S_OK);
    for (const auto& x : expected) {
        IBaseFilter* got = nullptr;
        // Next hands over a reference, and got is a raw pointer, so each round has to release it
        // by hand. The assertion leaves the test before a null pointer could be used.
        ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
        EXPECT_EQ(got, x.filter);
        got->Release();
        EXPECT_EQ(NameOf(x.filter), x.name);
        // Declared inside the loop, so each lookup starts from an empty pointer and gives its
        // reference back before the next one.
        ComPtr<IBaseFilter> byName;
        EXPECT_EQ(g.graph->FindFilterByName(x.name, byName.Put()), S_OK);
        EXPECT_EQ(byName.Get(), x.filter);
    }
    IBaseFilter* none = nullptr;
    // Four filters were added, so the fifth request finds the end. It also shows that the refused
    // second add of the first filter left no extra entry.
    EXPECT_EQ(e->Next(1, &none, nullptr), S_FALSE);

    // The test still holds its own reference to b, so the pointer stays valid for the second
    // removal and for the name query after the graph has let go.
    EXPECT_EQ(g.graph->RemoveFilter(b.Get()), S_OK);
    EXPECT_EQ(g.graph->RemoveFilter(b.Get()), VFW_E_NOT_FOUND);
    // The name belongs to membership in the graph: once removed, the filter has none.
    EXPECT_EQ(NameOf(b.Get()), u"");
    ComPtr<IBaseFilter> gone;
    EXPECT_EQ(g.graph->FindFilterByName(u"Filter 0001", gone.Put()), VFW_E_NOT_FOUND);
    EXPECT_FALSE(gone);
}

// The checks go from the plainest error to those that need more state: null arguments, pins of a
// filter outside the graph, swapped directions, unconnected pins, unfitting types, and finally a
// connected and running graph. Later steps rely on the earlier calls having changed nothing.
TEST_F(GraphTest, WrongCallsGetTheFrameworkCodesNotACrash) {
    Graph g;
    auto source = g.Add(MakeObject<FakeSource>(), u"source");
    auto sink = g.Add(MakeObject<CountingSink>(), u"sink");
    // Never added to the graph, so its pin is a valid object that the graph still has to turn
    // away.
    auto outsider = MakeObject<CountingSink>();
    ComPtr<IPin> out = PinOf(source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> in = PinOf(sink.Get(), PINDIR_INPUT);
    ComPtr<IPin> foreign = PinOf(outsider.Get(), PINDIR_INPUT);
    ComPtr<IPin> peer;

    EXPECT_EQ(g.graph->AddFilter(nullptr, u"x"), E_POINTER);
    EXPECT_EQ(g.graph->RemoveFilter(nullptr), E_POINTER);
    EXPECT_EQ(g.graph->ConnectDirect(nullptr, in.Get(), nullptr), E_POINTER);
    EXPECT_EQ(g.graph->Connect(out.Get(), nullptr), E_POINTER);
    EXPECT_EQ(g.graph->Render(nullptr), E_POINTER);
    EXPECT_EQ(g.graph->ConnectDirect(out.Get(), foreign.Get(), nullptr), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(g.graph->Connect(out.Get(), foreign.Get()), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(g.graph->Disconnect(foreign.Get()), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(g.graph->Render(foreign.Get()), VFW_E_NOT_IN_GRAPH);
    // Both pins belong to the graph and would fit; only their order is wrong. The output pin has
    // to come first.
    EXPECT_EQ(g.graph->ConnectDirect(in.Get(), out.Get(), nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(in->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    EXPECT_FALSE(peer);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(in->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    // S_FALSE is a success code meaning there was nothing to undo, so clean-up code may call
    // Disconnect without asking first.
    EXPECT_EQ(in->Disconnect(), S_FALSE);

    // A type the sink does not take.
    auto picky =
        g.Add(MakeObject<CountingSink>(CLSID_CountingSink, std::vector{FakeAudioType()}), u"picky");
    // ConnectDirect puts no filter in between, so the two pins must share a media type themselves.
    // The sink offers audio only and the source has none to match it.
    EXPECT_EQ(g.graph->ConnectDirect(out.Get(), PinOf(picky.Get(), PINDIR_INPUT).Get(), nullptr),
              VFW_E_NO_ACCEPTABLE_TYPES);

    // Also shows that the failed attempts above left both pins free to connect.
    ASSERT_EQ(g.graph->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
    EXPECT_EQ(g.graph->ConnectDirect(out.Get(), in.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
    // Render needs a free output pin, so a pin that already has a peer is refused just as in
    // ConnectDirect.
    EXPECT_EQ(g.graph->Render(out.Get()), VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Connections can be changed only while the graph is stopped. The same call succeeds after
    // Stop.
    EXPECT_EQ(g.graph->Disconnect(out.Get()), VFW_E_NOT_STOPPED);
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(g.graph->Disconnect(out.Get()), S_OK);
    // Disconnect works on one pin, so each end of a connection takes its own call. The input still
    // counts as connected after the output was freed, and only its second call finds nothing to
    // do.
    EXPECT_EQ(g.graph->Disconnect(in.Get()), S_OK);
    EXPECT_EQ(g.graph->Disconnect(in.Get()), S_FALSE);
}

// Three separate graphs keep the cases apart, so each class list shows just what one call
// inserted: a connection to a given pin, a full rendering, and an attempt that fails.
TEST_F(GraphTest, ConnectAndRenderInsertRegisteredFiltersByMediaType) {
    Graph g;
    auto source = g.Add(MakeObject<FakeSource>(), u"source");
    auto rgbSink =
        g.Add(MakeObject<CountingSink>(CLSID_CountingSink,
                                       std::vector{MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24)}),
              u"rgb");
    // This sink takes RGB24 only, which the source cannot deliver directly, so Connect has to find
    // a chain of registered filters between the two pins.
    ASSERT_EQ(g.graph->Connect(PinOf(source.Get(), PINDIR_OUTPUT).Get(),
                               PinOf(rgbSink.Get(), PINDIR_INPUT).Get()),
              S_OK);
    // Filters are listed in the order added. The source and sink come first because the test added
    // them; the splitter and decoder follow because Connect inserted them later.
    EXPECT_THAT(g.Classes(), ElementsAre(CLSID_FakeSource, CLSID_CountingSink, CLSID_FakeSplitter,
                                         CLSID_FakeDecoder));

    // Render: the splitter's video goes through a decoder to the default video renderer, its
    // audio to the audio sink.
    Graph r;
    auto second = r.Add(MakeObject<FakeSource>(), u"source");
    ASSERT_EQ(r.graph->Render(PinOf(second.Get(), PINDIR_OUTPUT).Get()), S_OK);
    // The order also shows how Render walks the branches: the video branch is finished down to its
    // renderer before the audio branch gets its sink.
    EXPECT_THAT(r.Classes(), ElementsAre(CLSID_FakeSource, CLSID_FakeSplitter, CLSID_FakeDecoder,
                                         CLSID_VideoRenderer, CLSID_FakeAudioSink));

    // Nothing takes audio straight to RGB: the attempt leaves the graph as it was.
    Graph none;
    auto audio = none.Add(
        MakeObject<CountingSink>(CLSID_CountingSink, std::vector{FakeAudioType()}), u"audio");
    auto src = none.Add(MakeObject<FakeSource>(), u"source");
    auto rgb = none.Add(
        MakeObject<CountingSink>(CLSID_CountingSink,
                                 std::vector{MediaType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)}),
        u"yuy2");
    // The target takes YUY2 only, and no chain of registered filters ends in that type. Whatever
    // was tried on the way has to be taken out again.
    EXPECT_EQ(none.graph->Connect(PinOf(src.Get(), PINDIR_OUTPUT).Get(),
                                  PinOf(rgb.Get(), PINDIR_INPUT).Get()),
              VFW_E_CANNOT_CONNECT);
    // The three are the filters the test added itself. A filter left behind by the failed search
    // would raise the count.
    EXPECT_EQ(none.Classes().size(), 3u);
}

// Follows thirty frames of about 33.37 ms through a run, a pause and a second run. Stream time is
// the sum of the running stretches only: 100 ms, then 901 ms, then 1 ms.
TEST_F(GraphTest, SourcesArePacedByTheOneClockAndEndWithOneComplete) {
    Graph g;
    auto source = g.Add(MakeObject<FakeSource>(FakeSource::Options{.frames = 30}), u"source");
    ASSERT_EQ(g.graph->Render(PinOf(source.Get(), PINDIR_OUTPUT).Get()), S_OK);
    auto surface = std::make_shared<kt::window::TestSurface>();
    kt::window::MessageWindow owner([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
    // Ties the surface to the window handle, so pictures drawn for that owner can be counted and
    // looked at by the test.
    kt::window::BindVideoSurface(owner.hWnd(), surface);
    auto window = g.graph.As<IVideoWindow>();
    // Comes after Render, because the graph forwards this call to a video renderer and answers
    // E_NOINTERFACE while it has none.
    ASSERT_EQ(window->put_Owner(OAHWND(owner.hWnd())), S_OK);

    std::vector<std::pair<UINT, LPARAM>> posted;
    // The callback writes to posted by reference. The vector is declared before the window and is
    // therefore destroyed after it, so no late message can reach a dead vector.
    kt::window::MessageWindow notify([&](HWND, UINT m, WPARAM, LPARAM l) {
        posted.push_back({m, l});
        return LRESULT(0);
    });
    auto events = g.graph.As<IMediaEventEx>();
    // The last argument comes back unchanged as the lParam of each notification, which is why the
    // test later expects 100 there.
    ASSERT_EQ(events->SetNotifyWindow(OAHWND(notify.hWnd()), WM_USER + 7, 100), S_OK);

    ASSERT_EQ(g.control->Run(), S_OK);
    Advance(100);  // frames at 0, 33.4, 66.7 and 100.1 ms: three have come
    EXPECT_EQ(source->sent, 3);
    EXPECT_EQ(surface->FrameCount(), 3);

    ASSERT_EQ(g.control->Pause(), S_OK);
    Advance(1000);
    EXPECT_EQ(source->sent, 3);  // stream time stands still while paused
    ASSERT_EQ(g.control->Run(), S_OK);
    // Stream time goes on from 100 ms to 1001 ms. The last frame, number 29, is due at about 967.6
    // ms, so all thirty have come, while the end of the stream is still a fraction of a
    // millisecond away.
    Advance(901);
    EXPECT_EQ(source->sent, 30);
    EXPECT_EQ(surface->FrameCount(), 30);
    // The source numbers its bottom-up pictures in their first stored bytes: the bottom line.
    const kt::window::Picture last = surface->LastPicture();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.Line(last.height - 1)[0], 29);
    EXPECT_TRUE(posted.empty());  // the end of stream is due at 1001.001 ms of stream time
    // Stream time is now 1002 ms, just past the end of the stream, so completion must be announced
    // within this step.
    Advance(1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (std::pair<UINT, LPARAM>{WM_USER + 7, 100}));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of zero makes GetEvent return at once instead of waiting for an event, so an empty
    // queue shows as E_ABORT below.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);  // one for the graph: both renderers reached their end
    EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    // Completion is remembered apart from the queue: the event has already been read, yet the wait
    // returns at once with its code.
    EXPECT_EQ(events->WaitForCompletion(0, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    EXPECT_EQ(g.control->Stop(), S_OK);
    // Takes the binding away while the window handle is still valid, so none is left for a window
    // that is about to go.
    kt::window::BindVideoSurface(owner.hWnd(), nullptr);
}

// Here Sleep takes the place of Advance: the calling thread waits, and the frames due in that time
// must still reach the sink.
TEST_F(GraphTest, StreamingGoesOnWhileTheWindowThreadSleeps) {
    Graph g;
    auto source = g.Add(MakeObject<FakeSource>(FakeSource::Options{.frames = 100}), u"source");
    auto sink = g.Add(MakeObject<CountingSink>(), u"sink");
    ASSERT_EQ(g.graph->ConnectDirect(PinOf(source.Get(), PINDIR_OUTPUT).Get(),
                                     PinOf(sink.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    Sleep(2000);
    // 2000 ms hold 59.9 frame periods. With the frame at time zero that makes sixty frames,
    // numbered 0 to 59.
    EXPECT_EQ(sink->Frames().size(), 60u);
    Sleep(2000);
    // At 4000 ms there would be time for 120 frames, but the source has only a hundred. The last
    // one, number 99, was due at about 3303 ms.
    EXPECT_EQ(sink->Frames().size(), 100u);
    EXPECT_EQ(sink->Frames().back(), 99);
    g.control->Stop();
}

// Notifies far more often than the queue can hold, then checks which events survived and how many
// window messages were posted for them.
TEST_F(GraphTest, EventsStayBoundedWhenNobodyReadsThem) {
    Graph g;
    int messages = 0;
    kt::window::MessageWindow notify([&](HWND, UINT, WPARAM, LPARAM) {
        ++messages;
        return LRESULT(0);
    });
    auto events = g.graph.As<IMediaEventEx>();
    auto sink = g.graph.As<IMediaEventSink>();
    ASSERT_EQ(events->SetNotifyWindow(OAHWND(notify.hWnd()), WM_USER, 100), S_OK);
    // The loop counter travels as the first parameter, so the reader can tell which events were
    // kept and which were dropped.
    for (int i = 0; i < 10000; ++i) sink->Notify(EC_REPAINT, i, 0);
    // Lets the posted messages reach the window callback. Without it the counter would not show
    // them yet.
    kt::window::SimulatedClock::RunUntilIdle();
    EXPECT_EQ(messages, 1);  // one notification until the events are read

    // The oldest made room: what is left is the newest 64, and each read posts again.
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    int read = 0;
    LONG_PTR first = -1;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        // The parameters sent are zero or more, so -1 safely marks that nothing has been read yet.
        if (first < 0) first = p1;
        ++read;
    }
    EXPECT_EQ(read, 64);
    // The oldest survivor is number 9936, so the 64 events kept are 9936 to 9999.
    EXPECT_EQ(first, 10000 - 64);
    kt::window::SimulatedClock::RunUntilIdle();
    // Each read that leaves events behind posts another notification. Of the 64 reads the last one
    // empties the queue and posts none, which gives 63 more.
    EXPECT_EQ(messages, 1 + 63);

    // No window, or notifications turned off: nothing is posted.
    ASSERT_EQ(events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
    sink->Notify(EC_REPAINT, 0, 0);
    ASSERT_EQ(events->SetNotifyWindow(0, 0, 0), S_OK);
    // Notifications are turned on again, so that in the second case the missing window is the only
    // reason for silence.
    ASSERT_EQ(events->SetNotifyFlags(0), S_OK);
    sink->Notify(EC_REPAINT, 0, 0);
    kt::window::SimulatedClock::RunUntilIdle();
    EXPECT_EQ(messages, 64);
}

// The graph offers the window, video and audio interfaces from the start, but only forwards their
// calls. Each check therefore depends on which renderers are in the graph at that moment.
TEST_F(GraphTest, VideoWindowAndVolumeGoToTheRenderersInTheGraph) {
    Graph g;
    auto window = g.graph.As<IVideoWindow>();
    auto audio = g.graph.As<IBasicAudio>();
    auto video = g.graph.As<IBasicVideo>();
    LONG v = 0;
    // Getting the interface from the graph succeeded, so this code comes from the call itself:
    // there is no renderer to pass it to.
    EXPECT_EQ(window->put_Owner(0), E_NOINTERFACE);  // no renderer yet
    EXPECT_EQ(audio->get_Volume(&v), E_NOINTERFACE);

    auto source = g.Add(MakeObject<FakeSource>(), u"source");
    ASSERT_EQ(g.graph->Render(PinOf(source.Get(), PINDIR_OUTPUT).Get()), S_OK);
    auto surface = std::make_shared<kt::window::TestSurface>();
    kt::window::MessageWindow owner([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
    kt::window::BindVideoSurface(owner.hWnd(), surface);
    EXPECT_EQ(window->put_Owner(OAHWND(owner.hWnd())), S_OK);
    EXPECT_EQ(window->put_MessageDrain(OAHWND(owner.hWnd())), S_OK);
    EXPECT_EQ(window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS), S_OK);
    EXPECT_EQ(window->SetWindowPosition(0, 0, 320, 240), S_OK);
    EXPECT_EQ(window->put_Visible(OATRUE), S_OK);
    EXPECT_TRUE(surface->Visible());
    // The position is kept as a rectangle: left edge 0 plus a width of 320 gives a right edge of
    // 320.
    EXPECT_EQ(surface->Position().right, 320);
    EXPECT_EQ(window->put_FullScreenMode(OATRUE), S_OK);
    EXPECT_TRUE(surface->FullScreen());
    OAHWND got = 0;
    EXPECT_EQ(window->get_Owner(&got), S_OK);
    EXPECT_EQ(got, OAHWND(owner.hWnd()));
    EXPECT_EQ(window->get_WindowStyle(&v), S_OK);
    // WS_CHILD is 0x40000000 and WS_CLIPSIBLINGS is 0x04000000; the style reads back exactly as it
    // was put.
    EXPECT_EQ(v, 0x44000000);
    LONG w = 0, h = 0;
    // The size comes from the connected video, 8 by 4, and not from the 320 by 240 window position
    // set above.
    EXPECT_EQ(video->GetVideoSize(&w, &h), S_OK);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);

    // The fake audio sink has no volume; an audio renderer added to the graph does.
    EXPECT_EQ(audio->put_Volume(-2000), E_NOINTERFACE);
    // The renderer is only added, not connected. Being in the graph is enough for the volume calls
    // to find it.
    auto renderer = g.Add(MakeObject<AudioRenderer>(), nullptr);
    EXPECT_EQ(audio->put_Volume(-2000), S_OK);
    EXPECT_EQ(audio->get_Volume(&v), S_OK);
    EXPECT_EQ(v, -2000);
    // Volume is in hundredths of a decibel, from -10000 for silence to 0 for full. The two refused
    // values lie just outside either end.
    EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
    EXPECT_EQ(audio->put_Volume(-10001), E_INVALIDARG);
    kt::window::BindVideoSurface(owner.hWnd(), nullptr);
}

// Each refusal has its own code, and one output pointer serves all four calls, so a single check
// at the end shows that none of them handed out a filter.
TEST_F(GraphTest, AddSourceFilterRefusesWhatIsNoMediaFile) {
    Graph g;
    const auto dir = std::filesystem::path(KT_BINARY_DIR) / "media-core-tests";
    std::filesystem::create_directories(dir);
    const auto text = dir / "notes.txt";
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the graph opens it.
    std::ofstream(text) << "not a video at all";
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(g.graph->AddSourceFilter((dir / "missing.avi").u16string().c_str(), nullptr, f.Put()),
              VFW_E_NOT_FOUND);
    EXPECT_EQ(g.graph->AddSourceFilter(text.u16string().c_str(), nullptr, f.Put()),
              VFW_E_UNKNOWN_FILE_TYPE);
    EXPECT_EQ(g.graph->AddSourceFilter(nullptr, nullptr, f.Put()), E_POINTER);
    // An empty name is an invalid argument, while a null name is a pointer error; callers can tell
    // the two apart.
    EXPECT_EQ(g.graph->AddSourceFilter(u"", nullptr, f.Put()), E_INVALIDARG);
    EXPECT_FALSE(f);
    // A source filter made for a file that then proves unusable must not stay in the graph.
    EXPECT_TRUE(g.Classes().empty());
}

}  // namespace
}  // namespace kt::media::testing
