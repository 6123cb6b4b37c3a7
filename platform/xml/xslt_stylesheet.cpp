/// XsltStylesheet: XSLT 1.0 with EXSLT on libxslt, sandboxed against writes and the network.
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltInternals.h>

#include "platform/xml/xml_internal.h"

namespace kt::xml {
namespace {

/// A transform may read local files but never write, create folders or go online.
xsltSecurityPrefsPtr NewSandbox() {
    // The caller owns the result and must keep it until the transform context using it is freed.
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    if (!prefs) return nullptr;
    // Reading files is not in the list, so document() can still load local ones.
    for (xsltSecurityOption option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                      XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK}) {
        // One refused setting discards the whole object, so no transform runs with only some of
        // the bans in place.
        if (xsltSetSecurityPrefs(prefs, option, xsltSecurityForbid) != 0) {
            xsltFreeSecurityPrefs(prefs);
            return nullptr;
        }
    }
    return prefs;
}

/// disable-output-escaping marks text to be written raw, which could make the
/// serialisation ill-formed; the result is a tree, so such text is plain text.
void ClearRawText(xmlNodePtr node) {
    // Siblings are handled by the loop and only children by recursion, so the call depth follows
    // the depth of the tree, not its width.
    for (; node; node = node->next) {
        // libxml2 marks raw text by pointing name at a shared constant, so comparing addresses is
        // enough, and the old name needs no freeing.
        if (node->type == XML_TEXT_NODE && node->name == xmlStringTextNoenc)
            node->name = xmlStringText;
        if (node->type == XML_ELEMENT_NODE) ClearRawText(node->children);
    }
}

/// Empty when the result is one well-formed tree, else why not.
std::string CheckSingleTree(xmlDocPtr doc) {
    // Only the top level is examined. A comment followed by <a/> passes, while <a/><b/> counts two
    // elements and fails.
    int elements = 0;
    for (xmlNodePtr n = doc->children; n; n = n->next) {
        switch (n->type) {
            case XML_ELEMENT_NODE:
                ++elements;
                break;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                for (const xmlChar* c = n->content; c && *c; ++c)
                    if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')
                        return "the result has text outside its root element";
                break;
            // Comments, processing instructions and a document type may stand beside the root.
            default:
                break;
        }
    }
    if (elements == 0) return "the result has no root element";
    if (elements > 1) return "the result has more than one root element";
    return {};
}

}  // namespace

// Takes ownership of style, which the destructor frees; the name serves only for messages.
XsltStylesheet::XsltStylesheet(xsltStylesheetPtr style, std::string name)
    : style_(style), name_(std::move(name)) {}

// The source is left with a null style_, so its destructor does not free the stylesheet a second
// time.
XsltStylesheet::XsltStylesheet(XsltStylesheet&& o) noexcept
    : style_(std::exchange(o.style_, nullptr)), name_(std::move(o.name_)) {}

XsltStylesheet& XsltStylesheet::operator=(XsltStylesheet&& o) noexcept {
    // Without this test, self-assignment would free the stylesheet and then lose it.
    if (this != &o) {
        if (style_) xsltFreeStylesheet(style_);
        style_ = std::exchange(o.style_, nullptr);
        name_ = std::move(o.name_);
    }
    return *this;
}

XsltStylesheet::~XsltStylesheet() {
    if (style_) xsltFreeStylesheet(style_);
}

Expected<XsltStylesheet> XsltStylesheet::Compile(XmlDocument document) {
    ErrorCapture capture;
    // The tree has to leave the XmlDocument first, because a created stylesheet frees it;
    // otherwise both would.
    xmlDocPtr doc = document.Release();
    if (!doc) return Error{"stylesheet: empty document"};
    // The name is copied now because the failure paths below free the document that holds the URL.
    std::string name = doc->URL ? reinterpret_cast<const char*>(doc->URL) : "stylesheet";
    xsltStylesheetPtr style = xsltParseStylesheetDoc(doc);
    if (!style) {
        // A stylesheet that was not created leaves the document to its caller.
        xmlFreeDoc(doc);
        return capture.Make(name, "not an XSLT stylesheet");
    }
    // libxslt can return a stylesheet and still have counted errors in it, so a non-null pointer
    // is not enough.
    if (style->errors > 0) {
        xsltFreeStylesheet(style);  // frees the document with it
        return capture.Make(name, "stylesheet has errors");
    }
    return XsltStylesheet(style, std::move(name));
}

Expected<XsltStylesheet> XsltStylesheet::LoadFile(const std::string& path) {
    auto doc = XmlDocument::LoadFile(path);
    if (!doc) return doc.error();
    return Compile(std::move(doc).value());
}

Expected<XmlDocument> XsltStylesheet::Transform(const XmlDocument& input) const {
    return Transform(input, {});
}

Expected<XmlDocument> XsltStylesheet::Transform(
    const XmlDocument& input, const std::vector<StringParam>& stringParams) const {
    ErrorCapture capture;
    const std::string what = "transform by " + name_;
    // The input is only borrowed; a moved-from document has no state and counts as nothing to
    // transform.
    xmlDocPtr in = input.state_ ? input.state_->doc : nullptr;
    if (!style_ || !in) return Error{what + ": nothing to transform"};
    xsltSecurityPrefsPtr sandbox = NewSandbox();
    xsltTransformContextPtr ctxt = sandbox ? xsltNewTransformContext(style_, in) : nullptr;
    // Without a sandbox there is no context either, so this test also stops a transform that would
    // run unrestricted. The context does not own the sandbox, hence the separate frees, context
    // first.
    if (!ctxt || xsltSetCtxtSecurityPrefs(sandbox, ctxt) != 0) {
        if (ctxt) xsltFreeTransformContext(ctxt);
        if (sandbox) xsltFreeSecurityPrefs(sandbox);
        return capture.Make(what, "cannot set up the transform");
    }
    // libxslt expects names and values in turn, ended by a null: {"size", "12"} becomes "size",
    // "12", nullptr. The pointers borrow from stringParams.
    std::vector<const char*> params;
    for (const auto& [name, value] : stringParams) {
        params.push_back(name.c_str());
        params.push_back(value.c_str());
    }
    params.push_back(nullptr);
    // This call takes each value as a literal string, so "a/b" stays text and is not evaluated as
    // a path.
    if (xsltQuoteUserParams(ctxt, params.data()) != 0) {
        xsltFreeTransformContext(ctxt);
        xsltFreeSecurityPrefs(sandbox);
        return capture.Make(what, "cannot set the stylesheet's parameters");
    }
    // The parameters are already in the context, so none are passed here.
    xmlDocPtr result = xsltApplyStylesheetUser(style_, in, nullptr, nullptr, nullptr, ctxt);
    // The state must be read before the context is freed. A stopped transform, as after a
    // terminating xsl:message, can still return a partial tree, so the result alone does not prove
    // success.
    const bool stopped = ctxt->state != XSLT_STATE_OK;
    xsltFreeTransformContext(ctxt);
    xsltFreeSecurityPrefs(sandbox);
    if (!result || stopped) {
        if (result) xmlFreeDoc(result);
        return capture.Make(what, "the transform failed");
    }
    if (std::string why = CheckSingleTree(result); !why.empty()) {
        xmlFreeDoc(result);
        return Error{what + ": " + why};
    }
    // Runs only on an accepted result, and before XmlDocument takes ownership of the tree.
    ClearRawText(result->children);
    return XmlDocument(result);
}

}  // namespace kt::xml
