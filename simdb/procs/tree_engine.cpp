/*
 * Grows, walks and prunes binary decision trees, and turns numbers and text lists into text that
 * reads back unchanged. Growth is recursive: a node sums its rows' statistics and, if it may grow,
 * lets each column offer splits to one shared best candidate; it then stays a leaf or divides its
 * rows between two child nodes. Nodes refer to each other by id, and lookup is a binary search, so
 * the node vector must stay in ascending id order through growing and pruning. Routing a new row
 * applies the same comparisons as dividing the training rows.
 */
#include "simdb/procs/tree_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace crvsim::tree {
namespace {

// Two gains closer than this are equal, so a tie is not decided by rounding.
constexpr double kGainTolerance = 1e-12;

// The loop runs over the length of `to`, so `from` must have at least as many slots; each row's
// vector therefore needs the criterion's size.
void add(Stats& to, const Stats& from) {
    for (std::size_t i = 0; i < to.size(); ++i)
        to[i] += from[i];
}

// Gives the right side of a split as total less left side, which saves a second pass over the rows
// for each cut.
Stats minus(const Stats& a, const Stats& b) {
    Stats out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] - b[i];
    return out;
}

// The best split so far at one node, carried from column to column. `found`, not the gain, tells
// whether `split` holds anything.
struct Candidate {
    double gain = -std::numeric_limits<double>::infinity();
    Split split;
    bool found = false;
};

class Grower {
public:
    // Only references are kept, so the data, criterion and limits must outlive the grower.
    Grower(const Dataset& data, const Criterion& criterion, const GrowLimits& limits)
        : data_(data), criterion_(criterion), limits_(limits) {}

    // Moves the tree out, so a grower serves for one run. Without rows the result is still one
    // root leaf with zero statistics.
    Tree run() {
        std::vector<std::size_t> all(data_.rows());
        std::iota(all.begin(), all.end(), std::size_t{0});
        node(all, 0, 0);
        return std::move(tree_);
    }

private:
    Stats sum(const std::vector<std::size_t>& rows) const {
        Stats s(criterion_.size, 0.0);
        for (std::size_t r : rows)
            add(s, data_.stats[r]);
        return s;
    }

    // The impurity decrease of sending `left` and `right` (rows with a value) and `missing`
    // (rows without) down a split; the missing rows join the heavier side.
    double gain(double parentImpurity, double total, Stats left, Stats right, const Stats& missing,
                bool& missingLeft) const {
        // The heavier side is judged on the present rows alone, before the missing ones are added;
        // equal weights send them left. `left` and `right` are copies, so the caller's running
        // sums stay untouched. Example: weights 5 and 3 with 2 missing become 7 and 3 of a total
        // of 10; with parent impurity 0.5 and side impurities 0.2 and 0.4 the gain is 0.5 - 0.14 -
        // 0.12 = 0.24.
        missingLeft = criterion_.weight(left) >= criterion_.weight(right);
        add(missingLeft ? left : right, missing);
        const double wl = criterion_.weight(left);
        const double wr = criterion_.weight(right);
        return parentImpurity - (wl / total) * criterion_.impurity(left) -
               (wr / total) * criterion_.impurity(right);
    }

    void consider(Candidate& best, double g, Split split) const {
        // A later split must win by more than the tolerance, which makes the order of the calls
        // the tie-break: after a gain of 0.3, one of 0.3 + 1e-13 changes nothing. The first split
        // offered is taken whatever its gain; the minimum improvement is checked later, in node().
        if (g > best.gain + kGainTolerance || !best.found) {
            best.gain = g;
            best.split = std::move(split);
            best.found = true;
        }
    }

