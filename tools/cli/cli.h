/// kinetape-cli: the command table, the dispatcher, and the output and exit statuses of commands.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "tools/cli/args.h"

namespace kt::cli {

inline constexpr std::string_view kProgram = "kinetape-cli";

/// Exit statuses, one per way of ending.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  ///< the command could not do its job
inline constexpr int kExitUsage = 2;    ///< the command line is wrong

/// Where a command writes: results on `out`, one line per error on `err`.
class Io {
public:
    Io(std::ostream& out, std::ostream& err, std::string_view command)
        : out(out), err_(err), command_(command) {}
    std::ostream& out;
    /// Reports "kinetape-cli COMMAND: reason" and gives kExitFailure.
    int fail(std::string_view reason);
    /// Reports "kinetape-cli COMMAND: text" on the error stream; the command goes on.
    void tell(std::string_view text);
    /// Reports "kinetape-cli COMMAND: reason (see kinetape-cli COMMAND --help)" and gives
    /// kExitUsage.
    int usage(std::string_view reason);

private:
    std::ostream& err_;
    std::string_view command_;
};

/// One command: its name, a one-line summary for the overview, the text of its --help, the
/// options it takes, how many positional arguments (maxArgs -1: any number), and its handler,
/// which runs once the arguments parsed and returns the exit status.
struct Command {
    std::string_view name;
    std::string_view summary;
    std::string_view help;
    std::span<const OptionDef> options;
    int minArgs;
    int maxArgs;
    int (*run)(const ParsedArgs& args, Io& io);
};

/// The commands of the program, in the order the overview lists them (engine/command_table.cpp,
/// which holds the commands that need the platform).
std::span<const Command* const> commands();

/// Runs the command line `args` (without the program name) against the commands of `table`;
/// returns the exit status.
int dispatch(std::span<const Command* const> table, std::span<const std::string> args,
             std::ostream& out, std::ostream& err);

/// dispatch() over commands(): what main() runs.
int runCli(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace kt::cli
