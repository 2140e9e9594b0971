// Host services: XML documents, buffers and record access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx_host.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

// Raised by the XML classes: text that does not parse, or a change requested
// on an absent element.
class XMLException : public std::runtime_error {
public:
    explicit XMLException(const std::string& what) : std::runtime_error(what) {}
};

class XMLElement;
class XMLDocument;

// Iterates over elements in document order.
class XMLElementIterator {
public:
    XMLElementIterator() = default;
    bool hasMore() const;  // defined below, once XMLElement is complete
    XMLElement next();  // throws XMLException past the end

private:
    friend class XMLElement;
    friend class XMLDocument;
    std::vector<XMLElement> elements;
    std::size_t position = 0;
};

// Iterates over the text sections (text and CDATA children) of one element.
class XMLTextIterator {
public:
    XMLTextIterator() = default;
    bool hasMore() const;
    std::string next();        // the next section's text
    void deleteCurrentItem();  // removes the section last returned by next()

private:
    friend class XMLElement;
    std::shared_ptr<pugi::xml_document> owner;
    void* element = nullptr;      // pugi handle of the element the sections belong to
    std::vector<void*> sections;  // pugi node handles
    std::size_t position = 0;
};

// A handle on one element of a document; it keeps the document alive.
// A default-made or not-found element is absent: isValid() is false, reads
// give empty texts and empty iterators, and changes raise XMLException.
class XMLElement {
public:
    XMLElement() = default;

    bool isValid() const { return node != nullptr; }
    std::string getName() const;

    // First descendant element with this name, in document order.
    XMLElement getElement(const std::string& name) const;
    // Every descendant element with this name, in document order.
    XMLElementIterator getElements(const std::string& name) const;
    // Child elements, in order, whatever their names.
    XMLElementIterator getChildElements() const;

    // Attribute text; an absent attribute reads as "".
    std::string getAttribute(const std::string& name) const;
    // Into a typed value; false (out untouched) when absent or unreadable.
    bool getAttribute(const std::string& name, std::string& out) const;
    bool getAttribute(const std::string& name, double& out) const;
    bool getAttribute(const std::string& name, std::int64_t& out) const;

    // Appends a child element and returns it.
    XMLElement addElement(const std::string& name);
    // Sets an attribute, replacing one of the same name.
    void addAttribute(const std::string& name, const std::string& value);
    void addAttribute(const std::string& name, std::int64_t value);
    void addAttribute(const std::string& name, int value) {
        addAttribute(name, std::int64_t{value});
    }
    void addAttribute(const std::string& name, const char* value) {
        addAttribute(name, std::string(value));
    }
    // Appends a text section.
    void addText(const std::string& text);
    // All text sections joined in order.
    std::string getText() const;
    XMLTextIterator getTextSections() const;
    // Inserts a new element named `name` into this element, right before its
    // child `before`, and returns it.
    XMLElement insertElementBefore(const std::string& name, const XMLElement& before);

private:
    friend class XMLDocument;
    friend class XMLElementIterator;
    XMLElement(std::shared_ptr<pugi::xml_document> owner, void* node)
        : owner(std::move(owner)), node(node) {}
    std::shared_ptr<pugi::xml_document> owner;
    void* node = nullptr;  // pugi node handle
};

inline bool XMLElementIterator::hasMore() const { return position < elements.size(); }

// A document. Copies share the same tree. A default-made document has no
// content: isValid() is false.
class XMLDocument {
public:
    XMLDocument() = default;

    bool isValid() const;
    XMLElement getRootElement() const;
    // First element with this name in document order, the root included.
    XMLElement getElement(const std::string& name) const;
    XMLElementIterator getElements(const std::string& name) const;
    // The document as text: an XML declaration, then the tree, with every
    // text and attribute value escaped.
    std::string doc2string() const;

private:
    friend class HostHelper;
    std::shared_ptr<pugi::xml_document> doc;
};

class HostHelper {
public:
    static XMLDocument createNew(const std::string& rootName);
    // Parses a document text; raises XMLException when it does not parse.
    static XMLDocument createFromContents(const std::string& text);
    static std::string doc2string(const XMLDocument& document) { return document.doc2string(); }
};

// Element, attribute and entity names of the host's documents.
namespace XMLElements {
extern const std::string SqlGeneration;
extern const std::string Execution;
extern const std::string StatusDetail;
extern const std::string Diagnostic;
extern const std::string Parameter;
extern const std::string DataModel;
extern const std::string Fields;
extern const std::string Field;
extern const std::string Messages;
}  // namespace XMLElements

namespace XMLAttributes {
extern const std::string Code;
extern const std::string Severity;
extern const std::string Name;
extern const std::string Storage;
extern const std::string Count;
}  // namespace XMLAttributes

namespace XMLEntities {
extern const std::string Error;
extern const std::string Warning;
extern const std::string Information;
extern const std::string Integer;
extern const std::string Real;
}  // namespace XMLEntities

// A growable byte buffer handed to host callbacks that fill text.
class BufferHelper {
public:
    explicit BufferHelper(std::size_t size) : bytes(size == 0 ? 1 : size, '\0') {}
    void resize(std::size_t size) { bytes.assign(size == 0 ? 1 : size, '\0'); }
    char* data() { return bytes.data(); }
    std::size_t size() const { return bytes.size(); }
    operator char*() { return bytes.data(); }
    // The text up to the first zero byte (or the whole buffer without one).
    std::string text() const;

private:
    std::vector<char> bytes;
};

// A failed host record read: the host's result and status word.
class DataHelperException : public std::runtime_error {
public:
    DataHelperException(unsigned result, int status);
    unsigned result() const { return hostResult; }
    int status() const { return hostStatus; }

private:
    unsigned hostResult;
    int hostStatus;
};

// Record access. The input side reads the host's current record through its
// iterator; the output side holds one result row that a fetch fills and that
// getRecordValue hands out to the host.
//
// Dates, times and timestamps travel as doubles: a date is the number of days
// since 1970-01-01, a time the seconds since midnight, a timestamp the
// seconds since 1970-01-01 00:00:00 (fractions allowed).
class DataHelper {
public:
    DataHelper(QXIterator* iterator, bool ownRecord);

    // Input side. Each raises DataHelperException when the host read fails.
    bool nextRecord();  // false at the end of the input (or with no iterator)
    void getInputStringValue(std::size_t index, std::string& text, bool& isNull);
    // Raw field read: null value pointer = NULL field.
    void getInputValue(std::size_t index, const void*& value, std::size_t& size);
    // Numeric read: false for NULL; raises DataHelperException when the value
    // is not 8 bytes wide.
    bool getInputInteger(std::size_t index, std::int64_t& value);
    bool getInputReal(std::size_t index, double& value);

    // Output side.
    void resetRecord(std::size_t columns);  // every column NULL
    void setNull(std::size_t column);
    void setString(std::size_t column, std::string value);
    void setString(std::size_t column, const char* data, std::size_t size);
    void setInteger(std::size_t column, std::int64_t value);
    void setReal(std::size_t column, double value);
    std::size_t columnCount() const { return values.size(); }
    // Hands out a column of the current row: strings as their bytes with a
    // terminating zero (size without it), integers as int64_t, every other
    // numeric code as a double; NULL as a null pointer of size 0. A column
    // outside the row answers 1.
    unsigned getRecordValue(std::size_t column, void** value, std::size_t* size, int* status);

private:
    struct Value {
        enum Kind { Null, Text, Integer, Real } kind = Null;
        std::string text;
        std::int64_t integer = 0;
        double real = 0.0;
    };
    QXIterator* iterator;
    std::vector<Value> values;
};
