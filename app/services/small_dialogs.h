/// The about box and the busy box.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kt::services {

/// The about box: the program's icon, its name and version, the maker, and OK.
class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    void OKButton_Click();

    QLabel* picIcon;
    QLabel* lblProduct;
    QLabel* lblMaker;
    QPushButton* OKButton;
};

/// The busy box: "しばらくお待ちください..." and the progress label lblProgress.
class BusyDialog : public QDialog {
public:
    explicit BusyDialog(QWidget* parent = nullptr);

    /// Empties lblProgress (the box is loaded afresh each time it is shown).
    void Form_Load();

    QLabel* lblWait;
    QLabel* lblProgress;
};

}  // namespace kt::services
