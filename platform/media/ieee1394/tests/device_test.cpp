/// The IEEE 1394 DV device on a fake bus, on the simulated clock: listing and the setting,
/// transport and raw commands byte for byte, timecode and device type, the capture stream with
/// lost packets, a bus reset and an unplug, the bounded queue, and transmit.
#include <gtest/gtest.h>

#include "formats/tests/dv_test_support.h"
#include "platform/media/ieee1394/module.h"
#include "platform/media/ieee1394/tests/fake_bus.h"
#include "platform/media/streaming.h"
#include "platform/window/eventloop.h"

namespace kt::media::ieee1394::testing {
namespace {

using kt::window::SimulatedClock;

std::vector<Bytes> TapeOf(const formats::DvSystem& system, std::size_t count) {
    const Bytes file = formats::testing::readFile(formats::testing::testdata(
        system.is625 ? "generated/pal_tape.dv" : "generated/ntsc_tape.dv"));
    std::vector<Bytes> tape;
    for (auto f : formats::testing::framesOf(file, system.frameBytes)) {
        if (tape.size() == count) break;
        tape.emplace_back(f.begin(), f.end());
    }
    return tape;
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SimulatedClock::Reset());
        ResetIeee1394();
        OverrideIeee1394Settings(Ieee1394Settings{});
        SetBusFactory([this] { return std::make_unique<FakeBus>(world); });
        cam = &world.Add();
        cam->tape = TapeOf(formats::kDv525, 60);
        ASSERT_EQ(cam->tape.size(), 60u) << "test material missing";
    }
    void TearDown() override {
        ResetIeee1394();
        SetBusFactory(nullptr);
        OverrideIeee1394Settings(std::nullopt);
    }

    std::shared_ptr<Ieee1394Device> Open() {
        auto device = AcquireDevice(cam->guid);
        SimulatedClock::Advance(50);  // the control thread finds it on the bus
        return device;
    }

    struct Got {
        std::int64_t sequence;
        Bytes data;
    };
    /// Takes frames as the filter does, for `ms` of simulated time.
    static std::vector<Got> Pull(Ieee1394Device& device, DWORD ms, bool* unplugged = nullptr) {
        std::vector<Got> got;
        for (DWORD t = 0; t < ms; t += 10) {
            SimulatedClock::Advance(10);
            for (;;) {
                const DvStreamPoll poll = device.Poll(ClockNow());
                if (poll.kind == DvStreamPoll::Kind::Unplugged && unplugged) *unplugged = true;
                if (poll.kind != DvStreamPoll::Kind::Frame) break;
                Bytes data(device.System().frameBytes);
                EXPECT_TRUE(device.ReadFrame(poll, data));
                got.push_back({poll.sequence, std::move(data)});
            }
        }
        return got;
    }
    /// Every frame handed on is the tape frame its number says (numbers count from 1 at the
    /// first frame of the stream, which is tape frame `first`).
    void ExpectTapeFrames(const std::vector<Got>& got, std::int64_t first = 0) {
        for (const Got& g : got) {
            const std::size_t at = std::size_t(first + g.sequence - 1);
            ASSERT_LT(at, cam->tape.size());
            EXPECT_EQ(g.data, cam->tape[at]) << "frame " << g.sequence;
        }
    }

    FakeWorld world;
    FakeCamcorder* cam = nullptr;
};

