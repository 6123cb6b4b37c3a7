/// The scene rule: a new scene begins where the recorded date and time jumps by at least a
/// threshold, in either direction, from the last frame that carried them.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/dv_packs.h"

namespace kt::components {

/// Fed the recording stamps of the dated frames in order. The date counts: a recording across
/// midnight goes on by a second, while the same clock time on another day jumps by a day.
class SceneRule {
public:
    explicit SceneRule(int thresholdSeconds = 5) : threshold_(thresholdSeconds) {}

    void SetThreshold(int thresholdSeconds) { threshold_ = thresholdSeconds; }
    /// Whether a frame recorded at `recorded` starts a scene: the first dated frame does, a
    /// later one when its stamp lies at least the threshold away from the last one taken.
    bool StartsScene(const formats::RecordingDateTime& recorded) const {
        if (!last_) return true;
        const std::int64_t jump = recorded.civilSeconds() - *last_;
        return jump >= threshold_ || -jump >= threshold_;
    }
    /// Makes `recorded` the stamp later frames are compared with.
    void Take(const formats::RecordingDateTime& recorded) { last_ = recorded.civilSeconds(); }
    void Reset() { last_.reset(); }

private:
    std::int64_t threshold_;
    std::optional<std::int64_t> last_;
};

}  // namespace kt::components
