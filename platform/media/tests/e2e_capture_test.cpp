/// End-to-end tests of the media layer on the virtual deck playing a tape from the tape builder:
/// preview, Type 1 and Type 2 capture graphs built call by call as the engine builds them (on a
/// fresh graph and on one that already previews), the files read back by the formats reader and
/// by ffprobe, drops and a pulled cable during a capture, and drops at the device's input while
/// a file goes back to the deck.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "formats/av/dv_picture.h"
#include "formats/avi_reader.h"
#include "formats/avi_writer.h"
#include "formats/dv_audio.h"
#include "formats/tests/dv_test_support.h"
#include "platform/com/text.h"
#include "platform/media/filters/dv_decoder.h"
#include "platform/media/tests/deck_test_support.h"
#include "platform/window/surface.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace kt::media::deck {
namespace {

using namespace testing;
using formats::AviType;
using formats::DvAviReader;
using formats::DvDecodeSize;
using formats::DvPictureDecoder;
using formats::DvPictureSize;
using formats::kDvConversionSlack;
using formats::PictureSize;
using formats::RecordingDateTime;

inline constexpr CLSID CLSID_StandInTap = MakeGuid("{E2E7A900-6C1D-4F0B-9E2A-5B3C8D7E1F01}");

/// Stands in for the engine's VAUX tap: passes DV video through in place and keeps the
/// recording date of each frame, so a test sees what the engine would read there.
class StandInTap final : public TransformFilter {
public:
    StandInTap() : TransformFilter(CLSID_StandInTap, /*inPlace=*/true) {}

    std::vector<std::optional<RecordingDateTime>> Dates() const {
        std::lock_guard lock(mutex_);
        return dates_;
    }

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
        return type.majortype == MEDIATYPE_Video && type.subtype == MEDIASUBTYPE_dvsd
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT TransformInPlace(IMediaSample* sample) override {
        auto date = formats::readRecordingDateTime(SampleData(sample));
        std::lock_guard lock(mutex_);
        dates_.push_back(date);
        return S_OK;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::optional<RecordingDateTime>> dates_;
};

/// The counts of an IAMDroppedFrames.
struct Counts {
    LONG dropped = -1;
    LONG delivered = -1;
    friend bool operator==(const Counts&, const Counts&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Counts& c) {
        return os << c.dropped << " dropped, " << c.delivered << " delivered";
    }
};

Counts ReadCounts(IAMDroppedFrames* frames) {
    Counts c;
    EXPECT_EQ(frames->GetNumDropped(&c.dropped), S_OK);
    EXPECT_EQ(frames->GetNumNotDropped(&c.delivered), S_OK);
    return c;
}

/// What the capture builders answered.
struct Built {
    HRESULT capture = E_FAIL;  ///< the capture chain (first failure, or the last RenderStream)
    HRESULT preview = E_FAIL;  ///< the preview RenderStream
    HRESULT decode = E_FAIL;   ///< ApplyDecodeSize
};

/// The engine's graph context, built with the calls and in the order the engine makes them.
class Context {
public:
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IVideoWindow> window;
    ComPtr<IBasicAudio> audio;
    ComPtr<IBaseFilter> device;
    ComPtr<IAMExtTransport> transport;
    ComPtr<IAMTimecodeReader> timecode;
    std::vector<ComPtr<StandInTap>> taps;  ///< in the order inserted

    ~Context() {
        if (control) control->Stop();
        if (graph) {  // every filter leaves the graph, listed first
            std::vector<ComPtr<IBaseFilter>> filters;
            ComPtr<IEnumFilters> e;
            graph->EnumFilters(e.Put());
            for (IBaseFilter* f = nullptr; e && e->Next(1, &f, nullptr) == S_OK;)
                filters.push_back(ComPtr<IBaseFilter>::Attach(f));
            for (auto& f : filters) graph->RemoveFilter(f.Get());
        }
        if (window) {
            window->put_Visible(OAFALSE);
            window->put_Owner(0);
        }
    }

    /// The graph, the builder and the device found by its friendly name, added as "Filter".
    HRESULT Init() {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGraphBuilder, graph.PutVoid());
        if (FAILED(hr)) return hr;
        hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICaptureGraphBuilder2, builder.PutVoid());
        if (FAILED(hr) || FAILED(hr = builder->SetFiltergraph(graph.Get()))) return hr;
        events = graph.As<IMediaEventEx>();
        control = graph.As<IMediaControl>();
        window = graph.As<IVideoWindow>();
        audio = graph.As<IBasicAudio>();
        if (!events || !control || !window || !audio) return E_NOINTERFACE;

