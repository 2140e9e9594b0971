// XML documents over pugixml, and the host's constant names.
#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <string_view>
#include <system_error>

#include "qxcomserv.h"

namespace XMLElements {
const std::string SqlGeneration = "SqlGeneration";
const std::string Execution = "Execution";
const std::string StatusDetail = "StatusDetail";
const std::string Diagnostic = "Diagnostic";
const std::string Parameter = "Parameter";
const std::string DataModel = "DataModel";
const std::string Fields = "Fields";
const std::string Field = "Field";
const std::string Messages = "Messages";
}  // namespace XMLElements

namespace XMLAttributes {
const std::string Code = "code";
const std::string Severity = "severity";
const std::string Name = "name";
const std::string Storage = "storage";
const std::string Count = "count";
}  // namespace XMLAttributes

namespace XMLEntities {
const std::string Error = "error";
const std::string Warning = "warning";
const std::string Information = "information";
const std::string Integer = "integer";
const std::string Real = "real";
}  // namespace XMLEntities

namespace {

// Turns a stored handle back into a node. The cast checks nothing, so the pointer must come from
// Handle() and its document must still exist; a null pointer gives an empty node.
pugi::xml_node Node(void* handle) {
    return pugi::xml_node(static_cast<pugi::xml_node_struct*>(handle));
}

void* Handle(pugi::xml_node node) {
    return node.internal_object();
}

bool IsText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The next node of a pre-order walk of the subtree under `top`, or null.
pugi::xml_node NextInSubtree(pugi::xml_node node, pugi::xml_node top) {
    // Children come before siblings. With a holding b and d, and b holding c, the walk from a
    // gives b, c, d and then null.
    if (pugi::xml_node child = node.first_child()) {
        return child;
    }
    // The test against top comes before the step to a sibling, so the walk cannot leave the
    // subtree: climbing back to top ends it, even when top has siblings of its own.
    while (node && node != top) {
        if (pugi::xml_node sibling = node.next_sibling()) {
            return sibling;
        }
        node = node.parent();
    }
    return pugi::xml_node();
}

// Visits the descendant elements of `top` in document order until `visit`
// answers false.
template <class Visit>
void ForEachDescendant(pugi::xml_node top, const std::string& name, Visit&& visit) {
    // The walk starts below top, so top itself is not visited even when its name matches. The next
    // node is looked up after visit returns, so a visitor must not detach the node it was given.
    for (pugi::xml_node node = NextInSubtree(top, top); node; node = NextInSubtree(node, top)) {
        if (node.type() == pugi::node_element && name == node.name()) {
            if (!visit(node)) {
                return;
            }
        }
    }
}

// Element and attribute names: a letter, '_' or ':' (or any non-ASCII byte)
// first, then also digits, '-' and '.'. A name outside this would make the
// written document unreadable.
bool IsValidName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    auto start = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
               c >= 0x80;
    };
    if (!start(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (unsigned char c : name) {
        if (!start(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// The methods that add to a tree call this before changing it, so a refused name such as "1st"
// leaves the document as it was.
void RequireName(const std::string& name) {
    if (!IsValidName(name)) {
        throw XMLException("invalid XML name \"" + name + "\"");
    }
}

void AppendCharReference(std::string& out, unsigned char c) {
    // A byte has at most three decimal digits, so four places are enough and the conversion cannot
    // fail. A carriage return, 13, gives &#13;.
    char digits[4];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(c));
    (void)ec;
    out += "&#";
    out.append(digits, end);
    out += ';';
}

// Escapes a text or attribute value. Markup characters become entities; a
// carriage return, and in attributes also tab and line feed, become
// character references so that the parser's line-end and attribute
// normalisation gives back the same bytes; other control characters become
// character references too, which this parser reads back unchanged.
void AppendEscaped(std::string& out, const char* text, bool attribute) {
    // run marks the start of the bytes not yet copied. Plain bytes just extend it; at a byte to be
    // replaced, the run is flushed first. For a<b as text, "a" is appended, then &lt;, and the
    // last append adds "b".
    const char* run = text;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const char* entity = nullptr;
        switch (c) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = attribute ? "&quot;" : nullptr;
                break;
            case '\'':
                entity = attribute ? "&apos;" : nullptr;
                break;
            case '\t':
            case '\n':
                entity = attribute ? (c == '\t' ? "&#9;" : "&#10;") : nullptr;
                break;
            default:
                break;
        }
        // A byte without an entity stays in the run if it is 0x20 or above, UTF-8 bytes included,
        // or a tab or line feed in text. Other control bytes go on to a numeric reference.
        if (entity == nullptr && (c >= 0x20 || c == '\t' || c == '\n')) {
            continue;
        }
        out.append(run, p);
        if (entity != nullptr) {
            out += entity;
        } else {
            AppendCharReference(out, c);
        }
        run = p + 1;
    }
    out.append(run);
}

// Whether an element writes anything between its tags: an empty text
// section writes nothing, so an element holding only those is written empty.
bool HasContent(pugi::xml_node element) {
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_element || (IsText(child) && *child.value() != '\0')) {
            return true;
        }
    }
    return false;
}

