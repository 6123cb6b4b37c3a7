/// The values kinetape-cli reads and prints.
#include "tools/cli/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kt::cli {

namespace {

/// Exactly `width` decimal digits at `at` of `text`.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t width) {
    // Checked before any character is read, so a field running past the end is refused rather than
    // read out of bounds.
    if (at + width > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // The callers ask for two or four digits, so the value stays at or below 9999 and cannot
        // overflow.
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// 2004 passes by the first test; 2000 is divisible by 100 and passes only through the 400 rule.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to lie in 1 to 12, since it indexes the table.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Strips spaces only, not tabs or newlines. The result still points into the caller's characters,
// so it must not outlive them.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

/// Removes `suffix` from the end of `text`, ignoring case; true when it was there.
bool takeSuffix(std::string_view& text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Adding 32 turns an ASCII capital into its small letter. Only the text is folded, so the
        // suffix has to be passed in lower case.
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] + 32) : tail[i];
        if (c != suffix[i]) return false;
    }
    // Reached only after a full match; on a failed match the caller's view is left unchanged.
    text.remove_suffix(suffix.size());
    return true;
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min,
                                         std::int64_t max) {
    // from_chars would accept a leading minus, so the first character is required to be a digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The error code catches values too large for 64 bits, and the end pointer catches trailing
    // characters, as in "12x".
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return std::nullopt;
    return v;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    // This form of std::equal takes no end for the second range; it stays in bounds because the
    // tail was cut to the suffix's length.
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

std::optional<std::int64_t> integerOption(const ParsedArgs& args, std::string_view name,
                                          std::int64_t min, std::int64_t max, std::int64_t fallback,
                                          std::string& error) {
    const auto text = args.value(name);
    // The fallback is returned as it is, without being held to min and max.
    if (!text) return fallback;
    if (const auto v = parseInteger(*text, min, max)) return v;
    // Bounds past a billion are "no limit" to a user.
    error = "--" + std::string(name) + " " + *text + ": give a whole number " +
            (max >= 1'000'000'000 ? std::to_string(min) + " or more"
                                  : "from " + std::to_string(min) + " to " + std::to_string(max));
    return std::nullopt;
}

std::optional<formats::RecordingDateTime> parseDateTime(std::string_view text) {
    // YYYY-MM-DD HH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    // The length of 19 and the separators are already settled, so only the digit fields remain to
    // be read.
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2),
               day = digitsAt(text, 8, 2), hour = digitsAt(text, 11, 2),
               minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The order matters: the month is tested before daysInMonth uses it. The year window spans
    // exactly 100 years, so each two-digit year stands for one full year: 70 for 1970, 69 for
    // 2069.
    if (*year < 1970 || *year > 2069 || *month < 1 || *month > 12 || *day < 1 ||
        *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    return formats::RecordingDateTime{*year % 100, *month, *day, *hour, *minute, *second};
}

std::string formatDateTime(const formats::RecordingDateTime& when) {
    char text[32];
    // Years below 70 are placed in the 2000s and the others in the 1900s, the reverse of the
    // reduction in parseDateTime.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                  when.year < 70 ? 2000 + when.year : 1900 + when.year, when.month, when.day,
                  when.hour, when.minute, when.second);
    return text;
}

std::optional<formats::Timecode> parseTimecode(std::string_view text) {
    if (text.size() != 11 || text[2] != ':' || text[5] != ':') return std::nullopt;
    // The character before the frames carries the drop-frame mark: ':' means non-drop, and the
    // three other accepted characters mean drop-frame.
    const char last = text[8];
    if (last != ':' && last != ';' && last != '.' && last != ',') return std::nullopt;
    const auto h = digitsAt(text, 0, 2), m = digitsAt(text, 3, 2), s = digitsAt(text, 6, 2),
               f = digitsAt(text, 9, 2);
    if (!h || !m || !s || !f) return std::nullopt;
    return formats::Timecode{*h, *m, *s, *f, last != ':'};
}

