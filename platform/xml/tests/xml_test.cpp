/// Tests of the XML service: loading, XPath, building and saving, XSLT and its sandbox.
#include "platform/xml/xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using kt::xml::SaveOptions;
using kt::xml::XmlDocument;
using kt::xml::XmlNode;
using kt::xml::XsltStylesheet;
namespace fs = std::filesystem;

/// A fresh folder per test, removed afterwards.
class XmlTest : public ::testing::Test {
protected:
    // Runs the XML service against real files in a temporary folder that each test gets for
    // itself. Tests write their input there, load or transform it, and compare the serialised
    // text, the selected nodes or the error message. Many inputs are rows of a table walked by one
    // loop, with the row's name added to the failure output. The sandbox tests plant a file or
    // name an unreachable address, then check that nothing leaked in, was written out or was
    // fetched. TransformText folds both XSLT stages into one string, so success and failure can be
    // compared alike.
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the string must be writable, and it
        // holds the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "kt-xml-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        std::string path = (dir_ / name).string();
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before the path is returned. Binary mode keeps line ends as given, and a second
        // call with the same name replaces the file.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // For text that is expected to load; tests of refused input call LoadString themselves and
    // look at the error.
    XmlDocument Parse(const std::string& text) {
        auto doc = XmlDocument::LoadString(text);
        EXPECT_TRUE(doc.ok()) << doc.error().message;
        return std::move(doc).value();
    }
    // Returns the serialised result, or the error message behind "compile: " or "transform: " to
    // tell which stage failed. The stylesheet is saved as t.xsl in the test's folder, so relative
    // names in document() are looked up there, and error messages can be checked for that file
    // name.
    std::string TransformText(const std::string& xsl, const std::string& xml) {
        auto style = XsltStylesheet::LoadFile(Write("t.xsl", xsl));
        if (!style) return "compile: " + style.error().message;
        auto out = style->Transform(Parse(xml));
        if (!out) return "transform: " + out.error().message;
        return out->ToString().value();
    }

    fs::path dir_;
};

// Shared input with two clips: the first holds images 0 and 500, the second an empty images
// element. Tests rely on these counts, such as count(//clip) being 2.
constexpr const char* kIndex =
    "<thumbnails><prop><folder>trip</folder><size width=\"90\" height=\"60\"/></prop>"
    "<clips><clip><mediatime>0</mediatime><images><image>0</image><image>500</image></images>"
    "</clip><clip><mediatime>60000</mediatime><images/></clip></clips></thumbnails>";

TEST_F(XmlTest, XPathSelectsNodesTextAndAttributes) {
    XmlDocument doc = Parse(kIndex);
    EXPECT_EQ(doc.SelectSingleNode("/thumbnails/prop/folder")->Text(), "trip");
    EXPECT_EQ(doc.SelectSingleNode("/thumbnails/prop/size/@height")->Text(), "60");
    EXPECT_EQ(doc.SelectSingleNode("/thumbnails/prop/size")->Attribute("width"), "90");
    // An absent attribute is nullopt, which keeps it apart from one that is present but empty.
    EXPECT_EQ(doc.SelectSingleNode("/thumbnails/prop/size")->Attribute("depth"), std::nullopt);
    EXPECT_EQ(doc.Root().Name(), "thumbnails");

    auto clips = doc.SelectNodes("/thumbnails/clips/clip");
    ASSERT_TRUE(clips.ok());
    ASSERT_EQ(clips->size(), 2u);
    // Relative paths take the node as their context.
    auto images = (*clips)[0].SelectNodes("images/image");
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[1].Text(), "500");
    // The second clip has no image, and selecting none is a successful empty list.
    EXPECT_TRUE((*clips)[1].SelectNodes("images/image")->empty());
    EXPECT_EQ((*clips)[1].SelectSingleNode("mediatime")->Text(), "60000");

    // Nothing selected is a null node, not an error.
    auto none = doc.SelectSingleNode("/thumbnails/prop/missing");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->IsNull());
    EXPECT_EQ(none->Text(), "");

    // The first and last are broken syntax. count(//clip) is valid XPath but yields a number,
    // which cannot be returned as a list of nodes. The message must quote the expression in all
    // three cases.
    for (const char* bad : {"/thumbnails/[", "count(//clip)", "//clip/"}) {
        auto r = doc.SelectNodes(bad);
        EXPECT_FALSE(r.ok()) << bad;
        if (!r) {
            EXPECT_NE(r.error().message.find(bad), std::string::npos) << r.error().message;
        }
    }
}

