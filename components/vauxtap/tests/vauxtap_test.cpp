/// VauxTap created by class id: its pins and argument checks, DV frames passed through
/// unchanged, the area following each frame, and readers on another thread never seeing a
/// frame half written.
#include "components/vauxtap/vauxtap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "formats/dv_packs.h"
#include "formats/tests/dv_test_support.h"
#include "platform/com/combase.h"
#include "platform/media/control.h"
#include "platform/media/graph_util.h"
#include "platform/media/interfaces.h"
#include "platform/media/uuids.h"
#include "platform/window/eventloop.h"

namespace {

using Area = std::array<BYTE, formats::kVauxAreaSize>;

// A failed creation is recorded but does not end the test, since ASSERT cannot be used in a
// function that returns a value. Callers get a null pointer then, so they check it before use.
template <class T>
ComPtr<T> Create(REFCLSID clsid) {
    ComPtr<T> out;
    EXPECT_EQ(kt::com::CreateInstance(clsid, &out), S_OK);
    return out;
}

TEST(VauxTap, IsAnInPlaceFilterWithOneInputAndOneOutput) {
    auto tap = Create<IBaseFilter>(CLSID_VauxTap);
    ASSERT_TRUE(tap);
    CLSID clsid{};
    EXPECT_EQ(tap->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VauxTap);
    EXPECT_TRUE(tap.As<IVauxTap>());
    EXPECT_EQ(kt::media::PinsOf(tap.Get(), PINDIR_INPUT).size(), 1u);
    EXPECT_EQ(kt::media::PinsOf(tap.Get(), PINDIR_OUTPUT).size(), 1u);
    // DV video only.
    auto input = kt::media::PinsOf(tap.Get(), PINDIR_INPUT)[0];
    kt::media::MediaType dv(MEDIATYPE_Video, MEDIASUBTYPE_dvsd);
    // Same major type as the DV one, so the refusal rests on the subtype alone.
    kt::media::MediaType rgb(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(input->QueryAccept(&dv), S_OK);
    EXPECT_NE(input->QueryAccept(&rgb), S_OK);
}

TEST(VauxTap, AreaArguments) {
    auto tap = Create<IVauxTap>(CLSID_VauxTap);
    ASSERT_TRUE(tap);
    Area area{};
    std::array<BYTE, 60> longer{};
    // The rows run in order on one tap. A refused call leaves the area as it was and an accepted
    // one replaces it, so the detach row must stay last: the checks after the loop expect no area.
    const struct {
        const char* what;
        BYTE* buffer;
        LONG length;
        HRESULT result;
    } cases[] = {
        {"the area", area.data(), 45, S_OK},
        {"too short", area.data(), 44, E_INVALIDARG},
        {"longer: the first 45 bytes", longer.data(), 60, S_OK},
        {"null with a length", nullptr, 45, E_INVALIDARG},
        {"detach", nullptr, 0, S_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tap->SetVauxBuffer(c.buffer, c.length), c.result) << c.what;

    // Starts at -1 so that the 0 expected below can only come from the call.
    LONG length = -1;
    EXPECT_EQ(tap->GetVauxBufferLength(&length), S_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(tap->ReadVauxBuffer(area.data(), 45), E_UNEXPECTED) << "no area";
    EXPECT_EQ(tap->ClearVauxBuffer(), E_UNEXPECTED);
    ASSERT_EQ(tap->SetVauxBuffer(area.data(), 45), S_OK);
    // Filled after SetVauxBuffer on purpose: the tap keeps the pointer, not a copy, so the sevens
    // must show up in the read and the clear must show up in the array.
    area.fill(7);
    Area copy{};
    EXPECT_EQ(tap->ReadVauxBuffer(copy.data(), 44), E_INVALIDARG);
    EXPECT_EQ(tap->ReadVauxBuffer(copy.data(), 45), S_OK);
    EXPECT_EQ(copy, area);
    EXPECT_EQ(tap->ClearVauxBuffer(), S_OK);
    EXPECT_EQ(area, Area{});
    EXPECT_EQ(tap->GetFrameCount(nullptr), E_POINTER);
    // The tap is declared before the array and so outlives it; detaching keeps it from holding a
    // pointer to a dead local.
    EXPECT_EQ(tap->DetachVauxBuffer(), S_OK);
}

/// Checks, for every frame leaving the tap, that it is the file's frame unchanged and that the
/// area already holds that frame's packs.
class FrameCheck final : public ISampleGrabberCB {
public:
    // Keeps references to the file and the area, so both must outlive this object.
    FrameCheck(const std::vector<std::uint8_t>& file, std::size_t frameBytes, const Area& area)
        : file_(file), frameBytes_(frameBytes), area_(area) {}
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the object lives on the test's stack and must not delete itself when the
    // grabber releases it.
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(SampleCB)(double, IMediaSample*) override { return S_OK; }
    // Frames are matched by arrival order: call n, from 0, is compared with the file at n *
    // frameBytes_. One dropped or repeated frame therefore shifts all the later comparisons.
    STDMETHOD(BufferCB)(double, BYTE* buffer, LONG length) override {
        const std::size_t n = frames_++;
        const std::uint8_t* want = file_.data() + n * frameBytes_;
        // The length and the file's end are tested before the bytes, so the comparison stays
        // inside the file. For the last frame, n = 119, the end is 120 * frameBytes_, exactly the
        // file's size.
        if (std::size_t(length) != frameBytes_ || (n + 1) * frameBytes_ > file_.size() ||
            !std::equal(buffer, buffer + length, want))
            ++changed_;
        // Computed from the file, not from the buffer received. The area is read without the tap's
        // lock: the tap writes it before passing the sample on, and the other thread only reads.
        Area expected;
        formats::fillVauxArea(std::span(want, frameBytes_), expected);
        if (expected != area_) ++stale_;
        return S_OK;
    }
    int frames() const { return frames_; }
    int changed() const { return changed_; }
    int stale() const { return stale_; }

private:
    const std::vector<std::uint8_t>& file_;
    std::size_t frameBytes_;
    const Area& area_;
    // Plain integers, written in the callback and read by the test once the graph has stopped.
    int frames_ = 0, changed_ = 0, stale_ = 0;
};

TEST(VauxTap, PassesFramesUnchangedAndFollowsThemWithoutTornReads) {
    ASSERT_TRUE(kt::window::SimulatedClock::Reset());
    const std::string path = formats::testing::testdata("generated/ntsc_tape.dv");
    const std::vector<std::uint8_t> file = formats::testing::readFile(path);
    const std::size_t frameBytes = formats::kDv525.frameBytes;
    // An exact multiple lets the loop below and FrameCheck step through whole frames.
    ASSERT_EQ(file.size(), 120 * frameBytes);

    // Every area a frame of the file can leave, and the empty one.
    std::set<Area> valid = {Area{}};
    for (std::size_t o = 0; o < file.size(); o += frameBytes) {
        Area a;
        formats::fillVauxArea(std::span(file.data() + o, frameBytes), a);
        valid.insert(a);
    }
    // Torn reads are found by looking a copy up in this set, which works only if the frames' areas
    // differ: with one stamp throughout, a mix of two frames would look whole.
    EXPECT_GE(valid.size(), 5u) << "five recordings, their seconds";

    // Declared before the graph and the tap, so it is destroyed after them, even when an ASSERT
    // returns early.
    Area area{};
    auto graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IBaseFilter> source;
    // Widens the path byte by byte, which suits ASCII paths.
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(graph->AddSourceFilter(wide.c_str(), u"Source", source.Put()), S_OK);
    auto splitter = Create<IBaseFilter>(CLSID_DVSplitter);
    auto tap = Create<IBaseFilter>(CLSID_VauxTap);
    auto grabber = Create<IBaseFilter>(CLSID_SampleGrabber);
    auto sink = Create<IBaseFilter>(CLSID_NullRenderer);
    for (auto& [f, name] : {std::pair{splitter, u"DV Splitter"}, std::pair{tap, u"Tap"},
                            std::pair{grabber, u"Grabber"}, std::pair{sink, u"Sink"}})
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f.Get(), name)));
    auto grab = grabber.As<ISampleGrabber>();
    kt::media::MediaType dv(MEDIATYPE_Video, MEDIASUBTYPE_dvsd);
    // Pins the grabber to DV, so the callback gets compressed frames that can be compared with the
    // file.
    ASSERT_EQ(grab->SetMediaType(&dv), S_OK);
    FrameCheck check(file, frameBytes, area);
    // 1 selects BufferCB; with 0 the grabber would call SampleCB, which counts nothing.
    ASSERT_EQ(grab->SetCallback(&check, 1), S_OK);
    auto out = [](IBaseFilter* f) { return kt::media::PinsOf(f, PINDIR_OUTPUT)[0]; };
    auto in = [](IBaseFilter* f) { return kt::media::PinsOf(f, PINDIR_INPUT)[0]; };
    ASSERT_EQ(graph->Connect(out(source.Get()).Get(), in(splitter.Get()).Get()), S_OK);
    ASSERT_EQ(graph->Connect(out(splitter.Get()).Get(), in(tap.Get()).Get()), S_OK);
    ASSERT_EQ(graph->Connect(out(tap.Get()).Get(), in(grabber.Get()).Get()), S_OK);
    ASSERT_EQ(graph->Connect(out(grabber.Get()).Get(), in(sink.Get()).Get()), S_OK);
    auto vaux = tap.As<IVauxTap>();
    // Set before the graph runs: a frame passing with no area set would count as stale.
    ASSERT_EQ(vaux->SetVauxBuffer(area.data(), LONG(area.size())), S_OK);

    // A reader on another thread, as the engine's caller reads while the stream runs.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    // Only counts here and leaves the expectations to the main thread. A copy made before the
    // first frame is all zeros, which the set includes.
    std::thread reader([&] {
        Area copy;
        while (!done) {
            if (vaux->ReadVauxBuffer(copy.data(), LONG(copy.size())) == S_OK) {
                ++reads;
                if (!valid.count(copy)) ++torn;
            }
        }
    });
    auto control = graph.As<IMediaControl>();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // Has to carry the stream through all 120 frames, about 4 seconds at 29.97 frames per second.
    kt::window::SimulatedClock::Advance(5000);
    done = true;
    // Joined before the counters are checked and the area is detached, so no read is still under
    // way.
    reader.join();
    control->Stop();

    EXPECT_EQ(check.frames(), 120);
    EXPECT_EQ(check.changed(), 0) << "DV passes unchanged";
    EXPECT_EQ(check.stale(), 0) << "the area holds the packs of the frame that just passed";
    // Without at least one successful read, a torn count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    LONG frames = 0, dated = 0;
    // The counts survive Stop: the tap zeroes them only when it next leaves the stopped state.
    EXPECT_EQ(vaux->GetFrameCount(&frames), S_OK);
    EXPECT_EQ(vaux->GetDatedFrameCount(&dated), S_OK);
    EXPECT_EQ(frames, 120);
    EXPECT_EQ(dated, 120);
    // The area's reading is the engine's: the last frame's recording date.
    EXPECT_EQ(area[10], formats::pack_id::kRecDate);
    // Packs are five bytes, an id and four of data, so REC TIME starts at 10 + 5 = 15.
    EXPECT_EQ(area[15], formats::pack_id::kRecTime);
    ASSERT_EQ(vaux->DetachVauxBuffer(), S_OK);
    // The grabber was created before the check object and outlives it, so it must let go of the
    // callback here.
    grab->SetCallback(nullptr, 1);
    for (IBaseFilter* f : {source.Get(), splitter.Get(), tap.Get(), grabber.Get(), sink.Get()})
        graph->RemoveFilter(f);
}

}  // namespace
