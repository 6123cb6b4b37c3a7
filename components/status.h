/// The statuses the outside components answer in the last out-parameter of every operation.
#pragma once

#include "platform/types.h"

/// 0 is success everywhere; callers that only test for 0 need nothing else. The other values
/// say why, for logs and tests.
namespace component_status {
inline constexpr LONG kOk = 0;
inline constexpr LONG kCannotOpen = 1;       ///< the file is missing or cannot be read
inline constexpr LONG kNotDv = 2;            ///< the file holds no DV video that can be read
inline constexpr LONG kNoFile = 3;           ///< no file is open
inline constexpr LONG kInvalidArgument = 4;  ///< an argument is out of range
inline constexpr LONG kEndOfMedia = 5;       ///< the time lies before the start or past the end
inline constexpr LONG kDamaged = 6;          ///< the frames there cannot be read or decoded
inline constexpr LONG kCannotWrite = 7;      ///< the picture file cannot be written
inline constexpr LONG kBusy = 8;             ///< the scan already ran; open the file again
inline constexpr LONG kNotAWindow = 9;       ///< a notification handle that names no window
}  // namespace component_status
