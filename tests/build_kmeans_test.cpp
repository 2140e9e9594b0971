// The K-means builder against the simulator, through the exports, on every package form and
// both input roads: the KMEANS call's parameters, the model found (each centre its group's mean,
// computed here), the "modelFile" container (PMML or the cluster summary, built here from the
// groups), the edge cases of the call, the summary's fallbacks and failures, and nothing
// temporary left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster_fixture.h"

using namespace testhost;

namespace {

using clustertest::ExpectedSummary;

const clustertest::Family kFamily{"BKM", "clusterer", "kmb-s3cret", "kmeansbuilder", "km"};

struct Database : clustertest::Database {
    bool exports;  // the end step is the export
};
const Database kDatabases[] = {
    {{"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()}, false},
    {{"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()}, false},
    {{"Corvane25", sim::Kind::Corvane, "2.5"}, false},
    {{"Corvane302", sim::Kind::Corvane, "3.0.2"}, true},
    {{"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()}, true},
};

}  // namespace

class BuildKMeans : public ::testing::TestWithParam<Database>, protected clustertest::ClusterBuild {
protected:
    void SetUp() override { Open(GetParam(), kFamily, clustertest::kTwoGroups); }

    Settings BaseSettings() const {
        return BuildSettings()
            .set("numClusters", "2")
            .set("maxIterations", "20")
            .set("distanceMeasure", "euclidean");
    }

    // The logged KMEANS call as name=value pairs; the table names drawn by the builder as "?".
    std::vector<std::string> KMeansCall() {
        const auto calls = clustertest::CallsOf(control(), "KMEANS");
        return calls.empty() ? std::vector<std::string>{"<no call>"}
                             : clustertest::CallText(calls[0], false);
    }
};

INSTANTIATE_TEST_SUITE_P(Databases, BuildKMeans, ::testing::ValuesIn(kDatabases),
                         clustertest::ParamName());

// From records and from SQL: the model's centres are the groups' means, "modelFile" is the
// PMML (a Cluster per centre with its size) or the summary, nothing temporary is left.
TEST_P(BuildKMeans, TrainsTheGroupsOnBothRoads) {
    for (const bool fromSql : {false, true}) {
        SCOPED_TRACE(fromSql ? "from SQL" : "from records");
        ASSERT_EQ(Build(BaseSettings().setBool("replaceExisting", true), fromSql).result, 0u)
            << describe(Collected()) << describe(component->statusDetails());
        EXPECT_TRUE(Collected().empty()) << describe(Collected());
        const auto centres = StoredCentres();
        ExpectTwoGroups(centres);

        const std::string file = host.fileText("modelFile");
        if (GetParam().exports) {
            ExpectPmmlClusters(file, centres);
            EXPECT_NE(file.find("<euclidean/>"), std::string::npos);
        } else {
            EXPECT_EQ(file, ExpectedSummary(centres));
        }
        End();
    }
}

// A failing write of "modelFile" (the PMML or the summary) answers the host's result with its
// status word collected; like any build that fails once its model is made, it leaves no model and
// nothing temporary.
TEST_P(BuildKMeans, FailingModelFileWriteAnswersTheHostsResult) {
    host.fail(ContainerOperation::Write, Failure{3, 555}, "modelFile");
    const Result built = Build(BaseSettings(), false);
    host.clearFailures();
    EXPECT_EQ(built.result, 3u);
    EXPECT_EQ(Collected(), (std::vector<Message>{Message::error(555)}));
    EXPECT_FALSE(control().modelExists(who.model));
    End();
}

// The call's parameters per package form and settings.
TEST_P(BuildKMeans, CallParametersFollowTheForm) {
    const bool corvane = !lomba();
    const crvsim::VersionForm form = GetParam().version.form();
    const bool versioned = form == crvsim::VersionForm::Text;
    const std::string version = GetParam().version.text();
    const bool ruleA = versioned;  // 2.5 and 3.0.2
    const bool from30 = lomba() || version == "3.0.2";
    struct Case {
        const char* what;
        Settings settings;
        std::vector<std::string> distance;  // the distance part
        std::vector<std::string> tail;      // after maxiter
        std::vector<int> warnings;
    };
    std::vector<Case> cases;
    {
        std::vector<std::string> tail;
        if (ruleA)
            tail.push_back("statistics=");
        if (lomba())
            tail.push_back("statistics=");
        tail.push_back("randseed=12345");
        cases.push_back(
            {"fixed seed whatever randomSeed",
             BaseSettings().set("randomSeed", "77").set("distanceMeasure", ""),
             corvane ? std::vector<std::string>{"distance=\"\""} : std::vector<std::string>{},
             tail,
             {}});
    }
    {
        std::vector<std::string> tail;
        std::vector<int> warnings;
        if (ruleA) {
            tail.push_back("statistics=all");
            warnings.push_back(131);
        }
        if (lomba())
            tail.push_back("statistics=values:25");
        tail.push_back("randseed=77");
        if (from30)
            tail.push_back("idbased=true");
        cases.push_back({"replicated with values statistics",
                         BaseSettings()
                             .setBool("replicateResult", true)
                             .set("randomSeed", "77")
                             .set("statistics", "values")
                             .setInt("valuesN", 25),
                         corvane ? std::vector<std::string>{"distance=\"euclidean\""}
                                 : std::vector<std::string>{},
                         tail, warnings});
    }
    {
        std::vector<std::string> tail;
        if (ruleA || lomba())
            tail.push_back("statistics=none");
        tail.push_back("randseed=12345");
        cases.push_back(
            {"manhattan",
             BaseSettings().set("distanceMeasure", "manhattan").set("statistics", "none"),
             {corvane ? "distance=\"manhattan\"" : "distance=\"euclidean\""},
             tail,
             lomba() ? std::vector<int>{126} : std::vector<int>{}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result built = Build(Settings(c.settings).setBool("replaceExisting", true), false);
        std::vector<std::string> expected = {"model=\"km\"", "intable=?", "outtable=?",
                                             "id=\"CUSTNO\""};
        expected.insert(expected.end(), c.distance.begin(), c.distance.end());
        expected.push_back("k=2");
        expected.push_back("maxiter=20");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(KMeansCall(), expected);
        // The mahalanobis-free cases all train; manhattan on Corvane trains with its distance.
        EXPECT_EQ(built.result, 0u);
        EXPECT_EQ(clustertest::Codes(Collected()), c.warnings);
        End();
    }
}

// A failing procedure: 106 collected, 100 live, result 1, no model; too few rounds: 119 and
// the build goes on.
TEST_P(BuildKMeans, ProcedureFailureAndWarning) {
    ExpectRefusedCall(Build(BaseSettings().set("numClusters", "99"), false));

    EXPECT_EQ(
        Build(BaseSettings().set("maxIterations", "1").setBool("replaceExisting", true), false)
            .result,
        0u);
    const auto messages = Collected();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].code, 119);
    End();
}

// A failing export falls back to the summary, an export without a row hands over an empty file;
// a failing totals query is a warning naming it and leaves "NULL" totals.
TEST_P(BuildKMeans, SummaryFallbacks) {
    if (GetParam().exports && !lomba()) {
        // Canberra has no PMML form: the export fails for real and the summary is written.
        ASSERT_EQ(Build(BaseSettings().set("distanceMeasure", "canberra"), false).result, 0u)
            << describe(Collected());
        EXPECT_EQ(host.fileText("modelFile")
                      .rfind("Summary Statistics\nSize of the Smallest Cluster\t\t3(37.5%)\n", 0),
                  0u)
            << host.fileText("modelFile");
        component.reset();
    }
    if (GetParam().exports) {
        control().failOn("export_pmml", "HY000", -5, "export failed");
        control().failOn("EXPORT_PMML", "HY000", -5, "export failed");
        ASSERT_EQ(Build(BaseSettings().setBool("replaceExisting", true), false).result, 0u)
            << describe(Collected());
        EXPECT_EQ(host.fileText("modelFile"), ExpectedSummary(StoredCentres()));
        component.reset();
        control().clearRules();
        control().failOn("export_pmml", "HY000", -5, "export failed");
        control().failOn("EXPORT_PMML", "HY000", -5, "export failed");
    }
    if (GetParam().exports) {
        // An export that answers no row hands over an empty model file.
        control().clearRules();
        crvsim::control::Rule none;
        none.match = crvsim::control::Match::Procedure;
        none.pattern = lomba() ? "EXPORT_PMML" : "export_pmml";
        none.action = crvsim::control::Action::Rows;
        none.rows.columns.push_back({"PMML", crvsim::ColumnType::Text});
        control().addRule(none);
        ASSERT_EQ(Build(BaseSettings().setBool("replaceExisting", true), false).result, 0u)
            << describe(Collected());
        EXPECT_EQ(host.fileText("modelFile"), "");
        component.reset();
        control().clearRules();
        control().failOn("export_pmml", "HY000", -5, "export failed");
        control().failOn("EXPORT_PMML", "HY000", -5, "export failed");
    }
    control().failOn("SELECT MIN(", "HY000", -6, "totals failed");
    ASSERT_EQ(Build(BaseSettings().setBool("replaceExisting", true), false).result, 0u);
    const std::vector<Message> all = AllMessages();
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(clustertest::Names116(all, "SELECT MIN(")) << describe(all);
    const std::string file = host.fileText("modelFile");
    EXPECT_NE(file.find("Size of the Smallest Cluster\t\tNULL"), std::string::npos) << file;
    End();
}
