/// Tests of the AVI Mux, the File Writer, the file sources and the AVI Splitter.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "formats/avi_reader.h"
#include "platform/media/tests/filters_testing.h"
#include "platform/window/debug.h"

namespace kt::media::testing {
namespace {

using formats::DvAviReader;

// Pushes DV frames through AVI writing graphs and reads AVI and raw DV files back through playback
// graphs, comparing what arrives with the tape byte for byte. The writing tests fill a file in
// dir_ through FileTarget, then end the graph's block before reopening the file with DvAviReader,
// so that the check does not depend on the AVI Splitter. The reading tests take a file through
// FileReading, or through the raw DV source, into a CollectingSink. Failures are looked for in
// three places: the HRESULT of a call, the graph's event queue and the debug output.
class AviFiltersTest : public NtscTapeTest {
protected:
    TempDir dir_;

    /// Opens the file and checks that it holds exactly the tape's first `count` frames, in a
    /// file of that type; null (and a failure) otherwise.
    std::unique_ptr<DvAviReader> ExpectTapeFrames(const std::string& path, formats::AviType type,
                                                  int count) {
        auto reader = DvAviReader::open(path);
        EXPECT_TRUE(reader) << reader.status().message();
        // Only a failed open gives null. A wrong type, count or frame is recorded as a non-fatal
        // failure and the reader is still returned, so a caller's ASSERT on the pointer does not
        // stop the test for those.
        if (!reader) return nullptr;
        EXPECT_EQ((*reader)->type(), type);
        EXPECT_EQ((*reader)->frameCount(), count);
        // Sized for a 525-line frame, as ntsc_ holds, so this helper does not serve PAL files.
        std::vector<std::uint8_t> frame(formats::kDv525.frameBytes);
        // Bounded by both counts: a file that is too short fails once on its count above, not
        // again for each frame it lacks.
        for (int n = 0; n < count && n < (*reader)->frameCount(); ++n) {
            EXPECT_TRUE((*reader)->readFrame(n, frame));
            EXPECT_TRUE(std::ranges::equal(frame, ntsc_.frames[n])) << n;
        }
        // The move must be written out: *reader is not a plain local variable, so the return would
        // otherwise try to copy a unique_ptr.
        return std::move(*reader);
    }
};

/// The AVI Mux and the File Writer on `path`, as the capture graph builder adds them.
struct FileTarget {
    ComPtr<IBaseFilter> mux, writer;
    // The steps follow the order a capture needs: both filters in the graph, the name set, then
    // the link. The checks are EXPECTs because gtest's ASSERT macros cannot be used in a
    // constructor, so a failure here lets the test run on.
    FileTarget(MediaTest::Graph& g, const std::string& path, bool compatibilityIndex = true) {
        mux = g.Add(MediaTest::Create<IBaseFilter>(CLSID_AviDest), u"AVI Mux");
        writer = g.Add(MediaTest::Create<IBaseFilter>(CLSID_FileWriter), u"File writer");
        MediaType avi(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
        // S_OK here says nothing about whether the path can be opened. A name in a folder that
        // does not exist is accepted too, and the error comes from Run.
        EXPECT_EQ(writer.As<IFileSinkFilter>()->SetFileName(Wide(path).c_str(), &avi), S_OK);
        EXPECT_EQ(Link(g.graph.Get(), mux.Get(), u"AVI Out", writer.Get(), u"in"), S_OK);
        EXPECT_EQ(mux.As<IConfigAviMux>()->SetOutputCompatibilityIndex(compatibilityIndex), S_OK);
        EXPECT_EQ(mux.As<IConfigInterleaving>()->put_Mode(INTERLEAVE_NONE), S_OK);
    }
};

/// ffprobe's count of each stream's frames: "video,30", "audio,30".
std::vector<std::string> ProbeStreams(const std::string& path) {
    // With -count_frames ffprobe reads the whole stream to fill nb_read_frames instead of trusting
    // the header, and p=0 drops the section name from each line, which leaves "video,30".
    const auto run = runTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                              "stream=codec_type,nb_read_frames", "-of", "csv=p=0", path});
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The same capture runs with and without the compatibility index, and the frames must come back
// equal either way; only the presence of the idx1 chunk may differ.
TEST_F(AviFiltersTest, Type1FileHoldsExactlyTheFramesDelivered) {
    for (const bool compatibilityIndex : {true, false}) {
        SCOPED_TRACE(compatibilityIndex);
        const std::string path = dir_.file(compatibilityIndex ? "t1-idx1.avi" : "t1.avi");
        {
            // The graph has a block of its own so that it and its filters are released before the
            // file is opened for reading.
            Graph g;
            auto source = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"source");
            FileTarget file(g, path, compatibilityIndex);
            ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", file.mux.Get(), u"Input 01"),
                      S_OK);
            EXPECT_TRUE(PinNamed(file.mux.Get(), u"Input 02")) << "a free input is always there";
            ASSERT_EQ(g.control->Run(), S_OK);
            for (int n = 0; n < 30; ++n) ASSERT_EQ(source->Push(n, ntsc_.frames[n]), S_OK);
            EXPECT_EQ(g.control->Stop(), S_OK);
            // A capture that goes well raises no event at all, which is what gives the single
            // EC_ERRORABORT of the failing captures its meaning.
            EXPECT_TRUE(TakeEvents(g.graph.Get()).empty());
        }
        const auto reader = ExpectTapeFrames(path, formats::AviType::Type1, 30);
        ASSERT_TRUE(reader);
        // The reader gives idx1's position, where 0 stands for none, so the comparison covers both
        // passes.
        EXPECT_EQ(reader->layout().idx1At != 0, compatibilityIndex);
        EXPECT_FALSE(reader->notes().unfinished);
        if (haveTool("ffprobe")) {
            // Contains rather than an exact list, because ffprobe may also list the audio it finds
            // inside the DV frames.
            EXPECT_THAT(ProbeStreams(path), ::testing::Contains("video,30"));
        }
    }
}