// Writes the element tree under `root` compactly: no whitespace is added, so
// every text comes back byte for byte. Text and CDATA sections are both
// written as escaped text.
void WriteTree(std::string& out, pugi::xml_node root) {
    // The walk follows parent and sibling links in place of recursion, so deep nesting costs no
    // call stack. Nodes that are neither elements nor text, such as comments, write nothing.
    pugi::xml_node node = root;
    while (node) {
        bool descend = false;
        if (node.type() == pugi::node_element) {
            out += '<';
            out += node.name();
            for (pugi::xml_attribute attribute : node.attributes()) {
                out += ' ';
                out += attribute.name();
                out += "=\"";
                AppendEscaped(out, attribute.value(), true);
                out += '"';
            }
            // An element that is opened here gets its end tag when the walk climbs back to it. One
            // closed at once with "/>" must not be entered, or it would get a second end tag.
            if (HasContent(node)) {
                out += '>';
                descend = true;
            } else {
                out += "/>";
            }
        } else if (IsText(node)) {
            AppendEscaped(out, node.value(), false);
        }
        if (descend) {
            node = node.first_child();
            continue;
        }
        // Close finished elements on the way up to the next sibling.
        while (node) {
            // The root is tested before its siblings are looked at, so nothing beside it is
            // written. A parent reached further down was opened earlier, since the walk enters
            // only elements with content, so its end tag is due.
            if (node == root) {
                return;
            }
            if (pugi::xml_node sibling = node.next_sibling()) {
                node = sibling;
                break;
            }
            node = node.parent();
            out += "</";
            out += node.name();
            out += '>';
        }
    }
}

// Accepts the whole text or nothing: "-12" gives -12, while "12x", " 12", "+12", an empty text and
// a number beyond 64 bits are refused. On refusal out keeps its old value.
bool ParseInt64(std::string_view text, std::int64_t& out) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return false;
    }
    out = value;
    return true;
}

// Follows the rules of ParseInt64 for floating-point text: "1.5" and "1e3" pass and "1,5" does
// not, whatever the locale, which from_chars ignores.
bool ParseDouble(std::string_view text, double& out) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- iterators

XMLElement XMLElementIterator::next() {
    if (position >= elements.size()) {
        throw XMLException("element iterator moved past its end");
    }
    return elements[position++];
}

bool XMLTextIterator::hasMore() const {
    return position < sections.size();
}

// A section handle is used only while it is still a text child of the
// element: another iterator over the same element may have removed it.
static bool StillChild(void* element, void* section) {
    if (element == nullptr || section == nullptr) {
        return false;
    }
    // The stored pointer is compared with the present children and not followed, so even a section
    // that has been freed can be tested. The cost grows with the number of children.
    for (pugi::xml_node child : Node(element).children()) {
        if (Handle(child) == section) {
            return true;
        }
    }
    return false;
}

std::string XMLTextIterator::next() {
    if (position >= sections.size()) {
        throw XMLException("text iterator moved past its end");
    }
    void* section = sections[position++];
    // position has already moved on, so a vanished section uses up its turn and yields an empty
    // string. Clearing its slot makes a deleteCurrentItem() right after it throw.
    if (!StillChild(element, section)) {
        sections[position - 1] = nullptr;
        return std::string();
    }
    return Node(section).value();
}

void XMLTextIterator::deleteCurrentItem() {
    if (position == 0) {
        throw XMLException("no current text section to delete");
    }
    // A reference to the slot of the section that the last next() handed out. Clearing it below is
    // remembered in sections, so a second delete of the same section throws.
    void*& section = sections[position - 1];
    if (section == nullptr) {
        throw XMLException("text section already deleted");
    }
    if (StillChild(element, section)) {
        Node(element).remove_child(Node(section));
    }
    section = nullptr;
}

// ---------------------------------------------------------------- elements