TEST_F(XmlTest, LoadErrorsNameTheFileTheReasonAndTheLine) {
    const struct {
        const char* name;
        const char* text;  // nullptr: no such file
        const char* reason;
        int line;
    } cases[] = {
        {"mismatch.xml", "<a>\n<b>\n</a>\n", "mismatch", 3},
        {"unclosed.xml", "<a>\n<b>\n", "", 3},
        {"empty.xml", "", "empty", 1},
        {"two-roots.xml", "<a/>\n<b/>", "Extra content", 2},
        {"bad-utf8.xml", "<a>\xff\xfe</a>", "UTF-8", 1},
        {"prefix.xml", "<a>\n<x:b/></a>", "Namespace prefix x", 2},
        {"missing.xml", nullptr, "No such file", 0},
    };
    for (const auto& c : cases) {
        // With a null text the path is only put together and nothing is written, so the load meets
        // a file that does not exist.
        std::string path = c.text ? Write(c.name, c.text) : (dir_ / c.name).string();
        auto doc = XmlDocument::LoadFile(path);
        // Stops the test here on success, because the checks below read error().
        ASSERT_FALSE(doc.ok()) << c.name;
        EXPECT_NE(doc.error().message.find(path), std::string::npos) << doc.error().message;
        EXPECT_NE(doc.error().message.find(c.reason), std::string::npos) << doc.error().message;
        EXPECT_EQ(doc.error().line, c.line) << c.name << ": " << doc.error().message;
    }
    // A path that exists but is a folder must fail as well.
    auto folder = XmlDocument::LoadFile(dir_.string());
    EXPECT_FALSE(folder.ok());
}

TEST_F(XmlTest, LoadingExpandsNoEntitiesAndFetchesNothing) {
    std::string secret = Write("secret.txt", "SECRET");
    // An external entity stays a reference: its file is never read into the tree.
    auto external = XmlDocument::LoadString("<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret +
                                            "\">]><a>&x;</a>");
    // Refusing the document is also a pass; what matters is that a loaded tree does not contain
    // the file's text.
    if (external) {
        EXPECT_EQ(external->Root().Text().find("SECRET"), std::string::npos);
    }

    // An external DTD on the network is not fetched; the document still loads.
    auto dtd = XmlDocument::LoadString("<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a>x</a>");
    ASSERT_TRUE(dtd.ok()) << dtd.error().message;
    EXPECT_EQ(dtd->Root().Text(), "x");

    // Nested entities that would grow exponentially are refused, not expanded.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"lollollollollollollollollollol\">";
    // Each level refers ten times to the one before, so l1 stands for 10 copies of l0, l2 for 100
    // and l9 for 10^9. The input itself stays small.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><l>&l9;</l>";
    auto bomb = XmlDocument::LoadString(laughs);
    // Both a refusal and a tree that leaves the references alone are accepted; the limit only
    // rules out expansion.
    if (bomb) {
        EXPECT_LT(bomb->Root().Text().size(), 1000u);
    }
}

