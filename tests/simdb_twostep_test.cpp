// The simulator's two-step procedures called directly, on package 3.0.2 and the Lomba kind: the
// clusters of a small set against a brute-force Ward agglomeration computed here (merge costs
// from the members' sums of squares, the cluster count of maxk by the same costs), separated
// groups found beyond the sub-cluster limit, each record's cluster its nearest centre, each
// DISTANCE its distance, the scoring output by kind, the PMML, and every refusal leaving nothing
// behind.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cluster_fixture.h"

namespace {

using clustertest::Nearest;
using clustertest::Number;
using clustertest::Point;
using clustertest::Refusal;
using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// Three loose groups of four, stored out of key order, without equal merge costs; merging by the
// distance of the means alone would part them otherwise at five, seven and eight clusters.
const std::vector<Point> kSmall = {
    {12, 4.8, 8.6}, {1, -0.8, 0.7}, {5, 12.4, 3.3}, {9, 5.0, 10.1}, {2, 1.2, 1.6}, {6, 10.1, 1.1},
    {10, 5.2, 7.4}, {3, -0.7, 1.7}, {7, 8.3, 2.7},  {11, 5.4, 9.4}, {4, 1.8, 0.9}, {8, 12.2, 0.9},
};

// Three tight groups far apart, more rows than the first step keeps sub-clusters.
std::vector<Point> Separated() {
    std::vector<Point> points;
    const double centres[3][2] = {{0, 0}, {50, 0}, {0, 50}};
    int id = 1;
    for (int g = 0; g < 3; ++g)
        for (int i = 0; i < 30; ++i)
            points.push_back({id++, centres[g][0] + (i % 6) * 0.3 - (i / 6) * 0.11,
                              centres[g][1] + (i / 6) * 0.4 + (i % 4) * 0.05});
    return points;
}

// ---- The reference: Ward's agglomeration by brute force ----

using Members = std::vector<std::size_t>;  // indices into the points

double SumOfSquares(const std::vector<Point>& points, const Members& members) {
    double mx = 0, my = 0;
    for (std::size_t i : members) {
        mx += points[i].x / static_cast<double>(members.size());
        my += points[i].y / static_cast<double>(members.size());
    }
    double sum = 0;
    for (std::size_t i : members)
        sum += (points[i].x - mx) * (points[i].x - mx) + (points[i].y - my) * (points[i].y - my);
    return sum;
}

struct Agglomeration {
    std::vector<Members> clusters;  // at the level asked for
    std::vector<double> costs;      // every merge down to one cluster, in order
};

Agglomeration Ward(const std::vector<Point>& points, std::size_t level) {
    std::vector<Members> clusters;
    for (std::size_t i = 0; i < points.size(); ++i)
        clusters.push_back({i});
    Agglomeration out;
    while (clusters.size() > 1) {
        if (clusters.size() == level)
            out.clusters = clusters;
        std::size_t bi = 0, bj = 1;
        double best = 1e300;
        for (std::size_t i = 0; i < clusters.size(); ++i)
            for (std::size_t j = i + 1; j < clusters.size(); ++j) {
                Members both = clusters[i];
                both.insert(both.end(), clusters[j].begin(), clusters[j].end());
                const double rise = SumOfSquares(points, both) - SumOfSquares(points, clusters[i]) -
                                    SumOfSquares(points, clusters[j]);
                if (rise < best) {
                    best = rise;
                    bi = i;
                    bj = j;
                }
            }
        out.costs.push_back(best);
        clusters[bi].insert(clusters[bi].end(), clusters[bj].begin(), clusters[bj].end());
        clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    if (level == 1)
        out.clusters = clusters;
    return out;
}

// The k in 2..maxk after which the next merge costs most relative to the one before it.
std::size_t CountByRise(const std::vector<double>& costs, std::size_t n, std::size_t maxk) {
    std::size_t best = 2;
    double bestRise = 0;
    for (std::size_t k = 2; k <= maxk && k < n; ++k) {
        const double next = costs[n - k], before = costs[n - k - 1];
        if (next / before > bestRise) {
            bestRise = next / before;
            best = k;
        }
    }
    return best;
}

// ---- The fixture ----

const clustertest::Database kForms[] = {
    {"V302", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

class SimdbTwostep : public clustertest::SimdbCluster<clustertest::Database> {
protected:
    void SetUp() override {
        Open("SIM_TS_");
        Load("T_IN", "RKEY", kSmall);
        simodbc::run(*conn, "INSERT INTO T_IN VALUES (99, NULL, 3)");
        Load("T_SEP", "RKEY", Separated());
        before = db->control().userObjects();
    }
    // The build's parameters by kind: the output table and statistics on Corvane only.
    std::string Build(const std::string& model, const std::string& table,
                      const std::string& count) const {
        return "model=" + model + ",intable=" + table + (lomba() ? "" : ",outtable=O_" + model) +
               ",id=RKEY,distance=\"euclidean\"," + count + (lomba() ? "" : ",statistics=all") +
               ",randseed=12345";
    }

    // Scores `table` with `model`: the cluster of each key, each checked as the nearest centre
    // with its distance (Corvane) or without a distance column (Lomba).
    std::map<int, std::int64_t> Scored(const std::string& model, const std::string& table,
                                       const std::vector<Point>& points) {
        const std::string out = "S_" + model;
        const auto [rc, diag] = Call("PREDICT_TWOSTEP", "model=" + model + ",intable=" + table +
                                                            ",outtable=" + out + ",id=RKEY");
        EXPECT_EQ(rc, SQL_SUCCESS) << diag.message;
        const auto centres = CentresOf(model);
        std::map<int, std::int64_t> clusters;
        const std::string columns = lomba() ? "RKEY, CLUSTER_ID" : "ID, CLUSTER_ID, DISTANCE";
        for (const Row& row : simodbc::query(*conn, "SELECT " + columns + " FROM " + out)) {
            const int id = std::stoi(*row[0]);
            const auto p = std::find_if(points.begin(), points.end(),
                                        [&](const Point& q) { return q.id == id; });
            if (p == points.end()) {
                EXPECT_FALSE(row[1]) << "row " << id;
                continue;
            }
            const auto [nearest, distance] = Nearest(centres, p->x, p->y);
            clusters[id] = std::stoll(*row[1]);
            EXPECT_EQ(clusters[id], nearest) << "row " << id;
            if (!lomba()) {
                EXPECT_NEAR(Number(row[2]), distance, 1e-9) << "row " << id;
            }
        }
        EXPECT_EQ(simodbc::query(*conn, "SELECT COUNT(*) FROM " + out)[0][0],
                  std::to_string(points.size() + (table == "T_IN" ? 1 : 0)));
        simodbc::run(*conn, "DROP TABLE " + out);
        return clusters;
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, SimdbTwostep, ::testing::ValuesIn(kForms),
                         clustertest::ParamName());

// k given, or chosen by maxk: the clusters are those of Ward's agglomeration computed here, the
// centres their means; the training output (Corvane) and the cluster table agree with scoring.
TEST_P(SimdbTwostep, ClustersAreWardsAgglomeration) {
    struct Case {
        const char* count;
        std::size_t clusters;  // the level of the reference; 0: by maxk
        std::size_t maxk;
    };
    const Case cases[] = {{"k=3", 3, 0},   {"k=2", 2, 0},    {"k=5", 5, 0},   {"k=7", 7, 0},
                          {"k=12", 12, 0}, {"maxk=6", 0, 6}, {"maxk=2", 0, 2}};
    const Agglomeration full = Ward(kSmall, 1);
    ASSERT_EQ(CountByRise(full.costs, kSmall.size(), 6), 3u);  // the fixture's three groups
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::string model = "M" + std::to_string(++serial);
        const std::size_t level =
            c.clusters != 0 ? c.clusters : CountByRise(full.costs, kSmall.size(), c.maxk);
        const Agglomeration ward = Ward(kSmall, level);
        ASSERT_EQ(ward.clusters.size(), level);

        const auto [rc, diag] = Call("TWOSTEP", Build(model, "T_IN", c.count));
        ASSERT_EQ(rc, SQL_SUCCESS) << diag.message;
        const auto centres = CentresOf(model);
        ASSERT_EQ(centres.size(), level);
        // Each reference cluster's mean is a centre, each centre one cluster's mean.
        std::set<std::int64_t> matched;
        for (const Members& members : ward.clusters) {
            clustertest::Mean mean;
            for (std::size_t i : members)
                mean.add(kSmall[i].x, kSmall[i].y);
            const auto [cluster, distance] = Nearest(centres, mean.x(), mean.y());
            EXPECT_NEAR(distance, 0.0, 1e-9) << "no centre at the mean of a cluster";
            matched.insert(cluster);
        }
        EXPECT_EQ(matched.size(), level);

        const std::map<int, std::int64_t> scored = Scored(model, "T_IN", kSmall);
        std::map<std::int64_t, int> sizes;
        for (const auto& [id, cluster] : scored)
            ++sizes[cluster];
        std::map<std::int64_t, int> stored;
        for (const Row& row :
             simodbc::query(*conn, "SELECT CLUSTERID, SIZE FROM \"" +
                                       std::string(lomba() ? model + "_CLUSTERS"
                                                           : "CRV_META_" + model + "_CLUSTERS") +
                                       "\""))
            stored[std::stoll(*row[0])] = std::stoi(*row[1]);
        for (auto& [cluster, size] : stored)
            if (size == 0)
                sizes.emplace(cluster, 0);
        EXPECT_EQ(stored, sizes);
        if (!lomba()) {
            std::map<int, std::int64_t> trained;
            for (const Row& row :
                 simodbc::query(*conn, "SELECT RKEY, CLUSTER_ID, DISTANCE FROM O_" + model)) {
                trained[std::stoi(*row[0])] = std::stoll(*row[1]);
                const Point& p = clustertest::PointOf(kSmall, std::stoi(*row[0]));
                EXPECT_NEAR(Number(row[2]), Nearest(centres, p.x, p.y).second, 1e-9);
            }
            EXPECT_EQ(trained, scored);
        }
    }
}

// Beyond the sub-cluster limit the first step merges; three separated groups are still the three
// clusters, with k and with maxk, each centre its group's mean. The model's tables go with
// DROP_MODEL, and the PMML states a cluster per centre with its size.
TEST_P(SimdbTwostep, SeparatedGroupsBeyondTheSubClusterLimit) {
    const std::vector<Point> points = Separated();
    for (const char* count : {"k=3", "maxk=8"}) {
        SCOPED_TRACE(count);
        const auto [rc, diag] = Call("TWOSTEP", Build("G", "T_SEP", count));
        ASSERT_EQ(rc, SQL_SUCCESS) << diag.message;
        const auto centres = CentresOf("G");
        ASSERT_EQ(centres.size(), 3u);
        const std::map<int, std::int64_t> scored = Scored("G", "T_SEP", points);
        std::map<int, std::int64_t> clusterOfGroup;
        for (const Point& p : points) {
            const int group = (p.id - 1) / 30;
            clusterOfGroup.emplace(group, scored.at(p.id));
            EXPECT_EQ(scored.at(p.id), clusterOfGroup[group]) << "row " << p.id;
        }
        ASSERT_EQ(clusterOfGroup.size(), 3u);
        for (const auto& [group, cluster] : clusterOfGroup) {
            clustertest::Mean mean;
            for (int i = 0; i < 30; ++i) {
                const Point& p = points[static_cast<std::size_t>(group * 30 + i)];
                mean.add(p.x, p.y);
            }
            EXPECT_NEAR(centres.at(cluster)[0], mean.x(), 1e-9);
            EXPECT_NEAR(centres.at(cluster)[1], mean.y(), 1e-9);
        }

        Statement s(*conn);
        const std::string exportCall = lomba() ? "SELECT TELM.EXPORT_PMML('model=\"G\",type=tavo')"
                                               : "SELECT crv..export_pmml('model=\"G\",type=tavo')";
        ASSERT_TRUE(simodbc::ok(s.exec(exportCall))) << s.diag().message;
        const std::string pmml = *simodbc::query(*conn, exportCall)[0][0];
        EXPECT_NE(pmml.find("<ClusteringModel"), std::string::npos) << pmml;
        EXPECT_NE(pmml.find("algorithmName=\"TWOSTEP\""), std::string::npos);
        EXPECT_NE(pmml.find("<euclidean/>"), std::string::npos);
        for (const auto& [group, cluster] : clusterOfGroup)
            EXPECT_NE(pmml.find("<Cluster id=\"" + std::to_string(cluster) + "\" size=\"30\">"),
                      std::string::npos)
                << pmml;

        const auto tables = ModelTables("G");
        EXPECT_EQ(tables.size(), lomba() ? 3u : 4u);  // statistics on Corvane
        if (!lomba()) {
            simodbc::run(*conn, "DROP TABLE O_G");
        }
        ExpectDropRemoves("G", tables);
    }
}

TEST_P(SimdbTwostep, RefusalsNameTheirCauseAndLeaveNothing) {
    CreateRefusalTables("RKEY");
    const std::string out = lomba() ? "" : ",outtable=T_OUT";
    const std::string base = "model=M,intable=T_IN" + out + ",id=RKEY,";
    std::vector<Refusal> cases = {
        {base + "k=0,randseed=1", "22023", "'k'"},
        {base + "k=13,randseed=1", "22023", "'k'"},
        {base + "k=x,randseed=1", "22018", "'k'"},
        {base + "maxk=1,randseed=1", "22023", "'maxk'"},
        {base + "maxk=,randseed=1", "22018", "'maxk'"},
        {base + "k=2,maxk=4,randseed=1", "22023", "'maxk'"},
        {base + "randseed=1", "22023", "'k'"},
        {base + "k=2,randseed=zz", "22018", "'randseed'"},
        {base + "k=2", "42000", "'randseed'"},
        {base + "k=2,randseed=1,distance=manhattan", "22023", "'distance'"},
        {"model=M,intable=T_TEXT" + out + ",id=RKEY,k=1,randseed=1", "22018", "NAME"},
        {"model=M,intable=T_NONE" + out + ",id=RKEY,k=1,randseed=1", "42S02", "T_NONE"},
        {"model=M,intable=T_IN" + out + ",id=NOPE,k=1,randseed=1", "42S22", "NOPE"},
    };
    if (lomba()) {
        cases.push_back({base + "k=2,randseed=1,outtable=T_OUT", "42000", "outtable"});
        cases.push_back({base + "k=2,randseed=1,statistics=all", "42000", "statistics"});
    } else {
        cases.push_back(
            {"model=M,intable=T_IN,outtable=T_TAKEN,id=RKEY,k=1,randseed=1", "42S01", "T_TAKEN"});
        cases.push_back({base + "k=2,randseed=1,statistics=some", "22023", "'statistics'"});
    }
    ExpectRefusals("TWOSTEP", cases);

    // An existing model; a missing or foreign model to score with.
    ASSERT_EQ(Call("TWOSTEP", Build("M", "T_IN", "k=2")).first, SQL_SUCCESS);
    before = db->control().userObjects();
    EXPECT_EQ(Call("TWOSTEP", Build("M", "T_IN", "k=2")).second.state, "42S01");
    EXPECT_EQ(db->control().userObjects(), before);
    ASSERT_TRUE(simodbc::ok(Statement(*conn).exec(
        "CALL " + Procedure("KMEANS") +
        "('model=KM,intable=T_IN,outtable=T_KM,id=RKEY,k=2,maxiter=9,randseed=1')")));
    before = db->control().userObjects();
    ExpectNoModelToScore("PREDICT_TWOSTEP", "RKEY", {"NOSUCH", "KM"});
}

// Before package 3.0 the Corvane kind has no two-step procedure.
TEST(SimdbTwostepPackage, NotBefore30) {
    for (const sim::SimVersion& version :
         {sim::SimVersion("2.5.1"), sim::SimVersion::Null(), sim::SimVersion::NoRow()}) {
        static int counter = 0;
        auto db = sim::SimDatabase::create("SIM_TS_OLD_" + std::to_string(++counter),
                                           sim::Kind::Corvane, version);
        Connection conn;
        conn.open(db.dsn());
        simodbc::run(conn, "CREATE TABLE T_IN (RKEY INTEGER, X REAL)");
        simodbc::run(conn, "INSERT INTO T_IN VALUES (1, 2)");
        Statement s(conn);
        EXPECT_EQ(s.exec("CALL crv..TWOSTEP('model=M,intable=T_IN,outtable=T_OUT,id=RKEY,"
                         "distance=\"\",k=1,statistics=,randseed=1')"),
                  SQL_ERROR);
        EXPECT_FALSE(db.control().modelExists("M"));
        EXPECT_FALSE(db.control().exists("T_OUT"));
    }
}

}  // namespace
