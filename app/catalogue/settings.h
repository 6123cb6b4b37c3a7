/// The catalogue's settings: thumbnail counts and size, stylesheet names, the xsl folder, the site.
#pragma once

#include <string>

#include "platform/types.h"

namespace kt::catalogue {

/// Most and fewest thumbnails per scene (the settings store caps both at 100 when
/// loading; the scene search window validates them).
extern LONG maxNumSnapshots;
extern LONG minNumSnapshots;
/// Thumbnail size in pixels.
extern LONG snapshotWidth;
extern LONG snapshotHeight;

inline constexpr LONG kDefaultNumSnapshots = 10;
inline constexpr LONG kDefaultSnapshotWidth = 90;
inline constexpr LONG kDefaultSnapshotHeight = 60;

/// Stylesheet file names, looked up in XslFolder().
extern std::string xslFilename;        ///< main page with playback (page set 2)
extern std::string staticXslFilename;  ///< main page (page set 1)
extern std::string asxXslFilename;     ///< playlist (page set 2)
extern std::string videoXslFilename;   ///< playback page (page set 2)

/// The four stylesheet settings: stored value name, default file, and the global
/// holding it. The settings store loads and saves them through this table; a
/// stored name that is empty counts as absent.
struct StylesheetSetting {
    const char* name;
    const char* defaultFile;
    std::string* value;
};
inline const StylesheetSetting kStylesheetSettings[] = {
    {"xslFilename", "sample.xsl", &xslFilename},
    {"staticXslFilename", "sample_static.xsl", &staticXslFilename},
    {"asxXslFilename", "sample_asx.xsl", &asxXslFilename},
    {"videoXslFilename", "sample_video.xsl", &videoXslFilename},
};

/// Sets the global of a stylesheet setting from its stored text: an empty text
/// gives the default file.
void SetStylesheetSetting(const StylesheetSetting& setting, const std::string& stored);

/// The maker's web site: scheme and host, no trailing "/". The pages' footer and
/// the support and update pages link to it.
extern std::string siteBaseUrl;
inline constexpr const char* kDefaultSiteBaseUrl = "https://www.voskari.jp";

/// The folder of the stylesheets: "xsl" in the program's own folder; when the
/// program has none there (a program run from the build tree), the source tree's.
std::string XslFolder();

}  // namespace kt::catalogue
