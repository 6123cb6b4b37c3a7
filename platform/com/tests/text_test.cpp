/// GUID text, automation strings (null versus empty) and the text conversions.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/com/com.h"

namespace {

using kt::com::BStr;

// Checks GUID text, raw BSTR functions, the owning BStr wrapper and conversions between UTF-16 and
// byte encodings. Tests that allocate a raw BSTR free it themselves, while a BStr frees its own
// unless detached. Tests that depend on the ANSI character set run in a fixture that saves the
// process-wide locale before the body and restores it afterwards.
TEST(Guid, ParsesAndPrintsTheBracedForm) {
    const struct {
        const char* text;
        const char* printed;  // null: not a GUID
    } cases[] = {
        {"{00020400-0000-0000-C000-000000000046}", "{00020400-0000-0000-C000-000000000046}"},
        {"{61c1afa4-6cb8-482f-b76a-9bce06c0a03f}", "{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}"},
        {"{61C1afA4-6CB8-482F-B76A-9BCE06C0A03F}", "{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}"},
        {"61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F", nullptr},
        {"{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03}", nullptr},
        {"{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03FF}", nullptr},
        {"{61C1AFA4-6CB8-482F-B76A9-BCE06C0A03F}", nullptr},
        {"{G1C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}", nullptr},
        {"{61C1AFA4-6CB8-482F-B76A-9BCE06C0A0 F}", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto g = ParseGuid(c.text);
        if (!c.printed) {
            EXPECT_FALSE(g) << c.text;
            continue;
        }
        // Fatal on failure, because the lines below dereference the result.
        ASSERT_TRUE(g) << c.text;
        EXPECT_EQ(FormatGuid(*g), c.printed);
        EXPECT_EQ(*g, *ParseGuid(FormatGuid(*g)));
    }
    EXPECT_EQ(*ParseGuid("{00020400-0000-0000-C000-000000000046}"), IID_IDispatch);

    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39.
    OLECHAR text[39];
    // A buffer one unit short yields 0, not truncated text.
    EXPECT_EQ(StringFromGUID2(IID_IDispatch, text, 38), 0);
    ASSERT_EQ(StringFromGUID2(IID_IDispatch, text, 39), 39);
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, IID_IDispatch);
    EXPECT_EQ(CLSIDFromString(u"IDispatch", &back), CO_E_CLASSSTRING);
}

TEST(Bstr, NullIsDistinctFromEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    SysFreeString(empty);
    SysFreeString(nullptr);  // allowed

    BStr null, allocated(u"");
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(allocated.IsNull());
    // The views compare equal, so code that must tell null from empty has to ask IsNull.
    EXPECT_EQ(null.View(), allocated.View());
    EXPECT_TRUE(BStr(null).IsNull());        // a copy of null stays null
    EXPECT_FALSE(BStr(allocated).IsNull());  // and of empty stays allocated
}

TEST(Bstr, KeepsLengthEmbeddedNulsAndTerminator) {
    // The explicit length carries the text past its embedded nul; 3 units of 2 bytes give the byte
    // length 6.
    BSTR s = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(std::u16string_view(s, 3), std::u16string_view(u"a\0b", 3));
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);

    // A null source gives zeroed units; the fifth unit compared is the terminator after the four
    // requested.
    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(std::u16string_view(zeroed, 5), std::u16string_view(u"\0\0\0\0\0", 5));
    SysFreeString(zeroed);

    // The byte length stays 3, while the length in units rounds down: 3 / 2 = 1.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    SysFreeString(odd);
}

TEST(Bstr, ReallocatesFromItsOwnText) {
    BSTR s = SysAllocString(u"capture.avi");
    // Offset 8 skips "capture.", leaving "avi". The new text must be copied before the old string
    // is freed.
    ASSERT_TRUE(SysReAllocString(&s, s + 8));  // the source lies inside the old string
    EXPECT_EQ(kt::com::BstrView(s), u"avi");
    ASSERT_TRUE(SysReAllocStringLen(&s, s, 2));
    EXPECT_EQ(kt::com::BstrView(s), u"av");
    // A null source succeeds and leaves the null BSTR; a null destination, tried below, fails.
    ASSERT_TRUE(SysReAllocString(&s, nullptr));
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));

    BStr owned(u"old");
    // Put empties the wrapper first, so storing a new string through the slot leaks nothing.
    BSTR* slot = owned.Put();  // frees "old"
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(u"new");
    EXPECT_EQ(owned, u"new");
    // Ownership moves to raw, which must now be freed by hand.
    BSTR raw = owned.Detach();
    EXPECT_TRUE(owned.IsNull());
    SysFreeString(raw);
}

