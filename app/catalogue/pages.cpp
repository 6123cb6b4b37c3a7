/// Writes the thumbnail pages: the built-in page and pages made by stylesheets, in Shift_JIS.
#include "app/catalogue/pages.h"

#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/catalogue/settings.h"
#include "platform/com/text.h"
#include "platform/window/debug.h"
#include "platform/xml/xml.h"

namespace kt::catalogue {
namespace {

using kt::xml::XmlDocument;
using kt::xml::XmlNode;

/// The pages' character set as browsers decode a page labelled Shift_JIS.
constexpr const char* kPageCodeset = "CP932";

/// Reports a failed page writer: the detail to the debug output, the fixed
/// warning to the user.
bool Fail(CatalogueHost& host, const std::string& detail) {
    OutputDebugStringA(("catalogue page: " + detail).c_str());
    host.ShowMessage(kXmlModuleError, MessageIcon::Warning);
    // Fixed at false so that a writer can report and leave in one statement, return Fail(...).
    return false;
}

/// The text of the first node xpath selects from context; nothing selected is a failure.
std::optional<std::string> Required(const XmlNode& context, const char* xpath, std::string& error) {
    auto node = context.SelectSingleNode(xpath);
    if (!node) {
        error = node.error().message;
        return std::nullopt;
    }
    // A query that ran but matched nothing gives a null node, not an error, so it needs a message
    // of its own. A node that exists passes even when its text is empty.
    if (node->IsNull()) {
        error = std::string("the index has no ") + xpath;
        return std::nullopt;
    }
    return node->Text();
}

/// The built-in page as UTF-8 with "\n" line ends, or nothing (error says why).
std::optional<std::string> BuildDefaultPage(const XmlDocument& index, std::string& error) {
    // The literals are UTF-8 here. The charset named in the meta tag becomes true only when
    // WriteDefaultHTML passes the page through EncodePageText.
    std::string page =
        "<html><head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"/>\n"
        "<meta http-equiv=\"Content-Language\" content=\"ja\"/>\n"
        "<title>サムネール画像一覧</title></head>\n"
        "<body bgcolor=\"#ddddee\">\n";

    XmlNode doc = index.Root();
    auto folder = Required(doc, "/thumbnails/prop/folder", error);
    // Each lookup runs only if the one before it succeeded, so error keeps the message of the
    // first failure and the single test of height covers all five values. Without an imagefolder,
    // for instance, extension, width and height stay empty and are not queried.
    auto imageFolder = folder ? Required(doc, "/thumbnails/prop/imagefolder", error) : std::nullopt;
    auto extension =
        imageFolder ? Required(doc, "/thumbnails/prop/extension", error) : std::nullopt;
    auto width = extension ? Required(doc, "/thumbnails/prop/size/@width", error) : std::nullopt;
    auto height = width ? Required(doc, "/thumbnails/prop/size/@height", error) : std::nullopt;
    if (!height) return std::nullopt;
    // The "/" separators are added outside EscapeUrlPath. A folder "trip#1" with the image folder
    // "img" gives "./trip%231/img".
    const std::string imageRef = "./" + EscapeUrlPath(*folder) + "/" + EscapeUrlPath(*imageFolder);
    const std::string imageTail = "." + EscapeUrlPath(*extension);
    // Starts with the quote that closes the alt attribute, so it must directly follow the alt text
    // in the img tag below.
    const std::string size =
        "\" width=\"" + EscapeHtml(*width) + "\" height=\"" + EscapeHtml(*height) + "\"/>\n";

    auto clips = index.SelectNodes("/thumbnails/clips/clip");
    if (!clips) {
        error = clips.error().message;
        return std::nullopt;
    }
    // The date line: each value read from the clip, then the text that follows it.
    static const struct {
        const char* xpath;
        const char* after;
    } kDateLine[] = {
        {"date/@year", "年"},    {"date/@month", "月"},  {"date/@day", "日("},
        {"time/@hour", "時"},    {"time/@minute", "分"}, {"time/@second", "秒) 撮影 [TC "},
        {"timecode", "]</p>\n"},
    };
    for (const XmlNode& clip : *clips) {
        page += "<p>";
        // With the values 05, 03, 12, 10, 15, 30 and 01:23:45:15 the line reads
        // "05年03月12日(10時15分30秒) 撮影 [TC 01:23:45:15]". One missing value abandons the whole page,
        // not just this clip.
        for (const auto& part : kDateLine) {
            auto value = Required(clip, part.xpath, error);
            if (!value) return std::nullopt;
            page += EscapeHtml(*value) + part.after;
        }
        auto images = clip.SelectNodes("images/image");
        // Only a failed query ends the page. An empty list adds no img tags and leaves the clip
        // with its date line alone.
        if (!images) {
            error = images.error().message;
            return std::nullopt;
        }
        for (const XmlNode& image : *images) {
            // The order of escaping matters: first for the URL, then for the attribute.
            // EscapeUrlPath leaves "&" alone and EscapeHtml turns it into a reference, so image
            // "2000" in folder "a&b#1" gets a src beginning "./a&amp;b%231/" and the alt text
            // "2000ms".
            const std::string n = image.Text();
            page += "<img src=\"" + EscapeHtml(imageRef + "/" + EscapeUrlPath(n) + imageTail) +
                    "\" alt=\"" + EscapeHtml(n) + "ms" + size;
        }
    }
    page += "<p><small><a href=\"" + EscapeHtml(siteBaseUrl) +
            "\" target=\"_blank\">Voskari</a></small></p>\n";
    page += "</body></html>\n";
    return page;
}

/// A result whose root element is "html" (in any case, any namespace).
bool IsHtmlPage(const XmlDocument& result) {
    // Only ASCII capitals are folded, so the answer does not depend on the locale. TransformIndex
    // uses it to choose both the doctype and the way characters are written.
    std::string name = result.Root().Name();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name == "html";
}

}  // namespace

// Works in one pass, so the "&" of an inserted reference is not escaped again, but text that is
// already escaped would be: "&lt;" becomes "&amp;lt;". The apostrophe is not escaped, so attribute
// values must stand in double quotes. UTF-8 bytes above 0x7F pass through untouched.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// "%" is encoded as well, so that a name such as "50%20" reaches the browser as "50%2520" and
// decodes back to itself. Apply it once per name. "/" passes through and would act as a separator.
std::string EscapeUrlPath(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Where char is signed, the bytes of a Japanese name are negative and would pass the test
        // for control characters below without this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte == '%' || byte == '#' || byte == '?' || byte == '\\' || byte < 0x20 ||
            byte == 0x7F) {
            // Room for "%", two hex digits and the terminating null; a byte never needs more than
            // two digits.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string EncodePageText(std::string_view utf8) {
    std::string lines;
    lines.reserve(utf8.size() + utf8.size() / 16);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // A line feed that already follows a carriage return is left alone, so "a\nb\r\nc" becomes
        // "a\r\nb\r\nc" and existing CR LF pairs are not doubled.
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) lines += '\r';
        lines += utf8[i];
    }
    // Character by character, so that a character whose bytes would read back as
    // another one (the yen sign would come back as "\", for example) is written
    // as a reference instead.
    const std::u16string text = kt::com::Utf8ToUtf16(lines);
    // Keeps the output for each non-ASCII character already met in this call, so the conversion
    // there and back is done once per distinct character, not once per occurrence.
    std::unordered_map<char32_t, std::string> known;
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        char16_t unit = text[i];
        if (unit < 0x80) {
            out += char(unit);
            ++i;
            continue;
        }
        std::size_t units = 1;
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one code point: D842 DFB7 gives 0x10000 + (0x42 << 10) +
            // 0x3B7 = 0x20BB7. Both units must be consumed together, hence units = 2.
            cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            units = 2;
        }
        auto it = known.find(cp);
        if (it == known.end()) {
            std::u16string_view one(text.data() + i, units);
            bool unmappable = false;
            // The callback only notes that the character has no code and supplies nothing in its
            // place. The test below then writes the decimal reference: U+20BB7, which CP932 lacks,
            // becomes "&#134071;".
            std::string bytes = kt::com::EncodeText(one, kPageCodeset, [&](char32_t) {
                unmappable = true;
                return std::string();
            });
            if (unmappable || bytes.empty() || kt::com::DecodeText(bytes, kPageCodeset) != one)
                bytes = "&#" + std::to_string(std::uint32_t(cp)) + ";";
            it = known.emplace(cp, std::move(bytes)).first;
        }
        out += it->second;
        i += units;
    }
    return out;
}

