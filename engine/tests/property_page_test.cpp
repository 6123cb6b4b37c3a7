/// ShowPropertyPageByName: compressors found by friendly name in the video, then the audio
/// category, their pages shown in a modal frame, and the graph emptied afterwards.
#include <gtest/gtest.h>

#include "engine/graph_context.h"
#include "engine/tests/engine_testing.h"
#include "platform/media/property_frame.h"
#include "platform/media/uuids.h"

namespace streva::testing {
namespace {

// Puts a recorder in place of the property frame service, so a request that would open a modal
// frame lands in shown_ and returns S_OK at once. The tests call ShowPropertyPageByName through
// Show() and then look at the recorded requests and at the graph, where the virtual deck's filter
// tells whether it was emptied. Initialize() must come before a successful show, which itself
// removes the filters, so showing another page takes a new Initialize().
class PropertyPageTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InsertTape(TwoShotTape(30));
        kt::media::SetPropertyFrameService([this](const kt::media::PropertyFrameRequest& r) {
            shown_.push_back(r);
            return S_OK;
        });
        cap_ = Create<IVideoCapture>(CLSID_VideoCapture);
    }
    void TearDown() override {
        // The recorder captures this, so it is removed before the fixture goes away.
        kt::media::SetPropertyFrameService({});
        cap_.Reset();
        EngineTest::TearDown();
    }
    LONG Show(const char16_t* name) {
        // Null and empty names are separate cases: null picks the first video compressor, while an
        // empty text finds nothing and gives -1.
        kt::com::BStr text = name ? kt::com::BStr(name) : kt::com::BStr();
        // 99 is neither 0 nor -1, so a result that was never written fails either expectation.
        LONG ret = 99;
        EXPECT_EQ(cap_->ShowPropertyPageByName(text.Get(), &ret), S_OK);
        return ret;
    }
    LONG Initialize() {
        LONG ret = -1;
        EXPECT_EQ(cap_->initialize(&ret), S_OK);
        return ret;
    }

    ComPtr<IVideoCapture> cap_;
    std::vector<kt::media::PropertyFrameRequest> shown_;
};

TEST_F(PropertyPageTest, ShowsThePagesOfACompressorByName) {
    const struct {
        const char16_t* name;
        const char16_t* caption;
        CLSID page;
    } cases[] = {
        {u"MJPEG Compressor", u"MJPEG Compressor", CLSID_KtMjpegPropertyPage},
        {u"IMA ADPCM", u"IMA ADPCM", CLSID_KtAdpcmPropertyPage},    // the audio category
        {nullptr, u"MJPEG Compressor", CLSID_KtMjpegPropertyPage},  // the first video one
    };
    for (const auto& c : cases) {
        // The previous round emptied the graph, so each case starts from a fresh one.
        ASSERT_EQ(Initialize(), 0);
        shown_.clear();
        EXPECT_EQ(Show(c.name), 0) << (c.name ? "named" : "null");
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].owner, 0u);
        EXPECT_EQ(shown_[0].x, 0u);
        EXPECT_EQ(shown_[0].caption, c.caption);
        EXPECT_EQ(shown_[0].objects.size(), 1u);
        ASSERT_EQ(shown_[0].pages.size(), 1u);
        EXPECT_EQ(shown_[0].pages[0], c.page);
        EXPECT_EQ(shown_[0].locale, 0u);
        // Every filter has left the graph, the device too.
        EXPECT_FALSE(
            FindFilterByClass(captureContext->graph.Get(), kt::media::deck::CLSID_KtVirtualDeck));
    }
}

TEST_F(PropertyPageTest, UnknownNamesAndMissingContextsGiveMinusOne) {
    EXPECT_EQ(Show(u"MJPEG Compressor"), -1) << "not initialised: no graph";
    ASSERT_EQ(Initialize(), 0);
    // The names differ in case, are empty or are only a prefix, so a friendly name must match
    // whole and exactly.
    for (const char16_t* name : {u"mjpeg compressor", u"", u"MJPEG"}) EXPECT_EQ(Show(name), -1);
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(
        FindFilterByClass(captureContext->graph.Get(), kt::media::deck::CLSID_KtVirtualDeck))
        << "a name not found leaves the graph alone";
}

TEST_F(PropertyPageTest, StopAfterwardsBuildsAWorkingGraphAgain) {
    ASSERT_EQ(Initialize(), 0);
    ASSERT_EQ(Show(u"IMA ADPCM"), 0);
    LONG ret = -1;
    // Show() has just emptied the graph, so the deck found below can only come from the rebuild in
    // Stop.
    ASSERT_EQ(cap_->Stop(&ret), S_OK);
    EXPECT_EQ(ret, 0);
    EXPECT_TRUE(
        FindFilterByClass(captureContext->graph.Get(), kt::media::deck::CLSID_KtVirtualDeck));
}

}  // namespace
}  // namespace streva::testing
