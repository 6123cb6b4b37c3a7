/// The scene rule: a new scene begins where the recorded date and time jumps by at least a
/// threshold, in either direction, from the last frame that carried them.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/dv_packs.h"

namespace formats {

/// The threshold the program and the scene search use: five seconds.
inline constexpr std::int64_t kDefaultSceneGapSeconds = 5;

/// Fed the recording stamps of the frames in order. The date counts: a recording across
/// midnight goes on by a second, while the same clock time on another day jumps by a day.
/// Frames without a stamp neither start a scene nor end one.
class SceneRule {
public:
    explicit SceneRule(std::int64_t thresholdSeconds = kDefaultSceneGapSeconds)
        : threshold_(thresholdSeconds) {}

    void setThreshold(std::int64_t thresholdSeconds) { threshold_ = thresholdSeconds; }
    /// Whether a frame recorded at `recorded` starts a scene: the first dated frame does, a
    /// later one when its stamp lies at least the threshold away from the last one taken.
    bool startsScene(const RecordingDateTime& recorded) const {
        if (!last_) return true;
        const std::int64_t jump = recorded.civilSeconds() - *last_;
        return jump >= threshold_ || -jump >= threshold_;
    }
    /// Makes `recorded` the stamp later frames are compared with.
    void take(const RecordingDateTime& recorded) { last_ = recorded.civilSeconds(); }
    /// The next frame's stamp, judged and taken: whether a scene starts at that frame.
    bool add(const std::optional<RecordingDateTime>& recorded) {
        if (!recorded) return false;
        const bool starts = startsScene(*recorded);
        take(*recorded);
        return starts;
    }
    void reset() { last_.reset(); }

private:
    std::int64_t threshold_;
    std::optional<std::int64_t> last_;  // civil seconds of the last stamp taken
};

}  // namespace formats
