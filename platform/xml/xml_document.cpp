/// XmlDocument and XmlNode: loading, XPath selection, building and saving on libxml2.
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlstring.h>
#include <libxml/xpath.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/xml/xml_internal.h"

namespace kt::xml {
namespace {

// The pointer borrows the string's own buffer, so the string must outlive its use. Callers copy a
// string_view into a std::string first, because a view need not end in a NUL.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

/// True when text is valid UTF-8 made only of characters XML 1.0 allows.
bool IsXmlText(std::string_view text) {
    // ASCII bytes are judged one at a time and longer sequences decoded. A NUL byte counts as a
    // control character and fails, so text that passes is not cut short when X() hands it on as a
    // C string.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        if (*p < 0x80) {
            if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') return false;
            ++p;
            --left;
            continue;
        }
        // On the way in, len is the number of bytes available; on return it is the number the
        // character used. The bytes E2 82 AC give c = 0x20AC and len = 3, so the loop moves on by
        // three. A sequence cut off by the end of the text gives a negative c.
        int len = left > INT_MAX ? INT_MAX : int(left);
        int c = xmlGetUTF8Char(p, &len);
        if (c < 0) return false;
        // The gaps between the ranges leave out the surrogates D800 to DFFF and the code points
        // FFFE and FFFF.
        bool allowed = (c >= 0x80 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                       (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed) return false;
        p += len;
        left -= std::size_t(len);
    }
    return true;
}

bool IsXmlName(const std::string& name) {
    // The text check must come before xmlValidateName, which stops at the first NUL and would see
    // only the "a" of "a\0b". The 0 means that blanks around the name are not accepted.
    return !name.empty() && IsXmlText(name) && xmlValidateName(X(name), 0) == 0;
}

bool IsWhitespace(const xmlChar* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
    return true;
}

/// Reads a whole file, for a parse that is complete before anything uses it.
Expected<std::string> ReadWholeFile(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from leaking into a program started meanwhile by another
    // thread.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{path + ": cannot open: " + std::strerror(errno)};
    struct stat st {};
    // A directory can be opened read-only without error, so the type is checked here, on the open
    // descriptor rather than on the path.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{path + ": not a file"};
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives before any byte was read is no failure; the read is simply
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close() may change errno, so the reason is kept first.
            int e = errno;
            ::close(fd);
            return Error{path + ": cannot read: " + std::strerror(e)};
        }
        // Zero bytes mark the end of the file; the size from fstat is not relied on. With full
        // reads, 150000 bytes arrive as 65536, 65536 and 18928, and a fourth read returns 0.
        if (n == 0) break;
        data.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return data;
}

Expected<std::vector<XmlNode>> NoNodes() { return std::vector<XmlNode>{}; }

}  // namespace

// ---- XmlNode ----------------------------------------------------------------

std::string XmlNode::Name() const {
    if (!node_ || !node_->name) return {};
    // libxml2 gives text and comment nodes internal names such as "text", which must not pass for
    // element names.
    if (node_->type != XML_ELEMENT_NODE && node_->type != XML_ATTRIBUTE_NODE) return {};
    return reinterpret_cast<const char*>(node_->name);
}

std::string XmlNode::Text() const {
    if (!node_) return {};
    return TakeXmlString(xmlNodeGetContent(node_));
}

std::optional<std::string> XmlNode::Attribute(std::string_view name) const {
    if (!node_ || node_->type != XML_ELEMENT_NODE) return std::nullopt;
    std::string n(name);
    // Asking for existence first keeps a missing attribute (nullopt) apart from one that is
    // present but empty ("").
    if (!xmlHasProp(node_, X(n))) return std::nullopt;
    return TakeXmlString(xmlGetProp(node_, X(n)));
}

Expected<std::vector<XmlNode>> XmlNode::SelectNodes(std::string_view xpath) const {
    // A null node selects nothing and is no error, so a selection can follow another that found
    // nothing.
    if (!node_) return NoNodes();
    ErrorCapture capture;
    std::string expr(xpath);
    const std::string what = "XPath \"" + expr + "\"";
    xmlXPathContextPtr ctx = xmlXPathNewContext(node_->doc);
    if (!ctx) return capture.Make(what, "out of memory");
    // Relative expressions start at this node, while one beginning with "/" still starts at the
    // document.
    ctx->node = node_;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expr), ctx);
    xmlXPathFreeContext(ctx);
    if (!result) return capture.Make(what, "invalid expression");
    // An expression such as count(prop) is valid but yields a number. The library reports nothing
    // for it, so the error is written here.
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        return Error{what + ": does not select nodes"};
    }
    std::vector<XmlNode> nodes;
    // An empty result may come without any set, which leaves the vector empty.
    if (xmlNodeSetPtr set = result->nodesetval) {
        nodes.reserve(std::size_t(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // Namespace nodes are copies owned by the result; they are not offered.
            if (n && n->type != XML_NAMESPACE_DECL) nodes.push_back(XmlNode(n, state_));
        }
    }
    // This frees the result and its list, not the tree nodes listed, so the handles collected
    // above stay valid.
    xmlXPathFreeObject(result);
    return nodes;
}