// One interleaved stream goes in, and the DV Splitter parts it into video and PCM for two mux
// inputs. The expected audio is taken straight from the same source frames, so samples lost,
// repeated or moved between splitter and file show up.
TEST_F(AviFiltersTest, Type2FileFromTheDvSplitterHoldsTheFramesAndTheirAudio) {
    const std::string path = dir_.file("t2.avi");
    std::vector<std::int16_t> audio;
    {
        Graph g;
        auto source = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"source");
        auto splitter = g.Add(Create<IBaseFilter>(CLSID_DVSplitter), u"DV Splitter");
        FileTarget file(g, path);
        ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", splitter.Get(), u"Input"), S_OK);
        ASSERT_EQ(Link(g.graph.Get(), splitter.Get(), u"DVVidOut0", file.mux.Get(), u"Input 01"),
                  S_OK);
        ASSERT_EQ(Link(g.graph.Get(), splitter.Get(), u"AudOut00", file.mux.Get(), u"Input 02"),
                  S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        for (int n = 0; n < 30; ++n) {
            ASSERT_EQ(source->Push(n, ntsc_.frames[n]), S_OK);
            const auto pcm = FrameAudio(ntsc_.frames[n]);
            audio.insert(audio.end(), pcm.begin(), pcm.end());
        }
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
    const auto reader = ExpectTapeFrames(path, formats::AviType::Type2, 30);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->audioFormat());
    EXPECT_EQ(reader->audioFormat()->samplesPerSec, 48000u);
    // The vector holds 16-bit values for two channels, so two values make one sample. A frame with
    // 1,602 samples adds 3,204 values here and 6,408 bytes to the file.
    ASSERT_EQ(reader->audioSampleCount(), std::int64_t(audio.size() / 2));
    std::vector<std::uint8_t> written(audio.size() * 2);
    ASSERT_TRUE(reader->readAudio(0, written));
    EXPECT_EQ(AsPcm(written), audio);
    if (haveTool("ffprobe")) {  // (ffmpeg cuts PCM chunks into packets of its own size)
        EXPECT_THAT(ProbeStreams(path),
                    ::testing::ElementsAre("video,30", ::testing::StartsWith("audio,")));
    }
}

