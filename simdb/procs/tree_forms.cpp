/*
 * Describes a node by the branch of its parent's split that leads to it, once as readable text and
 * once as a PMML predicate. Both forms look up the parent by id and compare its left child id with
 * the node's own to choose the direction.
 */
#include "simdb/procs/tree_forms.h"

#include "simdb/procs/shared/model_forms.h"
#include "simdb/sqlite_util.h"

namespace crvsim::tree {
namespace {

// A value of a PMML string Array: in double quotes, with \ and " escaped by \.
std::string ArrayItem(const std::string& value) {
    // The text a"b becomes "a\"b", so quotes inside a value cannot end the item early.
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string conditionText(const std::vector<Feature>& features, const Tree& tree, const Node& n) {
    const Node* parent = n.parent ? tree.find(n.parent) : nullptr;
    // A node whose parent is absent or has no split carries no condition.
    if (!parent || !parent->split)
        return "root";
    const Split& s = *parent->split;
    const bool left = parent->left == n.id;
    std::string text = quoteIdentifier(features.at(s.feature).name);
    if (s.numeric) {
        text += (left ? " <= " : " > ") + exactText(s.threshold);
    } else {
        text += left ? " in (" : " not in (";
        for (std::size_t i = 0; i < s.leftValues.size(); ++i)
            text += (i ? ", " : "") + quoteLiteral(s.leftValues[i]);
        text += ")";
    }
    // True on exactly one of the two branches: the left one when missing rows go left, the right
    // one when they go right.
    if (left == s.missingLeft)
        text += " or missing";
    return text;
}

std::string pmmlPredicate(const std::vector<Feature>& features, const Tree& tree, const Node& n) {
    const Node* parent = n.parent ? tree.find(n.parent) : nullptr;
    if (!parent || !parent->split)
        return "<True/>";
    const Split& s = *parent->split;
    const bool left = parent->left == n.id;
    const std::string field = xmlText(features.at(s.feature).name);
    if (s.numeric)
        return "<SimplePredicate field=\"" + field + "\" operator=\"" +
               (left ? "lessOrEqual" : "greaterThan") + "\" value=\"" + exactText(s.threshold) +
               "\"/>";
    // Items are quoted for the array first and the whole list goes through xmlText afterwards, so
    // the array's own quotes are treated too.
    std::string items;
    for (const std::string& v : s.leftValues)
        items += (items.empty() ? "" : " ") + ArrayItem(v);
    return "<SimpleSetPredicate field=\"" + field + "\" booleanOperator=\"" +
           (left ? "isIn" : "isNotIn") + "\"><Array n=\"" + std::to_string(s.leftValues.size()) +
           "\" type=\"string\">" + xmlText(items) + "</Array></SimpleSetPredicate>";
}

}  // namespace crvsim::tree
