// The simulator's K-means procedures called directly, on every package form: the clusters
// against the known groups of a well-separated fixture, each centre against its group's mean
// computed here, each DISTANCE and each scoring assignment against a brute-force nearest centre,
// the PMML, and every refusal leaving nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

struct Point {
    int id;
    double x, y;
    int group;
};

// Three groups far apart, stored out of order; row 99 has a NULL and is left out.
const std::vector<Point> kPoints = {
    {7, 10, 11, 1}, {1, 0, 0, 0},   {9, 1, 21, 2}, {4, 1, 1, 0},  {5, 10, 10, 1},
    {2, 1, 0, 0},   {10, 0, 22, 2}, {3, 0, 1, 0},  {6, 11, 10, 1}, {8, 0, 20, 2},
};

double Number(const std::optional<std::string>& cell) {
    return std::strtod(cell.value_or("nan").c_str(), nullptr);
}

struct Form {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
    const char* extra;          // parameters this form adds
    std::string clusterTable;   // with M for the model name
    const char* key;
    const char* size;
};

void PrintTo(const Form& form, std::ostream* os) {
    *os << form.name;
}

std::vector<Form> Forms() {
    return {
        {"NoVersion", sim::Kind::Corvane, sim::SimVersion::NoRow(), "", "M", "CLUSTER_ID",
         "CLUSTER_SIZE"},
        {"NullVersion", sim::Kind::Corvane, sim::SimVersion::Null(), "", "CRV_META_M_CLUSTERS",
         "CLUSTERID", "SIZE"},
        {"V25", sim::Kind::Corvane, "2.5", ",statistics=all", "CRV_META_M_CLUSTERS", "CLUSTERID",
         "SIZE"},
        {"V302", sim::Kind::Corvane, "3.0.2", ",statistics=all,idbased=true",
         "CRV_META_M_CLUSTERS", "CLUSTERID", "SIZE"},
        {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable(), ",statistics=values:3,idbased=true",
         "M_CLUSTERS", "CLUSTERID", "SIZE"},
    };
}

class SimdbKMeans : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        static int counter = 0;
        db.emplace(sim::SimDatabase::create("SIM_KM_" + std::to_string(++counter),
                                            GetParam().kind, GetParam().version));
        conn = std::make_unique<Connection>();
        conn->open(db->dsn());
        simodbc::run(*conn, "CREATE TABLE T_IN (ID INTEGER, X REAL, Y REAL)");
        for (const Point& p : kPoints)
            simodbc::run(*conn, "INSERT INTO T_IN VALUES (" + std::to_string(p.id) + ", " +
                                    std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
        simodbc::run(*conn, "INSERT INTO T_IN VALUES (99, NULL, 3)");
        before = db->control().userObjects();
    }
    void TearDown() override { conn.reset(); }

    std::string Procedure(const std::string& name) const {
        return (GetParam().kind == sim::Kind::Lomba ? "TELM." : "crv..") + name;
    }
    // The call's first diagnostic with its return code.
    std::pair<SQLRETURN, simodbc::Diag> Call(const std::string& procedure,
                                             const std::string& params) {
        Statement s(*conn);
        const SQLRETURN rc = s.exec("CALL " + Procedure(procedure) + "('" + params + "')");
        return {rc, rc == SQL_SUCCESS ? simodbc::Diag{} : s.diag()};
    }
    std::string Build(const std::string& overrides = "") {
        return "model=M,intable=T_IN,outtable=T_OUT,id=ID,k=3,maxiter=20,randseed=12345" +
               std::string(GetParam().extra) + overrides;
    }

    std::optional<sim::SimDatabase> db;
    std::unique_ptr<Connection> conn;
    std::vector<sim::DbObject> before;
};

