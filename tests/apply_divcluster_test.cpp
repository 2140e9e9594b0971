// The divisive-clustering applier against the simulator, through the exports, on both kinds:
// the output names and data model, scoring on execution and the SQL-generation answer with the
// same rows, each record's node the one reached here by descending the stored tree to the
// nearer child (to a leaf or the level asked for) and its distance, the scoring call's
// parameters, the input view, refusals, a cancel after the scoring, and nothing temporary left.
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

const char* const kUser = "splitter";
const char* const kPassword = "dc-s3cret";

struct Sample {
    std::int64_t id;
    double x1;
    double x2;
};
// Four groups, two pairs far apart; the last records lie between them.
const Sample kSamples[] = {{11, 0, 0},   {12, 1, 0},    {13, 0, 20},   {14, 1, 21},  {15, 200, 0},
                           {16, 201, 1}, {17, 200, 20}, {18, 201, 21}, {19, 90, 12}, {20, 130, 9}};
const std::int64_t kIncompleteId = 21;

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
    {"Corvane", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};
void PrintTo(const Database& d, std::ostream* out) {
    *out << d.name;
}

struct Node {
    std::int64_t depth = 0;
    bool leaf = false;
    std::vector<double> centre;
};

}  // namespace

class ApplyDivCluster : public ::testing::TestWithParam<Database> {
protected:
    void SetUp() override {
        static int counter = 0;
        dsn = std::string("ADC") + GetParam().name + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, GetParam().kind, GetParam().version, sim::SimOptions{0, kPassword, true}));
        control().exec("CREATE TABLE SRC (C_NO INTEGER, C_X1 REAL, C_X2 REAL)");
        control().exec("CREATE TABLE TRAIN (ID INTEGER, X1 REAL, X2 REAL)");
        for (const Sample& s : kSamples) {
            char values[200];
            std::snprintf(values, sizeof values, "(%lld, %.17g, %.17g)",
                          static_cast<long long>(s.id), s.x1, s.x2);
            control().exec(std::string("INSERT INTO SRC VALUES ") + values);
            if (s.id < 19)
                control().exec(std::string("INSERT INTO TRAIN VALUES ") + values);
        }
        control().exec("INSERT INTO SRC VALUES (21, 3.0, NULL)");
        simodbc::Connection conn;
        conn.open(dsn, kUser, kPassword);
        simodbc::run(conn,
                     "CALL crv..DIVCLUSTER('model=\"dc\",intable=TRAIN,outtable=TRAIN_OUT,"
                     "id=ID,distance=euclidean,maxiter=30,maxdepth=2,minsplit=0,"
                     "randseed=7')");
        simodbc::run(conn, "DROP TABLE TRAIN_OUT");
        std::string nodeTable, centreTable;
        for (const auto& row :
             control().query("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = 'dc'")) {
            if (row[0]->ends_with("_NODES"))
                nodeTable = *row[0];
            if (row[0]->ends_with("_CENTERS"))
                centreTable = *row[0];
        }
        for (const auto& row :
             control().query("SELECT NODEID, DEPTH, LEAF FROM \"" + nodeTable + "\"")) {
            Node& node = nodes[std::stoll(*row[0])];
            node.depth = std::stoll(*row[1]);
            node.leaf = *row[2] == "1";
        }
        for (const auto& row : control().query("SELECT CLUSTERID, VALUE FROM \"" + centreTable +
                                               "\" ORDER BY CLUSTERID, SEQ"))
            nodes[std::stoll(*row[0])].centre.push_back(std::strtod(row[1]->c_str(), nullptr));
        ASSERT_EQ(nodes.size(), 7u);
        baseline = control().userObjects();
    }

    sim::SimControl& control() { return db->control(); }

    Settings ApplierSettings(bool extend, const std::string& level = "") const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", dsn)
                                        .set("userName", kUser)
                                        .set("password", kPassword))
            .set("tableName", "dc")
            .set("IDField", "CUSTNO")
            .set("IDStorage", "integer")
            .set("distanceMeasure", "")
            .set("level", level)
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
        EXPECT_EQ(applier->create("divclusterapplier").result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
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

    // The logged scoring calls: the procedure, then the parameters (the tables drawn as "?").
    std::vector<std::vector<std::string>> ScoringCalls() {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : control().log()) {
            if (call.procedure.find("PREDICT_DIVCLUSTER") == std::string::npos)
                continue;
            std::vector<std::string> names = {call.procedure};
            for (const crvsim::Parameter& p : call.params)
                names.push_back(p.name + "=" +
                                (p.name == "intable" || p.name == "outtable" ? "?" : p.value));
            calls.push_back(names);
        }
        return calls;
    }

    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::map<std::int64_t, Node> nodes;
    std::vector<sim::DbObject> baseline;
};

INSTANTIATE_TEST_SUITE_P(Databases, ApplyDivCluster, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

// Both scorings give every record its node and distance, at the leaves and at a level, with and
// without the input fields; the generated input is a view on both kinds; validation runs no
// scoring; nothing temporary is left.
TEST_P(ApplyDivCluster, EachRecordGetsTheNodeOfItsDescent) {
    for (const bool extend : {false, true})
        for (const auto& [level, depth] :
             std::vector<std::pair<std::string, std::int64_t>>{{"", 99}, {"1", 1}}) {
            SCOPED_TRACE(std::string(extend ? "extended" : "key only") + ", level '" + level + "'");
            auto applier = Applier(ApplierSettings(extend, level));
            EXPECT_EQ(TestComponent::storagesOf(applier->getDataModel().text),
                      extend ? (std::vector<int>{1, 2, 2, 1, 2}) : (std::vector<int>{1, 1, 2}));
            EXPECT_EQ(Executed(*applier), Expected(extend, depth));
            EXPECT_EQ(control().userObjects(), baseline);

            const TextResult answer = applier->getSQLGeneration();
            ASSERT_EQ(answer.result, 0u);
            const ParsedSqlGeneration parsed = parseSqlGeneration(answer.text);
            ASSERT_FALSE(parsed.preSql.empty());
            EXPECT_EQ(parsed.preSql[0].execute.rfind("CREATE VIEW", 0), 0u)
                << parsed.preSql[0].execute;
            const SqlRunResult generated = RunAnswer(*applier);
            ASSERT_TRUE(generated.ok) << generated.error;
            std::vector<std::string> columns = {"C_NO"};
            if (extend)
                columns = {"C_NO", "C_X1", "C_X2"};
            columns.push_back("$DC-Div-Cluster");
            columns.push_back("$DCD-Div-Cluster");
            EXPECT_EQ(generated.columns, columns);
            EXPECT_EQ(Sorted(generated), Expected(extend, depth));
            EXPECT_EQ(control().userObjects(), baseline);

            control().clearLog();
            const SqlRunResult validated = RunAnswer(*applier, SqlRunMode::Validate);
            ASSERT_TRUE(validated.ok) << validated.error;
            EXPECT_TRUE(validated.rows.empty());
            EXPECT_TRUE(ScoringCalls().empty());
            EXPECT_EQ(control().userObjects(), baseline);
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
        EXPECT_EQ(applier->beginExecution().result, 1u);
        EXPECT_EQ(applier->getMessages().messages, (std::vector<Message>{Message::error(108)}));
        const std::vector<Message> live = applier->statusDetails();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].code, 100);
        EXPECT_EQ(live[0].parameters.at(1), c.state);
        applier->endExecution();
        EXPECT_EQ(control().userObjects(), baseline);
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
