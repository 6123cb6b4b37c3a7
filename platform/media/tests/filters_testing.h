/// Helpers for the DV and AVI filter tests: a collecting sink, test tapes, pins, events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "formats/dv_audio.h"
#include "formats/tests/dv_test_support.h"
#include "platform/com/text.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/tests/core_fakes.h"

namespace kt::media::testing {

using formats::testing::haveTool;
using formats::testing::runTool;
using formats::testing::TempDir;
using formats::testing::testdata;

/// A renderer that keeps each sample it receives (its bytes, times and any media type it
/// carried) and whether end of stream came.
class CollectingSink final : public RendererFilter {
public:
    struct Received {
        std::vector<BYTE> data;
        SampleProps props;
        std::optional<MediaType> type;  ///< the type the sample carried (a format change)
    };

    explicit CollectingSink(std::vector<MediaType> accepted = {})
        : RendererFilter(CLSID_CountingSink, std::move(accepted)) {}

    std::vector<Received> Samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    Received Last() const {
        std::lock_guard lock(mutex_);
        return samples_.empty() ? Received{} : samples_.back();
    }
    bool Ended() const { return ended_; }
    MediaType Connection() const { return Input(0)->ConnectionType(); }

protected:
    HRESULT Render(IMediaSample* sample) override {
        Received r;
        const std::span<BYTE> data = SampleData(sample);
        r.data.assign(data.begin(), data.end());
        r.props = GetSampleProps(sample);
        AM_MEDIA_TYPE* type = nullptr;
        if (sample->GetMediaType(&type) == S_OK && type) {
            r.type = MediaType(*type);
            DeleteMediaType(type);
        }
        std::lock_guard lock(mutex_);
        samples_.push_back(std::move(r));
        return S_OK;
    }
    HRESULT EndOfStream(InputPin& pin) override {
        ended_ = true;
        return RendererFilter::EndOfStream(pin);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Received> samples_;
    std::atomic<bool> ended_{false};
};

/// A raw DV test tape: its bytes and its frames.
struct DvTape {
    std::vector<std::uint8_t> bytes;
    std::vector<std::span<const std::uint8_t>> frames;
    const formats::DvSystem* system = nullptr;
};

inline DvTape LoadTape(const std::string& name) {
    DvTape tape;
    tape.bytes = formats::testing::readFile(testdata(name));
    tape.system = formats::findDvSystem(tape.bytes);
    if (tape.system) tape.frames = formats::testing::framesOf(tape.bytes, tape.system->frameBytes);
    return tape;
}

/// Tests on the NTSC test tape (120 frames, 48 kHz audio, five recordings).
class NtscTapeTest : public MediaTest {
protected:
    DvTape ntsc_ = LoadTape("generated/ntsc_tape.dv");

    void SetUp() override {
        MediaTest::SetUp();
        ASSERT_EQ(ntsc_.frames.size(), 120u);
    }
    /// The interleaved DV type a source of this tape offers.
    MediaType NtscInterleaved() const {
        return MakeDvInterleavedType(formats::kDv525, DvInfoFromFrame(ntsc_.frames[0]));
    }
};

/// The pin of a filter with that name (null when there is none).
inline ComPtr<IPin> PinNamed(IBaseFilter* filter, const char16_t* name) {
    ComPtr<IPin> pin;
    filter->FindPin(name, pin.Put());
    return pin;
}

/// Connects out to in directly (no filter inserted).
inline HRESULT Link(IGraphBuilder* graph, IBaseFilter* from, const char16_t* outName,
                    IBaseFilter* to, const char16_t* inName) {
    ComPtr<IPin> out = PinNamed(from, outName), in = PinNamed(to, inName);
    if (!out || !in) return VFW_E_NOT_FOUND;
    return graph->ConnectDirect(out.Get(), in.Get(), nullptr);
}

/// The first input pin of a filter.
inline ComPtr<IPin> FirstInput(IBaseFilter* filter) {
    auto pins = PinsOf(filter, PINDIR_INPUT);
    return pins.empty() ? nullptr : pins.front();
}

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
};

/// Takes every queued graph event.
inline std::vector<GraphEvent> TakeEvents(IGraphBuilder* graph) {
    std::vector<GraphEvent> out;
    ComPtr<IMediaEventEx> events = ComPtr<IGraphBuilder>(graph).As<IMediaEventEx>();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        out.push_back({code, p1});
        events->FreeEventParams(code, p1, p2);
    }
    return out;
}

/// The 16-bit stereo PCM formats' extraction gives for a frame (empty when it has none).
inline std::vector<std::int16_t> FrameAudio(std::span<const std::uint8_t> frame) {
    std::vector<std::int16_t> pcm;
    (void)formats::extractDvAudio(frame, pcm);
    return pcm;
}

/// Bytes as 16-bit samples.
inline std::vector<std::int16_t> AsPcm(const std::vector<BYTE>& bytes) {
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

/// A file's name as the IFileSourceFilter and IFileSinkFilter calls take it.
inline std::u16string Wide(const std::string& path) { return kt::com::Utf8ToUtf16(path); }

/// Runs the simulated clock until the sink has seen end of stream (at most maxMs).
inline bool RunToEnd(const CollectingSink& sink, DWORD maxMs = 60'000) {
    return kt::window::SimulatedClock::RunUntil([&] { return sink.Ended(); }, maxMs);
}

}  // namespace kt::media::testing