        ComPtr<ICreateDevEnum> devices;
        hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, devices.PutVoid());
        if (FAILED(hr)) return hr;
        ComPtr<IEnumMoniker> monikers;
        hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
        if (hr != S_OK) return hr;
        ComPtr<IMoniker> moniker;
        while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
            ComPtr<IPropertyBag> bag;
            kt::com::Variant name;
            if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) ||
                FAILED(bag->Read(u"FriendlyName", &name, nullptr)) || name.vt != VT_BSTR ||
                std::u16string_view(name.bstrVal) != kDeckFriendlyName)
                continue;
            hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, device.PutVoid());
            if (FAILED(hr) || FAILED(hr = graph->AddFilter(device.Get(), u"Filter"))) return hr;
            transport = device.As<IAMExtTransport>();
            timecode = device.As<IAMTimecodeReader>();
            return transport && timecode && device.As<IAMExtDevice>() ? S_OK : E_NOINTERFACE;
        }
        return E_FAIL;
    }

    /// The preview: the device's stream to the default renderer, then the tap and the size.
    HRESULT BuildPreview(int decodeSize) {
        const HRESULT hr = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved,
                                                 device.Get(), nullptr, nullptr);
        if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN) return hr;
        InsertTap();
        ApplyDecodeSize(decodeSize);
        return hr;
    }

    /// A Type 1 capture (the interleaved stream into the mux) or a Type 2 one (through the
    /// engine's own DV Splitter), then the preview, the tap and the size.
    Built BuildCapture(AviType type, const std::string& file, int decodeSize) {
        Built b;
        ComPtr<IBaseFilter> splitter;
        if (type == AviType::Type2) {
            if (FAILED(b.capture = CreateFilter(CLSID_DVSplitter, splitter.Put())) ||
                FAILED(b.capture = graph->AddFilter(splitter.Get(), u"DV Splitter")))
                return b;
        }
        ComPtr<IBaseFilter> mux;
        ComPtr<IFileSinkFilter> sink;
        const std::u16string name = kt::com::Utf8ToUtf16(file);
        if (FAILED(b.capture = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, name.c_str(),
                                                          mux.Put(), sink.Put())) ||
            FAILED(b.capture = mux.As<IConfigAviMux>()->SetOutputCompatibilityIndex(TRUE)) ||
            FAILED(b.capture = mux.As<IConfigInterleaving>()->put_Mode(INTERLEAVE_NONE)))
            return b;
        b.capture = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                                          device.Get(), splitter.Get(), mux.Get());
        if (FAILED(b.capture)) return b;
        if (splitter) {  // the splitter's remaining (audio) output
            b.capture = builder->RenderStream(nullptr, nullptr, splitter.Get(), nullptr, mux.Get());
            if (FAILED(b.capture)) return b;
        }
        b.preview = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved,
                                          device.Get(), nullptr, nullptr);
        InsertTap();
        b.decode = ApplyDecodeSize(decodeSize);
        return b;
    }

    /// A tap between the first DV Splitter's video output and what it fed.
    void InsertTap() {
        ComPtr<IBaseFilter> splitter = FirstOfClass(CLSID_DVSplitter);
        if (!splitter) return;
        ComPtr<IPin> out = PinsOf(splitter.Get(), PINDIR_OUTPUT).at(0), downstream;
        if (FAILED(out->ConnectedTo(downstream.Put()))) return;
        graph->Disconnect(downstream.Get());
        graph->Disconnect(out.Get());
        ComPtr<StandInTap> tap = MakeObject<StandInTap>();
        if (FAILED(graph->AddFilter(tap.Get(), nullptr))) return;
        taps.push_back(tap);
        EXPECT_EQ(graph->Connect(out.Get(), PinsOf(tap.Get(), PINDIR_INPUT).at(0).Get()), S_OK);
        EXPECT_EQ(graph->Connect(PinsOf(tap.Get(), PINDIR_OUTPUT).at(0).Get(), downstream.Get()),
                  S_OK);
    }

    HRESULT ApplyDecodeSize(int size) {
        ComPtr<IBaseFilter> decoder = FirstOfClass(CLSID_DVVideoCodec);
        ComPtr<IIPDVDec> dec = decoder ? decoder.As<IIPDVDec>() : nullptr;
        return dec ? dec->put_IPDisplay(size) : E_FAIL;
    }

    /// The Video Mixing Renderer 7 in place of the Video Renderer.
    void UseMixingRenderer() {
        ComPtr<IBaseFilter> old = FirstOfClass(CLSID_VideoRenderer), vmr;
        if (!old || FAILED(CreateFilter(CLSID_VideoMixingRenderer, vmr.Put()))) return;
        graph->AddFilter(vmr.Get(), nullptr);
        ComPtr<IPin> in = PinsOf(old.Get(), PINDIR_INPUT).at(0);
        ComPtr<IPin> upstream = PeerOf(in.Get());
        graph->Disconnect(upstream.Get());
        graph->Disconnect(in.Get());
        EXPECT_EQ(graph->Connect(upstream.Get(), PinsOf(vmr.Get(), PINDIR_INPUT).at(0).Get()),
                  S_OK);
        graph->RemoveFilter(old.Get());
    }

    HRESULT BindWindow(HWND hwnd) {
        HRESULT hr;
        if (FAILED(hr = window->put_Owner(OAHWND(hwnd))) ||
            FAILED(hr = window->put_MessageDrain(OAHWND(hwnd))) ||
            FAILED(hr = window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS)))
            return hr;
        window->SetWindowPosition(0, 0, 720, 480);
        return window->put_Visible(OATRUE);
    }

    /// Play: the preview graph, the mixing renderer, the tape moving, the window, run.
    HRESULT Play(LONG mode, int decodeSize, HWND hwnd, HRESULT* preview = nullptr) {
        const HRESULT built = BuildPreview(decodeSize);
        if (preview) *preview = built;
        UseMixingRenderer();
        transport->put_Mode(mode);
        BindWindow(hwnd);
        return control->Run();
    }
    /// Freeze: the graph stops (its filters stay), the tape holds its picture.
    void Freeze() {
        control->Stop();
        transport->put_Mode(ED_MODE_FREEZE);
    }

    /// Record: the tape plays, the capture graph joins the graph as it stands, the window is
    /// bound, 300 ms for the tape to get going, run.
    Built Record(AviType type, const std::string& file, int decodeSize, HWND hwnd) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        transport->put_Mode(ED_MODE_PLAY);
        Built b = BuildCapture(type, file, decodeSize);
        EXPECT_EQ(BindWindow(hwnd), S_OK);
        Sleep(300);
        EXPECT_EQ(control->Run(), S_OK);
        return b;
    }
    /// Stop of a recording: the tape stops, then the graph, which finishes the file.
    void StopRecording() {
        transport->put_Mode(ED_MODE_STOP);
        EXPECT_EQ(control->Stop(), S_OK);
    }

    /// The counts the drop monitor reads in a capture graph: the capture pin's.
    Counts CaptureCounts(ComPtr<IAMDroppedFrames>* keep = nullptr) {
        ComPtr<IAMDroppedFrames> counts;
        EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                                         device.Get(), IID_IAMDroppedFrames, counts.PutVoid()),
                  S_OK);
        if (!counts) return {};
        if (keep) *keep = counts;
        return ReadCounts(counts.Get());
    }
    /// The counts it reads in other graphs: the device's first input pin's.
    Counts InputCounts() {
        ComPtr<IPin> pin;
        EXPECT_EQ(
            builder->FindPin(device.Get(), PINDIR_INPUT, nullptr, nullptr, FALSE, 0, pin.Put()),
            S_OK);
        ComPtr<IAMDroppedFrames> counts = pin ? pin.As<IAMDroppedFrames>() : nullptr;
        return counts ? ReadCounts(counts.Get()) : Counts{};
    }

    ComPtr<IBaseFilter> FirstOfClass(REFCLSID clsid) const {
        ComPtr<IEnumFilters> e;
        graph->EnumFilters(e.Put());
        for (IBaseFilter* f = nullptr; e && e->Next(1, &f, nullptr) == S_OK;) {
            auto owned = ComPtr<IBaseFilter>::Attach(f);
            if (ClassOf(f) == clsid) return owned;
        }
        return nullptr;
    }
    /// The filter fed by a filter's first output.
    static ComPtr<IBaseFilter> Downstream(IBaseFilter* filter) {
        auto outputs = PinsOf(filter, PINDIR_OUTPUT);
        ComPtr<IPin> peer = outputs.empty() ? nullptr : PeerOf(outputs[0].Get());
        return peer ? FilterOf(peer.Get()) : nullptr;
    }

    /// Whether EC_DEVICE_LOST for the device is among the queued events (all taken).
    bool DeviceLostReported() {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        bool lost = false;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            lost |= code == EC_DEVICE_LOST && p1 == LONG_PTR(device.Get());
            events->FreeEventParams(code, p1, p2);
        }
        return lost;
    }
};