TEST_F(XmlTest, SavesExactlyWhatWasBuilt) {
    XmlDocument doc = XmlDocument::Create("r");
    // The same special characters go into text and into an attribute because the escaping differs:
    // quotes stay as they are in text but become &quot; in the attribute, where tab and newline
    // also turn into &#9; and &#10;.
    XmlNode a = doc.Root().AppendElement("a", "t&<>\"'");
    a.SetAttribute("x", "1");
    a.SetAttribute("y", "\"&<> \t\n");
    // The new value keeps the attribute's old position, so the output has x before y.
    a.SetAttribute("x", "2");  // replaced in place
    doc.Root().AppendElement("b");
    doc.Root().AppendElement("c", "静止画 &amp;");  // plain text: no entity reading

    EXPECT_EQ(doc.ToString().value(),
              "<r><a x=\"2\" y=\"&quot;&amp;&lt;&gt; &#9;&#10;\">t&amp;&lt;&gt;\"'</a><b/>"
              "<c>静止画 &amp;amp;</c></r>");
    // The declaration stands on a line of its own, and finalNewline adds one line end after the
    // root.
    EXPECT_EQ(doc.ToString({.declaration = true, .finalNewline = true}).value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doc.ToString().value() + "\n");
    // Two spaces per level; an element that holds only text stays on one line, and no line end
    // follows the root.
    EXPECT_EQ(Parse("<r><s><t>1</t></s></r>").ToString({.indent = true}).value(),
              "<r>\n  <s>\n    <t>1</t>\n  </s>\n</r>");

    // The saved text reads back to the same tree.
    std::string path = (dir_ / "out.xml").string();
    ASSERT_TRUE(doc.SaveFile(path).ok());
    EXPECT_EQ(Read(path), doc.ToString().value());
    auto back = XmlDocument::LoadFile(path);
    ASSERT_TRUE(back.ok());
    // Tab and newline survive only because they were saved as character references: an XML parser
    // turns them into spaces when they stand raw in an attribute.
    EXPECT_EQ(back->SelectSingleNode("/r/a/@y")->Text(), "\"&<> \t\n");
    EXPECT_EQ(back->SelectSingleNode("/r/c")->Text(), "静止画 &amp;");
}

TEST_F(XmlTest, ABuildingErrorFailsTheSaveAndKeepsTheOldFile) {
    std::string path = Write("keep.xml", "<old/>");
    const struct {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing. The node is passed
        // by value yet still edits the document it came from.
        void (*build)(XmlNode root);
    } cases[] = {
        {"element name", [](XmlNode r) { r.AppendElement("two words"); }},
        {"attribute name", [](XmlNode r) { r.SetAttribute("1x", "v"); }},
        {"control character", [](XmlNode r) { r.AppendElement("a", "bell\x07"); }},
        {"invalid UTF-8", [](XmlNode r) { r.SetAttribute("a", "\xc3"); }},
        {"text node parent",
         [](XmlNode r) {
             // text() selects the text node just added, which cannot have child elements.
             r.AppendText("t");
             r.SelectSingleNode("text()")->AppendElement("x");
         }},
    };
    for (const auto& c : cases) {
        XmlDocument doc = XmlDocument::Create("r");
        c.build(doc.Root());
        // A valid step after the bad one must not clear the recorded error.
        doc.Root().AppendElement("after");  // building goes on; the save reports
        EXPECT_FALSE(doc.ToString().ok()) << c.what;
        EXPECT_FALSE(doc.SaveFile(path).ok()) << c.what;
        // The rows share one target file, so a save that wrongly went through would show here at
        // once.
        EXPECT_EQ(Read(path), "<old/>") << c.what;
    }
}