Expected<XmlNode> XmlNode::SelectSingleNode(std::string_view xpath) const {
    // The whole expression is evaluated and the first node taken. Success may still carry a null
    // node, so a caller has to test both the Expected and the node.
    auto nodes = SelectNodes(xpath);
    if (!nodes) return nodes.error();
    if (nodes->empty()) return XmlNode();
    return nodes->front();
}

XmlNode XmlNode::AppendElement(std::string_view name, std::string_view text) {
    // A failed AppendElement returns a null node, and building calls on that do nothing. A chain
    // of calls therefore runs on, and the first error stays the one reported.
    if (!node_ || !state_) return {};
    std::string n(name);
    if (node_->type != XML_ELEMENT_NODE) {
        state_->Fail("element <" + n + "> added to a node that is not an element");
        return {};
    }
    if (!IsXmlName(n)) {
        state_->Fail("invalid element name \"" + n + "\"");
        return {};
    }
    // No content is passed because xmlNewDocNode would interpret entity references in it.
    // AppendText below adds the text as plain characters, so "a &amp; b" keeps its five-character
    // "&amp;" literally.
    xmlNodePtr child = xmlNewDocNode(node_->doc, nullptr, X(n), nullptr);
    if (!child) {
        state_->Fail("out of memory");
        return {};
    }
    xmlAddChild(node_, child);
    XmlNode added(child, state_);
    // If the text is refused, the element is still in the tree and still returned, but the
    // document is marked as failed.
    if (!text.empty()) added.AppendText(text);
    return added;
}

void XmlNode::AppendText(std::string_view text) {
    if (!node_ || !state_) return;
    if (node_->type != XML_ELEMENT_NODE) {
        state_->Fail("text added to a node that is not an element");
        return;
    }
    if (!IsXmlText(text)) {
        state_->Fail("text that XML cannot hold (invalid UTF-8 or a control character)");
        return;
    }
    // The library takes the length as an int, so a longer text must stop before the cast below.
    if (text.size() > INT_MAX) {
        state_->Fail("text too long");
        return;
    }
    xmlNodePtr t = xmlNewDocTextLen(node_->doc, reinterpret_cast<const xmlChar*>(text.data()),
                                    int(text.size()));
    // When the last child is already text, xmlAddChild merges the new text into it and frees t.
    // After a success, t must therefore not be touched.
    if (!t || !xmlAddChild(node_, t)) {
        if (t) xmlFreeNode(t);
        state_->Fail("out of memory");
    }
}

void XmlNode::SetAttribute(std::string_view name, std::string_view value) {
    if (!node_ || !state_) return;
    // These copies supply the terminating NUL that the library calls need.
    std::string n(name), v(value);
    if (node_->type != XML_ELEMENT_NODE) {
        state_->Fail("attribute \"" + n + "\" set on a node that is not an element");
        return;
    }
    if (!IsXmlName(n)) {
        state_->Fail("invalid attribute name \"" + n + "\"");
        return;
    }
    if (!IsXmlText(v)) {
        state_->Fail("attribute value that XML cannot hold (invalid UTF-8 or a control character)");
        return;
    }
    // xmlSetProp takes the value as plain text (no entity references).
    if (!xmlSetProp(node_, X(n), X(v))) state_->Fail("out of memory");
}

// ---- XmlDocument ------------------------------------------------------------

XmlDocument::XmlDocument(xmlDocPtr doc) : state_(std::make_unique<DocumentState>()) {
    // The state lives on the heap because every XmlNode keeps a raw pointer to it.
    state_->doc = doc;
}
// A move passes on the pointer and leaves the state at its address, so handles taken earlier keep
// working. The source is left with a null state_, which the members test for.
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
// The tree held before is freed here, which ends the life of all handles into it.
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
// Defined here because DocumentState is only declared in xml.h, and deleting it needs the full
// type.
XmlDocument::~XmlDocument() = default;

// Hands the tree to the caller, who must free it. The state keeps a null doc, so its destructor
// frees nothing.
xmlDocPtr XmlDocument::Release() {
    if (!state_) return nullptr;
    return std::exchange(state_->doc, nullptr);
}

Expected<XmlDocument> XmlDocument::LoadString(std::string_view text, const std::string& baseUrl) {
    ErrorCapture capture;
    const std::string what = baseUrl.empty() ? std::string("XML text") : baseUrl;
    if (text.size() > INT_MAX) return Error{what + ": too large"};
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return capture.Make(what, "out of memory");
    // The base URL is also stored in the document, where XsltStylesheet::Compile reads it as the
    // stylesheet's name. The null encoding lets the parser work it out from the text.
    xmlDocPtr doc =
        xmlCtxtReadMemory(ctxt, text.data(), int(text.size()),
                          baseUrl.empty() ? nullptr : baseUrl.c_str(), nullptr, kParseOptions);
    // A prefix without its namespace declaration makes the document unusable too.
    bool wellFormed = ctxt->wellFormed && ctxt->nsWellFormed;
    xmlFreeParserCtxt(ctxt);
    if (!doc || !wellFormed) {
        // A tree can come back even though a namespace error makes it unacceptable, so it has to
        // be freed here.
        if (doc) xmlFreeDoc(doc);
        return capture.Make(what, "not well-formed");
    }
    return XmlDocument(doc);
}

