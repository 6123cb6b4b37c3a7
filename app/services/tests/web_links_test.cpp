/// Web links: the browser command walk, the site's page addresses, the browser started with an
/// argument vector, the boxes when it cannot be, and the http command filled on first start.
#include "app/services/web_links.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/catalogue/settings.h"
#include "app/services/registry_values.h"
#include "app/services/scripted_dialogs.h"
#include "app/services/tests/fake_browser.h"
#include "app/services/version.h"
#include "formats/tests/dv_test_support.h"
#include "platform/window/eventloop.h"

namespace kt::services {
namespace {

namespace fs = std::filesystem;
using formats::testing::TempDir;

// Covers the way from a registered http command to a started browser. The first two tests check
// the string work alone; the others use a fixture that gives each test its own registry folder and
// a scripted dialog service, so that starts and message boxes can be read back afterwards. Starts
// are only recorded unless a test sets launchForReal, which runs the program through
// LaunchProgram.
TEST(BrowserCommand, TheWalkKeepsTheProgramAndStopsAtAnOptionOrPlaceholder) {
    const struct {
        const char* registered;
        const char* program;
    } cases[] = {
        {R"("/usr/bin/firefox" -osint -url "%1")", "/usr/bin/firefox"},
        {R"("/usr/bin/firefox" "%1")", "/usr/bin/firefox"},
        {R"(/usr/bin/firefox %u)", "/usr/bin/firefox"},
        {R"(/usr/bin/firefox)", "/usr/bin/firefox"},
        {R"("/opt/web browser/bin/browse")", "/opt/web browser/bin/browse"},
        {"", ""},
        // Hyphens inside a name or path stay (they used to cut the command).
        {R"(/usr/bin/x-www-browser %s)", "/usr/bin/x-www-browser"},
        {R"("/usr/bin/google-chrome-stable" --new-window "%1")", "/usr/bin/google-chrome-stable"},
        {R"("/home/a-b/my-browser" -new-tab %1)", "/home/a-b/my-browser"},
        {R"(/opt/50%off/browser)", "/opt/50%off/browser"},
        {R"(-n browser)", ""},
    };
    // Two cases show the word-start rule: in "/opt/50%off/browser" the percent sign follows "0"
    // and is kept, while "-n browser" stops at its first character and gives an empty program.
    for (const auto& c : cases)
        EXPECT_EQ(WalkBrowserCommand(c.registered), c.program) << c.registered;
}

TEST(SitePages, AddressesCarryTheNameVersionAndLanguage) {
    // This is a global shared with other tests, so it is set back at the end; the EXPECT checks do
    // not leave the test early, so a mismatch still reaches that line.
    kt::catalogue::siteBaseUrl = "https://site.example";
    EXPECT_EQ(getVersion(), "3_3_2");
    EXPECT_EQ(SitePageAddress(kSupportPath),
              "https://site.example/service/servlet/support?app=kinetape&ver=3_3_2&lang=japanese");
    EXPECT_EQ(SitePageAddress(kUpdatePath),
              "https://site.example/service/servlet/update?app=kinetape&ver=3_3_2&lang=japanese");
    kt::catalogue::siteBaseUrl = kt::catalogue::kDefaultSiteBaseUrl;
}

class BrowserTest : public ::testing::Test {
protected:
    // The folder must exist before the registry is pointed at it. The test keeps its own pointer
    // to the scripted service, so it can set answers and read records while the program uses the
    // same object.
    void SetUp() override {
        ASSERT_TRUE(kt::window::SimulatedClock::Reset());
        store_ = dir_.file("registry");
        fs::create_directories(store_);
        RegistryResetForTests(store_.c_str());
        dialogs_ = std::make_shared<ScriptedDialogs>();
        SetDialogService(dialogs_);
    }
    // Runs before the members are destroyed, so neither the registry nor Dialogs() is left with
    // this test's objects.
    void TearDown() override {
        SetDialogService(nullptr);
        RegistryResetForTests(nullptr);
    }
    // Writes the key's default value, the same one FindBrowserCommand reads; a second call
    // replaces the first command.
    static void Register(const std::string& command) {
        SetRegValue(HKEY_CLASSES_ROOT, kHttpCommandKey, "", command);
    }
    TempDir dir_;
    std::string store_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
};

TEST_F(BrowserTest, ThePageReachesTheBrowserAsOneArgument) {
    const testing::FakeBrowser browser(dir_.file(""), "my-browser");
    Register(browser.Command());
    dialogs_->launchForReal = true;
    // Spaces, quotes, a variable, backticks and a semicolon would be split or expanded by a shell,
    // so the name arrives unchanged only when it is passed as an argument vector.
    const std::string page = dir_.file("Ein Film \"neu\" $HOME `id`; 運動会.htm");
    OpenInBrowser(page);
    // The list holds the page alone: the "--new-window" option in the registered command is
    // dropped by the walk and does not reach the browser.
    EXPECT_EQ(browser.ArgumentsReceived(), std::vector<std::string>{page});
    EXPECT_TRUE(dialogs_->Messages().empty());
}

TEST_F(BrowserTest, SitePagesOpenWithTheirAddress) {
    // launchForReal stays false here, so no such program need exist: the start is recorded and
    // counts as successful because the program name is not empty.
    Register("/usr/bin/x-www-browser %s");
    OpenSupportPage();
    OpenUpdatePage();
    const auto started = dialogs_->Started();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].text, "/usr/bin/x-www-browser");
    EXPECT_EQ(started[0].args, std::vector<std::string>{SitePageAddress(kSupportPath)});
    EXPECT_EQ(started[1].args, std::vector<std::string>{SitePageAddress(kUpdatePath)});
}

