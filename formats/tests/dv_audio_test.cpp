/// Tests of DV audio extraction and insertion, against ffmpeg's reading of the same files.
#include "formats/dv_audio.h"

#include <gtest/gtest.h>

#include <numeric>

#include "formats/tests/dv_test_support.h"

namespace formats {
namespace {

using testing::readFile;
using testing::testdata;

/// Our extraction of every frame of a raw DV file, joined.
std::vector<std::int16_t> extractAll(const std::string& path, int pair, std::vector<int>* counts) {
    const auto file = readFile(path);
    const DvSystem* system = findDvSystem(file);
    EXPECT_NE(system, nullptr) << path;
    // EXPECT_NE lets the function continue, so this return is what keeps the null system from
    // being dereferenced below.
    if (!system) return {};
    std::vector<std::int16_t> all, pcm;
    for (auto frame : testing::framesOf(file, system->frameBytes)) {
        // The pcm buffer is reused, and each call replaces its contents with one frame's samples,
        // so it has to be appended to the result before the next call.
        const DvAudio audio = extractDvAudio(frame, pcm, pair);
        EXPECT_TRUE(audio) << path << ": " << describe(audio.status);
        // The count is per channel, while pcm holds two values for each sample. Callers that do
        // not need the counts may pass null.
        if (counts) counts->push_back(audio.samples);
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    return all;
}

/// ffmpeg's decoding of one audio stream of a file as 16-bit stereo.
std::vector<std::int16_t> ffmpegAudio(const std::string& path, int stream) {
    // The samples come back on standard output as raw little-endian 16-bit values. With "-v error"
    // a normal decode prints nothing on standard error, so any text there counts as a failure even
    // when the exit code is 0.
    const auto run = testing::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map",
                                       "0:a:" + std::to_string(stream), "-f", "s16le", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "ffmpeg reported errors";
    return testing::pcmFromBytes(run.out);
}

TEST(DvAudio, MatchesFfmpegOnSixteenAndTwelveBitFiles) {
    if (!testing::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const struct {
        const char* name;
        int pair;
        int sampleRate;
    } cases[] = {
        {"generated/ntsc_tape.dv", 0, 48000},     // 16-bit, 1601/1602 samples per frame
        {"generated/pal_tape.dv", 0, 32000},      // 16-bit 32 kHz in 625/50
        {"real/sony_good_quality.dv", 0, 32000},  // 12-bit non-linear, CH1/CH2
    };
    for (const auto& c : cases) {
        std::vector<int> counts;
        // The pair number is also used as ffmpeg's audio stream number, so both sides must count
        // the pairs in the same order.
        const auto ours = extractAll(testdata(c.name), c.pair, &counts);
        const auto theirs = ffmpegAudio(testdata(c.name), c.pair);
        // Two empty results would compare equal below, so this has to come first.
        ASSERT_FALSE(ours.empty()) << c.name;
        EXPECT_EQ(ours.size(), theirs.size()) << c.name;
        EXPECT_TRUE(ours == theirs) << c.name << ": samples differ from ffmpeg's";
        const int total = std::accumulate(counts.begin(), counts.end(), 0);
        // Stereo pairs: every counted sample adds two values to the result, so the counts must
        // account for all of it.
        EXPECT_EQ(2 * static_cast<std::size_t>(total), ours.size());
    }
}

TEST(DvAudio, TwelveBitFramesCarryTwoPairs) {
    const auto file = readFile(testdata("real/sony_good_quality.dv"));
    std::vector<std::int16_t> pcm;
    // The file is longer than one frame; 120000 bytes is the size of a 525/60 frame.
    const DvAudio first = extractDvAudio(std::span(file).first(120000), pcm, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.quantization, 12);
    EXPECT_EQ(first.channels, 4);
    EXPECT_EQ(first.sampleRate, 32000);
    EXPECT_EQ(first.samples, 1068);
    // The frame has four channels, but a call returns only the pair it was asked for, as two
    // interleaved values for each of the 1068 samples.
    EXPECT_EQ(pcm.size(), 2u * 1068);
    // The counts would be right even if the result were all silence, so at least one value has to
    // differ from zero.
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](std::int16_t v) { return v != 0; }));
    EXPECT_TRUE(extractDvAudio(std::span(file).first(120000), pcm, 1)) << "CH3/CH4";

