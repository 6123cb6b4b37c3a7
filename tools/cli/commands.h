/// The commands of kinetape-cli, each defined in its own file.
#pragma once

#include "tools/cli/cli.h"

namespace kt::cli {

extern const Command kMakeTapeCommand;  // cmd_make_tape.cpp
extern const Command kInfoCommand;      // cmd_info.cpp
extern const Command kRepairCommand;    // cmd_repair.cpp

}  // namespace kt::cli
