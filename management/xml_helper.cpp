/*
 * Adds a text child under the root and returns it for attributes.
 */
#include "management/xml_helper.h"

XMLElement XmlHelper::AddTextElement(const std::string& name, const std::string& text) {
    XMLElement element = document.getRootElement().addElement(name);
    element.addText(text);
    return element;
}
