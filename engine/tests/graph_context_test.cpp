/// The graph context's building blocks on the virtual deck: the preview, VauxTap spliced once
/// behind the DV Splitter, the mixing renderer, and contexts shared by several objects.
#include "engine/graph_context.h"

#include <gtest/gtest.h>

#include "components/vauxtap/vauxtap.h"
#include "engine/tests/engine_testing.h"
#include "formats/avi_reader.h"
#include "platform/media/uuids.h"
#include "platform/window/surface.h"

namespace streva::testing {
namespace {

using kt::window::SimulatedClock;

/// Filters of a class in the graph.
int CountOf(IGraphBuilder* graph, REFCLSID clsid) {
    ComPtr<IEnumFilters> list;
    int count = 0;
    // A failed enumeration gives -1, which no expected count here equals, so it can't pass for a
    // graph without the filter.
    if (FAILED(graph->EnumFilters(list.Put()))) return -1;
    ComPtr<IBaseFilter> filter;
    while (list->Next(1, filter.Put(), nullptr) == S_OK) {
        CLSID c{};
        filter->GetClassID(&c);
        count += c == clsid;
    }
    return count;
}

// Works on a context of its own, made with CreateContext and InitContext and not by a VideoCapture
// object, so the tests can call the graph functions one at a time. Each test starts with the
// device in the graph and nothing rendered.
class GraphContextTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InsertTape(TwoShotTape());
        kt::window::BindVideoSurface(window_.hWnd(), surface_);
        context_ = CreateContext();
        ASSERT_TRUE(context_);
        ASSERT_EQ(InitContext(*context_), S_OK);
    }
    // The context goes first, while the window, its surface and the virtual deck it was set up
    // with are still in place; the base class resets the deck last.
    void TearDown() override {
        FreeContext(context_);
        kt::window::BindVideoSurface(window_.hWnd(), nullptr);
        EngineTest::TearDown();
    }
    IGraphBuilder* Graph() const { return context_->graph.Get(); }
    // The display size set on the DV decoder in the graph, or -1 when there is no decoder or it
    // can't be asked. It reads the filter and not context_->decodeSize, so the two can be told
    // apart.
    LONG Decoded() const {
        auto dv = FindFilterByClass(Graph(), CLSID_DVVideoCodec).As<IIPDVDec>();
        int size = 0;
        return dv && SUCCEEDED(dv->get_IPDisplay(&size)) ? size : -1;
    }

    std::unique_ptr<GraphContext> context_;
    MessageLog window_;
    std::shared_ptr<kt::window::TestSurface> surface_ = std::make_shared<kt::window::TestSurface>();
};

TEST_F(GraphContextTest, InitContextHoldsTheDeviceOnly) {
    EXPECT_EQ(context_->deviceName, kDvDeviceName);
    EXPECT_EQ(context_->decodeSize, DVRESOLUTION_QUARTER);
    EXPECT_TRUE(context_->transport && context_->extDevice && context_->timecodeReader);
    ComPtr<IBaseFilter> device;
    ASSERT_EQ(Graph()->FindFilterByName(u"Filter", device.Put()), S_OK);
    EXPECT_EQ(device, context_->device);
    EXPECT_EQ(CountOf(Graph(), kt::media::deck::CLSID_KtVirtualDeck), 1);
    EXPECT_EQ(CountOf(Graph(), CLSID_DVSplitter), 0);
}

TEST_F(GraphContextTest, APreviewRenderedAgainGetsNoSecondTapNorDecodeSize) {
    ASSERT_EQ(BuildPreviewGraph(*context_), S_OK);
    EXPECT_EQ(context_->graphKind, kGraphPreview);
    EXPECT_EQ(CountOf(Graph(), CLSID_VauxTap), 1);
    EXPECT_TRUE(context_->vauxTap);
    EXPECT_EQ(Decoded(), DVRESOLUTION_QUARTER);

    // Changing the field alone doesn't reach the decoder. The second build fails, so the decoder
    // still reports the quarter size from the first one.
    context_->decodeSize = DVRESOLUTION_FULL;
    EXPECT_NE(BuildPreviewGraph(*context_), S_OK) << "the preview is rendered already";
    EXPECT_EQ(CountOf(Graph(), CLSID_VauxTap), 1);
    EXPECT_EQ(Decoded(), DVRESOLUTION_QUARTER);
}

TEST_F(GraphContextTest, ACaptureAddedToAPreviewKeepsOneTap) {
    ASSERT_EQ(BuildPreviewGraph(*context_), S_OK);
    // Holding a reference keeps the first tap alive, so the comparison below can't match a new
    // filter that happens to reuse its address.
    const ComPtr<IBaseFilter> previewTap = context_->vauxTap;
    bool built = false;
    ASSERT_EQ(BuildType2Capture(*context_, File("after-preview"), &built), S_OK);
    EXPECT_TRUE(built);
    EXPECT_EQ(context_->graphKind, kGraphType2Capture);
    EXPECT_EQ(CountOf(Graph(), CLSID_VauxTap), 1);
    EXPECT_EQ(context_->vauxTap, previewTap);

    ASSERT_EQ(PutTransportMode(*context_, ED_MODE_PLAY), S_OK);
    ASSERT_EQ(BindVideoWindow(*context_, window_.hWnd()), S_OK);
    ASSERT_TRUE(SUCCEEDED(RunGraph(*context_)));
    SimulatedClock::Advance(1000);
    // Both shots of the tape were recorded in year 4, so this shows that a date arrived from the
    // tape, not which shot it came from.
    EXPECT_EQ(DecodeDVDate(ReadVauxArea()).year, 4);
    EXPECT_TRUE(surface_->Visible());
    StopGraph(*context_);
    auto avi = formats::DvAviReader::open(File("after-preview"));
    ASSERT_TRUE(avi) << avi.status().message();
    // One second of 525/60 video is about 30 frames; the tolerance of 2 covers starting and
    // stopping.
    EXPECT_NEAR(double((*avi)->frameCount()), 30, 2);
}

