/// Timecodes, recording dates and scenes of a DV file, as text and as JSON members.
#include "tools/cli/report.h"

#include <string>

#include "tools/cli/values.h"

namespace kt::cli {

namespace {

// Format is any callable that turns a T into text, so one template serves timecodes and recording
// dates.
template <class T, class Format>
std::string rangeText(const std::optional<T>& first, const std::optional<T>& last, Format format) {
    // Only first is tested, so the caller must set last whenever first is set.
    if (!first) return "none";
    return format(*first) + " to " + format(*last);
}

// Wraps the member function text() so that rangeText can call it as format(value).
std::string timecodeText(const formats::Timecode& tc) { return tc.text(); }

}  // namespace

void printTimesAndScenes(const FileFacts& f, std::ostream& out) {
    const formats::Rational rate = f.system->frameRate;
    out << "Timecode:   " << rangeText(f.firstTimecode, f.lastTimecode, timecodeText) << '\n'
        << "Recorded:   " << rangeText(f.firstRecorded, f.lastRecorded, formatDateTime) << '\n'
        << "Scenes:     " << f.scenes.size() << " (recording time jumps of " << f.sceneGapSeconds
        << " s or more)\n";
    for (const SceneStart& s : f.scenes) {
        const std::string frame = std::to_string(s.frame);
        // Right-aligns the number in 7 columns: frame 40 gets 5 spaces. Sizes are unsigned, so
        // without the comparison a number of 8 digits would wrap 7 - 8 to a huge count.
        out << "  frame " << std::string(frame.size() < 7 ? 7 - frame.size() : 0, ' ') << frame
            << "  " << formatFrameTime(s.frame, rate) << "  "
            << (s.timecode ? s.timecode->text() : std::string("--:--:--:--")) << "  "
            << formatDateTime(s.recorded) << '\n';
    }
}

void writeTimesAndScenes(const FileFacts& f, JsonWriter& j) {
    const formats::Rational rate = f.system->frameRate;
    // Writes the key before looking at the value, so the member is present, as null, even when
    // there is no timecode; recorded does the same.
    const auto timecode = [&](std::string_view key, const std::optional<formats::Timecode>& tc) {
        j.key(key);
        tc ? j.value(tc->text()) : j.null();
    };
    const auto recorded = [&](std::string_view key,
                              const std::optional<formats::RecordingDateTime>& when) {
        j.key(key);
        when ? j.value(formatDateTime(*when)) : j.null();
    };
    timecode("first_timecode", f.firstTimecode);
    timecode("last_timecode", f.lastTimecode);
    recorded("first_recorded", f.firstRecorded);
    recorded("last_recorded", f.lastRecorded);
    j.key("dated_frames").value(f.datedFrames);
    j.key("scene_gap_seconds").value(f.sceneGapSeconds);
    j.key("scenes").beginArray();
    for (const SceneStart& s : f.scenes) {
        j.beginObject();
        j.key("frame").value(s.frame);
        // Rounded to milliseconds: frame 40 of a 525/60 file, at 30000/1001 frames a second,
        // becomes 1.335.
        j.key("seconds").value(framesToSeconds(s.frame, rate), 3);
        timecode("timecode", s.timecode);
        recorded("recorded", s.recorded);
        j.endObject();
    }
    j.endArray();
}

}  // namespace kt::cli
