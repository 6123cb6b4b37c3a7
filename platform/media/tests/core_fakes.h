/// Test fixtures of the media layer's core: small fake filters (a paced source, a capture
/// device with or without a preview pin, a splitter, a decoder, sinks, a mux) on fake media
/// subtypes, so that intelligent connect and the builder are tested without the DV filters.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/com/combase.h"
#include "platform/media/classes.h"
#include "platform/media/graph_util.h"
#include "platform/media/media.h"
#include "platform/window/eventloop.h"
#include "platform/window/window.h"

namespace kt::media::testing {

// Fake subtypes: only the fakes below take them, so no real filter joins a test graph.
inline constexpr GUID SUBTYPE_FakeDv = MakeGuid("{7E57D001-0000-4000-8000-000000000001}");
inline constexpr GUID SUBTYPE_FakeVideo = MakeGuid("{7E57D001-0000-4000-8000-000000000002}");
inline constexpr GUID SUBTYPE_FakeAudio = MakeGuid("{7E57D001-0000-4000-8000-000000000003}");

inline constexpr CLSID CLSID_FakeSource = MakeGuid("{7E57C001-0000-4000-8000-000000000001}");
inline constexpr CLSID CLSID_FakeDevice = MakeGuid("{7E57C001-0000-4000-8000-000000000002}");
inline constexpr CLSID CLSID_FakeSplitter = MakeGuid("{7E57C001-0000-4000-8000-000000000003}");
inline constexpr CLSID CLSID_FakeDecoder = MakeGuid("{7E57C001-0000-4000-8000-000000000004}");
inline constexpr CLSID CLSID_FakeAudioSink = MakeGuid("{7E57C001-0000-4000-8000-000000000005}");
inline constexpr CLSID CLSID_FakeMux = MakeGuid("{7E57C001-0000-4000-8000-000000000006}");
inline constexpr CLSID CLSID_CountingSink = MakeGuid("{7E57C001-0000-4000-8000-000000000007}");

/// 29.97 frames per second, as NTSC DV.
inline constexpr REFERENCE_TIME kFrameTime = 333667;
inline constexpr std::size_t kFrameBytes = 64;

inline MediaType FakeDvType() {
    MediaType mt(MEDIATYPE_Interleaved, SUBTYPE_FakeDv, FORMAT_None);
    mt.lSampleSize = kFrameBytes;
    return mt;
}
inline MediaType FakeVideoType() {
    MediaType mt(MEDIATYPE_Video, SUBTYPE_FakeVideo, FORMAT_None);
    mt.lSampleSize = kFrameBytes;
    return mt;
}
inline MediaType FakeAudioType() {
    MediaType mt(MEDIATYPE_Audio, SUBTYPE_FakeAudio, FORMAT_None);
    mt.lSampleSize = kFrameBytes;
    return mt;
}

/// The frame number a fake sample carries in its first four bytes.
inline int FrameNumberOf(IMediaSample* sample) {
    std::span<BYTE> d = SampleData(sample);
    return d.size() >= 4 ? int(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24) : -1;
}

/// A paced source: `frames` samples of FakeDvType, sample n due at n x kFrameTime, then end of
/// stream. As a device (live), its output is a capture pin; it may have a preview pin and an
/// input pin (for transmit). The capture and input pins answer IAMDroppedFrames.
class FakeSource final : public SourceFilter {
public:
    struct Options {
        CLSID clsid = CLSID_FakeSource;
        int frames = 10;
        bool live = false;
        bool previewPin = false;
        bool inputPin = false;
        GUID category = GUID_NULL;
    };

    class CountingPin final : public With<OutputPin, IAMDroppedFrames> {
    public:
        CountingPin(Filter& f, std::u16string name, const GUID& category)
            : With(f, std::move(name), std::vector{FakeDvType()}, category) {}
        STDMETHOD(GetNumDropped)(LONG* n) override { return Answer(n, 0); }
        STDMETHOD(GetNumNotDropped)(LONG* n) override {
            return Answer(n, static_cast<FakeSource&>(filter()).sent);
        }
        STDMETHOD(GetDroppedInfo)(LONG, LONG*, LONG* copied) override { return Answer(copied, 0); }
        STDMETHOD(GetAverageFrameSize)(LONG* n) override { return Answer(n, kFrameBytes); }

    private:
        static HRESULT Answer(LONG* out, LONG value) {
            if (!out) return E_POINTER;
            *out = value;
            return S_OK;
        }
    };

    class DroppedFramesInput final : public With<InputPin, IAMDroppedFrames> {
    public:
        explicit DroppedFramesInput(Filter& f) : With(f, u"In", std::vector{FakeDvType()}) {}
        STDMETHOD(GetNumDropped)(LONG* n) override { return Set(n, 0); }
        STDMETHOD(GetNumNotDropped)(LONG* n) override { return Set(n, 0); }
        STDMETHOD(GetDroppedInfo)(LONG, LONG*, LONG* copied) override { return Set(copied, 0); }
        STDMETHOD(GetAverageFrameSize)(LONG* n) override { return Set(n, 0); }
        std::atomic<int> received{0};