    void numeric(Candidate& best, std::size_t f, const std::vector<std::size_t>& rows,
                 double parentImpurity, double total) const {
        const std::vector<double>& column = data_.columns[f];
        std::vector<std::size_t> present;
        Stats missing(criterion_.size, 0.0);
        for (std::size_t r : rows) {
            if (std::isnan(column[r]))
                add(missing, data_.stats[r]);
            else
                present.push_back(r);
        }
        // NaN would break the ordering this comparison needs, so the missing rows have been taken
        // out above.
        std::stable_sort(present.begin(), present.end(),
                         [&](std::size_t a, std::size_t b) { return column[a] < column[b]; });
        const Stats presentSum = sum(present);
        Stats left(criterion_.size, 0.0);
        // Writing the bound as i + 1 keeps the unsigned arithmetic from wrapping when no row has a
        // value. With fewer than two present rows the column offers no split.
        for (std::size_t i = 0; i + 1 < present.size(); ++i) {
            add(left, data_.stats[present[i]]);
            const double here = column[present[i]];
            const double next = column[present[i + 1]];
            // Rows with equal values cannot be parted by a threshold, so the running sum grows
            // until the value changes.
            if (here == next)
                continue;
            Split split;
            split.feature = f;
            split.numeric = true;
            // Halving the difference avoids the overflow that here + next could reach with large
            // values; 2 and 3 give 2.5.
            split.threshold = here + (next - here) / 2.0;
            const double g = gain(parentImpurity, total, left, minus(presentSum, left), missing,
                                  split.missingLeft);
            consider(best, g, std::move(split));
        }
    }

    void categorical(Candidate& best, std::size_t f, const std::vector<std::size_t>& rows,
                     const Stats& nodeStats, double parentImpurity, double total) const {
        const std::vector<double>& column = data_.columns[f];
        const Feature& feature = data_.features[f];
        // Rows are summed once per category, so scoring a set of values below adds a few vectors
        // instead of visiting the rows again.
        std::vector<Stats> byValue(feature.categories.size(), Stats(criterion_.size, 0.0));
        std::vector<bool> seen(feature.categories.size(), false);
        Stats missing(criterion_.size, 0.0);
        for (std::size_t r : rows) {
            if (std::isnan(column[r])) {
                add(missing, data_.stats[r]);
                continue;
            }
            const auto v = static_cast<std::size_t>(column[r]);
            add(byValue[v], data_.stats[r]);
            seen[v] = true;
        }
        std::vector<std::size_t> values;  // present at this node, in sorted order
        for (std::size_t v = 0; v < seen.size(); ++v)
            if (seen[v])
                values.push_back(v);
        // One present value leaves nothing to divide, even if other rows are missing: missing rows
        // never form a branch of their own.
        if (values.size() < 2)
            return;
        Stats presentSum(criterion_.size, 0.0);
        for (std::size_t v : values)
            add(presentSum, byValue[v]);

        // Scores one left set, given as category indexes. The split stores the texts instead, so
        // it can be applied to rows that have no index into these categories.
        auto score = [&](const std::vector<std::size_t>& leftSet) {
            Stats left(criterion_.size, 0.0);
            Split split;
            split.feature = f;
            split.numeric = false;
            for (std::size_t v : leftSet) {
                add(left, byValue[v]);
                split.leftValues.push_back(feature.categories[v]);
            }
            const double g = gain(parentImpurity, total, left, minus(presentSum, left), missing,
                                  split.missingLeft);
            consider(best, g, std::move(split));
        };

        if (values.size() <= kMaxEnumeratedValues) {
            // The first value always goes left; the others by the bits of the mask.
            const std::size_t others = values.size() - 1;
            // Fixing the first value on the left counts each division once instead of also as its
            // mirror image. The loop stops before the mask with all bits set, which would leave
            // the right side empty. Three values give others = 2 and all = 3, so masks 0, 1 and 2
            // produce the left sets {0}, {0, 1} and {0, 2}. At the limit of 12 values that is 2047
            // sets.
            const std::uint64_t all = (std::uint64_t{1} << others) - 1;
            for (std::uint64_t mask = 0; mask < all; ++mask) {
                std::vector<std::size_t> leftSet = {values[0]};
                for (std::size_t i = 0; i < others; ++i)
                    if (mask & (std::uint64_t{1} << i))
                        leftSet.push_back(values[i + 1]);
                score(leftSet);
            }
            return;
        }
        // Enumeration doubles with each further value; ordering by the key leaves one cut fewer
        // than there are values. The stable sort keeps equal keys in category order, so the result
        // is repeatable.
        std::vector<std::size_t> ordered = values;
        std::stable_sort(ordered.begin(), ordered.end(), [&](std::size_t a, std::size_t b) {
            return criterion_.orderKey(byValue[a], nodeStats) <
                   criterion_.orderKey(byValue[b], nodeStats);
        });
        for (std::size_t cut = 1; cut < ordered.size(); ++cut) {
            const auto middle = ordered.begin() + static_cast<std::ptrdiff_t>(cut);
            // The side holding the smallest value goes left, as in the enumeration.
            const bool smallestFirst = std::find(ordered.begin(), middle, values[0]) != middle;
            // Example: in the order 2, 0, 1 the first cut has {2} in front, which lacks value 0,
            // so the rear part {0, 1} becomes the left set.
            std::vector<std::size_t> leftSet =
                smallestFirst ? std::vector<std::size_t>(ordered.begin(), middle)
                              : std::vector<std::size_t>(middle, ordered.end());
            // Back to category order, so the stored left values are sorted whatever the key order
            // was.
            std::sort(leftSet.begin(), leftSet.end());
            score(leftSet);
        }
    }

