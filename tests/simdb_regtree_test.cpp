// The simulator's regression-tree procedures and the two tree scoring procedures called
// directly: the grown and pruned tree against a brute-force regression tree written here (leaf
// means and variances through PREDICT_REGTREE and the exported PMML), decision-tree scoring
// against the leaf counts worked out by hand, NULL inputs, the procedures by package, and the
// refusals, each leaving nothing behind.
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
// A brute-force regression tree: every column, every midpoint, every value set holding the
// smallest value; the largest decrease of the rows' variance wins, ties to the earlier candidate;
// a row without a value goes with the side holding more rows.

using Cell = std::optional<std::variant<double, std::string>>;

// Row of the reference tree: x holds the predictors in the order of kNumeric and kNames, and an
// empty Cell stands for SQL NULL. RefSplit::feature indexes x, so every row needs the same number
// of cells.
struct RefRow {
    std::vector<Cell> x;
    double y = 0.0;
};

// Test of an inner node. A numeric split reads threshold and leaves left empty; a text split reads
// left and ignores threshold. Rows without a value follow missingLeft in both cases.
struct RefSplit {
    std::size_t feature = 0;
    bool numeric = true;
    double threshold = 0.0;
    std::set<std::string> left;
    bool missingLeft = true;
};

// A node is a leaf exactly when split is empty: RefGrow sets split and both children together and
// RefPrune clears all three together. Inner nodes keep mean and variance too, so pruning can turn
// one into a leaf without going back to the training rows.
struct RefNode {
    std::optional<RefSplit> split;
    double mean = 0.0;
    double variance = 0.0;
    std::unique_ptr<RefNode> left, right;
};

// Zeros mean no limits: maxDepth 0 switches the depth test off, and minSplit 0 is raised to 2 by
// RefGrow. A split must gain strictly more than minImprove.
struct RefOptions {
    double minImprove = 0.0;
    int minSplit = 0;
    int maxDepth = 0;
};

// Mean and population variance, in two passes.
std::pair<double, double> Moments(const std::vector<double>& ys) {
    // Without this an empty list would divide zero by zero and return NaN.
    if (ys.empty())
        return {0.0, 0.0};
    double sum = 0.0;
    for (double y : ys)
        sum += y;
    const double mean = sum / static_cast<double>(ys.size());
    double squares = 0.0;
    for (double y : ys)
        squares += (y - mean) * (y - mean);
    // Divides by n, not n - 1. For 2, 2, 1 the mean is 5/3, the squares add up to 1/9 + 1/9 + 4/9
    // = 6/9, and the variance is 2/9.
    return {mean, squares / static_cast<double>(ys.size())};
}

// Growing, scoring and pruning all route rows through this one function, so they agree on ties and
// missing values. The missing check has to come first, because the later lines dereference the
// cell.
bool Left(const RefSplit& s, const Cell& v) {
    if (!v)
        return s.missingLeft;
    // A value equal to the threshold goes left, which matches lessOrEqual in the PMML.
    if (s.numeric)
        return std::get<double>(*v) <= s.threshold;
    // A text that did not occur in the node's training rows is not in the set and therefore goes
    // right.
    return s.left.count(std::get<std::string>(*v)) > 0;
}

