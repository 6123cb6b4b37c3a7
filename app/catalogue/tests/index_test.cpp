/// Tests of the thumbnail index "_video.xml".
#include <gtest/gtest.h>

#include "app/catalogue/index_xml.h"
#include "app/catalogue/paths.h"
#include "app/catalogue/tests/catalogue_fixture.h"

namespace kt::catalogue::testing {
namespace {

TEST_F(CatalogueTest, IndexIsWrittenByteForByte) {
    TwoScenes();
    sceneList.emplace_back();  // an entry being filled is not a scene
    sceneList.back().mediaTime = 99999;
    std::string index = Path("trip/_video.xml");
    fs::create_directory(Path("trip"));
    ASSERT_TRUE(WriteIndexXML(index, Path("trip.avi")).ok());
    EXPECT_EQ(Read(index), Data("two_scenes.xml"));

    // Written again for another list: only the new document remains.
    ResetSceneList();
    snapshotWidth = 160;
    snapshotHeight = 120;
    ASSERT_TRUE(WriteIndexXML(index, Path("trip.avi")).ok());
    EXPECT_EQ(Read(index),
              "<thumbnails><prop><folder>trip</folder><media>../trip</media>"
              "<size width=\"160\" height=\"120\"/><imagefolder>_images</imagefolder>"
              "<extension>jpg</extension></prop><clips/></thumbnails>");
}

TEST_F(CatalogueTest, IndexClipWithoutThumbnailsAndUpperCaseExtension) {
    AddScene(83500, 0, "00000100", {99, 1, 2, 0, 0, 9});  // thumbCount 0
    ASSERT_TRUE(WriteIndexXML(Path("_video.xml"), "/v/TRIP.AVI").ok());
    EXPECT_EQ(Read(Path("_video.xml")),
              "<thumbnails><prop><folder>TRIP_AVI</folder><media>../TRIP_AVI</media>"
              "<size width=\"90\" height=\"60\"/><imagefolder>_images</imagefolder>"
              "<extension>jpg</extension></prop><clips><clip><mediatime>83500</mediatime>"
              "<timecode>00:00:01:00</timecode><date year=\"99\" month=\"01\" day=\"02\"/>"
              "<time hour=\"00\" minute=\"00\" second=\"09\"/><images/></clip></clips>"
              "</thumbnails>");
}

TEST_F(CatalogueTest, IndexNamesTheCatalogueFolderOfAnyVideoName) {
    const struct {
        const char* video;
        const char* folder;
    } cases[] = {
        // Characters special to XML, HTML, URLs and shells are text like any other.
        {"/v/a&b <\"c'> #1 %41 ?$(rm -rf x);`id`.avi",
         "a&amp;b &lt;\"c'&gt; #1 %41 ?$(rm -rf x);`id`"},
        {"/v/dv 04年05月06日12時34分56秒 撮影.avi", "dv 04年05月06日12時34分56秒 撮影"},
        // Any extension goes, as in the catalogue folder's name; one with capitals stays after
        // an underscore.
        {"/v/clip.dv", "clip"},
        {"/v/clip.DV", "clip_DV"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteIndexXML(Path("_video.xml"), c.video).ok()) << c.video;
        std::string xml = Read(Path("_video.xml"));
        EXPECT_NE(xml.find(std::string("<folder>") + c.folder + "</folder><media>../" + c.folder +
                           "</media>"),
                  std::string::npos)
            << xml;
        auto back = kt::xml::XmlDocument::LoadFile(Path("_video.xml"));
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(back->SelectSingleNode("/thumbnails/prop/folder")->Text(),
                  FileName(*CatalogueBasePath(c.video)));
    }
    // A name that gives no catalogue folder gives no index.
    EXPECT_FALSE(WriteIndexXML(Path("_video.xml"), "/v/...avi").ok());
}

TEST_F(CatalogueTest, IndexFailuresLeaveThePreviousIndex) {
    TwoScenes();
    std::string index = Write("_video.xml", "<previous/>");
    // A name XML cannot carry (a control character) fails the save.
    EXPECT_FALSE(WriteIndexXML(index, "/v/bell\x07.avi").ok());
    EXPECT_EQ(Read(index), "<previous/>");
    // A folder that cannot be written: a file stands where the folder should be.
    auto blocked = WriteIndexXML(index + "/_video.xml", "/v/trip.avi");
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().message.find("_video.xml"), std::string::npos);
    EXPECT_EQ(Read(index), "<previous/>");
}

}  // namespace
}  // namespace kt::catalogue::testing
