// The K-means applier against the simulator, through the exports: the output names and data
// model, scoring on execution and the SQL-generation answer (execute and validation runs), each
// record's cluster the nearest centre of the stored model by brute force, the scoring call's
// parameters per package form, 125, the procedure's refusals, and nothing temporary left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster_fixture.h"

using namespace testhost;

namespace {

using clustertest::Database;

const clustertest::Family kFamily{"AKM", "clusterer", "km-s3cret", "kmeansapplier", "km"};

const Database kDatabases[] = {
    {"Corvane", sim::Kind::Corvane, "3.0.2"},
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()},
    {"Corvane25", sim::Kind::Corvane, "2.5"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

}  // namespace

class ApplyKMeans : public ::testing::TestWithParam<Database>, protected clustertest::ClusterApply {
protected:
    void SetUp() override {
        Open(GetParam(), kFamily, clustertest::kScoringSamples, clustertest::kScoringIncompleteId);
        const auto conn = Connect();
        simodbc::run(*conn, std::string("CALL ") + clustertest::Prefix(kind) +
                                "KMEANS('model=\"km\",intable=TRAIN,outtable=TRAIN_OUT,id=ID,k=2,"
                                "maxiter=20,randseed=7')");
        simodbc::run(*conn, "DROP TABLE TRAIN_OUT");
        centres = StoredCentres();
        ASSERT_EQ(centres.size(), 2u);
        baseline = control().userObjects();
    }

    Settings ApplierSettings(bool extend, const std::string& distance = "") const {
        Settings settings = ClusterApply::ApplierSettings().set("distanceMeasure", distance);
        return Inputs(settings, extend);
    }

    std::vector<std::string> Expected(bool extend) const {
        return ExpectedNearest(centres, extend);
    }

    // The parameter names of the logged scoring calls.
    std::vector<std::vector<std::string>> ScoringCalls() {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : clustertest::CallsOf(control(), "PREDICT_KMEANS")) {
            std::vector<std::string> names;
            for (const crvsim::Parameter& p : call.params)
                names.push_back(p.name + "=" + (p.name == "distance" ? p.value : "?"));
            calls.push_back(names);
        }
        return calls;
    }

    clustertest::Centres centres;
};

INSTANTIATE_TEST_SUITE_P(Databases, ApplyKMeans, ::testing::ValuesIn(kDatabases),
                         clustertest::ParamName());

// Both scorings give every record its nearest centre and distance, with and without the input
// fields; validation runs no scoring; nothing temporary is left.
TEST_P(ApplyKMeans, EachRecordGetsItsNearestCentre) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "extended" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        ExpectExecuted(*applier, extend, Expected(extend));
        ExpectAnswered(*applier, AnswerColumns(extend, "$KM-K-Means", "$KMD-K-Means"),
                       Expected(extend), "PREDICT_KMEANS");
    }
}

// The distance goes to the old package only (quoted, also when empty); on the Lomba kind a
// given distance is dropped with 125 [""], once per answer and once per run; elsewhere it is
// ignored silently.
TEST_P(ApplyKMeans, DistanceByPackageForm) {
    const bool old = GetParam().version.form() == crvsim::VersionForm::NoRow;
    for (const std::string distance : {"", "manhattan"}) {
        SCOPED_TRACE("distance '" + distance + "'");
        auto applier = Applier(ApplierSettings(false, distance));
        control().clearLog();
        EXPECT_EQ(applier->beginExecution().result, 0u);
        const auto afterRun = applier->getMessages().messages;
        applier->readRecords(TestComponent::storagesOf(applier->getDataModel().text));
        EXPECT_EQ(applier->endExecution().result, 0u);
        const TextResult answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u);
        const auto afterAnswer = applier->getMessages().messages;

        std::vector<std::string> expected = {"model=?", "intable=?", "outtable=?", "id=?"};
        if (old)
            expected.push_back("distance=\"" + distance + "\"");
        const auto calls = ScoringCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], expected);
        const bool warned = lomba() && !distance.empty();
        for (const auto* messages : {&afterRun, &afterAnswer}) {
            std::vector<Message> expectedMessages;
            if (warned)
                expectedMessages.push_back(Message::warning(125, {""}));
            EXPECT_EQ(*messages, expectedMessages) << describe(*messages);
        }
        EXPECT_EQ(control().userObjects(), baseline);
    }
}

// A refused scoring (no such model, a model of another kind): 108 collected, 100 live with the
// procedure's state; nothing is left.
TEST_P(ApplyKMeans, RefusedScoringReports108) {
    control().exec("CREATE TABLE OTHER (A INTEGER)");
    db->control().registerModel("lr", "LINEAR_REGRESSION", "REGRESSION", {"OTHER"});
    baseline = control().userObjects();
    for (const char* model : {"nosuch", "lr"}) {
        SCOPED_TRACE(model);
        auto applier = Applier(ApplierSettings(false).set("tableName", model));
        ExpectRefusedScoring(*applier, "42S02");
    }
}