/// A window with a test surface bound to it, unbound at the end.
struct Screen {
    std::shared_ptr<kt::window::TestSurface> surface = std::make_shared<kt::window::TestSurface>();
    kt::window::MessageWindow window{[](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); }};
    Screen() { kt::window::BindVideoSurface(window.hWnd(), surface); }
    ~Screen() { kt::window::BindVideoSurface(window.hWnd(), nullptr); }
    HWND hwnd() const { return window.hWnd(); }
};

/// What ffprobe makes of each stream of a file: "codec,type,frames read".
std::vector<std::string> Probe(const std::string& path) {
    const auto run = formats::testing::runTool(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=codec_name,codec_type,nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> streams;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) streams.push_back(line);
    return streams;
}

class EndToEnd : public DeckTest {
protected:
    void SetUp() override {
        DeckTest::SetUp();
        tapeBytes_ = formats::testing::readFile(tapePath);
        tape = formats::testing::framesOf(tapeBytes_, formats::kDv525.frameBytes);
        ASSERT_EQ(tape.size(), 180u);
        objectsAtStart_ = kt::com::PlatformModule().ObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(kt::com::PlatformModule().ObjectCount(), objectsAtStart_)
            << "objects of the media layer still alive";
        DeckTest::TearDown();
    }

    /// Puts the tape at `frame` with the ABSOLUTE TRACK NUMBER command.
    static void SeekTo(Context& ctx, std::int64_t frame) {
        const std::uint32_t n = avc::AtnOfFrame525(frame);
        std::vector<BYTE> cmd = {0x00,    0x20,         0x52,          0x20,
                                 BYTE(n), BYTE(n >> 8), BYTE(n >> 16), 0xFF};
        LONG length = LONG(cmd.size());
        ASSERT_EQ(ctx.transport->GetTransportBasicParameters(
                      ED_RAW_EXT_DEV_CMD, &length, reinterpret_cast<LPOLESTR*>(cmd.data())),
                  S_OK);
    }