TEST_F(XmlTest, AtomicWriteReplacesWholeOrLeavesTheOldFile) {
    std::string path = Write("page.htm", "old");
    ASSERT_TRUE(kt::xml::WriteFileAtomically(path, "new").ok());
    EXPECT_EQ(Read(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and put back straight away.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The new file gets the usual permissions for a created file: with a mask of 022 that is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    // A folder that cannot hold the file: a regular file stands where it should be.
    auto blocked = kt::xml::WriteFileAtomically(path + "/child.htm", "x");
    ASSERT_FALSE(blocked.ok());
    // The message has to name the requested target; the temporary name would tell the caller
    // nothing.
    EXPECT_NE(blocked.error().message.find("child.htm"), std::string::npos);
    // A folder in the place of the target: nothing replaced, no stray file left.
    fs::create_directory(dir_ / "sub");
    // Here the temporary file can be created and written, and only the rename fails, so this run
    // exercises the removal after a failed rename.
    EXPECT_FALSE(kt::xml::WriteFileAtomically((dir_ / "sub").string(), "x").ok());
    int files = 0;
    // Adds 1 for each regular file and 0 for the folder sub. Only page.htm should count; a
    // temporary file left behind would make it 2.
    for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_EQ(Read(path), "new");
}

TEST_F(XmlTest, TransformGivesTheXmlSerialisationOfOneTree) {
    // Each part of the page tests one setting. The html method would write br without its slash,
    // the doctype would add a line, and disabled escaping would let <raw> through as a tag.
    // encode-uri turns space, #, % and ? into %20, %23, %25 and %3F, and the reference &#x9759;
    // comes out as the character itself.
    const std::string xsl =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
        " xmlns:str=\"http://exslt.org/strings\" extension-element-prefixes=\"str\">"
        "<xsl:output method=\"html\" encoding=\"Shift_JIS\" doctype-public=\"-//W3C//DTD HTML "
        "4.01//EN\"/>"
        "<xsl:template match=\"/\"><html><body>"
        "<p><xsl:value-of select=\"/thumbnails/prop/folder\"/></p><br/>"
        "<a href=\"{str:encode-uri('a #%?b', true())}\">&#x9759;</a>"
        "<xsl:text disable-output-escaping=\"yes\">&lt;raw&gt;</xsl:text>"
        "<xsl:for-each select=\"//image\"><i><xsl:value-of select=\".\"/></i></xsl:for-each>"
        "</body></html></xsl:template></xsl:stylesheet>";
    // Method, encoding, doctype and raw output are not applied: XML, UTF-8, escaped.
    EXPECT_EQ(TransformText(xsl, kIndex),
              "<html><body><p>trip</p><br/><a href=\"a%20%23%25%3Fb\">静</a>&lt;raw&gt;"
              "<i>0</i><i>500</i></body></html>");
}

TEST_F(XmlTest, AsciiTextReadsTheSameInAnyCharacterSet) {
    XmlDocument doc = XmlDocument::Create("r");
    // The characters take two, three and four bytes in UTF-8. The four-byte one lies above U+FFFF,
    // so its reference must name the whole code point, not two halves. The attribute adds a quote
    // that needs escaping too.
    doc.Root().AppendElement("t", "旅行 café 𠮷 &").SetAttribute("a", "é\"");
    const std::string text = doc.ToString({.asciiOnly = true}).value();
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
        // char may be signed, and bytes from 0x80 up would then be negative and pass the
        // comparison without the cast.
        return static_cast<unsigned char>(c) < 0x80;
    })) << text;
    // The ASCII form must be the same document, so it is read back and compared.
    auto back = XmlDocument::LoadString(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back->SelectSingleNode("/r/t")->Text(), "旅行 café 𠮷 &");
    EXPECT_EQ(back->SelectSingleNode("/r/t/@a")->Text(), "é\"");
}

TEST_F(XmlTest, StringParametersAreTakenLiterally) {
    auto style = XsltStylesheet::LoadFile(
        Write("p.xsl",
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:param name=\"name\" select=\"'default'\"/>"
              "<xsl:template match=\"/\"><p><xsl:value-of select=\"$name\"/></p></xsl:template>"
              "</xsl:stylesheet>"));
    ASSERT_TRUE(style.ok()) << style.error().message;
    // One compiled stylesheet and one input serve all the runs below, so a value left over from an
    // earlier run would show up in a later one.
    const XmlDocument input = Parse("<a/>");
    // Without a parameter the stylesheet's own default applies.
    EXPECT_EQ(style->Transform(input)->ToString().value(), "<p>default</p>");
    // Quotes of both kinds, and text that would be an expression: all plain text.
    for (const std::string value : {"it's \"here\"", "count(/*)", "旅行.AVI", ""}) {
        auto out = style->Transform(input, {{"name", value}, {"unknown", "x"}});
        ASSERT_TRUE(out.ok()) << out.error().message;
        EXPECT_EQ(out->SelectSingleNode("/p")->Text(), value);
    }
}

