/// The scene search's texts and readings.
#include "app/scenesearch/scene_search_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kt::scenesearch {

namespace {

// Two is the minimum width, not a limit: 5 gives "05" and 123 gives "123".
std::string TwoDigits(LONG v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02ld", static_cast<long>(v));
    return text;
}

std::string TrimSpaces(const std::string& s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<std::string> ParseFileList(const std::string& text) {
    std::vector<std::string> entries;
    std::string entry;
    for (const char c : text) {
        // An entry is started only by a character other than these, so blank lines yield nothing
        // and no empty entry is stored. In "a.avi \r\nb.avi" the CR stores "a.avi", the LF is
        // skipped here, and "b.avi" is added after the loop.
        if (entry.empty() && (c == '\r' || c == '\n' || c == ' ')) continue;
        if (c == '\r') {
            entries.push_back(TrimSpaces(entry));
            entry.clear();
            continue;
        }
        entry += c;
    }
    if (!entry.empty()) entries.push_back(entry);
    return entries;
}

std::optional<LONG> LeadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    bool any = i > digits;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        any = any || i > fraction;
    }
    // Text with no digits, such as "abc" or "-", counts as 0, which CountsAcceptable rejects as a
    // maximum but accepts as a minimum.
    if (!any) return 0;
    const double value =
        std::nearbyint(std::strtod(text.substr(start, i - start).c_str(), nullptr));
    // The negated form also turns away a value that is not a number. A very long row of digits
    // becomes infinity in strtod and fails here, before the cast, which would be undefined for it.
    if (!(value >= std::numeric_limits<LONG>::min() && value <= std::numeric_limits<LONG>::max()))
        return std::nullopt;
    return static_cast<LONG>(value);
}

bool CountsAcceptable(LONG maximum, LONG minimum) {
    return maximum >= 1 && maximum <= 999 && maximum >= minimum;
}

std::string ProgressText(LONG position, LONG total) {
    // The total must not be 0; IntervalTimer_Timer checks that first. Position 1 of 200 is 0.5
    // percent, and adding 0.5 before the floor makes it 1.
    const auto percent = static_cast<long long>(
        std::floor(static_cast<double>(position) * 100.0 / static_cast<double>(total) + 0.5));
    return std::to_string(percent) + kDone;
}

std::string MsToTimecode(LONG t) {
    // Each field is what remains after the larger ones: 3723500 ms gives 1 hour, 62 - 60 = 2
    // minutes, 3723 - 3600 - 120 = 3 seconds and 500 / 33.3 = 15 frames, so "01:02:03:15".
    const LONG hours = t / 3600000;
    const LONG minutes = t / 60000 - 60 * hours;
    const LONG seconds = t / 1000 - 3600 * hours - 60 * minutes;
    const auto frames = static_cast<LONG>((t % 1000) / 33.3);
    return TwoDigits(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds) + ":" +
           TwoDigits(frames);
}

std::string TimecodeDigits(LONG h, LONG m, LONG s, LONG f) {
    return TwoDigits(h) + TwoDigits(m) + TwoDigits(s) + TwoDigits(f);
}

std::string SceneLogText(LONG positionMs, const std::string& timecodeDigits,
                         const kt::catalogue::SceneRecord& s) {
    return MsToTimecode(positionMs) + " " + timecodeDigits + " " + TwoDigits(s.year) + "年" +
           TwoDigits(s.month) + "月" + TwoDigits(s.day) + "日 " + TwoDigits(s.hour) + "時" +
           TwoDigits(s.minute) + "分" + TwoDigits(s.second) + "秒";
}

std::string FileLogLine(const std::string& path) { return "--- " + path + " ---"; }

bool IsDatedScene(LONG year, LONG month) { return year <= 99 && month >= 1; }

}  // namespace kt::scenesearch
