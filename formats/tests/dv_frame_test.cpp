/// Tests of the DV frame layout: systems, DIF block IDs, the frame check and pack places.
#include "formats/dv_frame.h"

#include <gtest/gtest.h>

#include <set>

#include "formats/tests/dv_test_support.h"

namespace formats {
namespace {

using testing::readFile;
using testing::testdata;

/// A frame of `system` whose every block carries the ID of its place, all else 0xFF.
std::vector<std::uint8_t> blankFrame(const DvSystem& system) {
    // The 0xFF fill leaves the pack slots empty, so a test that needs a pack writes just that one
    // into the frame.
    std::vector<std::uint8_t> frame(system.frameBytes, 0xFF);
    for (int s = 0; s < system.difSequences; ++s)
        for (int b = 0; b < kDifBlocksPerSequence; ++b) {
            const DifBlockPlace place = difBlockPlace(b);
            // The ID goes to 12000 * s + 80 * b, so audio block 0 of sequence 3, which is block 6,
            // starts at 36480. checkDvFrame compares IDs with places, so a frame whose IDs
            // disagree with their places would not pass as the good one.
            const auto id = makeDifBlockId(place.section, s, place.number);
            std::copy(id.begin(), id.end(),
                      frame.begin() + kDifSequenceSize * s + kDifBlockSize * b);
        }
    // This is the first byte after the header's three-byte ID. Its top bit tells the systems
    // apart: set in 0xBF for 625/50, clear in 0x3F for 525/60.
    frame[3] = system.is625 ? 0xBF : 0x3F;
    return frame;
}

TEST(DvSystem, FoundFromTheHeaderFlag) {
    const auto ntsc = blankFrame(kDv525);
    const auto pal = blankFrame(kDv625);
    // Addresses are compared, not contents: the lookup returns a pointer to one of the shared
    // constants, or nullptr when no system is recognised.
    EXPECT_EQ(findDvSystem(ntsc), &kDv525);
    EXPECT_EQ(findDvSystem(pal), &kDv625);
    EXPECT_EQ(kDv525.frameBytes, 120000u);
    EXPECT_EQ(kDv625.frameBytes, 144000u);
    EXPECT_EQ(kDv525.frameRate, (Rational{30000, 1001}));
    EXPECT_EQ(kDv625.frameRate, (Rational{25, 1}));
    EXPECT_EQ(kDv525.frameBytes, kDifSequenceSize * kDv525.difSequences);

    EXPECT_EQ(findDvSystem(std::span(ntsc).first(3)), nullptr) << "too short for the flag";
    auto video = ntsc;
    // The top three bits of the first ID byte are the section code: 0x1F gives 0, the header, and
    // 0x9F gives 4. The flag in byte 3 is still intact here, so the flag alone must not be enough.
    video[0] = 0x9F;  // a video block where the header belongs
    EXPECT_EQ(findDvSystem(video), nullptr);
    auto seq1 = ntsc;
    // The high nibble of the second ID byte is the sequence number, so a buffer that starts at a
    // later sequence's header is refused too.
    seq1[1] = 0x17;  // header of sequence 1
    EXPECT_EQ(findDvSystem(seq1), nullptr);
}

TEST(DifBlocks, PlacesAndIndexesAgree) {
    // A multiset keeps repeated places, so its size exceeds that of the set built from it below if
    // two block indexes map to the same place.
    std::multiset<std::pair<int, int>> seen;
    int audio = 0, video = 0;
    for (int b = 0; b < kDifBlocksPerSequence; ++b) {
        const DifBlockPlace place = difBlockPlace(b);
        EXPECT_EQ(difBlockIndex(place.section, place.number), b);
        seen.insert({static_cast<int>(place.section), place.number});
        audio += place.section == DifSection::Audio;
        video += place.section == DifSection::Video;
    }
    // The 9 audio and 135 video blocks make 144 of the 150. The other six (header, two subcode,
    // three VAUX) come first, which puts audio block 0 at index 6.
    EXPECT_EQ(audio, 9);
    EXPECT_EQ(video, 135);
    EXPECT_EQ(seen.size(), std::set(seen.begin(), seen.end()).size()) << "no place twice";
    // Audio block j is followed by 15 video blocks.
    EXPECT_EQ(difBlockIndex(DifSection::Audio, 0), 6);
    EXPECT_EQ(difBlockIndex(DifSection::Video, 0), 7);
    // Audio block j is at 6 + 16 * j, so audio block 1 takes index 22 and video block 15 comes
    // right after it. The last video block is 14 places into the ninth group: 135 + 14 = 149.
    EXPECT_EQ(difBlockIndex(DifSection::Video, 15), 23);
    EXPECT_EQ(difBlockIndex(DifSection::Audio, 8), 134);
    EXPECT_EQ(difBlockIndex(DifSection::Video, 134), 149);
}

TEST(DifBlocks, IdsDecode) {
    const struct {
        std::array<std::uint8_t, 3> bytes;
        int sct, sequence, channel, block;
    } cases[] = {
        {{0x1F, 0x07, 0x00}, 0, 0, 0, 0},     // header, sequence 0
        {{0x3F, 0x57, 0x01}, 1, 5, 0, 1},     // SC1 of sequence 5 (Sony)
        {{0x55, 0x07, 0x02}, 2, 0, 0, 2},     // VA2, arbitrary bits 0101
        {{0x75, 0x97, 0x08}, 3, 9, 0, 8},     // audio 8 of sequence 9
        {{0x9F, 0xBF, 0x86}, 4, 11, 1, 134},  // video, channel 1
        {{0xFF, 0x07, 0x00}, 7, 0, 0, 0},     // reserved section code
    };
    for (const auto& c : cases) {
        // For the bytes 0x9F 0xBF 0x86, the top three bits give section 4, the high nibble of 0xBF
        // gives sequence 11, its bit 3 gives channel 1, and 0x86 is block 134.
        const DifBlockId id = parseDifBlockId(c.bytes);
        EXPECT_EQ(id.sct, c.sct);
        EXPECT_EQ(id.sequence, c.sequence);
        EXPECT_EQ(id.channel, c.channel);
        EXPECT_EQ(id.block, c.block);
    }
    // The raw code 7 survives in sct, but section() has no enumerator for it and returns an empty
    // optional.
    EXPECT_FALSE(parseDifBlockId(std::array<std::uint8_t, 3>{0xFF, 0, 0}).section());
    const auto made = makeDifBlockId(DifSection::Audio, 9, 8);
    const DifBlockId back = parseDifBlockId(made);
    EXPECT_EQ(back.section(), DifSection::Audio);
    EXPECT_EQ(back.sequence, 9);
    EXPECT_EQ(back.block, 8);
}

TEST(DvFrameCheck, ReportsWhatIsWrong) {
    const auto good = blankFrame(kDv625);
    EXPECT_TRUE(checkDvFrame(good));
    EXPECT_EQ(checkDvFrame(good).reason(), "");

    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        DvFrameCheck::Error error;
        // The offset is that of the block at fault, not of the wrong byte inside it; faults of the
        // whole buffer report 0.
        std::size_t offset;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, DvFrameCheck::Error::TooShort, 0});
    // The top three bits of 0x42 give section 2, so the size is right for 625/50 but the first
    // block is no header.
    cases.push_back(
        {"garbage", std::vector<std::uint8_t>(144000, 0x42), DvFrameCheck::Error::NoHeader, 0});
    auto cut = good;
    // Shortening keeps the 625/50 flag in byte 3, so the flag and the size now contradict each
    // other.
    cut.resize(120000);  // a PAL header on an NTSC-sized buffer
    cases.push_back({"wrong size", cut, DvFrameCheck::Error::WrongSize, 0});
    auto noHeader = good;
    noHeader[7 * kDifSequenceSize] = 0x9F;
    cases.push_back(
        {"sequence 7 header", noHeader, DvFrameCheck::Error::SequenceHeader, 7 * kDifSequenceSize});
    auto wrongSeq = good;
    // Block 40 of sequence 3 starts at 36000 + 3200 = 39200; the byte after that holds the
    // sequence number in its high nibble.
    wrongSeq[3 * kDifSequenceSize + 80 * 40 + 1] = 0x47;  // a block of sequence 3 claims 4
    cases.push_back({"sequence number", wrongSeq, DvFrameCheck::Error::BlockId,
                     3 * kDifSequenceSize + 80 * 40});
    auto wrongBlock = good;
    wrongBlock[80 * 6 + 2] = 5;  // audio block 0 numbered 5
    cases.push_back({"block number", wrongBlock, DvFrameCheck::Error::BlockId, 480});

