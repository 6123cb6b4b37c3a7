/// Test fixtures of the virtual deck: small tapes made by the tape builder, a fresh simulated
/// clock and deck per test, a renderer that records the frames it gets, and a push source.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "formats/av/tape_builder.h"
#include "formats/dv_packs.h"
#include "platform/com/combase.h"
#include "platform/media/deck/avc.h"
#include "platform/media/deck/virtual_deck.h"
#include "platform/media/dv_device_filter.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/graph_util.h"
#include "platform/media/media.h"
#include "platform/window/eventloop.h"

namespace kt::media::deck::testing {

using kt::window::SimulatedClock;

/// A folder of its own under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("kt-deck-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

/// Three recordings of 60 frames, 525/60 drop-frame timecode from 00:00:00;00: frame n carries
/// the timecode n frames on.
inline formats::TapePlan ThreeShotPlan(const formats::DvSystem& system = formats::kDv525) {
    using formats::RecordingDateTime;
    formats::TapePlan plan;
    plan.system = &system;
    plan.dropFrame = !system.is625;
    plan.shots = {
        {.frames = 60, .recorded = RecordingDateTime{4, 5, 6, 12, 34, 56}},
        {.frames = 60, .recorded = RecordingDateTime{4, 5, 6, 12, 40, 0}},
        {.frames = 60, .recorded = RecordingDateTime{4, 5, 7, 9, 0, 0}},
    };
    return plan;
}

/// The BCD timecode the tape builder put on frame `n` of `plan`.
inline DWORD BcdOfFrame(const formats::TapePlan& plan, std::int64_t n) {
    return TimecodeToBcd(formats::tapeFrameFacts(plan, n).timecode);
}

/// A fresh simulated clock and a deck on a tape of `plan` (written once per fixture), set up
/// through the settings override; nothing is left behind for the next test.
class DeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SimulatedClock::Reset());
        CoInitialize(nullptr);
        tapePath = dir.File("tape.dv");
        ASSERT_TRUE(formats::writeRawTape(plan, tapePath));
        settings.tape = tapePath;
        settings.recordTape = dir.File("recorded.dv");
        UseSettings(settings);
    }
    void TearDown() override {
        ResetVirtualDeck();
        OverrideDeckSettings(std::nullopt);
    }

    /// Puts a new deck in place with these settings.
    void UseSettings(const DeckSettings& s) {
        settings = s;
        OverrideDeckSettings(s);
        ResetVirtualDeck();
    }

    /// A device filter created by class id, and its interfaces.
    ComPtr<IBaseFilter> MakeDeckFilter() {
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(CreateFilter(CLSID_KtVirtualDeck, filter.Put()), S_OK);
        return filter;
    }
    /// The deck behind a device filter of the deck's class.
    struct DeckFilterView {
        DvDeviceFilter& filter;
        VirtualDeck& deck() const { return static_cast<VirtualDeck&>(filter.device()); }
    };
    static DeckFilterView Deck(IBaseFilter* filter) {
        return {*static_cast<DvDeviceFilter*>(filter)};
    }

    /// The BCD timecode the device reads now (0xFFFFFFFF when the read fails).
    static DWORD Timecode(IBaseFilter* filter) {
        ComPtr<IAMTimecodeReader> reader;
        if (FAILED(filter->QueryInterface(IID_IAMTimecodeReader, reader.PutVoid())))
            return 0xFFFFFFFF;
        TIMECODE_SAMPLE sample{};
        sample.dwFlags = DWORD(ED_DEVCAP_TIMECODE_READ);
        return SUCCEEDED(reader->GetTimecode(&sample)) ? sample.timecode.dwFrames : 0xFFFFFFFF;
    }
    static HRESULT PutMode(IBaseFilter* filter, LONG mode) {
        ComPtr<IAMExtTransport> transport;
        HRESULT hr = filter->QueryInterface(IID_IAMExtTransport, transport.PutVoid());
        return FAILED(hr) ? hr : transport->put_Mode(mode);
    }
    static LONG GetMode(IBaseFilter* filter) {
        ComPtr<IAMExtTransport> transport;
        LONG mode = 0;
        if (SUCCEEDED(filter->QueryInterface(IID_IAMExtTransport, transport.PutVoid())))
            transport->get_Mode(&mode);
        return mode;
    }
    /// Sends a raw AV/C command of `bytes`; the response overwrites it.
    static HRESULT RawCommand(IBaseFilter* filter, std::vector<BYTE>& bytes) {
        ComPtr<IAMExtTransport> transport;
        HRESULT hr = filter->QueryInterface(IID_IAMExtTransport, transport.PutVoid());
        if (FAILED(hr)) return hr;
        LONG length = LONG(bytes.size());
        return transport->GetTransportBasicParameters(ED_RAW_EXT_DEV_CMD, &length,
                                                      reinterpret_cast<LPOLESTR*>(bytes.data()));
    }

    formats::TapePlan plan = ThreeShotPlan();
    TempDir dir;
    std::string tapePath;
    DeckSettings settings;
};

