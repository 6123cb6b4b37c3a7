/// A recording that ends by itself, seen by the status poll: a disk that fills up or fails, a
/// camera lost with the deck link off, the end of the tape; and a dropout, which does not end it.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/capture/tests/capture_test_support.h"
#include "app/catalogue/paths.h"
#include "formats/avi_reader.h"
#include "platform/media/deck/virtual_deck.h"
#include "platform/media/tests/faulty_disk.h"
#include "platform/window/timers.h"

namespace kt::app::testing {
namespace {

using kt::media::testing::FaultyDisk;

class CaptureEndTest : public CaptureWindowTest {};

TEST_F(CaptureEndTest, TheRecordingEndsAsTheDiskTheDeviceOrTheTapeSays) {
    constexpr std::uint64_t kRoom = 4'000'000;  // about 33 frames of 525/60
    const struct {
        const char* name;
        const char* faults;
        std::uint64_t room;  // 0: the disk takes everything
        int error;
        bool deckLink;        // chkTape
        DWORD play;           // ms after Record
        bool ends;            // by itself, within `play`
        std::string message;  // MsgLabel then begins with it
    } cases[] = {
        {"disk full", "", kRoom, ENOSPC, true, 6000, true, kDiskFull},
        {"write error", "", kRoom, EIO, true, 6000, true, std::string(kWriteFailed) + "0x8007045D"},
        {"device lost, deck link off", "unplug@6000", 0, 0, false, 8000, true, kCameraLost},
        {"end of tape", "", 0, 0, true, 9000, true, kCaptureEnded},
        {"a dropout goes on", "drop@4000x60", 0, 0, true, 5000, false, kDropFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kt::window::SimulatedClock::Reset());
        ResetWindowState();
        kt::catalogue::ResetSceneList();
        InsertTape(TwoShotTape(90));  // six seconds
        kt::media::deck::DeckSettings settings;
        settings.tape = File("tape.dv");
        settings.faults = c.faults;
        UseDeck(settings);
        std::optional<FaultyDisk> disk;
        if (c.room) disk.emplace(kt::media::testing::DiskFaults{.room = c.room, .error = c.error});
        MainForm& f = OpenWindow();
        const std::string output = File(std::string(c.name) + "/dv");
        fs::create_directories(File(c.name));
        f.OutputFilenameText->setText(QString::fromStdString(output));
        f.chkThumbnail->setChecked(false);
        f.chkTape->setChecked(c.deckLink);

        f.RecordVideoCommand->click();
        ASSERT_TRUE(recording);
        if (!c.deckLink) {  // the user plays the tape on the deck itself
            auto deck = kt::media::deck::CurrentVirtualDeck();
            ASSERT_TRUE(deck);
            ASSERT_EQ(deck->SetMode(ED_MODE_PLAY), S_OK);
        }
        kt::window::SimulatedClock::Advance(c.play);
        EXPECT_EQ(recording, !c.ends);
        const std::string said = f.MsgLabel->text().toStdString();
        if (c.ends) {
            EXPECT_EQ(said, c.message);
        } else {
            EXPECT_TRUE(said.starts_with(c.message)) << said;
        }
        if (!c.ends) f.StopVideoCommand->click();
        EXPECT_FALSE(recording);
        EXPECT_FALSE(f.TimecodeTimer.Running());

        // Kept under its final name, with every frame written before the end.
        EXPECT_NE(capturePath, kt::catalogue::StripAviExtension(output) + ".avi");
        EXPECT_TRUE(fs::path(capturePath).filename().string().starts_with("dv")) << capturePath;
        auto reader = formats::DvAviReader::open(capturePath);
        EXPECT_TRUE(reader) << capturePath << ": " << reader.status().message();
        if (reader) {
            const auto frames = (*reader)->frameCount();
            EXPECT_GT(frames, 20);
            if (c.room) {
                EXPECT_LE(std::uint64_t(frames) * formats::kDv525.frameBytes, c.room);
            }
        }
        EXPECT_TRUE(fs::exists(kt::catalogue::StripAviExtension(capturePath) + ".log"));
        form_.reset();
    }
}

}  // namespace
}  // namespace kt::app::testing