    for (const Case& c : cases) {
        const DvFrameCheck check = checkDvFrame(c.frame);
        EXPECT_FALSE(check) << c.what;
        EXPECT_EQ(check.error, c.error) << c.what;
        EXPECT_EQ(check.offset, c.offset) << c.what;
        EXPECT_FALSE(check.reason().empty()) << c.what;
    }
    EXPECT_EQ(checkDvFrame(cut).reason(), "DV frame of 120000 bytes where 625/50 needs 144000");
}

TEST(PackPlaces, OffsetsAreThoseOfTheLayout) {
    // Camcorder and ffmpeg places of the README: VA2 packs 9-12 of sequence 0, VA0 of 1.
    EXPECT_EQ(vauxPackOffset(0, 2, 11), 458u);
    // VAUX blocks are blocks 3 to 5 of a sequence, with packs of five bytes after the three-byte
    // ID: 80 * 5 + 3 + 5 * 12 = 463.
    EXPECT_EQ(vauxPackOffset(0, 2, 12), 463u);
    EXPECT_EQ(vauxPackOffset(1, 0, 2), 12253u);
    EXPECT_EQ(vauxPackOffset(0, 0, 2), 253u);
    // Subcode starts at block 1. Its packs follow the block ID and three more bytes, 80 + 3 + 3 =
    // 86, and repeat every eight bytes, so the next is at 94.
    EXPECT_EQ(subcodePackOffset(0, 0, 0), 86u);
    EXPECT_EQ(subcodePackOffset(5, 0, 1), 60094u);
    EXPECT_EQ(subcodePackOffset(5, 0, 2), 60102u);
    EXPECT_EQ(subcodePackOffset(6, 0, 0), 72086u);
    EXPECT_EQ(aauxPackOffset(0, 3), 80u * (6 + 16 * 3) + 3);
}

