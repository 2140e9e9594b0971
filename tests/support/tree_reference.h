// The tests' own classification tree: a small CART (binary splits, midpoint
// thresholds on numbers, a value against the others on texts, weighted
// entropy or Gini, reduced-error pruning) to say which tree a data set must
// give, and a PMML tree evaluator to read the tree the database handed out.
// Ties go to the earlier column and the smaller threshold, a leaf's class
// tie to the smallest class, and a pruning tie collapses the split.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace treeref {

// A record's input values by column name: a number or a text.
using Value = std::variant<double, std::string>;
// Cart reads inputs with at() and std::get, so a row for it must hold each column the tree tests,
// in the right type, or an exception is thrown. PmmlTree takes an absent column as a missing
// value.
struct Record {
    std::map<std::string, Value> inputs;
    std::string cls;
    double weight = 1.0;  // the combined class and record weight
};

// An internal node owns both children and a leaf owns neither; column, numeric, threshold and text
// mean something only in an internal node.
struct Node {
    // An internal node: column, and for numbers x <= threshold goes left, for
    // texts the value `text` goes left.
    std::string column;
    bool numeric = true;
    double threshold = 0.0;
    std::string text;
    std::unique_ptr<Node> left, right;
    // Set in internal nodes too, because pruning turns such a node into a leaf just by dropping
    // its children.
    std::string predicted;  // the heaviest class of the node's rows
    // Testing one child is enough because the children are set and reset as a pair.
    bool leaf() const { return !left; }
};

struct Options {
    bool gini = false;
    int maxdepth = 0;  // 0: none
    // Counts rows, not their weight. It must be at least 1, since GrowNode looks at the first row
    // once this test is passed.
    int minsplit = 2;
};

class Cart {
public:
    Cart(std::vector<std::string> columns, Options options)
        : columns(std::move(columns)), options(options) {}

    // The root has depth 0, so a maxdepth of 1 allows one split and two leaves.
    std::unique_ptr<Node> Grow(const std::vector<Record>& rows) { return GrowNode(rows, 0); }

    // Collapses, bottom up, every split whose subtree errs no less on the
    // pruning rows than the node would as a leaf.
    void Prune(Node& node, const std::vector<Record>& rows) { PruneNode(node, rows); }

    static const std::string& Predict(const Node& root, const Record& r) {
        const Node* node = &root;
        while (!node->leaf()) {
            node = GoesLeft(*node, r) ? node->left.get() : node->right.get();
        }
        return node->predicted;
    }
    // Counts internal nodes and leaves alike: a lone leaf gives 1, a single split 3.
    static int CountNodes(const Node& node) {
        return node.leaf() ? 1 : 1 + CountNodes(*node.left) + CountNodes(*node.right);
    }

private:
    // Growing, pruning and predicting all route rows through this one test, so a row takes the
    // same path in each. A number equal to the threshold goes left.
    static bool GoesLeft(const Node& node, const Record& r) {
        const Value& v = r.inputs.at(node.column);
        return node.numeric ? std::get<double>(v) <= node.threshold
                            : std::get<std::string>(v) == node.text;
    }

    // The map is sorted by class name, and Heaviest relies on that order to settle ties.
    std::map<std::string, double> ClassWeights(const std::vector<Record>& rows) const {
        std::map<std::string, double> w;
        for (const Record& r : rows) {
            w[r.cls] += r.weight;
        }
        return w;
    }
    // Works on weight shares, not row counts. Weights 3 and 1 give shares 0.75 and 0.25: Gini 1 -
    // 0.5625 - 0.0625 = 0.375, entropy about 0.811.
    double Impurity(const std::vector<Record>& rows) const {
        double total = 0.0;
        const auto w = ClassWeights(rows);
        for (const auto& [c, v] : w) {
            total += v;
        }
        // No rows, or only rows of zero weight, count as pure; this also avoids a division by
        // zero.
        if (total <= 0.0) {
            return 0.0;
        }
        // Gini starts at 1 and loses the squared shares, entropy starts at 0 and adds -p log2 p. A
        // zero share is skipped for entropy because 0 times minus infinity is NaN.
        double out = options.gini ? 1.0 : 0.0;
        for (const auto& [c, v] : w) {
            const double p = v / total;
            if (options.gini) {
                out -= p * p;
            } else if (p > 0.0) {
                out -= p * std::log2(p);
            }
        }
        return out;
    }
    static double Total(const std::vector<Record>& rows) {
        double t = 0.0;
        for (const Record& r : rows) {
            t += r.weight;
        }
        return t;
    }