// The order of the links matters. RGB is tried while the mux is still empty, so it is refused for
// its type alone, and Input 01 stays free for the DV video. The second video and the interleaved
// stream are types the mux takes elsewhere, so they are refused because a video stream is already
// connected.
TEST_F(AviFiltersTest, MuxRefusesStreamsThatMakeNoDvFile) {
    Graph g;
    FileTarget file(g, dir_.file("x.avi"));
    auto interleaved = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"iavs");
    auto video = g.Add(MakeObject<ManualSource>(MakeDvVideoType(formats::kDv525)), u"video");
    auto video2 = g.Add(MakeObject<ManualSource>(MakeDvVideoType(formats::kDv525)), u"video2");
    auto rgb = g.Add(MakeObject<ManualSource>(MakeRgbVideoType(24, 8, 8, 333667)), u"rgb");
    EXPECT_TRUE(FAILED(Link(g.graph.Get(), rgb.Get(), u"Output", file.mux.Get(), u"Input 01")));
    ASSERT_EQ(Link(g.graph.Get(), video.Get(), u"Output", file.mux.Get(), u"Input 01"), S_OK);
    EXPECT_TRUE(FAILED(Link(g.graph.Get(), video2.Get(), u"Output", file.mux.Get(), u"Input 02")));
    EXPECT_TRUE(
        FAILED(Link(g.graph.Get(), interleaved.Get(), u"Output", file.mux.Get(), u"Input 02")));
    // The cast makes a value that is none of the enumerators, so the method has to check its range
    // itself.
    EXPECT_EQ(file.mux.As<IConfigInterleaving>()->put_Mode(InterleavingMode(7)), E_INVALIDARG);
    LONG master = 0;
    EXPECT_EQ(file.mux.As<IConfigAviMux>()->GetMasterStream(&master), S_OK);
    // No stream has been chosen as master at this point, and -1 says so, as 0 would name the first
    // stream.
    EXPECT_EQ(master, -1);
}

TEST_F(AviFiltersTest, FailedWriteIsReportedAndTheFileKeepsEveryFrameBeforeIt) {
    const std::string path = dir_.file("cut.avi");
    {
        Graph g;
        auto source = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"source");
        FileTarget file(g, path);
        ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", file.mux.Get(), u"Input 01"), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        // The file may grow to about ten frames: then writes fail as on a full disk. The
        // writer's thread meets the failure; a later write, or the stop, reports it.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored the write fails with EFBIG instead, which is the error this test needs.
        auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Ten frames of 120,000 bytes plus 65,536 make 1,265,536 bytes. The extra part leaves room
        // for headers but is smaller than a frame, so an eleventh cannot fit.
        small.rlim_cur = 10 * formats::kDv525.frameBytes + 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The results are dropped because the writes happen on the writer's thread: which push
        // first hears of the failure is not fixed.
        for (int n = 0; n < 30; ++n) (void)source->Push(n, ntsc_.frames[n]);
        // Stop succeeds although the file was cut short; the failure travels as an event.
        EXPECT_EQ(g.control->Stop(), S_OK);
        // The limit and the handler belong to the whole process. They are put back before the
        // ASSERTs below, which could leave the test early and pass the limit on to later tests.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);

        const auto events = TakeEvents(g.graph.Get());
        // Every write after the first failure would fail as well, yet the application must hear of
        // it once.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, EC_ERRORABORT);
        EXPECT_EQ(events[0].param1, HRESULT_FROM_WIN32(223));  // ERROR_FILE_TOO_LARGE
    }
    // The file holds the first frames, whole, up to the failure.
    auto reader = DvAviReader::open(path);
    ASSERT_TRUE(reader) << reader.status().message();
    const int written = int((*reader)->frameCount());
    // Headers and chunk overhead share the room with the frames, so the tenth may or may not fit,
    // but nine must.
    EXPECT_GE(written, 9);
    EXPECT_LE(written, 10);
    // The count comes from the file itself, so this call checks the file's type and that each
    // frame in it is whole and in order.
    EXPECT_TRUE(ExpectTapeFrames(path, formats::AviType::Type1, written));
}

