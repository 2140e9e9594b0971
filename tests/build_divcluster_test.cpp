// The divisive-clustering builder against the simulator, through the exports, on both kinds and
// both input roads: the tree found (the groups as leaves, each node's centre the mean of the
// records that descend through it, computed here), the DIVCLUSTER call's parameters, the input
// view, the input's own statements, the failures, a cancel, and nothing temporary left.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cluster_fixture.h"

using namespace testhost;

namespace {

using clustertest::Database;
using clustertest::Sample;

const clustertest::Family kFamily{"BDC", "splitter", "dcb-s3cret", "divclusterbuilder", "dc"};

// Four tight groups, two pairs far apart.
const std::vector<Sample> kSamples = {{1, 0, 0, 0},     {2, 1, 0, 0},     {3, 0, 1, 0},
                                      {4, 0, 20, 1},    {5, 1, 21, 1},    {6, 0, 21, 1},
                                      {7, 200, 0, 2},   {8, 201, 1, 2},   {9, 202, 0, 2},
                                      {10, 200, 20, 3}, {11, 201, 21, 3}, {12, 200, 21, 3}};

// The procedures are the same in every package form; each form is run all the same.
const Database kDatabases[] = {
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()},
    {"Corvane25", sim::Kind::Corvane, "2.5"},
    {"Corvane", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

using clustertest::Node;

}  // namespace

class BuildDivCluster : public ::testing::TestWithParam<Database>,
                        protected clustertest::ClusterBuild {
protected:
    void SetUp() override { Open(GetParam(), kFamily, kSamples); }

    Settings BaseSettings() const {
        return BuildSettings()
            .set("distanceMeasure", "euclidean")
            .set("maxIterations", "30")
            .set("maxdepth", "2")
            .setBool("replaceExisting", true);
    }

    // The inputs, with a field x3 that SRC has no column for.
    static DataModel WithX3() { return InputModel().field("x3", "real", "continuous"); }
    // Creates and configures the builder; SQL input when `sql` is given.
    void Prepare(Settings settings, const std::optional<SqlGeneration>& sql) {
        ClusterBuild::Prepare(std::move(settings), sql, WithX3());
    }
    Result Build(Settings settings, const std::optional<SqlGeneration>& sql = std::nullopt) {
        Prepare(std::move(settings), sql);
        return component->beginExecution();
    }

    std::vector<crvsim::control::LoggedStatement> Calls(const std::string& procedure) {
        return clustertest::CallsOf(control(), procedure);
    }
    // The logged DIVCLUSTER call as name=value pairs; the table names drawn by the builder "?".
    std::vector<std::string> BuildCall() {
        const auto calls = Calls(".DIVCLUSTER");
        if (calls.empty())
            return {"<no call>"};
        return clustertest::CallText(calls[0], true);
    }

    std::map<std::int64_t, Node> Nodes() {
        return clustertest::NodesOf(clustertest::QueryOf(control()), kFamily.model);
    }
    // The nodes a sample passes through, descending to the nearer child.
    static std::vector<std::int64_t> Path(const std::map<std::int64_t, Node>& nodes,
                                          const Sample& s) {
        std::vector<std::int64_t> path = {1};
        while (!nodes.at(path.back()).leaf) {
            const std::int64_t n = path.back();
            const auto& l = nodes.at(2 * n).centre;
            const auto& r = nodes.at(2 * n + 1).centre;
            path.push_back(std::hypot(s.x1 - r[0], s.x2 - r[1]) <
                                   std::hypot(s.x1 - l[0], s.x2 - l[1])
                               ? 2 * n + 1
                               : 2 * n);
        }
        return path;
    }
};

INSTANTIATE_TEST_SUITE_P(Databases, BuildDivCluster, ::testing::ValuesIn(kDatabases),
                         clustertest::ParamName());

// From records and from SQL: the four groups are the four leaves, every node's centre and size
// those of the records descending through it; the SQL input is a view on both kinds; no model
// text is handed over; nothing temporary is left.
TEST_P(BuildDivCluster, TrainsTheGroupsOnBothRoads) {
    for (const bool fromSql : {false, true}) {
        SCOPED_TRACE(fromSql ? "from SQL" : "from records");
        host.clear();
        const Result built = Build(
            BaseSettings(), fromSql ? std::optional<SqlGeneration>(SourceSql()) : std::nullopt);
        ASSERT_EQ(built.result, 0u)
            << describe(Collected()) << describe(component->statusDetails());
        EXPECT_TRUE(Collected().empty()) << describe(Collected());

        const auto nodes = Nodes();
        std::set<std::int64_t> ids;
        for (const auto& [id, node] : nodes)
            ids.insert(id);
        EXPECT_EQ(ids, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
        std::map<int, std::set<std::int64_t>> leavesOfGroup;
        std::map<std::int64_t, std::vector<const Sample*>> through;
        for (const Sample& s : kSamples) {
            const auto path = Path(nodes, s);
            leavesOfGroup[s.group].insert(path.back());
            for (std::int64_t n : path)
                through[n].push_back(&s);
        }
        std::set<std::int64_t> leaves;
        for (const auto& [group, found] : leavesOfGroup) {
            EXPECT_EQ(found.size(), 1u) << "group " << group;
            leaves.insert(found.begin(), found.end());
        }
        EXPECT_EQ(leaves, (std::set<std::int64_t>{4, 5, 6, 7}));
        for (const auto& [id, node] : nodes) {
            SCOPED_TRACE("node " + std::to_string(id));
            const auto& members = through[id];
            ASSERT_FALSE(members.empty());
            clustertest::Mean mean;
            for (const Sample* s : members)
                mean.add(s->x1, s->x2);
            EXPECT_EQ(node.size, mean.n);
            ASSERT_EQ(node.centre.size(), 2u);
            EXPECT_NEAR(node.centre[0], mean.x(), 1e-12);
            EXPECT_NEAR(node.centre[1], mean.y(), 1e-12);
        }

        if (fromSql) {
            int views = 0;
            for (const std::string& sql : control().statements())
                views += sql.rfind("CREATE VIEW", 0) == 0 &&
                         sql.find("FROM \"SRC\"") != std::string::npos;
            EXPECT_EQ(views, 1);
        }
        std::vector<std::string> containers;
        for (const Container& c : host.containers())
            containers.push_back(c.name);
        EXPECT_EQ(containers, std::vector<std::string>{"builderInputDataModel"});
        End();
    }
}

// The call: "crv.." on both kinds; distance, maxiter and maxdepth as the settings hold them,
// minsplit an integer, randseed 12345 unless "replicateResult" passes "randomSeed" (an empty
// text included); a setting's comma cannot add a parameter.
TEST_P(BuildDivCluster, CallParameters) {
    struct Case {
        const char* what;
        Settings settings;
        std::string distance, minsplit, randseed;
        unsigned result;
    };
    const Case cases[] = {
        {"fixed seed whatever randomSeed", BaseSettings().set("randomSeed", "77"), "euclidean", "0",
         "12345", 0},
        {"replicated",
         BaseSettings()
             .setBool("replicateResult", true)
             .set("randomSeed", "77")
             .setInt("minsplit", 4)
             .set("distanceMeasure", "manhattan"),
         "manhattan", "4", "77", 0},
        {"replicated with an empty seed and distance",
         BaseSettings()
             .setBool("replicateResult", true)
             .set("randomSeed", "")
             .set("distanceMeasure", ""),
         "", "0", "", 1},
        {"a comma in the distance", BaseSettings().set("distanceMeasure", "euclidean,maxdepth=9"),
         "\"euclidean,maxdepth=9\"", "0", "12345", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Build(c.settings).result, c.result) << describe(Collected());
        EXPECT_EQ(BuildCall(),
                  (std::vector<std::string>{"crv..DIVCLUSTER", "model=\"dc\"", "intable=?",
                                            "outtable=?", "id=\"CUSTNO\"", "distance=" + c.distance,
                                            "maxiter=30", "maxdepth=2", "minsplit=" + c.minsplit,
                                            "randseed=" + c.randseed}));
        End();
    }
}

// The input's own statements: every post-statement runs at clean-up also after a failing
// pre-statement (104, then 100); a field without binding is 112 before any of them runs.
TEST_P(BuildDivCluster, InputStatements) {
    EXPECT_EQ(Build(BaseSettings(), SourceSql()
                                        .preSql("CREATE TABLE \"PRE1\" (x INTEGER)")
                                        .preSql("INSERT INTO \"NOSUCH\" VALUES (1)")
                                        .postSql("DROP TABLE \"PRE1\"")
                                        .postSql("CREATE TABLE \"POSTRAN\" (x INTEGER)"))
                  .result,
              1u);
    EXPECT_EQ(Collected(), (std::vector<Message>{Message::error(104)}));
    ASSERT_FALSE(component->statusDetails().empty());
    EXPECT_EQ(component->statusDetails().back().code, 100);
    EXPECT_TRUE(Calls(".DIVCLUSTER").empty());
    component.reset();
    EXPECT_FALSE(control().exists("PRE1"));
    EXPECT_TRUE(control().exists("POSTRAN"));
    control().exec("DROP TABLE POSTRAN");
    EXPECT_EQ(control().userObjects(), baseline);

    EXPECT_EQ(Build(Settings(BaseSettings()).list("InputFieldList", {"x1", "x2", "x3"}),
                    SourceSql()
                        .preSql("CREATE TABLE \"PRE1\" (x INTEGER)")
                        .postSql("CREATE TABLE \"POSTRAN\" (x INTEGER)"))
                  .result,
              1u);
    EXPECT_EQ(Collected(), (std::vector<Message>{Message::error(112, {"x3"})}));
    End();
}

// A refused call: 106 collected, 100 live, no model; too few rounds: 119 and a model; a cancel
// after the call: 12 and the new model dropped again. Nothing temporary is left.
TEST_P(BuildDivCluster, ProcedureOutcomes) {
    for (const bool fromSql : {false, true}) {
        SCOPED_TRACE(fromSql ? "from SQL" : "from records");
        const auto input = fromSql ? std::optional<SqlGeneration>(SourceSql()) : std::nullopt;
        ExpectRefusedCall(Build(Settings(BaseSettings()).set("maxdepth", "0"), input));

        EXPECT_EQ(Build(Settings(BaseSettings()).set("maxIterations", "1"), input).result, 0u);
        const auto messages = Collected();
        ASSERT_EQ(messages.size(), 1u) << describe(messages);
        EXPECT_EQ(messages[0].code, 119);
        EXPECT_TRUE(control().modelExists("dc"));
        component.reset();

        Prepare(BaseSettings(), input);
        const std::size_t polls = fromSql ? 2 : 2 + std::size(kSamples);
        component->cancelAtPoll(polls);
        EXPECT_EQ(component->beginExecution().result, 12u);
        EXPECT_EQ(Calls(".DIVCLUSTER").size(), 1u);
        EXPECT_FALSE(control().modelExists("dc"));
        EXPECT_TRUE(Collected().empty()) << describe(Collected());
        End();
    }
}