TEST_F(BrowserTest, ABrowserThatCannotStartGetsTheBoxes) {
    dialogs_->launchForReal = true;
    // The empty entry must come first: it stands for no registration at all, and the command
    // registered in the second round stays in the store.
    for (const std::string& registered : {std::string(), dir_.file("no-such-browser") + " %1"}) {
        dialogs_->shown.clear();
        if (!registered.empty()) Register(registered);
        OpenSupportPage();
        OpenInBrowser(dir_.file("page.htm"));
        const auto boxes = dialogs_->Messages();
        ASSERT_EQ(boxes.size(), 2u) << registered;
        EXPECT_EQ(boxes[0].text, kNetworkMessage);
        EXPECT_EQ(boxes[1].text, "Webブラウザを開けません。\n");
        EXPECT_EQ(boxes[1].icon, MessageIcon::None);
    }
}

TEST_F(BrowserTest, FirstStartRegistersTheDesktopsBrowserAndKeepsARegisteredOne) {
    // A desktop entry whose program is found on PATH.
    const std::string data = dir_.file("share");
    fs::create_directories(data + "/applications");
    const std::string bin = dir_.file("bin");
    fs::create_directories(bin);
    std::ofstream(bin + "/web-view") << "#!/bin/sh\n";
    fs::permissions(bin + "/web-view", fs::perms::owner_all);
    // Each line tries one rule: "ExecFoo" is not taken for "Exec", spaces around the equals sign
    // are allowed, quotes are removed, and the Exec of a later group is ignored.
    std::ofstream(data + "/applications/web-view.desktop")
        << "[Desktop Entry]\nName=Web\nExecFoo=wrong\nExec = \"web-view\" --new %u\n"
        << "[Desktop Action x]\nExec=other\n";
    // Copied into a string because setenv may invalidate the pointer getenv returned; it is needed
    // to restore PATH below.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    // The first folder does not exist, so the search must go on to the second. The entry's own
    // "--new %u" is replaced by the "%1" placeholder.
    EXPECT_EQ(BrowserCommandFromDesktopEntry("web-view.desktop", {dir_.file("none"), data}),
              "\"" + bin + "/web-view\" \"%1\"");
    EXPECT_EQ(BrowserCommandFromDesktopEntry("missing.desktop", {data}), "");
    // An id with a slash is refused before any file is looked up.
    EXPECT_EQ(BrowserCommandFromDesktopEntry("../x.desktop", {data}), "");
    ::setenv("PATH", path.c_str(), 1);

    // PATH is restored by now, so the result depends on the machine; the checks therefore ask only
    // that something was registered, not what.
    EnsureBrowserRegistered();
    const RegValue filled = GetRegValue(HKEY_CLASSES_ROOT, kHttpCommandKey, "");
    EXPECT_TRUE(filled.found);
    EXPECT_FALSE(FindBrowserCommand().empty());  // this machine has a desktop browser or xdg-open

    // Replaces the command just filled in. The second EnsureBrowserRegistered finds a value and
    // returns at once, so "/opt/mine" remains.
    Register("\"/opt/mine\" %1");
    EnsureBrowserRegistered();
    EXPECT_EQ(FindBrowserCommand(), "/opt/mine");
}

}  // namespace
}  // namespace kt::services