    std::string Heaviest(const std::vector<Record>& rows) const {
        const auto w = ClassWeights(rows);
        std::string best;
        // Starting below zero lets a class of weight 0 still be chosen; without rows the result is
        // an empty string.
        double bestWeight = -1.0;
        for (const auto& [c, v] : w) {
            // Classes come in ascending order and a later one must be heavier by more than the
            // margin, so rounding noise in the sums can't take a tie from the smaller class.
            if (v > bestWeight + 1e-9) {
                best = c;
                bestWeight = v;
            }
        }
        return best;
    }

    // Tries each column's candidate splits, keeps the one with the largest gain and recurses into
    // both halves. A node without a useful split is returned as a leaf.
    std::unique_ptr<Node> GrowNode(const std::vector<Record>& rows, int depth) {
        auto node = std::make_unique<Node>();
        // Set before any early return, so that a node which stops here already has its answer.
        node->predicted = Heaviest(rows);
        if ((options.maxdepth > 0 && depth >= options.maxdepth) ||
            static_cast<int>(rows.size()) < options.minsplit) {
            return node;
        }
        const double parent = Impurity(rows);
        const double total = Total(rows);
        // With the margin in the comparison below, a split needs a gain of slightly more than
        // 1e-9. A pure node has gain 0 everywhere and so stays a leaf.
        double bestGain = 1e-12;
        std::optional<Node> best;
        for (const std::string& column : columns) {
            // The first row decides the type for the whole column; a row of the other type makes
            // std::get throw.
            const bool numeric = std::holds_alternative<double>(rows.front().inputs.at(column));
            std::vector<Node> candidates;
            if (numeric) {
                // Sorted and without duplicates: the values 5, 1, 2, 2 give the thresholds 1.5 and
                // 3.5, in that order. A column with a single value gives none.
                std::set<double> values;
                for (const Record& r : rows) {
                    values.insert(std::get<double>(r.inputs.at(column)));
                }
                for (auto it = values.begin(); std::next(it) != values.end(); ++it) {
                    Node c;
                    c.column = column;
                    c.threshold = (*it + *std::next(it)) / 2.0;
                    candidates.push_back(std::move(c));
                }
            } else {
                std::set<std::string> values;
                for (const Record& r : rows) {
                    values.insert(std::get<std::string>(r.inputs.at(column)));
                }
                // Texts of the fixtures have two values at most: one split.
                if (values.size() == 2) {
                    Node c;
                    c.column = column;
                    c.numeric = false;
                    // The smaller text goes left: for "no" and "yes" the test is "no". A column
                    // with one value, or with more than two, offers no candidate.
                    c.text = *values.begin();
                    candidates.push_back(std::move(c));
                }
            }
            for (Node& c : candidates) {
                std::vector<Record> l, r;
                for (const Record& row : rows) {
                    (GoesLeft(c, row) ? l : r).push_back(row);
                }
                // The drop from the parent's impurity to the weighted mean of the halves. Four
                // rows a, a, b, b of weight 1 split cleanly give 1 - 0.5 * 0 - 0.5 * 0 = 1 with
                // entropy and 0.5 with Gini.
                const double gain = parent - Total(l) / total * Impurity(l) -
                                    Total(r) / total * Impurity(r);
                // A later candidate must win by a clear margin. As columns come in the given order
                // and thresholds ascend, equal gains leave the earlier column and the smaller
                // threshold in place.
                if (gain > bestGain + 1e-9) {
                    bestGain = gain;
                    // Moved because a Node owns its children through unique_ptr and can't be
                    // copied; the candidate isn't used again.
                    best = std::move(c);
                }
            }
        }
        if (!best) {
            return node;
        }
        // The halves built during the search belonged to single candidates and are gone, so the
        // rows are divided again by the winner.
        std::vector<Record> l, r;
        for (const Record& row : rows) {
            (GoesLeft(*best, row) ? l : r).push_back(row);
        }
        // Only the test is taken over. Assigning the whole candidate would replace the predicted
        // class with the candidate's empty one.
        node->column = best->column;
        node->numeric = best->numeric;
        node->threshold = best->threshold;
        node->text = best->text;
        node->left = GrowNode(l, depth + 1);
        node->right = GrowNode(r, depth + 1);
        return node;
    }

