/// kinetape-cli's command table: the commands on files and those that run the engine and the
/// components, in the order the overview lists them.
#include "tools/cli/commands.h"

namespace kt::cli {

namespace {

// A command is added by defining its Command in its own file and listing it here.
constexpr const Command* kCommands[] = {
    &kMakeTapeCommand, &kInfoCommand,     &kRepairCommand, &kCaptureCommand,
    &kSnapshotCommand, &kTransmitCommand, &kScanCommand,   &kCatalogueCommand,
};

}  // namespace

std::span<const Command* const> commands() { return kCommands; }

int runCli(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return dispatch(kCommands, args, out, err);
}

}  // namespace kt::cli
