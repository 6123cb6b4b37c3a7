/// XML documents with XPath selection, creation, saving and XSLT 1.0 (libxml2, libxslt, libexslt).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/types.h"

struct _xmlNode;
struct _xmlDoc;
struct _xsltStylesheet;

namespace kt::xml {

/// Why an operation failed: the library's reason, and the line for a parse error.
struct Error {
    std::string message;  ///< "<what>: <reason>", one line, for the debug output
    int line = 0;         ///< 1-based line of a parse error; 0 when there is none
};

/// A value or the Error that prevented it.
template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : v_(std::move(value)) {}
    Expected(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

/// Success, or the Error of a failed operation.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

/// How a document becomes text. Always UTF-8; whitespace is written only where
/// the tree holds it, unless indent is asked for.
struct SaveOptions {
    bool declaration = false;   ///< begin with <?xml version="1.0" encoding="UTF-8"?>
    bool indent = false;        ///< one element per line, indented (adds whitespace)
    bool finalNewline = false;  ///< end the text with "\n"
    /// Characters beyond ASCII as numeric character references, so that the text reads the
    /// same in any ASCII-based character set (a name beyond ASCII is an error).
    bool asciiOnly = false;
};

struct DocumentState;

/// A node of an XmlDocument: an element, attribute, text, comment or processing
/// instruction. A handle, valid while its document lives; a null node stands for
/// "nothing selected".
class PLATFORM_API XmlNode {
public:
    XmlNode() = default;

    bool IsNull() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }

    /// The element or attribute name ("" for text and null nodes).
    std::string Name() const;
    /// The text content: an attribute's value, or all text below an element.
    std::string Text() const;
    /// The value of an attribute of this element, if it has one.
    std::optional<std::string> Attribute(std::string_view name) const;

    /// The first node the XPath 1.0 expression selects with this node as context,
    /// or a null node. An invalid expression, or one that yields no node set, is an error.
    Expected<XmlNode> SelectSingleNode(std::string_view xpath) const;
    /// Every node the expression selects, in document order.
    Expected<std::vector<XmlNode>> SelectNodes(std::string_view xpath) const;

    /// Appends a new child element, with text content when text is not empty, and
    /// returns it. Building calls never fail on their own: an invalid name, text that
    /// XML cannot carry (bad UTF-8, control characters) or an element call on a node
    /// that is not an element marks the document, and its save then reports it.
    XmlNode AppendElement(std::string_view name, std::string_view text = {});
    /// Appends a text child.
    void AppendText(std::string_view text);
    /// Sets (adds or replaces) an attribute; attributes keep the order of first setting.
    void SetAttribute(std::string_view name, std::string_view value);

private:
    friend class XmlDocument;
    XmlNode(_xmlNode* node, DocumentState* state) : node_(node), state_(state) {}
    _xmlNode* node_ = nullptr;
    DocumentState* state_ = nullptr;
};

/// An XML document that owns its tree.
///
/// Loading never touches the network, loads no external DTD and expands no
/// entities into the tree; the parser's limits on huge input stay on.
class PLATFORM_API XmlDocument {
public:
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    ~XmlDocument();

    /// Reads and parses a whole file. A missing file, or text that is not
    /// well-formed, is an error naming the file (and the line of a parse error).
    static Expected<XmlDocument> LoadFile(const std::string& path);
    /// Parses text; baseUrl resolves relative references (stylesheet includes).
    static Expected<XmlDocument> LoadString(std::string_view text, const std::string& baseUrl = {});
    /// A new document holding one empty root element.
    static XmlDocument Create(std::string_view rootName);

    /// The root element (a null node only for a document without one).
    XmlNode Root() const;
    /// XPath from the document node: "/thumbnails/prop/folder".
    Expected<XmlNode> SelectSingleNode(std::string_view xpath) const;
    Expected<std::vector<XmlNode>> SelectNodes(std::string_view xpath) const;

    /// The serialisation of the document (its top-level nodes in order, without any
    /// document type declaration), or the first building error.
    Expected<std::string> ToString(const SaveOptions& options = {}) const;
    /// Saves the serialisation to path, replacing any file there in one step, so a
    /// failed save leaves the previous file whole.
    Status SaveFile(const std::string& path, const SaveOptions& options = {}) const;

private:
    friend class XsltStylesheet;
    explicit XmlDocument(_xmlDoc* doc);
    _xmlDoc* Release();
    std::unique_ptr<DocumentState> state_;
};

/// A compiled XSLT 1.0 stylesheet (EXSLT functions available).
///
/// Transforms may read files (document(), xsl:include), but never write files,
/// create folders or use the network.
class PLATFORM_API XsltStylesheet {
public:
    XsltStylesheet(XsltStylesheet&&) noexcept;
    XsltStylesheet& operator=(XsltStylesheet&&) noexcept;
    ~XsltStylesheet();

    /// Loads and compiles a stylesheet file: a missing or ill-formed file, or one
    /// that is not a valid stylesheet, is an error naming the file.
    static Expected<XsltStylesheet> LoadFile(const std::string& path);
    /// Compiles a parsed stylesheet document, which the stylesheet then owns.
    static Expected<XsltStylesheet> Compile(XmlDocument document);

    /// Transforms a document into a new one. The result must be one well-formed tree
    /// (exactly one root element; whitespace-only text beside it is dropped); the
    /// stylesheet's output settings (method, encoding, doctype) and
    /// disable-output-escaping are not applied. A run-time error, xsl:message with
    /// terminate="yes" or any other result is an error.
    Expected<XmlDocument> Transform(const XmlDocument& input) const;
    /// As Transform, with top-level parameters set to strings, taken literally (never
    /// evaluated as expressions): {name, value} pairs. A stylesheet that declares no such
    /// parameter ignores it.
    using StringParam = std::pair<std::string, std::string>;
    Expected<XmlDocument> Transform(const XmlDocument& input,
                                    const std::vector<StringParam>& stringParams) const;

private:
    explicit XsltStylesheet(_xsltStylesheet* style, std::string name);
    _xsltStylesheet* style_ = nullptr;
    std::string name_;  // for messages
};

/// Writes bytes to path through a new file in the same folder and a rename, so
/// readers see the old file or the whole new one, never a part. The new file gets
/// the usual permissions (0666 less the umask). On failure nothing at path changes.
PLATFORM_API Status WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace kt::xml
