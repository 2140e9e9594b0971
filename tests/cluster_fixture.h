// The fixtures of the clustering tests (K-means, two-step, divisive): the
// database a test runs on, the simulator's procedures called over ODBC, and a
// builder or an applier driven through the exports of the test host over a
// small two-column data set. After each step the simulator must hold no
// object beyond the ones the test made itself.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cluster_reference.h"
#include "support/row_text.h"
#include "support/simenv.h"
#include "support/simodbc.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace clustertest {

using testhost::DataModel;
using testhost::FieldValue;
using testhost::Message;
using testhost::Result;
using testhost::Settings;
using testhost::SqlGeneration;
using testhost::TestComponent;
using testhost::TestHost;

// Where a test runs.
struct Database {
    const char* name;  // test-name suffix
    sim::Kind kind;
    sim::SimVersion version;
};

// Printed by name, also a family's own form that adds to it.
template <class Form>
requires std::derived_from<Form, Database>
void PrintTo(const Form& form, std::ostream* out) {
    *out << form.name;
}

// The test-name suffix of a parameter with a `name`.
struct ParamName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

inline std::string Prefix(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "TELM." : "crv..";
}

// A logged call as name=value pairs, the table names drawn by the component
// as "?"; the procedure first when asked.
inline std::vector<std::string> CallText(const crvsim::control::LoggedStatement& call,
                                         bool procedure) {
    std::vector<std::string> out;
    if (procedure)
        out.push_back(call.procedure);
    for (const crvsim::Parameter& p : call.params)
        out.push_back(p.name + "=" + (p.name == "intable" || p.name == "outtable" ? "?" : p.value));
    return out;
}

// The logged calls whose procedure name contains `part`.
inline std::vector<crvsim::control::LoggedStatement> CallsOf(sim::SimControl& control,
                                                             const std::string& part) {
    std::vector<crvsim::control::LoggedStatement> out;
    for (const auto& call : control.log())
        if (call.procedure.find(part) != std::string::npos)
            out.push_back(call);
    return out;
}

inline Query QueryOf(sim::SimControl& control) {
    return [&control](const std::string& sql) { return control.query(sql); };
}

// ---- The simulator's procedures over ODBC ----

// A point of the procedure tests; `group` is the one the fixture placed it in.
struct Point {
    int id;
    double x, y;
    int group = 0;
};

inline const Point& PointOf(const std::vector<Point>& points, int id) {
    return *std::find_if(points.begin(), points.end(), [&](const Point& p) { return p.id == id; });
}

inline Query QueryOf(simodbc::Connection& conn) {
    return [&conn](const std::string& sql) { return simodbc::query(conn, sql); };
}

