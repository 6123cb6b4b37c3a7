/// Pages of the maker's site and local files opened in the user's web browser, found through
/// the command registered for http.
#pragma once

#include <string>
#include <vector>

namespace kt::services {

inline constexpr const char* kSupportPath = "/service/servlet/support";
inline constexpr const char* kUpdatePath = "/service/servlet/update";

/// Where the browser command is registered: the default value of this key under
/// HKEY_CLASSES_ROOT.
inline constexpr const char* kHttpCommandKey = "http\\shell\\open\\command";

inline constexpr const char* kNetworkMessage =
    "アプリケーション上からVoskariサイトにアクセスできません。\nネットワークの状態を確認して下さい"
    "。";
inline constexpr const char* kNoBrowserMessage = "Webブラウザを開けません。\n";

/// The browser program in a registered command: its characters from the first, double quotes
/// left out, up to a "-" or "%" that starts a word (the first of an option or a placeholder);
/// the spaces before it are dropped. A hyphen inside a path or name stays.
std::string WalkBrowserCommand(const std::string& command);
/// WalkBrowserCommand of the registered http command ("" when none is registered).
std::string FindBrowserCommand();

/// siteBaseUrl + path + "?app=kinetape&ver=3_3_2&lang=japanese".
std::string SitePageAddress(const std::string& path);

/// Opens a page of the maker's site; a failure shows kNetworkMessage.
void OpenSitePage(const std::string& path);
void OpenSupportPage();
void OpenUpdatePage();
/// Opens a local file; a failure shows kNoBrowserMessage.
void OpenInBrowser(const std::string& path);

/// The command to register for http from a desktop entry (applications/<desktopId> under one
/// of dataDirs): its Exec program, resolved on PATH, as "\"program\" \"%1\"". "" when the entry
/// or its program cannot be found.
std::string BrowserCommandFromDesktopEntry(const std::string& desktopId,
                                           const std::vector<std::string>& dataDirs);
/// The desktop's data folders: $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or
/// /usr/local/share and /usr/share).
std::vector<std::string> DesktopDataDirs();
/// What "xdg-settings get default-web-browser" answers ("" when it cannot tell).
std::string DefaultBrowserDesktopId();

/// Nothing registers a browser for http on this system: when the registered command is
/// missing, stores the desktop's default browser there (the command of its desktop entry, else
/// xdg-open). Leaves a registered command alone.
void EnsureBrowserRegistered();

}  // namespace kt::services