    private:
        static HRESULT Set(LONG* out, LONG v) {
            if (!out) return E_POINTER;
            *out = v;
            return S_OK;
        }
    };

    explicit FakeSource(Options o) : SourceFilter(o.clsid, o.live, "fake source"), options_(o) {
        capture_ = AddPin<CountingPin>(o.live ? u"Capture" : u"Output",
                                       o.live ? PIN_CATEGORY_CAPTURE : o.category);
        if (o.previewPin) AddPin<CountingPin>(u"Preview", PIN_CATEGORY_PREVIEW);
        if (o.inputPin) input_ = AddPin<DroppedFramesInput>();
    }
    FakeSource() : FakeSource(Options{}) {}
    ~FakeSource() override { Loop().Stop(); }

    std::atomic<int> sent{0};
    DroppedFramesInput* input_ = nullptr;

protected:
    std::optional<REFERENCE_TIME> Produce(REFERENCE_TIME) override {
        if (sent == options_.frames) {
            for (Pin* p : Pins())
                if (p->direction() == PINDIR_OUTPUT && p->IsConnected())
                    static_cast<OutputPin*>(p)->DeliverEndOfStream();
            return std::nullopt;
        }
        const int n = sent++;
        BYTE frame[kFrameBytes] = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
        SampleProps props;
        props.start = n * kFrameTime;
        props.stop = (n + 1) * kFrameTime;
        props.mediaStart = n;
        props.mediaStop = n + 1;
        for (Pin* p : Pins())
            if (p->direction() == PINDIR_OUTPUT && p->IsConnected())
                static_cast<OutputPin*>(p)->DeliverBytes(frame, props);
        return sent * kFrameTime;
    }
    HRESULT Receive(InputPin&, IMediaSample*) override {
        if (input_) ++input_->received;
        return S_OK;
    }

private:
    Options options_;
    OutputPin* capture_;
};

/// A source driven by the test: Push delivers one sample with the frame number on the calling
/// thread (the filter must be running), End sends end of stream.
class ManualSource final : public Filter {
public:
    explicit ManualSource(MediaType type = FakeDvType())
        : Filter(CLSID_FakeSource, AM_FILTER_MISC_FLAGS_IS_SOURCE) {
        AddOutputPin(u"Output", {std::move(type)});
    }
    HRESULT Push(int n, std::span<const BYTE> payload = {}) {
        std::vector<BYTE> frame(std::max<std::size_t>(kFrameBytes, payload.size()));
        std::copy(payload.begin(), payload.end(), frame.begin());
        if (payload.empty())
            for (int i = 0; i < 4; ++i) frame[i] = BYTE(n >> (8 * i));
        SampleProps props;
        props.start = n * kFrameTime;
        props.mediaStart = n;
        return Output(0)->DeliverBytes(
            {frame.data(), payload.empty() ? kFrameBytes : payload.size()}, props);
    }
    HRESULT End() { return Output(0)->DeliverEndOfStream(); }
};

/// Splits FakeDvType into FakeVideoType and FakeAudioType (a copy of each sample on each).
class FakeSplitter final : public Filter {
public:
    FakeSplitter() : Filter(CLSID_FakeSplitter) {
        AddInputPin(u"Input", {FakeDvType()});
        AddOutputPin(u"Video", {FakeVideoType()});
        AddOutputPin(u"Audio", {FakeAudioType()});
    }

protected:
    HRESULT Receive(InputPin&, IMediaSample* sample) override {
        for (int i = 0; i < 2; ++i)
            if (Output(i)->IsConnected())
                Output(i)->DeliverBytes(SampleData(sample), GetSampleProps(sample));
        return S_OK;
    }
};

/// FakeVideoType to an 8 x 4 RGB24 picture that starts with the frame number.
class FakeDecoder final : public TransformFilter {
public:
    FakeDecoder() : TransformFilter(CLSID_FakeDecoder, /*inPlace=*/false) {}

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override {
        return type.majortype == MEDIATYPE_Video && type.subtype == SUBTYPE_FakeVideo
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE&) override {
        return {MakeRgbVideoType(24, 8, 4, kFrameTime)};
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* p = nullptr;
        out->GetPointer(&p);
        std::fill_n(p, out->GetSize(), BYTE(0x40));
        const int n = FrameNumberOf(in);
        for (int i = 0; i < 4; ++i) p[i] = BYTE(n >> (8 * i));
        return out->SetActualDataLength(out->GetSize());
    }
};

/// A renderer that counts samples and keeps the frame numbers it saw.
class CountingSink final : public RendererFilter {
public:
    explicit CountingSink(CLSID clsid = CLSID_CountingSink, std::vector<MediaType> accepted = {})
        : RendererFilter(clsid, std::move(accepted)) {}