TEST_F(DeviceTest, ListsCamcordersAndDecksByTheSetting) {
    FakeCamcorder& audio = world.Add();  // an AV/C audio interface: no tape, no camera
    audio.guid = 0x0001F20000000001ULL;
    audio.subunits = {false, false};
    FakeCamcorder& disk = world.Add();  // not AV/C at all
    disk.guid = 0x0001F20000000002ULL;
    disk.avc = false;

    auto listing = ListIeee1394Devices();
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].friendlyName, kDvDeviceFriendlyName);
    EXPECT_EQ(listing[0].filterClsid, CLSID_KtIeee1394Device);
    EXPECT_EQ(listing[0].devicePath, u"ieee1394-0080450001020304");
    EXPECT_EQ(listing[0].properties, (std::vector<std::pair<std::u16string, std::u16string>>{
                                         {u"Description", u"Test Vendor Test DV Deck"}}));
    // Asked what it is once; listing again without a bus reset asks nothing.
    const std::size_t asked = cam->commands.size();
    EXPECT_EQ(ListIeee1394Devices().size(), 1u);
    EXPECT_EQ(cam->commands.size(), asked);

    const struct {
        const char* use;
        std::size_t listed;
    } cases[] = {
        {"", 1},
        {"auto", 1},
        {"virtual", 0},
        {"off", 0},
        {"0080450001020304", 1},
        {"0080450001020305", 0},
        {"nonsense", 1},
    };
    for (const auto& c : cases) {
        OverrideIeee1394Settings(ParseUse(c.use));
        EXPECT_EQ(ListIeee1394Devices().size(), c.listed) << c.use;
    }
}

TEST_F(DeviceTest, ADeviceThatDoesNotAnswerYetIsAskedAgain) {
    cam->scripted.push_back({AvcAnswer::Status::Timeout, {}});  // still starting up
    EXPECT_TRUE(ListIeee1394Devices().empty());
    EXPECT_EQ(ListIeee1394Devices().size(), 1u);
}

TEST_F(DeviceTest, NoCardMeansNothingListedAndNoBusOpened) {
    world.cardPresent = false;
    EXPECT_TRUE(ListIeee1394Devices().empty());
    EXPECT_EQ(AcquireDevice(cam->guid), nullptr);
    EXPECT_EQ(world.opens, 0);
    // A card without a DV device on it.
    world.cardPresent = true;
    world.devices.clear();
    EXPECT_TRUE(ListIeee1394Devices().empty());
}

TEST_F(DeviceTest, TransportModesSendTheirCommands) {
    auto device = Open();
    ASSERT_TRUE(device);
    // The control commands a call sent (the status polls between left out).
    const auto sentBy = [&](LONG mode) {
        const std::size_t before = cam->commands.size();
        EXPECT_EQ(device->SetMode(mode), S_OK) << mode;
        std::vector<Bytes> control;
        for (std::size_t i = before; i < cam->commands.size(); ++i)
            if (cam->commands[i][0] == avc::kControl) control.push_back(cam->commands[i]);
        return control;
    };
    for (const avc::ModeCommand& m : avc::kModeCommands)
        EXPECT_EQ(sentBy(m.mode), std::vector<Bytes>{(Bytes{0x00, 0x20, m.opcode, m.operand})})
            << m.mode;
    ASSERT_EQ(device->SetMode(ED_MODE_RECORD), S_OK);
    LONG mode = 0;
    EXPECT_EQ(device->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, ED_MODE_RECORD);
    EXPECT_EQ(sentBy(ED_MODE_FREEZE), std::vector<Bytes>{(Bytes{0x00, 0x20, 0xC2, 0x7D})});

    const std::size_t sent = cam->commands.size();
    EXPECT_EQ(device->SetMode(ED_MODE_THAW), E_INVALIDARG);
    EXPECT_EQ(device->SetMode(12345), E_INVALIDARG);
    EXPECT_EQ(cam->commands.size(), sent);

    cam->scripted.push_back({AvcAnswer::Status::Answered, {0x0A, 0x20, 0xC3, 0x75}});
    EXPECT_EQ(device->SetMode(ED_MODE_PLAY), E_FAIL);
    cam->scripted.push_back({AvcAnswer::Status::Timeout, {}});
    EXPECT_EQ(device->SetMode(ED_MODE_PLAY), E_FAIL);
}