std::optional<int> parseLength(std::string_view text, formats::Rational rate) {
    // Kept in 64 bits so that a count above the int range can be compared and refused before it is
    // narrowed.
    constexpr std::int64_t kMaxFrames = std::numeric_limits<int>::max();
    text = trim(text);
    if (takeSuffix(text, "s")) {
        // Seconds with up to six decimals, computed exactly: frames = round(value * num / den).
        const auto dot = text.find('.');
        // Without a dot the position is npos, and substr then returns the whole text.
        const std::string_view whole = text.substr(0, dot);
        const std::string_view fraction =
            dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        if (whole.empty() && fraction.empty()) return std::nullopt;
        // A dot must be followed by digits, so "1.s" is refused, while ".5s" is accepted with a
        // whole part of zero.
        if (fraction.size() > 6 || (dot != std::string_view::npos && fraction.empty()))
            return std::nullopt;
        // parseInteger refuses an empty text, so an empty whole part is turned into 0 here. The
        // upper bound also keeps the products below in range: at 30000/1001 with six decimals the
        // doubled numerator reaches about 6e18, under the 64-bit limit of about 9.2e18.
        const auto w =
            whole.empty() ? std::optional<std::int64_t>(0) : parseInteger(whole, 0, 100'000'000);
        const auto f =
            fraction.empty() ? std::optional<std::int64_t>(0) : parseInteger(fraction, 0, 999'999);
        if (!w || !f) return std::nullopt;
        std::int64_t scale = 1;
        // The scale follows the number of digits, which preserves leading zeros: "0.04" gives 4
        // over 100, not 4 over 10.
        for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
        const std::int64_t numerator = (*w * scale + *f) * rate.num;
        const std::int64_t denominator = scale * rate.den;
        // Adding half the divisor before dividing rounds halves up without floating point. For
        // "2.5s" at 25/1 the numerator is 625 and the denominator 10, so (1250 + 10) / 20 gives
        // 63.
        const std::int64_t frames = (2 * numerator + denominator) / (2 * denominator);
        // Rounding can yield 0, as for "0.01s" at 25/1, where (50 + 100) / 200 is 0; such a length
        // is refused.
        if (frames < 1 || frames > kMaxFrames) return std::nullopt;
        return static_cast<int>(frames);
    }
    // The result is ignored because the suffix is optional: "90" and "90f" mean the same.
    takeSuffix(text, "f");
    const auto frames = parseInteger(text, 1, kMaxFrames);
    if (!frames) return std::nullopt;
    return static_cast<int>(*frames);
}

std::optional<std::uint64_t> parseByteSize(std::string_view text) {
    text = trim(text);
    int shift = 0;
    static constexpr struct {
        std::string_view suffix;
        int shift;
    } kSuffixes[] = {{"kib", 10}, {"mib", 20}, {"gib", 30}, {"k", 10}, {"m", 20}, {"g", 30}};
    for (const auto& s : kSuffixes)
        if (takeSuffix(text, s.suffix)) {
            shift = s.shift;
            // Only one suffix may be taken. Without this stop, "1mk" would lose its k and then its
            // m, and be read as a number.
            break;
        }
    // The bound shrinks as the shift grows, so the shifted result never exceeds 2^62.
    const auto n = parseInteger(text, 0, std::int64_t{1} << (62 - shift));
    if (!n) return std::nullopt;
    return static_cast<std::uint64_t>(*n) << shift;
}

std::optional<formats::TapeShot> parseShot(std::string_view text, formats::Rational rate,
                                           std::string& error) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        error = "shot " + quoted + " needs a length: WHEN,LENGTH";
        return std::nullopt;
    }
    const std::string_view when = trim(text.substr(0, comma));
    std::string_view rest = text.substr(comma + 1);
    // Separates a missing timecode from an empty one: "none,10," has a second comma, so its empty
    // timecode is parsed and refused.
    std::optional<std::string_view> timecode;
    // Only the second comma splits, so any later comma stays in the timecode, where parseTimecode
    // accepts it before the frames.
    if (const auto second = rest.find(','); second != std::string_view::npos) {
        timecode = trim(rest.substr(second + 1));
        rest = rest.substr(0, second);
    }

    formats::TapeShot shot;
    // The word is matched in lower case only, and it leaves the recording date unset.
    if (when != "none") {
        shot.recorded = parseDateTime(when);
        if (!shot.recorded) {
            error = "shot " + quoted + ": \"" + std::string(when) +
                    "\" is not a date and time YYYY-MM-DD HH:MM:SS (years 1970 to 2069) or none";
            return std::nullopt;
        }
    }
    // The spaces around the length are left in because parseLength trims them itself; the message
    // below trims its own copy.
    const auto frames = parseLength(rest, rate);
    if (!frames) {
        error = "shot " + quoted + ": \"" + std::string(trim(rest)) +
                "\" is not a length in frames (90) or seconds (3s)";
        return std::nullopt;
    }
    shot.frames = *frames;
    if (timecode) {
        shot.timecode = parseTimecode(*timecode);
        if (!shot.timecode) {
            error = "shot " + quoted + ": \"" + std::string(*timecode) +
                    "\" is not a timecode HH:MM:SS:FF";
            return std::nullopt;
        }
    }
    return shot;
}

double framesToSeconds(std::int64_t frames, formats::Rational rate) {
    // The conversion comes first, so the multiplication and division are both done in floating
    // point: 30 frames at 30000/1001 give 1.001.
    return static_cast<double>(frames) * rate.den / rate.num;
}

std::string formatFrameTime(std::int64_t frames, formats::Rational rate) {
    // Whole-number rounding to the nearest millisecond, with both sides doubled so that half the
    // divisor is whole. For 40 frames at 30000/1001, (80080000 + 30000) / 60000 gives 1335.
    const std::int64_t ms = (frames * rate.den * 2000 + rate.num) / (2 * rate.num);
    char text[48];
    // Minutes and seconds wrap at 60, but the hours keep counting past 24 and widen the field
    // beyond 99.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3'600'000), static_cast<long long>(ms / 60'000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

std::string formatRate(formats::Rational rate) {
    // The fraction is not reduced; only a denominator of exactly 1 is dropped.
    return rate.den == 1 ? std::to_string(rate.num)
                         : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

}  // namespace kt::cli
