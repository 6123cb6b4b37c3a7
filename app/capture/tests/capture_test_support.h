/// What the capture window's tests share: a QApplication on the offscreen platform, a fresh
/// simulated clock, a private registry store that holds the build tree's class registrations and
/// nothing else, scripted dialogs, and a virtual deck with a tape from the tape builder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>

#include "app/capture/main_form.h"
#include "app/capture/window_state.h"
#include "app/catalogue/scene_list.h"
#include "app/scenesearch/gap_search_form.h"
#include "app/services/dialog_service.h"
#include "app/services/scripted_dialogs.h"
#include "formats/av/tape_builder.h"
#include "formats/tests/dv_test_support.h"
#include "platform/media/deck/virtual_deck.h"
#include "platform/registry/registry.h"
#include "platform/window/eventloop.h"

namespace kt::app::testing {

namespace fs = std::filesystem;
using formats::testing::TempDir;
using kt::services::ScriptedDialogs;

/// Two shots on 525/60 with their own recording dates.
inline const formats::RecordingDateTime kShot1{4, 5, 6, 12, 34, 56};
inline const formats::RecordingDateTime kShot2{4, 5, 6, 13, 0, 0};
inline formats::TapePlan TwoShotTape(int framesPerShot = 90) {
    formats::TapePlan plan;
    plan.shots = {{.frames = framesPerShot, .recorded = kShot1},
                  {.frames = framesPerShot, .recorded = kShot2}};
    return plan;
}

class CaptureWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kt::window::SimulatedClock::Reset());
        store_ = dir_.file("registry");
        fs::create_directories(store_);
        // The classes the build registered, and no settings.
        const std::string built = std::string(KT_BINARY_DIR) + "/registry/HKEY_CLASSES_ROOT.txt";
        fs::copy_file(built, store_ + "/HKEY_CLASSES_ROOT.txt");
        RegistryResetForTests(store_.c_str());
        dialogs_ = std::make_shared<ScriptedDialogs>();
        kt::services::SetDialogService(dialogs_);
        ResetWindowState();
        kt::catalogue::ResetSceneList();
        ::setenv("TEMP", dir_.file("").c_str(), 1);
    }
    void TearDown() override {
        form_.reset();
        kt::services::SetDialogService(nullptr);
        kt::media::deck::OverrideDeckSettings(std::nullopt);
        kt::media::deck::ResetVirtualDeck();
        RegistryResetForTests(nullptr);
        ::unsetenv("TEMP");  // the folder goes with the test
    }

    /// A deck holding a tape written from plan.
    void InsertTape(const formats::TapePlan& plan,
                    kt::media::deck::DeckKind kind = kt::media::deck::DeckKind::Vcr) {
        const std::string tape = dir_.file("tape.dv");
        ASSERT_TRUE(formats::writeRawTape(plan, tape));
        kt::media::deck::DeckSettings settings;
        settings.tape = tape;
        settings.kind = kind;
        settings.recordTape = dir_.file("recorded.dv");
        UseDeck(settings);
    }
    /// No device at all.
    void UnplugDeck() {
        kt::media::deck::DeckSettings settings;
        settings.listed = false;
        UseDeck(settings);
    }
    static void UseDeck(const kt::media::deck::DeckSettings& settings) {
        kt::media::deck::OverrideDeckSettings(settings);
        kt::media::deck::ResetVirtualDeck();
    }

    /// A new window, loaded.
    MainForm& OpenWindow() {
        form_ = std::make_unique<MainForm>();
        kt::app::GapSearchForm::Attach(*form_);  // as the program does
        loaded_ = form_->Form_Load();
        return *form_;
    }
    /// Closes the window as its close box does.
    void CloseWindow() {
        if (form_) form_->close();
    }

    std::string File(const std::string& name) const { return dir_.file(name); }
    const std::string& Store() const { return store_; }

    TempDir dir_;
    std::string store_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<MainForm> form_;
    bool loaded_ = false;
};

}  // namespace kt::app::testing