TEST(Text, Utf8RoundTripsAndReplacesWhatIsInvalid) {
    // The last character lies outside the 16-bit range: a surrogate pair in UTF-16, four bytes in
    // UTF-8.
    const std::string japanese = "撮影 ﾒｿｯﾄﾞ 04年05月06日 𠮷";
    const std::u16string wide = kt::com::Utf8ToUtf16(japanese);
    EXPECT_EQ(wide, u"撮影 ﾒｿｯﾄﾞ 04年05月06日 𠮷");
    EXPECT_EQ(kt::com::Utf16ToUtf8(wide), japanese);
    EXPECT_EQ(kt::com::BStr::FromUtf8(japanese).ToUtf8(), japanese);

    // The literal is split because "\xFFb" would read as one longer hex escape.
    EXPECT_EQ(kt::com::Utf8ToUtf16("a\xFF"
                                   "b"),
              u"a\uFFFDb");
    // Two bytes of a three-byte sequence remain; each is replaced on its own, hence two U+FFFD.
    EXPECT_EQ(kt::com::Utf8ToUtf16("a\xE6\x92"), u"a\uFFFD\uFFFD");  // cut short
    // A high surrogate with no low one after it; the final 0 ends the string for the view.
    const char16_t lone[] = {u'a', char16_t(0xD800), u'b', 0};
    EXPECT_EQ(kt::com::Utf16ToUtf8(lone),
              "a\xEF\xBF\xBD"
              "b");
}

/// Runs the body under a locale and puts the program's locale back after.
class LocaleTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test body early, so later tests don't inherit the locale.
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }
    bool Use(const char* locale) { return std::setlocale(LC_ALL, locale) != nullptr; }

private:
    // A null locale only queries. The name is copied because later setlocale calls may overwrite
    // the returned buffer.
    std::string saved_ = std::setlocale(LC_ALL, nullptr);
};

TEST_F(LocaleTest, AnsiIsUtf8UnderTheCLocaleAndKeepsJapanese) {
    const std::string name = "04年05月06日12時34分56秒 撮影.avi";
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        ASSERT_TRUE(Use(locale)) << locale;
        EXPECT_EQ(kt::com::AnsiCodeset(), "UTF-8") << locale;
        BStr b = BStr::FromAnsi(name);
        EXPECT_EQ(b.View(), u"04年05月06日12時34分56秒 撮影.avi") << locale;
        EXPECT_EQ(b.ToAnsi(), name) << locale;
    }
}

TEST(Text, EncodesIntoOtherCharacterSets) {
    EXPECT_EQ(kt::com::EncodeText(u"撮影", "SHIFT_JIS"), "\x8E\x42\x89\x65");
    EXPECT_EQ(kt::com::DecodeText("\x8E\x42\x89\x65", "SHIFT_JIS"), u"撮影");
    // Half-width katakana take one byte each here: five characters, five bytes.
    EXPECT_EQ(kt::com::EncodeText(u"ﾒｿｯﾄﾞ", "SHIFT_JIS"), "\xD2\xBF\xAF\xC4\xDE");

    // What the set cannot hold goes through the caller's replacement, by code point.
    auto reference = [](char32_t cp) { return "&#" + std::to_string(unsigned(cp)) + ";"; };
    // U+D55C is 54620 and U+20BB7 is 134071. The surrogate pair reaches the callback as one code
    // point, so it gives one reference, not two.
    EXPECT_EQ(kt::com::EncodeText(u"a한𠮷b", "SHIFT_JIS", reference), "a&#54620;&#134071;b");
    EXPECT_EQ(kt::com::EncodeText(u"a한b", "SHIFT_JIS"), "a?b");

    // A character set iconv does not know maps nothing.
    EXPECT_EQ(kt::com::EncodeText(u"ab", "NO-SUCH-SET"), "??");
    // Decoding replaces per byte, so two bytes give two U+FFFD.
    EXPECT_EQ(kt::com::DecodeText("ab", "NO-SUCH-SET"), u"\uFFFD\uFFFD");
    EXPECT_EQ(kt::com::DecodeText("", "SHIFT_JIS"), u"");
}

}  // namespace