TEST_F(AviFiltersTest, WriterReportsFilesItCannotWrite) {
    {
        // A disk that is full from the first byte.
        Graph g;
        auto source = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"source");
        // On Linux /dev/full opens normally and fails each write with ENOSPC. Run therefore
        // succeeds, and the error appears only once data is written.
        FileTarget file(g, "/dev/full");
        ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", file.mux.Get(), u"Input 01"), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        (void)source->Push(0, ntsc_.frames[0]);
        // Simulated time has to pass for the writer's thread to run. Without this step the next
        // push could come before the failure is known.
        kt::window::SimulatedClock::Advance(1);  // the writer's thread meets the full disk
        // S_FALSE tells the source to stop sending without being an error of its own; the cause is
        // in the event.
        EXPECT_EQ(source->Push(1, ntsc_.frames[1]), S_FALSE);
        EXPECT_EQ(g.control->Stop(), S_OK);
        const auto events = TakeEvents(g.graph.Get());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].param1, HRESULT_FROM_WIN32(112));  // ERROR_DISK_FULL
    }
    {
        // A folder that does not exist: the graph does not start.
        Graph g;
        auto source = g.Add(MakeObject<ManualSource>(NtscInterleaved()), u"source");
        FileTarget file(g, dir_.file("missing/x.avi"));
        ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Output", file.mux.Get(), u"Input 01"), S_OK);
        // The writer opens its file when the graph starts, so a bad folder stops Run itself, with
        // Win32 code 2 for a file not found.
        EXPECT_EQ(g.control->Run(), HRESULT_FROM_WIN32(2));
        LPOLESTR name = nullptr;
        ASSERT_EQ(file.writer.As<IFileSinkFilter>()->GetCurFile(&name, nullptr), S_OK);
        // A failed start does not make the writer forget its name.
        EXPECT_EQ(std::u16string(name), Wide(dir_.file("missing/x.avi")));
        CoTaskMemFree(name);
        // An empty name is refused at once, unlike a path that merely cannot be opened.
        EXPECT_EQ(file.writer.As<IFileSinkFilter>()->SetFileName(u"", nullptr), E_INVALIDARG);
    }
}

/// The file source and the AVI Splitter on a file.
struct FileReading {
    ComPtr<IBaseFilter> source, splitter;
    FileReading(MediaTest::Graph& g, const std::string& path) {
        source = g.Add(MediaTest::Create<IBaseFilter>(CLSID_AsyncReader), Wide(path).c_str());
        // Load comes before the link because the splitter examines the file while it is being
        // connected; its output pins, named Stream 00 and so on, are looked up only after that.
        EXPECT_EQ(source.As<IFileSourceFilter>()->Load(Wide(path).c_str(), nullptr), S_OK);
        splitter = g.Add(MediaTest::Create<IBaseFilter>(CLSID_AviSplitter), u"AVI Splitter");
        EXPECT_EQ(Link(g.graph.Get(), source.Get(), u"Output", splitter.Get(), u"input pin"), S_OK);
    }
};