// Grows greedily from the top: each call fills in the node's moments, runs every candidate through
// tryOne, then copies the rows to the two sides and recurses. The root is called with depth 0.
std::unique_ptr<RefNode> RefGrow(const std::vector<RefRow>& rows, const std::vector<bool>& numeric,
                                 const RefOptions& o, int depth) {
    auto node = std::make_unique<RefNode>();
    std::vector<double> ys;
    for (const RefRow& r : rows)
        ys.push_back(r.y);
    // Set before any early return, so leaves and inner nodes alike carry the moments of their
    // training rows.
    std::tie(node->mean, node->variance) = Moments(ys);
    // With minSplit 15 a node of 14 rows stays a leaf and one of 15 may split. With maxDepth 2
    // only depths 0 and 1 may split, which gives at most four leaves.
    if (static_cast<int>(rows.size()) < std::max(o.minSplit, 2) ||
        (o.maxDepth > 0 && depth >= o.maxDepth))
        return node;

    const double n = static_cast<double>(rows.size());
    double bestGain = -INFINITY;
    std::optional<RefSplit> best;
    // Scores one candidate and keeps it in best if it wins. Rows without a value are set aside in
    // m first, because their side depends on how the other rows fall.
    auto tryOne = [&](RefSplit s) {
        std::vector<double> l, r, m;
        for (const RefRow& row : rows) {
            const Cell& v = row.x[s.feature];
            (!v ? m : Left(s, v) ? l : r).push_back(row.y);
        }
        // Checked before the missing rows join, so a split has to separate rows that do have a
        // value; missing rows alone cannot fill a side.
        if (l.empty() || r.empty())
            return;
        // The larger side takes the missing rows, and equal sides send them left. The choice is
        // stored before the insert, so growing l or r cannot change it, and the moved rows count
        // in the gain below.
        s.missingLeft = l.size() >= r.size();
        (s.missingLeft ? l : r).insert((s.missingLeft ? l : r).end(), m.begin(), m.end());
        // Decrease in variance, each side weighted by its share of the rows. For y = 1, 1 on the
        // left and 2, 2, 1 on the right: 0.24 - 2/5 * 0 - 3/5 * 2/9 = 0.1067.
        const double gain = node->variance - static_cast<double>(l.size()) / n * Moments(l).second -
                            static_cast<double>(r.size()) / n * Moments(r).second;
        // The margin keeps rounding noise from deciding between equal gains, so a tie stays with
        // the earlier candidate. That makes the order of the loops below part of the result:
        // columns in order, then rising thresholds or rising masks.
        if (!best || gain > bestGain + 1e-12) {
            bestGain = gain;
            best = s;
        }
    };
    for (std::size_t f = 0; f < numeric.size(); ++f) {
        if (numeric[f]) {
            // The set sorts the values and drops duplicates, so each neighbouring pair gives one
            // threshold: 1, 2, 8, 8 yields 1.5 and 5. A column with fewer than two distinct values
            // yields no candidate.
            std::set<double> values;
            for (const RefRow& r : rows)
                if (r.x[f])
                    values.insert(std::get<double>(*r.x[f]));
            for (auto a = values.begin(); a != values.end() && std::next(a) != values.end(); ++a)
                tryOne({f, true, (*a + *std::next(a)) / 2.0, {}, true});
        } else {
            std::set<std::string> set;
            for (const RefRow& r : rows)
                if (r.x[f])
                    set.insert(std::get<std::string>(*r.x[f]));
            // Copied to a vector because the mask bits address values by index; the sorted order
            // makes values[0] the smallest.
            const std::vector<std::string> values(set.begin(), set.end());
            // Every proper subset holding the smallest value, in the order of its bit mask.
            for (unsigned mask = 0; values.size() > 1 && mask + 1 < (1u << (values.size() - 1));
                 ++mask) {
                // Fixing the smallest value on the left avoids trying each split again with its
                // sides swapped. For blue, green, red, mask 0 gives {blue}, 1 gives {blue, green}
                // and 2 gives {blue, red}; mask 3 would put everything left and is left out by the
                // loop bound. Five values give 15 candidates.
                std::set<std::string> left = {values[0]};
                for (std::size_t i = 1; i < values.size(); ++i)
                    if (mask & (1u << (i - 1)))
                        left.insert(values[i]);
                tryOne({f, false, 0.0, left, true});
            }
        }
    }
    // Strictly greater: with minImprove 0 a split that gains nothing is refused, and a gain equal
    // to the limit is refused as well.
    if (!best || !(bestGain > o.minImprove))
        return node;
    node->split = best;
    // Left now uses the missingLeft stored with the winning split, so the rows fall as they did
    // when the gain was measured. Neither side can be empty, since tryOne rejected such
    // candidates.
    std::vector<RefRow> l, r;
    for (const RefRow& row : rows)
        (Left(*best, row.x[best->feature]) ? l : r).push_back(row);
    node->left = RefGrow(l, numeric, o, depth + 1);
    node->right = RefGrow(r, numeric, o, depth + 1);
    return node;
}

// Returns a reference into the tree, valid only while the tree lives and is not pruned.
const RefNode& RefLeaf(const RefNode& node, const std::vector<Cell>& x) {
    if (!node.split)
        return node;
    return RefLeaf(Left(*node.split, x[node.split->feature]) ? *node.left : *node.right, x);
}

// Reduced-error pruning: the error of the pruning rows below a node against its subtree, and
// against the node alone; the split goes when it does no better.
double RefPrune(RefNode& node, const std::vector<RefRow>& rows, bool absolute) {
    // The error is taken against the node's training mean, not the mean of the pruning rows.
    // absolute selects the sum of absolute errors in place of the sum of squares.
    double alone = 0.0;
    for (const RefRow& r : rows)
        alone += absolute ? std::fabs(r.y - node.mean) : (r.y - node.mean) * (r.y - node.mean);
    if (!node.split)
        return alone;
    std::vector<RefRow> l, r;
    for (const RefRow& row : rows)
        (Left(*node.split, row.x[node.split->feature]) ? l : r).push_back(row);
    // The children are pruned first, so this compares the node with its subtree as already
    // reduced, not as it was grown.
    const double below = RefPrune(*node.left, l, absolute) + RefPrune(*node.right, r, absolute);
    // A tie prunes. A split that no pruning row reaches therefore goes too, since both errors are
    // 0.
    if (alone <= below) {
        // All three go together to keep the rule that a leaf has neither split nor children; mean
        // and variance stay as grown and become the leaf's score.
        node.split.reset();
        node.left.reset();
        node.right.reset();
        // The parent must compare against the error of the collapsed node, not that of the subtree
        // just removed.
        return alone;
    }
    return below;
}

// Counts inner nodes and leaves alike, so the result is odd: 1 for a lone leaf, 3 for one split.
int RefCount(const RefNode& node) {
    return node.split ? 1 + RefCount(*node.left) + RefCount(*node.right) : 1;
}