TEST(PackPlaces, ScanSkipsPictureAndStopsAtTheBufferEnd) {
    auto frame = blankFrame(kDv525);
    // The same pack bytes in a video block must not be found.
    const std::size_t videoBlock = difBlockOffset(0, DifSection::Video, 0);
    frame[videoBlock + 3] = pack_id::kRecDate;
    EXPECT_FALSE(findVauxPack(frame, pack_id::kRecDate));

    frame[vauxPackOffset(9, 1, 14)] = pack_id::kRecDate;  // the very last VAUX slot
    ASSERT_TRUE(findVauxPack(frame, pack_id::kRecDate));
    // The slot starts at 108000 + 320 + 3 + 70 = 108393 and the span ends at 108397, one byte
    // short of the five a pack needs.
    EXPECT_FALSE(
        findVauxPack(std::span(frame).first(vauxPackOffset(9, 1, 14) + 4), pack_id::kRecDate))
        << "a slot cut by the buffer end is not read";

    int slots[3] = {0, 0, 0};
    const PackArea areas[] = {PackArea::Subcode, PackArea::Vaux, PackArea::Aaux};
    for (int a = 0; a < 3; ++a)
        forEachPack(frame, areas[a], [&](const PackSlot&, const Pack&) {
            // Returning false keeps the scan going, so the count covers every slot, including
            // those that hold only 0xFF.
            ++slots[a];
            return false;
        });
    // Per sequence there are two subcode blocks of six packs, three VAUX blocks of 15, and one
    // pack in each of the nine audio blocks.
    EXPECT_EQ(slots[0], 10 * 12);
    EXPECT_EQ(slots[1], 10 * 45);
    EXPECT_EQ(slots[2], 10 * 9);
}

