// The two-step builder against the simulator, through the exports, on package 3.0.2 and the
// Lomba kind and both input roads: the model found (each centre its group's mean, computed
// here), the "modelFile" container (the PMML, or the cluster summary built here when the export
// fails), the TWOSTEP call's parameters, the package check before anything is created, the
// procedure's failure and warning, a cancel after it, and nothing temporary left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cluster_fixture.h"

using namespace testhost;

namespace {

using clustertest::Codes;
using clustertest::Database;

const clustertest::Family kFamily{"BTS", "clusterer", "tsb-s3cret", "twostepbuilder", "ts"};

const Database kDatabases[] = {
    {"Corvane302", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

// One database and one builder over the samples.
class TwostepBuild : public clustertest::ClusterBuild {
public:
    explicit TwostepBuild(const Database& database) {
        Open(database, kFamily, clustertest::kTwoGroups);
    }

    Settings BaseSettings() const {
        return BuildSettings()
            .set("selectClusterNumberMethod", "setClusterNumber")
            .set("numClusters", "2")
            .set("maxNumClusters", "5")
            .set("distanceMeasure", "euclidean");
    }

    // The logged TWOSTEP call as name=value pairs; the table names drawn by the builder as "?".
    std::vector<std::string> Call() {
        const auto calls = clustertest::CallsOf(control(), "TWOSTEP");
        return calls.empty() ? std::vector<std::string>{"<no call>"}
                             : clustertest::CallText(calls[0], true);
    }
};

}  // namespace

class BuildTwostep : public ::testing::TestWithParam<Database> {
protected:
    void SetUp() override { build = std::make_unique<TwostepBuild>(GetParam()); }
    std::unique_ptr<TwostepBuild> build;
};

INSTANTIATE_TEST_SUITE_P(Databases, BuildTwostep, ::testing::ValuesIn(kDatabases),
                         clustertest::ParamName());

// From records and from SQL: the centres are the groups' means and "modelFile" is the PMML with
// a Cluster per centre and its size; nothing temporary is left.
TEST_P(BuildTwostep, TrainsTheGroupsOnBothRoads) {
    TwostepBuild& b = *build;
    for (const bool fromSql : {false, true}) {
        SCOPED_TRACE(fromSql ? "from SQL" : "from records");
        ASSERT_EQ(b.Build(b.BaseSettings().setBool("replaceExisting", true), fromSql).result, 0u)
            << describe(b.Collected()) << describe(b.component->statusDetails());
        EXPECT_TRUE(b.Collected().empty()) << describe(b.Collected());
        const auto centres = b.StoredCentres();
        b.ExpectTwoGroups(centres);
        b.ExpectPmmlClusters(b.host.fileText("modelFile"), centres);
        b.End();
    }
}

// The call's parameters by kind and settings: k or maxk by the method, the distance name-quoted
// also when empty, statistics raw on Corvane (128 and none on Lomba), the seed by
// "replicateResult"; the output table passed on Corvane only but dropped on both.
TEST_P(BuildTwostep, CallParametersFollowTheKind) {
    TwostepBuild& b = *build;
    const bool lomba = b.lomba();
    struct Case {
        const char* what;
        Settings settings;
        std::string statistics;         // the setting
        std::vector<std::string> tail;  // after id
        std::string seed;
    };
    const Case cases[] = {
        {"given number, fixed seed whatever randomSeed",
         b.BaseSettings().set("randomSeed", "77"),
         "",
         {"distance=\"euclidean\"", "k=2"},
         "randseed=12345"},
        {"empty method, replicated, statistics",
         b.BaseSettings()
             .set("selectClusterNumberMethod", "")
             .set("distanceMeasure", "")
             .setBool("replicateResult", true)
             .set("randomSeed", "77"),
         "all",
         {"distance=\"\"", "maxk=5"},
         "randseed=77"},
        {"another method",
         b.BaseSettings().set("selectClusterNumberMethod", "auto"),
         "none",
         {"distance=\"euclidean\"", "maxk=5"},
         "randseed=12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result built = b.Build(
            Settings(c.settings).set("statistics", c.statistics).setBool("replaceExisting", true),
            false);
        EXPECT_EQ(built.result, 0u) << describe(b.Collected());
        std::vector<std::string> expected = {lomba ? "TELM.TWOSTEP" : "crv..TWOSTEP",
                                             "model=\"ts\"", "intable=?"};
        if (!lomba)
            expected.push_back("outtable=?");
        expected.push_back("id=\"CUSTNO\"");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        if (!lomba)
            expected.push_back("statistics=" + c.statistics);
        expected.push_back(c.seed);
        EXPECT_EQ(b.Call(), expected);
        std::vector<Message> warnings;
        if (lomba && !c.statistics.empty())
            warnings.push_back(Message::warning(128, {""}));
        EXPECT_EQ(b.Collected(), warnings) << describe(b.Collected());

        // The output table: on Corvane the one passed; on Lomba a table no statement made.
        std::vector<std::string> drops, others;
        for (const auto& s : b.control().log())
            (s.sql.rfind("DROP TABLE ", 0) == 0 ? drops : others).push_back(s.sql);
        std::string outTable;
        for (const auto& s : b.control().log())
            for (const crvsim::Parameter& p : s.params)
                if (p.name == "outtable" && s.procedure.find("TWOSTEP") != std::string::npos)
                    outTable = p.value;
        if (lomba) {
            ASSERT_TRUE(outTable.empty());
            for (const std::string& drop : drops) {
                const std::string name = drop.substr(std::string("DROP TABLE ").size());
                bool elsewhere = false;
                for (const std::string& other : others)
                    elsewhere = elsewhere || other.find(name) != std::string::npos;
                if (!elsewhere)
                    outTable = name;
            }
            EXPECT_FALSE(outTable.empty()) << "no drop of a table never made";
        } else {
            EXPECT_NE(std::find(drops.begin(), drops.end(), "DROP TABLE " + outTable), drops.end())
                << outTable;
        }
        b.End();
    }
}

// A refused call: 106 collected, 100 live, result 1, no model; a call that warns: 119 and the
// build goes on; a cancel after the call: 12 and no model. Nothing is left after any.
TEST_P(BuildTwostep, ProcedureFailureWarningAndCancel) {
    TwostepBuild& b = *build;
    b.ExpectRefusedCall(b.Build(b.BaseSettings().set("numClusters", "99"), false));

    b.control().warnOn("TWOSTEP", "01000", 5, "few sub-clusters");
    EXPECT_EQ(b.Build(b.BaseSettings(), true).result, 0u);
    EXPECT_EQ(Codes(b.Collected()), std::vector<int>{119});
    EXPECT_TRUE(b.control().modelExists("ts"));
    b.End();
    b.control().clearRules();

    // From SQL the polls are after connecting and after the call.
    b.Prepare(b.BaseSettings().setBool("replaceExisting", true), true);
    b.component->cancelAtPoll(2);
    EXPECT_EQ(b.component->beginExecution().result, 12u);
    EXPECT_EQ(b.Call().size(), b.lomba() ? 7u : 9u);  // the call ran
    EXPECT_TRUE(b.Collected().empty()) << describe(b.Collected());
    EXPECT_FALSE(b.control().modelExists("ts"));
    b.End();
}

// A failing export writes the summary instead: on Corvane with a line per cluster from the
// output table; on Lomba, which keeps no output table, with the totals only and a warning naming
// the per-cluster query, and still result 0.
TEST_P(BuildTwostep, FailingExportFallsBackToTheSummary) {
    TwostepBuild& b = *build;
    b.control().failOn("export_pmml", "HY000", -5, "export failed");
    b.control().failOn("EXPORT_PMML", "HY000", -5, "export failed");
    ASSERT_EQ(b.Build(b.BaseSettings(), false).result, 0u) << describe(b.Collected());
    EXPECT_EQ(b.host.fileText("modelFile"),
              clustertest::ExpectedSummary(b.StoredCentres(), !b.lomba()));
    const std::vector<Message> all = b.AllMessages();
    EXPECT_EQ(clustertest::Names116(all, "AVG(DISTANCE)"), b.lomba()) << describe(all);
    b.End();
}

// A failing write of "modelFile" answers the host's result with its status word collected; like
// any build that fails once its model is made, it leaves no model and nothing temporary.
TEST_P(BuildTwostep, FailingModelFileWriteAnswersTheHostsResult) {
    TwostepBuild& b = *build;
    b.host.fail(ContainerOperation::Write, Failure{3, 555}, "modelFile");
    const Result built = b.Build(b.BaseSettings(), false);
    b.host.clearFailures();
    EXPECT_EQ(built.result, 3u);
    EXPECT_EQ(b.Collected(), (std::vector<Message>{Message::error(555)}));
    EXPECT_FALSE(b.control().modelExists(b.who.model));
    b.End();
}

// On the Corvane kind a package without a version of at least 3.0 is refused before anything
// is created: 124 ["3.0", version text], result 1; the input data model is kept.
TEST(BuildTwostepPackage, OlderPackagesAreRefusedBeforeAnythingIsCreated) {
    struct Case {
        const char* name;
        sim::SimVersion version;
        const char* text;
    };
    const Case cases[] = {
        {"V251", "2.5.1", "2.5.1"},
        {"NullVersion", sim::SimVersion::Null(), ""},
        {"NoVersion", sim::SimVersion::NoRow(), ""},
    };
    for (const Case& c : cases) {
        for (const bool fromSql : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromSql ? " from SQL" : " from records"));
            TwostepBuild b({c.name, sim::Kind::Corvane, c.version});
            EXPECT_EQ(b.Build(b.BaseSettings().setBool("replaceExisting", true), fromSql).result,
                      1u);
            EXPECT_EQ(b.Collected(), (std::vector<Message>{Message::error(124, {"3.0", c.text})}))
                << describe(b.Collected());
            for (const auto& s : b.control().log())
                EXPECT_EQ(s.sql.rfind("select version", 0), 0u) << s.sql;
            EXPECT_TRUE(b.host.container("builderInputDataModel").has_value());
            EXPECT_FALSE(b.host.container("modelFile").has_value());
            b.End();
        }
    }
}
