/// The engine and the system device enumerator over the IEEE 1394 back end: what this machine
/// lists without a card, the order with a camcorder attached, and a capture, a seek and the
/// transport through the engine as a client drives it, with the camcorder on a fake bus.
#include <gtest/gtest.h>

#include "engine/streva.h"
#include "engine/streva_constants.h"
#include "formats/avi_reader.h"
#include "formats/tests/dv_test_support.h"
#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "platform/media/deck/virtual_deck.h"
#include "platform/media/ieee1394/module.h"
#include "platform/media/ieee1394/tests/fake_bus.h"
#include "platform/media/media.h"
#include "platform/window/eventloop.h"
#include "platform/window/surface.h"
#include "platform/window/window.h"

namespace kt::media::ieee1394::testing {
namespace {

using kt::window::SimulatedClock;

/// The DevicePath of every video input device the enumerator lists, in its order.
std::vector<std::u16string> ListedDevices() {
    std::vector<std::u16string> out;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.PutVoid())))
        return out;
    ComPtr<IEnumMoniker> monikers;
    // A category with nothing in it yields S_FALSE, which is a success code, so the test is for
    // S_OK itself; FAILED would let an empty list through to the loop with no enumerator to call.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) != S_OK)
        return out;
    for (ComPtr<IMoniker> m; monikers->Next(1, m.Put(), nullptr) == S_OK;) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) continue;
        kt::com::Variant name, path;
        bag->Read(u"FriendlyName", &name, nullptr);
        EXPECT_EQ(std::u16string_view(name.bstrVal), kDvDeviceFriendlyName);
        bag->Read(u"DevicePath", &path, nullptr);
        // Constructing a string from a null pointer is undefined, so a device without a path is
        // listed as an empty string and still counts in the comparison.
        out.emplace_back(path.bstrVal ? path.bstrVal : u"");
    }
    return out;
}

// The bus factory, both settings overrides, the virtual deck and the simulated clock are shared by
// the whole process. SetUp therefore puts the clock and the back end in a known state, and
// TearDown takes the overrides away again so that the next test does not inherit them.
class BackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SimulatedClock::Reset());
        CoInitialize(nullptr);
        ResetIeee1394();
        // Default settings are forced here, whereas the nullopt in TearDown removes the override
        // altogether.
        OverrideIeee1394Settings(Ieee1394Settings{});
    }
    void TearDown() override {
        ResetIeee1394();
        SetBusFactory(nullptr);
        OverrideIeee1394Settings(std::nullopt);
        deck::OverrideDeckSettings(std::nullopt);
        deck::ResetVirtualDeck();
    }
};

TEST_F(BackEnd, ThisMachineWithoutACardListsTheVirtualDeckOnly) {
    // The real libraries: no FireWire card here (or no access to one), so no ports.
    SetBusFactory(nullptr);
    EXPECT_TRUE(ListIeee1394Devices().empty());
    EXPECT_EQ(ListedDevices(), std::vector<std::u16string>{deck::kDeckDevicePath});
    // The virtual deck switched off too: nothing at all, and the engine finds no device.
    deck::DeckSettings off;
    off.listed = false;
    deck::OverrideDeckSettings(off);
    EXPECT_TRUE(ListedDevices().empty());
    ComPtr<IVideoCapture> cap;
    ASSERT_EQ(kt::com::CreateInstance(CLSID_VideoCapture, &cap), S_OK);
    LONG ret = 0;
    EXPECT_EQ(cap->initialize(&ret), S_OK);
    // A missing device is reported through the out parameter while the HRESULT stays S_OK, so a
    // caller has to look at both.
    EXPECT_EQ(ret, -1);
}

TEST_F(BackEnd, AnAttachedCamcorderIsFoundBeforeTheVirtualDeckUnlessTheSettingSaysSo) {
    FakeWorld world;
    world.Add();
    SetBusFactory([&world] { return std::make_unique<FakeBus>(world); });
    // The path is the prefix followed by the fake camcorder's guid, 0x0080450001020304, as sixteen
    // hex digits with the leading zeros kept. The vector comparison checks the order as well as
    // the contents.
    EXPECT_EQ(ListedDevices(),
              (std::vector<std::u16string>{u"ieee1394-0080450001020304", deck::kDeckDevicePath}));
    OverrideIeee1394Settings(ParseUse("virtual"));
    EXPECT_EQ(ListedDevices(), std::vector<std::u16string>{deck::kDeckDevicePath});
    // The world is a local of this test and is gone before TearDown runs, while a FakeBus holds a
    // reference to it. The back end is reset here, while the world still exists.
    ResetIeee1394();
}