TEST_F(DeviceTest, RawCommandsPassThroughByteForByte) {
    auto device = Open();
    ASSERT_TRUE(device);
    const Bytes seek{0x00, 0x20, 0x52, 0x20, 0x58, 0x02, 0x00, 0xFF};  // 00:00:01:00
    // The last command the deck got is the seek as the engine built it.
    const auto lastSeek = [&] {
        for (auto it = cam->commands.rbegin(); it != cam->commands.rend(); ++it)
            if ((*it)[0] == avc::kControl) return *it;
        return Bytes{};
    };
    // The engine hands a buffer the response may fill.
    std::vector<BYTE> buffer(512, 0);
    std::copy(seek.begin(), seek.end(), buffer.begin());
    LONG length = 8;
    EXPECT_EQ(device->RawCommand(buffer.data(), &length), S_OK);
    EXPECT_EQ(lastSeek(), seek);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8),
              (Bytes{0x09, 0x20, 0x52, 0x20, 0x58, 0x02, 0x00, 0xFF}));
    EXPECT_EQ(cam->position, 30);

    const struct {
        AvcAnswer answer;
        HRESULT code;
    } cases[] = {
        {{AvcAnswer::Status::Answered, {0x0A, 0x20, 0x52, 0x20, 0x78, 0x8C, 0x00, 0xFF}},
         ERROR_REQ_NOT_ACCEP},
        {{AvcAnswer::Status::Answered, {0x08, 0x20, 0x52, 0x20, 0x78, 0x8C, 0x00, 0xFF}},
         ERROR_NOT_SUPPORTED},
        {{AvcAnswer::Status::Answered, {0x0F, 0x20, 0x52, 0x20, 0x78, 0x8C, 0x00, 0xFF}}, S_OK},
        {{AvcAnswer::Status::Timeout, {}}, ERROR_TIMEOUT},
        {{AvcAnswer::Status::Aborted, {}}, ERROR_REQUEST_ABORTED},
    };
    for (const auto& c : cases) {
        cam->scripted.push_back(c.answer);
        std::copy(seek.begin(), seek.end(), buffer.begin());
        length = 8;
        EXPECT_EQ(device->RawCommand(buffer.data(), &length), c.code);
        EXPECT_EQ(lastSeek(), seek);
        if (c.answer.status == AvcAnswer::Status::Answered) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), c.answer.response);
        }
    }
    length = 2;
    EXPECT_EQ(device->RawCommand(buffer.data(), &length), E_INVALIDARG);
    length = 513;
    EXPECT_EQ(device->RawCommand(buffer.data(), &length), E_INVALIDARG);

    world.Unplug();
    SimulatedClock::Advance(50);
    length = 8;
    std::copy(seek.begin(), seek.end(), buffer.begin());
    EXPECT_EQ(device->RawCommand(buffer.data(), &length), ERROR_TIMEOUT);
}

TEST_F(DeviceTest, DeviceTypeAndTimecodeFromTheDevice) {
    const struct {
        avc::Subunits subunits;
        LONG type;
    } cases[] = {
        {{true, false}, ED_DEVTYPE_VCR},
        {{true, true}, ED_DEVTYPE_VCR},
        {{false, true}, ED_DEVTYPE_CAMERA},
    };
    for (const auto& c : cases) {
        ResetIeee1394();
        cam->subunits = c.subunits;
        auto device = Open();
        ASSERT_TRUE(device);
        LONG type = -1;
        EXPECT_EQ(device->DeviceType(&type), S_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(device->CanRecord(), c.type == ED_DEVTYPE_VCR);
    }

    ResetIeee1394();
    cam->subunits = {true, false};
    cam->position = 37;
    auto device = Open();
    SimulatedClock::Advance(2 * kTimecodePollMs);
    DWORD bcd = 0;
    EXPECT_EQ(device->ReadTimecode(&bcd), S_OK);
    EXPECT_EQ(bcd, BcdTimecode(cam->tape[37]));
    EXPECT_NE(bcd, 0u);
    // The window's 30 ms poll reads what the control thread keeps: no bus traffic for it.
    const std::size_t asked = cam->commands.size();
    for (int i = 0; i < 100; ++i) device->ReadTimecode(&bcd);
    EXPECT_EQ(cam->commands.size(), asked);

    world.Unplug();
    SimulatedClock::Advance(50);
    LONG type;
    EXPECT_TRUE(FAILED(device->ReadTimecode(&bcd)));
    EXPECT_TRUE(FAILED(device->DeviceType(&type)));
    EXPECT_EQ(device->SetMode(ED_MODE_PLAY), E_FAIL);
    // Back in camera mode: it answers as a camera now.
    cam->subunits = {false, true};
    world.Plug();
    SimulatedClock::Advance(2 * kTimecodePollMs);
    EXPECT_EQ(device->ReadTimecode(&bcd), S_OK);
    EXPECT_EQ(device->DeviceType(&type), S_OK);
    EXPECT_EQ(type, ED_DEVTYPE_CAMERA);
}

TEST_F(DeviceTest, CapturesWholeFramesOfBothSystems) {
    for (const formats::DvSystem* system : {&formats::kDv525, &formats::kDv625}) {
        SCOPED_TRACE(system->name);
        ResetIeee1394();
        cam->system = system;
        cam->tape = TapeOf(*system, 50);
        cam->position = 0;
        auto device = Open();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->System().is625, system->is625);  // from the output signal mode
        device->StartStream();
        ASSERT_EQ(device->SetMode(ED_MODE_PLAY), S_OK);
        const auto got = Pull(*device, 2500);
        ASSERT_EQ(got.size(), 50u);  // the whole tape, to its end
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sequence, i + 1);
        ExpectTapeFrames(got);
        EXPECT_EQ(device->GetCounts().bus.damagedFrames, 0u);
        device->StopStream();
    }
}