// The score of a PMML tree for named inputs (numbers or texts; absent: no value).
std::string PmmlScore(const pugi::xml_node& node, const std::map<std::string, Cell>& x) {
    // Walks down by testing the predicates of the children, taking the first child that holds. The
    // predicate of the node passed in is not looked at, so the walk can start at the root.
    for (pugi::xml_node child : node.children("Node")) {
        // Relies on the predicate being the first element inside each Node.
        const pugi::xml_node p = child.first_child();
        const std::string name = p.name();
        if (name == "True")
            return PmmlScore(child, x);
        // at throws for a field that is not in the map, so a model naming an unknown column cannot
        // go unnoticed.
        const Cell& v = x.at(p.attribute("field").value());
        // With no value the predicate cannot be evaluated; the parent's defaultChild names the id
        // of the child to follow, the PMML counterpart of missingLeft.
        if (!v) {
            if (std::string(node.attribute("defaultChild").value()) == child.attribute("id").value())
                return PmmlScore(child, x);
            continue;
        }
        bool holds = false;
        if (name == "SimplePredicate") {
            const double t = p.attribute("value").as_double();
            const std::string op = p.attribute("operator").value();
            // Any operator other than lessOrEqual is read as greater than.
            holds = op == "lessOrEqual" ? std::get<double>(*v) <= t : std::get<double>(*v) > t;
        } else {
            const std::string items = p.child("Array").text().get();
            // The quotes are part of the search, so a value matches only as a whole item and not
            // as a piece of a longer one.
            const bool in = items.find("\"" + std::get<std::string>(*v) + "\"") != std::string::npos;
            holds = std::string(p.attribute("booleanOperator").value()) == "isIn" ? in : !in;
        }
        if (holds)
            return PmmlScore(child, x);
    }
    // Reached at a leaf, and also at an inner node when no child accepts the input; that node's
    // own score is then the answer.
    return node.attribute("score").value();
}

// Counts the node itself and every Node below it, the same way as RefCount, so the two numbers can
// be compared directly.
int PmmlCount(const pugi::xml_node& node) {
    int n = 1;
    for (pugi::xml_node child : node.children("Node"))
        n += PmmlCount(child);
    return n;
}

// ---------------------------------------------------------------------------------------------

// A table: column declarations and rows of SQL literals.
struct Table {
    std::vector<std::string> columns;  // "ID INTEGER", "X REAL", ...
    // Each entry is finished SQL text, such as NULL or 'a' with its quotes, because Create pastes
    // it in unchanged.
    std::vector<std::vector<std::string>> rows;
};

std::string Literal(const Cell& c) {
    if (!c)
        return "NULL";
    if (const auto* d = std::get_if<double>(&*c)) {
        char text[32];
        // 17 significant digits bring a double back exactly, so the database can train on the same
        // numbers as the reference tree. Sign, point and exponent included, the text fits in 32
        // characters.
        std::snprintf(text, sizeof text, "%.17g", *d);
        return text;
    }
    // Nothing is escaped, so a text must not contain a single quote.
    return "'" + std::get<std::string>(*c) + "'";
}

