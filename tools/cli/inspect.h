/// What kinetape-cli reports about a DV file, scene starts included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/dv_packs.h"
#include "formats/scene_rule.h"
#include "tools/cli/dv_file.h"

namespace kt::cli {

/// The smallest jump of recording time, in seconds, that starts a scene: the program's rule.
inline constexpr std::int64_t kDefaultSceneGapSeconds = formats::kDefaultSceneGapSeconds;

struct SceneStart {
    std::int64_t frame = 0;
    std::optional<formats::Timecode> timecode;
    formats::RecordingDateTime recorded;
};

struct AudioFacts {
    int sampleRate = 0;
    int bits = 0;
    int channels = 0;
};

/// Everything `info` shows.
struct FileFacts {
    DvFile::Kind kind = DvFile::Kind::RawDv;
    // AVI only.
    int aviType = 0;           ///< 1 or 2
    bool openDml = false;      ///< AVI 2.0 structure: extended header or super index
    int segments = 0;          ///< RIFF segments
    std::string index;         ///< "opendml", "idx1" or "none" (frames found by scanning)
    bool closed = true;        ///< the writer finished the file
    bool truncated = false;    ///< the file ends before its stated size
    bool needsRepair = false;  ///< repair would change the file
    std::uint64_t fileBytes = 0;

    const formats::DvSystem* system = &formats::kDv525;
    std::int64_t frames = 0;
    std::uint64_t trailingBytes = 0;  ///< raw DV: an incomplete frame at the end
    bool wide = false;                ///< 16:9
    std::optional<AudioFacts> audio;  ///< none when no audio is recorded

    std::optional<formats::Timecode> firstTimecode, lastTimecode;
    std::optional<formats::RecordingDateTime> firstRecorded, lastRecorded;
    std::int64_t datedFrames = 0;  ///< frames that carry a recording date and time
    std::int64_t sceneGapSeconds = kDefaultSceneGapSeconds;
    std::vector<SceneStart> scenes;
};

/// Reads the facts of `file`: the format from its first frame (and the AVI headers), the
/// timecode and recording stamp of every frame from the blocks that carry the packs only.
formats::Result<FileFacts> inspect(const DvFile& file, std::int64_t sceneGapSeconds);

}  // namespace kt::cli
