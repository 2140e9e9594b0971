// The "InteractionReply" documents of the model-management component: a
// holder of one host XML document and its two kinds, the model list and the
// error reply.
#pragma once

#include <string>
#include <utility>

#include "qxcomserv.h"

// Holds one document.
class XmlHelper {
public:
    XmlHelper() = default;
    explicit XmlHelper(XMLDocument document) : document(std::move(document)) {}
    virtual ~XmlHelper() = default;
    XmlHelper(const XmlHelper&) = delete;
    XmlHelper& operator=(const XmlHelper&) = delete;

    // Appends an element `name` with the text `text` to the root element.
    XMLElement AddTextElement(const std::string& name, const std::string& text);
    // The document as text (the host's serialisation).
    std::string Text() const { return document.doc2string(); }

protected:
    XMLDocument document;
};
