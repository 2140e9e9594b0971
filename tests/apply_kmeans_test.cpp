// The K-means applier against the simulator, through the exports: the output names and data
// model, scoring on execution and the SQL-generation answer (execute and validation runs), each
// record's cluster the nearest centre of the stored model by brute force, the scoring call's
// parameters per package form, 125, the procedure's refusals, and nothing temporary left.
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
const char* const kPassword = "km-s3cret";

struct Sample {
    std::int64_t id;
    double x1;
    double x2;
};
// Two groups far apart, and a record without x2.
const Sample kSamples[] = {{11, 0.5, 1}, {12, 1.0, 0}, {13, 0, 0.5}, {14, 20, 21},
                           {15, 21, 20}, {16, 20.5, 19}, {17, 1.5, 1.5}};
const std::int64_t kIncompleteId = 18;

std::vector<Row> InputRows() {
    std::vector<Row> rows;
    for (const Sample& s : kSamples)
        rows.push_back({s.id, s.x1, s.x2});
    rows.push_back({kIncompleteId, 3.0, FieldValue()});
    return rows;
}

DataModel InputModel() {
    return DataModel()
        .field("CUSTNO", "integer", "continuous")
        .field("x1", "real", "continuous")
        .field("x2", "real", "continuous");
}

using testsupport::Number;
using testsupport::Text;

struct Database {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
};
const Database kDatabases[] = {
    {"Corvane", sim::Kind::Corvane, "3.0.2"},
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()},
    {"Corvane25", sim::Kind::Corvane, "2.5"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

void PrintTo(const Database& d, std::ostream* out) {
    *out << d.name;
}

}  // namespace

class ApplyKMeans : public ::testing::TestWithParam<Database> {
protected:
    void SetUp() override {
        static int counter = 0;
        dsn = std::string("AKM") + GetParam().name + std::to_string(++counter);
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
        simodbc::run(conn, std::string("CALL ") + (lomba() ? "TELM." : "crv..") +
                               "KMEANS('model=\"km\",intable=TRAIN,outtable=TRAIN_OUT,id=ID,k=2,"
                               "maxiter=20,randseed=7')");
        simodbc::run(conn, "DROP TABLE TRAIN_OUT");
        for (const auto& row : control().query("SELECT CLUSTERID, VALUE FROM \"" +
                                               TableOf("CENTERS") + "\" ORDER BY CLUSTERID, SEQ"))
            centres[std::stoll(*row[0])].push_back(std::strtod(row[1]->c_str(), nullptr));
        ASSERT_EQ(centres.size(), 2u);
        baseline = control().userObjects();
    }

    std::string TableOf(const std::string& suffix) {
        for (const auto& row :
             control().query("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = 'km'"))
            if (row[0]->ends_with(suffix))
                return *row[0];
        return "<none>";
    }

    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return GetParam().kind == sim::Kind::Lomba; }

    Settings ApplierSettings(bool extend, const std::string& distance = "") const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", dsn)
                                        .set("userName", kUser)
                                        .set("password", kPassword))
            .set("tableName", "km")
            .set("IDField", "CUSTNO")
            .set("IDStorage", "integer")
            .set("distanceMeasure", distance)
            .list("InputFieldList", {"x1", "x2"})
            .setBool("ExtendDataModel", extend);
    }

    std::unique_ptr<TestComponent> Applier(const Settings& settings) {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setParameters(settings);
        applier->setInputDataModel(InputModel());
        applier->setInputSqlGeneration(SqlGeneration()
                                           .properties(dsn, kUser, "pw-key")
                                           .sql("SELECT \"C_NO\", \"C_X1\", \"C_X2\" FROM \"SRC\"")
                                           .binding("CUSTNO", "C_NO")
                                           .binding("x1", "C_X1")
                                           .binding("x2", "C_X2"));
        applier->setRecords(InputRows());
        applier->setPassword("pw-key", kPassword);
        EXPECT_EQ(applier->create("kmeansapplier").result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }

    // The rows by brute force: the key (or every input field), the nearest centre and its
    // euclidean distance; NULLs for the incomplete record.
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
                row.push_back(distance);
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

    SqlRunResult RunAnswer(TestComponent& applier, SqlRunMode mode = SqlRunMode::Execute) {
        const TextResult answer = applier.getSQLGeneration();
        EXPECT_EQ(answer.result, 0u) << describe(applier.getMessages().messages);
        SqlRunner runner(dsn, kUser, kPassword);
        return runner.run(answer.text, mode);
    }

    static std::vector<std::string> Sorted(const SqlRows& rows) {
        std::vector<std::string> out;
        for (const SqlRow& row : rows.rows)
            out.push_back(Text(row));
        std::sort(out.begin(), out.end());
        return out;
    }

    // The parameter names of the logged scoring calls.
    std::vector<std::vector<std::string>> ScoringCalls() {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : control().log()) {
            if (call.procedure.find("PREDICT_KMEANS") == std::string::npos)
                continue;
            std::vector<std::string> names;
            for (const crvsim::Parameter& p : call.params)
                names.push_back(p.name + "=" + (p.name == "distance" ? p.value : "?"));
            calls.push_back(names);
        }
        return calls;
    }

    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::map<std::int64_t, std::vector<double>> centres;
    std::vector<sim::DbObject> baseline;
};

INSTANTIATE_TEST_SUITE_P(Databases, ApplyKMeans, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

// Both scorings give every record its nearest centre and distance, with and without the input
// fields; validation runs no scoring; nothing temporary is left.
TEST_P(ApplyKMeans, EachRecordGetsItsNearestCentre) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "extended" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        EXPECT_EQ(TestComponent::storagesOf(applier->getDataModel().text),
                  extend ? (std::vector<int>{1, 2, 2, 1, 2}) : (std::vector<int>{1, 1, 2}));
        EXPECT_EQ(Executed(*applier), Expected(extend));
        EXPECT_EQ(control().userObjects(), baseline);

        const SqlRunResult generated = RunAnswer(*applier);
        ASSERT_TRUE(generated.ok) << generated.error;
        std::vector<std::string> columns = {"C_NO"};
        if (extend)
            columns = {"C_NO", "C_X1", "C_X2"};
        columns.push_back("$KM-K-Means");
        columns.push_back("$KMD-K-Means");
        EXPECT_EQ(generated.columns, columns);
        EXPECT_EQ(Sorted(generated), Expected(extend));
        EXPECT_EQ(control().userObjects(), baseline);

        control().clearLog();
        const SqlRunResult validated = RunAnswer(*applier, SqlRunMode::Validate);
        ASSERT_TRUE(validated.ok) << validated.error;
        EXPECT_TRUE(validated.rows.empty());
        EXPECT_TRUE(ScoringCalls().empty());
        EXPECT_EQ(control().userObjects(), baseline);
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