    // The clogged-head frame has its audio packs only in sequences 2, 3, 6 and 7.
    const auto clog = readFile(testdata("real/sony_head_clog.dv"));
    EXPECT_TRUE(extractDvAudio(clog, pcm, 0));
}

TEST(DvAudio, TwelveBitExpansion) {
    const struct {
        int code;
        int value;
    } cases[] = {
        {0x000, 0},     {0x1FF, 511}, {0x200, 512},  {0x2FF, 1022}, {0x300, 1024},
        {0x7FF, 32704}, {0xFFF, -1},  {0xE00, -512}, {0xDFF, -513}, {0x801, -32641},
    };
    // Codes are 12-bit two's complement. Up to 0x1FF the code is the value; from 0x200 the step is
    // 2, so 0x2FF gives 512 + 255 * 2 = 1022. Negative codes mirror the positive ones one step
    // lower: 0x200 gives 512 and 0xDFF gives -513. The loop that follows runs from 0x801 through 0
    // to 0x7FF and leaves out 0x800, which is an error code and not a sample.
    for (const auto& c : cases) EXPECT_EQ(expandDv12BitSample(c.code), c.value) << c.code;
    // Monotonic over the whole code range.
    for (int code = -2047; code < 2047; ++code)
        ASSERT_LT(expandDv12BitSample(code & 0xFFF), expandDv12BitSample((code + 1) & 0xFFF))
            << code;
}

TEST(DvAudio, InsertThenExtractIsExact) {
    const auto ntsc = readFile(testdata("generated/ntsc_tape.dv"));
    const auto pal = readFile(testdata("generated/pal_tape.dv"));
    const struct {
        const std::vector<std::uint8_t>* file;
        std::size_t frameBytes;
        int sampleRate;
    } cases[] = {
        {&ntsc, 120000, 48000}, {&ntsc, 120000, 44100}, {&ntsc, 120000, 32000},
        {&pal, 144000, 48000},  {&pal, 144000, 44100},  {&pal, 144000, 32000},
    };
    for (const auto& c : cases) {
        const DvSystem& system = *findDvSystem(*c.file);
        const DvAudioRate& rate = *findDvAudioRate(c.sampleRate);
        // Both ends of the permitted range are tried, since the number of samples decides how far
        // the audio slots are filled.
        for (int samples : {rate.minSamples(system), rate.maxSamples(system)}) {
            std::vector<std::uint8_t> frame(c.file->begin(), c.file->begin() + c.frameBytes);
            const std::vector<std::uint8_t> before = frame;
            std::vector<std::int16_t> in(2 * samples);
            // The remainder runs from 0 to 65534, so the values span -32767 to 32767; the first is
            // 13 - 32767 = -32754. -32768 cannot occur, which matters because it is altered on
            // insertion and would break the exact comparison.
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<std::int16_t>((i * 7919 + 13) % 65535 - 32767);
            ASSERT_EQ(insertDvAudio(frame, in, c.sampleRate), DvAudioStatus::Ok);
            std::vector<std::int16_t> out;
            const DvAudio audio = extractDvAudio(frame, out);
            ASSERT_TRUE(audio);
            EXPECT_EQ(audio.sampleRate, c.sampleRate);
            EXPECT_EQ(audio.samples, samples);
            EXPECT_EQ(audio.quantization, 16);
            EXPECT_TRUE(out == in) << c.sampleRate << " Hz, " << samples << " samples";
            // Only the audio blocks changed; the REC DATE of VAUX and the picture are kept.
            for (int s = 0; s < system.difSequences; ++s)
                for (int b = 0; b < kDifBlocksPerSequence; ++b) {
                    // Insertion may rewrite both the samples and the packs in the audio blocks, so
                    // these are left out of the comparison.
                    if (difBlockPlace(b).section == DifSection::Audio) continue;
                    // Sequences follow one another, each made of 80-byte blocks: block 2 of
                    // sequence 1 starts at 12000 + 160 = 12160.
                    const std::size_t o = kDifSequenceSize * s + kDifBlockSize * b;
                    ASSERT_TRUE(
                        std::equal(frame.begin() + o, frame.begin() + o + 80, before.begin() + o))
                        << "block " << b << " of sequence " << s;
                }
        }
    }
}

TEST(DvAudio, ErrorCodesAndBadInput) {
    auto frame = readFile(testdata("generated/ntsc_tape.dv"));
    frame.resize(120000);
    std::vector<std::int16_t> in(2 * 1601, INT16_MIN), out;
    ASSERT_EQ(insertDvAudio(frame, in, 48000), DvAudioStatus::Ok);
    ASSERT_TRUE(extractDvAudio(frame, out));
    EXPECT_EQ(out[0], -32767) << "-32768 is DV's error code; written one step up";

    // Taken after the valid insertion, so each refused call is compared with a frame that already
    // has good audio in it.
    const auto before = frame;
    const struct {
        std::size_t values;
        int sampleRate;
        DvAudioStatus status;
    } bad[] = {
        {2 * 1579, 48000, DvAudioStatus::BadInput},  // fewer than a 525/60 frame carries
        {2 * 1621, 48000, DvAudioStatus::BadInput},
        {2 * 1601 + 1, 48000, DvAudioStatus::BadInput},
        {2 * 1601, 22050, DvAudioStatus::Unsupported},
    };
    for (const auto& b : bad) {
        // 1579 and 1621 samples fall on either side of the accepted range, and the extra single
        // value leaves a sample without its other channel. An unknown rate has a status of its
        // own, apart from a wrong count.
        std::vector<std::int16_t> pcm(b.values, 100);
        EXPECT_EQ(insertDvAudio(frame, pcm, b.sampleRate), b.status);
        EXPECT_TRUE(frame == before) << "unchanged on an error";
    }
    // One byte less than a 525/60 frame.
    std::vector<std::uint8_t> shortFrame(frame.begin(), frame.begin() + 119999);
    EXPECT_EQ(insertDvAudio(shortFrame, in, 48000), DvAudioStatus::NotAFrame);
    EXPECT_EQ(extractDvAudio(shortFrame, out).status, DvAudioStatus::NotAFrame);
    // The earlier extraction had filled this vector; a failed one must empty it, so that a caller
    // cannot take the previous frame's sound for this one's.
    EXPECT_TRUE(out.empty());

    const auto empty = readFile(testdata("real/sony_drop_frame.dv"));
    // A frame of the right size but without audio packs gets its own status, apart from a damaged
    // one.
    EXPECT_EQ(extractDvAudio(empty, out).status, DvAudioStatus::NoAudio);
    EXPECT_EQ(extractDvAudio(frame, out, 1).status, DvAudioStatus::Unsupported) << "one pair only";

    // A 625/50 pack in a 525/60 frame would put more samples than its blocks hold.
    auto mismatched = frame;
    // The source pack is repeated in several sequences. Every copy is altered, so no intact one is
    // left to take the format from.
    for (int s = 0; s < 10; ++s)
        for (int b = 0; b < kAudioBlocks; ++b)
            if (mismatched[aauxPackOffset(s, b)] == pack_id::kAauxSource)
                mismatched[aauxPackOffset(s, b) + 3] |= 0x20;
    EXPECT_EQ(extractDvAudio(mismatched, out).status, DvAudioStatus::BadPack);

    // 12-bit quantisation at 48 kHz: its slots would run past the audio blocks' data.
    auto twelveBitAt48 = frame;
    // The low three bits of the pack's last byte hold the quantisation, and 1 stands for 12-bit.
    // The mask keeps the upper bits, so 0x80 becomes 0x81, and the sampling rate stays where it is
    // in another byte.
    for (int s = 0; s < 10; ++s)
        for (int b = 0; b < kAudioBlocks; ++b)
            if (twelveBitAt48[aauxPackOffset(s, b)] == pack_id::kAauxSource)
                twelveBitAt48[aauxPackOffset(s, b) + 4] =
                    static_cast<std::uint8_t>((twelveBitAt48[aauxPackOffset(s, b) + 4] & 0xF8) | 1);
    EXPECT_EQ(extractDvAudio(twelveBitAt48, out).status, DvAudioStatus::Unsupported);
}

TEST(DvAudio, SamplesPerFrameFollowTheRate) {
    const struct {
        const DvSystem* system;
        int sampleRate;
        int frames;
        std::int64_t total;
    } cases[] = {
        {&kDv525, 48000, 5, 8008}, {&kDv525, 32000, 15, 16016}, {&kDv525, 44100, 100, 147147},
        {&kDv625, 48000, 1, 1920}, {&kDv625, 32000, 1, 1280},   {&kDv625, 44100, 1, 1764},
    };
    for (const auto& c : cases) {
        // A frame holds rate * 1001 / 30000 samples in 525/60, which is rarely whole: 1601.6 at
        // 48000 Hz, so five frames make 8008. At 32000 Hz fifteen frames make 16016. In 625/50
        // each frame has the same count, such as 48000 / 25 = 1920.
        const DvAudioRate& rate = *findDvAudioRate(c.sampleRate);
        std::int64_t total = 0;
        for (int k = 0; k < c.frames; ++k) {
            // Starting at frame 1000000 tests large frame numbers. It is also not a multiple of
            // 15, so the 32000 Hz run begins inside a cycle and must still reach the exact total.
            const int n = dvAudioSamplesForFrame(*c.system, c.sampleRate, 1000000 + k);
            EXPECT_GE(n, rate.minSamples(*c.system));
            EXPECT_LE(n, rate.maxSamples(*c.system));
            total += n;
        }
        EXPECT_EQ(total, c.total) << c.sampleRate;
    }
}

}  // namespace
}  // namespace formats