    // The weighted errors of the (pruned) subtree on `rows`.
    double PruneNode(Node& node, const std::vector<Record>& rows) {
        // The weight of the rows this node would get wrong if it answered its own class for all of
        // them.
        double asLeaf = 0.0;
        for (const Record& r : rows) {
            asLeaf += r.cls != node.predicted ? r.weight : 0.0;
        }
        if (node.leaf()) {
            return asLeaf;
        }
        std::vector<Record> l, r;
        for (const Record& row : rows) {
            (GoesLeft(node, row) ? l : r).push_back(row);
        }
        // The children are pruned first, so the sum describes the subtree as it stands after their
        // own collapses.
        const double subtree = PruneNode(*node.left, l) + PruneNode(*node.right, r);
        // With errors of 2 as a leaf and 1 + 1 below, the split goes. A node that no pruning row
        // reaches compares 0 with 0 and collapses as well.
        if (asLeaf <= subtree) {
            node.left.reset();
            node.right.reset();
            return asLeaf;
        }
        return subtree;
    }

    std::vector<std::string> columns;
    Options options;
};

// A PMML TreeModel, evaluated the way the standard reads it: from the root,
// the first child whose predicate holds; where none holds, the node's own
// score.
class PmmlTree {
public:
    // False (with `error`) when the text is no PMML tree.
    bool Parse(const std::string& text) {
        const pugi::xml_parse_result parsed = doc.load_string(text.c_str());
        if (!parsed) {
            error = std::string("not XML: ") + parsed.description();
            return false;
        }
        const pugi::xml_node pmml = doc.child("PMML");
        // An absent attribute reads as an empty string and fails the prefix test. "4.4" passes,
        // "3.2" and "40" do not.
        const std::string version = pmml.attribute("version").as_string();
        if (!pmml || version.rfind("4.", 0) != 0) {
            error = "no PMML 4.x root";
            return false;
        }
        // Asking an empty pugixml handle for a child gives another empty handle, so one check
        // covers a missing TreeModel and a missing Node.
        root = pmml.child("TreeModel").child("Node");
        if (!root) {
            error = "no TreeModel with a Node";
            return false;
        }
        return true;
    }

    // Needs a successful Parse. The root's own predicate is not evaluated, and a leaf ends the
    // loop because it has no child nodes.
    std::string Score(const Record& r) const {
        pugi::xml_node node = root;
        for (;;) {
            pugi::xml_node next;
            for (pugi::xml_node child : node.children("Node")) {
                // Unknown does not select a child: the search goes on with the next sibling, and
                // if none holds the current node answers.
                if (Holds(PredicateOf(child), r) == Truth::True) {
                    next = child;
                    break;
                }
            }
            if (!next) {
                return node.attribute("score").as_string();
            }
            node = next;
        }
    }

    // Counts in the same way as Cart::CountNodes, so the two sizes can be compared. Call it after
    // a successful Parse, as an empty root would also count as 1.
    int CountNodes() const { return Count(root); }

    std::string error;

private:
    enum class Truth { False, True, Unknown };

    static int Count(pugi::xml_node node) {
        int n = 1;
        for (pugi::xml_node child : node.children("Node")) {
            n += Count(child);
        }
        return n;
    }

    // Skips other children, such as nested nodes. An empty handle comes back where there is no
    // predicate, and Holds takes that as False.
    static pugi::xml_node PredicateOf(pugi::xml_node node) {
        for (pugi::xml_node child : node.children()) {
            const std::string name = child.name();
            if (name == "True" || name == "False" || name == "SimplePredicate" ||
                name == "SimpleSetPredicate" || name == "CompoundPredicate") {
                return child;
            }
        }
        return {};
    }

