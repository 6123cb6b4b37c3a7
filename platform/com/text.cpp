/// Text conversions by iconv, with one cached converter per thread and direction.
#include "platform/com/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace kt::com {
namespace {

constexpr const char* kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

/// The converters this thread has opened, closed when the thread ends.
class ConverterCache {
public:
    ~ConverterCache() {
        for (auto& [key, cd] : open_)
            if (cd != kInvalid) iconv_close(cd);
    }

    /// A converter from `from` to `to`, reset to its initial state; kInvalid when
    /// iconv does not know one of the sets.
    iconv_t Get(const char* to, const char* from) {
        auto key = std::make_pair(std::string(to), std::string(from));
        auto it = open_.find(key);
        if (it == open_.end()) it = open_.emplace(std::move(key), iconv_open(to, from)).first;
        if (it->second != kInvalid) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        return it->second;
    }

    static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

private:
    std::map<std::pair<std::string, std::string>, iconv_t> open_;
};

ConverterCache& Cache() {
    thread_local ConverterCache cache;
    return cache;
}

/// Runs iconv over the whole input, calling `onBad` at every position iconv cannot
/// convert; onBad appends the replacement and returns how many input bytes to skip.
template <class OnBad>
void Convert(iconv_t cd, std::string_view in, std::string& out, OnBad onBad) {
    char* src = const_cast<char*>(in.data());  // iconv does not write its input
    std::size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        const int error = r == std::size_t(-1) ? errno : 0;
        out.append(buf, std::size_t(dst - buf));
        if (error == 0 || error == E2BIG) continue;
        // EILSEQ (invalid or unmappable) or EINVAL (incomplete at the end).
        std::size_t skip = onBad(std::string_view(src, srcLeft), out);
        skip = std::min(std::max<std::size_t>(skip, 1), srcLeft);
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state (stateful encodings).
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, std::size_t(dst - buf));
}

void AppendUnit(std::string& out, char16_t u) {
    char bytes[2];
    std::memcpy(bytes, &u, 2);
    out.append(bytes, 2);
}

std::u16string FromNativeBytes(const std::string& bytes) {
    std::u16string s(bytes.size() / 2, u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

/// The code point at the start of UTF-16 units and how many units it takes; an
/// unpaired surrogate is returned as itself.
std::pair<char32_t, std::size_t> CodePointAt(std::u16string_view s) {
    char16_t hi = s[0];
    if (hi >= 0xD800 && hi <= 0xDBFF && s.size() > 1 && s[1] >= 0xDC00 && s[1] <= 0xDFFF)
        return {0x10000 + ((char32_t(hi) - 0xD800) << 10) + (char32_t(s[1]) - 0xDC00), 2};
    return {hi, 1};
}

}  // namespace

std::string AnsiCodeset() {
    const char* cs = nl_langinfo(CODESET);
    if (!cs || !*cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0)
        return "UTF-8";
    return cs;
}

std::u16string DecodeText(std::string_view bytes, const char* codeset) {
    if (bytes.empty()) return {};
    iconv_t cd = Cache().Get(kUtf16Native, codeset);
    if (cd == ConverterCache::kInvalid) return std::u16string(bytes.size(), u'\uFFFD');
    std::string out;
    Convert(cd, bytes, out, [](std::string_view, std::string& o) {
        AppendUnit(o, u'\uFFFD');
        return std::size_t{1};
    });
    return FromNativeBytes(out);
}

std::string EncodeText(std::u16string_view text, const char* codeset,
                       const Unmappable& unmappable) {
    if (text.empty()) return {};
    std::string_view in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    iconv_t cd = Cache().Get(codeset, kUtf16Native);
    std::string out;
    auto onBad = [&](std::string_view rest, std::string& o) {
        std::u16string_view units(reinterpret_cast<const char16_t*>(rest.data()), rest.size() / 2);
        if (units.empty()) return rest.size();  // an odd byte cannot occur; skip it
        auto [cp, n] = CodePointAt(units);
        o += unmappable ? unmappable(cp) : std::string("?");
        return n * 2;
    };
    if (cd == ConverterCache::kInvalid) {
        // Nothing can be mapped: every character takes the replacement.
        while (!in.empty()) in.remove_prefix(onBad(in, out));
        return out;
    }
    Convert(cd, in, out, onBad);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) { return DecodeText(utf8, "UTF-8"); }

std::string Utf16ToUtf8(std::u16string_view utf16) {
    return EncodeText(utf16, "UTF-8", [](char32_t) { return std::string("\xEF\xBF\xBD"); });
}

std::u16string AnsiToUtf16(std::string_view ansi) {
    return DecodeText(ansi, AnsiCodeset().c_str());
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
    return EncodeText(utf16, AnsiCodeset().c_str());
}

}  // namespace kt::com