// Rows drawn from a fixed sequence: a number column A with NULLs, an integer column B and a
// text column C with NULLs; Y depends on A and C, with noise.
std::vector<RefRow> Generated(int n, unsigned seed) {
    std::vector<RefRow> rows;
    unsigned state = seed;
    // Unsigned arithmetic wraps by definition, so a seed gives the same rows on every run. The
    // order of the calls below is part of the data: adding, removing or moving one changes all
    // rows after it.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    const char* colours[] = {"red", "green", "blue", "grey", "pink"};
    for (int i = 0; i < n; ++i) {
        RefRow r;
        const double a = static_cast<double>(next() % 40) * 0.25;
        const int b = static_cast<int>(next() % 6);
        const int c = static_cast<int>(next() % 6);
        // About one row in eleven loses A, but y is still computed from the drawn a, so such rows
        // keep the effect without showing its cause.
        r.x.push_back(next() % 11 == 0 ? Cell() : Cell(a));
        r.x.push_back(Cell(static_cast<double>(b)));
        // 5 stands for NULL and must not reach colours, which has five entries, 0 to 4.
        r.x.push_back(c == 5 ? Cell() : Cell(std::string(colours[c])));
        // Colours 1 and 3, green and grey, add 7.5, which calls for a split on a set of values
        // that are not neighbours in the alphabet. With a = 2, b = 2 and green, y is 10 + 7.5 +
        // 0.6 = 18.1 plus noise of at most 999/997.
        r.y = (a < 4.0 ? 10.0 : 25.0) + (c == 1 || c == 3 ? 7.5 : 0.0) + b * 0.3 +
              static_cast<double>(next() % 1000) / 997.0;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Parallel to kNames and to RefRow::x; B is an INTEGER column but splits as a number.
const std::vector<bool> kNumeric = {true, true, false};
// Must match the column names declared in AsTable, since the exported PMML refers to its fields by
// them.
const std::vector<std::string> kNames = {"A", "B", "C"};

// IDs run from 1 in the order of the vector, so a result sorted by ID lines up with it: result row
// i belongs to rows[i].
Table AsTable(const std::vector<RefRow>& rows) {
    Table t{{"ID INTEGER", "Y DOUBLE PRECISION", "A REAL", "B INTEGER", "C VARCHAR(8)"}, {}};
    int id = 0;
    for (const RefRow& r : rows)
        t.rows.push_back({std::to_string(++id), Literal(Cell(r.y)), Literal(r.x[0]),
                          Literal(r.x[1]), Literal(r.x[2])});
    return t;
}

// Points on both sides of every threshold, with and without values.
std::vector<RefRow> Grid() {
    std::vector<RefRow> out;
    const std::vector<Cell> colours = {Cell(), Cell(std::string("red")),
                                       Cell(std::string("green")), Cell(std::string("blue")),
                                       Cell(std::string("grey")), Cell(std::string("pink"))};
    // a runs -1, 2, 5 up to 41, which is 15 values; with 6 for B and 6 for C that makes 540 rows.
    for (int a = -1; a <= 42; a += 3)
        for (int b = 0; b <= 5; b += 1)
            for (const Cell& c : colours) {
                RefRow r;
                // -1 becomes NULL. The others lie halfway between two values that Generated can
                // draw, so they may hit a threshold exactly: 5 * 0.25 - 0.125 = 1.125 is the
                // midpoint of 1 and 1.25. All of them are exact in binary, so such a hit tests the
                // tie rule and not rounding.
                r.x = {a < 0 ? Cell() : Cell(a * 0.25 - 0.125), Cell(static_cast<double>(b)), c};
                out.push_back(r);
            }
    return out;
}

std::map<std::string, Cell> Named(const RefRow& r) {
    std::map<std::string, Cell> out;
    for (std::size_t i = 0; i < kNames.size(); ++i)
        out[kNames[i]] = r.x[i];
    return out;
}

// NULL becomes NaN, which fails every EXPECT_NEAR, so a missing result cannot pass for a number.
double Number(const simodbc::Cell& c) {
    return std::strtod(c.value_or("nan").c_str(), nullptr);
}

// Each test calls Open before anything else, since there is no database or connection until then.
// Calling it again replaces both, which the tests use to repeat their work for each kind.
class SimdbRegtree : public ::testing::Test {
protected:
    void Open(sim::Kind kind, const sim::SimVersion& version = "3.0.2") {
        // Static, so names stay distinct across tests. The new database is created before emplace
        // destroys the old one, so the two must not share a name.
        static int counter = 0;
        // The old connection is closed before the database it points to is replaced.
        conn.reset();
        kind_ = kind;
        db.emplace(sim::SimDatabase::create("SIM_RT_" + std::to_string(++counter), kind, version));
        conn = std::make_unique<Connection>();
        conn->open(db->dsn());
    }

    std::string Procedure(const std::string& name) const {
        return (kind_ == sim::Kind::Lomba ? "TELM." : "crv..") + name;
    }

    // Sends one INSERT per row, with columns and values joined as given.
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

    // Returns nothing on success and the diagnostics on failure. params is placed between single
    // quotes and must not contain any itself; names are quoted with double quotes instead.
    std::optional<simodbc::Diag> Call(const std::string& procedure, const std::string& params) {
        Statement s(*conn);
        if (simodbc::ok(s.exec("CALL " + Procedure(procedure) + "('" + params + "')")))
            return std::nullopt;
        return s.diag();
    }

    // The assertion ends only this helper, not the calling test, which carries on after a failure
    // here.
    void MustCall(const std::string& procedure, const std::string& params) {
        const auto failure = Call(procedure, params);
        ASSERT_FALSE(failure) << procedure << ": " << failure->message;
    }

    // Gives an empty string when the query returns no row or a NULL, so the caller's parse of the
    // document fails in place of an out-of-range access.
    std::string Export(const std::string& model) {
        const std::string fn = kind_ == sim::Kind::Lomba ? "TELM.EXPORT_PMML" : "crv..export_pmml";
        const auto rows =
            simodbc::query(*conn, "SELECT " + fn + "('model=\"" + model + "\",type=tavo')");
        return rows.empty() ? "" : rows[0][0].value_or("");
    }

    void TearDown() override { conn.reset(); }

    sim::Kind kind_ = sim::Kind::Corvane;
    // Declared before conn, so on destruction the connection goes first and the database after it.
    std::optional<sim::SimDatabase> db;
    std::unique_ptr<Connection> conn;
};

// Grows each case twice from the same rows, in the database and by RefGrow, and compares the two
// over the whole grid: by the scoring procedure, by the exported PMML and by the number of nodes.
TEST_F(SimdbRegtree, GrownAndPrunedTreeScoresLikeTheReferenceTree) {
    struct Case {
        const char* name;
        std::string grow;       // after model, intable, id, target
        RefOptions options;
        const char* qmeasure;   // prune with table P by this measure; null: no pruning
        bool absolute;
    };
    const std::vector<Case> cases = {
        {"no limits", "minimprove=0.0,minsplit=0,maxdepth=0", {}, nullptr, false},
        {"depth limit", "minimprove=0,minsplit=0,maxdepth=2", {0.0, 0, 2}, nullptr, false},
        {"minsplit", "minimprove=0,minsplit=15,maxdepth=0", {0.0, 15, 0}, nullptr, false},
        {"minimprove", "minimprove=0.5,minsplit=0,maxdepth=0", {0.5, 0, 0}, nullptr, false},
        {"pruned by mse", "minimprove=0,minsplit=0,maxdepth=0", {}, "mse", false},
        {"pruned by the empty measure", "minimprove=0,minsplit=0,maxdepth=0", {}, "", false},
        {"pruned by MAE", "minimprove=0,minsplit=0,maxdepth=0", {}, "MAE", true},
    };
    const std::vector<RefRow> train = Generated(70, 7);
    const std::vector<RefRow> pruning = Generated(40, 99);
    const std::vector<RefRow> grid = Grid();
    Table gridTable = AsTable(grid);
    // Y is the second column; blanking it makes sure that scoring cannot lean on the target.
    for (auto& row : gridTable.rows)
        row[1] = "NULL";
    for (const sim::Kind kind : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        Open(kind);
        Create("T", AsTable(train));
        Create("P", AsTable(pruning));
        Create("G", gridTable);
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind == sim::Kind::Lomba ? "Lomba " : "Corvane ") + c.name);
            // All cases of one kind share a database, so each needs its own model and output table
            // name.
            const std::string model = "M" + std::to_string(++n);
            MustCall("GROW_REGTREE", "model=" + model + ",intable=T,id=ID,target=Y," + c.grow);
            auto ref = RefGrow(train, kNumeric, c.options, 0);
            // Tests the pointer, not the text: a null pointer skips pruning, while the empty
            // measure still prunes and is held against squared error.
            if (c.qmeasure) {
                MustCall("PRUNE_REGTREE", "model=" + model + ",valtable=P,id=ID,target=Y,qmeasure=" +
                                              c.qmeasure);
                const int before = RefCount(*ref);
                RefPrune(*ref, pruning, c.absolute);
                // Requires that pruning removed something; otherwise a procedure that did nothing
                // would pass.
                EXPECT_LT(RefCount(*ref), before);
            }
            // Node counts are odd, so more than 2 means that at least one split is left and the
            // scores are not all alike.
            EXPECT_GT(RefCount(*ref), 2);

            const std::string out = "O" + std::to_string(n);
            MustCall("PREDICT_REGTREE",
                     "model=" + model + ",intable=G,id=ID,outtable=" + out + ",var=TRUE");
            const auto scored =
                simodbc::query(*conn, "SELECT ID, CLASS, VAR FROM " + out + " ORDER BY ID");
            // Stops here on a mismatch, because the loop below indexes scored by grid position.
            ASSERT_EQ(scored.size(), grid.size());
            pugi::xml_document doc;
            ASSERT_TRUE(doc.load_string(Export(model).c_str()));
            const pugi::xml_node tm = doc.child("PMML").child("TreeModel");
            EXPECT_STREQ(tm.attribute("functionName").value(), "regression");
            // Catches trees that score the grid alike but differ in size, such as a split that
            // should have been pruned.
            EXPECT_EQ(PmmlCount(tm.child("Node")), RefCount(*ref));
            for (std::size_t i = 0; i < grid.size(); ++i) {
                const RefNode& leaf = RefLeaf(*ref, grid[i].x);
                EXPECT_NEAR(Number(scored[i][1]), leaf.mean, 1e-9) << "row " << i + 1;
                EXPECT_NEAR(Number(scored[i][2]), leaf.variance, 1e-9) << "row " << i + 1;
                EXPECT_NEAR(std::strtod(PmmlScore(tm.child("Node"), Named(grid[i])).c_str(),
                                        nullptr),
                            leaf.mean, 1e-9)
                    << "row " << i + 1;
            }
        }
    }
}

