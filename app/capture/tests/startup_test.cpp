/// The capture window's start-up and shutdown on the simulated clock and the virtual deck: the
/// order of what the user sees, the leftover installer, the DirectX check, the values written at
/// close, and a capture finished by closing the window.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <fstream>

#include "app/capture/settings_store.h"
#include "app/capture/tests/capture_test_support.h"
#include "app/services/registry_values.h"
#include "components/directxprobe.h"
#include "formats/avi_reader.h"
#include "platform/com/classfactory.h"
#include "platform/com/combase.h"
#include "platform/com/object.h"

namespace kt::app::testing {
namespace {

using kt::services::MessageIcon;

/// A probe that reports an old media layer, served by the test program itself.
LONG g_fakeVersion = 0x7FF;
// Reads g_fakeVersion at each call rather than keeping a copy, so a test can change the answer
// between two windows without registering the class again.
class OldProbe final : public kt::com::ComObject<OldProbe, IDirectXProbe> {
public:
    STDMETHOD(GetDirectXVersion)(LONG* version) override {
        *version = g_fakeVersion;
        return S_OK;
    }
};
// Built before main runs and carries the probe's own class id. The fake takes the real probe's
// place only once a test publishes this module.
const kt::com::ClassRegistrar kOldProbe{{
    .clsid = CLSID_DirectXProbe,
    .create = &OldProbe::CreateInstance,
    .description = "old probe",
    .progId = "",
    .versionIndependentProgId = "",
}};

// Deleting this key under HKEY_CLASSES_ROOT takes away the probe's registration, which the
// start-up check then reports as version 0.
constexpr const char* kProbeKey = "CLSID\\{A43F3043-2684-49E9-9817-7465BDEA83F1}";

class StartupTest : public CaptureWindowTest {
protected:
    /// What the window showed when each box came up.
    struct Seen {
        std::string text;
        MessageIcon icon;
        bool visible;
        std::string status;
    };
    // The state is copied at the moment a box comes up, because the window goes on changing
    // afterwards: the status label is empty at the first box and ready at the second. form_ is
    // tested first, so a box shown before the form exists is recorded as not visible with an empty
    // status. Call this before OpenWindow, or the start-up boxes are missed.
    void WatchBoxes() {
        dialogs_->onMessage = [this](const ScriptedDialogs::Shown& shown) {
            seen_.push_back({shown.text, shown.icon, form_ && form_->isVisible(),
                             form_ ? form_->MsgLabel->text().toStdString() : ""});
        };
    }
    std::vector<Seen> seen_;
};

TEST_F(StartupTest, ACleanMachineWithoutCameraOrProbeShowsTheWindowThenTheTwoBoxes) {
    UnplugDeck();
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kProbeKey);
    { std::ofstream(File(kLeftoverInstaller)) << "old installer"; }
    WatchBoxes();
    MainForm& f = OpenWindow();
    ASSERT_TRUE(loaded_);

    // An ASSERT, since the lines below index seen_[0] and seen_[1] and must not run on a shorter
    // list.
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].text, kCameraWarning);
    EXPECT_EQ(seen_[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(seen_[0].visible);
    // The empty status here and kReady at the next box pin the order: camera warning, then ready
    // text, then DirectX check.
    EXPECT_EQ(seen_[0].status, "");
    EXPECT_EQ(seen_[1].icon, MessageIcon::Critical);
    EXPECT_EQ(seen_[1].status, kReady);
    EXPECT_EQ(seen_[1].text, DirectXWarning(0));
    EXPECT_NE(
        seen_[1].text.find("\nDirectX8以上にアップデートしてください。 (バージョン検出結果=0)\n\n"),
        std::string::npos);

    EXPECT_FALSE(engineReady);
    EXPECT_EQ(f.windowTitle().toStdString(), "Kinetape");
    EXPECT_FALSE(std::filesystem::exists(File(kLeftoverInstaller)));
    // Record stays enabled although engineReady is false; the commands that need a running capture
    // or tape do not.
    EXPECT_TRUE(f.RecordVideoCommand->isEnabled());
    for (QWidget* off : std::initializer_list<QWidget*>{f.PauseVideoCommand, f.StopVideoCommand,
                                                        f.cmdStepFWD, f.cmdStepREV})
        EXPECT_FALSE(off->isEnabled());
    EXPECT_TRUE(f.mnuTool->actions().isEmpty());
}

TEST_F(StartupTest, ADeckAndACurrentMediaLayerShowNoBox) {
    InsertTape(TwoShotTape());
    MainForm& f = OpenWindow();
    ASSERT_TRUE(loaded_);
    EXPECT_TRUE(dialogs_->Messages().empty());
    EXPECT_TRUE(engineReady);
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kReady);
}

