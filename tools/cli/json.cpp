/// A small streaming JSON writer.
#include "tools/cli/json.h"

#include <cmath>
#include <cstdio>

namespace kt::cli {

namespace {

/// Length of the UTF-8 sequence at `s[i]`, or 0 when the bytes there are not one (overlong
/// forms, surrogates and code points past U+10FFFF included).
std::size_t utf8Length(std::string_view s, std::size_t i) {
    // The cast keeps bytes of 0x80 and above positive, so the range tests below hold where char is
    // signed.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 fall through to the refusal, as they could begin only overlong pairs; C2 80,
    // which is U+0080, is the smallest pair accepted.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, which also keeps b(k) inside the
    // view in the loop below.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // The lead byte alone does not settle these: E0 80 80 decodes to 0, ED A0 80 to the surrogate
    // U+D800 and F4 90 80 80 to 0x110000, and all three are refused.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && cp < 0x10000) ||
        cp > 0x10FFFF)
        return 0;
    return n;
}

}  // namespace

void JsonWriter::newline() {
    out_ << '\n';
    for (std::size_t i = 0; i < hasMembers_.size(); ++i) out_ << "  ";
}

void JsonWriter::beforeValue() {
    // key() has already written the comma and indent of this member, so its value follows the
    // colon directly.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // With nothing open this is the root value, which takes neither comma nor indent.
    if (hasMembers_.empty()) return;
    if (hasMembers_.back()) out_ << ',';
    hasMembers_.back() = true;
    newline();
}

void JsonWriter::open(char bracket) {
    beforeValue();
    out_ << bracket;
    hasMembers_.push_back(false);
}

void JsonWriter::close(char bracket) {
    // Read before the pop, while newline() runs after it and so indents to the parent's depth,
    // where the bracket belongs. A container without members closes on the same line, as [] or {}.
    const bool any = hasMembers_.back();
    hasMembers_.pop_back();
    if (any) newline();
    out_ << bracket;
    if (hasMembers_.empty()) out_ << '\n';
}

JsonWriter& JsonWriter::beginObject() {
    open('{');
    return *this;
}
JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}
JsonWriter& JsonWriter::beginArray() {
    open('[');
    return *this;
}
JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    string(name);
    out_ << ": ";
    afterKey_ = true;
    return *this;
}

void JsonWriter::string(std::string_view text) {
    out_ << '"';
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        if (n == 0) {
            out_ << "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out_ << text.substr(i, n);
        } else if (c == '"' || c == '\\') {
            out_ << '\\' << static_cast<char>(c);
        } else if (c == '\n') {
            out_ << "\\n";
        } else if (c == '\t') {
            out_ << "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out_ << esc;
        } else {
            out_ << static_cast<char>(c);
        }
        i += n;
    }
    out_ << '"';
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    string(text);
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    beforeValue();
    out_ << number;
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    beforeValue();
    out_ << number;
    return *this;
}

JsonWriter& JsonWriter::value(double number, int decimals) {
    beforeValue();
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(number)) {
        out_ << "null";
        return *this;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    out_ << text;
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    out_ << (flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ << "null";
    return *this;
}

}  // namespace kt::cli
