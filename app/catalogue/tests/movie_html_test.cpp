/// Tests of the thumbnail plan and of the catalogue production with a fake frame grabber.
#include "app/catalogue/movie_html.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "app/catalogue/pages.h"
#include "app/catalogue/tests/catalogue_fixture.h"

namespace kt::catalogue::testing {
namespace {

using Times = std::vector<LONG>;

// The result is empty when the rounded value does not fit a LONG: 2147483647.4 rounds down to the
// largest one and passes, while 2147483648.0 is one too many. NaN and infinity have no rounded
// value either.
TEST(ThumbnailPlan, RoundsHalvesToEven) {
    const struct {
        double x;
        std::optional<LONG> r;
    } cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {0.5, 0},
        {1.5, 2},
        {1.49, 1},
        {333.33, 333},
        {-0.6, -1},
        {2147483647.4, 2147483647},
        {2147483648.0, std::nullopt},
        {std::nan(""), std::nullopt},
        {INFINITY, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.x), c.r) << c.x;
}

/// A scene list as starts and lengths, planned; the counts and times per scene.
struct PlanCase {
    const char* what;
    std::vector<std::pair<LONG, LONG>> scenes;  // mediaTime, length
    // Handed to PlanThumbnails in this order, the maximum before the minimum.
    LONG duration, maximum, minimum;
    std::vector<Times> times;  // empty: the plan fails
};

// The shortest scene gets the minimum and the longest the maximum. For 10 s, 20 s and 40 s with 5
// and 1 the counts are 1, 2 and 5; linear interpolation gives the middle scene 1 + 4 * 10/30 =
// 2.33, so 2. The overflow case takes the extremes of LONG, whose difference no LONG can hold.
TEST(ThumbnailPlan, Cases) {
    // The step is rounded once and then multiplied: 1000 ms in 3 parts is a step of 333, so the
    // third time is 60666 and not 60667. Halves show in the steps 5/2 = 2 and 7/2 = 4. Times are
    // held between the scene's start and the last millisecond of the file: 5 ms in 7 parts gives a
    // step of 1, and 105 and 106 become 104.
    const PlanCase cases[] = {
        {"equal counts whatever the length",
         {{0, 1000}, {1000, 9000}},
         10000,
         2,
         2,
         {{0, 500}, {1000, 5500}}},
        {"counts in proportion to the length: 10 s, 20 s, 40 s with 5 and 1",
         {{0, 10000}, {10000, 20000}, {30000, 40000}},
         70000,
         5,
         1,
         {{0}, {10000, 20000}, {30000, 38000, 46000, 54000, 62000}}},
        {"scenes of one length get the maximum",
         {{0, 5000}, {5000, 5000}},
         10000,
         8,
         2,
         {{0, 625, 1250, 1875, 2500, 3125, 3750, 4375},
          {5000, 5625, 6250, 6875, 7500, 8125, 8750, 9375}}},
        {"a 1000 ms scene with 3 thumbnails at 60000",
         {{60000, 1000}},
         61000,
         3,
         3,
         {{60000, 60333, 60666}}},
        {"a minimum of 0 gives the shortest scene none",
         {{0, 1000}, {1000, 4000}},
         5000,
         4,
         0,
         {{}, {1000, 2000, 3000, 4000}}},
        {"spacing rounds halves to even", {{0, 5}, {5, 7}}, 12, 2, 2, {{0, 2}, {5, 9}}},
        {"101 thumbnails fit", {{0, 101000}}, 101000, 101, 101, {{}}},
        {"102 thumbnails fail", {{0, 102000}}, 102000, 102, 102, {}},
        {"counts that overflow fail",
         {{0, 0}, {0, 1000}},
         1000,
         std::numeric_limits<LONG>::max(),
         std::numeric_limits<LONG>::min(),
         {}},
        // A duration short of the last scene's start: nothing before the start.
        {"duration before the last start",
         {{0, 90000}, {90000, -10000}},
         80000,
         2,
         2,
         {{0, 45000}, {90000, 90000}}},
        // A last scene shorter than its count: nothing past the end of the file.
        {"tiny last scene", {{100, 5}}, 105, 7, 7, {{100, 101, 102, 103, 104, 104, 104}}},
        {"no scenes", {}, 0, 10, 10, {}},
    };
    for (const PlanCase& c : cases) {
        std::vector<SceneRecord> scenes;
        for (auto [start, length] : c.scenes) {
            scenes.emplace_back();
            scenes.back().mediaTime = start;
            scenes.back().length = length;
        }
        // The plan is written into the records themselves, as thumbCount and thumbTimes, which the
        // checks below read.
        bool ok = PlanThumbnails(scenes, c.duration, c.maximum, c.minimum);
        // An empty list of times means failure only when there are scenes; planning no scenes at
        // all succeeds.
        bool expectOk = !c.times.empty() || c.scenes.empty();
        ASSERT_EQ(ok, expectOk) << c.what;
        if (!ok || c.times.empty()) continue;
        // One scene with one empty list marks the case of 101 thumbnails, where only the count is
        // compared. The case with a minimum of 0 also holds an empty list, but it has two scenes
        // and so goes on to the full comparison.
        if (c.times.size() == 1 && c.times[0].empty() && c.scenes.size() == 1) {
            EXPECT_EQ(scenes[0].thumbCount, c.maximum) << c.what;  // counted, not listed
            continue;
        }
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            // Only the first thumbCount entries belong to the plan. The lower bound of 0 keeps the
            // range valid should a count be negative.
            Times planned(scenes[i].thumbTimes.begin(),
                          scenes[i].thumbTimes.begin() + std::max<LONG>(scenes[i].thumbCount, 0));
            EXPECT_EQ(planned, c.times[i]) << c.what << ", scene " << i;
        }
    }
}

