/// Tests of the built-in page, the page text and the page writers' failures.
#include "app/catalogue/pages.h"

#include <gtest/gtest.h>

#include "app/catalogue/index_xml.h"
#include "app/catalogue/paths.h"
#include "app/catalogue/tests/catalogue_fixture.h"

namespace kt::catalogue::testing {
namespace {

TEST_F(CatalogueTest, BuiltInPageIsWrittenByteForByte) {
    // The index comes from stored data and not from WriteIndexXML, so a fault in the index writer
    // cannot show up here.
    std::string index = Write("_video.xml", Data("two_scenes.xml"));
    FakeHost host;
    ASSERT_TRUE(WriteDefaultHTML(index, Path("trip.htm"), host));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(Read(Path("trip.htm")), Data("two_scenes.htm"));
}

TEST_F(CatalogueTest, BuiltInPageOfAnEmptyIndexHasHeadAndFooterOnly) {
    ASSERT_TRUE(WriteIndexXML(Path("_video.xml"), Path("trip.avi")).ok());
    siteBaseUrl = "https://example.test/a?b=1&c=\"2\"";
    FakeHost host;
    ASSERT_TRUE(WriteDefaultHTML(Path("_video.xml"), Path("trip.htm"), host));
    std::string page = Read(Path("trip.htm"));
    // The head does not depend on the scenes, so the page of two scenes supplies it, cut before
    // its first paragraph.
    std::string expected = Data("two_scenes.htm");
    expected = expected.substr(0, expected.find("<p>"));  // the five head lines
    // The address is escaped for the attribute: "&" becomes "&amp;" and each quote "&quot;". Lines
    // end in CR LF.
    expected +=
        "<p><small><a href=\"https://example.test/a?b=1&amp;c=&quot;2&quot;\" "
        "target=\"_blank\">Voskari</a></small></p>\r\n</body></html>\r\n";
    EXPECT_EQ(page, expected);
}

TEST_F(CatalogueTest, BuiltInPageEscapesNamesForHtmlAndUrls) {
    // No plan runs here, so the count is set by hand; one thumbnail is enough to get an img
    // element.
    AddScene(0, 1000, "00000000", {5, 3, 12, 10, 15, 30}).thumbCount = 1;
    const std::string video = Path("a&b <\"c'> #1 %41 ?x $(rm -rf y);.avi");
    fs::create_directory(StripAviExtension(video));
    std::string index = StripAviExtension(video) + "/_video.xml";
    ASSERT_TRUE(WriteIndexXML(index, video).ok());
    FakeHost host;
    ASSERT_TRUE(WriteDefaultHTML(index, Path("page.htm"), host));
    std::string page = Read(Path("page.htm"));
    // Two escapings meet in src. For the URL "#", "%" and "?" are percent-encoded, so "%41"
    // becomes "%2541" and is not read back as "A". For HTML "&", "<", ">" and the double quote
    // become entities; the apostrophe can stay because the attribute stands in double quotes.
    EXPECT_NE(page.find("<img src=\"./a&amp;b &lt;&quot;c'&gt; %231 %2541 %3Fx $(rm -rf y);"
                        "/_images/0.jpg\" alt=\"0ms\""),
              std::string::npos)
        << page;
}

TEST(PageText, ShiftJisWithReferencesForWhatItCannotHold) {
    const struct {
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {"a\\b~c", "a\\b~c"},
        {"撮影ｶ①髙", "\x8e\x42\x89\x65\xb6\x87\x40\xfb\xfc"},
        {"～", "\x81\x60"},
        // These would read back as other characters: "\", "~", "～", "－".
        {"¥‾〜−", "&#165;&#8254;&#12316;&#8722;"},
        {"𠮷é", "&#134071;&#233;"},
        {"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},
    };
    // A reference holds the decimal code point, so a character beyond U+FFFF gives one reference
    // and not two: U+20BB7 is 134071. A line feed becomes CR LF, but one that already follows a CR
    // is not doubled.
    for (const auto& c : cases) EXPECT_EQ(EncodePageText(c.utf8), c.bytes) << c.utf8;
}

TEST(PageText, EscapesForHtmlAndUrls) {
    EXPECT_EQ(EscapeHtml("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
    // "&" passes through here and is left to EscapeHtml. Text outside ASCII also stays as it is,
    // while control characters are encoded.
    EXPECT_EQ(EscapeUrlPath("#1 %20?a\\b\x01&撮"), "%231 %2520%3Fa%5Cb%01&撮");
}

TEST_F(CatalogueTest, PageWriterFailuresWarnAndKeepThePreviousPage) {
    const std::string good = Write("good.xml", Data("two_scenes.xml"));
    const std::string page = Write("trip.htm", "previous page");
    // The two clipped indexes are well-formed and each lacks a single element, size or date. The
    // last case has a good index but uses the page file as a folder.
    const struct {
        const char* what;
        std::string index;
        std::string pagePath;
    } cases[] = {
        {"missing index", Path("missing.xml"), page},
        {"ill-formed index", Write("bad.xml", "<thumbnails><prop>"), page},
        {"no size",
         Write("nosize.xml",
               "<thumbnails><prop><folder>f</folder><imagefolder>i"
               "</imagefolder><extension>jpg</extension></prop>"
               "<clips/></thumbnails>"),
         page},
        {"clip without date",
         Write("nodate.xml",
               "<thumbnails><prop><folder>f</folder><size width=\"1\" height=\"1\"/>"
               "<imagefolder>i</imagefolder><extension>jpg</extension></prop>"
               "<clips><clip><timecode>x</timecode></clip></clips></thumbnails>"),
         page},
        {"unwritable folder", good, page + "/child.htm"},
    };
    for (const auto& c : cases) {
        // A new host for each case, so that the one message expected is its own.
        FakeHost host;
        EXPECT_FALSE(WriteDefaultHTML(c.index, c.pagePath, host)) << c.what;
        ASSERT_EQ(host.messages.size(), 1u) << c.what;
        EXPECT_EQ(host.messages[0].first, kXmlModuleError);
        EXPECT_EQ(host.messages[0].second, MessageIcon::Warning);
        // Checked after each case, so a page must not be emptied or partly written before the
        // failure is found.
        EXPECT_EQ(Read(page), "previous page") << c.what;
    }
}

}  // namespace
}  // namespace kt::catalogue::testing