    /// The tape frame that the file's first frame is, by its timecode; -1 when it is none.
    std::int64_t FirstTapeFrameIn(const std::string& file) const {
        auto reader = DvAviReader::open(file);
        std::vector<std::uint8_t> frame(formats::kDv525.frameBytes);
        if (!reader || !(*reader)->readFrame(0, frame)) return -1;
        const auto tc = formats::readTimecode(frame);
        for (std::size_t n = 0; tc && n < tape.size(); ++n)
            if (BcdOfFrame(plan, std::int64_t(n)) == TimecodeToBcd(*tc)) return std::int64_t(n);
        return -1;
    }

    /// Checks that `file` is a finished DV AVI file of `type` holding, bit for bit, the tape's
    /// frames `frames` (and, in Type 2, each frame's own audio).
    void ExpectFile(const std::string& file, AviType type,
                    const std::vector<std::int64_t>& frames) const {
        auto reader = DvAviReader::open(file);
        ASSERT_TRUE(reader) << reader.status().message();
        EXPECT_EQ((*reader)->type(), type);
        EXPECT_FALSE((*reader)->notes().unfinished);
        ASSERT_EQ((*reader)->frameCount(), std::int64_t(frames.size()));
        std::vector<std::uint8_t> frame(formats::kDv525.frameBytes);
        std::vector<std::int16_t> audio;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_TRUE((*reader)->readFrame(std::int64_t(i), frame));
            ASSERT_TRUE(std::ranges::equal(frame, tape.at(std::size_t(frames[i]))))
                << "file frame " << i << " is not tape frame " << frames[i];
            std::vector<std::int16_t> pcm;
            (void)formats::extractDvAudio(tape[std::size_t(frames[i])], pcm);
            audio.insert(audio.end(), pcm.begin(), pcm.end());
        }
        if (type == AviType::Type1) return;
        ASSERT_EQ((*reader)->audioSampleCount(), std::int64_t(audio.size() / 2));
        std::vector<std::uint8_t> written(audio.size() * 2);
        ASSERT_TRUE((*reader)->readAudio(0, written));
        EXPECT_TRUE(std::memcmp(written.data(), audio.data(), written.size()) == 0);
    }

    /// Whether `date` is the recording date of one of the tape frames `frames`.
    bool IsDateOf(const RecordingDateTime& date, const std::vector<std::int64_t>& frames) const {
        return std::ranges::any_of(frames, [&](std::int64_t n) {
            return formats::tapeFrameFacts(plan, n).recorded == date;
        });
    }

    std::vector<std::span<const std::uint8_t>> tape;