// Table `table` (`key` INTEGER, X REAL, Y REAL) holding `points`.
inline void Load(simodbc::Connection& conn, const std::string& table, const std::string& key,
                 const std::vector<Point>& points) {
    simodbc::run(conn, "CREATE TABLE " + table + " (" + key + " INTEGER, X REAL, Y REAL)");
    for (const Point& p : points)
        simodbc::run(conn, "INSERT INTO " + table + " VALUES (" + std::to_string(p.id) + ", " +
                               std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
}

// A refused call: its parameters, the state and a text the message names.
struct Refusal {
    std::string params;
    const char* state;
    const char* names;
};

// A fresh database of the parameter's kind and a connection to it.
template <class Param>
class SimdbCluster : public ::testing::TestWithParam<Param> {
protected:
    void Open(const std::string& prefix) {
        static int counter = 0;
        db.emplace(sim::SimDatabase::create(prefix + std::to_string(++counter),
                                            this->GetParam().kind, this->GetParam().version));
        conn = std::make_unique<simodbc::Connection>();
        conn->open(db->dsn());
    }
    void TearDown() override { conn.reset(); }

    bool lomba() const { return this->GetParam().kind == sim::Kind::Lomba; }
    std::string Procedure(const std::string& name) const {
        return Prefix(this->GetParam().kind) + name;
    }
    // The name Call uses; a family called "crv.." on both kinds says so.
    virtual std::string Called(const std::string& name) const { return Procedure(name); }

    // The call's first diagnostic with its return code.
    std::pair<SQLRETURN, simodbc::Diag> Call(const std::string& procedure,
                                             const std::string& params) {
        simodbc::Statement s(*conn);
        const SQLRETURN rc = s.exec("CALL " + Called(procedure) + "('" + params + "')");
        return {rc, rc == SQL_SUCCESS ? simodbc::Diag{} : s.diag()};
    }

    void Load(const std::string& table, const std::string& key, const std::vector<Point>& points) {
        clustertest::Load(*conn, table, key, points);
    }
    std::string TableOf(const std::string& model, const std::string& suffix) {
        return clustertest::TableOf(QueryOf(*conn), model, suffix);
    }
    Centres CentresOf(const std::string& model) {
        return clustertest::CentresOf(QueryOf(*conn), model);
    }
    std::vector<simodbc::Row> ModelTables(const std::string& model) {
        return simodbc::query(
            *conn, "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" + model + "'");
    }

    // The scoring output T_SCORE holds `count` rows; row 99, whose input has
    // a NULL, has neither cluster nor distance; `check` sees every other row.
    void ForEachScored(std::size_t count,
                       const std::function<void(int id, const simodbc::Row& row)>& check) {
        const auto scored = simodbc::query(*conn, "SELECT ID, CLUSTER_ID, DISTANCE FROM T_SCORE");
        ASSERT_EQ(scored.size(), count);
        for (const simodbc::Row& row : scored) {
            const int id = std::stoi(*row[0]);
            if (id == 99) {
                EXPECT_FALSE(row[1]);
                EXPECT_FALSE(row[2]);
                continue;
            }
            check(id, row);
        }
    }

    // A table with a text column and a taken output name, for the refusals.
    void CreateRefusalTables(const std::string& key) {
        simodbc::run(*conn, "CREATE TABLE T_TEXT (" + key + " INTEGER, X REAL, NAME TEXT)");
        simodbc::run(*conn, "INSERT INTO T_TEXT VALUES (1, 2, 'abc')");
        simodbc::run(*conn, "CREATE TABLE T_TAKEN (A INTEGER)");
        before = db->control().userObjects();
    }

    // Each case is refused naming its cause and leaves nothing; without
    // `modelKept`, model M does not exist after it.
    void ExpectRefusals(const std::string& procedure, const std::vector<Refusal>& cases,
                        const std::string& suffix = "", bool modelKept = false) {
        for (const Refusal& c : cases) {
            SCOPED_TRACE(c.params);
            const auto [rc, diag] = Call(procedure, c.params + suffix);
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(diag.state, c.state) << diag.message;
            EXPECT_NE(diag.message.find(c.names), std::string::npos) << diag.message;
            EXPECT_EQ(db->control().userObjects(), before);
            if (!modelKept) {
                EXPECT_FALSE(db->control().modelExists("M"));
            }
        }
    }

    // Scoring T_IN with each of `models` (missing, or of another algorithm) is
    // refused as no such model, naming it; nothing is left.
    void ExpectNoModelToScore(const std::string& procedure, const std::string& key,
                              const std::vector<const char*>& models) {
        for (const char* model : models) {
            const auto [rc, diag] = Call(
                procedure, std::string("model=") + model + ",intable=T_IN,outtable=T_S,id=" + key);
            EXPECT_EQ(diag.state, "42S02") << model;
            EXPECT_NE(diag.message.find(model), std::string::npos) << diag.message;
        }
        EXPECT_EQ(db->control().userObjects(), before);
    }

    // Dropping `model` removes every one of its `tables` and leaves what was before.
    void ExpectDropRemoves(const std::string& model, const std::vector<simodbc::Row>& tables) {
        simodbc::run(*conn, "CALL " + Procedure("DROP_MODEL") + "('model=" + model + "')");
        for (const simodbc::Row& row : tables)
            EXPECT_FALSE(db->control().exists(*row[0])) << *row[0];
        EXPECT_EQ(db->control().userObjects(), before);
    }

    std::optional<sim::SimDatabase> db;
    std::unique_ptr<simodbc::Connection> conn;
    std::vector<sim::DbObject> before;
};

// ---- Builders and appliers through the exports ----

// What a family's component tests use: the DSN prefix, the login, the
// component and the model it works on.
struct Family {
    const char* dsnPrefix;
    const char* user;
    const char* password;
    const char* component;
    const char* model;
};

// `samples` into `table` (three columns), in order.
inline void InsertSamples(sim::SimControl& control, const std::string& table,
                          const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
        char values[200];
        std::snprintf(values, sizeof values, "(%lld, %.17g, %.17g)", static_cast<long long>(s.id),
                      s.x1, s.x2);
        control.exec("INSERT INTO " + table + " VALUES " + values);
    }
}

