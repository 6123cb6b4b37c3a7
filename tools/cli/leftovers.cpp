/// Unfinished captures left beside their names: found, finished and named.
#include "tools/cli/leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "formats/avi_reader.h"
#include "formats/avi_repair.h"
#include "tools/cli/output_file.h"

namespace kt::cli {

namespace {

/// NAME of ".NAME.XXXXXX.part" (six hexadecimal digits), or empty.
std::string IntendedName(const std::string& file) {
    constexpr std::string_view kTail = ".part";
    constexpr std::size_t kSuffix = 1 + 6 + kTail.size();  // ".XXXXXX.part"
    // A length above 13 leaves at least one character for NAME between the leading dot and the 12
    // characters of the suffix.
    if (file.size() <= 1 + kSuffix || file[0] != '.' || !file.ends_with(kTail)) return {};
    // For ".live.avi.0a1b2c.part", 21 characters long, dot is 9 and the name returned is the 8
    // characters from index 1, "live.avi".
    const std::size_t dot = file.size() - kSuffix;
    if (file[dot] != '.') return {};
    for (std::size_t i = dot + 1; i < dot + 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(file[i]))) return {};
    return file.substr(1, dot - 1);
}

}  // namespace

std::vector<std::string> FindLeftovers(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    std::error_code ec;
    // Given ec, opening the folder does not throw: one that cannot be read gives no entries.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        const std::string intended = IntendedName(file);
        if (intended.empty() || (name.empty() ? !intended.ends_with(".avi") : intended != name))
            continue;
        std::error_code typeError;
        // is_regular_file follows links, so a link to a regular file has to be turned away by the
        // second test.
        if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
        if (IsUnlockedLeftover(entry.path().string())) found.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting fixes which leftover gets the lower number in
    // RecoverLeftovers.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<Leftover> RecoverLeftovers(const std::string& folder, const std::string& name,
                                       bool notItsOwnName) {
    std::vector<Leftover> out;
    for (const std::string& path : FindLeftovers(folder, name)) {
        Leftover l;
        l.from = path;
        const std::string intended =
            folder + "/" + IntendedName(std::filesystem::path(path).filename().string());
        auto repaired = formats::repairDvAvi(path);
        if (repaired) {
            l.finished = true;
            l.frames = repaired->frames;
        } else {
            l.problem = repaired.status().message();
            // A file that repair could not finish may still be readable, and its frame count
            // decides below whether it is kept under a visible name.
            if (auto reader = formats::DvAviReader::open(path)) l.frames = (*reader)->frameCount();
        }
        if (l.frames == 0) {
            std::error_code ec;
            // Removal needs evidence that no capture is lost: the file is empty, or it opens as DV
            // AVI with no frame. Anything else merely bears such a name and stays.
            if (std::filesystem::file_size(path, ec) == 0 || formats::DvAviReader::open(path)) {
                ::unlink(path.c_str());  // no whole frame: nothing of a capture is in it
                l.problem = "it held no whole frame";
                l.finished = false;
            } else {
                l.problem = "it is no DV AVI file (" + l.problem + "); left as it is";
                l.file = path;
            }
            out.push_back(std::move(l));
            continue;
        }
        if (auto s = RenameToFreeName(path, intended, &l.file, notItsOwnName ? 2 : 1); !s) {
            // After a failed rename the file still has its hidden name; file equal to from makes
            // DescribeLeftover tell the problem instead of a new name.
            l.file = path;
            l.problem = s.message();
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::string DescribeLeftover(const Leftover& l) {
    std::string line = "found " + l.from + ", an unfinished capture a stopped program left";
    // The file member tells the outcomes apart: empty for removed, equal to from for left in
    // place, otherwise the new name.
    if (l.file.empty()) return line + "; removed it: " + l.problem;
    if (l.file == l.from) return line + "; " + l.problem;
    line += l.finished ? "; finished it (" : "; could not finish it (" + l.problem + "; ";
    line += std::to_string(l.frames) + (l.frames == 1 ? " frame" : " frames") +
            ") and kept it as " + l.file;
    return line;
}

}  // namespace kt::cli
