/// Tests of the path helpers and the timecode text of a scene.
#include "app/catalogue/paths.h"

#include <gtest/gtest.h>

#include "app/catalogue/scene_list.h"
#include "app/catalogue/tests/catalogue_fixture.h"

namespace kt::catalogue::testing {
namespace {

TEST(PathHelpers, StripAviExtension) {
    const struct {
        const char* path;
        const char* stripped;
    } cases[] = {
        {"/v/trip.avi", "/v/trip"},
        {"/v/trip.AVI", "/v/trip"},
        {"/v/trip.aVi", "/v/trip"},
        {"x.avi", "x"},
        {".avi", ".avi"},
        {"avi", "avi"},
        {"/v/clip.dv", "/v/clip.dv"},
        {"/v/trip.avi.bak", "/v/trip.avi.bak"},
        {"/v/tripavi", "/v/tripavi"},
        {"/v/t.2004.avi", "/v/t.2004"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripAviExtension(c.path), c.stripped) << c.path;
}

TEST(PathHelpers, CatalogueBasePath) {
    const struct {
        const char* video;
        const char* base;  // nullptr: no catalogue folder of its own
    } cases[] = {
        {"/v/trip.avi", "/v/trip"},  // as catalogues made before keep it
        {"trip.avi", "trip"},
        {"/v/t.2004.avi", "/v/t.2004"},
        {"/v/tape.dv", "/v/tape"},  // raw DV, or any lower-case extension
        {"/v/tape.dif", "/v/tape"},
        // Names that differ only in case keep catalogues of their own.
        {"/v/trip.AVI", "/v/trip_AVI"},
        {"/v/trip.Avi", "/v/trip_Avi"},
        {"/v/tape.DV", "/v/tape_DV"},
        {"/v/TRIP.avi", "/v/TRIP"},
        {"/v/.hidden.avi", "/v/.hidden"},
        // Nothing that would land in the folder above, the folder itself or the file.
        {"/v/...avi", nullptr},
        {"/v/..avi", nullptr},
        {"/v/.avi", nullptr},
        {"/v/...AVI", nullptr},
        {"/v/tape", nullptr},
        {"/v/tape.", nullptr},
        {"/v/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto base = CatalogueBasePath(c.video);
        if (c.base)
            EXPECT_EQ(base, std::optional<std::string>(c.base)) << c.video;
        else
            EXPECT_EQ(base, std::nullopt) << c.video;
    }
}

TEST(PathHelpers, NamesAndSeparators) {
    EXPECT_EQ(RemoveSlashColon("(12:34:56-13:00:00)/x"), "(123456-130000)x");
    EXPECT_EQ(AddTrailingBackslash("/video"), "/video/");
    EXPECT_EQ(AddTrailingBackslash("/video/"), "/video/");
    EXPECT_EQ(SlashToBackslash("/a\\b/c"), "/a\\b/c");  // "/" is already the native one

    const struct {
        const char* path;
        const char* parent;
    } parents[] = {
        {"/v/trip.avi", "/v"}, {"/v/sub/", "/v"}, {"/trip.avi", "/"}, {"/", ""},
        {"trip.avi", ""},      {"a//b", "a"},     {"", ""},
    };
    for (const auto& c : parents) EXPECT_EQ(ParentFolderName(c.path), c.parent) << c.path;
    EXPECT_EQ(FileName("/v/trip.avi"), "trip.avi");
    EXPECT_EQ(FileName("trip.avi"), "trip.avi");
}

TEST_F(CatalogueTest, CreateFolderTreeMakesEveryMissingFolderAndIgnoresErrors) {
    CreateFolderTree(Path("a/b/c"));
    EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
    CreateFolderTree(Path("a/b/c"));  // already there: nothing happens
    Write("file", "x");
    CreateFolderTree(Path("file/sub"));  // a file in the way: ignored
    EXPECT_FALSE(fs::exists(Path("file/sub")));
    CreateFolderTree("");
}

TEST(SceneText, FormatTimecode) {
    const struct {
        const char* digits;
        const char* text;
    } cases[] = {
        {"01234515", "01:23:45:15"},  {"00000000", "00:00:00:00"}, {"", "00:00:00:00"},
        {"0123", "01:23:00:00"},      {"1a2b3c4d", "01:02:03:04"}, {"ab", "00:00:00:00"},
        {"012345151", "01:23:45:15"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTimecode(c.digits), c.text) << c.digits;
}

}  // namespace
}  // namespace kt::catalogue::testing