TEST_F(XmlTest, BadStylesheetsAndFailedTransformsAreErrors) {
    const std::string head =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";
    const struct {
        const char* what;
        std::string xsl;
        // Error rows give only the stage prefix, which ends in a space; the literal result row
        // gives the complete output. Two roots, text only and empty all compile, but their results
        // are not a tree with one root element, so they fail in the transform stage.
        const char* expected;  // start of the result text
    } cases[] = {
        {"ill-formed", head + "\n<xsl:template match=\"/\">\n</xsl:stylesheet>", "compile: "},
        {"not a stylesheet", "<html><body/></html>", "compile: "},
        {"missing select",
         head + "<xsl:template match=\"/\"><r><xsl:value-of/></r></xsl:template>" +
             "</xsl:stylesheet>",
         "compile: "},
        {"bad XPath",
         head + "<xsl:template match=\"/\"><r><xsl:value-of select=\"((\"/></r>" +
             "</xsl:template></xsl:stylesheet>",
         "compile: "},
        {"terminating message",
         head + "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">"
                "stop</xsl:message><r>x</r></xsl:template></xsl:stylesheet>",
         "transform: "},
        {"two roots",
         head + "<xsl:template match=\"/\"><a>1</a><b>2</b></xsl:template>" + "</xsl:stylesheet>",
         "transform: "},
        {"text only",
         head + "<xsl:output method=\"text\"/><xsl:template match=\"/\">plain" +
             "</xsl:template></xsl:stylesheet>",
         "transform: "},
        {"empty", head + "<xsl:template match=\"/\"/></xsl:stylesheet>", "transform: "},
        {"literal result",
         "<r xsl:version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:value-of select=\"count(//clip)\"/></r>",
         "<r>2</r>"},
    };
    for (const auto& c : cases) {
        std::string out = TransformText(c.xsl, kIndex);
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << c.what << ": " << out;
        // The trailing space marks the error rows, and their message must also name the stylesheet
        // file.
        if (std::string(c.expected).back() == ' ') {
            EXPECT_NE(out.find("t.xsl"), std::string::npos) << c.what << ": " << out;
        }
    }
    // Checked apart from the table because TransformText always writes the stylesheet before
    // loading it.
    auto missing = XsltStylesheet::LoadFile((dir_ / "nowhere.xsl").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("nowhere.xsl"), std::string::npos);
}

TEST_F(XmlTest, TransformsReadLocalFilesButWriteNothingAndStayOffline) {
    // Placed beside t.xsl so that the relative name in document() finds it.
    Write("other.xml", "<o>local</o>");
    // Listing exsl as an extension prefix makes exsl:document an instruction to carry out;
    // otherwise it would be copied to the result as an ordinary element.
    const std::string head =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
        " xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">";
    EXPECT_EQ(TransformText(head + "<xsl:template match=\"/\"><r><xsl:value-of "
                                   "select=\"document('other.xml')/o\"/></r></xsl:template>"
                                   "</xsl:stylesheet>",
                            kIndex),
              "<r>local</r>");

    std::string written = (dir_ / "written.txt").string();
    std::string out = TransformText(head + "<xsl:template match=\"/\"><exsl:document href=\"" +
                                        written + "\" method=\"text\">x</exsl:document><r>1</r>" +
                                        "</xsl:template></xsl:stylesheet>",
                                    kIndex);
    // The refused write fails the whole transform, although the r element alone would have been a
    // valid result.
    EXPECT_EQ(out.rfind("transform: ", 0), 0u) << out;
    EXPECT_FALSE(fs::exists(written));
    EXPECT_FALSE(fs::exists(dir_ / "made"));

    out = TransformText(head +
                            "<xsl:template match=\"/\"><r><xsl:value-of "
                            "select=\"count(document('http://127.0.0.1:9/x.xml'))\"/></r>"
                            "</xsl:template></xsl:stylesheet>",
                        kIndex);
    // An unreachable document may count as no nodes or end the transform; <r>1</r> would mean that
    // something was fetched.
    EXPECT_TRUE(out == "<r>0</r>" || out.rfind("transform: ", 0) == 0) << out;
}

}  // namespace
