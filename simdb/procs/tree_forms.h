// Pieces of the tree families' printed text and PMML: a node's condition relative to its parent,
// as text and as a PMML predicate.
#pragma once

#include <string>
#include <vector>

#include "simdb/procs/tree_engine.h"

namespace crvsim::tree {

// What a node's rows satisfy: "root", or `"X" <= 2.5`, `"S" not in ('p')`, with " or missing"
// on the branch a row without a value follows.
std::string conditionText(const std::vector<Feature>& features, const Tree& tree, const Node& n);

// The node's PMML predicate: <True/>, a SimplePredicate (lessOrEqual, greaterThan) or a
// SimpleSetPredicate (isIn, isNotIn the left set).
std::string pmmlPredicate(const std::vector<Feature>& features, const Tree& tree, const Node& n);

}  // namespace crvsim::tree