TEST_F(SimdbRegtree, ScoringWritesOneRowPerInputRowWithTheSwitchedColumns) {
    // Decision tree: X <= 4.5 holds A, A (prob 1); above, three rows at X = 8 hold B, B, A
    // (class B, prob 2/3). A row without X follows the side with more rows, the right one.
    const Table train = {{"ID INTEGER", "Y INTEGER", "X REAL"},
                         {{"1", "1", "1"},
                          {"2", "1", "2"},
                          {"3", "2", "8"},
                          {"4", "2", "8"},
                          {"5", "1", "8"}}};
    // The key is a text under another name than ID, and Z is a column the models were not trained
    // on; neither may disturb scoring.
    const Table input = {{"K VARCHAR(6)", "X REAL", "Z INTEGER"},
                         {{"'a'", "0", "5"}, {"'b'", "7.5", "5"}, {"'c'", "NULL", "5"}}};
    struct Case {
        const char* procedure;
        const char* switchName;
        std::vector<std::vector<std::string>> withSwitch;  // K, CLASS, second column
    };
    // Regression tree over the same rows with Y as a number: left mean 1, variance 0; right
    // mean 5/3, variance 2/9.
    const std::vector<Case> cases = {
        {"PREDICT_DECTREE", "prob", {{"a", "1", "1"}, {"b", "2", "0.6667"}, {"c", "2", "0.6667"}}},
        {"PREDICT_REGTREE",
         "var",
         {{"a", "1", "0"}, {"b", "1.6667", "0.2222"}, {"c", "1.6667", "0.2222"}}},
    };
    for (const sim::Kind kind : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        Open(kind);
        Create("T", train);
        Create("I", input);
        // Scoring reads through a view, so the input is shown to work when it is not a base table.
        simodbc::run(*conn, "CREATE VIEW IV AS SELECT * FROM I");
        MustCall("GROW_DECTREE", "model=D,intable=T,id=ID,target=Y");
        MustCall("GROW_REGTREE", "model=R,intable=T,id=ID,target=Y");
        for (const Case& c : cases) {
            // Converting one side to std::string compares the text; two bare pointers would
            // compare addresses.
            const std::string model = c.procedure == std::string("PREDICT_DECTREE") ? "D" : "R";
            for (const bool on : {true, false}) {
                SCOPED_TRACE(std::string(c.procedure) + (on ? " on" : " off"));
                MustCall(c.procedure, "model=" + model + ",intable=IV,id=\"K\",outtable=OUT," +
                                          c.switchName + "=" + (on ? "TRUE" : "FALSE"));
                Statement s(*conn);
                ASSERT_TRUE(simodbc::ok(s.exec("SELECT * FROM OUT ORDER BY ID")));
                // The second result column must be absent when switched off, not merely NULL.
                ASSERT_EQ(s.columnCount(), on ? 3 : 2);
                EXPECT_EQ(s.columnName(1), "ID");
                EXPECT_EQ(s.columnName(2), "CLASS");
                if (on) {
                    EXPECT_EQ(s.columnName(3), model == "D" ? "PROB" : "VAR");
                }
                const auto rows = s.rows();
                ASSERT_EQ(rows.size(), 3u);
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    EXPECT_EQ(rows[i][0].value_or(""), c.withSwitch[i][0]);
                    // The expected values are rounded to four places, hence the tolerance: 2/3
                    // differs from 0.6667 by about 0.00003.
                    EXPECT_NEAR(Number(rows[i][1]), std::strtod(c.withSwitch[i][1].c_str(), nullptr),
                                1e-4);
                    if (on) {
                        EXPECT_NEAR(Number(rows[i][2]),
                                    std::strtod(c.withSwitch[i][2].c_str(), nullptr), 1e-4);
                    }
                }
                // The key keeps the input's type, an integer class stays an integer.
                const auto types = simodbc::query(
                    *conn, "SELECT typeof(ID), typeof(CLASS) FROM OUT ORDER BY ID LIMIT 1");
                EXPECT_EQ(types[0][0].value_or(""), "text");
                EXPECT_EQ(types[0][1].value_or(""), model == "D" ? "integer" : "real");
                // Every round writes to the same name, and scoring refuses an output table that
                // already exists.
                simodbc::run(*conn, "DROP TABLE OUT");
            }
        }
    }
}

