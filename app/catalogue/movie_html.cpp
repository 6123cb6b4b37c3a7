/// Catalogue production: the thumbnail plan, the grabs, the index and the page set.
#include "app/catalogue/movie_html.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <regex>
#include <vector>

#include "app/catalogue/index_xml.h"
#include "app/catalogue/pages.h"
#include "app/catalogue/paths.h"
#include "app/catalogue/settings.h"
#include "platform/window/debug.h"

namespace kt::catalogue {
namespace {

std::optional<LONG> ToLong(std::int64_t v) {
    if (v < std::numeric_limits<LONG>::min() || v > std::numeric_limits<LONG>::max())
        return std::nullopt;
    return LONG(v);
}

/// "i / n" as a whole percentage (halves up) followed by " 完了".
std::string ProgressText(std::size_t done, std::size_t total) {
    std::size_t percent = total ? (done * 200 + total) / (total * 2) : 0;
    return std::to_string(percent) + "% 完了";
}

/// A thumbnail name as the production makes them: a time in decimal, no leading zeros, ".jpg".
bool IsThumbnailName(const std::string& name) {
    static const std::regex kThumbnail("-?(0|[1-9][0-9]*)\\.jpg");
    return std::regex_match(name, kThumbnail);
}

/// Removes a regular file (never a folder, nor what a link points to); a failure is
/// reported on the debug output and left.
void RemoveCatalogueFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return;
    if (!std::filesystem::remove(path, error) && error)
        OutputDebugStringA(
            ("catalogue: cannot remove " + path.string() + ": " + error.message()).c_str());
}

}  // namespace

