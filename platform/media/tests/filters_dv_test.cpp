/// Tests of the DV Splitter and the DV Muxer: DV frames pushed through them in a graph.
#include <gmock/gmock.h>

#include "formats/dv_audio.h"
#include "platform/media/filters/dv_muxer.h"
#include "platform/media/filters/dv_splitter.h"
#include "platform/media/tests/filters_testing.h"

namespace kt::media::testing {
namespace {

using formats::kDv525;

// Pushes frames of the NTSC test tape by hand through the splitter, the muxer or both, and
// compares what the sinks collected with what went in. The splitter tests link a video and an
// audio sink; the round trip feeds both splitter outputs into the muxer; the other muxer tests
// drive video and audio from separate sources, so the order and times of arrival can be chosen.
// Links run from upstream to downstream, because an output has no type to offer before its input
// is connected. Several tests count the sink's samples right after a push, so they rely on
// delivery being finished when Push returns.
class DvFiltersTest : public NtscTapeTest {};

/// True when the picture (every video DIF block) of two frames is the same.
bool SamePicture(std::span<const BYTE> a, std::span<const BYTE> b) {
    // Must come first: the block offsets below are worked out from the first frame alone, so a
    // shorter second one would be read past its end.
    if (a.size() != b.size()) return false;
    const int sequences = formats::sequencesInBuffer(a);
    // A DIF sequence holds 135 video blocks, and only those are compared, because the muxer
    // rewrites the audio blocks. A 525-line frame has 10 sequences, so 1350 blocks are checked.
    for (int s = 0; s < sequences; ++s)
        for (int k = 0; k < 135; ++k) {
            const std::size_t at = formats::difBlockOffset(s, formats::DifSection::Video, k);
            if (!std::equal(a.begin() + at, a.begin() + at + formats::kDifBlockSize,
                            b.begin() + at))
                return false;
        }
    return true;
}

TEST_F(DvFiltersTest, SplitterSendsTheFrameAsVideoAndItsExtractedAudioAsPcm) {
    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"source");
    auto splitter = g.Add(Create<IBaseFilter>(CLSID_DVSplitter), u"DV Splitter");
    auto video = g.Add(MakeObject<CollectingSink>(), u"video");
    auto audio = g.Add(MakeObject<CollectingSink>(), u"audio");
    // The input goes first; SplitterOutputsWaitForTheInput shows that the outputs refuse a
    // connection until then.
    ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", splitter.Get(), u"Input"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), splitter.Get(), u"DVVidOut0", video.Get(), u"Input"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), splitter.Get(), u"AudOut00", audio.Get(), u"Input"), S_OK);

    const MediaType videoType = video->Connection();
    EXPECT_EQ(videoType.majortype, MEDIATYPE_Video);
    EXPECT_EQ(videoType.subtype, MEDIASUBTYPE_dvsd);
    // The platform library holds its own copy of the system table: compare the system.
    ASSERT_NE(DvSystemOfType(videoType), nullptr);
    EXPECT_STREQ(DvSystemOfType(videoType)->name, kDv525.name);
    const MediaType audioType = audio->Connection();
    const auto* wave = FormatOf<WAVEFORMATEX>(audioType, FORMAT_WaveFormatEx);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->nSamplesPerSec, 48000u);
    EXPECT_EQ(wave->nChannels, 2);
    EXPECT_EQ(wave->wBitsPerSample, 16);

    ASSERT_EQ(g.control->Run(), S_OK);
    // The first argument is the frame's place in the stream: sample n is expected to start at n *
    // kFrameTime further down.
    for (int n = 0; n < 10; ++n) ASSERT_EQ(source->Push(n, ntsc_.frames[n]), S_OK);
    // End of stream has to be sent while the graph still runs, or neither sink would report that
    // it ended.
    source->End();
    EXPECT_EQ(g.control->Stop(), S_OK);

