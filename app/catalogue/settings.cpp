/// The catalogue's settings globals with their defaults, and where the stylesheets are.
#include "app/catalogue/settings.h"

#include <filesystem>
#include <system_error>

namespace kt::catalogue {

LONG maxNumSnapshots = kDefaultNumSnapshots;
LONG minNumSnapshots = kDefaultNumSnapshots;
LONG snapshotWidth = kDefaultSnapshotWidth;
LONG snapshotHeight = kDefaultSnapshotHeight;

// These names repeat the defaults in kStylesheetSettings, so change both together.
std::string xslFilename = "sample.xsl";
std::string staticXslFilename = "sample_static.xsl";
std::string asxXslFilename = "sample_asx.xsl";
std::string videoXslFilename = "sample_video.xsl";

std::string siteBaseUrl = kDefaultSiteBaseUrl;

void SetStylesheetSetting(const StylesheetSetting& setting, const std::string& stored) {
    *setting.value = stored.empty() ? std::string(setting.defaultFile) : stored;
}

std::string XslFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Finds the running program itself, whatever the current folder is. The error_code overloads
    // keep a failure here from throwing.
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = program.parent_path() / "xsl";
        if (fs::is_directory(beside, ec)) return beside.string();
    }
#ifdef KT_XSL_SOURCE_DIR
    return KT_XSL_SOURCE_DIR;
#else
    // Returned even though no such folder was found. If the link could not be read, program is
    // empty and this is the relative path "xsl".
    return (program.parent_path() / "xsl").string();
#endif
}

}  // namespace kt::catalogue