std::string XMLElement::getName() const {
    return isValid() ? Node(node).name() : std::string();
}

// Finds the first match in document order among the descendants, at whatever depth, but not this
// element itself. The visitor's false stops the walk at that match.
XMLElement XMLElement::getElement(const std::string& name) const {
    XMLElement found;
    if (isValid()) {
        ForEachDescendant(Node(node), name, [&](pugi::xml_node match) {
            found = XMLElement(owner, Handle(match));
            return false;
        });
    }
    return found;
}

// Collects the matches up front, nested ones included, so elements added to the tree later do not
// appear in the result.
XMLElementIterator XMLElement::getElements(const std::string& name) const {
    XMLElementIterator result;
    if (isValid()) {
        ForEachDescendant(Node(node), name, [&](pugi::xml_node match) {
            result.elements.push_back(XMLElement(owner, Handle(match)));
            return true;
        });
    }
    return result;
}

XMLElementIterator XMLElement::getChildElements() const {
    XMLElementIterator result;
    if (isValid()) {
        for (pugi::xml_node child : Node(node).children()) {
            if (child.type() == pugi::node_element) {
                result.elements.push_back(XMLElement(owner, Handle(child)));
            }
        }
    }
    return result;
}

std::string XMLElement::getAttribute(const std::string& name) const {
    std::string value;
    getAttribute(name, value);
    return value;
}

// out is written only on success, so a caller can preset a default. The answer also tells an
// absent attribute from an empty one, which the overload returning a string cannot.
bool XMLElement::getAttribute(const std::string& name, std::string& out) const {
    if (!isValid()) {
        return false;
    }
    pugi::xml_attribute attribute = Node(node).attribute(name.c_str());
    if (!attribute) {
        return false;
    }
    out = attribute.value();
    return true;
}

bool XMLElement::getAttribute(const std::string& name, double& out) const {
    std::string text;
    return getAttribute(name, text) && ParseDouble(text, out);
}

bool XMLElement::getAttribute(const std::string& name, std::int64_t& out) const {
    std::string text;
    return getAttribute(name, text) && ParseInt64(text, out);
}

static void RequireValid(const XMLElement& element, const char* operation) {
    if (!element.isValid()) {
        throw XMLException(std::string(operation) + " on an absent element");
    }
}

XMLElement XMLElement::addElement(const std::string& name) {
    RequireValid(*this, "addElement");
    RequireName(name);
    pugi::xml_node child = Node(node).append_child(name.c_str());
    if (!child) {
        throw XMLException("cannot add element \"" + name + "\"");
    }
    return XMLElement(owner, Handle(child));
}

void XMLElement::addAttribute(const std::string& name, const std::string& value) {
    RequireValid(*this, "addAttribute");
    RequireName(name);
    pugi::xml_node element = Node(node);
    // An existing attribute is reused and its value replaced, so adding a name twice leaves one
    // attribute. A second copy would make the written text one that createFromContents() refuses.
    pugi::xml_attribute attribute = element.attribute(name.c_str());
    if (!attribute) {
        attribute = element.append_attribute(name.c_str());
    }
    if (!attribute || !attribute.set_value(value.c_str())) {
        throw XMLException("cannot set attribute \"" + name + "\"");
    }
}

void XMLElement::addAttribute(const std::string& name, std::int64_t value) {
    // The longest value, the smallest 64-bit integer, takes 20 characters with its sign. to_chars
    // writes no terminator, so the string is built from the range.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    addAttribute(name, std::string(digits, end));
}

// Adds a section of its own and does not join an earlier one: calls with "a" and "b" give two text
// sections, though getText() returns "ab" and reading the written document back gives a single
// section. Escaping is left to the writing.
void XMLElement::addText(const std::string& text) {
    RequireValid(*this, "addText");
    pugi::xml_node section = Node(node).append_child(pugi::node_pcdata);
    if (!section || !section.set_value(text.c_str())) {
        throw XMLException("cannot add text");
    }
}

// Joins the direct text and CDATA children and leaves out text inside child elements: for x, an
// element holding y, then z, the result is "xz".
std::string XMLElement::getText() const {
    std::string text;
    if (isValid()) {
        for (pugi::xml_node child : Node(node).children()) {
            if (IsText(child)) {
                text += child.value();
            }
        }
    }
    return text;
}

XMLTextIterator XMLElement::getTextSections() const {
    XMLTextIterator result;
    if (isValid()) {
        result.owner = owner;
        result.element = node;
        for (pugi::xml_node child : Node(node).children()) {
            if (IsText(child)) {
                result.sections.push_back(Handle(child));
            }
        }
    }
    return result;
}

