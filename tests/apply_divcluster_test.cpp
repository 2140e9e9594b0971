// The divisive-clustering applier against the simulator, through the exports, on both kinds:
// the output names and data model, scoring on execution and the SQL-generation answer with the
// same rows, each record's node the one reached here by descending the stored tree to the
// nearer child (to a leaf or the level asked for) and its distance, the scoring call's
// parameters, the input view, refusals, a cancel after the scoring, and nothing temporary left.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cluster_fixture.h"

using namespace testhost;

namespace {

using clustertest::Database;
using clustertest::Sample;
using testsupport::Text;

const clustertest::Family kFamily{"ADC", "splitter", "dc-s3cret", "divclusterapplier", "dc"};

// Four groups, two pairs far apart; the last records lie between them.
const std::vector<Sample> kSamples = {{11, 0, 0},   {12, 1, 0},   {13, 0, 20},   {14, 1, 21},
                                      {15, 200, 0}, {16, 201, 1}, {17, 200, 20}, {18, 201, 21},
                                      {19, 90, 12}, {20, 130, 9}};
const std::int64_t kIncompleteId = 21;
const std::int64_t kFirstUntrained = 19;  // the records between the groups

// The procedures are the same in every package form; each form is run all the same.
const Database kDatabases[] = {
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()},
    {"Corvane25", sim::Kind::Corvane, "2.5"},
    {"Corvane", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

}  // namespace

class ApplyDivCluster : public ::testing::TestWithParam<Database>,
                        protected clustertest::ClusterApply {
protected:
    void SetUp() override {
        Open(GetParam(), kFamily, kSamples, kIncompleteId, kFirstUntrained);
        const auto conn = Connect();
        simodbc::run(*conn,
                     "CALL crv..DIVCLUSTER('model=\"dc\",intable=TRAIN,outtable=TRAIN_OUT,"
                     "id=ID,distance=euclidean,maxiter=30,maxdepth=2,minsplit=0,"
                     "randseed=7')");
        simodbc::run(*conn, "DROP TABLE TRAIN_OUT");
        nodes = clustertest::NodesOf(clustertest::QueryOf(control()), kFamily.model);
        ASSERT_EQ(nodes.size(), 7u);
        baseline = control().userObjects();
    }

    Settings ApplierSettings(bool extend, const std::string& level = "") const {
        Settings settings =
            ClusterApply::ApplierSettings().set("distanceMeasure", "").set("level", level);
        return Inputs(settings, extend);
    }

    // The rows computed here: the key (or every input field), the node reached by descending to
    // the nearer child down to a leaf or `level`, and its euclidean distance; NULLs for the
    // incomplete record.
    std::vector<std::string> Expected(bool extend, std::int64_t level) const {
        std::vector<std::string> rows;
        for (const Row& input : InputRows()) {
            Row row = extend ? input : Row{input[0]};
            if (input[2].kind() == FieldValue::Kind::Null) {
                row.push_back(FieldValue());
                row.push_back(FieldValue());
            } else {
                const double x = input[1].asReal(), y = input[2].asReal();
                const auto distance = [&](std::int64_t n) {
                    const auto& c = nodes.at(n).centre;
                    return std::hypot(x - c[0], y - c[1]);
                };
                std::int64_t at = 1;
                while (!nodes.at(at).leaf && nodes.at(at).depth < level)
                    at = distance(2 * at + 1) < distance(2 * at) ? 2 * at + 1 : 2 * at;
                row.push_back(at);
                row.push_back(distance(at));
            }
            rows.push_back(Text(row));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The logged scoring calls: the procedure, then the parameters (the tables drawn as "?").
    std::vector<std::vector<std::string>> ScoringCalls() {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : clustertest::CallsOf(control(), "PREDICT_DIVCLUSTER"))
            calls.push_back(clustertest::CallText(call, true));
        return calls;
    }

    std::map<std::int64_t, clustertest::Node> nodes;
};

INSTANTIATE_TEST_SUITE_P(Databases, ApplyDivCluster, ::testing::ValuesIn(kDatabases),
                         clustertest::ParamName());

// Both scorings give every record its node and distance, at the leaves and at a level, with and
// without the input fields; the generated input is a view on both kinds; validation runs no
// scoring; nothing temporary is left.
TEST_P(ApplyDivCluster, EachRecordGetsTheNodeOfItsDescent) {
    for (const bool extend : {false, true})
        for (const auto& [level, depth] :
             std::vector<std::pair<std::string, std::int64_t>>{{"", 99}, {"1", 1}}) {
            SCOPED_TRACE(std::string(extend ? "extended" : "key only") + ", level '" + level + "'");
            auto applier = Applier(ApplierSettings(extend, level));
            ExpectExecuted(*applier, extend, Expected(extend, depth));

            const TextResult answer = applier->getSQLGeneration();
            ASSERT_EQ(answer.result, 0u);
            const ParsedSqlGeneration parsed = parseSqlGeneration(answer.text);
            ASSERT_FALSE(parsed.preSql.empty());
            EXPECT_EQ(parsed.preSql[0].execute.rfind("CREATE VIEW", 0), 0u)
                << parsed.preSql[0].execute;
            ExpectAnswered(*applier, AnswerColumns(extend, "$DC-Div-Cluster", "$DCD-Div-Cluster"),
                           Expected(extend, depth), "PREDICT_DIVCLUSTER");
        }
}

// "crv.." on both kinds; distance and level as the settings hold them, also when empty, on
// execution and in the answer; a comma in a setting stays inside its value.
TEST_P(ApplyDivCluster, ScoringCallParameters) {
    struct Case {
        std::string distance, level;
        std::string distanceValue, levelValue;
        bool scores;
    };
    const Case cases[] = {
        {"", "", "", "", true},
        {"manhattan", "1", "manhattan", "1", true},
        {"euclidean", "1,id=X", "euclidean", "\"1,id=X\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance + " / " + c.level);
        auto applier = Applier(ApplierSettings(false, c.level).set("distanceMeasure", c.distance));
        control().clearLog();
        EXPECT_EQ(applier->beginExecution().result, c.scores ? 0u : 1u);
        applier->readRecords(TestComponent::storagesOf(applier->getDataModel().text));
        applier->endExecution();
        if (c.scores) {
            EXPECT_TRUE(applier->getMessages().messages.empty());
            const SqlRunResult generated = RunAnswer(*applier);
            EXPECT_TRUE(generated.ok) << generated.error;
        }
        const std::vector<std::string> expected = {"crv..PREDICT_DIVCLUSTER",
                                                   "model=\"dc\"",
                                                   "intable=?",
                                                   "outtable=?",
                                                   "id=\"CUSTNO\"",
                                                   "distance=" + c.distanceValue,
                                                   "level=" + c.levelValue};
        const auto calls = ScoringCalls();
        ASSERT_EQ(calls.size(), c.scores ? 2u : 1u);
        for (const auto& call : calls)
            EXPECT_EQ(call, expected);
        EXPECT_EQ(control().userObjects(), baseline);
    }
}

TEST_P(ApplyDivCluster, OutputNamesByScoringGroup) {
    auto applier = Applier(ApplierSettings(false).setInt("ScoringGroup", 4));
    const std::string model = applier->getDataModel().text;
    EXPECT_NE(model.find(R"(name="$DC4-Div-Cluster" storage="integer")"), std::string::npos)
        << model;
    EXPECT_NE(model.find(R"(name="$DCD4-Div-Cluster" storage="real")"), std::string::npos) << model;
}

// A refused scoring (no such model, a model of another kind, a bad level): 108 collected, 100
// live with the procedure's state; a cancel after the scoring: 12. Nothing is left.
TEST_P(ApplyDivCluster, RefusalsAndCancel) {
    control().exec("CREATE TABLE OTHER (A INTEGER)");
    db->control().registerModel("lr", "LINEAR_REGRESSION", "REGRESSION", {"OTHER"});
    baseline = control().userObjects();
    struct Case {
        const char* model;
        const char* level;
        const char* state;
    };
    const Case cases[] = {{"nosuch", "", "42S02"}, {"lr", "", "42S02"}, {"dc", "-1", "22023"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " level " + c.level);
        auto applier = Applier(ApplierSettings(false, c.level).set("tableName", c.model));
        ExpectRefusedScoring(*applier, c.state);
    }

    // Polls: after connecting, one per uploaded record, then after the scoring.
    auto applier = Applier(ApplierSettings(true));
    applier->cancelAtPoll(InputRows().size() + 2);
    control().clearLog();
    EXPECT_EQ(applier->beginExecution().result, 12u);
    EXPECT_EQ(ScoringCalls().size(), 1u);
    EXPECT_EQ(applier->nextRecord().result, 9u);
    EXPECT_TRUE(applier->getMessages().messages.empty());
    EXPECT_EQ(applier->endExecution().result, 0u);
    EXPECT_EQ(control().userObjects(), baseline);
}
