// The simulator's decision-tree procedures called directly: the grown tree against a brute-force
// CART written here, weights, NULLs, pruning, the hash split, the PMML run by an evaluator
// written here, the printed text, the procedures by package, and the refusals.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// ---------------------------------------------------------------------------------------------
// A brute-force CART: every column, every midpoint, every value set holding the smallest value;
// the largest impurity decrease wins, ties to the earlier candidate; a row without a value goes
// with the heavier side.

using Cell = std::optional<std::variant<double, std::string>>;

// One training, pruning or probe row. `x` runs parallel to the `numeric` flags handed to RefGrow,
// and the growing, pruning and lookup code reads columns by that index alone.
struct RefRow {
    // An empty cell is SQL NULL. A filled one must hold a double where the column's flag is true
    // and a string where it is false, because Left uses std::get, which throws on the other
    // alternative.
    std::vector<Cell> x;
    std::string y;
    // Multiplies the row in class counts and pruning errors, but not in the minSplit test, which
    // counts rows.
    double w = 1.0;
};

// Either `threshold` or `left` decides, chosen by `numeric`; the other keeps its default and is
// not read.
struct RefSplit {
    std::size_t feature = 0;
    bool numeric = true;
    double threshold = 0.0;
    // Values that go left. A value outside the set goes right, even one that did not occur among
    // the rows the node was grown from.
    std::set<std::string> left;
    // The side taken by a row whose cell is empty. tryOne overwrites it for each candidate, so the
    // value given at construction has no effect.
    bool missingLeft = true;
};

// A node is a leaf exactly when `split` is empty; the children are set and reset together with it.
// Counts and score are filled for inner nodes too, which lets RefPrune turn one into a leaf
// without recounting.
struct RefNode {
    std::optional<RefSplit> split;
    // Holds an entry for each class of the whole training set, zero where the node has no such
    // rows, so that lookups with at() succeed for classes absent here.
    std::map<std::string, double> counts;
    std::unique_ptr<RefNode> left, right;
    std::string score;
};

// The tests fill this by position: {false, 0.0, 12, 0} means entropy, no minimum gain, minSplit 12
// and no depth limit. Reordering the fields would silently change those cases.
struct RefOptions {
    bool gini = false;
    // A split must gain strictly more than this, so 0.0 still rejects splits that gain nothing.
    double minImprove = 0.0;
    // Nodes with fewer rows stay leaves. Values below 2 act as 2, since one row cannot be divided.
    int minSplit = 0;
    // Zero means no limit. The root has depth 0, so a limit of 2 allows splits at the root and at
    // its children.
    int maxDepth = 0;
};

// Works on weights rather than row counts. For A=2, B=1 the Gini value is 1 - 4/9 - 1/9 = 4/9, and
// the entropy is about 0.918 bits. A pure node gives 0 either way.
double Impurity(const std::map<std::string, double>& counts, bool gini) {
    double total = 0.0;
    for (const auto& [c, w] : counts)
        total += w;
    // A side whose rows weigh nothing would otherwise divide by zero.
    if (total <= 0.0)
        return 0.0;
    double result = gini ? 1.0 : 0.0;
    for (const auto& [c, w] : counts) {
        const double p = w / total;
        // Node counts carry zero entries for absent classes. The test on p keeps log2(0) out of
        // the entropy sum, where 0 times minus infinity would make the result NaN.
        if (gini)
            result -= p * p;
        else if (p > 0)
            result -= p * std::log2(p);
    }
    return result;
}

double Weight(const std::map<std::string, double>& counts) {
    double total = 0.0;
    for (const auto& [c, w] : counts)
        total += w;
    return total;
}

// Whether a row with a value goes left.
bool Left(const RefSplit& s, const Cell& v) {
    // The cell must have a value; GoesLeft and tryOne check that first. A value equal to the
    // threshold goes left, matching the lessOrEqual predicate that ExpectSameTree demands of the
    // PMML.
    if (s.numeric)
        return std::get<double>(*v) <= s.threshold;
    return s.left.count(std::get<std::string>(*v)) > 0;
}

bool GoesLeft(const RefSplit& s, const RefRow& r) {
    return r.x[s.feature] ? Left(s, r.x[s.feature]) : s.missingLeft;
}

// Builds the subtree for `rows` and calls itself on the two parts. `classes` is passed down
// unchanged from the full training set, so a node deep in the tree still lists classes its own
// rows lack. Callers start with depth 0.
std::unique_ptr<RefNode> RefGrow(const std::vector<RefRow>& rows, const std::vector<bool>& numeric,
                                 const std::set<std::string>& classes, const RefOptions& o,
                                 int depth) {
    auto node = std::make_unique<RefNode>();
    // Seeding with zero first makes the counts complete before the rows are added.
    for (const std::string& c : classes)
        node->counts[c] = 0.0;
    for (const RefRow& r : rows)
        node->counts[r.y] += r.w;
    // Starting at the smallest class name and moving on only for a strictly larger weight settles
    // ties alphabetically: A=1, B=1 scores A. The emptiness test is there because begin() of an
    // empty set must not be dereferenced.
    node->score = classes.empty() ? "" : *classes.begin();
    for (const auto& [c, w] : node->counts)
        if (w > node->counts[node->score])
            node->score = c;
    const double total = Weight(node->counts);
    // The first test looks at the number of rows, not their weight. A total of zero, possible when
    // class weights are 0, has to stop here because tryOne divides by it.
    if (static_cast<int>(rows.size()) < std::max(o.minSplit, 2) ||
        (o.maxDepth > 0 && depth >= o.maxDepth) || total <= 0.0)
        return node;

    double bestGain = -INFINITY;
    std::optional<RefSplit> best;
    // Scores one candidate and keeps it if it beats the best so far. The split is taken by value
    // because its `missingLeft` is worked out here before it is stored.
    auto tryOne = [&](RefSplit s) {
        // Weighted class counts of the left side, the right side and the rows with no value in
        // this column.
        std::map<std::string, double> l, r, m;
        for (const RefRow& row : rows) {
            auto& side = !row.x[s.feature] ? m : Left(s, row.x[s.feature]) ? l : r;
            side[row.y] += row.w;
        }
        // Decided from the rows that have a value, so it must come before the missing rows are
        // added. Equal weights send the missing ones left.
        s.missingLeft = Weight(l) >= Weight(r);
        // Rows without a value still count in the gain, on the side they will follow. This also
        // makes the two side weights add up to `total`.
        for (const auto& [c, w] : m)
            (s.missingLeft ? l : r)[c] += w;
        // Parent impurity less the impurity of the sides, each in proportion to its weight. For a
        // parent of A=2, B=2 split cleanly, entropy gives 1 - 0 - 0 = 1.
        const double gain = Impurity(node->counts, o.gini) -
                            Weight(l) / total * Impurity(l, o.gini) -
                            Weight(r) / total * Impurity(r, o.gini);
        // The small margin stops rounding noise from letting a later candidate replace an earlier
        // one of equal gain. The order of the loops below is therefore part of the result: columns
        // by index, thresholds ascending, then masks ascending.
        if (!best || gain > bestGain + 1e-12) {
            bestGain = gain;
            best = s;
        }
    };
    for (std::size_t f = 0; f < numeric.size(); ++f) {
        if (numeric[f]) {
            // The set sorts the values and drops duplicates, so candidates lie between
            // neighbouring distinct values. A column with one distinct value offers none.
            std::set<double> values;
            for (const RefRow& r : rows)
                if (r.x[f])
                    values.insert(std::get<double>(*r.x[f]));
            // Distinct values 1, 2 and 4 give thresholds 1.5 and 3. The test against end() comes
            // first because std::next may not be applied to end().
            for (auto it = values.begin(); it != values.end() && std::next(it) != values.end();
                 ++it)
                tryOne({f, true, *it + (*std::next(it) - *it) / 2, {}, true});
        } else {
            std::set<std::string> set;
            for (const RefRow& r : rows)
                if (r.x[f])
                    set.insert(std::get<std::string>(*r.x[f]));
            const std::vector<std::string> values(set.begin(), set.end());
            // One value cannot be divided, and with no values the shift below would be by a huge
            // count, which is undefined.
            if (values.size() < 2)
                continue;
            // values[0] is fixed on the left, so a division and its mirror image are not both
            // tried. The mask that would put the remaining values there too is left out, since it
            // empties the right side. For a, b, c the masks 0, 1, 2 give {a}, {a, b}, {a, c}. The
            // number of sets doubles with each further value.
            for (unsigned mask = 0; mask + 1 < (1u << (values.size() - 1)); ++mask) {
                RefSplit s{f, false, 0.0, {values[0]}, true};
                // Bit i - 1 of the mask stands for values[i], as values[0] needs no bit.
                for (std::size_t i = 1; i < values.size(); ++i)
                    if (mask & (1u << (i - 1)))
                        s.left.insert(values[i]);
                tryOne(s);
            }
        }
    }
    // Written as a negated comparison so that a NaN gain also ends in a leaf. A node already pure
    // gains 0 and stops here under the default minimum.
    if (!best || !(bestGain > o.minImprove))
        return node;
    // Both parts receive at least one row, because a candidate separates values that do occur in
    // this node. The recursion therefore works on smaller sets and ends even without a depth
    // limit.
    std::vector<RefRow> l, r;
    for (const RefRow& row : rows)
        (GoesLeft(*best, row) ? l : r).push_back(row);
    node->split = best;
    node->left = RefGrow(l, numeric, classes, o, depth + 1);
    node->right = RefGrow(r, numeric, classes, o, depth + 1);
    return node;
}