private:
    std::vector<std::uint8_t> tapeBytes_;
    LONG objectsAtStart_ = 0;
};

/// Tape frames first, first + 1 ... (count of them).
std::vector<std::int64_t> Consecutive(std::int64_t first, std::int64_t count) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

TEST_F(EndToEnd, PreviewPlaysTheTapeToTheWindowAtEachDecodeSize) {
    const struct {
        int display;
        DvDecodeSize size;
    } sizes[] = {
        {DVRESOLUTION_FULL, DvDecodeSize::Full},
        {DVRESOLUTION_HALF, DvDecodeSize::Half},
        {DVRESOLUTION_QUARTER, DvDecodeSize::Quarter},
        {DVRESOLUTION_DC, DvDecodeSize::Dc},
    };
    DvPictureDecoder decoder(1);
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.display);
        const PictureSize size = DvPictureSize(s.size, false);
        // The third shot's picture, decoded on its own as the preview decodes it: bottom-up
        // rows into a buffer with the decoder's slack. The surface keeps its rows top-down.
        const LONG stride = size.width * 3;
        std::vector<BYTE> expected(std::size_t(stride * size.height) + kDvConversionSlack);
        ASSERT_TRUE(decoder.Decode(
            tape[130], s.size,
            {expected.data(), size.width, size.height, 24, stride, true, kDvConversionSlack}));

        Context ctx;
        ASSERT_EQ(ctx.Init(), S_OK);
        Screen screen;
        SeekTo(ctx, 125);
        HRESULT preview = E_FAIL;
        ASSERT_EQ(ctx.Play(ED_MODE_PLAY, s.display, screen.hwnd(), &preview), S_OK);
        EXPECT_EQ(preview, VFW_S_NOPREVIEWPIN);
        // Device, Smart Tee, DV Splitter, the tap, DV Video Decoder, and the mixing renderer.
        ComPtr<IBaseFilter> tee = Context::Downstream(ctx.device.Get());
        ASSERT_EQ(ClassOf(tee.Get()), CLSID_SmartTee);
        ASSERT_EQ(ctx.taps.size(), 1u);
        EXPECT_EQ(ClassOf(Context::Downstream(ctx.taps[0].Get()).Get()), CLSID_DVVideoCodec);
        EXPECT_TRUE(ctx.FirstOfClass(CLSID_VideoMixingRenderer));
        EXPECT_FALSE(ctx.FirstOfClass(CLSID_VideoRenderer));

        SimulatedClock::Advance(334);  // ten frames
        EXPECT_GE(screen.surface->FrameCount(), 5);
        const kt::window::Picture shown = screen.surface->LastPicture();
        ASSERT_EQ(shown.width, size.width);
        ASSERT_EQ(shown.height, size.height);
        ASSERT_EQ(shown.bitsPerPixel, 24);
        for (int y = 0; y < size.height; ++y) {
            const BYTE* row = shown.pixels.data() + std::size_t(y) * std::size_t(shown.stride);
            const std::size_t stored = std::size_t(size.height - 1 - y) * std::size_t(stride);
            ASSERT_TRUE(std::equal(row, row + stride, expected.data() + stored)) << "row " << y;
        }
        EXPECT_TRUE(screen.surface->Visible());
        const RECT at = screen.surface->Position();
        EXPECT_EQ(at.right - at.left, 720);
        EXPECT_EQ(at.bottom - at.top, 480);
        // The tap reads the recording date of the frames on the way to the picture.
        ASSERT_FALSE(ctx.taps[0]->Dates().empty());
        EXPECT_EQ(ctx.taps[0]->Dates().back(), (RecordingDateTime{4, 5, 7, 9, 0, 0}));

        // A second play finds the preview rendered: no second tap, the size untouched.
        ctx.Freeze();
        EXPECT_EQ(ctx.Play(ED_MODE_PLAY, DVRESOLUTION_FULL, screen.hwnd(), &preview), S_OK);
        EXPECT_EQ(preview, E_FAIL);
        EXPECT_EQ(ctx.taps.size(), 1u);
        SimulatedClock::Advance(100);
        EXPECT_EQ(screen.surface->LastPicture().width, size.width);
        ctx.Freeze();
    }
}

/// A capture graph: the file type, and whether the graph previewed before it recorded.
struct CaptureCase {
    AviType type;
    bool previewFirst;
    const char* name;
    friend void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }
};