    bool goesLeft(const Split& split, std::size_t row) const {
        const double v = data_.columns[split.feature][row];
        if (std::isnan(v))
            return split.missingLeft;
        if (split.numeric)
            return v <= split.threshold;
        const std::string& text =
            data_.features[split.feature].categories[static_cast<std::size_t>(v)];
        // A text not listed goes right, so `leftValues` alone defines both branches.
        return std::find(split.leftValues.begin(), split.leftValues.end(), text) !=
               split.leftValues.end();
    }

    // Adds the node of `rows` and its subtree; returns its id.
    std::int64_t node(const std::vector<std::size_t>& rows, std::int64_t parent,
                      std::int64_t depth) {
        // The slot is reserved before the children are built, which gives preorder ids: the root
        // is 1, its left child 2, and the right child follows the whole left subtree. The node is
        // addressed by index because the recursion appends to the vector and may move its
        // elements.
        const std::size_t at = tree_.nodes.size();
        tree_.nodes.push_back(Node{});
        Node n;
        n.id = static_cast<std::int64_t>(at) + 1;
        n.parent = parent;
        n.depth = depth;
        n.records = static_cast<std::int64_t>(rows.size());
        n.stats = sum(rows);

        const double total = criterion_.weight(n.stats);
        // A minimum below 2, such as the default 0 from readGrowLimits, still acts as 2. The
        // weight test protects the divisions by `total` in gain(), for instance when all the rows
        // weigh 0.
        const bool mayGrow = n.records >= std::max<std::int64_t>(limits_.minSplit, 2) &&
                             (limits_.maxDepth == 0 || depth < limits_.maxDepth) && total > 0.0;
        Candidate best;
        if (mayGrow) {
            const double parentImpurity = criterion_.impurity(n.stats);
            for (std::size_t f = 0; f < data_.features.size(); ++f) {
                if (data_.features[f].numeric)
                    numeric(best, f, rows, parentImpurity, total);
                else
                    categorical(best, f, rows, n.stats, parentImpurity, total);
            }
        }
        // The negated comparison also makes a leaf when the gain is NaN. A gain exactly equal to
        // the limit is not enough.
        if (!best.found || !(best.gain > limits_.minImprove)) {
            tree_.nodes[at] = std::move(n);
            return tree_.nodes[at].id;
        }
        std::vector<std::size_t> left;
        std::vector<std::size_t> right;
        for (std::size_t r : rows)
            (goesLeft(best.split, r) ? left : right).push_back(r);
        // The node is stored before the recursion and its child ids are filled in afterwards, once
        // they are known.
        n.split = best.split;
        tree_.nodes[at] = n;
        const std::int64_t leftId = node(left, n.id, depth + 1);
        const std::int64_t rightId = node(right, n.id, depth + 1);
        tree_.nodes[at].left = leftId;
        tree_.nodes[at].right = rightId;
        return n.id;
    }

    const Dataset& data_;
    const Criterion& criterion_;
    const GrowLimits& limits_;
    Tree tree_;
};

}  // namespace