// Follows the splits down to the leaf for one row. Its target and weight are not looked at, so a
// probe row can leave them blank.
const RefNode& RefLeaf(const RefNode& n, const RefRow& r) {
    if (!n.split)
        return n;
    return RefLeaf(GoesLeft(*n.split, r) ? *n.left : *n.right, r);
}

// Reduced-error pruning: the weighted errors of the rows reaching a node.
double RefPrune(RefNode& n, const std::vector<RefRow>& rows) {
    // The error if this node were a leaf: the weight of pruning rows whose class differs from the
    // score fixed in training. Pruning rows do not change scores or counts.
    double alone = 0.0;
    for (const RefRow& r : rows)
        if (r.y != n.score)
            alone += r.w;
    if (!n.split)
        return alone;
    std::vector<RefRow> l, r;
    for (const RefRow& row : rows)
        (GoesLeft(*n.split, row) ? l : r).push_back(row);
    // The children are pruned before this node is judged, so `below` is the error of the subtree
    // after its own pruning. Judging the parent first could give another tree.
    const double below = RefPrune(*n.left, l) + RefPrune(*n.right, r);
    // A tie collapses the split, and so does a node that no pruning row reaches, where both errors
    // are 0. If the leaf would err by 1 and the subtree by 3, the split goes and 1 is passed up.
    if (alone <= below) {
        // Other functions tell a leaf by the empty `split`, so it has to be cleared along with the
        // children.
        n.split.reset();
        n.left.reset();
        n.right.reset();
        return alone;
    }
    return below;
}

// Counts inner nodes and leaves alike: a lone leaf is 1 and a tree with a single split is 3.
int RefCount(const RefNode& n) {
    return n.split ? 1 + RefCount(*n.left) + RefCount(*n.right) : 1;
}

// ---------------------------------------------------------------------------------------------
// A PMML TreeModel evaluator: predicates in three-valued logic, defaultChild for an unknown one,
// the last node reached when no child is true.

enum class Truth { False, True, Unknown };

// `row` maps field names to cells. The constant predicates are answered before the lookup because
// they name no field.
Truth Evaluate(const pugi::xml_node& p, const std::map<std::string, Cell>& row) {
    const std::string kind = p.name();
    if (kind == "True")
        return Truth::True;
    if (kind == "False")
        return Truth::False;
    // A field that the row does not hold throws here instead of passing for a missing value, so a
    // misnamed field in the PMML is not overlooked.
    const Cell& v = row.at(p.attribute("field").value());
    if (kind == "SimplePredicate") {
        const std::string op = p.attribute("operator").value();
        // Has to be answered before the check below, since it gives a definite answer when the
        // value is missing.
        if (op == "isMissing")
            return v ? Truth::False : Truth::True;
        if (!v)
            return Truth::Unknown;
        // A SimplePredicate is taken to test a number; a text cell here would throw.
        const double x = std::get<double>(*v);
        const double t = std::strtod(p.attribute("value").value(), nullptr);
        const bool r = op == "lessOrEqual"      ? x <= t
                       : op == "greaterThan"    ? x > t
                       : op == "lessThan"       ? x < t
                       : op == "greaterOrEqual" ? x >= t
                       : op == "equal"          ? x == t
                                                : x != t;
        return r ? Truth::True : Truth::False;
    }
    if (kind == "SimpleSetPredicate") {
        if (!v)
            return Truth::Unknown;
        // Array of quoted strings.
        std::set<std::string> values;
        // The text is a run of quoted items such as "red" "green".
        const std::string text = p.child("Array").text().get();
        // Characters outside quotes are skipped, so the spacing between items does not matter.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '"')
                continue;
            std::string item;
            // Steps past the opening quote and stops on the closing one, which the outer loop's
            // increment then passes over.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash makes the next character part of the item, so an escaped quote does
                // not end it.
                if (text[i] == '\\')
                    ++i;
                item += text[i];
            }
            values.insert(item);
        }
        // Comparing the two flags serves both operators: a member is True under isIn and False
        // under the opposite one, and the reverse holds for a non-member.
        const bool in = values.count(std::get<std::string>(*v)) > 0;
        const bool isIn = std::string(p.attribute("booleanOperator").value()) == "isIn";
        return in == isIn ? Truth::True : Truth::False;
    }
    // Records a failure without stopping, so the caller still gets a value back.
    ADD_FAILURE() << "unexpected predicate " << kind;
    return Truth::Unknown;
}

// Finds the predicate by excluding the other child elements a Node may have here, so an unforeseen
// predicate type reaches Evaluate and is reported there. Returns a null node if nothing is left.
pugi::xml_node Predicate(const pugi::xml_node& node) {
    for (pugi::xml_node c : node.children())
        if (std::string(c.name()) != "Node" && std::string(c.name()) != "ScoreDistribution" &&
            std::string(c.name()) != "Extension")
            return c;
    return {};
}

