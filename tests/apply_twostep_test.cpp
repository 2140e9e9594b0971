// The two-step applier against the simulator, through the exports, on package 3.0.2 and the
// Lomba kind: the output names and data model, scoring on execution and the SQL-generation
// answer (execute and validation runs) with the same rows, each record's cluster the nearest
// centre of the stored model by brute force and its distance (NULL on the Lomba kind, whose
// package gives none), the answer's shape and the scoring call by kind, the procedure's refusals,
// and nothing temporary left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster_fixture.h"

using namespace testhost;

namespace {

using clustertest::Database;

const clustertest::Family kFamily{"ATS", "clusterer", "ts-s3cret", "twostepapplier", "ts"};

const Database kDatabases[] = {
    {"Corvane302", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

}  // namespace

class ApplyTwostep : public ::testing::TestWithParam<Database>,
                     protected clustertest::ClusterApply {
protected:
    void SetUp() override {
        Open(GetParam(), kFamily, clustertest::kScoringSamples, clustertest::kScoringIncompleteId);
        const auto conn = Connect();
        simodbc::run(*conn, lomba() ? "CALL TELM.TWOSTEP('model=\"ts\",intable=TRAIN,id=ID,"
                                      "distance=\"\",k=2,randseed=7')"
                                    : "CALL crv..TWOSTEP('model=\"ts\",intable=TRAIN,"
                                      "outtable=TRAIN_OUT,id=ID,distance=\"\",k=2,statistics=,"
                                      "randseed=7')");
        if (!lomba())
            simodbc::run(*conn, "DROP TABLE TRAIN_OUT");
        centres = StoredCentres();
        ASSERT_EQ(centres.size(), 2u);
        baseline = control().userObjects();
    }

    Settings ApplierSettings(bool extend) const {
        Settings settings = ClusterApply::ApplierSettings();
        return Inputs(settings, extend);
    }

    // The nearest centres; the distance is NULL on Lomba.
    std::vector<std::string> Expected(bool extend) const {
        return ExpectedNearest(centres, extend, !lomba());
    }

    clustertest::Centres centres;
};

INSTANTIATE_TEST_SUITE_P(Databases, ApplyTwostep, ::testing::ValuesIn(kDatabases),
                         clustertest::ParamName());

// Both scorings give every record its nearest centre (and, on Corvane, its distance), with and
// without the input fields; the distance field is declared on both kinds; validation runs no
// scoring; nothing temporary is left.
TEST_P(ApplyTwostep, EachRecordGetsItsNearestCentre) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "extended" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        ExpectExecuted(*applier, extend, Expected(extend));

        const TextResult answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u) << describe(applier->getMessages().messages);
        SqlRunner runner(dsn, kFamily.user, kFamily.password);
        const SqlRunResult generated = runner.run(answer.text);
        ASSERT_TRUE(generated.ok) << generated.error;
        EXPECT_EQ(generated.columns, AnswerColumns(extend, "$TS-Twostep", "$TSP-Twostep"));
        EXPECT_EQ(Sorted(generated), Expected(extend));
        EXPECT_EQ(control().userObjects(), baseline);

        control().clearLog();
        const SqlRunResult validated = runner.run(answer.text, SqlRunMode::Validate);
        ASSERT_TRUE(validated.ok) << validated.error;
        EXPECT_TRUE(validated.rows.empty());
        for (const auto& call : control().log())
            EXPECT_EQ(call.procedure.find("PREDICT_TWOSTEP"), std::string::npos);
        EXPECT_EQ(control().userObjects(), baseline);
        EXPECT_TRUE(applier->getMessages().messages.empty());
    }
}

// The answer by kind: the input a view (a table on Lomba), the scoring call's parameters, the
// result table keyed "ID" with DISTANCE (on Lomba by the "IDField" name, without), the join on
// that key, and on Lomba NULL under the distance field's alias.
TEST_P(ApplyTwostep, AnswerAndCallByKind) {
    auto applier = Applier(ApplierSettings(true));
    const TextResult answer = applier->getSQLGeneration();
    ASSERT_EQ(answer.result, 0u);
    const ParsedSqlGeneration parsed = parseSqlGeneration(answer.text);
    ASSERT_EQ(parsed.preSql.size(), 2u);
    ASSERT_EQ(parsed.postSql.size(), 2u);
    const std::string& input = parsed.preSql[0].execute;
    const std::string object = lomba() ? "TABLE" : "VIEW";
    ASSERT_EQ(input.rfind("CREATE " + object + " \"", 0), 0u) << input;
    EXPECT_EQ(input.find(" WITH DATA") != std::string::npos, lomba()) << input;
    const std::string name = input.substr(
        8 + object.size(), input.find('"', 9 + object.size()) - (8 + object.size()) + 1);
    EXPECT_EQ(parsed.postSql[0].execute, "DROP " + object + " " + name);

    const std::string& call = parsed.preSql[1].execute;
    const std::string prefix = lomba() ? "CALL TELM.PREDICT_TWOSTEP('model=\"ts\",intable=" + name
                                       : "CALL crv..PREDICT_TWOSTEP('model=\"ts\",intable=" + name;
    EXPECT_EQ(call.rfind(prefix + ",outtable=\"", 0), 0u) << call;
    EXPECT_TRUE(call.ends_with(",id=\"CUSTNO\"')")) << call;
    const std::string& table = parsed.preSql[1].validate;
    const std::string key = lomba() ? "\"CUSTNO\"" : "\"ID\"";
    EXPECT_EQ(table.find(key), table.find('(') + 1) << table;
    EXPECT_NE(table.find("\"CLUSTER_ID\""), std::string::npos) << table;
    EXPECT_EQ(table.find("DISTANCE") != std::string::npos, !lomba()) << table;

    EXPECT_NE(parsed.sql.find("T0.\"CUSTNO\" = T1." + key), std::string::npos) << parsed.sql;
    EXPECT_EQ(parsed.sql.find("DISTANCE") != std::string::npos, !lomba()) << parsed.sql;
    EXPECT_EQ(parsed.sql.find("NULL AS \"$TSP-Twostep\"") != std::string::npos, lomba())
        << parsed.sql;
}

// A refused scoring (no such model, a model of another algorithm): 108 collected, 100 live with
// the procedure's state; nothing is left.
TEST_P(ApplyTwostep, RefusedScoringReports108) {
    const auto conn = Connect();
    simodbc::run(*conn, std::string("CALL ") + clustertest::Prefix(kind) +
                            "KMEANS('model=\"km\",intable=TRAIN,outtable=KM_OUT,id=ID,k=2,"
                            "maxiter=20,randseed=7')");
    simodbc::run(*conn, "DROP TABLE KM_OUT");
    baseline = control().userObjects();
    for (const char* model : {"nosuch", "km"}) {
        SCOPED_TRACE(model);
        auto applier = Applier(ApplierSettings(false).set("tableName", model));
        ExpectRefusedScoring(*applier, "42S02");
    }
}
