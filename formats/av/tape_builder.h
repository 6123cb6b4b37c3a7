/// The tape builder: raw DV streams with real pictures, a tone, timecode and per-shot recording
/// stamps, packed as a camcorder packs them. For test fixtures and demos.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/dv_frame.h"
#include "formats/dv_packs.h"

namespace formats {

/// One recording on the tape.
struct TapeShot {
    int frames = 0;
    /// Recording date and time of the shot's first frame; REC TIME advances by one second every
    /// 30 (525/60) or 25 (625/50) frames. None: the REC DATE and REC TIME slots stay empty.
    std::optional<RecordingDateTime> recorded = std::nullopt;
    /// Test picture; shots with different numbers look different. -1: the shot's index.
    int picture = -1;
    /// Restarts the timecode at this shot (as when a tape was recorded in parts); none: the
    /// timecode runs on from the previous shot.
    std::optional<Timecode> timecode = std::nullopt;
};

struct TapePlan {
    const DvSystem* system = &kDv525;
    bool wide = false;       ///< 16:9 in the VAUX source control pack
    bool dropFrame = false;  ///< drop-frame timecode (525/60 only)
    Timecode timecodeStart;
    int sampleRate = 48000;  ///< 48000, 44100 or 32000 (16-bit stereo); 0: no audio
    std::vector<TapeShot> shots;
};

/// What the builder puts into one frame of the tape.
struct TapeFrameFacts {
    int shot = 0;
    Timecode timecode;
    std::optional<RecordingDateTime> recorded = std::nullopt;
};
std::int64_t tapeFrameCount(const TapePlan& plan);
/// The timecode and recording stamp of frame `frame` (0-based) of the tape.
TapeFrameFacts tapeFrameFacts(const TapePlan& plan, std::int64_t frame);

/// Makes the frames of a tape one at a time; memory does not grow with the tape's length (each
/// distinct picture is encoded once and reused).
class TapeBuilder {
public:
    explicit TapeBuilder(TapePlan plan);
    ~TapeBuilder();
    TapeBuilder(const TapeBuilder&) = delete;
    TapeBuilder& operator=(const TapeBuilder&) = delete;

    /// Empty unless the plan is unusable or the DV encoder failed.
    const std::string& error() const;
    std::int64_t frameCount() const;
    std::int64_t position() const;
    /// Writes the next frame into `frame` (resized to the frame size); false at the end or on
    /// an error.
    bool next(std::vector<std::uint8_t>& frame);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Receives each frame; returning false stops the build (reported as an error).
using FrameSink = std::function<bool(std::span<const std::uint8_t> frame)>;

struct TapeResult {
    std::string error;  ///< empty on success
    std::int64_t frames = 0;
    explicit operator bool() const { return error.empty(); }
};
TapeResult buildTape(const TapePlan& plan, const FrameSink& sink);
/// Writes the tape as a raw DV file (frames back to back).
TapeResult writeRawTape(const TapePlan& plan, const std::string& path);

}  // namespace formats
