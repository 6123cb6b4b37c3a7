/// Tests of the DV device seam with a scripted back end in place of a real device: what the
/// generic filter sends and counts for the frames, gaps, damaged frames and unplugging a device
/// reports, what its interfaces pass to the device, and how the enumerator lists back ends.
#include <gmock/gmock.h>

#include <algorithm>

#include "platform/com/object.h"
#include "platform/media/tests/deck_test_support.h"

namespace kt::media::deck {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

/// A device that hands a script of polls, each due a number of frame periods after the first
/// poll of a stream, and plays back frames of a tape-builder tape.
class ScriptedDevice final : public DvDevice {
public:
    // Steps are handed out in script order, at most one per poll, so they should be listed by
    // rising `at`: a step waits behind an earlier one that is not due yet.
    struct Step {
        double at;  ///< frame periods after the stream's first poll (negative: before it)
        DvStreamPoll::Kind kind = DvStreamPoll::Kind::Frame;
        std::int64_t sequence = 0;
        std::int64_t frame = 0;  ///< the tape frame it carries
        bool damaged = false;
    };

    ScriptedDevice(std::u16string path, std::vector<Step> script)
        : path_(std::move(path)), script_(std::move(script)) {
        // The frames come from the start of ThreeShotPlan, so frame n here carries the timecode
        // that BcdOfFrame gives for n, and a test can tell by timecode which frames came through.
        formats::TapeBuilder builder(ThreeShotPlan());
        for (int i = 0; i < 8; ++i) builder.next(tape_.emplace_back());
    }

    const formats::DvSystem& System() const override { return formats::kDv525; }
    DVINFO StreamInfo() const override { return EmptyDvInfo(formats::kDv525); }
    std::u16string DevicePath() const override { return path_; }
    std::u16string DeviceVersion() const override { return u"2.5"; }
    std::string DebugName() const override { return "scripted DV device"; }
    bool CanRecord() const override { return false; }

    HRESULT SetMode(LONG mode) override {
        modes.push_back(mode);
        return mode == ED_MODE_RECORD ? HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) : S_OK;
    }
    HRESULT GetMode(LONG* mode) override {
        *mode = modes.empty() ? ED_MODE_STOP : modes.back();
        return S_OK;
    }
    HRESULT GetRate(double* rate) override {
        *rate = 1.0;
        return S_OK;
    }
    HRESULT DeviceType(LONG* type) override {
        *type = ED_DEVTYPE_CAMERA;
        return S_OK;
    }
    HRESULT ReadTimecode(DWORD* bcd) override {
        *bcd = 0x01020304;
        return S_OK;
    }
    // Copies the command before the answer overwrites it in the caller's buffer. The answer is the
    // first four bytes of that same buffer, with only the first one changed.
    HRESULT RawCommand(BYTE* frame, LONG* length) override {
        command.assign(frame, frame + *length);
        frame[0] = 0x0C;  // STABLE
        *length = 4;
        return S_OK;
    }

    // Clearing the base makes the next poll the new zero of the script's times, so another run
    // plays the script from its first step again.
    void StartStream() override {
        ++starts;
        next_ = 0;
        base_.reset();
    }
    void StopStream() override { ++stops; }
    // The first poll fixes the zero time, and a step falls due `at` frame periods after it. A step
    // with a negative `at` is therefore handed out at the first poll, stamped with a time before
    // the stream began.
    DvStreamPoll Poll(REFERENCE_TIME clock) override {
        if (!base_) base_ = clock;
        const REFERENCE_TIME period = DvFrameDuration(formats::kDv525);
        const auto due = [&](const Step& s) { return *base_ + REFERENCE_TIME(s.at * period); };
        DvStreamPoll poll;
        // Unplugged until the next frame comes.
        poll.kind = unplugged_ ? DvStreamPoll::Kind::Unplugged : DvStreamPoll::Kind::Nothing;
        poll.sequence = handed_;
        poll.next = clock + period / 2;
        if (next_ < script_.size() && due(script_[next_]) <= clock) {
            const Step& s = script_[next_];
            // The script index travels with the poll as its item, which is how ReadFrame finds the
            // step again after `next_` has moved on.
            poll = {s.kind, s.sequence, due(s), clock, std::int64_t(next_)};
            if (s.kind == DvStreamPoll::Kind::Frame) handed_ = s.sequence;
            // A Nothing step ends the unplugged state just as a frame does; until some such step
            // comes, the idle polls go on reporting Unplugged.
            unplugged_ = s.kind == DvStreamPoll::Kind::Unplugged;
            ++next_;
        }
        return poll;
    }
    // Damage shows only here: Poll has already reported the step as an ordinary frame with its own
    // sequence number. `out` must have room for a whole frame.
    bool ReadFrame(const DvStreamPoll& frame, std::span<std::uint8_t> out) override {
        const Step& s = script_.at(std::size_t(frame.item));
        if (s.damaged) return false;
        std::copy(tape_[s.frame].begin(), tape_[s.frame].end(), out.begin());
        return true;
    }
    bool TakeInput(std::span<const std::uint8_t>, std::string* why) override {
        *why = "the bus refused it";
        return false;
    }