class EndToEndCapture : public EndToEnd, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(EndToEndCapture, WritesExactlyTheFramesTheDeckDelivered) {
    const CaptureCase& c = GetParam();
    Context ctx;
    ASSERT_EQ(ctx.Init(), S_OK);
    Screen screen;
    if (c.previewFirst) {  // the program previews, freezes, then records on the same graph
        ASSERT_EQ(ctx.Play(ED_MODE_PLAY, DVRESOLUTION_QUARTER, screen.hwnd()), S_OK);
        SimulatedClock::Advance(500);
        ASSERT_GT(screen.surface->FrameCount(), 0);
        ctx.Freeze();
    }
    const LONGLONG shownBefore = screen.surface->FrameCount();
    const std::int64_t positionAtRecord = CurrentVirtualDeck()->Position();

    const std::string file = dir.File("capture.avi");
    const Built built = ctx.Record(c.type, file, DVRESOLUTION_QUARTER, screen.hwnd());
    EXPECT_EQ(built.capture, S_OK);
    EXPECT_EQ(built.preview, c.previewFirst ? E_FAIL : VFW_S_NOPREVIEWPIN);
    EXPECT_EQ(built.decode, S_OK);
    SimulatedClock::Advance(2002);  // 60 frames
    const Counts counts = ctx.CaptureCounts();
    ctx.StopRecording();

    EXPECT_EQ(counts, (Counts{0, 60}));
    EXPECT_EQ(ctx.CaptureCounts(), counts) << "the counts stay readable after the stop";
    const std::int64_t first = FirstTapeFrameIn(file);
    // The capture starts where the tape got to in the 300 ms before the graph ran.
    EXPECT_GE(first, positionAtRecord + 8);
    EXPECT_LE(first, positionAtRecord + 10);
    const std::vector<std::int64_t> captured = Consecutive(first, counts.delivered);
    ExpectFile(file, c.type, captured);

    // The preview went on while recording, and a tap read the recording dates of the frames.
    EXPECT_GT(screen.surface->FrameCount(), shownBefore + 10);
    ASSERT_EQ(ctx.taps.size(), c.previewFirst ? 2u : 1u);
    const auto dates = ctx.taps.back()->Dates();
    ASSERT_FALSE(dates.empty());
    ASSERT_TRUE(dates.back());
    EXPECT_TRUE(IsDateOf(*dates.back(), captured));
    if (c.type == AviType::Type2 && !c.previewFirst) {
        // The tap sits on the capture path: it saw every frame written.
        EXPECT_EQ(dates.size(), captured.size());
    }