// Walks down from the root. Children are tried in document order: the first True one is entered, a
// False one is passed over, and an Unknown one ends the scan at once in favour of the default
// child.
std::string PmmlScore(const pugi::xml_node& root, const std::map<std::string, Cell>& row) {
    pugi::xml_node node = root;
    for (;;) {
        pugi::xml_node next;
        for (pugi::xml_node child : node.children("Node")) {
            const Truth t = Evaluate(Predicate(child), row);
            if (t == Truth::True) {
                next = child;
                break;
            }
            if (t == Truth::Unknown) {
                // The id is looked up among this node's own children. If it matches none, `next`
                // stays null and the walk ends with the current node's score.
                const std::string id = node.attribute("defaultChild").value();
                next = node.find_child_by_attribute("Node", "id", id.c_str());
                break;
            }
        }
        if (!next)
            return node.attribute("score").value();
        node = next;
    }
}

// The PMML tree equals the reference tree: splits, missing branches, scores, weighted counts.
void ExpectSameTree(const RefNode& ref, const pugi::xml_node& node,
                    const std::vector<std::string>& names, const std::string& path) {
    // The path spells the way from the root: "LR" is the right child of the root's left child.
    // Nested traces show it when a check deep in the tree fails.
    SCOPED_TRACE("node " + path);
    EXPECT_EQ(node.attribute("score").value(), ref.score);
    // Compares weighted counts, not numbers of rows. A class the training rows do not have makes
    // at() throw.
    for (pugi::xml_node d : node.children("ScoreDistribution"))
        EXPECT_NEAR(d.attribute("recordCount").as_double(),
                    ref.counts.at(d.attribute("value").value()), 1e-12);
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node c : node.children("Node"))
        children.push_back(c);
    if (!ref.split) {
        EXPECT_TRUE(children.empty());
        return;
    }
    // Leaves this call only, before children[0] and children[1] are read; the checks on sibling
    // branches still run.
    ASSERT_EQ(children.size(), 2u);
    const RefSplit& s = *ref.split;
    // The left branch must be written first, as children[0] is compared with ref.left throughout.
    const pugi::xml_node p = Predicate(children[0]);
    EXPECT_EQ(p.attribute("field").value(), names[s.feature]);
    if (s.numeric) {
        EXPECT_STREQ(p.name(), "SimplePredicate");
        EXPECT_STREQ(p.attribute("operator").value(), "lessOrEqual");
        // Exact equality is intended: the printed threshold must carry enough digits to read back
        // as the same double.
        EXPECT_EQ(std::strtod(p.attribute("value").value(), nullptr), s.threshold);
    } else {
        EXPECT_STREQ(p.name(), "SimpleSetPredicate");
        // The set is checked by its effect rather than its text. Each left value must make the
        // first child's predicate True and the second child's False, whatever the order of the
        // items.
        std::map<std::string, Cell> probe;
        for (const std::string& v : s.left) {
            probe[names[s.feature]] = v;
            EXPECT_EQ(Evaluate(p, probe), Truth::True) << v;
            EXPECT_EQ(Evaluate(Predicate(children[1]), probe), Truth::False) << v;
        }
    }
    // Checks that a missing value leads to the same side as in the reference tree.
    EXPECT_EQ(std::string(node.attribute("defaultChild").value()),
              std::string(children[s.missingLeft ? 0 : 1].attribute("id").value()));
    ExpectSameTree(*ref.left, children[0], names, path + "L");
    ExpectSameTree(*ref.right, children[1], names, path + "R");
}

// ---------------------------------------------------------------------------------------------

struct Package {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
};

