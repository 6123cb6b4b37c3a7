/// What kinetape-cli prints of a DV file's timecodes, recording dates and scenes, shared by the
/// commands that describe a file (info) and make one (capture).
#pragma once

#include <ostream>

#include "tools/cli/inspect.h"
#include "tools/cli/json.h"

namespace kt::cli {

/// The lines "Timecode:", "Recorded:" and "Scenes:", then one line per scene start (frame,
/// time in the file, timecode, recording date and time).
void printTimesAndScenes(const FileFacts& facts, std::ostream& out);

/// The JSON members first_timecode, last_timecode, first_recorded, last_recorded,
/// dated_frames, scene_gap_seconds and scenes ([{"frame", "seconds", "timecode",
/// "recorded"}]), inside an object the caller has begun.
void writeTimesAndScenes(const FileFacts& facts, JsonWriter& json);

}  // namespace kt::cli