    std::vector<LONG> modes;
    std::vector<BYTE> command;
    int starts = 0;
    int stops = 0;

private:
    const std::u16string path_;
    const std::vector<Step> script_;
    std::vector<std::vector<std::uint8_t>> tape_;
    std::size_t next_ = 0;
    std::optional<REFERENCE_TIME> base_;
    std::int64_t handed_ = -1;
    bool unplugged_ = false;
};

inline constexpr CLSID CLSID_ScriptedDevice = MakeGuid("{7E57C0DE-0000-4000-8000-0000000D0001}");

class DvDeviceSeam : public DeckTest {
protected:
    // The device is shared, so a test that keeps its own pointer can still read `modes` or
    // `starts` afterwards. The callable opens a device by path; it holds `this` and looks at
    // `other` only when called, so the fixture must outlive the filter.
    ComPtr<IBaseFilter> MakeFilter(std::shared_ptr<ScriptedDevice> device) {
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(CreateDvDeviceFilter(
                      CLSID_ScriptedDevice, std::move(device),
                      [this](std::u16string_view path) -> std::shared_ptr<DvDevice> {
                          return path == u"other" ? other : nullptr;
                      },
                      IID_IBaseFilter, filter.PutVoid()),
                  S_OK);
        return filter;
    }
    std::shared_ptr<ScriptedDevice> other =
        std::make_shared<ScriptedDevice>(u"other", std::vector<ScriptedDevice::Step>{});
};

// Frames are numbered by their sequence less that of the first one sent, 5: sequences 6, 8, 30 and
// 31 become 1, 3, 25 and 26. Sequence 7 never came and 9 could not be read, so 2 and 4 are the
// dropped numbers; 10 to 29 belong to the unplugged stretch and are not counted.
TEST_F(DvDeviceSeam, FilterSendsTheFramesHandedAndCountsGapsDamageAndUnplugging) {
    using Kind = DvStreamPoll::Kind;
    auto device = std::make_shared<ScriptedDevice>(
        u"dev-1", std::vector<ScriptedDevice::Step>{
                      {-1, Kind::Frame, 4, 7},  // began before the graph ran: skipped
                      {0.5, Kind::Frame, 5, 0},
                      {1.5, Kind::Frame, 6, 1},
                      {2.5, Kind::Frame, 8, 3},  // 7 was lost on the way
                      {3.5, Kind::Frame, 9, 4, /*damaged=*/true},
                      {4.5, Kind::Unplugged, 10},
                      {6.0, Kind::Nothing, 9},    // plugged in again, no picture yet
                      {7.0, Kind::Frame, 30, 5},  // no drops counted for the stretch before
                      {8.0, Kind::Frame, 31, 6},
                  });
    ComPtr<IBaseFilter> filter = MakeFilter(device);
    auto recorder = MakeObject<FrameRecorder>();
    TestGraph graph;
    ASSERT_EQ(graph.Add(filter.Get(), u"Device"), S_OK);
    ASSERT_EQ(graph.Add(recorder.Get(), u"Recorder"), S_OK);
    ASSERT_EQ(graph.Link(PinNamed(filter.Get(), u"DV Out").Get(), recorder->Input()), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    // The last step is due 8 frame periods, about 267 ms, after the first poll; the clock has to
    // run past that for the whole script to play.
    SimulatedClock::Advance(400);
    graph.control->Stop();

    std::vector<DWORD> timecodes;
    std::vector<LONGLONG> numbers;
    std::vector<bool> breaks;
    for (const auto& got : recorder->Frames()) {
        timecodes.push_back(got.timecode);
        numbers.push_back(got.mediaStart);
        breaks.push_back(got.discontinuity);
    }
    const formats::TapePlan plan = ThreeShotPlan();
    EXPECT_THAT(timecodes,
                ElementsAre(BcdOfFrame(plan, 0), BcdOfFrame(plan, 1), BcdOfFrame(plan, 3),
                            BcdOfFrame(plan, 5), BcdOfFrame(plan, 6)));
    EXPECT_THAT(numbers, ElementsAre(0, 1, 3, 25, 26));  // counted from the first frame sent
    // A break is marked on the first frame after a hole: sequence 8 after the lost 7, and 30 after
    // the damaged frame and the unplugging.
    EXPECT_THAT(breaks, ElementsAre(false, false, true, true, false));

    ComPtr<IAMDroppedFrames> counts;
    ASSERT_EQ(
        PinNamed(filter.Get(), u"DV Out")->QueryInterface(IID_IAMDroppedFrames, counts.PutVoid()),
        S_OK);
    LONG dropped = 0, delivered = 0, copied = 0, frames[8] = {};
    EXPECT_EQ(counts->GetNumDropped(&dropped), S_OK);
    EXPECT_EQ(counts->GetNumNotDropped(&delivered), S_OK);
    EXPECT_EQ(counts->GetDroppedInfo(8, frames, &copied), S_OK);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(delivered, 5);
    // Only the first `copied` entries were filled in. They are on the same scale as `numbers`,
    // where 2 and 4 are missing.
    EXPECT_THAT(std::vector<LONG>(frames, frames + copied), ElementsAre(2, 4));

    auto events = graph.graph.As<IMediaEventEx>();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    int lost = 0;
    // The zero timeout drains what is already queued and ends the loop when nothing is left.
    // FreeEventParams is due for each event taken, whatever its code.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        lost += code == EC_DEVICE_LOST && p1 == LONG_PTR(filter.Get());
        events->FreeEventParams(code, p1, p2);
    }
    // Polls go on reporting Unplugged from 4.5 until 6 periods, yet the loss is told once. The
    // count ignores p2, so an event for the device coming back would make it 2.
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(device->starts, 1);
    EXPECT_EQ(device->stops, 1);
}