    std::vector<int> Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

protected:
    HRESULT Render(IMediaSample* sample) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(FrameNumberOf(sample));
        return S_OK;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> frames_;
};

/// A multiplexer: a new free input each time one is connected, one file-stream output.
class FakeMux final : public Filter {
public:
    FakeMux() : Filter(CLSID_FakeMux) {
        AddInputPin(u"Input 01");
        AddOutputPin(u"AVI Out", {MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi, FORMAT_None)});
    }
    std::atomic<int> received{0};

protected:
    HRESULT OnConnect(Pin& pin) override {
        if (pin.direction() == PINDIR_INPUT) {
            for (Pin* p : Pins())
                if (p->direction() == PINDIR_INPUT && !p->IsConnected() && p != &pin) return S_OK;
            const std::string n = std::to_string(++inputs_ + 1);
            AddInputPin(u"Input 0" + std::u16string(n.begin(), n.end()));
        }
        return S_OK;
    }
    HRESULT Receive(InputPin&, IMediaSample*) override {
        ++received;
        return S_OK;
    }

private:
    int inputs_ = 0;
};

inline HRESULT CreateFakeDevice(REFIID iid, void** out) {
    auto f = MakeObject<FakeSource>(FakeSource::Options{
        .clsid = CLSID_FakeDevice, .frames = 1000, .live = true, .inputPin = true});
    return f->QueryInterface(iid, out);
}

inline HRESULT CreateFakeAudioSink(REFIID iid, void** out) {
    auto f = MakeObject<CountingSink>(CLSID_FakeAudioSink, std::vector{FakeAudioType()});
    return f->QueryInterface(iid, out);
}

/// Registers the fakes that intelligent connect may insert (idempotent).
inline void RegisterFakes() {
    RegisterMediaClass(
        {.clsid = CLSID_FakeSplitter,
         .name = u"Fake Splitter",
         .create = &CreateObject<FakeSplitter>,
         .merit = MERIT_NORMAL,
         .inputs = {{MEDIATYPE_Interleaved, SUBTYPE_FakeDv}},
         .outputs = {{MEDIATYPE_Video, SUBTYPE_FakeVideo}, {MEDIATYPE_Audio, SUBTYPE_FakeAudio}}});
    RegisterMediaClass({.clsid = CLSID_FakeDecoder,
                        .name = u"Fake Decoder",
                        .create = &CreateObject<FakeDecoder>,
                        .merit = MERIT_NORMAL,
                        .inputs = {{MEDIATYPE_Video, SUBTYPE_FakeVideo}},
                        .outputs = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}});
    RegisterMediaClass({.clsid = CLSID_FakeAudioSink,
                        .name = u"Fake Audio Sink",
                        .create = &CreateFakeAudioSink,
                        .merit = MERIT_NORMAL,
                        .inputs = {{MEDIATYPE_Audio, SUBTYPE_FakeAudio}}});
    RegisterMediaClass({.clsid = CLSID_FakeDevice,
                        .name = u"Fake Device",
                        .create = &CreateFakeDevice,
                        .merit = MERIT_DO_NOT_USE,
                        .outputs = {{MEDIATYPE_Interleaved, SUBTYPE_FakeDv}}});
}

/// A fresh simulated clock and the fakes for every test, and a check that every object the
/// test made is gone at its end.
class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kt::window::SimulatedClock::Reset());
        RegisterFakes();
        objectsAtStart_ = kt::com::PlatformModule().ObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(kt::com::PlatformModule().ObjectCount(), objectsAtStart_)
            << "objects of the media layer still alive";
    }

public:
    template <class T>
    static ComPtr<T> Create(REFCLSID clsid) {
        ComPtr<T> out;
        EXPECT_EQ(kt::com::CreateInstance(clsid, &out), S_OK);
        return out;
    }

    /// A graph and a builder attached to it.
    struct Graph {
        ComPtr<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph);
        ComPtr<ICaptureGraphBuilder2> builder =
            Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        ComPtr<IMediaControl> control = graph.As<IMediaControl>();
        Graph() { EXPECT_EQ(builder->SetFiltergraph(graph.Get()), S_OK); }

        /// Adds a filter and returns it.
        template <class F>
        ComPtr<F> Add(ComPtr<F> filter, const char16_t* name) {
            EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter.Get(), name)));
            return filter;
        }
        /// The filters' class ids in enumeration order.
        std::vector<CLSID> Classes() const {
            std::vector<CLSID> out;
            ComPtr<IEnumFilters> e;
            graph->EnumFilters(e.Put());
            IBaseFilter* f = nullptr;
            ULONG got = 0;
            while (e->Next(1, &f, &got) == S_OK) {
                out.push_back(ClassOf(f));
                f->Release();
            }
            return out;
        }
        /// The first filter of a class.
        ComPtr<IBaseFilter> Find(REFCLSID clsid) const {
            ComPtr<IEnumFilters> e;
            graph->EnumFilters(e.Put());
            IBaseFilter* f = nullptr;
            ULONG got = 0;
            while (e->Next(1, &f, &got) == S_OK) {
                auto owned = ComPtr<IBaseFilter>::Attach(f);
                if (ClassOf(f) == clsid) return owned;
            }
            return nullptr;
        }
    };

private:
    LONG objectsAtStart_ = 0;
};

/// Runs the simulated clock for ms.
inline void Advance(DWORD ms) { kt::window::SimulatedClock::Advance(ms); }

}  // namespace kt::media::testing