    const auto videoOut = video->Samples(), audioOut = audio->Samples();
    ASSERT_EQ(videoOut.size(), 10u);
    ASSERT_EQ(audioOut.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        // The whole frame is compared, embedded audio included: the splitter copies audio out and
        // leaves the video sample as it was.
        EXPECT_TRUE(std::ranges::equal(videoOut[n].data, ntsc_.frames[n]));
        EXPECT_EQ(AsPcm(audioOut[n].data), FrameAudio(ntsc_.frames[n]));
        // Picture and sound of a frame carry the same start time, which is what keeps them
        // together downstream.
        EXPECT_EQ(audioOut[n].props.start, videoOut[n].props.start);
        EXPECT_EQ(videoOut[n].props.start, n * kFrameTime);
    }
    EXPECT_TRUE(video->Ended());
    EXPECT_TRUE(audio->Ended());
}

TEST_F(DvFiltersTest, SplitterKeepsTheAudioInStepWithTheVideo) {
    // A 48 kHz stream, then a frame recorded at 32 kHz (four 12-bit channels), a frame of blank
    // tape without audio, and a sample that is no DV frame at all.
    const DvTape sony32k = LoadTape("real/sony_good_quality.dv");
    const DvTape blank = LoadTape("real/sony_drop_frame.dv");
    const std::vector<std::uint8_t> fragment =
        formats::testing::readFile(testdata("real/exiftool_DV.dv"));
    ASSERT_FALSE(sony32k.frames.empty());
    ASSERT_FALSE(blank.frames.empty());

    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"source");
    // Made as a concrete object, not through its class id, so that the test can read
    // DamagedFrames() afterwards.
    auto splitterObject = MakeObject<DvSplitter>();
    auto splitter = g.Add(ComPtr<IBaseFilter>(splitterObject.Get()), u"DV Splitter");
    auto video = g.Add(MakeObject<CollectingSink>(), u"video");
    auto audio = g.Add(MakeObject<CollectingSink>(), u"audio");
    ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", splitter.Get(), u"Input"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), splitter.Get(), u"DVVidOut0", video.Get(), u"Input"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), splitter.Get(), u"AudOut00", audio.Get(), u"Input"), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);

    // The audio pin's rate was fixed at 48 kHz by the type made from the first NTSC frame, so the
    // later entries must fit that rate whatever they hold themselves.
    const std::span<const std::uint8_t> pushed[] = {ntsc_.frames[0], sony32k.frames[0],
                                                    blank.frames[0], fragment};
    // The fragment is pushed with S_OK as well: the source sees no failure, and the loss shows
    // only in the damaged count.
    for (int n = 0; n < 4; ++n) ASSERT_EQ(source->Push(n, pushed[n]), S_OK);
    EXPECT_EQ(g.control->Stop(), S_OK);

    const auto audioOut = audio->Samples();
    ASSERT_EQ(video->Count(), 3u);  // the fragment was left out
    ASSERT_EQ(audioOut.size(), 3u);
    EXPECT_EQ(splitterObject->DamagedFrames(), 1);
    // Its own samples for a frame at the stream's rate; for the others, as many as that place
    // in the stream calls for.
    EXPECT_EQ(AsPcm(audioOut[0].data), FrameAudio(ntsc_.frames[0]));
    // A stereo 16-bit sample frame takes 4 bytes, so 1602 sample frames make a buffer of 6408
    // bytes. The 32 kHz frame holds only about 1068 of its own, so its count matches only after
    // conversion.
    for (int n = 1; n < 3; ++n)
        EXPECT_EQ(audioOut[n].data.size() / 4,
                  std::size_t(formats::dvAudioSamplesForFrame(kDv525, 48000, n)))
            << n;
    // Any non-zero value proves that the 32 kHz sound was converted and not just replaced by
    // silence of the right length.
    const auto resampled = AsPcm(audioOut[1].data);
    EXPECT_TRUE(std::ranges::any_of(resampled, [](std::int16_t v) { return v != 0; }));
    const auto silence = AsPcm(audioOut[2].data);
    EXPECT_TRUE(std::ranges::all_of(silence, [](std::int16_t v) { return v == 0; }));
}