// Used for trace messages; a kind other than Lomba is shown as Corvane.
std::string KindName(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

// A table: column declarations and rows of SQL literals.
struct Table {
    std::vector<std::string> columns;  // "ID INTEGER", "X REAL", ...
    // One literal per column, text with its single quotes and a null as the word NULL. Create
    // pastes them into SQL as they are, while RefRows strips the quotes again.
    std::vector<std::vector<std::string>> rows;
};

// A test calls Open before anything else, since `conn` is null until then and the procedure prefix
// depends on the kind set there. Open may be called again within a test to move to a new database.
class SimdbDectree : public ::testing::Test {
protected:
    void Open(sim::Kind kind, const sim::SimVersion& version = "3.0.2") {
        // Static, so that database names stay distinct across the tests of one process and not
        // just within a single test.
        static int counter = 0;
        // The old connection must go before emplace destroys the database it is connected to.
        conn.reset();
        kind_ = kind;
        db.emplace(sim::SimDatabase::create("SIM_DT_" + std::to_string(++counter), kind, version));
        conn = std::make_unique<Connection>();
        conn->open(db->dsn());
    }

    // Picks the prefix from the kind passed to the last Open, so the same test body can run on
    // either one.
    std::string Procedure(const std::string& name) const {
        return (kind_ == sim::Kind::Lomba ? "TELM." : "crv..") + name;
    }

    // Inserts row by row, keeping the order of `t.rows`. The values are not escaped, so a literal
    // has to be valid SQL already.
    void Create(const std::string& name, const Table& t) {
        std::string columns;
        for (const std::string& c : t.columns)
            columns += (columns.empty() ? "" : ", ") + c;
        simodbc::run(*conn, "CREATE TABLE " + name + " (" + columns + ")");
        for (const auto& row : t.rows) {
            std::string values;
            for (const std::string& v : row)
                values += (values.empty() ? "" : ", ") + v;
            simodbc::run(*conn, "INSERT INTO " + name + " VALUES (" + values + ")");
        }
    }

    // The diagnostic of a failed call, or nothing when it succeeded.
    std::optional<simodbc::Diag> Call(const std::string& procedure, const std::string& params) {
        // The parameters are placed inside a single-quoted SQL string, so the caller must double a
        // single quote within them. The diagnostic is taken while the statement still exists.
        Statement s(*conn);
        if (simodbc::ok(s.exec("CALL " + Procedure(procedure) + "('" + params + "')")))
            return std::nullopt;
        return s.diag();
    }

    void Grow(const std::string& params) {
        const auto failure = Call("GROW_DECTREE", params);
        // Ends Grow but not the test that called it; a failed grow shows up there in the checks
        // that follow.
        ASSERT_FALSE(failure) << failure->message;
    }

    // The model's PMML through the read-back procedure of the connection's package.
    std::string Pmml(const std::string& model) {
        // The output table has a fixed name and is dropped below, which frees the name for the
        // next call.
        const auto failure = Call("PMML_MODEL", "model=\"" + model + "\",outtable=PMML_OUT");
        EXPECT_FALSE(failure) << failure->message;
        std::string text;
        // The text may be spread over several rows, and without the ORDER BY the pieces could come
        // back in any order.
        for (const Row& r : simodbc::query(*conn, "SELECT PMML FROM PMML_OUT ORDER BY SEQID"))
            text += r[0].value_or("");
        simodbc::run(*conn, "DROP TABLE PMML_OUT");
        return text;
    }

    // Keeps the first column of the result, with a null as an empty string so that the line count
    // stays right.
    std::vector<std::string> Lines(const std::string& call) {
        std::vector<std::string> lines;
        for (const Row& r : simodbc::query(*conn, call))
            lines.push_back(r[0].value_or(""));
        return lines;
    }

    // Closes the connection while the database still exists.
    void TearDown() override { conn.reset(); }

    sim::Kind kind_ = sim::Kind::Corvane;
    std::optional<sim::SimDatabase> db;
    // Declared after `db`, so it is also destroyed before it.
    std::unique_ptr<Connection> conn;
};

// Reference rows from a table whose first column is ID, second the target, then the inputs;
// `weights` by ID value.
std::vector<RefRow> RefRows(const Table& t, const std::vector<bool>& numeric,
                            const std::map<std::string, double>& weights = {}) {
    std::vector<RefRow> rows;
    for (const auto& row : t.rows) {
        // A row without a target takes no part in growing or in pruning. With kLeafFixture this
        // leaves five of six rows, the "rows 5" of the printed tree.
        if (row[1] == "NULL")
            continue;
        RefRow r;
        // Quotes are stripped so the class compares equal to the PMML score. A numeric target
        // stays as its literal text.
        r.y = row[1].front() == '\'' ? row[1].substr(1, row[1].size() - 2) : row[1];
        // The key is the literal text of the ID, so "3" is found but "3.0" would not be.
        if (auto w = weights.find(row[0]); w != weights.end())
            r.w = w->second;
        // Inputs start at the third column, hence the shift by two into `numeric`.
        for (std::size_t i = 2; i < row.size(); ++i) {
            if (row[i] == "NULL")
                r.x.push_back(std::nullopt);
            else if (numeric[i - 2])
                r.x.push_back(std::strtod(row[i].c_str(), nullptr));
            else
                r.x.push_back(row[i].substr(1, row[i].size() - 2));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

std::set<std::string> Classes(const std::vector<RefRow>& rows) {
    std::set<std::string> c;
    for (const RefRow& r : rows)
        c.insert(r.y);
    return c;
}

// Gives a row the by-name form the PMML evaluator needs. `names` must not be longer than the row's
// cells.
std::map<std::string, Cell> Named(const RefRow& r, const std::vector<std::string>& names) {
    std::map<std::string, Cell> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out[names[i]] = r.x[i];
    return out;
}

// A table of n rows drawn from a fixed sequence: two number columns, one text column with
// NULLs, and a class that depends on them with some noise.
Table Generated(int n, unsigned seed) {
    Table t{{"ID INTEGER", "Y VARCHAR(4)", "A REAL", "B INTEGER", "C VARCHAR(8)"}, {}};
    // Unsigned arithmetic wraps by definition, so a seed yields the same table on each run. The
    // shift discards the low bits, which in this kind of generator repeat after short periods.
    unsigned state = seed;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    const char* colours[] = {"'red'", "'green'", "'blue'", "'grey'"};
    for (int i = 0; i < n; ++i) {
        // The draws are separate statements because their order fixes the table; adding or moving
        // one changes the rows that follow.
        const int a = static_cast<int>(next() % 20);
        const int b = static_cast<int>(next() % 5);
        const int c = static_cast<int>(next() % 5);
        const bool noise = next() % 7 == 0;
        // P when exactly one of the two conditions holds. With a = 3, red gives P and green gives
        // Q; with a = 10 it is the other way round. The tree therefore needs both columns.
        std::string y = (a < 8) != (c == 1 || c == 2) ? "'P'" : "'Q'";
        // Overrides the rule above, which makes it a three-class problem.
        if (b == 4)
            y = "'R'";
        // Turns P into Q and anything else, R included, into P.
        if (noise)
            y = y == "'P'" ? "'Q'" : "'P'";
        // Steps of 0.5 have exact binary forms, so the literal, the stored value and the reference
        // agree. B can become NULL after the class was computed from it, so some R rows have no B.
        // The test for 4 guards the index, as there are just four colours.
        t.rows.push_back({std::to_string(i + 1), y, std::to_string(a * 0.5),
                          next() % 9 == 0 ? "NULL" : std::to_string(b),
                          c == 4 ? "NULL" : colours[c]});
    }
    return t;
}

// One flag per input column of Generated, after ID and target: A and B are numbers, C is text.
const std::vector<bool> kGeneratedNumeric = {true, true, false};
const std::vector<std::string> kGeneratedNames = {"A", "B", "C"};

// Compares each grown model in two ways: node by node against the reference, then by scoring the
// training rows through the PMML. The second also exercises the right-hand predicates and the
// default child in use.
TEST_F(SimdbDectree, GrownTreeAndItsPmmlMatchTheReferenceCart) {
    struct Case {
        const char* name;
        std::string params;
        RefOptions options;
        int rows;
        unsigned seed;
    };
    // `params` and `options` state the same settings twice and must be changed together. Fields
    // left out of the braces keep their defaults, so {true} is Gini without limits.
    const std::vector<Case> cases = {
        {"entropy", "eval=entropy,minimprove=0.0,minsplit=0,maxdepth=0", {false}, 60, 1},
        {"gini", "eval=gini,minimprove=0.0,minsplit=0,maxdepth=0", {true}, 60, 2},
        {"empty eval is entropy", "eval=,minimprove=0.0,minsplit=0,maxdepth=0", {false}, 40, 3},
        {"depth limit", "eval=gini,minimprove=0,minsplit=0,maxdepth=2", {true, 0.0, 0, 2}, 60, 4},
        {"minsplit",
         "eval=entropy,minimprove=0,minsplit=12,maxdepth=0",
         {false, 0.0, 12, 0},
         60,
         5},
        {"minimprove",
         "eval=entropy,minimprove=0.05,minsplit=0,maxdepth=0",
         {false, 0.05, 0, 0},
         60,
         6},
    };
    // Each kind gets its own database, so the names T1, M1 and so on can be used again.
    for (const sim::Kind kind : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        Open(kind);
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(KindName(kind) + " " + c.name);
            const std::string table = "T" + std::to_string(++n);
            const std::string model = "M" + std::to_string(n);
            const Table t = Generated(c.rows, c.seed);
            Create(table, t);
            Grow("model=" + model + ",intable=" + table + ",id=ID,target=Y," + c.params);

            const std::vector<RefRow> rows = RefRows(t, kGeneratedNumeric);
            const auto ref = RefGrow(rows, kGeneratedNumeric, Classes(rows), c.options, 0);
            // A reference of one node would make the comparison below pass with hardly anything
            // checked.
            EXPECT_GT(RefCount(*ref), 1);
            pugi::xml_document doc;
            // The nodes used afterwards are handles into this document, so it must stay alive as
            // long as they do.
            ASSERT_TRUE(doc.load_string(Pmml(model).c_str()));
            const pugi::xml_node root = doc.child("PMML").child("TreeModel").child("Node");
            ASSERT_TRUE(root);
            ExpectSameTree(*ref, root, kGeneratedNames, "");
            for (const RefRow& r : rows)
                EXPECT_EQ(PmmlScore(root, Named(r, kGeneratedNames)), RefLeaf(*ref, r).score);
        }
    }
}

// A leaf holding A, A, B: unweighted it predicts A.
const Table kLeafFixture = {{"ID INTEGER", "Y VARCHAR(2)", "X REAL"},
                            {{"1", "'A'", "1"},
                             {"2", "'A'", "1"},
                             {"3", "'B'", "1"},
                             {"4", "'B'", "2"},
                             {"5", "'B'", "2"},
                             {"6", "NULL", "1"}}};

// The target is the class at X = 1, where the rows are A, A, B. Unweighted, A wins 2 to 1; weight
// 3 for B makes it 3 to 2, and 2.5 for record 3 makes it 2.5 to 2.
TEST_F(SimdbDectree, ClassAndRecordWeightsDecideTheLeafClass) {
    struct Case {
        const char* name;
        Table weights;
        // Class weights are spelled out by row: class B at 3.0 becomes 3.0 for IDs 3, 4 and 5.
        std::map<std::string, double> byId;  // for the reference
        std::string classAtOne;              // of a row with X = 1
    };
    // With class A at weight 0 the counts are A=0, B=3. The root is then pure by weight, so the
    // expected tree is a single leaf of class B although A rows are present.
    const std::vector<Case> cases = {
        {"no weights", {}, {}, "A"},
        {"class weight",
         {{"CLASS VARCHAR(2)", "WEIGHT REAL"}, {{"'B'", "3.0"}, {"'A'", "1.0"}}},
         {{"3", 3.0}, {"4", 3.0}, {"5", 3.0}},
         "B"},
        {"record weight", {{"ID INTEGER", "WEIGHT REAL"}, {{"3", "2.5"}}}, {{"3", 2.5}}, "B"},
        {"record weight in a view", {{"ID INTEGER", "W REAL"}, {{"3", "2.5"}}}, {{"3", 2.5}}, "B"},
        {"later class row wins",
         {{"CLASS VARCHAR(2)", "WEIGHT REAL"}, {{"'B'", "3.0"}, {"'B'", "1.0"}}},
         {},
         "A"},
        {"null weight counts one", {{"ID INTEGER", "WEIGHT REAL"}, {{"3", "NULL"}}}, {}, "A"},
        {"class weight zero",
         {{"CLASS VARCHAR(2)", "WEIGHT REAL"}, {{"'A'", "0"}}},
         {{"1", 0.0}, {"2", 0.0}},
         "B"},
    };
    Open(sim::Kind::Corvane);
    Create("T", kLeafFixture);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string model = "W" + std::to_string(++n);
        std::string weights;
        if (!c.weights.columns.empty()) {
            weights = ",weights=WT" + std::to_string(n);
            // The column name W marks the view case. The view renames it to WEIGHT and joins the
            // table to itself on ID, which keeps one row per ID. The base table's name is fixed,
            // so a second such case would need another.
            if (c.weights.columns[1] == "W REAL") {
                Create("WS", c.weights);
                simodbc::run(*conn,
                             "CREATE VIEW WT" + std::to_string(n) +
                                 " AS SELECT a.ID, a.W AS WEIGHT FROM WS a JOIN WS b USING (ID)");
            } else {
                Create("WT" + std::to_string(n), c.weights);
            }
        }
        Grow("model=" + model + ",intable=T,id=ID,target=Y" + weights);
        const std::vector<RefRow> rows = RefRows(kLeafFixture, {true}, c.byId);
        // Default options mean entropy with no limits, the same as the procedure when those
        // parameters are omitted.
        const auto ref = RefGrow(rows, {true}, Classes(rows), {}, 0);
        // Checks the hand-written expectation against the reference first, so a mistake in a case
        // is told apart from a mistake in the procedure.
        EXPECT_EQ(RefLeaf(*ref, {{1.0}, "", 1.0}).score, c.classAtOne);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(Pmml(model).c_str()));
        ExpectSameTree(*ref, doc.child("PMML").child("TreeModel").child("Node"), {"X"}, "");
    }
}

TEST_F(SimdbDectree, ManyTextValuesOfTwoClassesFindTheBestSet) {
    // 14 values, each with its own share of class P: ordering by that share finds the best
    // of all 8191 sets, as the brute force does.
    Table t{{"ID INTEGER", "Y VARCHAR(2)", "C VARCHAR(4)"}, {}};
    int id = 0;
    for (int v = 0; v < 14; ++v) {
        // 5 and 14 share no factor, so the shares run through 0 to 13 once each: 13, 4, 9, 0 and
        // so on. Alphabetical order thus differs from the order by share, and no two values tie.
        const int p = (v * 5 + 13) % 14;  // P rows of this value, out of 13
        for (int i = 0; i < 13; ++i)
            t.rows.push_back({std::to_string(++id), i < p ? "'P'" : "'Q'",
                              "'v" + std::string(1, static_cast<char>('a' + v)) + "'"});
    }
    Open(sim::Kind::Corvane);
    Create("T", t);
    // One level is enough for the question, and it limits the brute force to a single pass over
    // its sets.
    Grow("model=M,intable=T,id=ID,target=Y,eval=gini,maxdepth=1");
    const std::vector<RefRow> rows = RefRows(t, {false});
    const auto ref = RefGrow(rows, {false}, Classes(rows), {true, 0.0, 0, 1}, 0);
    ASSERT_TRUE(ref->split);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(Pmml("M").c_str()));
    ExpectSameTree(*ref, doc.child("PMML").child("TreeModel").child("Node"), {"C"}, "");
}