/// A renderer of interleaved DV that keeps what each frame says. With `hold` set, it keeps the
/// samples it gets (so the source's pool runs dry) until Release is called.
class FrameRecorder final : public RendererFilter {
public:
    FrameRecorder()
        : RendererFilter(GUID_NULL, {MediaType(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd)}) {}

    struct Got {
        DWORD timecode;  // BCD, 0 without one
        std::optional<formats::RecordingDateTime> recorded;
        bool discontinuity;
        LONGLONG mediaStart;
        REFERENCE_TIME start;
    };

    std::vector<Got> Frames() const {
        std::lock_guard lock(mutex_);
        return got_;
    }
    std::vector<DWORD> Timecodes() const {
        std::vector<DWORD> out;
        for (const Got& g : Frames()) out.push_back(g.timecode);
        return out;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        got_.clear();
    }
    void Hold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
        if (!hold) held_.clear();
    }

protected:
    HRESULT Render(IMediaSample* sample) override {
        std::span<BYTE> data = SampleData(sample);
        const SampleProps props = GetSampleProps(sample);
        const auto tc = formats::readTimecode(data);
        Got g{tc ? TimecodeToBcd(*tc) : 0, formats::readRecordingDateTime(data),
              props.discontinuity, props.mediaStart.value_or(-1), props.start.value_or(-1)};
        std::lock_guard lock(mutex_);
        got_.push_back(std::move(g));
        if (hold_) held_.emplace_back(sample);
        return S_OK;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Got> got_;
    bool hold_ = false;
    std::vector<ComPtr<IMediaSample>> held_;
};

/// A push source of interleaved DV: sends the given frames at the 525/60 frame rate, then ends
/// the stream.
class FramePusher final : public SourceFilter {
public:
    explicit FramePusher(std::vector<std::vector<std::uint8_t>> frames)
        : SourceFilter(GUID_NULL, /*live=*/false, "frame pusher"), frames_(std::move(frames)) {
        AddOutputPin(u"Out",
                     {MakeDvInterleavedType(formats::kDv525, EmptyDvInfo(formats::kDv525))});
    }
    ~FramePusher() override { Loop().Stop(); }

protected:
    void DecideBufferSize(OutputPin&, ALLOCATOR_PROPERTIES& props) override {
        props.cBuffers = 4;
        props.cbBuffer = LONG(formats::kDv525.frameBytes);
        props.cbAlign = 1;
        props.cbPrefix = 0;
    }
    void OnStop() override {
        SourceFilter::OnStop();
        next_ = 0;  // a new run sends the frames again
    }
    std::optional<REFERENCE_TIME> Produce(REFERENCE_TIME) override {
        if (next_ >= frames_.size()) {
            Output()->DeliverEndOfStream();
            return std::nullopt;
        }
        const REFERENCE_TIME at = DvFrameTime(formats::kDv525, LONGLONG(next_));
        SampleProps props;
        props.start = at;
        Output()->DeliverBytes(frames_[next_], props);
        ++next_;
        return DvFrameTime(formats::kDv525, LONGLONG(next_));
    }

private:
    std::vector<std::vector<std::uint8_t>> frames_;
    std::size_t next_ = 0;
};

/// A graph of the filters, connected in order (each output 0 to the next input 0).
struct TestGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;

    TestGraph() {
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.PutVoid()),
                  S_OK);
        control = graph.As<IMediaControl>();
    }
    ~TestGraph() {
        if (control) control->Stop();
    }
    HRESULT Add(IBaseFilter* filter, const char16_t* name) {
        return graph->AddFilter(filter, name);
    }
    HRESULT Link(IPin* out, IPin* in) { return graph->ConnectDirect(out, in, nullptr); }
};

/// The pin of a filter by its name.
inline ComPtr<IPin> PinNamed(IBaseFilter* filter, const char16_t* name) {
    ComPtr<IPin> pin;
    filter->FindPin(name, pin.Put());
    return pin;
}

}  // namespace kt::media::deck::testing