TEST_F(AviFiltersTest, FileSourceStreamsAType1FileAtItsFrameRateToTheEnd) {
    Graph g;
    FileReading file(g, testdata("generated/ntsc_tape_dvgrab_type1.avi"));
    auto sink = g.Add(MakeObject<CollectingSink>(), u"sink");
    ASSERT_EQ(Link(g.graph.Get(), file.splitter.Get(), u"Stream 00", sink.Get(), u"Input"), S_OK);
    EXPECT_EQ(sink->Connection().majortype, MEDIATYPE_Interleaved);
    // A type 1 file carries sound inside its DV frames, so there is one output and no separate
    // audio pin.
    EXPECT_FALSE(PinNamed(file.splitter.Get(), u"Stream 01"));

    ASSERT_EQ(g.control->Run(), S_OK);
    Advance(100);  // frames at 0, 33.4, 66.7 ms; the fourth is due at 100.1 ms
    EXPECT_EQ(sink->Count(), 3u);
    ASSERT_TRUE(RunToEnd(*sink));
    // The sink has its end of stream by now; the remaining work is run off so that the graph's
    // completion event is queued before the events are read.
    kt::window::SimulatedClock::RunUntilIdle();
    const auto frames = sink->Samples();
    ASSERT_EQ(frames.size(), 120u);
    for (int n = 0; n < 120; ++n) {
        EXPECT_TRUE(std::ranges::equal(frames[n].data, ntsc_.frames[n])) << n;
        EXPECT_EQ(frames[n].props.start, DvFrameTime(formats::kDv525, n));
    }
    const auto events = TakeEvents(g.graph.Get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_COMPLETE);
    EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(AviFiltersTest, Type2FileGivesVideoAndEachFramesAudio) {
    const std::string path = testdata("generated/pal_tape_dvgrab_type2.avi");
    const DvTape pal = LoadTape("generated/pal_tape.dv");
    // A second, independent reader on the same file supplies the expected audio.
    auto reader = DvAviReader::open(path);
    ASSERT_TRUE(reader);
    Graph g;
    FileReading file(g, path);
    auto video = g.Add(MakeObject<CollectingSink>(), u"video");
    auto audio = g.Add(MakeObject<CollectingSink>(), u"audio");
    ASSERT_EQ(Link(g.graph.Get(), file.splitter.Get(), u"Stream 00", video.Get(), u"Input"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), file.splitter.Get(), u"Stream 01", audio.Get(), u"Input"), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(RunToEnd(*audio));
    // The wait was on the audio alone, so this makes sure the video is complete too before the
    // samples are counted.
    ASSERT_TRUE(video->Ended());

    const auto frames = video->Samples(), sound = audio->Samples();
    ASSERT_EQ(frames.size(), 60u);
    ASSERT_EQ(sound.size(), 60u);
    std::int64_t samples = 0;
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(std::ranges::equal(frames[n].data, pal.frames[n]));
        const auto range = (*reader)->audioForFrame(n);
        // Four bytes a sample: two channels of 16 bits. At 48 kHz and 25 frames a second a frame
        // has 1,920 samples, or 7,680 bytes.
        std::vector<std::uint8_t> expected(std::size_t(range.count) * 4);
        ASSERT_TRUE((*reader)->readAudio(range.first, expected));
        EXPECT_TRUE(std::ranges::equal(sound[n].data, expected));
        EXPECT_EQ(sound[n].props.start, frames[n].props.start);
        samples += range.count;
    }
    // Together with the comparisons above, this shows that no audio is left over after the last
    // frame.
    EXPECT_EQ(samples, (*reader)->audioSampleCount());
    EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(AviFiltersTest, Type2FileGoesBackIntoDvFramesThroughTheDvMuxer) {
    const std::string path = testdata("generated/pal_tape_dvgrab_type2.avi");
    auto reader = DvAviReader::open(path);
    ASSERT_TRUE(reader);
    Graph g;
    FileReading file(g, path);
    auto muxer = g.Add(Create<IBaseFilter>(CLSID_DVMux), u"DV Muxer");
    auto sink = g.Add(MakeObject<CollectingSink>(), u"sink");
    ASSERT_EQ(Link(g.graph.Get(), file.splitter.Get(), u"Stream 00", muxer.Get(), u"Video"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), file.splitter.Get(), u"Stream 01", muxer.Get(), u"Audio"), S_OK);
    ASSERT_EQ(Link(g.graph.Get(), muxer.Get(), u"Output", sink.Get(), u"Input"), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(RunToEnd(*sink));
    const auto frames = sink->Samples();
    ASSERT_EQ(frames.size(), 60u);
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE(n);
        const auto range = (*reader)->audioForFrame(n);
        std::vector<std::uint8_t> expected(std::size_t(range.count) * 4);
        ASSERT_TRUE((*reader)->readAudio(range.first, expected));
        // Only the sound is compared: it is decoded out of the frames the muxer made and must
        // equal the file's PCM for the same frame number.
        EXPECT_EQ(FrameAudio(frames[n].data), AsPcm(expected));
    }
    EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(AviFiltersTest, RawDvFileSourceStreamsTheTapeAndRefusesOtherFiles) {
    {
        Graph g;
        auto source = g.Add(Create<IBaseFilter>(CLSID_KtDvFileSource), u"tape");
        const std::u16string tape = Wide(testdata("generated/ntsc_tape.dv"));
        ASSERT_EQ(source.As<IFileSourceFilter>()->Load(tape.c_str(), nullptr), S_OK);
        auto sink = g.Add(MakeObject<CollectingSink>(), u"sink");
        ASSERT_EQ(Link(g.graph.Get(), source.Get(), u"Stream 00", sink.Get(), u"Input"), S_OK);
        LPOLESTR name = nullptr;
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(source.As<IFileSourceFilter>()->GetCurFile(&name, &type), S_OK);
        EXPECT_EQ(std::u16string(name), tape);
        EXPECT_EQ(type.majortype, MEDIATYPE_Interleaved);
        // GetCurFile hands both results to the caller: the name is freed with CoTaskMemFree, and
        // the type's format block with FreeMediaType.
        CoTaskMemFree(name);
        FreeMediaType(type);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(RunToEnd(*sink));
        const auto frames = sink->Samples();
        ASSERT_EQ(frames.size(), 120u);
        // With the count right, the last frame being equal shows that the source has not slipped
        // by some bytes on its way through the file.
        EXPECT_TRUE(std::ranges::equal(frames[119].data, ntsc_.frames[119]));
        EXPECT_EQ(g.control->Stop(), S_OK);
    }
    const struct {
        std::string path;
        HRESULT expected;
    } refused[] = {
        {dir_.file("missing.dv"), HRESULT_FROM_WIN32(2)},
        {testdata("README.md"), VFW_E_UNKNOWN_FILE_TYPE},
        {testdata("real/exiftool_DV.dv"), VFW_E_INVALID_FILE_FORMAT},  // less than a frame
    };
    for (const auto& c : refused) {
        // Load alone must find the fault, so no graph is built. The three codes keep apart a file
        // that is not there, one of another kind and one too short to hold a frame.
        auto source = Create<IFileSourceFilter>(CLSID_KtDvFileSource);
        EXPECT_EQ(source->Load(Wide(c.path).c_str(), nullptr), c.expected) << c.path;
    }
}

TEST_F(AviFiltersTest, AviSplitterRefusesAFileThatIsNoDvAvi) {
    const std::string path = dir_.file("broken.avi");
    {
        // The sizes are consistent, so the file is well formed as RIFF and fails for its content:
        // 0x14 is 20, for "AVI ", "LIST", the list's size and its 8 bytes. The explicit length 4
        // keeps the zero bytes, at which a plain C string would end.
        const std::string broken = std::string("RIFF") + std::string("\x14\0\0\0", 4) + "AVI " +
                                   "LIST" + std::string("\x08\0\0\0", 4) + "junkjunk";
        std::ofstream out(path, std::ios::binary);
        out.write(broken.data(), std::streamsize(broken.size()));
    }
    kt::window::DebugCapture debug;
    Graph g;
    auto source = g.Add(Create<IBaseFilter>(CLSID_AsyncReader), u"broken");
    // The file source does not look into the file, so loading works and the refusal comes from the
    // splitter at the link.
    ASSERT_EQ(source.As<IFileSourceFilter>()->Load(Wide(path).c_str(), nullptr), S_OK);
    auto splitter = g.Add(Create<IBaseFilter>(CLSID_AviSplitter), u"AVI Splitter");
    EXPECT_TRUE(FAILED(Link(g.graph.Get(), source.Get(), u"Output", splitter.Get(), u"input pin")));
    EXPECT_THAT(debug.Lines(), ::testing::Contains(::testing::StartsWith("AVI Splitter: ")));
    EXPECT_EQ(Create<IFileSourceFilter>(CLSID_AsyncReader)
                  ->Load(Wide(dir_.file("missing.avi")).c_str(), nullptr),
              HRESULT_FROM_WIN32(2));
}

}  // namespace
}  // namespace kt::media::testing