TEST(PackPlaces, FirstFoundWhereTheFrameStillHasThem) {
    // The clogged-head frame lost sequences 0 and 1: its first REC DATE is at 24458.
    const auto clog = readFile(testdata("real/sony_head_clog.dv"));
    ASSERT_EQ(clog.size(), 120000u);
    const auto found = findPack(clog, PackArea::Vaux, pack_id::kRecDate);
    ASSERT_TRUE(found);
    // 24458 is 2 * 12000 + 458, the same slot that sequence 0 would have at 458.
    EXPECT_EQ(found->first.offset, 24458u);
    EXPECT_EQ(found->first.sequence, 2);
    EXPECT_EQ(found->second, (Pack{0x62, 0xFF, 0xC3, 0xF2, 0x00}));
    const auto audio = findPack(clog, PackArea::Aaux, pack_id::kAauxSource);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->first.sequence, 2);
    EXPECT_EQ(audio->first.block, 3);

    // The fragment of one PAL sequence: packs of sequence 0 only, nothing read past the end.
    const auto fragment = readFile(testdata("real/exiftool_DV.dv"));
    ASSERT_EQ(fragment.size(), 4400u);
    // 4400 bytes are 55 blocks of 80, far less than a sequence of 12000, yet a sequence that has
    // only begun counts, so its packs can be searched.
    EXPECT_EQ(sequencesInBuffer(fragment), 1);
    EXPECT_TRUE(findVauxPack(fragment, pack_id::kRecTime));
    EXPECT_TRUE(findAauxPack(fragment, pack_id::kAauxSource));  // audio block 3 ends at 4400

    // Absent everywhere: the empty stretch of tape.
    const auto empty = readFile(testdata("real/sony_drop_frame.dv"));
    EXPECT_FALSE(findVauxPack(empty, pack_id::kRecDate));
    EXPECT_FALSE(findSubcodePack(empty, pack_id::kTimecode));
    EXPECT_FALSE(findAauxPack(empty, pack_id::kAauxSource));
    EXPECT_TRUE(isAbsent(detail::packAt(empty, 458)));
}

TEST(DvFrameCheck, AcceptsTheFramesOfOtherWriters) {
    for (const char* name :
         {"real/sony_good_quality.dv", "real/sony_head_clog.dv", "real/sony_subcode_errors.dv",
          "real/sony_drop_frame.dv", "real/cinelerra_fake_pal.dv", "real/cinelerra_fake_ntsc.dv",
          "generated/ntsc_tape.dv", "generated/pal_tape.dv"}) {
        const auto file = readFile(testdata(name));
        const DvSystem* system = findDvSystem(file);
        ASSERT_NE(system, nullptr) << name;
        // The system found in the first frame sets the frame size by which the whole file is
        // split.
        for (auto frame : testing::framesOf(file, system->frameBytes)) {
            const DvFrameCheck check = checkDvFrame(frame);
            ASSERT_TRUE(check) << name << ": " << check.reason();
        }
    }
    const DvFrameCheck fragment = checkDvFrame(readFile(testdata("real/exiftool_DV.dv")));
    // The fragment has a readable header, so its system is known and the length is judged against
    // it; TooShort is what the empty buffer gets.
    EXPECT_EQ(fragment.error, DvFrameCheck::Error::WrongSize);
}

}  // namespace
}  // namespace formats