Expected<XmlDocument> XmlDocument::LoadFile(const std::string& path) {
    auto data = ReadWholeFile(path);
    if (!data) return data.error();
    // Passing the path as base URL puts it into parse errors and lets relative references start
    // from the file's folder.
    return LoadString(*data, path);
}

XmlDocument XmlDocument::Create(std::string_view rootName) {
    // Set-up is called directly because no ErrorCapture, which would otherwise do it, is created
    // here.
    EnsureLibraries();
    XmlDocument document(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    DocumentState& state = *document.state_;
    std::string name(rootName);
    if (!state.doc) {
        state.Fail("out of memory");
    } else if (!IsXmlName(name)) {
        // The document is returned without a root: Root() gives a null node, building calls on
        // that do nothing, and ToString reports this message.
        state.Fail("invalid element name \"" + name + "\"");
    } else if (xmlNodePtr root = xmlNewDocNode(state.doc, nullptr, X(name), nullptr)) {
        xmlDocSetRootElement(state.doc, root);
    } else {
        state.Fail("out of memory");
    }
    return document;
}

XmlNode XmlDocument::Root() const {
    if (!state_ || !state_->doc) return {};
    return XmlNode(xmlDocGetRootElement(state_->doc), state_.get());
}

Expected<XmlNode> XmlDocument::SelectSingleNode(std::string_view xpath) const {
    if (!state_ || !state_->doc) return XmlNode();
    // An xmlDoc begins with the same fields as an xmlNode, including a doc pointer to itself, so
    // the XPath code can treat it as a node.
    return XmlNode(reinterpret_cast<xmlNodePtr>(state_->doc), state_.get()).SelectSingleNode(xpath);
}

Expected<std::vector<XmlNode>> XmlDocument::SelectNodes(std::string_view xpath) const {
    if (!state_ || !state_->doc) return NoNodes();
    return XmlNode(reinterpret_cast<xmlNodePtr>(state_->doc), state_.get()).SelectNodes(xpath);
}

Expected<std::string> XmlDocument::ToString(const SaveOptions& options) const {
    if (!state_ || !state_->doc) return Error{"document: empty"};
    // A marked document is never serialised, so a tree with a refused part cannot be saved as if
    // complete.
    if (!state_->buildError.empty()) return Error{"document: " + state_->buildError};
    ErrorCapture capture;
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return capture.Make("document", "out of memory");
    // Nodes are saved one by one, so the declaration is suppressed here and added by hand below.
    // The other two flags keep plain XML rules even for HTML or XHTML content.
    int flags = XML_SAVE_NO_DECL | XML_SAVE_AS_XML | XML_SAVE_NO_XHTML;
    if (options.indent) flags |= XML_SAVE_FORMAT;
    // With "ASCII", a character such as é (U+00E9) is written as a numeric reference. ASCII is a
    // subset of UTF-8, so the declaration below is true either way.
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, options.asciiOnly ? "ASCII" : "UTF-8", flags);
    if (!save) {
        xmlBufferFree(buffer);
        return capture.Make("document", "cannot serialise");
    }
    bool failed = false;
    bool first = true;
    for (xmlNodePtr n = state_->doc->children; n; n = n->next) {
        // The document type is an output setting, not content; whitespace between
        // top-level nodes is not content either.
        if (n->type == XML_DTD_NODE) continue;
        if (n->type == XML_TEXT_NODE && IsWhitespace(n->content)) continue;
        // The save context buffers its output. Without the flush, the newline could land in the
        // buffer ahead of the node it should follow.
        if (!first && options.indent && xmlSaveFlush(save) >= 0) xmlBufferCCat(buffer, "\n");
        first = false;
        // A failure is only noted, since the context has to be closed in any case.
        if (xmlSaveTree(save, n) < 0) failed = true;
    }
    // Closing writes out what is still pending, so it must come before the buffer is read. The
    // buffer itself stays ours to free.
    if (xmlSaveClose(save) < 0) failed = true;
    if (failed) {
        xmlBufferFree(buffer);
        return capture.Make("document", "cannot serialise");
    }
    std::string text;
    if (options.declaration) text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                std::size_t(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    if (options.finalNewline) text += '\n';
    return text;
}

Status XmlDocument::SaveFile(const std::string& path, const SaveOptions& options) const {
    // Serialisation finishes before the file is touched, so a building error leaves it as it was.
    // A root named "1a" saved to out.xml gives: out.xml: document: invalid element name "1a".
    auto text = ToString(options);
    if (!text) return Error{path + ": " + text.error().message};
    return WriteFileAtomically(path, *text);
}

}  // namespace kt::xml