TEST_F(DeviceTest, ADeckThatStopsByItselfAtTheEndSaysSoUntilTheTapeMovesAgain) {
    cam->stopsAtEnd = true;
    auto device = Open();
    ASSERT_TRUE(device);
    device->StartStream();
    // Stopped on command mid-tape: no end of tape.
    ASSERT_EQ(device->SetMode(ED_MODE_PLAY), S_OK);
    const auto played = Pull(*device, 1000);
    ASSERT_FALSE(played.empty());
    ASSERT_EQ(device->SetMode(ED_MODE_STOP), S_OK);
    const auto inFlight = Pull(*device, 2 * kStatePollMs);  // what was on its way
    EXPECT_EQ(device->Poll(ClockNow()).kind, DvStreamPoll::Kind::Nothing);
    // Played on to the end: every frame, then the end of the tape once they are taken.
    ASSERT_EQ(device->SetMode(ED_MODE_PLAY), S_OK);
    const auto rest = Pull(*device, 2000);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(played.size() + inFlight.size() + rest.size(), cam->tape.size());
    SimulatedClock::Advance(2 * kStatePollMs);
    const DvStreamPoll end = device->Poll(ClockNow());
    EXPECT_EQ(end.kind, DvStreamPoll::Kind::EndOfTape);
    // Numbered after the last frame, so that the filter takes it as news.
    EXPECT_EQ(end.sequence, rest.back().sequence + 1);
    LONG mode = -1;
    EXPECT_EQ(device->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, ED_MODE_STOP);
    // A command moves the tape again.
    ASSERT_EQ(device->SetMode(ED_MODE_REW), S_OK);
    EXPECT_EQ(device->Poll(ClockNow()).kind, DvStreamPoll::Kind::Nothing);
    device->StopStream();
}

TEST_F(DeviceTest, LostPacketsAndABusResetLeaveGapsOfTheFramesLost) {
    auto device = Open();
    ASSERT_TRUE(device);
    // Three packets inside the 6th frame (numbered 6), and later the bus is down for 200 ms.
    world.lose.push_back({5 * 250 + 17, 3});
    device->StartStream();
    ASSERT_EQ(device->SetMode(ED_MODE_PLAY), S_OK);
    std::vector<Got> got = Pull(*device, 500);
    world.Reset(200);
    const auto after = Pull(*device, 2000);
    got.insert(got.end(), after.begin(), after.end());

    ExpectTapeFrames(got);
    std::vector<std::int64_t> missing;
    for (std::size_t i = 1; i < got.size(); ++i)
        for (std::int64_t s = got[i - 1].sequence + 1; s < got[i].sequence; ++s)
            missing.push_back(s);
    ASSERT_FALSE(missing.empty());
    EXPECT_EQ(missing.front(), 6);
    // The bus lost about 200 ms of frames (6 of 29.97 a second) and the two it broke; nothing
    // more.
    EXPECT_GE(missing.size(), 1u + 6u);
    EXPECT_LE(missing.size(), 1u + 8u);
    EXPECT_EQ(got.back().sequence, 60);  // every frame of the tape accounted for
    EXPECT_EQ(std::int64_t(got.size() + missing.size()), got.back().sequence);
}

