/// A small streaming JSON writer for kinetape-cli's --json output.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace kt::cli {

/// Writes one JSON document, indented by two spaces, ending with a newline. Strings are
/// escaped; bytes that are not UTF-8 (a file name can hold any) become U+FFFD, so the output
/// stays valid JSON. The caller pairs begin and end calls and puts a key before each member.
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::uint64_t number);
    /// A number with `decimals` digits after the point.
    JsonWriter& value(double number, int decimals);
    JsonWriter& value(bool flag);
    JsonWriter& null();
    /// The value, or null when there is none.
    template <class T>
    JsonWriter& optional(const std::optional<T>& v) {
        return v ? value(*v) : null();
    }

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);
    void newline();
    void string(std::string_view text);

    std::ostream& out_;
    std::vector<bool> hasMembers_;  // per open object or array
    bool afterKey_ = false;
};

}  // namespace kt::cli
