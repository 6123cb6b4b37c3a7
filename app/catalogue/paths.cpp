/// Path helpers shared by the capture window and the catalogue.
#include "app/catalogue/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kt::catalogue {

// The ending is compared in a lower-case copy, so the rest keeps its letters: "Trip.AVI" gives
// "Trip". The length test keeps a bare ".avi" from becoming empty.
std::string StripAviExtension(const std::string& path) {
    if (path.size() <= 4) return path;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return tail == ".avi" ? path.substr(0, path.size() - 4) : path;
}

std::optional<std::string> CatalogueBasePath(const std::string& videoPath) {
    const std::string name = FileName(videoPath);
    const std::size_t dot = name.rfind('.');
    // The last dot counts: "a.b.avi" has the stem "a.b". A name ending in a dot has no extension.
    if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
    const std::string stem = name.substr(0, dot);
    // "..avi" has the stem ".", which would make the video's own folder the catalogue folder.
    if (stem.empty() || stem == "." || stem == "..") return std::nullopt;
    const std::string extension = name.substr(dot + 1);
    // One capital is enough: "/v/trip.Avi" gives "/v/trip_Avi". Digits count as lower case.
    const bool lowerCase = std::none_of(extension.begin(), extension.end(),
                                        [](char c) { return c >= 'A' && c <= 'Z'; });
    const std::string folder = videoPath.substr(0, videoPath.size() - name.size()) + stem;
    return lowerCase ? folder : folder + "_" + extension;
}

std::string RemoveSlashColon(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '/' && c != ':') out += c;
    return out;
}

void CreateFolderTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

std::string SlashToBackslash(const std::string& path) { return path; }

std::string AddTrailingBackslash(const std::string& path) {
    // An empty path becomes "/", the root, not the current folder.
    std::string out = SlashToBackslash(path);
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

std::string ParentFolderName(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" is in "a"
    // For "a//b/" the search starts at "b", finds the second slash, and the loop below drops the
    // first, giving "a".
    std::size_t slash = path.rfind('/', end - 1);
    if (end == 0 || slash == std::string::npos) return {};
    if (slash == 0) return end > 1 ? "/" : "";
    std::size_t keep = slash;
    while (keep > 1 && path[keep - 1] == '/') --keep;
    return path.substr(0, keep);
}

// A path ending in "/" gives an empty name, which CatalogueBasePath then refuses; ParentFolderName
// skips such slashes instead.
std::string FileName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kt::catalogue