bool WriteDefaultHTML(const std::string& indexPath, const std::string& pagePath,
                      CatalogueHost& host) {
    auto index = XmlDocument::LoadFile(indexPath);
    if (!index) return Fail(host, index.error().message);
    std::string error;
    // The page is complete in memory before pagePath is touched, so a gap in the index cannot
    // leave half a page behind.
    auto page = BuildDefaultPage(*index, error);
    // Messages from Required name only the XPath, so the index path is put in front to tell which
    // file was meant.
    if (!page) return Fail(host, indexPath + ": " + error);
    auto written = kt::xml::WriteFileAtomically(pagePath, EncodePageText(*page));
    if (!written) return Fail(host, written.error().message);
    return true;
}

bool TransformIndex(const std::string& indexPath, const std::string& xslPath,
                    const std::string& outputPath, CatalogueHost& host,
                    const std::string& videoFile) {
    auto index = XmlDocument::LoadFile(indexPath);
    if (!index) return Fail(host, index.error().message);
    auto stylesheet = kt::xml::XsltStylesheet::LoadFile(xslPath);
    if (!stylesheet) return Fail(host, stylesheet.error().message);
    std::vector<kt::xml::XsltStylesheet::StringParam> params;
    // An empty name is not passed at all, which leaves the stylesheet's own default for the
    // parameter in force.
    if (!videoFile.empty()) params.emplace_back(kVideoFileParam, videoFile);
    auto result = stylesheet->Transform(*index, params);
    if (!result) return Fail(host, result.error().message);
    // An HTML page is read as its meta tag says (Shift_JIS), in standards mode; any other
    // result is XML, which a parser reads as UTF-8 unless told otherwise: that is written in
    // ASCII, every other character as a reference, so it reads the same either way.
    const bool page = IsHtmlPage(*result);
    kt::xml::SaveOptions options;
    options.asciiOnly = !page;
    auto text = result->ToString(options);
    if (!text) return Fail(host, text.error().message);
    const std::string doctype = page ? "<!DOCTYPE html>\n" : "";
    // Both kinds of result take this route. Text that is already ASCII only has its line ends
    // changed.
    auto written = kt::xml::WriteFileAtomically(outputPath, EncodePageText(doctype + *text + "\n"));
    if (!written) return Fail(host, written.error().message);
    return true;
}

void WritePageSet(int pageSet, const std::string& basePath, CatalogueHost& host,
                  const std::string& videoFile) {
    // For the base path "/v/trip" the index is "/v/trip/_video.xml" and the main page
    // "/v/trip.htm", beside the folder and not in it.
    const std::string index = basePath + "/_video.xml";
    const std::string mainPage = basePath + ".htm";
    const std::string xsl = XslFolder() + "/";
    switch (pageSet) {
        case 0:
            WriteDefaultHTML(index, mainPage, host);
            break;
        case 1:
            TransformIndex(index, xsl + staticXslFilename, mainPage, host, videoFile);
            break;
        case 2:
            // The results are ignored and each call loads the index afresh, so an index that
            // cannot be read shows the warning three times for this set.
            TransformIndex(index, xsl + xslFilename, mainPage, host, videoFile);
            TransformIndex(index, xsl + videoXslFilename, basePath + "/_video.htm", host,
                           videoFile);
            TransformIndex(index, xsl + asxXslFilename, basePath + "/_video.asx", host, videoFile);
            break;
        default:
            break;
    }
}

}  // namespace kt::catalogue