// Ids ascend in preorder, also after pruning and loading.
const Node* Tree::find(std::int64_t id) const {
    // Ids may have gaps after pruning, so an id cannot serve as an index; an id that is absent
    // gives null.
    auto at = std::lower_bound(nodes.begin(), nodes.end(), id,
                               [](const Node& n, std::int64_t v) { return n.id < v; });
    return at != nodes.end() && at->id == id ? &*at : nullptr;
}

Node* Tree::find(std::int64_t id) {
    return const_cast<Node*>(std::as_const(*this).find(id));
}

Tree grow(const Dataset& data, const Criterion& criterion, const GrowLimits& limits) {
    return Grower(data, criterion, limits).run();
}

std::vector<std::int64_t> route(const Tree& tree,
                                const std::function<Cell(const std::string&, bool)>& cell,
                                const std::vector<Feature>& features) {
    std::vector<std::int64_t> path;
    // A tree without nodes gives an empty path.
    const Node* n = tree.nodes.empty() ? nullptr : &tree.nodes.front();
    while (n) {
        path.push_back(n->id);
        if (!n->split)
            break;
        const Split& split = *n->split;
        const Cell value = cell(features[split.feature].name, split.numeric);
        bool left = split.missingLeft;
        if (!value.missing) {
            // A text value that training never saw is in no left set and so goes right, unlike a
            // missing value, which follows `missingLeft`.
            left = split.numeric ? value.number <= split.threshold
                                 : std::find(split.leftValues.begin(), split.leftValues.end(),
                                             value.text) != split.leftValues.end();
        }
        n = tree.find(left ? n->left : n->right);
    }
    return path;
}

std::vector<std::int64_t> prune(Tree& tree, const std::function<double(std::int64_t)>& leafError) {
    std::vector<std::int64_t> collapsed;
    // The error of the subtree under `id`, collapsing from the bottom up.
    std::function<double(std::int64_t)> visit = [&](std::int64_t id) -> double {
        Node* n = tree.find(id);
        const double alone = leafError(id);
        if (!n->split)
            return alone;
        const double below = visit(n->left) + visit(n->right);
        if (alone <= below) {
            n = tree.find(id);
            n->split.reset();
            collapsed.push_back(id);
            return alone;
        }
        return below;
    };
    if (tree.nodes.empty())
        return collapsed;
    visit(tree.nodes.front().id);

    // Drop the nodes below collapsed splits: keep those reachable from the root.
    std::vector<Node> kept;
    // Copies in preorder into a second vector, since find() still searches the old one. Ids are
    // not renumbered, so they remain ascending and keep their meaning for the caller.
    std::function<void(std::int64_t)> keep = [&](std::int64_t id) {
        const Node* n = tree.find(id);
        kept.push_back(*n);
        if (!n->split) {
            // A collapsed node still carries its old child ids, which would point to dropped
            // nodes.
            kept.back().left = 0;
            kept.back().right = 0;
            return;
        }
        keep(n->left);
        keep(n->right);
    };
    keep(tree.nodes.front().id);
    tree.nodes = std::move(kept);
    return collapsed;
}

}  // namespace crvsim::tree

namespace crvsim::tree {

std::string exactText(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    char buffer[40];
    // 17 significant digits are enough to restore any finite double, so the loop ends with an
    // exact text. For 2.5, one digit reads back as 2 and fails, and two digits give "2.5".
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
    return buffer;
}

std::string encodeList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        // A separator before each item, rather than between items, keeps an empty list ("") apart
        // from a list of one empty text (";"). The items "a;b" and "c" become ";a\;b;c".
        out += ';';
        for (char c : item) {
            if (c == '\\' || c == ';')
                out += '\\';
            out += c;
        }
    }
    return out;
}

std::vector<std::string> decodeList(const std::string& text) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ';') {
            items.emplace_back();
        } else {
            // The character after a backslash is taken literally, so an escaped separator does not
            // start an item. A backslash at the very end stands for itself.
            if (text[i] == '\\' && i + 1 < text.size())
                ++i;
            // Text that does not begin with a separator still opens a first item: "a;b" gives "a"
            // and "b".
            if (items.empty())
                items.emplace_back();
            items.back() += text[i];
        }
    }
    return items;
}

}  // namespace crvsim::tree