// Puts one camcorder with a real tape on the fake bus and hides the virtual deck, so the engine
// can only find the camcorder. Tests drive the engine through its COM interface and then look at
// the camcorder's side through cam: the commands received, the head position and the recorded
// frames.
class EngineOverFireWire : public BackEnd {
protected:
    void SetUp() override {
        BackEnd::SetUp();
        // The pointer stays good if more devices are added, because the world holds each one by
        // unique_ptr and growing the vector does not move the camcorder itself.
        cam = &world.Add();
        const std::vector<std::uint8_t> file =
            formats::testing::readFile(formats::testing::testdata("generated/ntsc_tape.dv"));
        for (auto f : formats::testing::framesOf(file, formats::kDv525.frameBytes))
            cam->tape.emplace_back(f.begin(), f.end());
        // The capture test starts at frame 30 and runs 1500 ms, about 45 frames, so it needs
        // roughly 75; 90 leaves some room before the tape ends.
        ASSERT_GE(cam->tape.size(), 90u) << "test material missing";
        // A new bus object is made at each call, but they share one world, so the tape position
        // and the command log outlive any single bus.
        SetBusFactory([this] { return std::make_unique<FakeBus>(world); });
        deck::DeckSettings off;  // only the camcorder is there
        off.listed = false;
        deck::OverrideDeckSettings(off);
        kt::window::BindVideoSurface(window.hWnd(), surface);
        ASSERT_EQ(kt::com::CreateInstance(CLSID_VideoCapture, &cap), S_OK);
    }
    void TearDown() override {
        // The engine is released while the window, the surface and the fake bus are still in
        // place. Left to the destructors it would go after dir, surface and window, since members
        // are destroyed in reverse order of declaration.
        cap.Reset();
        kt::window::BindVideoSurface(window.hWnd(), nullptr);
        BackEnd::TearDown();
    }
    /// The control commands the camcorder got from index `from` on.
    std::vector<Bytes> ControlSince(std::size_t from) const {
        // Status queries are logged by the camcorder too, so they are filtered out by the first
        // byte, the command type. Take commands.size() before the action under test and pass it as
        // the start index.
        std::vector<Bytes> out;
        for (std::size_t i = from; i < cam->commands.size(); ++i)
            if (cam->commands[i][0] == avc::kControl) out.push_back(cam->commands[i]);
        return out;
    }

    FakeWorld world;
    FakeCamcorder* cam = nullptr;
    ComPtr<IVideoCapture> cap;
    kt::window::MessageWindow window{[](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }};
    std::shared_ptr<kt::window::TestSurface> surface = std::make_shared<kt::window::TestSurface>();
    formats::testing::TempDir dir;
};