INSTANTIATE_TEST_SUITE_P(Forms, SimdbKMeans, ::testing::ValuesIn(Forms()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SimdbKMeans, ClustersAreTheGroupsAndCentresTheirMeans) {
    const auto [rc, diag] = Call("KMEANS", Build());
    ASSERT_EQ(rc, SQL_SUCCESS) << diag.message;

    // Centres by cluster, from the centre table.
    std::map<int, std::vector<double>> centres;
    for (const Row& row : simodbc::query(
             *conn, "SELECT CLUSTERID, VALUE FROM \"" +
                        *simodbc::query(*conn,
                                        "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = "
                                        "'M' AND TABLENAME LIKE '%CENTERS'")[0][0] +
                        "\" ORDER BY CLUSTERID, SEQ"))
        centres[std::stoi(*row[0])].push_back(Number(row[1]));
    ASSERT_EQ(centres.size(), 3u);

    // The output: every training row once, its cluster one group, DISTANCE the euclidean distance
    // to its centre, which is the nearest.
    const auto out = simodbc::query(*conn, "SELECT ID, CLUSTER_ID, DISTANCE FROM T_OUT");
    ASSERT_EQ(out.size(), kPoints.size());
    std::map<int, int> clusterOfGroup;
    std::map<int, int> sizes;
    for (const Row& row : out) {
        const int id = std::stoi(*row[0]);
        const int cluster = std::stoi(*row[1]);
        const Point& p = *std::find_if(kPoints.begin(), kPoints.end(),
                                       [&](const Point& q) { return q.id == id; });
        if (!clusterOfGroup.count(p.group))
            clusterOfGroup[p.group] = cluster;
        EXPECT_EQ(clusterOfGroup[p.group], cluster) << "row " << id;
        ++sizes[cluster];
        double best = 1e300;
        for (const auto& [c, centre] : centres)
            best = std::min(best, std::hypot(p.x - centre[0], p.y - centre[1]));
        const auto& own = centres[cluster];
        EXPECT_NEAR(Number(row[2]), std::hypot(p.x - own[0], p.y - own[1]), 1e-9);
        EXPECT_NEAR(Number(row[2]), best, 1e-9);
    }
    ASSERT_EQ(clusterOfGroup.size(), 3u);
    for (const auto& [group, cluster] : clusterOfGroup) {
        double sx = 0, sy = 0, n = 0;
        for (const Point& p : kPoints)
            if (p.group == group) {
                sx += p.x;
                sy += p.y;
                ++n;
            }
        EXPECT_NEAR(centres[cluster][0], sx / n, 1e-12);
        EXPECT_NEAR(centres[cluster][1], sy / n, 1e-12);
    }

    // The cluster table where the host reads it.
    const std::string table = GetParam().clusterTable;
    std::map<int, int> stored;
    for (const Row& row : simodbc::query(*conn, "SELECT " + std::string(GetParam().key) + ", " +
                                                    GetParam().size + " FROM \"" + table + "\""))
        stored[std::stoi(*row[0])] = std::stoi(*row[1]);
    EXPECT_EQ(stored, sizes);

    // Scoring: each row's nearest centre by brute force; the NULL row gets NULLs.
    const auto [prc, pdiag] =
        Call("PREDICT_KMEANS", "model=M,intable=T_IN,outtable=T_SCORE,id=ID");
    ASSERT_EQ(prc, SQL_SUCCESS) << pdiag.message;
    const auto scored = simodbc::query(*conn, "SELECT ID, CLUSTER_ID, DISTANCE FROM T_SCORE");
    ASSERT_EQ(scored.size(), kPoints.size() + 1);
    for (const Row& row : scored) {
        const int id = std::stoi(*row[0]);
        if (id == 99) {
            EXPECT_FALSE(row[1]);
            EXPECT_FALSE(row[2]);
            continue;
        }
        const Point& p = *std::find_if(kPoints.begin(), kPoints.end(),
                                       [&](const Point& q) { return q.id == id; });
        int nearest = 0;
        double best = 1e300;
        for (const auto& [c, centre] : centres) {
            const double d = std::hypot(p.x - centre[0], p.y - centre[1]);
            if (d < best) {
                best = d;
                nearest = c;
            }
        }
        EXPECT_EQ(std::stoi(*row[1]), nearest);
        EXPECT_NEAR(Number(row[2]), best, 1e-9);
    }

    // Dropping the model removes every table it made.
    const auto tables =
        simodbc::query(*conn, "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = 'M'");
    EXPECT_EQ(tables.size(), std::string(GetParam().extra).find("statistics") != std::string::npos ? 4u : 3u);
    simodbc::run(*conn, "DROP TABLE T_OUT");
    simodbc::run(*conn, "DROP TABLE T_SCORE");
    simodbc::run(*conn, "CALL " + Procedure("DROP_MODEL") + "('model=M')");
    for (const Row& row : tables)
        EXPECT_FALSE(db->control().exists(*row[0])) << *row[0];
    EXPECT_EQ(db->control().userObjects(), before);
}

TEST_P(SimdbKMeans, TooFewRoundsWarn) {
    const auto [rc, diag] =
        Call("KMEANS", "model=M,intable=T_IN,outtable=T_OUT,id=ID,k=3,maxiter=1,randseed=12345" +
                           std::string(GetParam().extra));
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag.state, "01000");
    EXPECT_NE(diag.message.find("maxiter"), std::string::npos) << diag.message;
}