TEST_F(DvFiltersTest, SplitterOutputsWaitForTheInput) {
    Graph g;
    auto splitter = g.Add(Create<IBaseFilter>(CLSID_DVSplitter), u"DV Splitter");
    auto video = g.Add(MakeObject<CollectingSink>(), u"video");
    // Link also fails when a pin name is unknown, so these names must stay the ones that connect
    // in the tests above.
    EXPECT_TRUE(FAILED(Link(g.graph.Get(), splitter.Get(), u"DVVidOut0", video.Get(), u"Input")));
    // A plain DV video type, in place of the interleaved type that NtscInterleaved() gives, is
    // refused by the splitter's input.
    auto source = g.Add(
        MakeObject<ManualSource>(MediaType(MEDIATYPE_Video, MEDIASUBTYPE_dvsd, FORMAT_VideoInfo)),
        u"source");
    EXPECT_TRUE(FAILED(Link(g.graph.Get(), source.Get(), u"Output", splitter.Get(), u"Input")));
}

TEST_F(DvFiltersTest, MuxerRoundTripGivesBackThePictureAndTheAudio) {
    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"source");
    auto splitter = g.Add(Create<IBaseFilter>(CLSID_DVSplitter), u"DV Splitter");
    auto muxer = g.Add(Create<IBaseFilter>(CLSID_DVMux), u"DV Muxer");
    auto sink = g.Add(MakeObject<CollectingSink>(), u"sink");
    ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", splitter.Get(), u"Input"), S_OK);
    // Both splitter outputs meet again in the muxer, so one pushed frame reaches it twice, as
    // video and as PCM.
    ASSERT_EQ(Link(g.graph.Get(), splitter.Get(), u"DVVidOut0", muxer.Get(), u"Video"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), splitter.Get(), u"AudOut00", muxer.Get(), u"Audio"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), muxer.Get(), u"Output", sink.Get(), u"Input"), S_OK);
    const MediaType out = sink->Connection();
    EXPECT_EQ(out.majortype, MEDIATYPE_Interleaved);
    const auto* info = FormatOf<DVINFO>(out, FORMAT_DvInfo);
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(DvInfoAudio(*info));
    EXPECT_EQ(DvInfoAudio(*info)->sampleRate, 48000);

    ASSERT_EQ(g.control->Run(), S_OK);
    for (int n = 0; n < 12; ++n) {
        ASSERT_EQ(source->Push(n, ntsc_.frames[n]), S_OK);
        EXPECT_EQ(sink->Count(), std::size_t(n + 1)) << "each frame goes out with its audio";
    }
    source->End();
    EXPECT_TRUE(sink->Ended());
    EXPECT_EQ(g.control->Stop(), S_OK);

    const auto frames = sink->Samples();
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        // Only picture and extracted audio are compared, not whole frames, since the muxer writes
        // the audio blocks anew.
        EXPECT_TRUE(SamePicture(frames[n].data, ntsc_.frames[n]));
        EXPECT_EQ(FrameAudio(frames[n].data), FrameAudio(ntsc_.frames[n]));
        EXPECT_EQ(frames[n].props.start, n * kFrameTime);
    }
}

/// A video source and an audio source of `rate` Hz and `channels` into the DV Muxer.
struct MuxerRig {
    // Declared first so that it is destroyed last, after the filter pointers below have been
    // released.
    MediaTest::Graph g;
    ComPtr<ManualSource> video, audio;
    ComPtr<DvMuxer> muxer;
    ComPtr<CollectingSink> sink;

    MuxerRig(int rate, WORD channels) {
        video = g.Add(MakeObject<ManualSource>(MakeDvVideoType(kDv525)), u"video");
        MediaType pcm = MakePcmAudioType(DWORD(rate), channels, 16);
        pcm.lSampleSize = 0;  // the source's pool: buffers of 64 KiB
        audio = g.Add(MakeObject<ManualSource>(pcm), u"audio");
        muxer = MakeObject<DvMuxer>();
        g.Add(ComPtr<IBaseFilter>(muxer.Get()), u"DV Muxer");
        sink = g.Add(MakeObject<CollectingSink>(), u"sink");
        // EXPECT and not ASSERT, because a constructor cannot contain the return statement that
        // ASSERT expands to.
        EXPECT_EQ(Link(g.graph.Get(), video.Get(), u"Output", muxer.Get(), u"Video"), S_OK);
        EXPECT_EQ(Link(g.graph.Get(), audio.Get(), u"Output", muxer.Get(), u"Audio"), S_OK);
        EXPECT_EQ(Link(g.graph.Get(), muxer.Get(), u"Output", sink.Get(), u"Input"), S_OK);
        EXPECT_EQ(g.control->Run(), S_OK);
    }
    // Stops the graph even when a failed ASSERT leaves the test early.
    ~MuxerRig() { g.control->Stop(); }
};