// Runs MovieHTML against a host that records messages and progress and a grabber that records its
// calls. The scene list and the snapshot settings are shared globals, so a test fills them before
// it calls Produce. A test that produces more than once replaces host and grabber in between,
// because the checks count messages and calls from zero.
class MovieHtmlTest : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        grabber = FakeGrabber::Make();
        video = Path("trip.avi");
    }
    // The size and the three numbers after it reach the grabber unchanged, as the arguments 90,
    // 60, 30, 0, 60 of each GrabToFile. Only the duration affects the plan.
    std::string Produce(LONG duration) {
        return MovieHTML(host, grabber.Get(), video, snapshotWidth, snapshotHeight, 30, 0, 60,
                         duration);
    }
    /// Scenes at 0 and 60000 ms of a 90000 ms file, two thumbnails each.
    void Scenes() {
        AddScene(0, 60000, "01234515", {5, 3, 12, 10, 15, 30});
        AddScene(60000, 30000, "01244515", {5, 3, 12, 11, 2, 7});
        // With equal bounds both scenes get two thumbnails although one is twice as long. The
        // steps are 60000/2 and 30000/2, so the times are 0, 30000, 60000 and 75000.
        maxNumSnapshots = minNumSnapshots = 2;
    }
    // Needs a host without earlier messages, since exactly one is expected. The ASSERT protects
    // the indexing below it, but it leaves only this helper; the calling test goes on.
    void ExpectFailed(const std::string& what, const std::string& result) {
        EXPECT_EQ(result, "") << what;
        ASSERT_EQ(host.messages.size(), 1u) << what;
        EXPECT_EQ(host.messages[0].first, kProductionError) << what;
        EXPECT_EQ(host.messages[0].second, MessageIcon::Error) << what;
        EXPECT_FALSE(fs::exists(Path("trip/_video.xml"))) << what;
        EXPECT_FALSE(fs::exists(Path("trip.htm"))) << what;
    }

    FakeHost host;
    ComPtr<FakeGrabber> grabber;
    std::string video;
};

TEST_F(MovieHtmlTest, GrabsEveryThumbnailThenWritesTheIndexAndThePage) {
    Scenes();
    EXPECT_EQ(Produce(90000), Path("trip.htm"));
    EXPECT_TRUE(host.messages.empty());

    // OpenMedia, then a grab and a seek 33 ms later for each planned time.
    ASSERT_EQ(grabber->calls.size(), 9u);
    EXPECT_EQ(grabber->calls[0].method, "OpenMedia");
    EXPECT_EQ(grabber->calls[0].path, video);
    EXPECT_EQ(grabber->calls[0].args, (Times{1}));
    const LONG times[] = {0, 30000, 60000, 75000};
    for (int k = 0; k < 4; ++k) {
        // Call 0 is OpenMedia, so the pairs start at 1: for k = 3 the grab is call 7 and its seek
        // is call 8.
        const auto& grab = grabber->calls[1 + 2 * k];
        const auto& seek = grabber->calls[2 + 2 * k];
        EXPECT_EQ(grab.method, "GrabToFile");
        EXPECT_EQ(grab.path, Path("trip/_images/" + std::to_string(times[k]) + ".jpg"));
        EXPECT_EQ(grab.strings, (std::vector<std::string>{"", ""}));
        EXPECT_EQ(grab.args, (Times{90, 60, 30, 0, 60}));
        EXPECT_EQ(seek.method, "SeekMedia");
        // The seek starts from the planned time and not from where the last grab ended, so the
        // last one goes to 75033.
        EXPECT_EQ(seek.args, (Times{times[k] + 33, -1, -1, 0}));
        EXPECT_TRUE(fs::exists(grab.path));
    }
    // The percentage counts the scenes already finished, so it starts at 0 and 100 is not
    // reported. Pending events run once for each of the two scenes.
    EXPECT_EQ(host.progress, (std::vector<std::string>{"0% 完了", "50% 完了"}));
    EXPECT_EQ(host.pendingEventRuns, 2);
    // The plan is kept in the scene list and in the index; the page is made from it.
    EXPECT_EQ(sceneList[1].thumbCount, 2);
    EXPECT_EQ(sceneList[1].thumbTimes[1], 75000);
    std::string index = Read(Path("trip/_video.xml"));
    EXPECT_NE(index.find("<images><image>60000</image><image>75000</image></images>"),
              std::string::npos);
    EXPECT_NE(Read(Path("trip.htm")).find("./trip/_images/75000.jpg"), std::string::npos);
}