// A database with the input records as table SRC (C_NO, C_X1, C_X2), and the
// host and login of a family's component.
class ClusterSite {
public:
    void OpenSite(const Database& database, const Family& family, std::vector<Sample> records) {
        static int counter = 0;
        kind = database.kind;
        who = family;
        samples = std::move(records);
        dsn = std::string(family.dsnPrefix) + database.name + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, database.kind, database.version, sim::SimOptions{0, family.password, true}));
        control().exec("CREATE TABLE SRC (C_NO INTEGER, C_X1 REAL, C_X2 REAL)");
        InsertSamples(control(), "SRC", samples);
    }

    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return kind == sim::Kind::Lomba; }

    // The settings every component of the family starts from.
    Settings ConnectionSettings() const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", dsn)
                                        .set("userName", who.user)
                                        .set("password", who.password))
            .set("tableName", who.model)
            .set("IDField", "CUSTNO");
    }

    static DataModel InputModel() {
        return DataModel()
            .field("CUSTNO", "integer", "continuous")
            .field("x1", "real", "continuous")
            .field("x2", "real", "continuous");
    }

    // The input's SQL over SRC, its password kept under "pw-key".
    SqlGeneration SourceSql() const {
        return SqlGeneration()
            .properties(dsn, who.user, "pw-key")
            .sql("SELECT \"C_NO\", \"C_X1\", \"C_X2\" FROM \"SRC\"")
            .binding("CUSTNO", "C_NO")
            .binding("x1", "C_X1")
            .binding("x2", "C_X2");
    }

    Centres StoredCentres() { return CentresOf(QueryOf(control()), who.model); }
    std::string ModelTable(const std::string& suffix) {
        return TableOf(QueryOf(control()), who.model, suffix);
    }

    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::vector<sim::DbObject> baseline;
    std::vector<Sample> samples;
    sim::Kind kind = sim::Kind::Corvane;
    Family who{};
};

// One builder over the samples, from records or from the SQL of SRC.
class ClusterBuild : public ClusterSite {
public:
    void Open(const Database& database, const Family& family, std::vector<Sample> records) {
        OpenSite(database, family, std::move(records));
        baseline = control().userObjects();
    }

    // The settings every builder of the family starts from.
    Settings BuildSettings() const {
        return ConnectionSettings().list("InputFieldList", {"x1", "x2"});
    }

    // Creates and configures the builder; SQL input when `sql` is given.
    // Cancel polls may be armed before the execution.
    void Prepare(Settings settings, const std::optional<SqlGeneration>& sql,
                 const DataModel& model = InputModel()) {
        component = std::make_unique<TestComponent>(host);
        if (sql)
            settings.setBool("moveDatatoConnection", false);
        component->setParameters(settings);
        component->setInputDataModel(model);
        ASSERT_EQ(component->create(who.component).result, 0u);
        ASSERT_EQ(component->configure().result, 0u);
        if (sql) {
            component->setInputSqlGeneration(*sql);
            component->setPassword("pw-key", who.password);
            ASSERT_EQ(component->getSQLGeneration().result, 0u);
        } else {
            std::vector<testhost::Row> rows;
            for (const Sample& s : samples)
                rows.push_back({s.id, s.x1, s.x2});
            component->setRecords(rows);
        }
        control().clearLog();
    }
    void Prepare(Settings settings, bool fromSql) {
        Prepare(std::move(settings), fromSql ? std::optional(SourceSql()) : std::nullopt);
    }
    Result Build(Settings settings, const std::optional<SqlGeneration>& sql = std::nullopt) {
        Prepare(std::move(settings), sql);
        return component->beginExecution();
    }
    Result Build(Settings settings, bool fromSql) {
        Prepare(std::move(settings), fromSql);
        return component->beginExecution();
    }

    std::vector<Message> Collected() { return component->getMessages().messages; }
    // The messages sent live, then the collected ones.
    std::vector<Message> AllMessages() {
        std::vector<Message> all = component->statusDetails();
        const std::vector<Message> collected = Collected();
        all.insert(all.end(), collected.begin(), collected.end());
        return all;
    }

    // The builder goes; nothing it made may stay.
    void End() {
        component.reset();
        EXPECT_EQ(control().userObjects(), baseline) << "left behind";
    }

    // A refused call: 106 collected, 100 live, result 1, no model; nothing left.
    void ExpectRefusedCall(const Result& built) {
        EXPECT_EQ(built.result, 1u);
        EXPECT_EQ(Collected(), (std::vector<Message>{Message::error(106)}));
        const std::vector<Message> live = component->statusDetails();
        ASSERT_FALSE(live.empty());
        EXPECT_EQ(live.back().code, 100);
        EXPECT_FALSE(control().modelExists(who.model));
        End();
    }