TEST_F(SimdbDectree, ModelNamesThatLookLikeParametersNameTheirOwnModel) {
    Open(sim::Kind::Corvane);
    Create("T", kLeafFixture);
    // The third name contains text shaped like further parameters, and the last one characters
    // that XML must escape.
    for (const std::string name : {"o'hara", "a\"b", "x\",type=o,y=\"", "<&>"}) {
        SCOPED_TRACE(name);
        // Two layers of quoting: a double quote is doubled for the parameter string, a single
        // quote for the SQL literal around it. So a"b becomes "a""b" and o'hara becomes "o''hara".
        std::string quoted = "\"";
        for (char c : name)
            quoted += c == '"'    ? std::string("\"\"")
                      : c == '\'' ? std::string("''")
                                  : std::string(1, c);
        quoted += "\"";
        Grow("model=" + quoted + ",intable=T,id=ID,target=Y");
        const auto rows =
            simodbc::query(*conn, "SELECT crv..export_pmml('model=" + quoted + ",type=tavo')");
        ASSERT_EQ(rows.size(), 1u);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(rows[0][0].value_or("").c_str()));
        // pugixml has already resolved entities, so the plain name must come back.
        EXPECT_EQ(doc.child("PMML").child("TreeModel").attribute("modelName").value(), name);
        // Four lines are the header and three nodes, one split with two leaves.
        EXPECT_EQ(Lines("CALL crv..PRINT_MODEL('model=" + quoted + "')").size(), 4u);
    }
}