// The file is opened even with nothing to grab, and the image folder is made although it stays
// empty.
TEST_F(MovieHtmlTest, NoScenesGiveAnEmptyCatalogue) {
    EXPECT_EQ(Produce(90000), Path("trip.htm"));
    EXPECT_EQ(grabber->calls.size(), 1u);  // OpenMedia only
    EXPECT_TRUE(host.progress.empty());
    EXPECT_NE(Read(Path("trip/_video.xml")).find("<clips/>"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(Path("trip/_images")));
    EXPECT_TRUE(fs::exists(Path("trip.htm")));
}

TEST_F(MovieHtmlTest, ProgressAfterEachScene) {
    for (LONG i = 0; i < 4; ++i) AddScene(i * 1000, 1000, "00000000", {5, 1, 1, 1, 0, i});
    maxNumSnapshots = minNumSnapshots = 1;
    EXPECT_EQ(Produce(4000), Path("trip.htm"));
    EXPECT_EQ(host.progress,
              (std::vector<std::string>{"0% 完了", "25% 完了", "50% 完了", "75% 完了"}));
}

TEST_F(MovieHtmlTest, AStatusOtherThanZeroStopsGrabbingButNotThePlan) {
    Scenes();
    // The grabs at 0 and 30000 happen, and the seek after the second one ends the grabbing. The
    // index still lists 75000, a thumbnail that was planned but has no picture.
    grabber->seeksBeforeEnd = 1;  // the second seek reports the end
    EXPECT_EQ(Produce(90000), Path("trip.htm"));
    EXPECT_EQ(grabber->Count("GrabToFile"), 2);
    EXPECT_EQ(grabber->Count("SeekMedia"), 2);
    EXPECT_NE(Read(Path("trip/_video.xml")).find("<image>75000</image>"), std::string::npos);

    // A file that does not open: no grab at all, the catalogue all the same.
    fs::remove_all(Path("trip"));
    // With the first run's page and folder gone, the checks below can only be met by files of the
    // second run.
    fs::remove(Path("trip.htm"));
    grabber = FakeGrabber::Make();
    // A status is not a failed call: a nonzero status still yields a catalogue without messages,
    // whereas a call that fails, as failAtCall makes it, ends the production with an error.
    grabber->openStatus = 1;
    EXPECT_EQ(Produce(90000), Path("trip.htm"));
    EXPECT_EQ(grabber->calls.size(), 1u);
    EXPECT_TRUE(fs::exists(Path("trip/_video.xml")));
    EXPECT_TRUE(fs::exists(Path("trip.htm")));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MovieHtmlTest, FailuresStopWithTheErrorAndWriteNoIndexOrPage) {
    const struct {
        const char* what;
        // Counted from 0 over all grabber calls: 0 is OpenMedia, 1 and 2 are the grab and seek for
        // time 0, 3 and 4 those for 30000.
        int failAtCall;  // -1: none
        LONG maximum;
        bool noGrabber;
        bool blockFolder;
    } cases[] = {
        {"OpenMedia fails", 0, 2, false, false},
        {"GrabToFile fails", 3, 2, false, false},
        {"SeekMedia fails", 4, 2, false, false},
        {"more than 101 thumbnails", -1, 200, false, false},
        {"no grabber", -1, 2, true, false},
        {"the catalogue folder cannot be made", -1, 2, false, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(Path("trip"));
        // Scenes() appends, so without the reset each round would add two more scenes to those of
        // the round before.
        ResetSceneList();
        Scenes();
        // Must follow Scenes(), which sets both bounds to 2. With 200 for both, each scene would
        // need more than the 101 thumbnails a plan can hold.
        maxNumSnapshots = minNumSnapshots = c.maximum;
        grabber = FakeGrabber::Make();
        grabber->failAtCall = c.failAtCall;
        host = FakeHost{};
        if (c.blockFolder) Write("trip", "a file where the folder should be");
        // Called directly and not through Produce, which has no way to pass a null grabber.
        std::string result =
            MovieHTML(host, c.noGrabber ? nullptr : grabber.Get(), video, 90, 60, 30, 0, 60, 90000);
        ExpectFailed(c.what, result);
        if (c.failAtCall == 3) {  // the thumbnail finished before the failure stays
            EXPECT_TRUE(fs::exists(Path("trip/_images/0.jpg"))) << c.what;
        }
        fs::remove_all(Path("trip"));
    }
}

TEST_F(MovieHtmlTest, ASceneCountBeyondTheListIsAnError) {
    Scenes();
    // The list holds two scenes. The mismatch has to be found before the file is opened, as no
    // grabber call is allowed.
    sceneCount = 5;
    ExpectFailed("scene count", Produce(90000));
    EXPECT_EQ(grabber->calls.size(), 0u);
}

TEST_F(MovieHtmlTest, HandlersRunInThePausesCannotChangeTheCatalogue) {
    Scenes();
    // The hook empties the global list during the first pause, while the second scene is still to
    // be grabbed. Production must therefore hold its own scenes by then, or the four grabs and the
    // second clip would be lost.
    host.onPendingEvents = [] { ResetSceneList(); };  // a new capture starts meanwhile
    EXPECT_EQ(Produce(90000), Path("trip.htm"));
    EXPECT_EQ(grabber->Count("GrabToFile"), 4);
    std::string index = Read(Path("trip/_video.xml"));
    EXPECT_NE(index.find("<mediatime>60000</mediatime>"), std::string::npos) << index;
}

TEST_F(MovieHtmlTest, PageSetsAndTheirFailuresKeepTheResult) {
    Scenes();
    host.pageSet = 2;
    xslFilename = StylesheetName("missing.xsl");
    // The returned path names the page even when its stylesheet failed and no such file exists;
    // the message is the only sign. The other pages of the set are still written.
    EXPECT_EQ(Produce(90000), Path("trip.htm"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, kXmlModuleError);
    EXPECT_FALSE(fs::exists(Path("trip.htm")));
    EXPECT_TRUE(fs::exists(Path("trip/_video.htm")));
    EXPECT_TRUE(fs::exists(Path("trip/_video.asx")));
}

TEST_F(MovieHtmlTest, EveryVideoNameGetsACatalogueOfItsOwnBesideIt) {
    // The files are there, as they are when a catalogue is made: a folder named as the file
    // itself cannot be made. A raw DV file catalogues like an AVI; files whose names differ
    // only in case keep their catalogues apart.
    const struct {
        const char* video;
        const char* base;
    } cases[] = {
        {"tape.dv", "tape"},
        {"trip.avi", "trip"},
        {"trip.AVI", "trip_AVI"},
        {"tape.DV", "tape_DV"},
    };
    Scenes();
    // All four videos exist before the first production, so a catalogue that strayed onto a
    // neighbour's name would meet a real file.
    for (const auto& c : cases) Write(c.video, "DV");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        host = FakeHost{};
        grabber = FakeGrabber::Make();
        video = Path(c.video);
        EXPECT_EQ(Produce(90000), Path(std::string(c.base) + ".htm"));
        EXPECT_TRUE(host.messages.empty());
        EXPECT_TRUE(fs::is_regular_file(Path(c.video))) << "the video stays as it was";
        EXPECT_EQ(grabber->calls[1].path, Path(std::string(c.base) + "/_images/0.jpg"));
        const std::string index = Read(Path(std::string(c.base) + "/_video.xml"));
        EXPECT_NE(index.find(std::string("<folder>") + c.base + "</folder>"), std::string::npos)
            << index;
    }
}

TEST_F(MovieHtmlTest, ANameThatLeavesNoCatalogueFolderIsRefused) {
    // "...avi" would put its catalogue into the folder above as "..", over the catalogue
    // there; ".avi" into the file itself.
    Scenes();
    fs::create_directories(Path("sub"));
    for (const char* name : {"sub/...avi", "sub/..avi", "sub/.avi", "sub/tape"}) {
        SCOPED_TRACE(name);
        Write(name, "DV");
        host = FakeHost{};
        grabber = FakeGrabber::Make();
        video = Path(name);
        EXPECT_EQ(Produce(90000), "");
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].first, kProductionError);
        // The name is refused before the file is opened.
        EXPECT_TRUE(grabber->calls.empty());
    }
    // Without its extension "sub/...avi" is "sub/..", whose index would be this one in the test
    // folder; "sub/..avi" is "sub/.", whose index would be the next one.
    EXPECT_FALSE(fs::exists(Path("_video.xml")));
    EXPECT_FALSE(fs::exists(Path("sub/_video.xml")));
    EXPECT_FALSE(fs::exists(Path("_images")));
    EXPECT_FALSE(fs::exists(Path("sub.htm")));
}

