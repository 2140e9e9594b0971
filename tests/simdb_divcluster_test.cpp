// The simulator's divisive-clustering procedures called directly on both kinds: the tree against
// the known groups of a well-separated fixture, every node's centre and size against its rows
// counted here, node numbering and the depth and size limits, each scoring row against a descent
// to the nearer child computed here (at every level), and every refusal leaving nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cluster_fixture.h"

namespace {

using clustertest::Number;
using clustertest::Point;
using clustertest::Refusal;
using simodbc::Row;

// Four tight groups: two pairs far apart, the groups of a pair closer; stored out of order.
const std::vector<Point> kPoints = {
    {1, 0, 0, 0},     {5, 0, 20, 1},   {9, 200, 0, 2},  {2, 1, 0, 0},
    {6, 1, 21, 1},    {10, 201, 1, 2}, {3, 0, 1, 0},    {7, 0, 21, 1},
    {11, 200, 20, 3}, {4, 201, 21, 3}, {8, 200, 21, 3}, {12, 202, 0, 2},
};

const Point& PointOf(int id) {
    return clustertest::PointOf(kPoints, id);
}

// Whether `node` lies in the subtree of `root` (numbering: children 2n and 2n + 1).
bool Within(std::int64_t node, std::int64_t root) {
    // Integer halving climbs from a node to its parent, so 6 and 7 both give 3. The climb ends at
    // the first number not above `root`: 6 under 3 stops at 3 and matches, while 5 under 3 goes to
    // 2 and does not.
    while (node > root)
        node /= 2;
    return node == root;
}

// Each TEST_P runs on a database of its parameter's kind with T_IN loaded. `before` is the list of
// user objects a refused call must leave unchanged, so a test that adds or drops tables on purpose
// has to take it again.
class SimdbDivCluster : public clustertest::SimdbCluster<clustertest::Database> {
protected:
    void SetUp() override {
        Open("SIM_DC_");
        Load("T_IN", "ID", kPoints);
        // Id 99 has a NULL X and no entry in kPoints. Training leaves it out of the output table,
        // and scoring gives it NULLs, so it must not be looked up with PointOf.
        simodbc::run(*conn, "INSERT INTO T_IN VALUES (99, NULL, 3)");
        // Taken after the load, so that T_IN counts as already there.
        before = db->control().userObjects();
    }

    // Called "crv.." on both kinds.
    std::string Called(const std::string& name) const override { return "crv.." + name; }

    std::map<std::int64_t, clustertest::Node> Nodes(const std::string& model) {
        return clustertest::NodesOf(clustertest::QueryOf(*conn), model);
    }