// Runs the same small model against each package version and checks which statistics items, print
// calls and export are accepted and which are refused.
TEST_F(SimdbRegtree, ProceduresByPackage) {
    struct Case {
        const char* name;
        sim::Kind kind;
        sim::SimVersion version;
        const char* statistics;  // an accepted statistics item, or empty when refused
        const char* print;       // the print call
        bool oldPrint;           // PRINT_REGTREE is offered
        bool exports;
    };
    const std::vector<Case> cases = {
        {"no version row", sim::Kind::Corvane, sim::SimVersion::NoRow(), "",
         "CALL crv..PRINT_REGTREE('model=M')", true, false},
        {"null version", sim::Kind::Corvane, sim::SimVersion::Null(), "",
         "CALL crv..PRINT_MODEL('model=M')", false, false},
        {"2.5", sim::Kind::Corvane, "2.5", "", "CALL crv..PRINT_MODEL('model=M')", false, false},
        {"3.0.2", sim::Kind::Corvane, "3.0.2", ",statistics=all",
         "CALL crv..PRINT_MODEL('model=M')", false, true},
        {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable(), ",statistics=values:3",
         "CALL TELM.PRINT_MODEL('model=M')", false, true},
    };
    const Table train = {{"ID INTEGER", "Y REAL", "X REAL"},
                         {{"1", "1.5", "1"}, {"2", "1.5", "2"}, {"3", "9", "8"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.kind, c.version);
        Create("T", train);
        const std::string grow = "model=M,intable=T,id=ID,target=Y";
        // An empty item serves as the probe: it is refused where the package does not know
        // statistics and accepted where it does.
        const auto empty = Call("GROW_REGTREE", grow + ",statistics=");
        if (*c.statistics) {
            EXPECT_FALSE(empty);
            // The accepted probe has already created M, so it must go before the name can be used
            // again.
            MustCall("DROP_MODEL", "model=M");
            MustCall("GROW_REGTREE", grow + c.statistics);
            // values without a count is refused even where statistics is known; the message has to
            // name the item.
            const auto values = Call("GROW_REGTREE", "model=M2,intable=T,id=ID,target=Y,statistics=values");
            ASSERT_TRUE(values);
            EXPECT_NE(values->message.find("statistics"), std::string::npos);
        } else {
            ASSERT_TRUE(empty);
            EXPECT_NE(empty->message.find("statistics"), std::string::npos);
            MustCall("GROW_REGTREE", grow);
        }
        const auto models = simodbc::query(
            *conn, "SELECT ALGORITHM, MININGFUNCTION FROM CRV_MODELS WHERE MODELNAME = 'M'");
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0][0].value_or(""), "REGRESSION_TREE");
        EXPECT_EQ(models[0][1].value_or(""), "REGRESSION");

        const auto lines = simodbc::query(*conn, c.print);
        ASSERT_EQ(lines.size(), 4u);  // a header and three nodes
        // Lines are the header, the root, then the left leaf. The rows with X 1 and 2 both have Y
        // 1.5, so that leaf has mean 1.5 and variance 0.
        EXPECT_NE(lines[2][0].value_or("").find("leaf; mean 1.5; variance 0"), std::string::npos);
        Statement old(*conn);
        // Compared with the flag, so the call must fail wherever it is not offered. The crv..
        // prefix is used for Lomba as well, where it must fail too.
        EXPECT_EQ(simodbc::ok(old.exec("CALL crv..PRINT_REGTREE('model=M')")), c.oldPrint);

        const std::string fn = c.kind == sim::Kind::Lomba ? "TELM.EXPORT_PMML" : "crv..export_pmml";
        Statement s(*conn);
        EXPECT_EQ(simodbc::ok(s.exec("SELECT " + fn + "('model=\"M\",type=tavo')")), c.exports);
    }
}