TEST_F(EngineOverFireWire, CapturesControlsAndSeeks) {
    LONG ret = -1;
    ASSERT_EQ(cap->initialize(&ret), S_OK);
    ASSERT_EQ(ret, 0);
    ASSERT_EQ(cap->GetCameraMode(&ret), S_OK);
    EXPECT_EQ(ret, 2);  // VCR mode

    // The seek of 00:00:01:00 reaches the deck byte for byte.
    std::size_t from = cam->commands.size();
    ASSERT_EQ(cap->SeekDV(0, 0, 1, 0, &ret), S_OK);
    EXPECT_EQ(ret, 0);
    // The position is sent low byte first: 0x58, 0x02, 0x00 is 0x000258, or 600. The fake deck
    // divides by 20 and arrives at frame 30, one second into a 525-line tape.
    EXPECT_EQ(ControlSince(from),
              std::vector<Bytes>{(Bytes{0x00, 0x20, 0x52, 0x20, 0x58, 0x02, 0x00, 0xFF})});
    EXPECT_EQ(cam->position, 30);
    SimulatedClock::Advance(200);
    kt::com::BStr timecode;
    ASSERT_EQ(cap->GetTimecode(timecode.Put()), S_OK);
    char expected[9];
    // BCD keeps one decimal digit in each hex digit, so printing in hex gives the time as read:
    // 01:02:03:04 becomes 01020304. Eight digits and the terminator fill the nine characters.
    std::snprintf(expected, sizeof expected, "%08x", unsigned(BcdTimecode(cam->tape[30])));
    EXPECT_EQ(timecode.ToAnsi(), expected);

    // Record as the capture window does it: freeze, then record (the engine plays the tape).
    ASSERT_EQ(cap->SetVideoHwnd(LONG(window.hWnd()), &ret), S_OK);
    const std::string out = dir.file("capture.avi");
    kt::com::BStr name = kt::com::BStr::FromAnsi(out);
    ASSERT_EQ(cap->put_OutputFilename(name.Get()), S_OK);
    ASSERT_EQ(cap->SetDvType(1, &ret), S_OK);
    from = cam->commands.size();
    ASSERT_EQ(cap->DVCamMode(ED_MODE_FREEZE, &ret), S_OK);
    ASSERT_EQ(cap->Record(&ret), S_OK);
    ASSERT_EQ(ret, 0);
    SimulatedClock::Advance(1500);
    ASSERT_EQ(cap->Stop(&ret), S_OK);
    EXPECT_EQ(ret, 0);
    // Freeze gives PLAY with forward pause, Record gives PLAY forward, and Stop gives WIND stop.
    // The whole list is compared, so an additional or repeated control command fails the test as
    // well.
    EXPECT_EQ(ControlSince(from),
              (std::vector<Bytes>{
                  {0x00, 0x20, 0xC3, 0x7D}, {0x00, 0x20, 0xC3, 0x75}, {0x00, 0x20, 0xC4, 0x60}}));

    // The file holds whole frames of the tape, in order from where it was cued.
    auto opened = formats::DvAviReader::open(out);
    ASSERT_TRUE(opened) << opened.status().message();
    const formats::DvAviReader& avi = **opened;
    // 1500 ms at 29.97 frames a second is about 45 frames; asking for 30 leaves the engine time to
    // get the stream going.
    ASSERT_GE(avi.frameCount(), 30);
    std::vector<std::uint8_t> frame(avi.frameBytes());
    for (std::int64_t n = 0; n < avi.frameCount(); ++n) {
        ASSERT_TRUE(avi.readFrame(n, frame));
        // The seek left the head at frame 30, so frame n of the file must be tape frame 30 + n. A
        // dropped, doubled or shifted frame shows up as a mismatch from that n onwards.
        EXPECT_EQ(frame, cam->tape[std::size_t(30 + n)]) << n;
    }
}

TEST_F(EngineOverFireWire, UnpluggedDuringCaptureTheFileIsFinishedAndKept) {
    LONG ret = -1;
    ASSERT_EQ(cap->initialize(&ret), S_OK);
    ASSERT_EQ(ret, 0);
    ASSERT_EQ(cap->SetVideoHwnd(LONG(window.hWnd()), &ret), S_OK);
    const std::string out = dir.file("pulled.avi");
    kt::com::BStr name = kt::com::BStr::FromAnsi(out);
    ASSERT_EQ(cap->put_OutputFilename(name.Get()), S_OK);
    ASSERT_EQ(cap->SetDvType(2, &ret), S_OK);
    ASSERT_EQ(cap->Record(&ret), S_OK);
    SimulatedClock::Advance(700);
    // Unplugging also makes a bus reset, which the fake bus reports only when it is next polled,
    // pumped or sent a command. The time advanced afterwards gives the engine the chance to
    // notice.
    world.Unplug();
    SimulatedClock::Advance(500);
    kt::com::BStr timecode;
    ASSERT_EQ(cap->GetTimecode(timecode.Put()), S_OK);
    EXPECT_EQ(timecode.Get(), nullptr);  // no device: no timecode
    ASSERT_EQ(cap->Stop(&ret), S_OK);
    EXPECT_NE(ret, 0);  // the device is gone: the context cannot be made again
    auto opened = formats::DvAviReader::open(out);
    ASSERT_TRUE(opened) << opened.status().message();
    const formats::DvAviReader& avi = **opened;
    // About 20 frames go by in the 700 ms before the cable is pulled; half of that is enough to
    // show that the file was kept.
    EXPECT_GE(avi.frameCount(), 10);
    std::vector<std::uint8_t> frame(avi.frameBytes());
    EXPECT_TRUE(avi.readFrame(0, frame));
    EXPECT_TRUE(avi.hasAudio());
}

