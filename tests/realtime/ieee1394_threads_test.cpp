// The IEEE 1394 DV device on the Qt driver: its control and stream threads against the window
// thread's calls and a transmitting graph's streaming thread, with a camcorder on a fake bus
// that streams in real time, through a bus reset and an unplug.
#include <gtest/gtest.h>

#include <thread>

#include "formats/tests/dv_test_support.h"
#include "platform/media/ieee1394/module.h"
#include "platform/media/ieee1394/tests/fake_bus.h"
#include "platform/media/streaming.h"
#include "tests/realtime/realtime_support.h"

namespace kt::realtime {
namespace {

using media::ieee1394::Ieee1394Device;
using media::ieee1394::testing::Bytes;
using media::ieee1394::testing::FakeBus;
using media::ieee1394::testing::FakeCamcorder;
using media::ieee1394::testing::FakeWorld;

class Ieee1394Threads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window::StartEventLoop(window::Driver::Qt));
        media::ieee1394::ResetIeee1394();
        media::ieee1394::OverrideIeee1394Settings(media::ieee1394::Ieee1394Settings{});
        media::ieee1394::SetBusFactory([this] { return std::make_unique<FakeBus>(world); });
        cam = &world.Add();
        const Bytes file =
            formats::testing::readFile(formats::testing::testdata("generated/ntsc_tape.dv"));
        for (auto f : formats::testing::framesOf(file, formats::kDv525.frameBytes))
            cam->tape.emplace_back(f.begin(), f.end());
        ASSERT_GE(cam->tape.size(), 100u) << "test material missing";
        device = media::ieee1394::AcquireDevice(cam->guid);
        ASSERT_TRUE(device);
    }
    void TearDown() override {
        device.reset();
        media::ieee1394::ResetIeee1394();
        media::ieee1394::SetBusFactory(nullptr);
        media::ieee1394::OverrideIeee1394Settings(std::nullopt);
    }

    FakeWorld world;
    FakeCamcorder* cam = nullptr;
    std::shared_ptr<Ieee1394Device> device;
};

TEST_F(Ieee1394Threads, CaptureThroughAResetAndAnUnplug) {
    device->StartStream();
    ASSERT_EQ(device->SetMode(ED_MODE_PLAY), S_OK);
    std::vector<std::int64_t> numbers;
    bool reset = false, unplugged = false;
    Bytes frame(formats::kDv525.frameBytes);
    const bool done = WaitUntil(
        [&] {
            DWORD bcd;
            device->ReadTimecode(&bcd);  // the window's status poll, meanwhile
            for (;;) {
                const media::DvStreamPoll poll = device->Poll(media::ClockNow());
                if (poll.kind == media::DvStreamPoll::Kind::Unplugged) unplugged = true;
                if (poll.kind != media::DvStreamPoll::Kind::Frame) break;
                if (!device->ReadFrame(poll, frame)) break;
                numbers.push_back(poll.sequence);
                std::lock_guard lock(world.mutex);
                EXPECT_EQ(frame, cam->tape[std::size_t(poll.sequence - 1)]) << poll.sequence;
            }
            if (!reset && numbers.size() >= 20) {
                reset = true;
                world.Reset(100);
            }
            if (reset && !unplugged && numbers.size() >= 45) world.Unplug();
            return unplugged;
        },
        10s);
    ASSERT_TRUE(done) << numbers.size() << " frames";
    ASSERT_GE(numbers.size(), 45u);
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]);
    DWORD bcd;
    EXPECT_TRUE(FAILED(device->ReadTimecode(&bcd)));
    device->StopStream();
}

TEST_F(Ieee1394Threads, TransmitFromAStreamingThread) {
    ASSERT_EQ(device->SetMode(ED_MODE_RECORD), S_OK);
    device->StartStream();
    std::atomic<int> taken{0};
    std::thread streaming([&] {
        for (std::size_t i = 0; i < 40; ++i) {
            Bytes f;
            {
                std::lock_guard lock(world.mutex);
                f = cam->tape[i];
            }
            if (device->TakeInput(f, nullptr)) ++taken;
        }
    });
    const bool done = WaitUntil([&] { return taken == 40; }, 10s);
    streaming.join();
    ASSERT_TRUE(done);
    device->StopStream();
    std::lock_guard lock(world.mutex);
    ASSERT_GE(cam->recorded.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(cam->recorded[i], cam->tape[i]) << i;
}

}  // namespace
}  // namespace kt::realtime