TEST_F(SimdbDectree, RowsWithoutAValueFollowTheHeavierBranch) {
    // X splits 4 rows against 2; the row without X joins the four, and so does a NULL row
    // scored by the PMML.
    const Table t = {{"ID INTEGER", "Y VARCHAR(2)", "X REAL"},
                     {{"1", "'A'", "1"},
                      {"2", "'A'", "2"},
                      {"3", "'A'", "3"},
                      {"7", "'A'", "4"},
                      {"4", "'B'", "8"},
                      {"5", "'B'", "9"},
                      {"6", "'B'", "NULL"}}};
    Open(sim::Kind::Lomba);
    Create("T", t);
    Grow("model=M,intable=T,id=ID,target=Y,eval=gini");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(Pmml("M").c_str()));
    const pugi::xml_node root = doc.child("PMML").child("TreeModel").child("Node");
    const std::vector<RefRow> rows = RefRows(t, {true});
    // The chosen threshold is 6, midway between 4 and 8. Values weigh 4 on the left and 2 on the
    // right, so row 6 goes left and the left counts become A=4, B=1.
    const auto ref = RefGrow(rows, {true}, Classes(rows), {true}, 0);
    ASSERT_TRUE(ref->split);
    EXPECT_TRUE(ref->split->missingLeft);
    EXPECT_EQ(ref->left->counts.at("B"), 1.0);
    ExpectSameTree(*ref, root, {"X"}, "");
    // The left side splits further, at 2.5 and then at 1.5, where equal weights send the missing
    // row left again. It ends beside row 1 in a leaf with A=1, B=1, and the tie gives A.
    EXPECT_EQ(PmmlScore(root, {{"X", std::nullopt}}), ref->left->score);
}

TEST_F(SimdbDectree, PruningCollapsesTheSplitsThePruningRowsContradict) {
    // Grown: X splits A from B, then Z splits the B side. Pruning rows that agree keep both;
    // rows that contradict the Z split collapse it; rows that contradict the X split too
    // collapse the tree to its root.
    const Table grow = {{"ID INTEGER", "Y VARCHAR(2)", "X REAL", "Z VARCHAR(4)"},
                        {{"1", "'A'", "1", "'u'"},
                         {"2", "'A'", "2", "'v'"},
                         {"3", "'A'", "3", "'u'"},
                         {"4", "'B'", "7", "'u'"},
                         {"5", "'B'", "8", "'u'"},
                         {"6", "'C'", "8", "'v'"},
                         {"7", "'C'", "9", "'v'"}}};
    struct Case {
        const char* name;
        Table prune;
        std::string weights;  // a record weights table of the pruning rows, or none
        // Nodes left after pruning: 5 is the full tree, 3 the X split alone, 1 the bare root.
        int nodes;
    };
    const std::vector<std::string> columns = grow.columns;
    // In the weighted case the node under X > 5 scores B, because B=2 and C=2 tie. As a leaf it
    // errs on row 13, weight 1; with the Z split it errs on row 12, weight 3, so the split
    // collapses. In the third case the root errs by 3 either way, and the tie collapses it.
    const std::vector<Case> cases = {
        {"agreeing rows",
         {columns,
          {{"11", "'A'", "1", "'u'"}, {"12", "'B'", "8", "'u'"}, {"13", "'C'", "8", "'v'"}}},
         "",
         5},
        {"z contradicted",
         {columns,
          {{"11", "'A'", "1", "'u'"},
           {"12", "'B'", "8", "'v'"},
           {"13", "'B'", "9", "'v'"},
           {"14", "'B'", "9", "'u'"}}},
         "",
         3},
        {"all contradicted",
         {columns,
          {{"11", "'C'", "1", "'u'"}, {"12", "'C'", "8", "'u'"}, {"13", "'C'", "2", "'v'"}}},
         "",
         1},
        {"a weight outvotes",
         {columns,
          {{"11", "'A'", "1", "'u'"}, {"12", "'B'", "8", "'v'"}, {"13", "'C'", "8", "'v'"}}},
         "12",
         3},
    };
    // The choice of version matters further down, where this test calls PRINT_DECTREE and reads a
    // CRV_META table.
    Open(sim::Kind::Corvane, sim::SimVersion::NoRow());
    Create("G", grow);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string model = "P" + std::to_string(++n);
        const std::string table = "V" + std::to_string(n);
        Create(table, c.prune);
        std::string weights;
        std::map<std::string, double> byId;
        if (!c.weights.empty()) {
            Create("PW" + std::to_string(n), {{"ID INTEGER", "WEIGHT REAL"}, {{c.weights, "3"}}});
            weights = ",weights=PW" + std::to_string(n);
            byId[c.weights] = 3.0;
        }
        // The model is grown again under a new name for each case, because pruning changes it in
        // place.
        Grow("model=" + model + ",intable=G,id=ID,target=Y,eval=entropy");
        const auto failure =
            Call("PRUNE_DECTREE", "model=" + model + ",valtable=" + table +
                                      ",id=ID,target=Y,qmeasure=accuracy" + weights);
        ASSERT_FALSE(failure) << failure->message;

        const std::vector<bool> numeric = {true, false};
        const std::vector<RefRow> rows = RefRows(grow, numeric);
        auto ref = RefGrow(rows, numeric, Classes(rows), {}, 0);
        // The node counts in the cases assume this starting tree.
        ASSERT_EQ(RefCount(*ref), 5);
        RefPrune(*ref, RefRows(c.prune, numeric, byId));
        EXPECT_EQ(RefCount(*ref), c.nodes);

        // One header line precedes the node lines, hence the count plus one.
        const auto lines = Lines("CALL crv..PRINT_DECTREE('model=" + model + "')");
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.nodes) + 1);
        // For the first case the name comes out as CRV_META_5031_NODES. The query returns the
        // number of stored nodes, which has to shrink with the pruning as the printed text does.
        const auto pmml = simodbc::query(*conn, "SELECT COUNT(*) FROM " + std::string("CRV_META_") +
                                                    "50" + std::to_string(30 + n) + "_NODES");
        EXPECT_EQ(pmml, (std::vector<Row>{{std::to_string(c.nodes)}}));
    }
}

