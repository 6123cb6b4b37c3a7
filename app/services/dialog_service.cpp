/// The dialog service: the program's Qt dialogs, and starting programs without a shell.
#include "app/services/dialog_service.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStringList>

#include "app/services/small_dialogs.h"
#include "app/services/version.h"

namespace kt::services {

namespace {

// Puts the dialog service on Qt's dialogs, and also starts programs and builds the version
// strings. Callers reach the service through Dialogs(), which creates the Qt one on first use
// unless SetDialogService has installed another, as the tests do with their scripted dialogs.
// Messages and file choosers hold the caller until they are answered, while the about and busy
// boxes return at once and are kept in guarded pointers for later calls.
QString Q(const std::string& text) { return QString::fromStdString(text); }

/// "Desc (*.avi)|*.avi|Desc2|*.dv" as Qt's filter list, each description ending in its
/// patterns in parentheses.
QString QtFilter(const std::string& filter) {
    const QStringList parts = Q(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Takes description and pattern in pairs; a last description without a pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Qt separates the patterns of one filter by spaces, so "*.avi;*.dv" becomes "*.avi *.dv".
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString shown = QStringLiteral("(") + patterns + QStringLiteral(")");
        // "Desc (*.avi)" with "*.avi" stays as it is, while "Desc2" with "*.dv" becomes "Desc2
        // (*.dv)".
        filters << (parts[i].endsWith(shown) ? parts[i] : parts[i] + QStringLiteral(" ") + shown);
    }
    return filters.join(QStringLiteral(";;"));
}

class QtDialogService final : public DialogService {
public:
    void ShowMessage(const std::string& text, MessageIcon icon) override {
        // Indexed by the number of the MessageIcon value, so the order must match that enum and a
        // new value needs an entry here.
        static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::NoIcon, QMessageBox::Warning,
                                                       QMessageBox::Critical,
                                                       QMessageBox::Information};
        QMessageBox box(kIcons[static_cast<int>(icon)], QString::fromUtf8(kAppTitle), Q(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }
    std::string BrowseForFolder(const std::string& initialFolder,
                                const std::string& title) override {
        const QString folder = QFileDialog::getExistingDirectory(
            QApplication::activeWindow(), Q(title), Q(initialFolder), QFileDialog::ShowDirsOnly);
        // Empty when the user cancels.
        return folder.toStdString();
    }
    std::vector<std::string> OpenFiles(const std::string& title, const std::string& filter,
                                       const std::string& initialFolder) override {
        std::vector<std::string> files;
        // A cancelled dialog gives an empty list, so the result is empty too.
        for (const QString& file : QFileDialog::getOpenFileNames(
                 QApplication::activeWindow(), Q(title), Q(initialFolder), QtFilter(filter)))
            files.push_back(file.toStdString());
        return files;
    }
    void ShowAbout() override {
        // One box serves all calls. If its parent window is destroyed and takes the box along, the
        // guarded pointer turns null and the next call builds a new one.
        if (!about_) about_ = new AboutDialog(QApplication::activeWindow());
        about_->show();
        // show() does nothing for a box that is already visible, so it is also brought to the
        // front and given the focus.
        about_->raise();
        about_->activateWindow();
    }
    void ShowBusy() override {
        if (!busy_) {
            busy_ = new BusyDialog;
            // Closing deletes the box, which clears busy_, so a later ShowBusy builds a new one.
            busy_->setAttribute(Qt::WA_DeleteOnClose);
        }
        // Runs on each call, also when the box is already up.
        busy_->Form_Load();
        busy_->show();
        busy_->raise();
    }
    void SetBusyProgress(const std::string& text) override {
        // Without an open box the text is dropped, so callers need not check first.
        if (busy_) busy_->lblProgress->setText(Q(text));
    }
    void CloseBusy() override {
        if (busy_) busy_->close();
    }
    bool StartProgram(const std::string& program, const std::vector<std::string>& args) override {
        return LaunchProgram(program, args);
    }

private:
    QPointer<AboutDialog> about_;
    QPointer<BusyDialog> busy_;
};

std::shared_ptr<DialogService>& Installed() {
    static std::shared_ptr<DialogService> service;
    return service;
}

}  // namespace

DialogService::~DialogService() = default;

// The reference stays good only while this service is installed, so fetch it anew rather than
// keeping it across SetDialogService.
DialogService& Dialogs() {
    std::shared_ptr<DialogService>& service = Installed();
    if (!service) service = std::make_shared<QtDialogService>();
    return *service;
}

// Passing null makes the next Dialogs() call build the Qt service again.
void SetDialogService(std::shared_ptr<DialogService> service) { Installed() = std::move(service); }

// True means the program was started; nothing is said about how it ends. Each argument arrives
// whole, even with spaces in it.
bool LaunchProgram(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) return false;
    QStringList arguments;
    for (const std::string& arg : args) arguments << Q(arg);
    return QProcess::startDetached(Q(program), arguments);
}

// Joined with underscores, as in 1_2_3, where DottedVersion gives 1.2.3.
std::string getVersion() {
    return std::to_string(kVersionMajor) + "_" + std::to_string(kVersionMinor) + "_" +
           std::to_string(kVersionRevision);
}

std::string DottedVersion() {
    return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
           std::to_string(kVersionRevision);
}

}  // namespace kt::services
