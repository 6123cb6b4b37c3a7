/// Tests of the scene search's readings: the file list, the count boxes' numbers, the scene log
/// text and its times, the progress text.
#include "app/scenesearch/scene_search_text.h"

#include <gtest/gtest.h>

namespace kt::scenesearch {
namespace {

using Entries = std::vector<std::string>;

TEST(ParseFileList, ReadsEntriesAsTheListIsTyped) {
    const struct {
        const char* text;
        Entries entries;
    } cases[] = {
        // Leading spaces and an empty line produce nothing.
        {"  a.avi\r\n\r\nb.avi\r\n", {"a.avi", "b.avi"}},
        // LF alone does not end an entry.
        {"a.avi\nb.avi", {"a.avi\nb.avi"}},
        // A CR trims the entry; a last entry without one keeps its spaces.
        {"  a.avi  \r\nb.avi  ", {"a.avi", "b.avi  "}},
        {"", {}},
        {"   \r\n \r\n\n", {}},
        {"/x/a b.avi\r/y/c.dv\r\n", {"/x/a b.avi", "/y/c.dv"}},
        // Only spaces are trimmed; a tab belongs to the name.
        {"\ta.avi \r\n", {"\ta.avi"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseFileList(c.text), c.entries) << c.text;
}

TEST(LeadingNumber, ReadsTheNumberAtTheStartRoundedHalfToEven) {
    const struct {
        const char* text;
        std::optional<LONG> value;
    } cases[] = {
        {"10", 10},
        {"12abc", 12},
        {"", 0},
        {"abc", 0},
        {" 7", 7},
        {"2.5", 2},
        {"3.5", 4},
        {"-3", -3},
        {"+4x", 4},
        {".5", 0},
        {"1.5e3", 2},
        {"999", 999},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-99999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
}

TEST(CountsAcceptable, NeedsAMaximumFrom1To999NotBelowTheMinimum) {
    EXPECT_TRUE(CountsAcceptable(10, 10));
    EXPECT_TRUE(CountsAcceptable(999, 1));
    EXPECT_TRUE(CountsAcceptable(5, 0));
    EXPECT_TRUE(CountsAcceptable(5, -3));
    EXPECT_FALSE(CountsAcceptable(0, 0));
    EXPECT_FALSE(CountsAcceptable(1000, 1));
    EXPECT_FALSE(CountsAcceptable(4, 5));
}

TEST(SceneLogText, WritesPositionTimecodeDateAndTime) {
    kt::catalogue::SceneRecord scene;
    scene.year = 5;
    scene.month = 3;
    scene.day = 12;
    scene.hour = 10;
    scene.minute = 15;
    scene.second = 30;
    EXPECT_EQ(SceneLogText(83500, TimecodeDigits(1, 23, 45, 15), scene) + kSceneSuffix,
              "00:01:23:15 01234515 05年03月12日 10時15分30秒 撮影");
    const struct {
        LONG ms;
        const char* text;
    } times[] = {
        {0, "00:00:00:00"},          {999, "00:00:00:30"},     {1335, "00:00:01:10"},
        {3600000, "01:00:00:00"},    {3599999, "00:59:59:30"}, {83500, "00:01:23:15"},
        {360000000, "100:00:00:00"},
    };
    for (const auto& t : times) EXPECT_EQ(MsToTimecode(t.ms), t.text) << t.ms;
}

TEST(ProgressText, IsAWholePercentage) {
    EXPECT_EQ(ProgressText(450, 1000), "45% 完了");
    EXPECT_EQ(ProgressText(0, 4004), "0% 完了");
    EXPECT_EQ(ProgressText(4004, 4004), "100% 完了");
    EXPECT_EQ(ProgressText(1, 3), "33% 完了");
}

}  // namespace
}  // namespace kt::scenesearch