    if (!formats::testing::haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    // ffmpeg splits a Type 1 stream into its video and audio as it reads, so both show.
    EXPECT_THAT(Probe(file),
                ::testing::ElementsAre("dvvideo,video," + std::to_string(counts.delivered),
                                       ::testing::StartsWith("pcm_s16le,audio,")));
}

INSTANTIATE_TEST_SUITE_P(Graphs, EndToEndCapture,
                         ::testing::Values(CaptureCase{AviType::Type1, false, "Type1Fresh"},
                                           CaptureCase{AviType::Type1, true, "Type1AfterPreview"},
                                           CaptureCase{AviType::Type2, false, "Type2Fresh"},
                                           CaptureCase{AviType::Type2, true, "Type2AfterPreview"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, ACaptureDecodesForThePreviewOnlyWhileSomeoneShowsIt) {
    Context ctx;
    ASSERT_EQ(ctx.Init(), S_OK);
    Screen screen;
    const std::string file = dir.File("capture.avi");
    ASSERT_EQ(ctx.Record(AviType::Type2, file, DVRESOLUTION_HALF, screen.hwnd()).capture, S_OK);
    auto* decoder = dynamic_cast<DvVideoDecoder*>(ctx.FirstOfClass(CLSID_DVVideoCodec).Get());
    ASSERT_TRUE(decoder);
    SimulatedClock::Advance(1001);  // 30 frames, shown
    const LONGLONG decoded = decoder->DecodedFrames(), shown = screen.surface->FrameCount();
    EXPECT_GE(decoded, 25);
    EXPECT_EQ(decoder->UnseenFrames(), 0);

    screen.surface->SetDemand({.shown = false});  // the window minimised, say
    SimulatedClock::Advance(1001);
    EXPECT_EQ(decoder->DecodedFrames(), decoded);
    EXPECT_GE(decoder->UnseenFrames(), 25);
    EXPECT_EQ(screen.surface->FrameCount(), shown);

    screen.surface->SetDemand({});
    ASSERT_EQ(ctx.window->put_Visible(OAFALSE), S_OK);  // then the preview window hidden
    SimulatedClock::Advance(1001);
    EXPECT_EQ(decoder->DecodedFrames(), decoded);
    EXPECT_EQ(screen.surface->FrameCount(), shown);

    ASSERT_EQ(ctx.window->put_Visible(OATRUE), S_OK);  // and shown again
    SimulatedClock::Advance(1001);
    EXPECT_GE(decoder->DecodedFrames(), decoded + 25);
    EXPECT_GT(screen.surface->FrameCount(), shown);
    const Counts counts = ctx.CaptureCounts();
    ctx.StopRecording();
    // The file holds every frame delivered, shown or not.
    EXPECT_EQ(counts, (Counts{0, 120}));
    ExpectFile(file, AviType::Type2, Consecutive(FirstTapeFrameIn(file), counts.delivered));

    // A capture with no window at all decodes nothing.
    ASSERT_TRUE(SimulatedClock::Reset());
    ResetVirtualDeck();
    Context bare;
    ASSERT_EQ(bare.Init(), S_OK);
    ASSERT_EQ(bare.Record(AviType::Type1, file, DVRESOLUTION_HALF, 0).capture, S_OK);
    decoder = dynamic_cast<DvVideoDecoder*>(bare.FirstOfClass(CLSID_DVVideoCodec).Get());
    ASSERT_TRUE(decoder);
    SimulatedClock::Advance(1001);
    EXPECT_EQ(decoder->DecodedFrames(), 0);
    EXPECT_GE(decoder->UnseenFrames(), 25);
    bare.StopRecording();
}

TEST_F(EndToEnd, DropsDuringACaptureAreCountedAndLeaveOnlyTheDeliveredFramesInTheFile) {
    for (AviType type : {AviType::Type1, AviType::Type2}) {
        SCOPED_TRACE(type == AviType::Type1 ? "Type 1" : "Type 2");
        ASSERT_TRUE(SimulatedClock::Reset());
        ResetVirtualDeck();
        const std::string file = dir.File("drops.avi");
        Context ctx;
        ASSERT_EQ(ctx.Init(), S_OK);
        Screen screen;
        ASSERT_EQ(ctx.Record(type, file, DVRESOLUTION_DC, screen.hwnd()).capture, S_OK);
        CurrentVirtualDeck()->DropFramesAt(kt::window::NowMs() + 1000, 3);
        SimulatedClock::Advance(2002);

        ComPtr<IAMDroppedFrames> frames;
        const Counts counts = ctx.CaptureCounts(&frames);
        EXPECT_EQ(counts, (Counts{3, 57}));
        LONG dropped[8] = {}, copied = 0;
        ASSERT_EQ(frames->GetDroppedInfo(8, dropped, &copied), S_OK);
        ASSERT_EQ(copied, 3);
        EXPECT_EQ(dropped[1], dropped[0] + 1);
        EXPECT_EQ(dropped[2], dropped[0] + 2);
        // The device's first input pin counts what came in to be recorded: nothing here.
        EXPECT_EQ(ctx.InputCounts(), (Counts{0, 0}));
        ctx.StopRecording();

        // The stream's frame n is the tape's frame first + n; the file lacks the dropped ones.
        const std::int64_t first = FirstTapeFrameIn(file);
        ASSERT_GE(first, 0);
        std::vector<std::int64_t> expected;
        for (LONG n = 0; n < 60; ++n)
            if (n < dropped[0] || n > dropped[2]) expected.push_back(first + n);
        ExpectFile(file, type, expected);
    }
}

TEST_F(EndToEnd, APulledCableStopsTheCaptureAndTheFileKeepsTheFramesBefore) {
    const std::string file = dir.File("unplugged.avi");
    Context ctx;
    ASSERT_EQ(ctx.Init(), S_OK);
    Screen screen;
    ASSERT_EQ(ctx.Record(AviType::Type1, file, DVRESOLUTION_DC, screen.hwnd()).capture, S_OK);
    CurrentVirtualDeck()->PullCableAt(kt::window::NowMs() + 1000);
    SimulatedClock::Advance(1100);
    const LONGLONG shown = screen.surface->FrameCount();
    SimulatedClock::Advance(900);

    const Counts counts = ctx.CaptureCounts();
    EXPECT_EQ(counts.dropped, 0);  // a lost device sends nothing: no frame is due
    EXPECT_GE(counts.delivered, 29);
    EXPECT_LE(counts.delivered, 31);
    EXPECT_EQ(screen.surface->FrameCount(), shown) << "the picture stopped with the stream";
    EXPECT_TRUE(ctx.DeviceLostReported());
    TIMECODE_SAMPLE sample{};
    sample.dwFlags = DWORD(ED_DEVCAP_TIMECODE_READ);
    EXPECT_TRUE(FAILED(ctx.timecode->GetTimecode(&sample)));
    ctx.StopRecording();

    const std::int64_t first = FirstTapeFrameIn(file);
    ASSERT_GE(first, 0);
    ExpectFile(file, AviType::Type1, Consecutive(first, counts.delivered));
}

TEST_F(EndToEnd, FramesTheDeckCannotRecordAreDroppedAtItsFirstInputPin) {
    // A Type 1 file of the tape's first 60 frames, sent back to the deck as the engine's Type 1
    // transmit graph does, the deck recording; the cable is pulled half way.
    const std::string file = dir.File("send.avi");
    {
        auto writer = formats::DvAviWriter::open(file, AviType::Type1);
        ASSERT_TRUE(writer) << writer.status().message();
        for (int n = 0; n < 60; ++n) ASSERT_TRUE((*writer)->writeFrame(tape[std::size_t(n)]));
        ASSERT_TRUE((*writer)->close());
    }
    Context ctx;
    ASSERT_EQ(ctx.Init(), S_OK);
    Screen screen;
    const std::u16string name = kt::com::Utf8ToUtf16(file);
    ComPtr<IBaseFilter> source, splitter, tee;
    ASSERT_EQ(ctx.graph->AddSourceFilter(name.c_str(), name.c_str(), source.Put()), S_OK);
    ASSERT_EQ(CreateFilter(CLSID_AviSplitter, splitter.Put()), S_OK);
    ASSERT_EQ(CreateFilter(CLSID_InfTee, tee.Put()), S_OK);
    ASSERT_EQ(ctx.graph->AddFilter(splitter.Get(), u"AVI Splitter"), S_OK);
    ASSERT_EQ(ctx.builder->RenderStream(nullptr, nullptr, source.Get(), nullptr, splitter.Get()),
              S_OK);
    ASSERT_EQ(ctx.graph->AddFilter(tee.Get(), u"Infinite Tee"), S_OK);
    ASSERT_EQ(ctx.builder->RenderStream(nullptr, &MEDIATYPE_Interleaved, splitter.Get(), nullptr,
                                        tee.Get()),
              S_OK);
    ASSERT_EQ(ctx.builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, ctx.device.Get()),
              S_OK);
    ASSERT_EQ(ctx.builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, nullptr), S_OK);
    ASSERT_EQ(ctx.transport->put_Mode(ED_MODE_RECORD), S_OK);
    ASSERT_EQ(ctx.BindWindow(screen.hwnd()), S_OK);
    ASSERT_EQ(ctx.control->Run(), S_OK);
    CurrentVirtualDeck()->PullCableAt(kt::window::NowMs() + 1000);
    LONG code = 0;
    ASSERT_TRUE(SimulatedClock::RunUntil(
        [&] { return ctx.events->WaitForCompletion(0, &code) == S_OK; }, 5000));
    EXPECT_EQ(code, EC_COMPLETE);

    const Counts counts = ctx.InputCounts();
    EXPECT_EQ(counts.delivered + counts.dropped, 60);
    EXPECT_GE(counts.delivered, 29);
    EXPECT_LE(counts.delivered, 31);
    EXPECT_EQ(CurrentVirtualDeck()->RecordedFrames(), counts.delivered);
    EXPECT_GT(screen.surface->FrameCount(), 0);
    EXPECT_EQ(ctx.control->Stop(), S_OK);
    CurrentVirtualDeck()->ReconnectCable();
    ASSERT_EQ(ctx.transport->put_Mode(ED_MODE_FREEZE), S_OK);  // ends the recording

    // The record tape holds the frames taken before the cable went, bit for bit.
    const auto recorded = formats::testing::readFile(settings.recordTape);
    const auto frames = formats::testing::framesOf(recorded, formats::kDv525.frameBytes);
    ASSERT_EQ(std::int64_t(frames.size()), counts.delivered);
    for (std::size_t n = 0; n < frames.size(); ++n)
        EXPECT_TRUE(std::ranges::equal(frames[n], tape[n])) << n;
}

}  // namespace
}  // namespace kt::media::deck