// Every case must fail with its own SQLSTATE and a message naming the culprit, while the
// database's objects and models stay as they were after the setup.
TEST_F(SimdbRegtree, BadInputIsRefusedAndLeavesNothing) {
    struct Case {
        sim::Kind kind;
        const char* procedure;
        std::string params;
        const char* state;
        const char* named;  // a word the message holds
    };
    const std::string grow = "intable=T,id=ID,target=Y";
    // Ends in a comma because each case appends its switch directly.
    const std::string predict = "intable=T,id=ID,outtable=NEWOUT,";
    const std::vector<Case> cases = {
        {sim::Kind::Corvane, "GROW_REGTREE", "model=\"\"," + grow, "22023", "model"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=R," + grow, "42S01", "R"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=N,intable=NOPE,id=ID,target=Y", "42S02",
         "NOPE"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=N,intable=T,id=ID,target=\"\"", "22023",
         "target"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=N,intable=T,id=ID,target=NOPE", "42S22",
         "NOPE"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=N,intable=T,id=ID,target=S", "22023",
         "target"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=N,intable=TXT,id=ID,target=Y", "22023",
         "target"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=N," + grow + ",minsplit=-1", "22023",
         "minsplit"},
        {sim::Kind::Lomba, "GROW_REGTREE", "model=N," + grow + ",maxdepth=-2", "22023",
         "maxdepth"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=N," + grow + ",statistics=values", "22023",
         "statistics"},
        {sim::Kind::Lomba, "GROW_REGTREE", "model=N," + grow + ",statistics=values:-3", "22023",
         "statistics"},
        {sim::Kind::Corvane, "GROW_REGTREE", "model=N,intable=EMPTY,id=ID,target=Y", "22000",
         "EMPTY"},
        {sim::Kind::Corvane, "PRUNE_REGTREE", "model=NOPE,valtable=T,id=ID,target=Y", "42S02",
         "NOPE"},
        {sim::Kind::Corvane, "PRUNE_REGTREE", "model=D,valtable=T,id=ID,target=Y", "22023",
         "DECISION_TREE"},
        {sim::Kind::Lomba, "PRUNE_REGTREE", "model=R,valtable=NOPE,id=ID,target=Y", "42S02",
         "NOPE"},
        {sim::Kind::Corvane, "PRUNE_REGTREE", "model=R,valtable=T,id=ID,target=Y,qmeasure=rmse",
         "22023", "qmeasure"},
        {sim::Kind::Corvane, "PRUNE_REGTREE", "model=R,valtable=NOX,id=ID,target=Y", "42S22",
         "X"},
        {sim::Kind::Corvane, "PREDICT_REGTREE", "model=NOPE," + predict + "var=TRUE", "42S02",
         "NOPE"},
        {sim::Kind::Corvane, "PREDICT_REGTREE", "model=D," + predict + "var=TRUE", "22023",
         "DECISION_TREE"},
        {sim::Kind::Lomba, "PREDICT_DECTREE", "model=R," + predict + "prob=TRUE", "22023",
         "REGRESSION_TREE"},
        {sim::Kind::Corvane, "PREDICT_DECTREE",
         "model=D,intable=NOPE,id=ID,outtable=NEWOUT,prob=FALSE", "42S02", "NOPE"},
        {sim::Kind::Lomba, "PREDICT_REGTREE",
         "model=R,intable=NOX,id=ID,outtable=NEWOUT,var=FALSE", "42S22", "X"},
        {sim::Kind::Corvane, "PREDICT_DECTREE",
         "model=D,intable=T,id=NOPE,outtable=NEWOUT,prob=FALSE", "42S22", "NOPE"},
        {sim::Kind::Corvane, "PREDICT_REGTREE", "model=R,intable=T,id=ID,outtable=T,var=TRUE",
         "42S01", "outtable"},
        {sim::Kind::Corvane, "PREDICT_REGTREE", "model=R," + predict + "var=maybe", "22018",
         "var"},
        {sim::Kind::Corvane, "PREDICT_DECTREE", "model=D,intable=T,id=ID,outtable=NEWOUT", "42000",
         "prob"},
        {sim::Kind::Corvane, "PREDICT_REGTREE", "model=R,intable=BADX,id=ID,outtable=NEWOUT,var=TRUE",
         "22018", "X"},
    };
    for (const sim::Kind kind : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        Open(kind);
        Create("T", {{"ID INTEGER", "Y REAL", "X REAL", "S VARCHAR(4)"},
                     {{"1", "1", "1", "'p'"}, {"2", "1", "2", "'p'"}, {"3", "5", "8", "'q'"}}});
        // The column is declared REAL but holds a text, so the refusal has to come from looking at
        // the values and not at the declared type.
        Create("TXT", {{"ID INTEGER", "Y REAL", "X REAL", "S VARCHAR(4)"},
                       {{"1", "'high'", "1", "'p'"}}});
        // The table has a row, but its target is NULL, so nothing is left to train on.
        Create("EMPTY", {{"ID INTEGER", "Y REAL", "X REAL"}, {{"1", "NULL", "2"}}});
        // Lacks X, a column the models were trained on, to exercise pruning and scoring with a
        // missing predictor.
        Create("NOX", {{"ID INTEGER", "Y REAL", "S VARCHAR(4)"}, {{"1", "1", "'p'"}}});
        Create("BADX", {{"ID INTEGER", "X REAL", "S VARCHAR(4)"}, {{"1", "'wide'", "'p'"}}});
        MustCall("GROW_REGTREE", "model=R,intable=T,id=ID,target=Y");
        MustCall("GROW_DECTREE", "model=D,intable=T,id=ID,target=S");
        // Taken once after the setup. All cases are compared with this one state, so something
        // left behind by one case also shows up in those after it.
        const auto objects = db->control().objects();
        const auto models = db->control().models().size();
        for (const Case& c : cases) {
            // A case runs only for its own kind; the tables and models above are built for both.
            if (c.kind != kind)
                continue;
            SCOPED_TRACE(std::string(c.procedure) + " " + c.params);
            const auto failure = Call(c.procedure, c.params);
            // Must stop the test when the call succeeds, since the next lines dereference failure.
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->state, c.state) << failure->message;
            EXPECT_NE(failure->message.find(c.named), std::string::npos) << failure->message;
            EXPECT_EQ(db->control().objects(), objects);
            EXPECT_EQ(db->control().models().size(), models);
        }
    }
}

