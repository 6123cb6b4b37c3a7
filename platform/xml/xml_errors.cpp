/// Library set-up and capture of libxml2 and libxslt messages for the XML service.
#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/xml/xml_internal.h"

namespace kt::xml {
namespace {

thread_local ErrorCapture* current = nullptr;
thread_local std::string pendingGeneric;  // a printf-style message not yet ended by "\n"

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    return s.substr(start);
}

void StructuredHandler(void*, xmlErrorPtr error) {
    if (!error || !error->message) return;
    if (current)
        current->Add(Trim(error->message), error->line);
    else
        std::fprintf(stderr, "xml: %s", error->message);
}

/// libxml2 and libxslt both report some messages printf-style, often in pieces.
void GenericHandler(void*, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (!current) {
        std::fputs(buffer, stderr);
        return;
    }
    pendingGeneric += buffer;
    std::size_t end;
    while ((end = pendingGeneric.find('\n')) != std::string::npos) {
        current->Add(Trim(pendingGeneric.substr(0, end)), 0);
        pendingGeneric.erase(0, end + 1);
    }
}

/// document() and xsl:include/xsl:import load through here: the parser options of
/// every other document (no network, no DTD, no entity substitution), sharing the
/// stylesheet's dictionary as libxslt requires.
xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int, void*, xsltLoadType) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    if (dict) {
        if (ctxt->dict) xmlDictFree(ctxt->dict);
        ctxt->dict = dict;
        xmlDictReference(dict);
    }
    xmlDocPtr doc =
        xmlCtxtReadFile(ctxt, reinterpret_cast<const char*>(uri), nullptr, kParseOptions);
    if (doc && !ctxt->wellFormed) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

}  // namespace

void EnsureLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        exsltRegisterAll();
        xsltSetLoaderFunc(SafeLoader);
        // libxslt's generic error function is process-wide; it forwards to the
        // capture of the calling thread.
        xsltSetGenericErrorFunc(nullptr, GenericHandler);
    });
}

ErrorCapture::ErrorCapture() : outer_(current) {
    EnsureLibraries();
    current = this;
    // libxml2 keeps these per thread.
    xmlSetStructuredErrorFunc(nullptr, StructuredHandler);
    xmlSetGenericErrorFunc(nullptr, GenericHandler);
}

ErrorCapture::~ErrorCapture() {
    if (!pendingGeneric.empty()) {
        Add(Trim(pendingGeneric), 0);
        pendingGeneric.clear();
    }
    current = outer_;
    if (!outer_) {
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        xmlSetGenericErrorFunc(nullptr, nullptr);
    }
}

void ErrorCapture::Add(const std::string& text, int line) {
    if (text.empty()) return;
    if (first_.empty()) {
        first_ = text;
        line_ = line;
    } else if (line_ == 0 && line != 0) {
        line_ = line;
    }
    if (outer_) outer_->Add(text, line);
}

Error ErrorCapture::Make(const std::string& what, const std::string& fallback) const {
    std::string reason = first_.empty() ? fallback : first_;
    std::string message = what;
    if (line_ > 0) {
        message += ':';
        message += std::to_string(line_);
    }
    message += ": " + reason;
    return Error{std::move(message), line_};
}

std::string TakeXmlString(xmlChar* s) {
    if (!s) return {};
    std::string text(reinterpret_cast<const char*>(s));
    xmlFree(s);
    return text;
}

}  // namespace kt::xml