TEST_F(StartupTest, AnOldMediaLayerGetsTheBoxWithItsVersionInHex) {
    InsertTape(TwoShotTape());
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kProbeKey);
    // Must follow the key's deletion: publishing enters this module's classes in the registry, and
    // a later delete would take the fake's entry away too.
    kt::com::PublishModule(kt::com::ThisModule());
    // Neighbouring values, 2047 and 2048, try both sides of the limit. The first has to appear in
    // the text as 7FF, not as 2047.
    for (const LONG version : {0x7FF, 0x800}) {
        g_fakeVersion = version;
        // Drops the boxes of the previous pass, so that the count below covers one window only.
        dialogs_->shown.clear();
        OpenWindow();
        const auto boxes = dialogs_->Messages();
        if (version < kMinimumDirectXVersion) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].text.find("(バージョン検出結果=7FF)"), std::string::npos);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }
    // Pairs with PublishModule above, so that later tests do not meet the fake probe.
    kt::com::WithdrawModule(kt::com::ThisModule());
}

TEST_F(StartupTest, TheWarningComesAgainUntilACameraAnswers) {
    UnplugDeck();
    MainForm& f = OpenWindow();
    EXPECT_FALSE(f.EnsureEngineReady());
    EXPECT_EQ(dialogs_->Messages().back().text, kCameraWarning);
    InsertTape(TwoShotTape());
    // The same form succeeds once a tape is in, so a failed attempt must not be remembered as
    // final.
    EXPECT_TRUE(f.EnsureEngineReady());
}

TEST_F(StartupTest, ClosingWritesTheSettingsAndEndsTheProgram) {
    InsertTape(TwoShotTape());
    MainForm& f = OpenWindow();
    // Captured by reference in Closed, so it has to live until CloseWindow has returned.
    bool ended = false;
    f.Closed = [&] { ended = true; };
    f.combDvType->setCurrentIndex(0);
    f.OutputFilenameText->setText(QStringLiteral("/video/dv"));
    CloseWindow();
    EXPECT_TRUE(ended);
    // The form is still read after closing, so the fixture must keep the object alive while its
    // engine and grabber are already released.
    EXPECT_EQ(f.Engine(), nullptr);
    EXPECT_EQ(f.FrameGrabber(), nullptr);
    const auto stored = [](const char* name) {
        return kt::services::GetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, name).text;
    };
    EXPECT_EQ(stored("dvType"), "0");
    EXPECT_EQ(stored("OutputFilenameText"), "/video/dv");
    EXPECT_EQ(stored("Thumbnail"), "0");
}

// Drives the engine directly instead of pressing Record, so the test itself sets the flag and
// starts the timer that closing has to deal with.
TEST_F(StartupTest, ClosingDuringARecordingLeavesAFinishedCapture) {
    InsertTape(TwoShotTape(150));
    MainForm& f = OpenWindow();
    ASSERT_TRUE(engineReady);
    const std::string output = File("capture");
    f.OutputFilenameText->setText(QString::fromStdString(output));
    IVideoCapture* engine = f.Engine();
    LONG ret = -1;
    const kt::com::BStr name = kt::com::BStr::FromUtf8(output);
    ASSERT_EQ(engine->put_OutputFilename(name.Get()), S_OK);
    engine->SetDvType(2, &ret);
    ASSERT_EQ(engine->Record(&ret), S_OK);
    // S_OK covers only the call; the result of the recording comes back separately in ret.
    ASSERT_EQ(ret, 0);
    recording = true;
    f.TimecodeTimer.SetInterval(30);
    f.TimecodeTimer.SetEnabled(true);
    kt::window::SimulatedClock::Advance(3000);
    CloseWindow();
    kt::window::SimulatedClock::Advance(1000);  // the poll is over: nothing renames the file

    // Not renamed (that is Stop's), but complete: the reader opens it and finds the frames.
    auto reader = formats::DvAviReader::open(output);
    ASSERT_TRUE(reader) << reader.status().message();
    // Three seconds would be about 90 frames at 29.97 per second, or 75 at 25, so 60 leaves room
    // for a slow start.
    EXPECT_GT((*reader)->frameCount(), 60);
    EXPECT_EQ((*reader)->type(), formats::AviType::Type2);
    EXPECT_FALSE(std::filesystem::exists(output + ".avi"));
    EXPECT_EQ(kt::services::GetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "dvType").text, "1");
}

}  // namespace
}  // namespace kt::app::testing
