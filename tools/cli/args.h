/// Command-line parsing for kinetape-cli: the options a command takes, and what was given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt::cli {

/// One option of a command: its long name without the dashes, and whether it takes a value
/// (`--name VALUE` or `--name=VALUE`).
struct OptionDef {
    std::string_view name;
    bool takesValue = false;
    bool repeatable = false;  ///< may be given more than once (values kept in order)
};

/// What the command line gave: options in the order they came, and the positional arguments.
class ParsedArgs {
public:
    struct Given {
        std::string_view name;
        std::string value;
    };

    bool has(std::string_view name) const;
    /// The value of an option given once, none when it was not given.
    std::optional<std::string> value(std::string_view name) const;
    /// Every value of a repeatable option, in order.
    std::vector<std::string> values(std::string_view name) const;
    const std::vector<std::string>& positional() const { return positional_; }
    bool help() const { return help_; }

private:
    friend std::optional<ParsedArgs> parseArgs(std::span<const std::string>,
                                               std::span<const OptionDef>, std::string&);
    std::vector<Given> given_;
    std::vector<std::string> positional_;
    bool help_ = false;
};

/// Parses `args` (after the command name) against `options`. `-h` and `--help` are always
/// known; `--` ends the options; a lone `-` is positional. On a wrong option, a missing value
/// or an option given twice that may not be, returns none with a one-line reason in `error`.
std::optional<ParsedArgs> parseArgs(std::span<const std::string> args,
                                    std::span<const OptionDef> options, std::string& error);

}  // namespace kt::cli
