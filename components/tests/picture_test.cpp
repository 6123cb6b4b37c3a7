/// Tests of the thumbnail picture steps: decode size, brightness, line averaging, JPEG files.
#include "components/picture.h"

#include "components/tests/components_test_support.h"

namespace kt::components {
namespace {

using formats::DvDecodeSize;
using testing::ComponentTest;
namespace fs = std::filesystem;

/// A picture whose every colour byte of stored row r is values[r].
Picture Rows(int width, const std::vector<int>& values) {
    Picture p = Picture::Make(width, static_cast<int>(values.size()));
    for (int r = 0; r < p.height; ++r)
        std::fill(p.row(r), p.row(r) + 3 * width, static_cast<std::uint8_t>(values[r]));
    return p;
}

TEST(ThumbnailDecodeSize, IsTheSmallestAtLeastTwiceTheTarget) {
    const struct {
        int width, height;
        const formats::DvSystem* system;
        DvDecodeSize size;
    } cases[] = {
        {45, 30, &formats::kDv525, DvDecodeSize::Dc},       // DC: 90 x 60
        {45, 36, &formats::kDv625, DvDecodeSize::Dc},       // 90 x 72
        {45, 31, &formats::kDv525, DvDecodeSize::Quarter},  // a line more than DC has twice
        {90, 60, &formats::kDv525, DvDecodeSize::Quarter},  // 180 x 120: the catalogue's
        {90, 72, &formats::kDv625, DvDecodeSize::Quarter},  // 180 x 144
        {91, 60, &formats::kDv525, DvDecodeSize::Half},
        {160, 120, &formats::kDv525, DvDecodeSize::Half},  // 360 x 240
        {180, 144, &formats::kDv625, DvDecodeSize::Half},
        {181, 100, &formats::kDv525, DvDecodeSize::Full},
        {1440, 960, &formats::kDv525, DvDecodeSize::Full},  // larger than the frame: full size
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeSizeFor(c.width, c.height, *c.system), c.size)
            << c.width << "x" << c.height << " " << c.system->name;
}

TEST(ThumbnailBrightness, AddsAndClampsEveryColourByteButNotThePadding) {
    const struct {
        int offset, before, after;
    } cases[] = {
        {30, 240, 255},  {30, 10, 40}, {-30, 20, 0},
        {-30, 200, 170}, {0, 77, 77},  {1000, 1, 255},  // far outside the byte range: held to it
        {-1000, 254, 0},
    };
    for (const auto& c : cases) {
        Picture p = Rows(5, {c.before, c.before});  // 15 bytes of colour, 1 of padding a row
        p.row(0)[15] = 99;
        AdjustBrightness(p, c.offset);
        EXPECT_EQ(p.row(1)[0], c.after) << c.offset << " on " << c.before;
        EXPECT_EQ(p.row(0)[14], c.after);
        EXPECT_EQ(p.row(0)[15], 99) << "padding";
    }
}

TEST(ThumbnailDeinterlace, AveragesTheOddStoredRowsBetweenTheirNeighbours) {
    const struct {
        std::vector<int> before, after;
    } cases[] = {
        {{101, 7, 51, 9}, {101, 75, 51, 9}},         // 50 + 25; an even height keeps the top row
        {{1, 200, 1}, {1, 0, 1}},                    // each neighbour halved before the sum
        {{10, 0, 20, 0, 30}, {10, 15, 20, 25, 30}},  // odd height: every odd row has two sides
        {{10, 200}, {10, 200}},                      // two rows or fewer: untouched
        {{255, 0, 255}, {255, 254, 255}},
    };
    for (const auto& c : cases) {
        Picture p = Rows(3, c.before);
        Deinterlace(p);
        for (int r = 0; r < p.height; ++r)
            EXPECT_EQ(p.row(r)[4], c.after[static_cast<std::size_t>(r)])
                << "row " << r << " of " << ::testing::PrintToString(c.before);
    }
}

class ThumbnailJpegFile : public ComponentTest {};

TEST_F(ThumbnailJpegFile, HoldsThePictureTopLineFirstInRgb) {
    // Stored row 0 is the bottom line: blue there, red on the top line.
    Picture p = Picture::Make(16, 16);
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* px = p.row(r) + 3 * x;
            px[0] = r < 8 ? 255 : 0;  // blue
            px[2] = r < 8 ? 0 : 255;  // red
        }
    const std::string path = Scratch("p.jpg");
    std::string error;
    ASSERT_TRUE(WriteJpegFile(path, p, 95, &error)) << error;
    const testing::Rgb rgb = testing::ReadJpeg(path);
    ASSERT_EQ(rgb.width, 16);
    ASSERT_EQ(rgb.height, 16);
    EXPECT_GT(rgb.pixels[0], 200);  // top-left red
    EXPECT_LT(rgb.pixels[2], 50);
    const std::size_t bottom = 15 * 16 * 3;
    EXPECT_LT(rgb.pixels[bottom], 50);  // bottom-left blue
    EXPECT_GT(rgb.pixels[bottom + 2], 200);
}

TEST_F(ThumbnailJpegFile, QualityChangesTheSizeAndIsHeldToTheLibrarysRange) {
    Picture p = Picture::Make(64, 64);
    for (std::size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::uint64_t sizes[4] = {};
    const int qualities[4] = {-5, 10, 90, 500};
    for (int i = 0; i < 4; ++i) {
        const std::string path = Scratch("q" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(WriteJpegFile(path, p, qualities[i], nullptr));
        sizes[i] = fs::file_size(path);
    }
    EXPECT_LT(sizes[1], sizes[2]);
    EXPECT_LE(sizes[0], sizes[1]);  // -5 is taken as 1
    EXPECT_GE(sizes[3], sizes[2]);  // 500 as 100
}

TEST_F(ThumbnailJpegFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const std::string path = Scratch("old.jpg");
    testing::WriteFile(path, {1, 2, 3});
    std::string error;
    // An empty picture is refused before anything is written.
    EXPECT_FALSE(WriteJpegFile(path, Picture{}, 60, &error));
    EXPECT_FALSE(error.empty());
    // A folder that does not exist.
    EXPECT_FALSE(WriteJpegFile(Scratch("missing/x.jpg"), Picture::Make(8, 8), 60, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_EQ(testing::ReadFile(path), (testing::Bytes{1, 2, 3}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ScratchDir()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"old.jpg"});
}

TEST_F(ThumbnailJpegFile, ReplacesAnExistingFileWhole) {
    const std::string path = Scratch("t.jpg");
    testing::WriteFile(path, testing::Bytes(100000, 0xAB));
    ASSERT_TRUE(WriteJpegFile(path, Picture::Make(8, 8), 60, nullptr));
    EXPECT_EQ(testing::ReadJpeg(path).width, 8);
    EXPECT_LT(fs::file_size(path), 100000u);
}

}  // namespace
}  // namespace kt::components
