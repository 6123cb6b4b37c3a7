/// The values kinetape-cli reads and prints: dates, timecodes, lengths, sizes and shots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/av/tape_builder.h"
#include "formats/dv_frame.h"
#include "formats/dv_packs.h"
#include "tools/cli/args.h"

namespace kt::cli {

/// A whole number, decimal digits only (no sign, no spaces); none when out of [min, max].
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min, std::int64_t max);

/// Whether `text` ends in `suffix` (lower-case ASCII), in any letter case.
bool endsWithNoCase(std::string_view text, std::string_view suffix);

/// The whole number given to option `name`, `fallback` when the option was not given; none,
/// with a one-line reason in `error`, when the text is not a number in [min, max].
std::optional<std::int64_t> integerOption(const ParsedArgs& args, std::string_view name,
                                          std::int64_t min, std::int64_t max, std::int64_t fallback,
                                          std::string& error);

/// "YYYY-MM-DD HH:MM:SS" (a 'T' may stand for the space), a real calendar date in the years
/// 1970 to 2069, the ones the stream's two-digit year stands for.
std::optional<formats::RecordingDateTime> parseDateTime(std::string_view text);
/// "YYYY-MM-DD HH:MM:SS", the century from the two-digit year as parseDateTime reads it.
std::string formatDateTime(const formats::RecordingDateTime& when);

/// "HH:MM:SS:FF", or "HH:MM:SS;FF" (also '.' or ',') for drop-frame, two digits each; field
/// ranges against the system are checked by the caller.
std::optional<formats::Timecode> parseTimecode(std::string_view text);

/// A length: "N" or "Nf" frames, or "Ns" seconds ("2.5s"), rounded to the nearest frame at
/// `rate`; at least one frame, at most a 32-bit count.
std::optional<int> parseLength(std::string_view text, formats::Rational rate);

/// A byte count, with an optional K, M or G suffix (powers of 1024; "KiB" etc. also read).
std::optional<std::uint64_t> parseByteSize(std::string_view text);

/// One `--shot` argument: "WHEN,LENGTH[,TIMECODE]". WHEN is a date and time (see
/// parseDateTime) or "none" for a shot without a recording date; TIMECODE restarts the tape's
/// timecode at the shot. The timecode's drop-frame mark is the tape's, not the shot's.
std::optional<formats::TapeShot> parseShot(std::string_view text, formats::Rational rate,
                                           std::string& error);

/// Seconds shown by `frames` frames at `rate`.
double framesToSeconds(std::int64_t frames, formats::Rational rate);
/// "HH:MM:SS.mmm" for the time shown by `frames` frames at `rate`, rounded to the millisecond.
std::string formatFrameTime(std::int64_t frames, formats::Rational rate);
/// "30000/1001" or "25".
std::string formatRate(formats::Rational rate);

}  // namespace kt::cli
