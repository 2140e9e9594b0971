// The simulator's K-means procedures called directly, on every package form: the clusters
// against the known groups of a well-separated fixture, each centre against its group's mean
// computed here, each DISTANCE and each scoring assignment against a brute-force nearest centre,
// the PMML, and every refusal leaving nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cluster_fixture.h"

namespace {

using clustertest::Centres;
using clustertest::Number;
using clustertest::Point;
using clustertest::PointOf;
using clustertest::Refusal;
using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// Three groups far apart, stored out of order; row 99 has a NULL and is left out.
const std::vector<Point> kPoints = {
    {7, 10, 11, 1}, {1, 0, 0, 0},   {9, 1, 21, 2}, {4, 1, 1, 0},  {5, 10, 10, 1},
    {2, 1, 0, 0},   {10, 0, 22, 2}, {3, 0, 1, 0},  {6, 11, 10, 1}, {8, 0, 20, 2},
};

// The base part comes first in its own inner braces in Forms(), then these four fields by
// position. They are all strings, so swapping two of them still compiles and only shows up as a
// failing test.
struct Form : clustertest::Database {
    // Appended directly after the last common parameter, so a value that adds something has to
    // bring its own leading comma.
    const char* extra;          // parameters this form adds
    // Placed between double quotes in the SELECT, so the letter case here must match the stored
    // name.
    std::string clusterTable;   // with M for the model name
    const char* key;
    const char* size;
};

// The word "statistics" in the extra parameters also steers the tests: forms that have it are
// expected to own four model tables instead of three, and get one more refusal check.
std::vector<Form> Forms() {
    return {
        {{"NoVersion", sim::Kind::Corvane, sim::SimVersion::NoRow()}, "", "M", "CLUSTER_ID",
         "CLUSTER_SIZE"},
        {{"NullVersion", sim::Kind::Corvane, sim::SimVersion::Null()}, "", "CRV_META_M_CLUSTERS",
         "CLUSTERID", "SIZE"},
        {{"V25", sim::Kind::Corvane, "2.5"}, ",statistics=all", "CRV_META_M_CLUSTERS", "CLUSTERID",
         "SIZE"},
        {{"V302", sim::Kind::Corvane, "3.0.2"}, ",statistics=all,idbased=true",
         "CRV_META_M_CLUSTERS", "CLUSTERID", "SIZE"},
        {{"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
         ",statistics=values:3,idbased=true", "M_CLUSTERS", "CLUSTERID", "SIZE"},
    };
}

// Every test begins with T_IN filled, no model built, and `before` holding the user objects of
// that state, so a later difference comes from the calls under test.
class SimdbKMeans : public clustertest::SimdbCluster<Form> {
protected:
    void SetUp() override {
        Open("SIM_KM_");
        Load("T_IN", "ID", kPoints);
        // T_IN now stores eleven rows, of which ten are complete. This is what makes k=11 a useful
        // refusal: the limit is the usable rows, not the stored ones.
        simodbc::run(*conn, "INSERT INTO T_IN VALUES (99, NULL, 3)");
        // Taken after T_IN is complete, so that the input table itself does not count as something
        // a procedure left behind.
        before = db->control().userObjects();
    }

    // The fixed seed keeps runs repeatable. Twenty rounds leave room to converge, which matters
    // because the main test demands plain SQL_SUCCESS and a run that stops early answers with a
    // warning.
    std::string Build(const std::string& overrides = "") {
        return "model=M,intable=T_IN,outtable=T_OUT,id=ID,k=3,maxiter=20,randseed=12345" +
               std::string(GetParam().extra) + overrides;
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, SimdbKMeans, ::testing::ValuesIn(Forms()),
                         clustertest::ParamName());

// Cluster numbers are the procedure's own choice, so nothing here expects a particular one; groups
// are matched to clusters through the output table. The centres read at the start are the
// reference for both the training output and the later scoring.
TEST_P(SimdbKMeans, ClustersAreTheGroupsAndCentresTheirMeans) {
    const auto [rc, diag] = Call("KMEANS", Build());
    ASSERT_EQ(rc, SQL_SUCCESS) << diag.message;

    // Centres by cluster, from the centre table.
    const Centres centres = CentresOf("M");
    // Stops the test here, because the lookups below use at(), which throws for a cluster without
    // a centre.
    ASSERT_EQ(centres.size(), 3u);

    // The output: every training row once, its cluster one group, DISTANCE the euclidean distance
    // to its centre, which is the nearest.
    const auto out = simodbc::query(*conn, "SELECT ID, CLUSTER_ID, DISTANCE FROM T_OUT");
    // Ten rows, not eleven: row 99 must be missing from the training output.
    ASSERT_EQ(out.size(), kPoints.size());
    // The first row seen of a group fixes the cluster for that group, and each later row of it
    // must agree. The rows may therefore arrive in any order.
    std::map<int, std::int64_t> clusterOfGroup;
    std::map<std::int64_t, int> sizes;
    for (const Row& row : out) {
        const int id = std::stoi(*row[0]);
        const std::int64_t cluster = std::stoll(*row[1]);
        const Point& p = PointOf(kPoints, id);
        if (!clusterOfGroup.count(p.group))
            clusterOfGroup[p.group] = cluster;
        EXPECT_EQ(clusterOfGroup[p.group], cluster) << "row " << id;
        ++sizes[cluster];
        const auto& own = centres.at(cluster);
        // Both distance checks are needed. This one ties DISTANCE to the assigned centre; the next
        // one shows that no other centre is nearer. A row put in the wrong cluster with a
        // correctly computed distance would pass the first and fail the second.
        EXPECT_NEAR(Number(row[2]), std::hypot(p.x - own[0], p.y - own[1]), 1e-9);
        EXPECT_NEAR(Number(row[2]), clustertest::Nearest(centres, p.x, p.y).second, 1e-9);
    }
    // This shows that all groups were seen, but not that they have different clusters. The mean
    // check below covers that, since one centre cannot equal the means of two groups.
    ASSERT_EQ(clusterOfGroup.size(), 3u);
    for (const auto& [group, cluster] : clusterOfGroup) {
        // Group 0 holds (0,0), (1,0), (0,1) and (1,1), so its centre must be (0.5, 0.5). Group 2
        // gives (1/3, 21), which a centre stored with few digits would miss at this tolerance.
        clustertest::Mean mean;
        for (const Point& p : kPoints)
            if (p.group == group)
                mean.add(p.x, p.y);
        EXPECT_NEAR(centres.at(cluster)[0], mean.x(), 1e-12);
        EXPECT_NEAR(centres.at(cluster)[1], mean.y(), 1e-12);
    }

    // The cluster table where the host reads it.
    const std::string table = GetParam().clusterTable;
    std::map<std::int64_t, int> stored;
    for (const Row& row : simodbc::query(*conn, "SELECT " + std::string(GetParam().key) + ", " +
                                                    GetParam().size + " FROM \"" + table + "\""))
        stored[std::stoll(*row[0])] = std::stoi(*row[1]);
    // Map equality compares ids as well as counts, so the stored sizes 4, 3 and 3 must stand under
    // the same cluster numbers the output table uses.
    EXPECT_EQ(stored, sizes);

    // Scoring: each row's nearest centre by brute force; the NULL row gets NULLs.
    const auto [prc, pdiag] =
        Call("PREDICT_KMEANS", "model=M,intable=T_IN,outtable=T_SCORE,id=ID");
    ASSERT_EQ(prc, SQL_SUCCESS) << pdiag.message;
    // One row more than the training output: scoring keeps the row with the NULL, where training
    // leaves it out.
    ForEachScored(kPoints.size() + 1, [&](int id, const Row& row) {
        const Point& p = PointOf(kPoints, id);
        const auto [nearest, best] = clustertest::Nearest(centres, p.x, p.y);
        // Compared by number with the centre table, so scoring must use the same cluster numbering
        // as training.
        EXPECT_EQ(std::stoll(*row[1]), nearest);
        EXPECT_NEAR(Number(row[2]), best, 1e-9);
    });

    // Dropping the model removes every table it made.
    const auto tables = ModelTables("M");
    EXPECT_EQ(tables.size(), std::string(GetParam().extra).find("statistics") != std::string::npos ? 4u : 3u);
    // The two output tables were made by the calls but are removed with plain SQL, so that the
    // drop check is about the model's own tables.
    simodbc::run(*conn, "DROP TABLE T_OUT");
    simodbc::run(*conn, "DROP TABLE T_SCORE");
    ExpectDropRemoves("M", tables);
}

// A single round cannot confirm that the centres have settled, so the call succeeds with a warning
// that names the parameter to raise. Build() is not used because it asks for twenty rounds.
TEST_P(SimdbKMeans, TooFewRoundsWarn) {
    const auto [rc, diag] =
        Call("KMEANS", "model=M,intable=T_IN,outtable=T_OUT,id=ID,k=3,maxiter=1,randseed=12345" +
                           std::string(GetParam().extra));
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag.state, "01000");
    EXPECT_NE(diag.message.find("maxiter"), std::string::npos) << diag.message;
}

TEST_P(SimdbKMeans, RefusalsNameTheirCauseAndLeaveNothing) {
    CreateRefusalTables("ID");
    const std::string base = "model=M,intable=T_IN,outtable=T_OUT,id=ID,";
    // Each case gives the parameters, the expected SQLSTATE and a text the message must contain. A
    // value that does not read as a number (k=x) gives 22018, one that reads but is out of range
    // (k=0, or k=11 with ten usable rows) gives 22023, and a missing parameter gives 42000.
    const std::vector<Refusal> cases = {
        {base + "k=0,maxiter=5,randseed=1", "22023", "'k'"},
        {base + "k=11,maxiter=5,randseed=1", "22023", "'k'"},
        {base + "k=x,maxiter=5,randseed=1", "22018", "'k'"},
        {base + "k=3,maxiter=0,randseed=1", "22023", "'maxiter'"},
        {base + "k=3,maxiter=5,randseed=zz", "22018", "'randseed'"},
        {base + "k=3,randseed=1", "42000", "'maxiter'"},
        {base + "k=3,maxiter=5,randseed=1,distance=cosine", "22023", "'distance'"},
        {"model=M,intable=T_TEXT,outtable=T_OUT,id=ID,k=1,maxiter=5,randseed=1", "22018", "NAME"},
        {"model=M,intable=T_NONE,outtable=T_OUT,id=ID,k=1,maxiter=5,randseed=1", "42S02",
         "T_NONE"},
        {"model=M,intable=T_IN,outtable=T_OUT,id=NOPE,k=1,maxiter=5,randseed=1", "42S22", "NOPE"},
        {"model=M,intable=T_IN,outtable=T_TAKEN,id=ID,k=1,maxiter=5,randseed=1", "42S01",
         "T_TAKEN"},
    };
    ExpectRefusals("KMEANS", cases, GetParam().extra);
    if (std::string(GetParam().extra).find("statistics") != std::string::npos) {
        // Sent without the form's extra parameters, which already set statistics and would name it
        // twice.
        const auto [rc, diag] = Call("KMEANS", base + "k=3,maxiter=5,randseed=1,statistics=some");
        EXPECT_EQ(diag.state, "22023") << diag.message;
        EXPECT_NE(diag.message.find("'statistics'"), std::string::npos) << diag.message;
    }

    // An existing model; a missing or foreign model to score with.
    ASSERT_EQ(Call("KMEANS", Build()).first, SQL_SUCCESS);
    // The successful build added its tables, so the snapshot is renewed; otherwise the comparison
    // after the repeated call would report the first build's objects.
    before = db->control().userObjects();
    EXPECT_EQ(Call("KMEANS", Build()).second.state, "42S01");
    EXPECT_EQ(db->control().userObjects(), before);
    // LR exists but is a regression model, so scoring must look at the kind of a model and not
    // just at its name.
    db->control().registerModel("LR", "LINEAR_REGRESSION", "REGRESSION");
    ExpectNoModelToScore("PREDICT_KMEANS", "ID", {"NOSUCH", "LR"});
}

}  // namespace

namespace {

// The other distances on the current package: each DISTANCE is the row's distance to its
// centre by the measure computed here (mahalanobis with the training covariance inverted in
// closed form), and the PMML export works for exactly the measures PMML can state.
TEST(SimdbKMeansDistances, EachMeasureAsComputedHere) {
    auto db = sim::SimDatabase::create("SIM_KM_DIST", sim::Kind::Corvane, "3.0.2");
    Connection conn;
    conn.open(db.dsn());
    clustertest::Load(conn, "T_IN", "ID", kPoints);
    // The covariance (n - 1) of the rows and its inverse.
    double mx = 0, my = 0;
    const double n = static_cast<double>(kPoints.size());
    for (const Point& p : kPoints) {
        mx += p.x / n;
        my += p.y / n;
    }
    // Needs the finished means, so this cannot be merged into the loop above.
    double sxx = 0, syy = 0, sxy = 0;
    for (const Point& p : kPoints) {
        sxx += (p.x - mx) * (p.x - mx) / (n - 1);
        syy += (p.y - my) * (p.y - my) / (n - 1);
        sxy += (p.x - mx) * (p.y - my) / (n - 1);
    }
    const double det = sxx * syy - sxy * sxy;
    // For a symmetric 2x2 matrix the inverse swaps the diagonal entries, negates the off-diagonal
    // one and divides by the determinant. The points do not lie on one line, so the determinant is
    // not zero.
    const double ixx = syy / det, iyy = sxx / det, ixy = -sxy / det;
    struct Case {
        const char* distance;
        // The differences are enough for most measures; canberra also needs the coordinates
        // themselves.
        std::function<double(double dx, double dy, double x, double y, double cx, double cy)>
            measure;
        bool pmml;
    };
    const Case cases[] = {
        {"manhattan", [](double dx, double dy, double, double, double, double) {
             return std::fabs(dx) + std::fabs(dy);
         }, true},
        {"maximum", [](double dx, double dy, double, double, double, double) {
             return std::max(std::fabs(dx), std::fabs(dy));
         }, true},
        {"canberra", [](double dx, double dy, double x, double y, double cx, double cy) {
             // Each difference is divided by the sum of magnitudes: x=1 against cx=3 gives 2/4 =
             // 0.5. When both coordinates are zero the term counts as 0, which avoids 0/0.
             const double a = std::fabs(x) + std::fabs(cx), b = std::fabs(y) + std::fabs(cy);
             return (a > 0 ? std::fabs(dx) / a : 0) + (b > 0 ? std::fabs(dy) / b : 0);
         }, false},
        {"mahalanobis", [&](double dx, double dy, double, double, double, double) {
             // The off-diagonal entry occurs twice in the quadratic form, hence the factor 2.
             return std::sqrt(dx * dx * ixx + 2 * dx * dy * ixy + dy * dy * iyy);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // Model and output table carry the distance's name, so the four cases can share one
        // database and one input table.
        const std::string model = std::string("M_") + c.distance;
        simodbc::run(conn, "CALL crv..KMEANS('model=" + model +
                               ",intable=T_IN,outtable=O_" + c.distance + ",id=ID,distance=" +
                               c.distance + ",k=3,maxiter=50,randseed=12345')");
        const Centres centres = clustertest::CentresOf(clustertest::QueryOf(conn), model);
        ASSERT_EQ(centres.size(), 3u);
        for (const Row& row : simodbc::query(
                 conn, std::string("SELECT ID, CLUSTER_ID, DISTANCE FROM O_") + c.distance)) {
            const int id = std::stoi(*row[0]);
            const Point& p = PointOf(kPoints, id);
            const auto& centre = centres.at(std::stoll(*row[1]));
            EXPECT_NEAR(Number(row[2]),
                        c.measure(p.x - centre[0], p.y - centre[1], p.x, p.y, centre[0],
                                  centre[1]),
                        1e-9)
                << "row " << id;
        }
        Statement s(conn);
        const SQLRETURN rc =
            s.exec("SELECT crv..export_pmml('model=\"" + model + "\",type=tavo')");
        // Works in both directions: an export that succeeds for canberra fails the test just as a
        // refused one for manhattan does.
        EXPECT_EQ(simodbc::ok(rc), c.pmml);
        if (!c.pmml) {
            EXPECT_NE(s.diag().message.find(c.distance), std::string::npos) << s.diag().message;
        }
    }
}

}  // namespace
