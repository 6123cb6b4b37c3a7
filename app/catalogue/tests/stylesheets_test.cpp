/// Tests of the delivered stylesheets and the page sets they make.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/catalogue/index_xml.h"
#include "app/catalogue/pages.h"
#include "app/catalogue/paths.h"
#include "app/catalogue/tests/catalogue_fixture.h"
#include "formats/tests/dv_test_support.h"
#include "platform/com/text.h"
#include "platform/xml/xml.h"

namespace kt::catalogue::testing {
namespace {

using formats::testing::haveTool;
using formats::testing::runTool;
using kt::xml::XmlDocument;

class StylesheetTest : public CatalogueTest {
protected:
    /// Writes the index of the scene list for video and returns the base path.
    std::string Catalogue(const std::string& video) {
        std::string base = CatalogueBasePath(video).value_or("no catalogue folder");
        fs::create_directories(base);
        EXPECT_TRUE(WriteIndexXML(base + "/_video.xml", video).ok());
        return base;
    }
    /// The pages of a page set for video, which must all succeed; the base path.
    std::string WriteSet(int pageSet, const std::string& video) {
        std::string base = Catalogue(video);
        FakeHost host;
        WritePageSet(pageSet, base, host, FileName(video));
        EXPECT_TRUE(host.messages.empty());
        return base;
    }
    /// Reads a page back: Shift_JIS with CR LF, one XML tree, nothing HTML misreads; an HTML
    /// page opens with its document type, anything else is XML in ASCII.
    XmlDocument ReadPage(const std::string& path, bool html = true) {
        std::string bytes = Read(path);
        if (bytes.size() < 2) {
            ADD_FAILURE() << path << " is empty";
            return XmlDocument::Create("failed");
        }
        EXPECT_EQ(bytes.rfind("<?xml", 0), std::string::npos) << path;
        if (html) {
            EXPECT_EQ(bytes.rfind("<!DOCTYPE html>\r\n<html", 0), 0u) << path;
        } else {
            EXPECT_EQ(bytes.find("<!DOCTYPE"), std::string::npos) << path;
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x80;
            })) << path;
        }
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << path;
        for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1))
            EXPECT_EQ(bytes[i - 1], '\r') << path << " at " << i;
        std::string text = kt::com::Utf16ToUtf8(kt::com::DecodeText(bytes, "CP932"));
        if (html) {
            // An HTML parser reads <div/> as an open <div>: only void elements may be empty.
            static const std::set<std::string> kVoid = {"br", "hr", "img", "meta", "link", "input"};
            for (std::size_t end = text.find("/>"); end != std::string::npos;
                 end = text.find("/>", end + 2)) {
                std::size_t open = text.rfind('<', end);
                std::size_t nameEnd = text.find_first_of(" />", open + 1);
                std::string name = text.substr(open + 1, nameEnd - open - 1);
                EXPECT_TRUE(kVoid.count(name)) << path << ": <" << name << "/>";
            }
            EXPECT_NE(text.find("charset=Shift_JIS"), std::string::npos) << path;
        }
        auto doc = XmlDocument::LoadString(text, path);
        EXPECT_TRUE(doc.ok()) << doc.error().message;
        return doc.ok() ? std::move(doc).value() : XmlDocument::Create("failed");
    }
    static std::vector<std::string> Values(const XmlDocument& doc, const char* xpath) {
        std::vector<std::string> values;
        auto nodes = doc.SelectNodes(xpath);
        EXPECT_TRUE(nodes.ok()) << xpath;
        if (nodes) {
            for (const auto& n : *nodes) values.push_back(n.Text());
        }
        return values;
    }
    using Strings = std::vector<std::string>;
};

TEST_F(StylesheetTest, StaticPageShowsEveryThumbnailOfEveryScene) {
    TwoScenes();
    std::string base = WriteSet(1, Path("trip.avi"));
    XmlDocument page = ReadPage(base + ".htm");
    EXPECT_EQ(Values(page, "//img/@src"),
              (Strings{"./trip/_images/0.jpg", "./trip/_images/20000.jpg",
                       "./trip/_images/40000.jpg", "./trip/_images/60000.jpg"}));
    EXPECT_EQ(Values(page, "//img/@alt"), (Strings{"0ms", "20000ms", "40000ms", "60000ms"}));
    EXPECT_EQ(Values(page, "//img[1]/@width")[0], "90");
    EXPECT_EQ(Values(page, "//div[@class='scene']/p"),
              (Strings{"05年03月12日(10時15分30秒) 撮影 [TC 01:23:45:15]",
                       "05年03月12日(11時02分07秒) 撮影 [TC 01:24:45:15]"}));
    EXPECT_FALSE(fs::exists(base + "/_video.htm"));
}