    // The training output: id -> (leaf, distance).
    std::map<int, std::pair<std::int64_t, double>> Output(const std::string& table) {
        // Keyed by id, so the rows come back in id order whatever order the table holds. The id
        // and cluster cells are dereferenced without a check, which suits training output but not
        // a scoring table with a NULL row.
        std::map<int, std::pair<std::int64_t, double>> out;
        for (const Row& row :
             simodbc::query(*conn, "SELECT ID, CLUSTER_ID, DISTANCE FROM " + table))
            out[std::stoi(*row[0])] = {std::stoll(*row[1]), Number(row[2])};
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimdbDivCluster,
    ::testing::Values(clustertest::Database{"Corvane", sim::Kind::Corvane, "3.0.2"},
                      clustertest::Database{"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()}),
    clustertest::ParamName());

// The fixed seed makes the run repeatable, and minsplit=0 leaves maxdepth as the limit that ends
// the splitting. Because the model name is fixed too, a second call with this text collides with
// the first, which the refusal test uses.
const std::string kBuild =
    "model=M,intable=T_IN,outtable=T_OUT,id=ID,distance=euclidean,"
    "maxiter=30,maxdepth=2,minsplit=0,randseed=12345";

// Two levels: the four groups are the four leaves 4..7; each node's parent, depth, size and
// centre follow from its rows; each row's leaf is the one its descent reaches and DISTANCE the
// euclidean distance to it.
TEST_P(SimdbDivCluster, TreeOfTheGroups) {
    const auto [rc, diag] = Call("DIVCLUSTER", kBuild);
    ASSERT_EQ(rc, SQL_SUCCESS) << diag.message;
    const auto nodes = Nodes("M");
    std::set<std::int64_t> ids;
    for (const auto& [id, node] : nodes)
        ids.insert(id);
    // A full binary tree of depth 2: the root 1, its children 2 and 3, and their children 4 to 7.
    EXPECT_EQ(ids, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));

    const auto out = Output("T_OUT");
    // The 12 points only; the NULL row 99 has no line in the output.
    ASSERT_EQ(out.size(), kPoints.size());
    std::map<int, std::int64_t> leafOfGroup;
    for (const auto& [id, assigned] : out) {
        // The first row seen of a group sets the leaf that the group's other rows must share.
        // Which leaf a group gets is left open, since the numbering of the two sides of a split is
        // not part of the check.
        const int group = PointOf(id).group;
        if (!leafOfGroup.count(group))
            leafOfGroup[group] = assigned.first;
        EXPECT_EQ(leafOfGroup[group], assigned.first) << "row " << id;
    }
    std::set<std::int64_t> leaves;
    for (const auto& [group, leaf] : leafOfGroup)
        leaves.insert(leaf);
    // Four groups filling four different leaves means that no two groups share one.
    EXPECT_EQ(leaves, (std::set<std::int64_t>{4, 5, 6, 7}));

    for (const auto& [id, node] : nodes) {
        SCOPED_TRACE("node " + std::to_string(id));
        EXPECT_EQ(node.parent, id == 1 ? std::nullopt : std::optional<std::int64_t>(id / 2));
        EXPECT_EQ(node.depth, id == 1 ? 0 : id < 4 ? 1 : 2);
        EXPECT_EQ(node.leaf, id >= 4);
        // The mean runs over the rows of all leaves below the node, so inner nodes are checked as
        // well: the root over 12 rows, a leaf over 3. The leaf of group 0 holds (0,0), (1,0) and
        // (0,1), which gives the centre (1/3, 1/3).
        clustertest::Mean mean;
        for (const auto& [row, assigned] : out)
            if (Within(assigned.first, id))
                mean.add(PointOf(row).x, PointOf(row).y);
        EXPECT_EQ(node.size, mean.n);
        // An assertion, because the next two lines index the centre.
        ASSERT_EQ(node.centre.size(), 2u);
        EXPECT_NEAR(node.centre[0], mean.x(), 1e-12);
        EXPECT_NEAR(node.centre[1], mean.y(), 1e-12);
    }

    // Scoring, at every level: the descent to the nearer child computed here; the NULL row NULLs.
    const auto descend = [&](double x, double y, std::int64_t level) {
        // Starts at the root and stops at a leaf or at depth `level`, whichever comes first, so
        // level 0 always answers node 1. The comparison is strict: a row equally far from both
        // children goes to the left one, 2n.
        std::int64_t at = 1;
        while (!nodes.at(at).leaf && nodes.at(at).depth < level) {
            const auto& l = nodes.at(2 * at).centre;
            const auto& r = nodes.at(2 * at + 1).centre;
            at = std::hypot(x - r[0], y - r[1]) < std::hypot(x - l[0], y - l[1]) ? 2 * at + 1
                                                                                 : 2 * at;
        }
        return at;
    };
    // The copy carries the NULL row along, so scoring meets it together with the new points.
    simodbc::run(*conn, "CREATE TABLE T_NEW (ID INTEGER, X REAL, Y REAL)");
    simodbc::run(*conn, "INSERT INTO T_NEW SELECT * FROM T_IN");
    // Points away from the groups, so the descent has a real choice to make. The two pairs centre
    // near x = 0.3 and x = 200.7, which puts the border near 100.5: x = 90 goes to the near pair
    // and x = 120 to the far one.
    simodbc::run(*conn, "INSERT INTO T_NEW VALUES (50, 90, 9), (51, 120, 12), (52, -40, 40)");
    // The number is the depth limit the test's own descent uses. An empty level means no limit,
    // written as 99, and 7 lies below the deepest node, so both must give the same leaves as level
    // 2.
    for (const auto& levelCase : std::vector<std::pair<std::string, std::int64_t>>{
             {"", 99}, {"0", 0}, {"1", 1}, {"2", 2}, {"7", 7}}) {
        const std::string& level = levelCase.first;
        const std::int64_t deepest = levelCase.second;  // a plain name the lambda below can use
        SCOPED_TRACE("level '" + level + "'");
        const auto [prc, pdiag] =
            Call("PREDICT_DIVCLUSTER",
                 "model=M,intable=T_NEW,outtable=T_SCORE,id=ID,distance=,level=" + level);
        ASSERT_EQ(prc, SQL_SUCCESS) << pdiag.message;
        // 16 rows are expected: the 12 points, the NULL row and the three new points.
        ForEachScored(kPoints.size() + 4, [&](int id, const Row& row) {
            const auto xy = simodbc::query(*conn, "SELECT X, Y FROM T_NEW WHERE ID = " + *row[0]);
            const double x = Number(xy[0][0]), y = Number(xy[0][1]);
            const std::int64_t node = descend(x, y, deepest);
            EXPECT_EQ(std::stoll(*row[1]), node) << "row " << id;
            const auto& c = nodes.at(node).centre;
            EXPECT_NEAR(Number(row[2]), std::hypot(x - c[0], y - c[1]), 1e-9) << "row " << id;
            // Only a descent to the leaves can agree with the training output, since levels 0 and
            // 1 stop at an ancestor. Ids from 50 on were not trained, and `out.at` would throw for
            // them.
            if (deepest >= 2 && id < 50) {
                EXPECT_EQ(out.at(id).first, node);
                EXPECT_NEAR(out.at(id).second, Number(row[2]), 1e-9);
            }
        });
        // The next level writes to the same name, and an existing output table is refused.
        simodbc::run(*conn, "DROP TABLE T_SCORE");
    }

    // Another distance at scoring: the manhattan distance to the node reached by it.
    ASSERT_EQ(Call("PREDICT_DIVCLUSTER",
                   "model=M,intable=T_IN,outtable=T_SCORE,id=ID,distance=manhattan,level=")
                  .first,
              SQL_SUCCESS);
    // The NULL row is left out because its cells are dereferenced here. The check covers the
    // distance to the node the procedure reports, not the choice of that node.
    for (const Row& row :
         simodbc::query(*conn, "SELECT ID, CLUSTER_ID, DISTANCE FROM T_SCORE WHERE ID < 99")) {
        const Point& p = PointOf(std::stoi(*row[0]));
        const auto& c = nodes.at(std::stoll(*row[1])).centre;
        EXPECT_NEAR(Number(row[2]), std::fabs(p.x - c[0]) + std::fabs(p.y - c[1]), 1e-9);
    }

    // Dropping the model removes every table it made.
    const auto tables = ModelTables("M");
    // With an empty list the check after the drop would prove nothing.
    EXPECT_FALSE(tables.empty());
    // These tables are the test's own and not the model's, so they go first and leave only the
    // model's tables to be removed.
    for (const char* table : {"T_OUT", "T_SCORE", "T_NEW"})
        simodbc::run(*conn, std::string("DROP TABLE ") + table);
    ExpectDropRemoves("M", tables);
}

// Which nodes exist under the depth and size limits; rows all alike are never split.
TEST_P(SimdbDivCluster, DepthAndSizeLimits) {
    simodbc::run(*conn, "CREATE TABLE T_SAME (ID INTEGER, X REAL)");
    simodbc::run(*conn, "INSERT INTO T_SAME VALUES (1, 4), (2, 4), (3, 4), (4, 4)");
    // `limits` is pasted into the call, and `nodes` is the whole expected tree. A node is split
    // when it holds at least minsplit rows: with 7 the 12-row root splits but its 6-row children
    // do not, with 6 they do, and with 13 the root stays whole.
    struct Case {
        const char* table;
        const char* limits;
        std::set<std::int64_t> nodes;
    };
    // The groups hold 3 rows each, a pair 6.
    const Case cases[] = {
        {"T_IN", "maxdepth=1,minsplit=0", {1, 2, 3}},
        {"T_IN", "maxdepth=2,minsplit=7", {1, 2, 3}},
        {"T_IN", "maxdepth=2,minsplit=6", {1, 2, 3, 4, 5, 6, 7}},
        {"T_IN", "maxdepth=2,minsplit=13", {1}},
        {"T_SAME", "maxdepth=3,minsplit=0", {1}},
    };
    // Gives each case its own model and output table (L1 and OL1, L2 and OL2), as all cases share
    // one database.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits);
        const std::string model = "L" + std::to_string(++n);
        const auto [rc, diag] =
            Call("DIVCLUSTER", "model=" + model + ",intable=" + c.table + ",outtable=O" + model +
                                   ",id=ID,distance=,maxiter=30,randseed=3," + c.limits);
        ASSERT_EQ(rc, SQL_SUCCESS) << diag.message;
        std::set<std::int64_t> found;
        for (const auto& [id, node] : Nodes(model)) {
            found.insert(id);
            // Children come in pairs, so a node is a leaf exactly when its left child 2n is not
            // expected.
            EXPECT_EQ(node.leaf, !c.nodes.count(2 * id)) << "node " << id;
        }
        EXPECT_EQ(found, c.nodes);
        // Rows must end in a leaf of the expected tree, not in an inner node or in one beyond the
        // limits.
        for (const auto& [row, assigned] : Output("O" + model))
            EXPECT_TRUE(c.nodes.count(assigned.first) && !c.nodes.count(2 * assigned.first))
                << "row " << row << " in node " << assigned.first;
    }
}

// Running out of rounds is a warning and not a refusal: the call succeeds with state 01000, names
// the parameter to raise, and the model stays.
TEST_P(SimdbDivCluster, TooFewRoundsWarn) {
    const auto [rc, diag] = Call("DIVCLUSTER",
                                 "model=M,intable=T_IN,outtable=T_OUT,id=ID,"
                                 "distance=,maxiter=1,maxdepth=2,minsplit=0,"
                                 "randseed=12345");
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag.state, "01000");
    EXPECT_NE(diag.message.find("maxiter"), std::string::npos) << diag.message;
    EXPECT_TRUE(db->control().modelExists("M"));
}

TEST_P(SimdbDivCluster, RefusalsNameTheirCauseAndLeaveNothing) {
    CreateRefusalTables("ID");
    const std::string base = "model=M,intable=T_IN,outtable=T_OUT,id=ID,distance=,";
    const std::string ok = "maxiter=5,maxdepth=2,minsplit=0,randseed=1";
    // Each case has one thing wrong. 22023 is a readable value that is out of range or not
    // supported, 22018 a text that is not the number needed (an empty one and 2.5 included), and
    // 42000 a parameter left out. The last four omit `distance` and are still refused for their
    // table or column, so it is optional.
    const std::vector<Refusal> cases = {
        {base + "maxiter=0,maxdepth=2,minsplit=0,randseed=1", "22023", "'maxiter'"},
        {base + "maxiter=x,maxdepth=2,minsplit=0,randseed=1", "22018", "'maxiter'"},
        {base + "maxiter=,maxdepth=2,minsplit=0,randseed=1", "22018", "'maxiter'"},
        {base + "maxiter=5,maxdepth=0,minsplit=0,randseed=1", "22023", "'maxdepth'"},
        {base + "maxiter=5,maxdepth=63,minsplit=0,randseed=1", "22023", "'maxdepth'"},
        {base + "maxiter=5,maxdepth=2.5,minsplit=0,randseed=1", "22018", "'maxdepth'"},
        {base + "maxiter=5,maxdepth=2,minsplit=-1,randseed=1", "22023", "'minsplit'"},
        {base + "maxiter=5,maxdepth=2,minsplit=0,randseed=zz", "22018", "'randseed'"},
        {base + "maxiter=5,maxdepth=2,minsplit=0", "42000", "'randseed'"},
        {"model=M,intable=T_IN,outtable=T_OUT,id=ID,distance=cosine," + ok, "22023", "'distance'"},
        {"model=M,intable=T_TEXT,outtable=T_OUT,id=ID," + ok, "22018", "NAME"},
        {"model=M,intable=T_NONE,outtable=T_OUT,id=ID," + ok, "42S02", "T_NONE"},
        {"model=M,intable=T_IN,outtable=T_OUT,id=NOPE," + ok, "42S22", "NOPE"},
        {"model=M,intable=T_IN,outtable=T_TAKEN,id=ID," + ok, "42S01", "T_TAKEN"},
    };
    ExpectRefusals("DIVCLUSTER", cases);

    // An existing model; scoring refusals.
    ASSERT_EQ(Call("DIVCLUSTER", kBuild).first, SQL_SUCCESS);
    // With T_OUT gone, the 42S01 of the second build can only come from the model name.
    simodbc::run(*conn, "DROP TABLE T_OUT");
    // Taken again, because the tables of M now belong to the expected state.
    before = db->control().userObjects();
    EXPECT_EQ(Call("DIVCLUSTER", kBuild).second.state, "42S01");
    EXPECT_EQ(db->control().userObjects(), before);
    // A model of another type under a valid name: scoring must treat it as not found, with the
    // same state as a name that does not exist.
    db->control().registerModel("LR", "LINEAR_REGRESSION", "REGRESSION");
    const std::string score = "intable=T_IN,outtable=T_S,id=ID,";
    const std::vector<Refusal> scoring = {
        {"model=NOSUCH," + score + "distance=,level=", "42S02", "NOSUCH"},
        {"model=LR," + score + "distance=,level=", "42S02", "LR"},
        {"model=M," + score + "distance=,level=-1", "22023", "'level'"},
        {"model=M," + score + "distance=,level=deep", "22018", "'level'"},
        {"model=M," + score + "distance=cosine,level=", "22023", "'distance'"},
        {"model=M," + score + "distance=mahalanobis,level=", "22023", "'distance'"},
        {"model=M,intable=T_IN,outtable=T_TAKEN,id=ID,distance=,level=", "42S01", "T_TAKEN"},
        {"model=M,intable=T_TEXT,outtable=T_S,id=ID,distance=,level=", "42S22", "Y"},
    };
    ExpectRefusals("PREDICT_DIVCLUSTER", scoring, "", /*modelKept=*/true);
}

}  // namespace