XMLElement XMLElement::insertElementBefore(const std::string& name, const XMLElement& before) {
    RequireValid(*this, "insertElementBefore");
    RequireName(name);
    // The parent is looked up only once before is known to be valid and of the same document. A
    // deeper descendant is refused too, since its parent is a different node.
    if (!before.isValid() || before.owner != owner || Node(before.node).parent() != Node(node)) {
        throw XMLException("insertElementBefore: \"" + before.getName() +
                           "\" is not a child of \"" + getName() + "\"");
    }
    pugi::xml_node child = Node(node).insert_child_before(name.c_str(), Node(before.node));
    if (!child) {
        throw XMLException("cannot insert element \"" + name + "\"");
    }
    return XMLElement(owner, Handle(child));
}

// ---------------------------------------------------------------- documents

bool XMLDocument::isValid() const {
    return doc && doc->document_element();
}

XMLElement XMLDocument::getRootElement() const {
    if (!doc) {
        return XMLElement();
    }
    pugi::xml_node root = doc->document_element();
    return root ? XMLElement(doc, Handle(root)) : XMLElement();
}

// The walk starts at the document node, above the root element, so the root itself can match here,
// unlike in XMLElement::getElement().
XMLElement XMLDocument::getElement(const std::string& name) const {
    XMLElement found;
    if (doc) {
        ForEachDescendant(*doc, name, [&](pugi::xml_node match) {
            found = XMLElement(doc, Handle(match));
            return false;
        });
    }
    return found;
}

XMLElementIterator XMLDocument::getElements(const std::string& name) const {
    XMLElementIterator result;
    if (doc) {
        ForEachDescendant(*doc, name, [&](pugi::xml_node match) {
            result.elements.push_back(XMLElement(doc, Handle(match)));
            return true;
        });
    }
    return result;
}

// Without a document or a root element the result is the declaration alone. Nodes beside the root
// are not written.
std::string XMLDocument::doc2string() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (doc) {
        if (pugi::xml_node root = doc->document_element()) {
            WriteTree(out, root);
        }
    }
    return out;
}

XMLDocument HostHelper::createNew(const std::string& rootName) {
    RequireName(rootName);
    XMLDocument document;
    document.doc = std::make_shared<pugi::xml_document>();
    if (!document.doc->append_child(rootName.c_str())) {
        throw XMLException("cannot create document \"" + rootName + "\"");
    }
    return document;
}

XMLDocument HostHelper::createFromContents(const std::string& text) {
    // Node values are read as zero-terminated strings, so a zero byte would cut a value short.
    if (text.find('\0') != std::string::npos) {
        throw XMLException("document text holds a zero byte");
    }
    auto doc = std::make_shared<pugi::xml_document>();
    // Whitespace-only text is kept where it is an element's only content (an
    // element whose text is blanks), dropped between elements. Parsed as a
    // fragment, text outside the root element is kept, so it can be refused.
    const unsigned options =
        pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_fragment;
    // The encoding is fixed, so pugixml does not guess it from the first bytes. load_buffer parses
    // a copy, so the document does not depend on the caller's string.
    const pugi::xml_parse_result parsed =
        doc->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!parsed) {
        throw XMLException(std::string("document does not parse: ") + parsed.description() +
                           " at offset " + std::to_string(parsed.offset));
    }
    // One root element and nothing but whitespace beside it.
    int roots = 0;
    // strspn gives the length of the leading whitespace, and a section is blank just when that
    // equals its full length. For " x" it is 1 against 2, so the text is refused.
    for (pugi::xml_node child : doc->children()) {
        if (child.type() == pugi::node_element) {
            ++roots;
        } else if (IsText(child) &&
                   std::strspn(child.value(), " \t\r\n") != std::strlen(child.value())) {
            throw XMLException("document holds text outside its root element");
        }
    }
    // Zero is possible as well as two or more, since parsing as a fragment accepts an empty text.
    if (roots != 1) {
        throw XMLException("document must hold exactly one root element");
    }
    // No element may carry an attribute twice.
    for (pugi::xml_node node = *doc; node; node = NextInSubtree(node, *doc)) {
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
                if (std::strcmp(a.name(), b.name()) == 0) {
                    throw XMLException(std::string("attribute \"") + a.name() +
                                       "\" given twice on \"" + node.name() + "\"");
                }
            }
        }
    }
    XMLDocument document;
    document.doc = std::move(doc);
    return document;
}
