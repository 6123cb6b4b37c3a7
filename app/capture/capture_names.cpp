/// Capture names, moves without replacing, the capture log and the timecode helpers.
#include "app/capture/capture_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "app/capture/settings_store.h"
#include "app/catalogue/movie_html.h"
#include "app/catalogue/paths.h"
#include "platform/com/text.h"

namespace kt::app {

namespace {

using kt::catalogue::RemoveSlashColon;
using kt::catalogue::SceneRecord;
using kt::catalogue::StripAviExtension;

// Pads to at least two digits and does not cut longer numbers: 5 becomes "05", while 2004 stays
// "2004".
std::string TwoDigits(LONG value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02ld", static_cast<long>(value));
    return text;
}

/// The first bytes of the file say it is a RIFF (AVI) file.
bool LooksLikeAvi(const std::string& path) {
    // A file that cannot be opened or holds fewer than four bytes fails the read, so it counts as
    // not AVI.
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    return in.read(head, 4) && std::string(head, 4) == "RIFF";
}

}  // namespace

std::string SceneDateText(const SceneRecord& scene) {
    return TwoDigits(scene.year) + "年" + TwoDigits(scene.month) + "月" + TwoDigits(scene.day) +
           "日";
}

std::string SceneTimeText(const SceneRecord& scene) {
    return TwoDigits(scene.hour) + "時" + TwoDigits(scene.minute) + "分" + TwoDigits(scene.second) +
           "秒";
}

std::string CaptureName(const std::string& base, int option, const std::string& startMark,
                        const std::string& endMark, std::span<const SceneRecord> scenes) {
    // An empty record stands in when no scene was found. It is a named local because first is a
    // reference and must have something that lives as long as the function.
    const SceneRecord none;
    const SceneRecord& first = scenes.empty() ? none : scenes.front();
    const std::string lastDate = scenes.empty() ? "" : SceneDateText(scenes.back());
    const std::string lastTime = scenes.empty() ? "" : SceneTimeText(scenes.back());
    switch (option) {
        case kNameTimecode:
            // RemoveSlashColon is applied to the added part and not to base, because base can hold
            // a whole folder path that must stay as it is.
            return base + " " + RemoveSlashColon(startMark + "-" + endMark + ".avi");
        case kNameDateTime:
            return base + " " +
                   RemoveSlashColon(SceneDateText(first) + SceneTimeText(first) + "-" + lastDate +
                                    lastTime + " 撮影.avi");
        case kNameDate:
            return base + " " +
                   RemoveSlashColon(SceneDateText(first) + "-" + lastDate + " 撮影.avi");
        // Any index outside the named options, such as the -1 of a combo box with no selection, is
        // treated like kNameAsTyped.
        default:
            return base + ".avi";
    }
}

std::vector<std::string> CaptureNameCandidates(const std::string& named,
                                               const std::string& startMark,
                                               const std::string& endMark, int count) {
    std::vector<std::string> names;
    if (count <= 0) return names;
    names.push_back(named);
    const std::string suffixed =
        StripAviExtension(named) + "(" + RemoveSlashColon(startMark + "-" + endMark) + ")";
    // The list already holds named, so with count 4 the loop adds three names: n = 1 gives the
    // bracketed name without a number, then n = 2 and n = 3 give " (2)" and " (3)". With count 1
    // it adds nothing.
    for (int n = 1; static_cast<int>(names.size()) < count; ++n)
        names.push_back(suffixed + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ".avi");
    return names;
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
    // The flag makes the test for a taken name and the rename one step in the kernel, so a file
    // created at the last moment is not overwritten, as it could be with a separate existence
    // check.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL and ENOSYS mean that the flag or the call is not supported, and lead to the fallback.
    // Other errors go back with errno untouched, because MoveToFreeName reads it to tell a taken
    // name from a real failure.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails on a taken name as the flag would.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::optional<std::string> MoveToFreeName(const std::string& from,
                                          const std::vector<std::string>& candidates) {
    for (const std::string& to : candidates) {
        // The file already bears an acceptable name, so nothing is moved and this counts as
        // success.
        if (to == from) return to;
        if (MoveWithoutReplacing(from, to)) return to;
        // EEXIST alone leads on to the next candidate; another error would most likely repeat for
        // each name. errno must still be the one from the failed move, so no other call may come
        // between.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> LeftoverCandidates(const std::string& path, int count) {
    // The engine's output name carries no extension, so the content decides whether the file gets
    // ".avi" back.
    const std::string extension = LooksLikeAvi(path) ? ".avi" : "";
    std::vector<std::string> names;
    for (int n = 2; static_cast<int>(names.size()) < count; ++n)
        names.push_back(path + " (" + std::to_string(n) + ")" + extension);
    return names;
}

std::string CaptureLogLine(const SceneRecord& scene) {
    char offset[32];
    // A mediaTime of 1234 gives "00001234 "; a number above eight digits widens the field instead
    // of being cut.
    std::snprintf(offset, sizeof offset, "%08ld ", static_cast<long>(scene.mediaTime));
    return offset + scene.text;
}

void WriteCaptureLog(const std::string& path, std::span<const SceneRecord> scenes) {
    for (const SceneRecord& scene : scenes) {
        // The stream closes at the end of each turn, so a line is handed to the system before the
        // next scene is begun. With no scenes the file is not even created.
        std::ofstream log(path, std::ios::binary | std::ios::app);
        log << kt::com::Utf16ToAnsi(kt::com::Utf8ToUtf16(CaptureLogLine(scene))) << "\r\n";
    }
}

LONG TimecodeToMs(const std::string& timecode) {
    if (timecode.empty()) return 0;
    double ms = 0;
    // The factors for the four digit pairs, in order. "01020310" gives 3600000 + 120000 + 3000 +
    // 333 = 3723333 ms.
    static constexpr double kUnits[] = {3600000, 60000, 1000, 33.3};
    for (std::size_t pair = 0; pair < 4; ++pair) {
        // The length test keeps substr from being called with a start beyond the end of a short
        // text, which would throw.
        const std::optional<LONG> value =
            WholeNumber(pair * 2 < timecode.size() ? timecode.substr(pair * 2, 2) : "");
        if (!value) return 0;
        ms += *value * kUnits[pair];
    }
    return kt::catalogue::RoundHalfEven(ms).value_or(0);
}

}  // namespace kt::app
