/// Web links: the browser command of the registry store, the site's page addresses, and
/// starting the browser with the page as its one argument.
#include "app/services/web_links.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <fstream>

#include "app/catalogue/settings.h"
#include "app/services/dialog_service.h"
#include "app/services/registry_values.h"
#include "app/services/version.h"
#include "platform/registry/registry.h"
#include "platform/window/eventloop.h"

namespace kt::services {

// Reduces the command registered for http to a bare program path and starts it with the page as
// its one argument; the options and placeholders of the command are not passed on. Each opening
// reads the registry again, so a changed registration counts from the next page.
// EnsureBrowserRegistered supplies a missing registration from the default browser's desktop entry
// or from xdg-open, in a quoted form that the walk can take apart again.
std::string WalkBrowserCommand(const std::string& command) {
    std::string program;
    // Starting with a space makes the beginning of the command count as the start of a word.
    char previous = ' ';  // the last character that was not a quote
    for (const char c : command) {
        // Skipped quotes leave previous as it was, so in a command ending in "%1" with quotes the
        // percent sign still follows a space and ends the walk.
        if (c == '"') continue;
        if ((c == '-' || c == '%') && previous == ' ') break;
        program += c;
        previous = c;
    }
    while (!program.empty() && program.back() == ' ') program.pop_back();
    return program;
}

std::string FindBrowserCommand() {
    return WalkBrowserCommand(GetRegValue(HKEY_CLASSES_ROOT, kHttpCommandKey, "").text);
}

std::string SitePageAddress(const std::string& path) {
    // The parts are joined without a separator, so path must bring its own leading slash.
    return kt::catalogue::siteBaseUrl + path + "?app=" + kAppName + "&ver=" + getVersion() +
           "&lang=japanese";
}

void OpenSitePage(const std::string& path) {
    const std::string browser = FindBrowserCommand();
    // With nothing registered browser is empty; StartProgram then has to answer false, which leads
    // to the message box.
    const bool started = Dialogs().StartProgram(browser, {SitePageAddress(path)});
    kt::window::ProcessPendingEvents();
    if (!started) Dialogs().ShowMessage(kNetworkMessage, MessageIcon::None);
}

void OpenSupportPage() { OpenSitePage(kSupportPath); }
void OpenUpdatePage() { OpenSitePage(kUpdatePath); }

void OpenInBrowser(const std::string& path) {
    const std::string browser = FindBrowserCommand();
    if (!Dialogs().StartProgram(browser, {path}))
        Dialogs().ShowMessage(kNoBrowserMessage, MessageIcon::None);
}

namespace {

/// The first word of a desktop entry's Exec value, with its quoting undone.
std::string ExecProgram(const std::string& exec) {
    // A backslash escapes the next character only inside quotes: "/opt/my \"x\"/run" %u gives
    // /opt/my "x"/run, as the space after the closing quote ends the word.
    std::string word;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else {
                word += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ' ' || c == '\t') {
            // Blanks before the first word are skipped, since word is still empty there.
            if (!word.empty()) break;
        } else {
            word += c;
        }
    }
    return word;
}

/// The Exec value of the [Desktop Entry] group of a desktop file ("" when none).
std::string DesktopExec(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Every group header sets this anew, so an Exec line under an action group is not
            // taken.
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry && line.rfind("Exec", 0) == 0) {
            // "Exec=..." or "Exec = ...", not "ExecFoo=".
            const std::size_t eq = line.find_first_not_of(' ', 4);
            if (eq == std::string::npos || line[eq] != '=') continue;
            const std::size_t value = line.find_first_not_of(' ', eq + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

// The quotes mark a path with spaces as one word, and the placeholder is where WalkBrowserCommand
// stops reading.
std::string Registered(const std::string& program) { return "\"" + program + "\" \"%1\""; }

}  // namespace

std::string BrowserCommandFromDesktopEntry(const std::string& desktopId,
                                           const std::vector<std::string>& dataDirs) {
    // The id must be a plain file name: a slash could lead out of the applications folder.
    if (desktopId.empty() || desktopId.find('/') != std::string::npos) return {};
    for (const std::string& dir : dataDirs) {
        const std::string exec = DesktopExec(dir + "/applications/" + desktopId);
        // A missing file and an entry without Exec look the same here, and both send the search to
        // the next folder.
        if (exec.empty()) continue;
        const std::string program =
            QStandardPaths::findExecutable(QString::fromStdString(ExecProgram(exec))).toStdString();
        // The first entry with an Exec decides: if its program is not found, later folders are not
        // tried.
        return program.empty() ? std::string() : Registered(program);
    }
    return {};
}

std::vector<std::string> DesktopDataDirs() {
    std::vector<std::string> dirs;
    // A variable that is set but empty counts as unset.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
        dirs.emplace_back(home);
    } else if (const char* user = std::getenv("HOME"); user && *user) {
        dirs.push_back(std::string(user) + "/.local/share");
    }
    const char* system = std::getenv("XDG_DATA_DIRS");
    std::string list = system && *system ? system : "/usr/local/share:/usr/share";
    // Without a further colon, end becomes the list's length and the next start passes it, ending
    // the loop. Empty pieces are skipped: "/a::/b" gives "/a" and "/b".
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) dirs.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

std::string DefaultBrowserDesktopId() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-settings"));
    if (tool.isEmpty()) return {};
    QProcess process;
    process.start(tool, {QStringLiteral("get"), QStringLiteral("default-web-browser")});
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // Reached on a failed start, a timeout or an error exit. A tool still running is killed
        // and given up to a second to end, because a QProcess should not be destroyed while its
        // process runs.
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    // Trimming removes the newline after the answer, which would otherwise become part of the
    // desktop file's name.
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().toStdString();
}

void EnsureBrowserRegistered() {
    // Tests found rather than the text, so a registered value that is empty is also left alone.
    if (GetRegValue(HKEY_CLASSES_ROOT, kHttpCommandKey, "").found) return;
    std::string command =
        BrowserCommandFromDesktopEntry(DefaultBrowserDesktopId(), DesktopDataDirs());
    if (command.empty()) {
        const QString open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (open.isEmpty()) return;
        command = Registered(open.toStdString());
    }
    SetRegValue(HKEY_CLASSES_ROOT, kHttpCommandKey, "", command);
}

}  // namespace kt::services
