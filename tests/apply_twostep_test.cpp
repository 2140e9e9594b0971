// The two-step applier against the simulator, through the exports, on package 3.0.2 and the
// Lomba kind: the output names and data model, scoring on execution and the SQL-generation
// answer (execute and validation runs) with the same rows, each record's cluster the nearest
// centre of the stored model by brute force and its distance (NULL on the Lomba kind, whose
// package gives none), the answer's shape and the scoring call by kind, the procedure's refusals,
// and nothing temporary left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/row_text.h"
#include "support/simenv.h"
#include "support/simodbc.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;

namespace {

const char* const kUser = "clusterer";
const char* const kPassword = "ts-s3cret";

struct Sample {
    std::int64_t id;
    double x1;
    double x2;
};
// Two groups far apart, and a record without x2.
const Sample kSamples[] = {{11, 0.5, 1}, {12, 1.0, 0},   {13, 0, 0.5},  {14, 20, 21},
                           {15, 21, 20}, {16, 20.5, 19}, {17, 1.5, 1.5}};
const std::int64_t kIncompleteId = 18;

std::vector<Row> InputRows() {
    std::vector<Row> rows;
    for (const Sample& s : kSamples)
        rows.push_back({s.id, s.x1, s.x2});
    rows.push_back({kIncompleteId, 3.0, FieldValue()});
    return rows;
}

using testsupport::Text;

struct Database {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
};
const Database kDatabases[] = {
    {"Corvane302", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

void PrintTo(const Database& d, std::ostream* out) {
    *out << d.name;
}

}  // namespace

class ApplyTwostep : public ::testing::TestWithParam<Database> {
protected:
    void SetUp() override {
        static int counter = 0;
        dsn = std::string("ATS") + GetParam().name + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, GetParam().kind, GetParam().version, sim::SimOptions{0, kPassword, true}));
        control().exec("CREATE TABLE SRC (C_NO INTEGER, C_X1 REAL, C_X2 REAL)");
        control().exec("CREATE TABLE TRAIN (ID INTEGER, X1 REAL, X2 REAL)");
        for (const Sample& s : kSamples) {
            char values[200];
            std::snprintf(values, sizeof values, "(%lld, %.17g, %.17g)",
                          static_cast<long long>(s.id), s.x1, s.x2);
            control().exec(std::string("INSERT INTO SRC VALUES ") + values);
            control().exec(std::string("INSERT INTO TRAIN VALUES ") + values);
        }
        control().exec("INSERT INTO SRC VALUES (18, 3.0, NULL)");
        simodbc::Connection conn;
        conn.open(dsn, kUser, kPassword);
        simodbc::run(conn, lomba() ? "CALL TELM.TWOSTEP('model=\"ts\",intable=TRAIN,id=ID,"
                                     "distance=\"\",k=2,randseed=7')"
                                   : "CALL crv..TWOSTEP('model=\"ts\",intable=TRAIN,"
                                     "outtable=TRAIN_OUT,id=ID,distance=\"\",k=2,statistics=,"
                                     "randseed=7')");
        if (!lomba())
            simodbc::run(conn, "DROP TABLE TRAIN_OUT");
        std::string centreTable;
        for (const auto& row :
             control().query("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = 'ts'"))
            if (row[0]->ends_with("CENTERS"))
                centreTable = *row[0];
        for (const auto& row : control().query("SELECT CLUSTERID, VALUE FROM \"" + centreTable +
                                               "\" ORDER BY CLUSTERID, SEQ"))
            centres[std::stoll(*row[0])].push_back(std::strtod(row[1]->c_str(), nullptr));
        ASSERT_EQ(centres.size(), 2u);
        baseline = control().userObjects();
    }

    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return GetParam().kind == sim::Kind::Lomba; }

    Settings ApplierSettings(bool extend) const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", dsn)
                                        .set("userName", kUser)
                                        .set("password", kPassword))
            .set("tableName", "ts")
            .set("IDField", "CUSTNO")
            .set("IDStorage", "integer")
            .list("InputFieldList", {"x1", "x2"})
            .setBool("ExtendDataModel", extend);
    }

    std::unique_ptr<TestComponent> Applier(const Settings& settings) {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setParameters(settings);
        applier->setInputDataModel(DataModel()
                                       .field("CUSTNO", "integer", "continuous")
                                       .field("x1", "real", "continuous")
                                       .field("x2", "real", "continuous"));
        applier->setInputSqlGeneration(SqlGeneration()
                                           .properties(dsn, kUser, "pw-key")
                                           .sql("SELECT \"C_NO\", \"C_X1\", \"C_X2\" FROM \"SRC\"")
                                           .binding("CUSTNO", "C_NO")
                                           .binding("x1", "C_X1")
                                           .binding("x2", "C_X2"));
        applier->setRecords(InputRows());
        applier->setPassword("pw-key", kPassword);
        EXPECT_EQ(applier->create("twostepapplier").result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }

    // The rows by brute force: the key (or every input field), the nearest centre and its
    // euclidean distance (NULL on Lomba); NULLs for the incomplete record.
    std::vector<std::string> Expected(bool extend) const {
        std::vector<std::string> rows;
        for (const Row& input : InputRows()) {
            Row row = extend ? input : Row{input[0]};
            if (input[2].kind() == FieldValue::Kind::Null) {
                row.push_back(FieldValue());
                row.push_back(FieldValue());
            } else {
                std::int64_t best = 0;
                double distance = 1e300;
                for (const auto& [cluster, centre] : centres) {
                    const double d =
                        std::hypot(input[1].asReal() - centre[0], input[2].asReal() - centre[1]);
                    if (d < distance) {
                        distance = d;
                        best = cluster;
                    }
                }
                row.push_back(best);
                row.push_back(lomba() ? FieldValue() : FieldValue(distance));
            }
            rows.push_back(Text(row));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::vector<std::string> Executed(TestComponent& applier) {
        EXPECT_EQ(applier.beginExecution().result, 0u) << describe(applier.getMessages().messages);
        const Records records =
            applier.readRecords(TestComponent::storagesOf(applier.getDataModel().text));
        EXPECT_EQ(records.end.result, 9u);
        EXPECT_EQ(applier.endExecution().result, 0u);
        std::vector<std::string> rows;
        for (const Row& row : records.rows)
            rows.push_back(Text(row));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    static std::vector<std::string> Sorted(const SqlRows& rows) {
        std::vector<std::string> out;
        for (const SqlRow& row : rows.rows)
            out.push_back(Text(row));
        std::sort(out.begin(), out.end());
        return out;
    }

    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::map<std::int64_t, std::vector<double>> centres;
    std::vector<sim::DbObject> baseline;
};

INSTANTIATE_TEST_SUITE_P(Databases, ApplyTwostep, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

// Both scorings give every record its nearest centre (and, on Corvane, its distance), with and
// without the input fields; the distance field is declared on both kinds; validation runs no
// scoring; nothing temporary is left.
TEST_P(ApplyTwostep, EachRecordGetsItsNearestCentre) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "extended" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        EXPECT_EQ(TestComponent::storagesOf(applier->getDataModel().text),
                  extend ? (std::vector<int>{1, 2, 2, 1, 2}) : (std::vector<int>{1, 1, 2}));
        EXPECT_EQ(Executed(*applier), Expected(extend));
        EXPECT_EQ(control().userObjects(), baseline);

        const TextResult answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u) << describe(applier->getMessages().messages);
        SqlRunner runner(dsn, kUser, kPassword);
        const SqlRunResult generated = runner.run(answer.text);
        ASSERT_TRUE(generated.ok) << generated.error;
        std::vector<std::string> columns = {"C_NO"};
        if (extend)
            columns = {"C_NO", "C_X1", "C_X2"};
        columns.push_back("$TS-Twostep");
        columns.push_back("$TSP-Twostep");
        EXPECT_EQ(generated.columns, columns);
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
    simodbc::Connection conn;
    conn.open(dsn, kUser, kPassword);
    simodbc::run(conn, std::string("CALL ") + (lomba() ? "TELM." : "crv..") +
                           "KMEANS('model=\"km\",intable=TRAIN,outtable=KM_OUT,id=ID,k=2,"
                           "maxiter=20,randseed=7')");
    simodbc::run(conn, "DROP TABLE KM_OUT");
    baseline = control().userObjects();
    for (const char* model : {"nosuch", "km"}) {
        SCOPED_TRACE(model);
        auto applier = Applier(ApplierSettings(false).set("tableName", model));
        EXPECT_EQ(applier->beginExecution().result, 1u);
        EXPECT_EQ(applier->getMessages().messages, (std::vector<Message>{Message::error(108)}));
        const std::vector<Message> live = applier->statusDetails();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].code, 100);
        EXPECT_EQ(live[0].parameters.at(1), "42S02");
        applier->endExecution();
        EXPECT_EQ(control().userObjects(), baseline);
    }
}
