/// DV files as the components read them: the formats opener, with its refusal as a component
/// status and the 32-bit millisecond values the components report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/dv_file.h"
#include "platform/types.h"

namespace kt::components {

/// Frames are read on demand, one read each; reads may come from several threads at once.
using DvSource = formats::DvFile;

/// The file, or null with a status of components/status.h and the opener's one-line reason:
/// kCannotOpen (missing, unreadable, not a regular file), kNotDv (empty, or not DV: the
/// media inspector names its container), kDamaged (DV without one whole frame).
struct OpenedDvSource {
    std::unique_ptr<DvSource> source;
    LONG status = 0;
    std::string reason;
};
OpenedDvSource OpenDvSource(const std::string& path);

/// A count of milliseconds as a 32-bit status value, held at the largest value that fits.
LONG ClampToLong(std::int64_t value);

}  // namespace kt::components
