// The binary-split tree engine of the tree procedures (classification and regression trees).
//
// The engine knows nothing of classes or targets: every training row carries a statistics
// vector (a classification tree: the row's weight in its class's slot; a regression tree: w, w*y,
// w*y*y), a node's statistics are the sum over its rows, and a Criterion says how impure such a
// sum is and what it weighs. Growing is CART: at each node every input column is tried, a number
// column at the midpoints between its sorted distinct values ("x <= t" goes left), a text column
// with every split of its values into two sets (the left set holds the smallest value; over
// kMaxEnumeratedValues values, the values ordered by the criterion's key are cut in prefixes).
// The best split has the largest impurity decrease; ties go to the earlier column, then the
// smaller threshold (the first set in enumeration order). A row with no value in the split
// column follows the heavier branch, also while the split is scored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace crvsim::tree {

using Stats = std::vector<double>;

struct Criterion {
    std::size_t size = 0;                            // length of a statistics vector
    std::function<double(const Stats&)> impurity{};  // of a node holding these statistics
    std::function<double(const Stats&)> weight{};    // total weight of these statistics
    // A key that orders the values of a text column for the prefix cuts over many values
    // (`value` the statistics of one value's rows, `node` those of the whole node).
    std::function<double(const Stats& value, const Stats& node)> orderKey{};
};

struct Feature {
    std::string name;
    bool numeric = true;
    std::vector<std::string> categories;  // text columns: the distinct values, sorted
};

// Training rows, column by column. A number column holds values, a text column the index of the
// value in its feature's categories; NaN is no value.
struct Dataset {
    std::vector<Feature> features;
    std::vector<std::vector<double>> columns;  // [feature][row]
    std::vector<Stats> stats;                  // [row]
    std::size_t rows() const { return stats.size(); }
};

struct Split {
    std::size_t feature = 0;
    bool numeric = true;
    double threshold = 0.0;               // number columns: x <= threshold goes left
    std::vector<std::string> leftValues;  // text columns: these values go left, others right
    bool missingLeft = true;              // where a row without a value goes
};

struct Node {
    std::int64_t id = 0;         // 1 for the root, then in preorder
    std::int64_t parent = 0;     // 0 for the root
    std::int64_t depth = 0;      // 0 for the root
    std::optional<Split> split;  // none: a leaf
    std::int64_t left = 0;       // child ids when split
    std::int64_t right = 0;
    std::int64_t records = 0;  // training rows that reached the node
    Stats stats;
};

// Nodes in preorder, the root first; ids ascend in that order.
struct Tree {
    std::vector<Node> nodes;
    const Node* find(std::int64_t id) const;
    Node* find(std::int64_t id);
};

struct GrowLimits {
    double minImprove = 0.0;    // a split must decrease the impurity by more than this
    std::int64_t minSplit = 2;  // nodes with fewer rows stay leaves
    std::int64_t maxDepth = 0;  // 0: no limit; else nodes at this depth stay leaves
};

inline constexpr std::size_t kMaxEnumeratedValues = 12;

Tree grow(const Dataset& data, const Criterion& criterion, const GrowLimits& limits);

// The value of a row in one column, for routing a row through a grown tree.
struct Cell {
    bool missing = true;
    double number = std::numeric_limits<double>::quiet_NaN();
    std::string text;
};

// The ids of the nodes a row passes, root first, leaf last. `cell(feature name, numeric)` gives
// the row's value in a split column.
std::vector<std::int64_t> route(const Tree& tree,
                                const std::function<Cell(const std::string&, bool)>& cell,
                                const std::vector<Feature>& features);

// Bottom-up reduced-error pruning: `leafError(id)` is the error of the pruning rows that reach
// node `id` when it predicts alone. A split whose subtree errs at least as much as its node
// alone is collapsed into a leaf. Returns the ids of the collapsed splits.
std::vector<std::int64_t> prune(Tree& tree, const std::function<double(std::int64_t)>& leafError);

}  // namespace crvsim::tree

namespace crvsim::tree {

// The shortest decimal text that reads back as exactly `value` ("2.5", "0.1", "1e+300").
std::string exactText(double value);

// A list of texts as one text and back: each item preceded by ";", with "\" and ";" inside an
// item escaped by "\". The empty list is the empty text.
std::string encodeList(const std::vector<std::string>& items);
std::vector<std::string> decodeList(const std::string& text);

}  // namespace crvsim::tree
