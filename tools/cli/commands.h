/// The commands of kinetape-cli, each defined in its own file.
#pragma once

#include "tools/cli/cli.h"

namespace kt::cli {

// Files only (kinetape_cli_core).
extern const Command kMakeTapeCommand;  // cmd_make_tape.cpp
extern const Command kInfoCommand;      // cmd_info.cpp
extern const Command kRepairCommand;    // cmd_repair.cpp

// Through the engine and the components, on the event loop (kinetape_cli_engine).
extern const Command kCaptureCommand;    // engine/cmd_capture.cpp
extern const Command kSnapshotCommand;   // engine/cmd_snapshot.cpp
extern const Command kTransmitCommand;   // engine/cmd_transmit.cpp
extern const Command kScanCommand;       // engine/cmd_scan.cpp
extern const Command kCatalogueCommand;  // engine/cmd_catalogue.cpp

}  // namespace kt::cli