TEST_F(SimdbDectree, SplitDataSendsEqualIdsToTheSameSide) {
    Open(sim::Kind::Lomba);
    Table a{{"ID INTEGER", "V TEXT"}, {}};
    // The same IDs stored as REAL, so that 1.0 here has to land on the same side as the integer 1
    // in A.
    Table b{{"ID REAL", "WEIGHT REAL"}, {}};
    for (int i = 1; i <= 200; ++i) {
        a.rows.push_back({std::to_string(i), "'r" + std::to_string(i) + "'"});
        // Leaving out multiples of 3 gives B 134 of A's 200 IDs. A split by row position or row
        // count would therefore disagree between the tables.
        if (i % 3 != 0)
            b.rows.push_back({std::to_string(i) + ".0", "2.0"});
    }
    Create("A", a);
    Create("B", b);
    // `seed` is empty or a whole parameter with its leading comma; it is appended as it stands.
    auto split = [&](const std::string& in, const std::string& train, const std::string& test,
                     const std::string& seed) {
        const auto failure = Call("SPLIT_DATA", "intable=" + in + ",id=\"ID\",traintable=" + train +
                                                    ",testtable=" + test + ",fraction=0.25" + seed);
        ASSERT_FALSE(failure) << failure->message;
    };
    split("A", "A_TRAIN", "A_TEST", "");
    split("B", "B_TRAIN", "B_TEST", "");
    split("A", "A_TRAIN7", "A_TEST7", ",seed=7.0");
    // Rounding to a whole number gives the IDs of both tables one form, whatever text the column
    // type produces.
    auto ids = [&](const std::string& table) {
        std::set<long> out;
        for (const Row& r : simodbc::query(*conn, "SELECT ID FROM " + table))
            out.insert(std::lround(std::strtod(r[0]->c_str(), nullptr)));
        return out;
    };
    const std::set<long> train = ids("A_TRAIN");
    const std::set<long> test = ids("A_TEST");
    // Together with the disjointness check below, this shows that no ID is lost and none is on
    // both sides.
    EXPECT_EQ(train.size() + test.size(), 200u);
    for (long id : train)
        EXPECT_EQ(test.count(id), 0u);
    // About a quarter goes to the train table.
    EXPECT_GT(train.size(), 30u);
    // The expected size is 50 of 200. A hash does not hit the fraction exactly, so the bounds are
    // wide.
    EXPECT_LT(train.size(), 70u);
    for (long id : ids("B_TRAIN"))
        EXPECT_EQ(train.count(id), 1u) << id;
    for (long id : ids("B_TEST"))
        EXPECT_EQ(test.count(id), 1u) << id;
    // Another seed must move at least one ID.
    EXPECT_NE(ids("A_TRAIN7"), train);
    // Columns and values are kept.
    EXPECT_EQ(simodbc::query(*conn,
                             "SELECT COUNT(*) FROM A_TRAIN T JOIN A USING (ID)"
                             " WHERE T.V = A.V"),
              (std::vector<Row>{{std::to_string(train.size())}}));
}

TEST_F(SimdbDectree, PrintedTextHasAHeaderAndALinePerNode) {
    Open(sim::Kind::Corvane, "2.5");
    Create("T", kLeafFixture);
    Grow("model=\"m\",intable=T,id=ID,target=Y");
    // The row with a NULL target is not counted, leaving five. The threshold 1.5 is the midpoint
    // of 1 and 2, and "or missing" stands on the left because 3 rows outweigh 2.
    EXPECT_EQ(Lines("CALL crv..PRINT_MODEL('model=\"m\"')"),
              (std::vector<std::string>{
                  "Decision tree \"m\": target \"Y\" (TEXT), eval entropy, 3 nodes",
                  "node 1: root; split; class B; rows 5, weight 5; A=2 B=3",
                  "  node 2: \"X\" <= 1.5 or missing; leaf; class A; rows 3, weight 3; A=2 B=1",
                  "  node 3: \"X\" > 1.5; leaf; class B; rows 2, weight 2; A=0 B=2",
              }));
}