    // Two stored centres, the means of the samples' groups 0 and 1.
    void ExpectTwoGroups(const Centres& centres) {
        ASSERT_EQ(centres.size(), 2u);
        std::vector<std::vector<double>> found;
        for (const auto& [cluster, centre] : centres)
            found.push_back(centre);
        std::sort(found.begin(), found.end());
        const std::vector<std::vector<double>> means = {GroupMean(samples, 0),
                                                        GroupMean(samples, 1)};
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t j = 0; j < 2; ++j)
                EXPECT_NEAR(found[c][j], means[c][j], 1e-12);
    }
    // The PMML states a Cluster per centre with the size of kTwoGroups' group there.
    static void ExpectPmmlClusters(const std::string& file, const Centres& centres) {
        EXPECT_NE(file.find("<ClusteringModel"), std::string::npos) << file;
        for (const auto& [cluster, centre] : centres) {
            const std::string size = centre[0] < 10 ? "3" : "5";
            EXPECT_NE(
                file.find("<Cluster id=\"" + std::to_string(cluster) + "\" size=\"" + size + "\">"),
                std::string::npos)
                << file;
        }
    }

    std::unique_ptr<TestComponent> component;
};

inline std::vector<int> Codes(const std::vector<Message>& messages) {
    std::vector<int> codes;
    for (const Message& m : messages)
        codes.push_back(m.code);
    return codes;
}

// Whether a warning 116 names a query containing `part`.
inline bool Names116(const std::vector<Message>& messages, const std::string& part) {
    bool named = false;
    for (const Message& m : messages)
        named = named || (m.code == 116 && m.parameters.size() == 3 &&
                          m.parameters[2].find(part) != std::string::npos);
    return named;
}

// An applier over the samples uploaded as records and as the SQL of SRC;
// table TRAIN (ID, X1, X2) holds the training rows.
class ClusterApply : public ClusterSite {
public:
    static constexpr std::int64_t kNoTraining = -1;

    // `incompleteId` is the key of one more input record, without x2; only
    // the samples with a key below `trainBelow` (all by default) are trained on.
    void Open(const Database& database, const Family& family, std::vector<Sample> records,
              std::int64_t incompleteId, std::int64_t trainBelow = kNoTraining) {
        OpenSite(database, family, std::move(records));
        incomplete = incompleteId;
        control().exec("CREATE TABLE TRAIN (ID INTEGER, X1 REAL, X2 REAL)");
        std::vector<Sample> training;
        std::copy_if(
            samples.begin(), samples.end(), std::back_inserter(training),
            [&](const Sample& s) { return trainBelow == kNoTraining || s.id < trainBelow; });
        InsertSamples(control(), "TRAIN", training);
        control().exec("INSERT INTO SRC VALUES (" + std::to_string(incomplete) + ", 3.0, NULL)");
    }

    // A connection with the family's login.
    std::unique_ptr<simodbc::Connection> Connect() const {
        auto conn = std::make_unique<simodbc::Connection>();
        conn->open(dsn, who.user, who.password);
        return conn;
    }

    // The family's settings up to the ones it adds; "InputFieldList" and
    // "ExtendDataModel" follow them.
    Settings ApplierSettings() const { return ConnectionSettings().set("IDStorage", "integer"); }
    static Settings& Inputs(Settings& settings, bool extend) {
        return settings.list("InputFieldList", {"x1", "x2"}).setBool("ExtendDataModel", extend);
    }

    std::vector<testhost::Row> InputRows() const {
        std::vector<testhost::Row> rows;
        for (const Sample& s : samples)
            rows.push_back({s.id, s.x1, s.x2});
        rows.push_back({incomplete, 3.0, FieldValue()});
        return rows;
    }

