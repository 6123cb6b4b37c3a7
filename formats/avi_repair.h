/// Finishing a DV AVI file whose writer never closed it (a capture cut short).
#pragma once

#include <cstdint>
#include <string>

#include "formats/riff_io.h"

namespace formats {

struct AviRepairReport {
    bool changed = false;     ///< false: the file was already finished
    std::int64_t frames = 0;  ///< frames in the finished file
    int segments = 0;
    std::uint64_t droppedBytes = 0;  ///< the incomplete chunk cut off the end
};

/// Finishes `path` in place: cuts off an incomplete last chunk, writes the indexes of the
/// segment that was being written (and idx1 when it is the first), points the super indexes
/// at every segment's standard index, and sets the sizes and counts in the headers. Every
/// complete frame is kept. A finished file is left alone. Works on files whose headers have
/// room for the indexes, as this writer's have; anything else is refused before any byte is
/// changed.
Result<AviRepairReport> repairDvAvi(const std::string& path);

}  // namespace formats