TEST_F(SimdbDectree, ProceduresByPackage) {
    struct Case {
        Package package;
        const char* print;  // the print call, or empty when PRINT_DECTREE is refused
        const char* pmml;   // the read-back call and its sequence column
        const char* sequence;
        bool exports;
        const char* statistics;  // an accepted statistics item, or empty when refused
    };
    const std::vector<Case> cases = {
        {{"no version row", sim::Kind::Corvane, sim::SimVersion::NoRow()},
         "CALL crv..PRINT_DECTREE('model=M')",
         "CALL crv..PMML_DECTREE('model=M,target=\"Y\",outtable=O')",
         "PMML_SEQ_ID",
         false,
         ""},
        {{"null version", sim::Kind::Corvane, sim::SimVersion::Null()},
         "CALL crv..PRINT_MODEL('model=M')",
         "CALL crv..PMML_MODEL('model=M,outtable=O')",
         "SEQID",
         false,
         ""},
        {{"2.5", sim::Kind::Corvane, "2.5"},
         "CALL crv..PRINT_MODEL('model=M')",
         "CALL crv..PMML_MODEL('model=M,outtable=O')",
         "SEQID",
         false,
         ""},
        {{"3.0.2", sim::Kind::Corvane, "3.0.2"},
         "CALL crv..PRINT_MODEL('model=M')",
         "CALL crv..PMML_MODEL('model=M,outtable=O')",
         "SEQID",
         true,
         ",statistics=all"},
        {{"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
         "CALL TELM.PRINT_MODEL('model=M')",
         "CALL TELM.PMML_MODEL('model=M,outtable=O')",
         "SEQID",
         true,
         ",statistics=values:25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package.name);
        Open(c.package.kind, c.package.version);
        Create("T", kLeafFixture);
        const std::string grow = "model=M,intable=T,id=ID,target=Y,eval=gini";
        // The parameter is given with an empty value: where it is supported the call succeeds,
        // elsewhere naming it is already an error.
        const auto withStatistics = Call("GROW_DECTREE", grow + ",statistics=");
        if (*c.statistics) {
            EXPECT_FALSE(withStatistics);
            // The call above created M, so it has to be dropped before the name can be used again.
            ASSERT_FALSE(Call("DROP_MODEL", "model=M"));
            Grow(grow + c.statistics);
        } else {
            // The refused call must not have left a model behind, or the Grow below would fail on
            // the name.
            ASSERT_TRUE(withStatistics);
            EXPECT_EQ(withStatistics->state, "42000");
            EXPECT_NE(withStatistics->message.find("statistics"), std::string::npos);
            Grow(grow);
        }
        EXPECT_EQ(Lines(c.print).size(), 4u);
        // Writes the text to table O, whose sequence column is named differently by one of the
        // packages.
        simodbc::run(*conn, c.pmml);
        std::string pmml;
        for (const Row& r :
             simodbc::query(*conn, std::string("SELECT PMML FROM O ORDER BY ") + c.sequence))
            pmml += r[0].value_or("");
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(pmml.c_str()));
        EXPECT_STREQ(doc.child("PMML").child("TreeModel").attribute("functionName").value(),
                     "classification");

        const std::string fn =
            c.package.kind == sim::Kind::Lomba ? "TELM.EXPORT_PMML" : "crv..export_pmml";
        Statement s(*conn);
        const bool exported = simodbc::ok(s.exec("SELECT " + fn + "('model=\"M\",type=tavo')"));
        EXPECT_EQ(exported, c.exports) << s.diag().message;
        if (exported) {
            const auto rows = s.rows();
            ASSERT_EQ(rows.size(), 1u);
            // The export function and the table of pieces must give identical text, not merely
            // equivalent XML.
            EXPECT_EQ(rows[0][0].value_or(""), pmml);
        }
    }
}

TEST_F(SimdbDectree, BadInputIsRefusedAndLeavesNothing) {
    struct Case {
        sim::Kind kind;
        const char* procedure;
        std::string params;
        const char* state;
        const char* named;  // a word the message holds
    };
    const std::string grow = "intable=T,id=ID,target=Y";
    // For parameters=T the weights table exists but lacks a weight column, so the state is 42S22
    // rather than 42S02. The last case names its two output tables A and a, which are refused as
    // the same name.
    const std::vector<Case> cases = {
        {sim::Kind::Corvane, "GROW_DECTREE", "model=\"\"," + grow, "22023", "model"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=OLD," + grow, "42S01", "OLD"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N,intable=NOPE,id=ID,target=Y", "42S02",
         "NOPE"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N,intable=T,id=ID,target=NOPE", "42S22",
         "NOPE"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N,intable=T,id=NOPE,target=Y", "42S22", "NOPE"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N," + grow + ",eval=chisq", "22023", "eval"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N," + grow + ",minsplit=-1", "22023",
         "minsplit"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N," + grow + ",maxdepth=-2", "22023",
         "maxdepth"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N," + grow + ",statistics=values", "22023",
         "statistics"},
        {sim::Kind::Lomba, "GROW_DECTREE", "model=N," + grow + ",statistics=values:-3", "22023",
         "statistics"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N," + grow + ",weights=NOPE", "42S02",
         "weights"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N," + grow + ",weights=NEG", "22023",
         "weights"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N," + grow + ",weights=INF", "22023",
         "weights"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N," + grow + ",weights=T", "42S22", "weights"},
        {sim::Kind::Corvane, "GROW_DECTREE", "model=N,intable=EMPTY,id=ID,target=Y", "22000",
         "EMPTY"},
        {sim::Kind::Corvane, "PRUNE_DECTREE", "model=\"\",valtable=T,id=ID,target=Y", "22023",
         "model"},
        {sim::Kind::Corvane, "PRUNE_DECTREE", "model=NOPE,valtable=T,id=ID,target=Y", "42S02",
         "NOPE"},
        {sim::Kind::Corvane, "PRUNE_DECTREE", "model=LR,valtable=T,id=ID,target=Y", "22023",
         "LINEAR_REGRESSION"},
        {sim::Kind::Corvane, "PRUNE_DECTREE", "model=OLD,valtable=NOPE,id=ID,target=Y", "42S02",
         "NOPE"},
        {sim::Kind::Corvane, "PRUNE_DECTREE", "model=OLD,valtable=NOX,id=ID,target=Y", "42S22",
         "X"},
        {sim::Kind::Corvane, "PRUNE_DECTREE", "model=OLD,valtable=T,id=ID,target=Y,qmeasure=lift",
         "22023", "qmeasure"},
        {sim::Kind::Lomba, "PRUNE_DECTREE", "model=OLD,valtable=T,id=ID,target=Y,weights=NEG",
         "22023", "weights"},
        {sim::Kind::Corvane, "PRINT_MODEL", "model=LR", "22023", "LINEAR_REGRESSION"},
        {sim::Kind::Corvane, "SPLIT_DATA", "intable=T,id=ID,traintable=A,testtable=B,fraction=0",
         "22023", "fraction"},
        {sim::Kind::Corvane, "SPLIT_DATA", "intable=T,id=ID,traintable=A,testtable=B,fraction=1.0",
         "22023", "fraction"},
        {sim::Kind::Lomba, "SPLIT_DATA", "intable=T,id=ID,traintable=A,testtable=B,fraction=-0.5",
         "22023", "fraction"},
        {sim::Kind::Corvane, "SPLIT_DATA",
         "intable=NOPE,id=ID,traintable=A,testtable=B,fraction=0.5", "42S02", "NOPE"},
        {sim::Kind::Corvane, "SPLIT_DATA",
         "intable=T,id=NOPE,traintable=A,testtable=B,fraction=0.5", "42S22", "NOPE"},
        {sim::Kind::Corvane, "SPLIT_DATA",
         "intable=T,id=ID,traintable=A,testtable=NEG,fraction=0.5", "42S01", "NEG"},
        {sim::Kind::Corvane, "SPLIT_DATA", "intable=T,id=ID,traintable=A,testtable=a,fraction=0.5",
         "22023", "testtable"},
    };
    for (const sim::Kind kind : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        Open(kind);
        Create("T", kLeafFixture);
        // Its one row has a NULL target, so nothing remains to train on.
        Create("EMPTY", {kLeafFixture.columns, {{"1", "NULL", "2"}}});
        // Lacks the column X on which the model OLD splits.
        Create("NOX", {{"ID INTEGER", "Y TEXT"}, {{"1", "'A'"}}});
        // The first weight is valid, so the negative one is found only by looking past it.
        Create("NEG", {{"ID INTEGER", "WEIGHT REAL"}, {{"1", "2"}, {"2", "-0.5"}}});
        // 9e999 is beyond the range of a double.
        Create("INF", {{"CLASS TEXT", "WEIGHT REAL"}, {{"'A'", "9e999"}}});
        Grow("model=OLD,intable=T,id=ID,target=Y");
        // A registered model of another algorithm, for the calls that must refuse anything but a
        // tree.
        db->control().registerModel("LR", "LINEAR_REGRESSION", "REGRESSION");
        // Taken after the setup and compared after each refusal, so a leftover is blamed on the
        // call that made it.
        const auto objects = db->control().objects();
        const auto models = db->control().models().size();
        for (const Case& c : cases) {
            if (c.kind != kind)
                continue;
            SCOPED_TRACE(std::string(c.procedure) + " " + c.params);
            const auto failure = Call(c.procedure, c.params);
            // Stops before the diagnostic is read, as there is none when the call succeeded.
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->state, c.state) << failure->message;
            EXPECT_NE(failure->message.find(c.named), std::string::npos) << failure->message;
            EXPECT_EQ(db->control().objects(), objects);
            EXPECT_EQ(db->control().models().size(), models);
        }
    }
}

TEST_F(SimdbDectree, AFailureAfterTheWorkUndoesIt) {
    Open(sim::Kind::Corvane);
    Create("T", kLeafFixture);
    // The tree sends X = 1 to a leaf of class A, but this row says B, and the root's own class is
    // B. The split errs by 1 and the bare root by 0, so a completed pruning would collapse it.
    Create("V", {kLeafFixture.columns, {{"1", "'B'", "1"}}});
    Grow("model=KEEP,intable=T,id=ID,target=Y");
    const auto objects = db->control().objects();
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"GROW_DECTREE", "model=NEW,intable=T,id=ID,target=Y"},
        {"PRUNE_DECTREE", "model=KEEP,valtable=V,id=ID,target=Y,qmeasure="},
        {"SPLIT_DATA", "intable=T,id=ID,traintable=A,testtable=B,fraction=0.5"},
    };
    const std::string nodes = "SELECT COUNT(*) FROM CRV_META_4B454550_NODES";
    const auto before = simodbc::query(*conn, nodes);
    for (const auto& [procedure, params] : calls) {
        SCOPED_TRACE(procedure);
        // The rule matches by procedure and fires after the run, so the work has been done by the
        // time the call fails.
        sim::SimWhen when;
        when.match = crvsim::control::Match::Procedure;
        when.afterRun = true;
        // Removes the rule of the previous call, leaving one for the procedure under test.
        db->control().clearRules();
        db->control().failOn(procedure, "HY000", -1, "late failure", when);
        ASSERT_TRUE(Call(procedure, params));
        // The object list shows new tables but not changed contents, which is why the node count
        // is compared separately at the end.
        EXPECT_EQ(db->control().objects(), objects);
        EXPECT_FALSE(db->control().modelExists("NEW"));
    }
    // Pruning with contradicting rows would have collapsed KEEP's split.
    EXPECT_EQ(simodbc::query(*conn, nodes), before);
}

}  // namespace