void RemoveStaleCatalogueFiles(const std::string& basePath, const std::set<std::string>& thumbnails,
                               int pageSet) {
    std::error_code error;
    // An image folder that is a link leads elsewhere: what is there is not the catalogue's.
    const std::string images = basePath + "/_images";
    if (std::filesystem::is_directory(std::filesystem::symlink_status(images, error))) {
        for (std::filesystem::directory_iterator it(images, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (IsThumbnailName(name) && !thumbnails.contains(name))
                RemoveCatalogueFile(it->path());
        }
    }
    if (pageSet != 2) {
        RemoveCatalogueFile(basePath + "/_video.htm");
        RemoveCatalogueFile(basePath + "/_video.asx");
    }
}

std::optional<LONG> RoundHalfEven(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    double r = std::floor(x);
    double fraction = x - r;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    if (r < double(std::numeric_limits<LONG>::min()) ||
        r > double(std::numeric_limits<LONG>::max()))
        return std::nullopt;
    return LONG(r);
}

bool PlanThumbnails(std::span<SceneRecord> scenes, LONG duration, LONG maximum, LONG minimum) {
    if (scenes.empty()) return true;
    // A length below 0 only comes from a duration short of the last scene's start.
    auto lengthOf = [](const SceneRecord& s) { return std::max<LONG>(s.length, 0); };
    LONG longest = 0;
    LONG shortest = 999999999;
    for (const SceneRecord& s : scenes) {
        longest = std::max(longest, lengthOf(s));
        shortest = std::min(shortest, lengthOf(s));
    }
    const bool proportional = maximum != minimum && longest != shortest;
    const double step =
        proportional ? double(std::int64_t(longest) - shortest) / (double(maximum) - minimum) : 0;
    // The scan has seen the last scene's start, so the file reaches at least there.
    const std::int64_t fileEnd = std::max<std::int64_t>(duration, scenes.back().mediaTime);

    for (std::size_t i = 0; i < scenes.size(); ++i) {
        SceneRecord& scene = scenes[i];
        const std::int64_t start = scene.mediaTime;
        std::int64_t end = i + 1 == scenes.size() ? duration : scenes[i + 1].mediaTime;
        end = std::max(end, start);
        const std::int64_t last = std::max(start, fileEnd - 1);

        if (!proportional) {
            scene.thumbCount = maximum;
        } else {
            auto r = RoundHalfEven(double(std::int64_t(lengthOf(scene)) - shortest) / step);
            auto count = r ? ToLong(std::int64_t(*r) + minimum) : std::nullopt;
            if (!count) return false;
            scene.thumbCount = *count;
        }
        for (LONG j = 0; j < scene.thumbCount; ++j) {
            if (j >= kMaxThumbnails) return false;
            auto interval = RoundHalfEven(double(end - start) / scene.thumbCount);
            if (!interval) return false;
            auto time = ToLong(std::min(start + std::int64_t(j) * *interval, last));
            if (!time) return false;
            scene.thumbTimes[std::size_t(j)] = *time;
        }
    }
    return true;
}

std::string MovieHTML(CatalogueHost& host, IFrameGrabber* grabber,
                      const std::string& fileWithTimecode, LONG shotWidth, LONG shotHeight,
                      LONG brightness, LONG deinterlace, LONG quality, LONG duration) {
    auto fail = [&](const std::string& detail) {
        OutputDebugStringA(("catalogue: " + fileWithTimecode + ": " + detail).c_str());
        host.ShowMessage(kProductionError, MessageIcon::Error);
        return std::string();
    };
    const std::optional<std::string> basePath = CatalogueBasePath(fileWithTimecode);
    // "...avi" would make its catalogue in the folder above, ".avi" in the file itself.
    if (!basePath) return fail("the file name gives no catalogue folder of its own");
    const std::string& base = *basePath;
    const std::string images = base + "/_images";
    // A folder that cannot be made shows when the index cannot be written.
    CreateFolderTree(base);
    CreateFolderTree(images);

    if (!grabber) return fail("no frame grabber");
    if (sceneCount < 0 || std::size_t(sceneCount) > sceneList.size())
        return fail("scene count " + std::to_string(sceneCount) + " beyond the scene list");

    LONG status = 0;
    if (FAILED(grabber->OpenMedia(1, kt::com::BStr::FromUtf8(fileWithTimecode).Get(), &status)))
        return fail("OpenMedia failed");

    std::span<SceneRecord> listed(sceneList.data(), std::size_t(sceneCount));
    if (!PlanThumbnails(listed, duration, maxNumSnapshots, minNumSnapshots))
        return fail("a scene needs more than " + std::to_string(kMaxThumbnails) +
                    " thumbnails, or a time overflows");
    // The pauses below let other handlers run, and they may refill the shared list:
    // the catalogue is made from the scenes as planned.
    const std::vector<SceneRecord> scenes(listed.begin(), listed.end());

    const kt::com::BStr empty(u"");
    std::set<std::string> grabbed;  // the thumbnails of this catalogue, by file name
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const SceneRecord& scene = scenes[i];
        for (LONG j = 0; j < scene.thumbCount && status == 0; ++j) {
            const LONG time = scene.thumbTimes[std::size_t(j)];
            const std::string name = std::to_string(time) + ".jpg";
            grabbed.insert(name);
            const auto jpeg = kt::com::BStr::FromUtf8(images + "/" + name);
            LONG ignored = 0;
            if (FAILED(grabber->GrabToFile(jpeg.Get(), empty.Get(), empty.Get(), shotWidth,
                                           shotHeight, brightness, deinterlace, quality, &ignored)))
                return fail("GrabToFile failed at " + std::to_string(time) + " ms");
            auto seek = ToLong(std::int64_t(time) + 33);
            if (!seek) return fail("time overflow");
            if (FAILED(grabber->SeekMedia(*seek, -1, -1, 0, &status)))
                return fail("SeekMedia failed at " + std::to_string(*seek) + " ms");
        }
        host.SetBusyProgress(ProgressText(i, scenes.size()));
        host.ProcessPendingEvents();
    }

    if (auto written = WriteIndexXML(base + "/_video.xml", fileWithTimecode, scenes); !written)
        return fail(written.error().message);
    const int pageSet = host.ThumbnailPageSet();
    WritePageSet(pageSet, base, host, FileName(fileWithTimecode));
    RemoveStaleCatalogueFiles(base, grabbed, pageSet);
    return base + ".htm";
}

}  // namespace kt::catalogue