/// A tone: `samples` sample frames of `channels` channels, each value telling its place.
std::vector<std::int16_t> Tone(int samples, int channels, int first = 0) {
    std::vector<std::int16_t> pcm(std::size_t(samples * channels));
    // The value is (first + i) * 3 + c * 1000 + 1: with first = 500, sample 2 of channel 1 is 1506
    // + 1001 = 2507. The final 1 keeps the opening sample of a tone apart from silence. Long tones
    // wrap around in 16 bits, which does no harm where only the count matters.
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[std::size_t(i * channels + c)] = std::int16_t((first + i) * 3 + c * 1000 + 1);
    return pcm;
}

// A view, not a copy: the samples must outlive it. Passing a temporary Tone straight into Push
// works, as the temporary lives until the end of that full expression.
std::span<const BYTE> Bytes(const std::vector<std::int16_t>& pcm) {
    return {reinterpret_cast<const BYTE*>(pcm.data()), pcm.size() * 2};
}

TEST_F(DvFiltersTest, MuxerWritesTheAudioStreamIntoTheFrames) {
    MuxerRig rig(32000, 1);  // mono goes to both channels
    int first = 0;
    for (int n = 0; n < 4; ++n) {
        // At 32 kHz a frame lasts about 1067.7 samples, so the count has to vary from frame to
        // frame and is asked for each time.
        const int count = formats::dvAudioSamplesForFrame(kDv525, 32000, n);
        // Video first: the muxer holds the frame until its audio comes, and the count is checked
        // only after both pushes.
        ASSERT_EQ(rig.video->Push(n, ntsc_.frames[n]), S_OK);
        ASSERT_EQ(rig.audio->Push(n, Bytes(Tone(count, 1, first))), S_OK);
        ASSERT_EQ(rig.sink->Count(), std::size_t(n + 1));
        formats::DvAudio found;
        std::vector<std::int16_t> pcm;
        found = formats::extractDvAudio(rig.sink->Last().data, pcm);
        ASSERT_TRUE(found) << n;
        EXPECT_EQ(found.sampleRate, 32000);
        // Extraction gives interleaved stereo, hence two values for each mono sample that was
        // pushed.
        ASSERT_EQ(int(pcm.size()), 2 * count);
        const auto mono = Tone(count, 1, first);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(pcm[std::size_t(2 * i)], mono[std::size_t(i)]);
            EXPECT_EQ(pcm[std::size_t(2 * i + 1)], mono[std::size_t(i)]);
        }
        EXPECT_TRUE(SamePicture(rig.sink->Last().data, ntsc_.frames[n]));
        // The tone runs on across frames, so samples repeated or lost at a frame border would
        // change the values.
        first += count;
    }
    EXPECT_EQ(rig.muxer->AudioMismatchSamples(), 0);
}

TEST_F(DvFiltersTest, MuxerGivesEachFrameTheNextAudioSampleWhateverItsTime) {
    // A capture starts anywhere in the tape's 1601/1602 pattern, and a splitter may stamp the
    // audio by its sample position: the chunks go to the frames in order, counts kept.
    MuxerRig rig(48000, 2);
    for (int n = 0; n < 10; ++n) {
        // Starting three places into the pattern gives chunk sizes that need not match the count
        // expected for video frame n.
        const int count = formats::dvAudioSamplesForFrame(kDv525, 48000, n + 3);
        const auto tone = Tone(count, 2, 500 * n);  // each chunk its own values
        // The audio is stamped 1000 frames away from its video, so pairing by time would find no
        // match. Chunk n opens with the value 1500 * n + 1, which tells the chunks apart.
        ASSERT_EQ(rig.audio->Push(1000 + n, Bytes(tone)), S_OK);
        ASSERT_EQ(rig.video->Push(n, ntsc_.frames[n]), S_OK);
        ASSERT_EQ(rig.sink->Count(), std::size_t(n + 1));
        EXPECT_EQ(FrameAudio(rig.sink->Last().data), tone) << n;
    }
    EXPECT_EQ(rig.muxer->AudioMismatchSamples(), 0);
}