    // The text a "b c" d gives the three values a, b c and d. Inside quotes a backslash takes the
    // next character as it is, so a quote can be part of a value.
    static std::vector<std::string> ArrayValues(pugi::xml_node array) {
        // Space-separated, a value with blanks in double quotes.
        std::vector<std::string> out;
        const std::string text = array.text().as_string();
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t') {
                ++i;
            } else if (text[i] == '"') {
                std::string v;
                for (++i; i < text.size() && text[i] != '"'; ++i) {
                    if (text[i] == '\\' && i + 1 < text.size()) {
                        ++i;
                    }
                    v += text[i];
                }
                // Steps over the closing quote. If the quote is never closed, i ends up past the
                // text and the loop stops.
                ++i;
                out.push_back(v);
            } else {
                const std::size_t end = text.find_first_of(" \n\t", i);
                out.push_back(text.substr(i, end == std::string::npos ? end : end - i));
                i = end == std::string::npos ? text.size() : end;
            }
        }
        return out;
    }

    // Three-valued: a comparison on a missing field gives Unknown, and compound predicates combine
    // the parts by the rules for their operator.
    static Truth Holds(pugi::xml_node p, const Record& r) {
        const std::string name = p.name();
        if (name == "True") {
            return Truth::True;
        }
        if (name == "False" || !p) {
            return Truth::False;
        }
        if (name == "CompoundPredicate") {
            const std::string op = p.attribute("booleanOperator").as_string();
            std::vector<Truth> parts;
            for (pugi::xml_node child : p.children()) {
                parts.push_back(Holds(child, r));
            }
            if (op == "surrogate") {
                for (Truth t : parts) {
                    if (t != Truth::Unknown) {
                        return t;
                    }
                }
                return Truth::Unknown;
            }
            bool anyUnknown = false;
            int trues = 0;
            for (Truth t : parts) {
                anyUnknown = anyUnknown || t == Truth::Unknown;
                trues += t == Truth::True ? 1 : 0;
            }
            if (op == "and") {
                // One False settles an "and" even beside an Unknown; in the same way one True
                // settles an "or" below.
                if (std::find(parts.begin(), parts.end(), Truth::False) != parts.end()) {
                    return Truth::False;
                }
                return anyUnknown ? Truth::Unknown : Truth::True;
            }
            if (op == "or") {
                if (trues > 0) {
                    return Truth::True;
                }
                return anyUnknown ? Truth::Unknown : Truth::False;
            }
            if (op == "xor") {
                // Any Unknown part could flip the parity, so it makes the whole result Unknown;
                // otherwise an odd number of true parts holds.
                return anyUnknown ? Truth::Unknown : (trues % 2 == 1 ? Truth::True : Truth::False);
            }
            return Truth::Unknown;
        }
        const std::string field = p.attribute("field").as_string();
        const auto found = r.inputs.find(field);
        const bool missing = found == r.inputs.end();
        if (name == "SimpleSetPredicate") {
            if (missing) {
                return Truth::Unknown;
            }
            const std::vector<std::string> values = ArrayValues(p.child("Array"));
            const bool in = std::any_of(values.begin(), values.end(), [&](const std::string& v) {
                return Equal(found->second, v);
            });
            const bool isIn = std::string(p.attribute("booleanOperator").as_string()) == "isIn";
            // One comparison serves both operators: a value outside the set gives false == false
            // for isNotIn, which is True.
            return in == isIn ? Truth::True : Truth::False;
        }
        const std::string op = p.attribute("operator").as_string();
        // The two missing tests must come before the general check for a missing field, which
        // would answer Unknown for them.
        if (op == "isMissing") {
            return missing ? Truth::True : Truth::False;
        }
        if (op == "isNotMissing") {
            return missing ? Truth::False : Truth::True;
        }
        if (missing) {
            return Truth::Unknown;
        }
        const std::string value = p.attribute("value").as_string();
        bool result = false;
        if (op == "equal" || op == "notEqual") {
            // For notEqual the right side is false, so the result is Equal turned round.
            result = Equal(found->second, value) == (op == "equal");
        } else {
            // The ordering operators need a number in the record; a text makes std::get throw. An
            // operator not listed below gives False.
            const double x = std::get<double>(found->second);
            const double v = std::strtod(value.c_str(), nullptr);
            result = op == "lessThan"         ? x < v
                     : op == "lessOrEqual"    ? x <= v
                     : op == "greaterThan"    ? x > v
                     : op == "greaterOrEqual" ? x >= v
                                              : false;
        }
        return result ? Truth::True : Truth::False;
    }

    static bool Equal(const Value& a, const std::string& b) {
        if (std::holds_alternative<std::string>(a)) {
            return std::get<std::string>(a) == b;
        }
        // Numbers are compared by value, not by spelling, so "1.0" and "1" both equal 1.
        return std::get<double>(a) == std::strtod(b.c_str(), nullptr);
    }

    // root is only a handle into this document, so the document has to live as long as the handle
    // is used.
    pugi::xml_document doc;
    pugi::xml_node root;
};

}  // namespace treeref
