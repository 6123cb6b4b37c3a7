/// The thumbnail pages: the built-in page, pages made by stylesheets, and the page sets.
#pragma once

#include <string>
#include <string_view>

#include "app/catalogue/catalogue_host.h"

namespace kt::catalogue {

/// The warning of a page writer that failed.
inline constexpr const char* kXmlModuleError =
    "XMLモジュールでエラーが発生しました。"
    "「静止画サムネール（デフォルト）」でサムネール作成を行ってください。";

/// Writes the built-in page for the index at indexPath to pagePath. On a failure
/// (index missing or not well-formed, a path that selects nothing, a page that
/// cannot be written) it shows kXmlModuleError, leaves any previous page whole and
/// returns false.
bool WriteDefaultHTML(const std::string& indexPath, const std::string& pagePath,
                      CatalogueHost& host);

/// The stylesheet parameter that carries the video file's own name ("trip.AVI", "tape.dv"),
/// for links to the video; a stylesheet without it can only guess the name from media.
inline constexpr const char* kVideoFileParam = "videofile";

/// Applies the stylesheet at xslPath to the index at indexPath (with kVideoFileParam set to
/// videoFile when that is not empty) and writes the XML serialisation of the result to
/// outputPath. A result whose root is "html" is a page: "<!DOCTYPE html>" first (so browsers
/// lay it out in standards mode), then the text as EncodePageText makes it. Any other result
/// is XML, written in ASCII with every other character as a numeric character reference, so
/// that it is well-formed for any parser whatever the names in it. Failures as
/// WriteDefaultHTML.
bool TransformIndex(const std::string& indexPath, const std::string& xslPath,
                    const std::string& outputPath, CatalogueHost& host,
                    const std::string& videoFile = {});

/// The pages of a page set for the catalogue at base path B (CatalogueBasePath), from
/// the index B/_video.xml: set 0 the built-in page B.htm; set 1 B.htm by
/// staticXslFilename; set 2 B.htm by xslFilename, B/_video.htm by videoXslFilename and
/// B/_video.asx by asxXslFilename, each going on whatever the one before did; any other
/// set nothing. videoFile is the video's own file name, for the stylesheets' links.
void WritePageSet(int pageSet, const std::string& basePath, CatalogueHost& host,
                  const std::string& videoFile = {});

/// Page text from UTF-8: Shift_JIS (as browsers read it), line ends CR LF, and
/// every character Shift_JIS cannot hold as a numeric character reference.
std::string EncodePageText(std::string_view utf8);

/// Text for HTML content and attribute values: & < > " escaped.
std::string EscapeHtml(std::string_view text);

/// A file or folder name made safe for a relative URL: "%", "#", "?", "\" and
/// control characters percent-encoded (other characters the browser encodes itself).
std::string EscapeUrlPath(std::string_view name);

}  // namespace kt::catalogue