TEST_F(StylesheetTest, PlaybackSetLinksTheCaptureThePlaylistAndTheScenes) {
    TwoScenes();
    std::string base = WriteSet(2, Path("trip.avi"));
    XmlDocument main = ReadPage(base + ".htm");
    EXPECT_EQ(Values(main, "//p[@class='play']/a/@href"),
              (Strings{"./trip.avi", "./trip/_video.asx", "./trip/_video.htm"}));
    EXPECT_EQ(Values(main, "//tr/td[1]/a/@href"),
              (Strings{"./trip/_video.htm#scene1", "./trip/_video.htm#scene2"}));
    EXPECT_EQ(Values(main, "//tr/td[2]"), (Strings{"0:00:00", "0:01:00"}));
    EXPECT_EQ(Values(main, "//tr/td[3]"), (Strings{"01:23:45:15", "01:24:45:15"}));
    EXPECT_EQ(Values(main, "//img/@src").size(), 4u);

    XmlDocument video = ReadPage(base + "/_video.htm");
    EXPECT_EQ(Values(video, "//body/p[1]/a/@href"),
              (Strings{"../trip.avi", "./_video.asx", "../trip.htm"}));
    EXPECT_EQ(Values(video, "//div/@id"), (Strings{"scene1", "scene2"}));
    EXPECT_EQ(Values(video, "//img/@src")[3], "./_images/60000.jpg");

    XmlDocument asx = ReadPage(base + "/_video.asx", false);
    EXPECT_EQ(asx.Root().Name(), "ASX");
    EXPECT_EQ(Values(asx, "/ASX/ENTRY/REF/@HREF"), (Strings{"../trip.avi", "../trip.avi"}));
    EXPECT_EQ(Values(asx, "/ASX/ENTRY/STARTTIME/@VALUE"),
              (Strings{"00:00:00.000", "00:01:00.000"}));
    EXPECT_EQ(Values(asx, "/ASX/ENTRY/DURATION/@VALUE"), (Strings{"00:01:00.000"}));
    EXPECT_EQ(Values(asx, "/ASX/ENTRY/TITLE")[1], "Scene 2 - 05-03-12 11:02:07 (TC 01:24:45:15)");
}

TEST_F(StylesheetTest, StylesheetPagesEncodeNamesInLinks) {
    AddScene(83500, 1000, "00000000", {5, 3, 12, 10, 15, 30}).thumbCount = 1;
    sceneList[0].thumbTimes[0] = 83500;
    std::string base = WriteSet(2, Path("a&b #1 %41 ?x 撮影.avi"));
    const std::string name = "a%26b%20%231%20%2541%20%3Fx%20%E6%92%AE%E5%BD%B1";
    XmlDocument main = ReadPage(base + ".htm");
    EXPECT_EQ(Values(main, "//img/@src"), (Strings{"./" + name + "/_images/83500.jpg"}));
    EXPECT_EQ(Values(main, "//p[@class='play']/a/@href")[0], "./" + name + ".avi");
    EXPECT_EQ(Values(main, "//h1")[0], "サムネール一覧 : a&b #1 %41 ?x 撮影");
    XmlDocument asx = ReadPage(base + "/_video.asx", false);
    EXPECT_EQ(Values(asx, "/ASX/ENTRY/REF/@HREF"), (Strings{"../" + name + ".avi"}));
    EXPECT_EQ(Values(asx, "/ASX/ENTRY/STARTTIME/@VALUE"), (Strings{"00:01:23.500"}));
}