TEST_F(GraphContextTest, MixingRendererTakesOverTheVideoLink) {
    ASSERT_EQ(BuildPreviewGraph(*context_), S_OK);
    ASSERT_EQ(CountOf(Graph(), CLSID_VideoRenderer), 1);
    // The result is 0 whether a renderer was replaced or there was none to replace, so only the
    // filter counts prove the exchange.
    EXPECT_EQ(UseMixingRenderer(*context_), 0);
    EXPECT_EQ(CountOf(Graph(), CLSID_VideoRenderer), 0);
    EXPECT_EQ(CountOf(Graph(), CLSID_VideoMixingRenderer), 1);
    EXPECT_EQ(UseMixingRenderer(*context_), 0) << "nothing left to replace";
    ASSERT_EQ(BindVideoWindow(*context_, window_.hWnd()), S_OK);
    ASSERT_EQ(PutTransportMode(*context_, ED_MODE_PLAY), S_OK);
    ASSERT_TRUE(SUCCEEDED(RunGraph(*context_)));
    SimulatedClock::Advance(500);
    // 500 ms hold about 15 frames, so more than 10 leaves room for the start.
    EXPECT_GT(surface_->FrameCount(), 10) << "the picture goes on through the new renderer";
    StopGraph(*context_);
}

TEST_F(GraphContextTest, WithoutAGraphTheOperationsFailCleanly) {
    // Created but never passed to InitContext, so it has no graph.
    auto empty = CreateContext();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(FAILED(BuildPreviewGraph(*empty)));
    // Starts as true so that the check below proves the failing call itself writes false.
    bool built = true;
    EXPECT_TRUE(FAILED(BuildType1Capture(*empty, File("x"), &built)));
    EXPECT_FALSE(built);
    EXPECT_EQ(InsertVauxTap(*empty), 1);
    EXPECT_EQ(ApplyDecodeSize(*empty), -1);
    EXPECT_EQ(UseMixingRenderer(*empty), 0);
    EXPECT_TRUE(FAILED(RunGraph(*empty)));
    EXPECT_TRUE(FAILED(BindVideoWindow(*empty, window_.hWnd())));
    // This 1 is a plain result code: FAILED would take it for success, so the exact value is
    // compared.
    EXPECT_EQ(PutTransportMode(*empty, ED_MODE_PLAY), 1);
    LONG dropped = 0, delivered = 0;
    EXPECT_TRUE(FAILED(QueryDroppedFrames(*empty, &dropped, &delivered)));
    FreeContext(empty);
    EXPECT_FALSE(empty);
}

TEST(FirstCharacters, CountsSurrogatePairsAsOneCharacter) {
    const struct {
        std::u16string_view text;
        std::size_t count;
        std::u16string_view kept;
    } cases[] = {
        {u"abc", 2, u"ab"},
        {u"abc", 3, u"abc"},
        {u"abc", 9, u"abc"},
        {u"", 1, u""},
        {u"a\U0001F600b", 2, u"a\U0001F600"},  // the pair stays whole
        {u"\U0001F600", 0, u""},
        {u"撮影日", 2, u"撮影"},
    };
    for (const auto& c : cases) EXPECT_EQ(FirstCharacters(c.text, c.count), c.kept);
}

class SharedContextTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InsertTape(TwoShotTape(60));
    }
};

TEST_F(SharedContextTest, ASecondObjectSharesTheContextAndTheLastOneFreesIt) {
    auto first = Create<IVideoCapture>(CLSID_VideoCapture);
    LONG ret = -1;
    ASSERT_EQ(first->initialize(&ret), S_OK);
    ASSERT_EQ(ret, 0);
    const GraphContext* shared = captureContext.get();
    {
        // The second object is never initialised, so the graph found below can only be the one the
        // first object set up.
        auto second = Create<IVideoCapture>(CLSID_VideoCapture);
        EXPECT_EQ(captureContext.get(), shared) << "not replaced";
        EXPECT_TRUE(captureContext->graph) << "still initialised";
    }
    EXPECT_EQ(captureContext.get(), shared) << "the first object keeps it";
    first.Reset();
    EXPECT_FALSE(captureContext);
}

TEST_F(SharedContextTest, ReleasingTheObjectWhileRecordingEndsTheCaptureCleanly) {
    const std::string file = File("released");
    {
        auto cap = Create<IVideoCapture>(CLSID_VideoCapture);
        LONG ret = -1;
        cap->initialize(&ret);
        cap->put_OutputFilename(kt::com::BStr::FromAnsi(file).Get());
        ASSERT_EQ(cap->Record(&ret), S_OK);
        ASSERT_EQ(ret, 0);
        // No Stop follows: leaving the scope drops the only reference with the recording still
        // running, and that release has to finish the file.
        SimulatedClock::Advance(1000);
    }
    EXPECT_EQ(dropTimerId, 0u) << "no timer calling into a library that may go";
    EXPECT_FALSE(captureContext);
    // Gives a timer left behind the chance to fire after the object has gone.
    SimulatedClock::Advance(200);
    auto avi = formats::DvAviReader::open(file);
    ASSERT_TRUE(avi) << avi.status().message();
    EXPECT_NEAR(double((*avi)->frameCount()), 30, 2);
}

}  // namespace
}  // namespace streva::testing
