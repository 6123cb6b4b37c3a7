/// Command-line parsing for kinetape-cli.
#include "tools/cli/args.h"

#include <algorithm>

namespace kt::cli {

// Sorts a command line into options and positional arguments in one pass from left to right,
// ending at the first mistake. parseArgs fills the ParsedArgs that it returns, and its duplicate
// check uses has() on what was gathered so far. The lookups scan the options in the order given,
// and their answers rest on names already matched against the option table.
bool ParsedArgs::has(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(),
                       [&](const Given& g) { return g.name == name; });
}

// An option that takes no value yields an empty string when given, which differs from none.
std::optional<std::string> ParsedArgs::value(std::string_view name) const {
    for (const Given& g : given_)
        if (g.name == name) return g.value;
    return std::nullopt;
}

std::vector<std::string> ParsedArgs::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const Given& g : given_)
        if (g.name == name) out.push_back(g.value);
    return out;
}

std::optional<ParsedArgs> parseArgs(std::span<const std::string> args,
                                    std::span<const OptionDef> options, std::string& error) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // After `--` even `--help` lands here. An empty argument is positional too, as it has no
        // leading dash.
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            parsed.positional_.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after the flag is set, so a mistake later on the line still makes
            // the whole parse fail.
            parsed.help_ = true;
            continue;
        }
        // Short options other than `-h` are unknown, so a positional such as `-5` has to come
        // after `--`.
        if (!arg.starts_with("--")) {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        }
        std::string_view name = arg.substr(2);
        std::optional<std::string> inlineValue;
        // Only the first `=` splits, so `--name=a=b` gives the value `a=b`. `--name=` gives an
        // empty value, which still counts as one.
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            inlineValue = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const auto plan = std::find_if(options.begin(), options.end(),
                                       [&](const OptionDef& o) { return o.name == name; });
        if (plan == options.end()) {
            error = "unknown option --" + std::string(name);
            return std::nullopt;
        }
        if (!plan->repeatable && parsed.has(plan->name)) {
            error = "option --" + std::string(name) + " given more than once";
            return std::nullopt;
        }
        std::string value;
        if (plan->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, even `--help`, and the
                // increment keeps the loop from reading it again.
                value = args[++i];
            } else {
                error = "option --" + std::string(name) + " needs a value";
                return std::nullopt;
            }
        } else if (inlineValue) {
            error = "option --" + std::string(name) + " takes no value";
            return std::nullopt;
        }
        // Stores the table's name, not the view into `args`. The characters behind the option
        // table must therefore outlive the result.
        parsed.given_.push_back({plan->name, std::move(value)});
    }
    return parsed;
}

}  // namespace kt::cli