TEST_F(SimdbRegtree, AFailureAfterTheWorkUndoesIt) {
    Open(sim::Kind::Corvane);
    Create("T", {{"ID INTEGER", "Y REAL", "X REAL"},
                 {{"1", "1", "1"}, {"2", "1", "2"}, {"3", "5", "8"}, {"4", "5", "9"}}});
    // The rows contradict KEEP, whose leaves have means 1 and 5 and whose root has mean 3. The
    // split costs 16 + 16 = 32 in squared error and the root alone 4 + 4 = 8, so a prune that took
    // effect would leave a single node.
    Create("V", {{"ID INTEGER", "Y REAL", "X REAL"}, {{"1", "5", "1"}, {"2", "1", "9"}}});
    MustCall("GROW_REGTREE", "model=KEEP,intable=T,id=ID,target=Y");
    MustCall("GROW_DECTREE", "model=DT,intable=T,id=ID,target=Y");
    const auto objects = db->control().objects();
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"GROW_REGTREE", "model=NEW,intable=T,id=ID,target=Y"},
        {"PRUNE_REGTREE", "model=KEEP,valtable=V,id=ID,target=Y,qmeasure=mse"},
        {"PREDICT_REGTREE", "model=KEEP,intable=T,id=ID,outtable=OUT,var=TRUE"},
        {"PREDICT_DECTREE", "model=DT,intable=T,id=ID,outtable=OUT,prob=TRUE"},
    };
    const std::string nodes = "SELECT COUNT(*) FROM CRV_META_4B454550_RNODES";
    const auto before = simodbc::query(*conn, nodes);
    for (const auto& [procedure, params] : calls) {
        SCOPED_TRACE(procedure);
        sim::SimWhen when;
        when.match = crvsim::control::Match::Procedure;
        // The error is raised after the procedure has done its work, so there is something to
        // undo; a failure at the start would prove nothing here.
        when.afterRun = true;
        // Clears the rule of the previous round, so only the procedure under test is made to fail.
        db->control().clearRules();
        db->control().failOn(procedure, "HY000", -1, "late failure", when);
        ASSERT_TRUE(Call(procedure, params));
        EXPECT_EQ(db->control().objects(), objects);
        EXPECT_FALSE(db->control().modelExists("NEW"));
    }
    // Pruning with contradicting rows would have collapsed KEEP's split.
    EXPECT_EQ(simodbc::query(*conn, nodes), before);
    // Pins the starting point: three nodes are a root and two leaves, so the equality above cannot
    // hold merely because the tree had no split to lose.
    EXPECT_EQ(before[0][0].value_or(""), "3");
}

}  // namespace
