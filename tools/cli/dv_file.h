/// DV files as kinetape-cli reads them: the formats opener, by its short name.
#pragma once

#include "formats/dv_file.h"

namespace kt::cli {

using DvFile = formats::DvFile;

}  // namespace kt::cli
