/// Text conversions between UTF-16 automation text, UTF-8 and the "ANSI" code page
/// (the locale's character set), by iconv.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace kt::com {

/// The character set that "ANSI" text is in: the locale's (nl_langinfo(CODESET)
/// after the program's setlocale). When the locale is C/POSIX, whose character
/// set is plain ASCII, ANSI is taken to be UTF-8 so that Japanese names survive.
PLATFORM_API std::string AnsiCodeset();

/// Turns a character that the target character set cannot hold into the bytes
/// written in its place (for example "?" or a numeric character reference).
using Unmappable = std::function<std::string(char32_t codePoint)>;

/// Decodes bytes in `codeset` into UTF-16. Bytes that are not valid in the
/// character set become U+FFFD, one per offending byte; an unknown codeset
/// decodes every byte as U+FFFD.
PLATFORM_API std::u16string DecodeText(std::string_view bytes, const char* codeset);

/// Encodes UTF-16 into `codeset`. A character the set cannot hold, or an unpaired
/// surrogate, is written as `unmappable` returns it ("?" when none is given).
PLATFORM_API std::string EncodeText(std::u16string_view text, const char* codeset,
                                    const Unmappable& unmappable = {});

/// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD.
PLATFORM_API std::u16string Utf8ToUtf16(std::string_view utf8);
PLATFORM_API std::string Utf16ToUtf8(std::u16string_view utf16);

/// ANSI <-> UTF-16. Characters the ANSI set cannot hold become "?", as the
/// platform's default character does.
PLATFORM_API std::u16string AnsiToUtf16(std::string_view ansi);
PLATFORM_API std::string Utf16ToAnsi(std::u16string_view utf16);

}  // namespace kt::com
