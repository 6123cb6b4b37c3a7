/// What the scene search window's tests share: the capture window's fixture (offscreen Qt, a
/// fresh simulated clock, a private registry store, scripted dialogs, a virtual deck), a fake
/// browser registered for http, the scene list kept as each file's catalogue begins, and DV
/// files to scan.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "app/capture/tests/capture_test_support.h"
#include "app/catalogue/scene_list.h"
#include "app/scenesearch/gap_search_form.h"
#include "app/services/registry_values.h"
#include "app/services/web_links.h"
#include "formats/av/tape_builder.h"
#include "formats/avi_writer.h"

namespace kt::app::testing {

/// Scripted dialogs that also keep the scene list as it stands when the busy box opens (the
/// scan of the file is over then, its catalogue not yet made).
class RunDialogs : public ScriptedDialogs {
public:
    void ShowBusy() override {
        ScriptedDialogs::ShowBusy();
        scenesAtCatalogue.emplace_back(
            kt::catalogue::sceneList.begin(),
            kt::catalogue::sceneList.begin() + kt::catalogue::sceneCount);
    }
    std::vector<std::vector<kt::catalogue::SceneRecord>> scenesAtCatalogue;
};

inline constexpr const char* kFakeBrowser = "/nonexistent/fake-browser";

class SceneSearchTest : public CaptureWindowTest {
protected:
    void SetUp() override {
        CaptureWindowTest::SetUp();
        run_ = std::make_shared<RunDialogs>();
        dialogs_ = run_;
        kt::services::SetDialogService(dialogs_);
        kt::services::SetRegValue(HKEY_CLASSES_ROOT, kt::services::kHttpCommandKey, "",
                                  std::string("\"") + kFakeBrowser + "\" \"%1\"");
    }

    /// The capture window, loaded on a deck with a short tape, and its scene search window.
    GapSearchForm& OpenSceneSearch() {
        InsertTape(TwoShotTape(30));
        MainForm& main = OpenWindow();
        EXPECT_TRUE(loaded_);
        GapSearchForm::Attach(main);
        main.cmdGapSearch->click();
        GapSearchForm& form = GapSearchForm::Of(main);
        dialogs_->shown.clear();
        return form;
    }

    /// A copy of a file of the DV test material in the test's folder (catalogues go beside it).
    std::string CopyTestdata(const std::string& name) {
        const std::string copy = File(fs::path(name).filename().string());
        fs::copy_file(std::string(KT_TESTDATA_DIR) + "/" + name, copy,
                      fs::copy_options::overwrite_existing);
        return copy;
    }

    /// A DV AVI Type 2 from the tape builder.
    std::string BuildAvi(const std::string& name, const formats::TapePlan& plan) {
        const std::string path = File(name);
        auto writer = formats::DvAviWriter::open(path, formats::AviType::Type2);
        EXPECT_TRUE(writer);
        const formats::TapeResult built = formats::buildTape(
            plan, [&](std::span<const std::uint8_t> f) { return bool((*writer)->writeFrame(f)); });
        EXPECT_TRUE(built) << built.error;
        EXPECT_TRUE((*writer)->close());
        return path;
    }

    /// The list box's text: one path a line.
    static void SetList(GapSearchForm& form, const std::vector<std::string>& files) {
        QString text;
        for (const std::string& f : files) text += QString::fromStdString(f) + "\n";
        form.txtSource->setPlainText(text);
    }

    /// The capture window's log, a line each (the empty last line left out).
    QStringList LogLines() const {
        QStringList lines = form_->LogText->toPlainText().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
        return lines;
    }
    bool RunEnded() const {
        return form_->LogText->toPlainText().contains(QString::fromUtf8("---処理終了---"));
    }
    /// Runs the clock until the run has written its end line (false after maxMs).
    bool RunToEnd(DWORD maxMs = 120000) {
        return kt::window::SimulatedClock::RunUntil([this] { return RunEnded(); }, maxMs);
    }

    /// The pages the browser was asked to open, in order.
    std::vector<std::string> PagesOpened() const {
        std::vector<std::string> pages;
        for (const auto& s : dialogs_->Started()) {
            EXPECT_EQ(s.text, kFakeBrowser);
            pages.push_back(s.args.empty() ? std::string("(none)") : s.args[0]);
        }
        return pages;
    }

    std::shared_ptr<RunDialogs> run_;
};

}  // namespace kt::app::testing