TEST_P(SimdbKMeans, RefusalsNameTheirCauseAndLeaveNothing) {
    simodbc::run(*conn, "CREATE TABLE T_TEXT (ID INTEGER, X REAL, NAME TEXT)");
    simodbc::run(*conn, "INSERT INTO T_TEXT VALUES (1, 2, 'abc')");
    simodbc::run(*conn, "CREATE TABLE T_TAKEN (A INTEGER)");
    before = db->control().userObjects();
    const std::string base = "model=M,intable=T_IN,outtable=T_OUT,id=ID,";
    struct Case {
        std::string params;
        const char* state;
        const char* names;
    };
    const std::vector<Case> cases = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const auto [rc, diag] = Call("KMEANS", c.params + GetParam().extra);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(diag.state, c.state) << diag.message;
        EXPECT_NE(diag.message.find(c.names), std::string::npos) << diag.message;
        EXPECT_EQ(db->control().userObjects(), before);
        EXPECT_FALSE(db->control().modelExists("M"));
    }
    if (std::string(GetParam().extra).find("statistics") != std::string::npos) {
        const auto [rc, diag] = Call("KMEANS", base + "k=3,maxiter=5,randseed=1,statistics=some");
        EXPECT_EQ(diag.state, "22023") << diag.message;
        EXPECT_NE(diag.message.find("'statistics'"), std::string::npos) << diag.message;
    }

    // An existing model; a missing or foreign model to score with.
    ASSERT_EQ(Call("KMEANS", Build()).first, SQL_SUCCESS);
    before = db->control().userObjects();
    EXPECT_EQ(Call("KMEANS", Build()).second.state, "42S01");
    EXPECT_EQ(db->control().userObjects(), before);
    db->control().registerModel("LR", "LINEAR_REGRESSION", "REGRESSION");
    for (const char* model : {"NOSUCH", "LR"}) {
        const auto [rc, diag] = Call("PREDICT_KMEANS", std::string("model=") + model +
                                                           ",intable=T_IN,outtable=T_S,id=ID");
        EXPECT_EQ(diag.state, "42S02") << model;
        EXPECT_NE(diag.message.find(model), std::string::npos) << diag.message;
    }
    EXPECT_EQ(db->control().userObjects(), before);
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
    simodbc::run(conn, "CREATE TABLE T_IN (ID INTEGER, X REAL, Y REAL)");
    for (const Point& p : kPoints)
        simodbc::run(conn, "INSERT INTO T_IN VALUES (" + std::to_string(p.id) + ", " +
                               std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
    // The covariance (n - 1) of the rows and its inverse.
    double mx = 0, my = 0;
    const double n = static_cast<double>(kPoints.size());
    for (const Point& p : kPoints) {
        mx += p.x / n;
        my += p.y / n;
    }
    double sxx = 0, syy = 0, sxy = 0;
    for (const Point& p : kPoints) {
        sxx += (p.x - mx) * (p.x - mx) / (n - 1);
        syy += (p.y - my) * (p.y - my) / (n - 1);
        sxy += (p.x - mx) * (p.y - my) / (n - 1);
    }
    const double det = sxx * syy - sxy * sxy;
    const double ixx = syy / det, iyy = sxx / det, ixy = -sxy / det;
    struct Case {
        const char* distance;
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
             const double a = std::fabs(x) + std::fabs(cx), b = std::fabs(y) + std::fabs(cy);
             return (a > 0 ? std::fabs(dx) / a : 0) + (b > 0 ? std::fabs(dy) / b : 0);
         }, false},
        {"mahalanobis", [&](double dx, double dy, double, double, double, double) {
             return std::sqrt(dx * dx * ixx + 2 * dx * dy * ixy + dy * dy * iyy);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        const std::string model = std::string("M_") + c.distance;
        simodbc::run(conn, "CALL crv..KMEANS('model=" + model +
                               ",intable=T_IN,outtable=O_" + c.distance + ",id=ID,distance=" +
                               c.distance + ",k=3,maxiter=50,randseed=12345')");
        std::map<int, std::vector<double>> centres;
        const std::string centreTable = *simodbc::query(
            conn, "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" + model +
                      "' AND TABLENAME LIKE '%CENTERS'")[0][0];
        for (const Row& row : simodbc::query(conn, "SELECT CLUSTERID, VALUE FROM \"" +
                                                       centreTable + "\" ORDER BY CLUSTERID, SEQ"))
            centres[std::stoi(*row[0])].push_back(Number(row[1]));
        ASSERT_EQ(centres.size(), 3u);
        for (const Row& row : simodbc::query(
                 conn, std::string("SELECT ID, CLUSTER_ID, DISTANCE FROM O_") + c.distance)) {
            const int id = std::stoi(*row[0]);
            const Point& p = *std::find_if(kPoints.begin(), kPoints.end(),
                                           [&](const Point& q) { return q.id == id; });
            const auto& centre = centres[std::stoi(*row[1])];
            EXPECT_NEAR(Number(row[2]),
                        c.measure(p.x - centre[0], p.y - centre[1], p.x, p.y, centre[0],
                                  centre[1]),
                        1e-9)
                << "row " << id;
        }
        Statement s(conn);
        const SQLRETURN rc =
            s.exec("SELECT crv..export_pmml('model=\"" + model + "\",type=tavo')");
        EXPECT_EQ(simodbc::ok(rc), c.pmml);
        if (!c.pmml) {
            EXPECT_NE(s.diag().message.find(c.distance), std::string::npos) << s.diag().message;
        }
    }
}

}  // namespace
