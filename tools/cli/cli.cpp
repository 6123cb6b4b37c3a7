/// kinetape-cli: the dispatcher, and the output and exit statuses of commands.
#include "tools/cli/cli.h"

#include <algorithm>

namespace kt::cli {

namespace {

// Takes a command line from its first word to an exit status. dispatch answers help and version
// requests itself and otherwise looks the word up in the table. runCommand then parses the
// remaining arguments, checks how many are positional and calls the command's handler. Text that
// was asked for goes to `out`, while complaints go to `err` with a status that tells wrong usage
// from a failed command.
void overview(std::span<const Command* const> table, std::ostream& out) {
    out << "usage: " << kProgram << " COMMAND [options] [arguments]\n"
        << "Makes DV test tapes; captures from a DV deck or camcorder, takes stills and sends\n"
        << "files back to tape; inspects, repairs, scans and catalogues DV files (raw DV and\n"
        << "DV AVI).\n\n"
        << "Commands:\n";
    // The longest name sets the column. With a longest name of 9, `info` is followed by 9 + 2 - 4
    // = 7 spaces. The unsigned subtraction cannot wrap, because no name is longer than width.
    std::size_t width = 0;
    for (const Command* c : table) width = std::max(width, c->name.size());
    for (const Command* c : table)
        out << "  " << c->name << std::string(width + 2 - c->name.size(), ' ') << c->summary
            << '\n';
    out << "\nRun '" << kProgram << " COMMAND --help' for the options of a command.\n"
        << "Exit status: 0 done, 1 the command failed, 2 wrong usage.\n";
}

// Matches the exact name, case included; null when the table has none.
const Command* findCommand(std::span<const Command* const> table, std::string_view name) {
    for (const Command* c : table)
        if (c->name == name) return c;
    return nullptr;
}

int runCommand(const Command& command, std::span<const std::string> args, std::ostream& out,
               std::ostream& err) {
    Io io(out, err, command.name);
    std::string error;
    const auto parsed = parseArgs(args, command.options, error);
    if (!parsed) return io.usage(error);
    // Comes before the count check so that `--help` works without the file names a command needs.
    // A parse error still goes first.
    if (parsed->help()) {
        out << command.help;
        return kExitOk;
    }
    const int given = static_cast<int>(parsed->positional().size());
    if (given < command.minArgs)
        return io.usage(command.minArgs == 1 && command.maxArgs == 1
                            ? "needs one file name"
                            : "needs at least " + std::to_string(command.minArgs) + " arguments");
    // A negative maxArgs sets no upper limit. Otherwise the index maxArgs is the first argument
    // too many: with a maximum of 1 and two given, element 1 is named.
    if (command.maxArgs >= 0 && given > command.maxArgs)
        return io.usage("unexpected argument " + parsed->positional()[command.maxArgs]);
    return command.run(*parsed, io);
}

}  // namespace

// Returns the status so that a handler can report and leave in one statement.
int Io::fail(std::string_view reason) {
    err_ << kProgram << ' ' << command_ << ": " << reason << '\n';
    return kExitFailure;
}

void Io::tell(std::string_view text) {
    err_ << kProgram << ' ' << command_ << ": " << text << '\n';
}

int Io::usage(std::string_view reason) {
    err_ << kProgram << ' ' << command_ << ": " << reason << " (see " << kProgram << ' ' << command_
         << " --help)\n";
    return kExitUsage;
}

int dispatch(std::span<const Command* const> table, std::span<const std::string> args,
             std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kProgram << ": no command given (see " << kProgram << " --help)\n";
        return kExitUsage;
    }
    const std::string_view first = args[0];
    // `help` counts as a request for the overview only when it stands alone; with more words it is
    // handled below.
    if (first == "-h" || first == "--help" || (first == "help" && args.size() == 1)) {
        overview(table, out);
        return kExitOk;
    }
    if (first == "--version") {
        out << kProgram << ' ' << KT_CLI_VERSION << '\n';
        return kExitOk;
    }
    if (first == "help") {
        // Exactly one name must follow, so `help info repair` gives null here and is refused just
        // like an unknown name.
        const Command* command = args.size() == 2 ? findCommand(table, args[1]) : nullptr;
        if (!command) {
            err << kProgram << ": help takes the name of one command (see " << kProgram
                << " --help)\n";
            return kExitUsage;
        }
        out << command->help;
        return kExitOk;
    }
    const Command* command = findCommand(table, first);
    if (!command) {
        err << kProgram << ": unknown command " << first << " (see " << kProgram << " --help)\n";
        return kExitUsage;
    }
    // Drops the command's name, so the handler's positional arguments start at index 0.
    return runCommand(*command, args.subspan(1), out, err);
}

}  // namespace kt::cli