TEST_F(DeviceTest, UnplugStopsTheStreamAndPlugResumesIt) {
    auto device = Open();
    ASSERT_TRUE(device);
    device->StartStream();
    ASSERT_EQ(device->SetMode(ED_MODE_PLAY), S_OK);
    const auto before = Pull(*device, 400);
    ASSERT_FALSE(before.empty());
    world.Unplug();
    bool unplugged = false;
    const auto during = Pull(*device, 300, &unplugged);
    EXPECT_TRUE(unplugged);
    EXPECT_TRUE(during.size() <= 2u);  // what was queued before the cable went
    std::string why;
    EXPECT_FALSE(device->TakeInput(cam->tape[0], &why));
    EXPECT_EQ(why, "the device is unplugged");

    world.Plug();
    SimulatedClock::Advance(100);
    bool again = false;
    const auto resumed = Pull(*device, 300, &again);
    EXPECT_FALSE(resumed.empty());
    for (const Got& g : resumed) EXPECT_EQ(g.data.size(), formats::kDv525.frameBytes);
    device->StopStream();
}

TEST_F(DeviceTest, TheQueueIsBounded) {
    auto device = Open();
    ASSERT_TRUE(device);
    device->StartStream();
    ASSERT_EQ(device->SetMode(ED_MODE_PLAY), S_OK);
    SimulatedClock::Advance(1000);  // the filter takes nothing for a second
    const auto got = Pull(*device, 100);
    ASSERT_GE(got.size(), kQueueFrames);
    for (std::size_t i = 1; i < kQueueFrames; ++i)
        EXPECT_EQ(got[i].sequence, got[i - 1].sequence + 1);
    EXPECT_GT(got[kQueueFrames].sequence, got[kQueueFrames - 1].sequence + 1);  // the gap
    EXPECT_GT(device->GetCounts().queueFull, 0u);
    ExpectTapeFrames(got);
}

TEST_F(DeviceTest, TransmitsToTheDeckWhileItRecords) {
    const std::vector<Bytes> clip = TapeOf(formats::kDv525, 60);
    auto device = Open();
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetMode(ED_MODE_RECORD), S_OK);
    device->StartStream();
    for (std::size_t i = 20; i < 50; ++i) {
        std::string why;
        ASSERT_TRUE(device->TakeInput(clip[i], &why)) << why;
    }
    // Stopped at once, as the engine stops at the end of the file: what was handed over is
    // still sent.
    device->StopStream();
    ASSERT_GE(cam->recorded.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(cam->recorded[i], clip[20 + i]) << i;
    EXPECT_EQ(device->GetCounts().sent, 30u);

    // A source that runs short: the deck is sent the last picture again meanwhile.
    cam->recorded.clear();
    device->StartStream();
    ASSERT_TRUE(device->TakeInput(clip[0], nullptr));
    SimulatedClock::Advance(300);
    ASSERT_TRUE(device->TakeInput(clip[1], nullptr));
    device->StopStream();
    ASSERT_GE(cam->recorded.size(), 4u);
    EXPECT_EQ(cam->recorded.front(), clip[0]);
    EXPECT_EQ(cam->recorded[1], clip[0]);
    EXPECT_EQ(cam->recorded.back(), clip[1]);
    EXPECT_GT(device->GetCounts().repeated, 0u);

    std::string why;
    EXPECT_FALSE(device->TakeInput(std::span(clip[0]).first(1000), &why));
    EXPECT_EQ(why, "not a whole DV frame");
}

}  // namespace
}  // namespace kt::media::ieee1394::testing
