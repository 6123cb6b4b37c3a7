/// The program's own dialogs: one about box however often it is asked for, and the busy box with
/// its progress label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/services/dialog_service.h"
#include "app/services/small_dialogs.h"
#include "app/services/version.h"

namespace kt::services {
namespace {

// Tests the Qt dialogs through the windows the application has open: Shown collects the visible
// top-level widgets of one dialog class, and the tests read their labels and click their buttons.
// Each test first installs a null service, so that Dialogs() gives the Qt dialogs. A QApplication
// must exist before they run.
template <class Dialog>
std::vector<Dialog*> Shown() {
    std::vector<Dialog*> found;
    // A hidden dialog can still be among the top-level widgets, so visibility decides whether a
    // box counts as shown.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = dynamic_cast<Dialog*>(widget); dialog && dialog->isVisible())
            found.push_back(dialog);
    return found;
}

TEST(QtDialogs, TheAboutBoxIsShownOnceWithTheVersion) {
    SetDialogService(nullptr);
    Dialogs().ShowAbout();
    Dialogs().ShowAbout();
    const auto boxes = Shown<AboutDialog>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->windowTitle().toStdString(), kAppTitle);
    EXPECT_EQ(boxes[0]->lblProduct->text().toStdString(), "Kinetape　Ver.3.3.2");
    // click() runs the connected handler before it returns, so the box is already hidden at the
    // next check.
    boxes[0]->OKButton->click();
    EXPECT_TRUE(Shown<AboutDialog>().empty());
}

TEST(QtDialogs, TheBusyBoxShowsProgressAndGoes) {
    SetDialogService(nullptr);
    Dialogs().ShowBusy();
    auto boxes = Shown<BusyDialog>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->lblWait->text().toStdString(), "しばらくお待ちください...");
    EXPECT_TRUE(boxes[0]->lblProgress->text().isEmpty());
    Dialogs().SetBusyProgress("75% 完了");
    EXPECT_EQ(boxes[0]->lblProgress->text().toStdString(), "75% 完了");
    Dialogs().CloseBusy();
    EXPECT_TRUE(Shown<BusyDialog>().empty());
    // Shown again, it starts empty.
    Dialogs().ShowBusy();
    // Collected afresh, since the pointer from the first showing need not be valid after
    // CloseBusy.
    boxes = Shown<BusyDialog>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0]->lblProgress->text().isEmpty());
    Dialogs().CloseBusy();
}

}  // namespace
}  // namespace kt::services