    std::unique_ptr<TestComponent> Applier(const Settings& settings) {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setParameters(settings);
        applier->setInputDataModel(InputModel());
        applier->setInputSqlGeneration(SourceSql());
        applier->setRecords(InputRows());
        applier->setPassword("pw-key", who.password);
        EXPECT_EQ(applier->create(who.component).result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }

    // The rows by brute force: the key (or every input field), the nearest
    // centre and its euclidean distance (NULL without `distance`); NULLs for
    // the incomplete record.
    std::vector<std::string> ExpectedNearest(const Centres& centres, bool extend,
                                             bool distance = true) const {
        std::vector<std::string> rows;
        for (const testhost::Row& input : InputRows()) {
            testhost::Row row = extend ? input : testhost::Row{input[0]};
            if (input[2].kind() == FieldValue::Kind::Null) {
                row.push_back(FieldValue());
                row.push_back(FieldValue());
            } else {
                const auto [best, d] = Nearest(centres, input[1].asReal(), input[2].asReal());
                row.push_back(best);
                row.push_back(distance ? FieldValue(d) : FieldValue());
            }
            rows.push_back(testsupport::Text(row));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The scoring on execution: the rows read, as sorted text.
    std::vector<std::string> Executed(TestComponent& applier) {
        EXPECT_EQ(applier.beginExecution().result, 0u)
            << testhost::describe(applier.getMessages().messages);
        const testhost::Records records =
            applier.readRecords(TestComponent::storagesOf(applier.getDataModel().text));
        EXPECT_EQ(records.end.result, 9u);
        EXPECT_EQ(applier.endExecution().result, 0u);
        std::vector<std::string> rows;
        for (const testhost::Row& row : records.rows)
            rows.push_back(testsupport::Text(row));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The host's run of a fresh SQL-generation answer.
    testhost::SqlRunResult RunAnswer(TestComponent& applier,
                                     testhost::SqlRunMode mode = testhost::SqlRunMode::Execute) {
        const testhost::TextResult answer = applier.getSQLGeneration();
        EXPECT_EQ(answer.result, 0u) << testhost::describe(applier.getMessages().messages);
        testhost::SqlRunner runner(dsn, who.user, who.password);
        return runner.run(answer.text, mode);
    }

    static std::vector<std::string> Sorted(const testhost::SqlRows& rows) {
        std::vector<std::string> out;
        for (const testhost::SqlRow& row : rows.rows)
            out.push_back(testsupport::Text(row));
        std::sort(out.begin(), out.end());
        return out;
    }

    // The output's storages (the key or every input, then the cluster and the
    // distance) and the scoring on execution giving `expected`; nothing left.
    void ExpectExecuted(TestComponent& applier, bool extend,
                        const std::vector<std::string>& expected) {
        EXPECT_EQ(TestComponent::storagesOf(applier.getDataModel().text),
                  extend ? (std::vector<int>{1, 2, 2, 1, 2}) : (std::vector<int>{1, 1, 2}));
        EXPECT_EQ(Executed(applier), expected);
        EXPECT_EQ(control().userObjects(), baseline);
    }

    // The columns of a run of the answer: the key (or every input), then the
    // cluster and distance fields.
    static std::vector<std::string> AnswerColumns(bool extend, const std::string& cluster,
                                                  const std::string& distance) {
        std::vector<std::string> columns = {"C_NO"};
        if (extend)
            columns = {"C_NO", "C_X1", "C_X2"};
        columns.push_back(cluster);
        columns.push_back(distance);
        return columns;
    }

    // The answer run by the host gives `expected` under `columns`; validated,
    // it gives no rows and calls no `scoring` procedure; nothing left.
    void ExpectAnswered(TestComponent& applier, const std::vector<std::string>& columns,
                        const std::vector<std::string>& expected, const std::string& scoring) {
        const testhost::SqlRunResult generated = RunAnswer(applier);
        ASSERT_TRUE(generated.ok) << generated.error;
        EXPECT_EQ(generated.columns, columns);
        EXPECT_EQ(Sorted(generated), expected);
        EXPECT_EQ(control().userObjects(), baseline);

        control().clearLog();
        const testhost::SqlRunResult validated = RunAnswer(applier, testhost::SqlRunMode::Validate);
        ASSERT_TRUE(validated.ok) << validated.error;
        EXPECT_TRUE(validated.rows.empty());
        EXPECT_TRUE(CallsOf(control(), scoring).empty());
        EXPECT_EQ(control().userObjects(), baseline);
    }

    // A refused scoring: 108 collected, 100 live with the procedure's
    // `state`; nothing left.
    void ExpectRefusedScoring(TestComponent& applier, const std::string& state) {
        EXPECT_EQ(applier.beginExecution().result, 1u);
        EXPECT_EQ(applier.getMessages().messages, (std::vector<Message>{Message::error(108)}));
        const std::vector<Message> live = applier.statusDetails();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].code, 100);
        EXPECT_EQ(live[0].parameters.at(1), state);
        applier.endExecution();
        EXPECT_EQ(control().userObjects(), baseline);
    }

    std::int64_t incomplete = 0;
};

}  // namespace clustertest