TEST_F(EngineOverFireWire, ACaptureToTheEndOfTheTapeEndsAsTheEndOfTheTape) {
    // The fake deck reports itself stopped as soon as it has queued its last frame, while that
    // frame's packets are still to be sent. The frame count at the end of this test therefore also
    // proves that the last frame is not cut off.
    cam->stopsAtEnd = true;
    LONG ret = -1;
    ASSERT_EQ(cap->initialize(&ret), S_OK);
    ASSERT_EQ(ret, 0);
    ASSERT_EQ(cap->SetVideoHwnd(LONG(window.hWnd()), &ret), S_OK);
    const std::string out = dir.file("whole.avi");
    kt::com::BStr name = kt::com::BStr::FromAnsi(out);
    ASSERT_EQ(cap->put_OutputFilename(name.Get()), S_OK);
    ASSERT_EQ(cap->SetDvType(2, &ret), S_OK);
    ASSERT_EQ(cap->Record(&ret), S_OK);
    ASSERT_EQ(ret, 0);
    const auto captureEnd = [&] {
        const kt::com::BStr action = kt::com::BStr::FromAnsi(streva::kOptionGetCaptureEnd);
        LONG end = -1, status = -1;
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // lambda that returns one.
        EXPECT_EQ(cap->SetOptions(action.Get(), 0, nullptr, &end, nullptr, &status), S_OK);
        return end;
    };
    // A frame lasts 1001/30 ms at 29.97 frames a second, so 90 frames take 3003 ms. The wait below
    // adds 3000 ms to this for starting up and for noticing the end.
    const DWORD tapeMs = DWORD(cam->tape.size() * 1001 / 30);
    EXPECT_TRUE(SimulatedClock::RunUntil([&] { return captureEnd() != streva::kCaptureGoingOn; },
                                         tapeMs + 3000));
    // The wait ends on any result other than "going on", so the reason still has to be checked
    // here.
    EXPECT_EQ(captureEnd(), streva::kCaptureEndOfTape);
    ASSERT_EQ(cap->Stop(&ret), S_OK);
    auto opened = formats::DvAviReader::open(out);
    ASSERT_TRUE(opened) << opened.status().message();
    EXPECT_EQ((*opened)->frameCount(), std::int64_t(cam->tape.size()));
}

TEST_F(EngineOverFireWire, SendsAFileBackToTheDeck) {
    // A DV AVI Type 1 file made by another tool: its frames land on the deck's tape in order.
    const std::string file = formats::testing::testdata("generated/ntsc_tape_dvgrab_type1.avi");
    auto opened = formats::DvAviReader::open(file);
    ASSERT_TRUE(opened) << opened.status().message();
    const formats::DvAviReader& avi = **opened;
    ComPtr<IVideoWrite> write;
    ASSERT_EQ(kt::com::CreateInstance(CLSID_VideoWrite, &write), S_OK);
    LONG ret = -1;
    ASSERT_EQ(write->initialize(&ret), S_OK);
    ASSERT_EQ(ret, 0);
    kt::com::BStr name = kt::com::BStr::FromAnsi(file);
    ASSERT_EQ(write->put_SourceFilename(name.Get()), S_OK);
    ASSERT_EQ(write->SetDvType(1, &ret), S_OK);
    ASSERT_EQ(write->SetVideoHwnd(LONG(window.hWnd()), &ret), S_OK);
    const std::size_t from = cam->commands.size();
    // The deck must be recording before frames arrive: the fake keeps a completed frame only while
    // its transport state is record, and others are merely counted as shown.
    ASSERT_EQ(write->DVCamMode(ED_MODE_RECORD, &ret), S_OK);
    ASSERT_EQ(write->Transmit(&ret), S_OK);
    ASSERT_GE(ret, 0);
    const auto recorded = [&] {
        // The camcorder may be receiving frames while this looks at it, and the world asks for its
        // mutex to be held in that case.
        std::lock_guard lock(world.mutex);
        return cam->recorded.size();
    };
    // The result of the wait is not checked here; a timeout shows up as too few recorded frames
    // after Stop.
    SimulatedClock::RunUntil([&] { return recorded() >= std::size_t(avi.frameCount()); }, 30'000);
    ASSERT_EQ(write->Stop(&ret), S_OK);
    EXPECT_EQ(ControlSince(from), (std::vector<Bytes>{{0x00, 0x20, 0xC2, 0x75},     // record
                                                      {0x00, 0x20, 0xC2, 0x7D}}));  // pause
    // This has to be an ASSERT, since the loop below indexes recorded by the file's frame numbers.
    // More frames than the file has are allowed, as the deck goes on recording until Stop pauses
    // it.
    ASSERT_GE(cam->recorded.size(), std::size_t(avi.frameCount()));
    std::vector<std::uint8_t> frame(avi.frameBytes());
    for (std::int64_t n = 0; n < avi.frameCount(); ++n) {
        ASSERT_TRUE(avi.readFrame(n, frame));
        EXPECT_EQ(cam->recorded[std::size_t(n)], frame) << n;
    }
}

}  // namespace
}  // namespace kt::media::ieee1394::testing