TEST_F(MovieHtmlTest, ANewCatalogueRemovesWhatTheOldOneLeftAndNothingElse) {
    Scenes();
    // This page set also writes _video.htm and _video.asx, which the later run with page set 0 has
    // to clear away.
    host.pageSet = 2;
    ASSERT_EQ(Produce(90000), Path("trip.htm"));
    ASSERT_TRUE(fs::exists(Path("trip/_images/75000.jpg")));
    ASSERT_TRUE(fs::exists(Path("trip/_video.asx")));
    // What the user keeps in the folder, and names the catalogue does not make.
    const char* kept[] = {"trip/notes.txt",         "trip/_images/cover.jpg",
                          "trip/_images/007.jpg",   "trip/_images/75000.jpeg",
                          "trip/_images/75000.JPG", "trip/_images/1.5.jpg"};
    // The names in _images come close to a thumbnail's but are not a plain decimal time with
    // ".jpg": 007 has leading zeros, 1.5 is no whole number, and the ending differs in the others.
    for (const char* name : kept) Write(name, "mine");
    fs::create_directories(Path("trip/_images/123.jpg"));  // a folder of a thumbnail's name
    Write("elsewhere.jpg", "target");
    // The name fits a thumbnail exactly, so only its being a link saves it.
    fs::create_symlink(Path("elsewhere.jpg"), Path("trip/_images/45000.jpg"));

    // One scene of one thumbnail, with the built-in page only.
    ResetSceneList();
    AddScene(0, 90000, "01234515", {5, 3, 12, 10, 15, 30});
    maxNumSnapshots = minNumSnapshots = 1;
    host = FakeHost{};
    host.pageSet = 0;
    grabber = FakeGrabber::Make();
    ASSERT_EQ(Produce(90000), Path("trip.htm"));

    std::set<std::string> images;
    for (const auto& entry : fs::directory_iterator(Path("trip/_images")))
        images.insert(entry.path().filename().string());
    // The new plan has only time 0. Of the old pictures 30000, 60000 and 75000 are gone and 0.jpg
    // is written anew.
    EXPECT_EQ(images, (std::set<std::string>{"0.jpg", "cover.jpg", "007.jpg", "75000.jpeg",
                                             "75000.JPG", "1.5.jpg", "123.jpg", "45000.jpg"}));
    EXPECT_TRUE(fs::is_symlink(Path("trip/_images/45000.jpg"))) << "a link is not the catalogue's";
    EXPECT_EQ(Read(Path("elsewhere.jpg")), "target");
    EXPECT_FALSE(fs::exists(Path("trip/_video.htm")));
    EXPECT_FALSE(fs::exists(Path("trip/_video.asx")));
    for (const char* name : kept) EXPECT_EQ(Read(Path(name)), "mine") << name;
    EXPECT_TRUE(fs::exists(Path("trip/_video.xml")));

    // An image folder that is a link to another folder: nothing there is removed.
    fs::remove_all(Path("trip/_images"));
    fs::create_directories(Path("shared"));
    Write("shared/30000.jpg", "someone else's");
    fs::create_directory_symlink(Path("shared"), Path("trip/_images"));
    host = FakeHost{};
    grabber = FakeGrabber::Make();
    ASSERT_EQ(Produce(90000), Path("trip.htm"));
    EXPECT_EQ(Read(Path("shared/30000.jpg")), "someone else's");
    // Removes the link itself and not the folder it points to. The next production then makes a
    // real image folder, which the last check needs.
    fs::remove(Path("trip/_images"));
    host = FakeHost{};
    grabber = FakeGrabber::Make();
    ASSERT_EQ(Produce(90000), Path("trip.htm"));

    // A production that fails leaves the earlier catalogue as it was.
    grabber = FakeGrabber::Make();
    grabber->failAtCall = 0;
    host = FakeHost{};
    EXPECT_EQ(Produce(90000), "");
    EXPECT_TRUE(fs::exists(Path("trip/_images/0.jpg")));
}

}  // namespace
}  // namespace kt::catalogue::testing