TEST_F(StylesheetTest, LinksUseTheVideoFilesOwnName) {
    // An upper-case ".AVI" or a raw DV file: the links name the file as it is.
    TwoScenes();
    const struct {
        const char* video;
        const char* base;
    } cases[] = {{"TRIP.AVI", "TRIP_AVI"}, {"tape.dv", "tape"}, {"trip.avi", "trip"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        const std::string video = c.video, base = c.base;
        const std::string path = WriteSet(2, Path(video));
        EXPECT_EQ(path, Path(base));
        XmlDocument main = ReadPage(path + ".htm");
        EXPECT_EQ(
            Values(main, "//p[@class='play']/a/@href"),
            (Strings{"./" + video, "./" + base + "/_video.asx", "./" + base + "/_video.htm"}));
        EXPECT_EQ(Values(main, "//img/@src")[0], "./" + base + "/_images/0.jpg");
        XmlDocument scenes = ReadPage(path + "/_video.htm");
        EXPECT_EQ(Values(scenes, "//body/p[1]/a/@href"),
                  (Strings{"../" + video, "./_video.asx", "../" + base + ".htm"}));
        XmlDocument asx = ReadPage(path + "/_video.asx", false);
        EXPECT_EQ(Values(asx, "/ASX/ENTRY/REF/@HREF"), (Strings{"../" + video, "../" + video}));
    }
    // Without the name (a stylesheet run by hand, say) the links guess it from media.
    const std::string base = Catalogue(Path("TRIP.AVI"));
    FakeHost host;
    ASSERT_TRUE(TransformIndex(base + "/_video.xml", XslFolder() + "/" + asxXslFilename,
                               base + "/_video.asx", host));
    EXPECT_EQ(Values(ReadPage(base + "/_video.asx", false), "/ASX/ENTRY/REF/@HREF")[0],
              "../TRIP_AVI.avi");
}

TEST_F(StylesheetTest, XmlOutputsAreWellFormedForParsersThatDidNotWriteThem) {
    if (!haveTool("xmllint")) GTEST_SKIP() << "xmllint is not on PATH (libxml2-utils)";
    const bool python = haveTool("python3");
    // Names of every kind a user may give: Japanese (a character Shift_JIS holds in two bytes
    // whose second is "\"), half-width katakana, characters Shift_JIS lacks, a character
    // beyond the 16-bit plane, signs that differ between Shift_JIS tables, spaces of other
    // kinds and characters special to XML.
    const char* names[] = {
        "旅行 表示 ソ 撮影", "ｶﾀｶﾅ ﾃｽﾄ",        "café naïve",
        "𠮷野家 😀",          "～ ∥ － ¢ £ ¬ ①", "no break　wide",
        "a&b <c> \"d\" 'e'", "¥100 ‾",          "é Å Ω",
        "line sep",          "plain",
    };
    TwoScenes();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string base = WriteSet(2, Path(std::string(name) + ".avi"));
        const std::string asx = base + "/_video.asx";
        const auto lint = runTool({"xmllint", "--noout", asx});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
        if (python) {
            const auto expat = runTool({"python3", "-c",
                                        "import sys, xml.parsers.expat as e\n"
                                        "p = e.ParserCreate()\n"
                                        "titles = []\n"
                                        "p.CharacterDataHandler = titles.append\n"
                                        "p.ParseFile(open(sys.argv[1], 'rb'))\n"
                                        "sys.stdout.write(''.join(titles).split('\\n')[0])\n",
                                        asx});
            EXPECT_EQ(expat.exitCode, 0) << expat.err;
            EXPECT_EQ(expat.out, name) << "the title reads back as the name";
        }
        // Our own reader sees the same title and the same link.
        XmlDocument read = ReadPage(asx, false);
        EXPECT_EQ(Values(read, "/ASX/TITLE")[0], name);
        fs::remove_all(base);
    }
}

TEST_F(StylesheetTest, AnEmptySceneListGivesCompletePages) {
    std::string base = Catalogue(Path("trip.avi"));
    FakeHost host;
    WritePageSet(2, base, host);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(Values(ReadPage(base + ".htm"), "//body/p[last()]"),
              (Strings{"シーンがありません。"}));
    EXPECT_TRUE(ReadPage(base + "/_video.asx", false).SelectNodes("//ENTRY")->empty());
    WritePageSet(1, base, host);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(ReadPage(base + ".htm").SelectNodes("//img")->empty());
}

TEST_F(StylesheetTest, AFailingStylesheetWarnsAndTheNextOnesStillRun) {
    TwoScenes();
    std::string base = Catalogue(Path("trip.avi"));
    Write("trip.htm", "previous main page");
    Write("ill-formed.xsl", "<xsl:stylesheet version=\"1.0\">");
    Write("two-roots.xsl",
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
          "<xsl:template match=\"/\"><a>1</a><b>2</b></xsl:template></xsl:stylesheet>");
    const char* failing[] = {"missing.xsl", "ill-formed.xsl", "two-roots.xsl"};
    for (const char* file : failing) {
        fs::remove(base + "/_video.htm");
        xslFilename = StylesheetName(file);
        FakeHost host;
        WritePageSet(2, base, host);
        ASSERT_EQ(host.messages.size(), 1u) << file;
        EXPECT_EQ(host.messages[0].first, kXmlModuleError);
        EXPECT_EQ(Read(Path("trip.htm")), "previous main page") << file;
        EXPECT_TRUE(fs::exists(base + "/_video.htm")) << file;
        EXPECT_TRUE(fs::exists(base + "/_video.asx")) << file;
    }
    // All three failing: three warnings, one per output.
    xslFilename = videoXslFilename = asxXslFilename = StylesheetName("missing.xsl");
    FakeHost host;
    WritePageSet(2, base, host);
    EXPECT_EQ(host.messages.size(), 3u);
    // An index that is not there fails every page the same way.
    fs::remove(base + "/_video.xml");
    FakeHost noIndex;
    WritePageSet(1, base, noIndex);
    EXPECT_EQ(noIndex.messages.size(), 1u);
    EXPECT_EQ(Read(Path("trip.htm")), "previous main page");
}

TEST_F(StylesheetTest, UnknownPageSetWritesNothing) {
    std::string base = Catalogue(Path("trip.avi"));
    FakeHost host;
    for (int set : {-1, 3}) WritePageSet(set, base, host);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(fs::exists(base + ".htm"));
}

}  // namespace
}  // namespace kt::catalogue::testing