TEST_F(DvDeviceSeam, InterfacesPassThroughToTheDeviceAndABagOpensTheDeviceItNames) {
    auto device = std::make_shared<ScriptedDevice>(u"dev-1", std::vector<ScriptedDevice::Step>{});
    ComPtr<IBaseFilter> filter = MakeFilter(device);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ScriptedDevice);

    auto ext = filter.As<IAMExtDevice>();
    ASSERT_TRUE(ext);
    LONG value = 0;
    EXPECT_EQ(ext->GetCapability(ED_DEVCAP_DEVICE_TYPE, &value, nullptr), S_OK);
    EXPECT_EQ(value, ED_DEVTYPE_CAMERA);
    EXPECT_EQ(ext->GetCapability(ED_DEVCAP_CAN_RECORD, &value, nullptr), S_OK);
    EXPECT_EQ(value, OAFALSE);
    // The returned string belongs to the caller, so it is copied before CoTaskMemFree, which also
    // accepts null. A failed call yields "(failed)" and shows up as a plain mismatch.
    const auto text = [&](HRESULT (IAMExtDevice::*get)(LPOLESTR*)) {
        LPOLESTR s = nullptr;
        const HRESULT hr = (ext.Get()->*get)(&s);
        std::u16string out = SUCCEEDED(hr) && s ? std::u16string(s) : u"(failed)";
        CoTaskMemFree(s);
        return out;
    };
    EXPECT_EQ(text(&IAMExtDevice::get_ExternalDeviceID), u"dev-1");
    EXPECT_EQ(text(&IAMExtDevice::get_ExternalDeviceVersion), u"2.5");
    EXPECT_EQ(Timecode(filter.Get()), 0x01020304u);

    EXPECT_EQ(PutMode(filter.Get(), ED_MODE_PLAY), S_OK);
    EXPECT_EQ(PutMode(filter.Get(), ED_MODE_RECORD), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    // The record command reached the device although CanRecord is false: the filter leaves the
    // refusal to the device and passes its HRESULT back.
    EXPECT_THAT(device->modes, ElementsAre(ED_MODE_PLAY, ED_MODE_RECORD));
    std::vector<BYTE> command = {0x01, 0x20, 0x51, 0x70, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(RawCommand(filter.Get(), command), S_OK);
    EXPECT_THAT(device->command, ElementsAre(0x01, 0x20, 0x51, 0x70, 0xFF, 0xFF, 0xFF, 0xFF));
    EXPECT_EQ(command[0], 0x0C);  // the device's answer, in place

    // The property bag of a listed device: its own path, another of the back end, or none.
    auto persist = filter.As<IPersistPropertyBag>();
    ASSERT_TRUE(persist);
    // Loads a bag that holds nothing but a DevicePath. Other names get E_INVALIDARG, so Load has
    // to manage with that one property. The BSTR is handed over to the reader, which has to free
    // it.
    const auto load = [&](const char16_t* path) {
        struct Bag final : kt::com::ComObject<Bag, IPropertyBag> {
            std::u16string path;
            STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
                if (std::u16string_view(name) != u"DevicePath") return E_INVALIDARG;
                value->vt = VT_BSTR;
                value->bstrVal = SysAllocString(path.c_str());
                return S_OK;
            }
            STDMETHOD(Write)(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
        };
        ComPtr<Bag> bag = Bag::Make();
        bag->path = path;
        return persist->Load(bag.Get(), nullptr);
    };
    // The opener given in MakeFilter returns null for "dev-1", so this can only succeed on the
    // device the filter already has.
    EXPECT_EQ(load(u"dev-1"), S_OK);
    EXPECT_EQ(load(u"nowhere"), E_FAIL);
    EXPECT_EQ(load(u"other"), S_OK);
    EXPECT_EQ(text(&IAMExtDevice::get_ExternalDeviceID), u"other");
}

/// A back end with a fixed list of devices.
class ListedBackend final : public kt::com::ComObject<ListedBackend, IDvDeviceBackend> {
public:
    // Static because the enumerator makes its own instance from the class id, which the test never
    // gets hold of. The list lives as long as the process, so a test that fills it must empty it.
    static std::vector<DvDeviceListing>& Devices() {
        static std::vector<DvDeviceListing> devices;
        return devices;
    }
    std::vector<DvDeviceListing> ListDevices() override { return Devices(); }
};
inline constexpr CLSID CLSID_ListedBackend = MakeGuid("{7E57C0DE-0000-4000-8000-0000000D0002}");
inline constexpr CLSID CLSID_MissingBackend = MakeGuid("{7E57C0DE-0000-4000-8000-0000000D0003}");

TEST_F(DvDeviceSeam, EnumeratorListsTheDevicesOfEveryBackEndOnceInOrderUnderTheEnginesName) {
    RegisterMediaClass({.clsid = CLSID_ListedBackend,
                        .name = u"listed back end",
                        .create = &ListedBackend::CreateInstance});
    ListedBackend::Devices() = {{kDvDeviceFriendlyName, CLSID_ScriptedDevice, u"cam-1", {}},
                                {kDvDeviceFriendlyName, CLSID_ScriptedDevice, u"cam-2", {}}};
    PublishDvDeviceBackendClass(CLSID_MissingBackend);  // published, never creatable: skipped
    PublishDvDeviceBackendClass(CLSID_ListedBackend);
    PublishDvDeviceBackendClass(CLSID_ListedBackend);  // once is enough

    // The deck's back end is both registered (the build's store) and published (this test links
    // its module): it is asked once.
    const std::vector<CLSID> classes = DvDeviceBackendClasses();
    EXPECT_EQ(std::count(classes.begin(), classes.end(), CLSID_KtVirtualDeckBackend), 1);
    EXPECT_EQ(std::count(classes.begin(), classes.end(), CLSID_ListedBackend), 1);

    std::vector<std::u16string> paths;
    for (const DeviceEntry& device : ListDevices(CLSID_VideoInputDeviceCategory)) {
        EXPECT_EQ(device.friendlyName, kDvDeviceFriendlyName);
        paths.push_back(device.devicePath);
    }
    // Real devices first: the virtual deck stands in for them.
    EXPECT_THAT(paths, ElementsAre(u"cam-1", u"cam-2", kDeckDevicePath));

    // Switched off, the deck is not listed; the other back end's devices still are.
    DeckSettings off = settings;
    off.listed = false;
    UseSettings(off);
    paths.clear();
    for (const DeviceEntry& device : ListDevices(CLSID_VideoInputDeviceCategory))
        paths.push_back(device.devicePath);
    EXPECT_THAT(paths, ElementsAre(u"cam-1", u"cam-2"));
    // The checks above are EXPECTs, which do not leave the test, so this cleanup is reached even
    // when one fails. Without it, later tests in the same process would list cam-1 and cam-2 too.
    ListedBackend::Devices().clear();
    UnregisterMediaClass(CLSID_ListedBackend);
}

}  // namespace
}  // namespace kt::media::deck