TEST_F(DvFiltersTest, MuxerHoldsFewFramesAndPadsMissingAudioWithSilence) {
    MuxerRig rig(48000, 2);
    // No audio comes: two frames wait, the third push sends the first out with silence.
    for (int n = 0; n < 3; ++n) ASSERT_EQ(rig.video->Push(n, ntsc_.frames[n]), S_OK);
    ASSERT_EQ(rig.sink->Count(), 1u);
    const auto silent = FrameAudio(rig.sink->Last().data);
    EXPECT_EQ(int(silent.size() / 2), formats::dvAudioSamplesForFrame(kDv525, 48000, 0));
    EXPECT_TRUE(std::ranges::all_of(silent, [](std::int16_t v) { return v == 0; }));
    // Audio arrives for the next frame: it goes out at once, the third keeps waiting.
    const int count1 = formats::dvAudioSamplesForFrame(kDv525, 48000, 1);
    // Place 0 is already in the past, yet the chunk goes to frame 1, the oldest one waiting.
    ASSERT_EQ(rig.audio->Push(0, Bytes(Tone(count1, 2))), S_OK);
    ASSERT_EQ(rig.sink->Count(), 2u);
    EXPECT_EQ(FrameAudio(rig.sink->Last().data), Tone(count1, 2));
    // End of both streams sends what waits.
    rig.video->End();
    // The end of the video alone releases nothing, since audio for the waiting frame could still
    // come.
    ASSERT_EQ(rig.sink->Count(), 2u);
    rig.audio->End();
    ASSERT_EQ(rig.sink->Count(), 3u);
    EXPECT_TRUE(rig.sink->Ended());
    // No audio was dropped here, so the count comes from the silence put in for missing samples.
    EXPECT_GT(rig.muxer->AudioMismatchSamples(), 0);
}

TEST_F(DvFiltersTest, MuxerDropsAudioFarAheadOfTheVideo) {
    MuxerRig rig(48000, 2);
    const auto quarter = Tone(12000, 2);
    // Twelve quarters of 12000 make 144000 sample frames, or three seconds. The muxer keeps 96000
    // and counts the other 48000 as mismatch. Each push is 48000 bytes and fits the 64 KiB buffer.
    for (int s = 0; s < 12; ++s) ASSERT_EQ(rig.audio->Push(s, Bytes(quarter)), S_OK);
    EXPECT_EQ(rig.muxer->AudioMismatchSamples(), 48000);  // two seconds are kept
    EXPECT_EQ(rig.sink->Count(), 0u);
}

TEST_F(DvFiltersTest, MuxerWithoutAudioPassesFramesUnchanged) {
    Graph g;
    auto source = g.Add(MakeObject<ManualSource>(MakeDvVideoType(kDv525)), u"video");
    auto muxer = g.Add(Create<IBaseFilter>(CLSID_DVMux), u"DV Muxer");
    auto sink = g.Add(MakeObject<CollectingSink>(), u"sink");
    ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", muxer.Get(), u"Video"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), muxer.Get(), u"Output", sink.Get(), u"Input"), S_OK);
    // Audio in a format DV cannot carry is refused.
    auto odd = g.Add(MakeObject<ManualSource>(MakePcmAudioType(22050, 2, 16)), u"odd");
    // The refusal leaves the audio pin unconnected, so the run below is one without audio.
    EXPECT_TRUE(FAILED(Link(g.graph.Get(), odd.Get(), u"Output", muxer.Get(), u"Audio")));

    ASSERT_EQ(g.control->Run(), S_OK);
    for (int n = 0; n < 3; ++n) ASSERT_EQ(source->Push(n, ntsc_.frames[n]), S_OK);
    EXPECT_EQ(g.control->Stop(), S_OK);
    const auto frames = sink->Samples();
    ASSERT_EQ(frames.size(), 3u);
    // Without an audio input no audio blocks are rewritten, so the full frames must match, not
    // just the pictures.
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(std::ranges::equal(frames[n].data, ntsc_.frames[n]));
}

}  // namespace
}  // namespace kt::media::testing
