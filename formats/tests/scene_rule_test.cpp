// The scene rule: jumps of the recording date and time either way, the date counted, frames
// without a stamp skipped.
#include "formats/scene_rule.h"

#include <gtest/gtest.h>

namespace formats {
namespace {

using R = RecordingDateTime;

// Checks when a recording stamp counts as the start of a new scene. The first test drives
// startsScene and take separately over a table of before/after pairs, while the second feeds
// optional stamps through add, which both answers and remembers. Both expect a fresh rule to start
// a scene on its first dated frame.
TEST(SceneRule, ComparesTheWholeDateAndTimeWithTheLastStampTaken) {
    const struct {
        const char* what;
        R before, after;
        int threshold;
        bool starts;
    } cases[] = {
        {"+4 s", {4, 5, 6, 12, 41, 7}, {4, 5, 6, 12, 41, 11}, 5, false},
        {"+5 s", {4, 5, 6, 12, 41, 11}, {4, 5, 6, 12, 41, 16}, 5, true},
        {"-5 s", {4, 5, 6, 12, 41, 16}, {4, 5, 6, 12, 41, 11}, 5, true},
        {"-4 s", {4, 5, 6, 12, 41, 16}, {4, 5, 6, 12, 41, 12}, 5, false},
        {"midnight: one second", {4, 5, 6, 23, 59, 59}, {4, 5, 7, 0, 0, 0}, 5, false},
        {"new year", {4, 12, 31, 23, 59, 59}, {5, 1, 1, 0, 0, 0}, 5, false},
        {"1999 into 2000", {99, 12, 31, 23, 59, 59}, {0, 1, 1, 0, 0, 0}, 5, false},
        {"same clock, a day later", {4, 5, 6, 10, 0, 0}, {4, 5, 7, 10, 0, 0}, 5, true},
        {"same clock, a day earlier", {4, 5, 7, 10, 0, 0}, {4, 5, 6, 10, 0, 0}, 5, true},
        {"the same second, threshold 1", {4, 5, 6, 10, 0, 0}, {4, 5, 6, 10, 0, 0}, 1, false},
        {"+4 s, threshold 4", {4, 5, 6, 10, 0, 0}, {4, 5, 6, 10, 0, 4}, 4, true},
    };
    for (const auto& c : cases) {
        SceneRule rule(c.threshold);
        // With nothing taken yet there is no jump to measure, so the first stamp must start a
        // scene whatever the threshold.
        EXPECT_TRUE(rule.startsScene(c.before)) << c.what;
        rule.take(c.before);
        EXPECT_EQ(rule.startsScene(c.after), c.starts) << c.what;
    }
}

TEST(SceneRule, FramesWithoutAStampAreSkipped) {
    // The jump is measured from the last dated frame, and an undated one starts nothing.
    const std::optional<R> none;
    SceneRule rule;
    EXPECT_FALSE(rule.add(none));
    EXPECT_TRUE(rule.add(R{4, 5, 6, 12, 0, 0}));
    EXPECT_FALSE(rule.add(none));
    // The undated frame just before must leave 12:00:00 as the reference. Had it cleared it, this
    // stamp would count as a first one and start a scene.
    EXPECT_FALSE(rule.add(R{4, 5, 6, 12, 0, 4}));
    EXPECT_FALSE(rule.add(none));
    EXPECT_TRUE(rule.add(R{4, 5, 6, 12, 0, 9}));
    rule.reset();
    // This repeats the last stamp, a jump of zero seconds, so only the reset can make it start a
    // scene.
    EXPECT_TRUE(rule.add(R{4, 5, 6, 12, 0, 9})) << "after a reset the next stamp starts one";
}

}  // namespace
}  // namespace formats
