/// Shared insides of the XML service: document state, library set-up, error capture.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "platform/xml/xml.h"

namespace kt::xml {

/// What an XmlDocument owns: the tree, and the first error met while building it.
struct DocumentState {
    xmlDocPtr doc = nullptr;
    std::string buildError;  // empty while every building call succeeded

    void Fail(std::string message) {
        if (buildError.empty()) buildError = std::move(message);
    }
    ~DocumentState() {
        if (doc) xmlFreeDoc(doc);
    }
};

/// Parser options for every document: no network, no DTD loading, no entity
/// substitution, CDATA merged into text as XSLT expects; default size limits.
inline constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

/// Initialises libxml2, libxslt and libexslt once, and installs the safe document
/// loader that stylesheets use for document() and xsl:include.
void EnsureLibraries();

/// Collects the messages libxml2 and libxslt report on this thread while it lives,
/// instead of letting them reach standard error. Nests.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    /// "<what>: <first reason>" (or "<what>: <fallback>" when nothing was reported),
    /// with the line of the first structured error.
    Error Make(const std::string& what, const std::string& fallback) const;
    bool Any() const { return !first_.empty(); }

    void Add(const std::string& text, int line);

private:
    std::string first_;
    int line_ = 0;
    ErrorCapture* outer_ = nullptr;
};

/// The text of a libxml2 string, freed afterwards.
std::string TakeXmlString(xmlChar* s);

}  // namespace kt::xml
