/// Writes the thumbnail index "_video.xml" from the scene list.
#include "app/catalogue/index_xml.h"

#include <algorithm>
#include <cstdio>

#include "app/catalogue/paths.h"
#include "app/catalogue/scene_list.h"
#include "app/catalogue/settings.h"

namespace kt::catalogue {
namespace {

/// At least two digits: 5 gives "05".
std::string TwoDigits(LONG value) {
    // The longest 32-bit value, "-2147483648", takes 12 bytes with its terminator. Two digits are
    // a minimum, so 150 stays "150".
    char text[16];
    std::snprintf(text, sizeof text, "%02d", int(value));
    return text;
}

}  // namespace

kt::xml::Status WriteIndexXML(const std::string& indexPath, const std::string& videoPath) {
    // The clamp works on signed values before the cast: a count of -1 gives 0 scenes instead of a
    // huge size, and a count beyond the list stops at the list's end.
    const std::size_t count = std::size_t(std::clamp<LONG>(sceneCount, 0, LONG(sceneList.size())));
    return WriteIndexXML(indexPath, videoPath, std::span(sceneList.data(), count));
}

// The document is built in memory and only the last line touches the disk, so the early return
// leaves an existing index alone.
kt::xml::Status WriteIndexXML(const std::string& indexPath, const std::string& videoPath,
                              std::span<const SceneRecord> scenes) {
    // The catalogue folder's name, which the pages' references to "<folder>/_images" rely on;
    // media names the video from inside that folder, without the extension.
    const auto base = CatalogueBasePath(videoPath);
    if (!base) return kt::xml::Error{videoPath + ": the file name gives no catalogue folder"};
    const std::string folder = FileName(*base);

    auto doc = kt::xml::XmlDocument::Create("thumbnails");
    kt::xml::XmlNode root = doc.Root();
    kt::xml::XmlNode prop = root.AppendElement("prop");
    prop.AppendElement("folder", folder);
    // For "/video/tape.avi" the base is "/video/tape", giving folder "tape" and media "../tape".
    prop.AppendElement("media", "../" + folder);
    kt::xml::XmlNode size = prop.AppendElement("size");
    // The size comes from the shared settings at the time of writing, not from the scenes or the
    // caller.
    size.SetAttribute("width", std::to_string(snapshotWidth));
    size.SetAttribute("height", std::to_string(snapshotHeight));
    prop.AppendElement("imagefolder", "_images");
    prop.AppendElement("extension", "jpg");

    // Added even when there are no scenes, which leaves an empty clips element.
    kt::xml::XmlNode clips = root.AppendElement("clips");
    for (const SceneRecord& scene : scenes) {
        kt::xml::XmlNode clip = clips.AppendElement("clip");
        clip.AppendElement("mediatime", std::to_string(scene.mediaTime));
        clip.AppendElement("timecode", FormatTimecode(scene.timecode));
        kt::xml::XmlNode date = clip.AppendElement("date");
        date.SetAttribute("year", TwoDigits(scene.year));
        date.SetAttribute("month", TwoDigits(scene.month));
        date.SetAttribute("day", TwoDigits(scene.day));
        kt::xml::XmlNode time = clip.AppendElement("time");
        time.SetAttribute("hour", TwoDigits(scene.hour));
        time.SetAttribute("minute", TwoDigits(scene.minute));
        time.SetAttribute("second", TwoDigits(scene.second));
        kt::xml::XmlNode images = clip.AppendElement("images");
        // Bounds the index into thumbTimes: a negative count writes no image, and one above
        // kMaxThumbnails writes just the first kMaxThumbnails times.
        const LONG thumbs = std::clamp<LONG>(scene.thumbCount, 0, kMaxThumbnails);
        for (LONG j = 0; j < thumbs; ++j)
            images.AppendElement("image", std::to_string(scene.thumbTimes[std::size_t(j)]));
    }
    return doc.SaveFile(indexPath);
}

}  // namespace kt::catalogue
