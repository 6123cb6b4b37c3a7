/// The registry store's tree of keys and values, and the text form a root is kept in on disk.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace regstore {

/// Limits on names and nesting, checked by the calls and by the parser alike.
inline constexpr std::size_t kMaxKeyNameBytes = 255;
inline constexpr std::size_t kMaxValueNameBytes = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;

/// Orders and matches key and value names without regard to ASCII case.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
bool SameName(std::string_view a, std::string_view b);

struct RegValue {
    std::string name;  // "" is the key's unnamed default value
    DWORD type = 0;
    std::string data;  // the bytes exactly as set
};

/// A key: its values in the order they were first set, its subkeys sorted by name.
struct RegNode {
    std::vector<RegValue> values;
    std::map<std::string, std::unique_ptr<RegNode>, NameLess> subkeys;

    RegNode clone() const;
    RegValue* findValue(std::string_view name);
    RegNode* findSubkey(std::string_view name);
};

/// Where and why a text did not parse.
struct ParseError {
    int line = 0;
    std::string reason;
};

/// The text form of one root: a short explanatory header, the root's own values,
/// then one "[key\path]" section per key in sorted order, parents first.
std::string FormatRegistryText(const RegNode& root, std::string_view rootName);

/// Reads the text form into root (which should be empty). Accepts what
/// FormatRegistryText writes plus what a person editing it is likely to write
/// (CR LF line ends, a UTF-8 byte order mark, comments, hex DWORDs). Returns false
/// and fills error when the text cannot be read unambiguously.
bool ParseRegistryText(std::string_view text, RegNode& root, ParseError& error);

/// Reads what can be read of the text into root (which should be empty) and lists the lines
/// that cannot, in order: a line that does not read, a value named twice in one key (the
/// first is kept), and the values after a key line that does not read.
std::vector<ParseError> ParseRegistryTextKeeping(std::string_view text, RegNode& root);

}  // namespace regstore
