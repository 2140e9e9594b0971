// The time-series applier through the exports: its output data model, the
// forecast query inside the host's statement and on execution, the rows both
// give over a model's forecast and interpolated tables, its refusals and
// cancels. The model tables here are made by the test (the applier relies on
// their names and columns only), so the rows are known exactly.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "timeseries_fixture.h"

namespace tstest {
namespace {

using Cells = std::vector<std::optional<double>>;

// The four combinations of history and interpolation, with and without a
// series field.
struct Shape {
    bool history;
    bool interpolated;
    bool by;
};

const Shape kShapes[] = {
    {false, false, false}, {false, true, false}, {true, false, false}, {true, true, false},
    {false, false, true},  {false, true, true},  {true, false, true},  {true, true, true},
};

std::string ShapeName(const Shape& s) {
    return std::string(s.history ? "History" : "NoHistory") +
           (s.interpolated ? "Interpolated" : "") + (s.by ? "ByField" : "");
}

// Series 1 and 2 with a repeated observation (one row after the UNION) and a
// NULL target in series 1.
const std::vector<Point> kHistory = {
    {1, 1, 1.0},  {1, 2, 2.0},  {1, 3, std::nullopt}, {1, 4, 4.0},  {1, 4, 4.0},
    {2, 1, 10.0}, {2, 2, 20.0}, {2, 3, 30.0},         {2, 4, 40.0},
};
struct Stored {
    std::int64_t series;
    std::int64_t time;
    double value;
};
const Stored kForecasts[] = {{1, 5, 5.25}, {1, 6, 6.5}, {2, 5, 50.125}};
const Stored kInterpolated[] = {{1, 3, 3.0}};

class ApplyTimeseries : public TimeseriesTest {
protected:
    // The model's two tables, as the build procedure leaves them.
    void SeedModel(const std::string& model = kModel) {
        const std::string forecast = "CRV_META_" + model + "_FORECAST";
        const std::string interpolated = "CRV_META_" + model + "_INTERPOLATED";
        control().exec("CREATE TABLE \"" + forecast +
                       "\" (TSID BIGINT, TIME BIGINT, FORECAST DOUBLE PRECISION)");
        for (const Stored& f : kForecasts) {
            control().exec("INSERT INTO \"" + forecast + "\" VALUES (" + std::to_string(f.series) +
                           ", " + std::to_string(f.time) + ", " + Number(f.value) + ")");
        }
        control().exec("CREATE TABLE \"" + interpolated +
                       "\" (TSID BIGINT, TIME BIGINT, INTERPOLATED DOUBLE PRECISION)");
        for (const Stored& i : kInterpolated) {
            control().exec("INSERT INTO \"" + interpolated + "\" VALUES (" +
                           std::to_string(i.series) + ", " + std::to_string(i.time) + ", " +
                           Number(i.value) + ")");
        }
        own.push_back(forecast);
        own.push_back(interpolated);
    }

    Settings Applier(const Shape& s) const {
        return ApplierSettings(s.history, s.interpolated, s.by)
            .list("InputFieldList", {"G", "T", "Y"});
    }

    TestComponent& MakeApplier(const Settings& settings) {
        TestComponent& applier = Make("timeseriesapplier", settings);
        applier.setRecords(Rows(kHistory));
        applier.setInputSqlGeneration(SourceSql());
        return applier;
    }

    // Execution and every record read by the data model's storages.
    Records Execute(TestComponent& applier) {
        const Result run = applier.beginExecution();
        EXPECT_EQ(run.result, 0u) << testhost::describe(applier.getMessages().messages);
        return applier.readRecords(TestComponent::storagesOf(applier.getDataModel().text));
    }

    // The rows of the shape, computed here: forecast rows, history rows (by
    // the series field or 1), interpolated rows; no duplicate.
    static std::vector<Cells> Expected(const Shape& s) {
        const bool interpolate = s.history && s.interpolated;
        std::vector<Cells> rows;
        for (const Stored& f : kForecasts) {
            Cells row = {double(f.series), double(f.time)};
            if (s.history) {
                row.push_back(std::nullopt);
            }
            if (interpolate) {
                row.push_back(std::nullopt);
            }
            row.push_back(f.value);
            rows.push_back(row);
        }
        if (s.history) {
            for (const Point& p : kHistory) {
                Cells row = {s.by ? double(p.series) : 1.0, double(p.time), p.value};
                if (interpolate) {
                    row.push_back(std::nullopt);
                }
                row.push_back(std::nullopt);
                if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
                    rows.push_back(row);
                }
            }
        }
        if (interpolate) {
            for (const Stored& i : kInterpolated) {
                rows.push_back(
                    {double(i.series), double(i.time), std::nullopt, i.value, std::nullopt});
            }
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    static std::vector<Cells> Sorted(std::vector<Cells> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static std::vector<Cells> FromRecords(const std::vector<Row>& rows) {
        std::vector<Cells> out;
        for (const Row& row : rows) {
            Cells cells;
            for (const FieldValue& v : row) {
                if (v.isNull()) {
                    cells.push_back(std::nullopt);
                } else if (v.kind() == FieldValue::Kind::Integer) {
                    cells.push_back(double(v.asInteger()));
                } else {
                    cells.push_back(v.asReal());
                }
            }
            out.push_back(cells);
        }
        return Sorted(out);
    }
    static std::vector<Cells> FromSql(const std::vector<testhost::SqlRow>& rows) {
        std::vector<Cells> out;
        for (const testhost::SqlRow& row : rows) {
            Cells cells;
            for (const testhost::SqlValue& v : row) {
                cells.push_back(v ? std::optional<double>(testhost::asDouble(v))
                                  : std::optional<double>());
            }
            out.push_back(cells);
        }
        return Sorted(out);
    }
};

// ---------------------------------------------------------------------------
// Output data model

using Fields = std::vector<std::pair<std::string, std::string>>;

class DataModelShape : public ApplyTimeseries, public ::testing::WithParamInterface<Shape> {};

TEST_P(DataModelShape, DeclaresTheQueryColumns) {
    const Shape& s = GetParam();
    Open();
    // The scoring group never numbers the names; the target's storage only
    // reaches HISTORY.
    TestComponent& applier =
        MakeApplier(Applier(s).setInt("ScoringGroup", 5).set("TargetStorage", "integer"));
    const testhost::TextResult answer = applier.getDataModel();
    ASSERT_EQ(answer.result, 0u);
    const DataModel model = DataModel::parse(answer.text);
    Fields fields;
    for (const testhost::Field& f : model.fields()) {
        fields.emplace_back(f.name, f.storageName);
    }
    Fields expected = {{"TSID", s.by ? "integer" : "real"}, {"TIME", "integer"}};
    if (s.history) {
        expected.emplace_back("HISTORY", "integer");
    }
    if (s.history && s.interpolated) {
        expected.emplace_back("$TS-INTERPOLATED", "real");
    }
    expected.emplace_back("$TS-FORECAST", "real");
    EXPECT_EQ(fields, expected);
    EXPECT_NE(answer.text.find("count=\"" + std::to_string(expected.size()) + "\""),
              std::string::npos)
        << answer.text;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DataModelShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return ShapeName(info.param);
                         });

// ---------------------------------------------------------------------------
// The query, inside the host's statement and on execution

struct QueryCase {
    Shape shape;
    // The query with H for the quoted history table.
    const char* query;
};

const QueryCase kQueries[] = {
    {{false, false, false},
     "SELECT T0.TSID, T0.TIME, T0.FORECAST AS \"$TS-FORECAST\" FROM \"CRV_META_M_FORECAST\" T0"},
    {{false, true, true},
     "SELECT T0.TSID, T0.TIME, T0.FORECAST AS \"$TS-FORECAST\" FROM \"CRV_META_M_FORECAST\" T0"},
    {{true, false, false},
     "SELECT T0.TSID, T0.TIME, NULL AS HISTORY, T0.FORECAST AS \"$TS-FORECAST\" FROM "
     "\"CRV_META_M_FORECAST\" T0 UNION SELECT 1, T1.\"T\" AS TIME, T1.\"Y\" AS HISTORY, NULL AS "
     "FORCAST FROM H T1 "},
    {{true, false, true},
     "SELECT T0.TSID, T0.TIME, NULL AS HISTORY, T0.FORECAST AS \"$TS-FORECAST\" FROM "
     "\"CRV_META_M_FORECAST\" T0 UNION SELECT T1.\"G\" AS TSID, T1.\"T\" AS TIME, T1.\"Y\" AS "
     "HISTORY, NULL AS FORCAST FROM H T1 "},
    {{true, true, false},
     "SELECT T0.TSID, T0.TIME, NULL AS HISTORY, NULL AS \"$TS-INTERPOLATED\", T0.FORECAST AS "
     "\"$TS-FORECAST\" FROM \"CRV_META_M_FORECAST\" T0 UNION SELECT 1, T1.\"T\" AS TIME, T1.\"Y\" "
     "AS HISTORY, NULL AS INTERPOLATED, NULL AS FORCAST FROM H T1 UNION SELECT T2.TSID, T2.TIME, "
     "NULL AS HISTORY, T2.INTERPOLATED, NULL AS FORCAST FROM \"CRV_META_M_INTERPOLATED\" T2 "},
    {{true, true, true},
     "SELECT T0.TSID, T0.TIME, NULL AS HISTORY, NULL AS \"$TS-INTERPOLATED\", T0.FORECAST AS "
     "\"$TS-FORECAST\" FROM \"CRV_META_M_FORECAST\" T0 UNION SELECT T1.\"G\" AS TSID, T1.\"T\" AS "
     "TIME, T1.\"Y\" AS HISTORY, NULL AS INTERPOLATED,NULL AS FORCAST FROM H T1 UNION SELECT "
     "T2.TSID, T2.TIME, NULL AS HISTORY, T2.INTERPOLATED, NULL AS FORCAST FROM "
     "\"CRV_META_M_INTERPOLATED\" T2 "},
};

std::string WithHistoryTable(std::string query, const std::string& table) {
    const std::size_t at = query.find(" FROM H T1");
    if (at != std::string::npos) {
        query.replace(at + 6, 1, table);
    }
    return query;
}

class QueryText : public ApplyTimeseries, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryText, GenerationAndExecutionRunTheQuery) {
    const QueryCase& c = GetParam();
    Open();
    for (bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "no ExtendDataModel");
        // The model M is not there: only the texts are checked here.
        TestComponent& applier =
            MakeApplier(Applier(c.shape).set("tableName", "M").setBool("ExtendDataModel", extend));
        const testhost::TextResult answer = applier.getSQLGeneration();
        ASSERT_EQ(answer.result, 0u) << testhost::describe(applier.getMessages().messages);
        const testhost::ParsedSqlGeneration parsed = testhost::parseSqlGeneration(answer.text);
        if (!c.shape.history) {
            EXPECT_TRUE(parsed.preSql.empty());
            EXPECT_TRUE(parsed.postSql.empty());
            EXPECT_EQ(parsed.sql, c.query);
        } else {
            // The view over every bound column, created as drawn and dropped by
            // the fixed name (the same, as drawn names hold no dot).
            ASSERT_EQ(parsed.preSql.size(), 1u);
            ASSERT_EQ(parsed.postSql.size(), 1u);
            const std::string create = parsed.preSql[0].execute;
            EXPECT_EQ(parsed.preSql[0].validate, create);
            EXPECT_EQ(Blank(create),
                      "CREATE VIEW \"QX_\" AS (SELECT \"c_g\" AS \"G\", \"c_t\" AS \"T\", \"c_y\" "
                      "AS \"Y\" FROM (SELECT c_g, c_t, c_y FROM SRC) T0)");
            const std::string view = create.substr(12, create.find('"', 13) - 12 + 1);
            EXPECT_EQ(parsed.sql, WithHistoryTable(c.query, view));
            EXPECT_EQ(parsed.postSql[0].execute, "DROP VIEW " + view);
            EXPECT_EQ(parsed.postSql[0].validate, parsed.postSql[0].execute);
            EXPECT_EQ(parsed.statementChildren,
                      (std::vector<std::string>{"PreSql", "Sql", "Bindings", "PostSql"}));
        }

        control().clearLog();
        ASSERT_EQ(applier.beginExecution().result, 0u)
            << testhost::describe(applier.getMessages().messages);
        // The result select runs at the first fetch; the model is missing.
        EXPECT_EQ(applier.nextRecord().result, 1u);
        std::string uploaded;
        for (const std::string& statement : control().statements()) {
            if (statement.starts_with("CREATE TABLE ")) {
                uploaded = statement.substr(13, statement.find('"', 14) - 13 + 1);
            }
        }
        EXPECT_EQ(uploaded.empty(), !c.shape.history);
        std::string columns = "\"TSID\", \"TIME\"";
        if (c.shape.history) {
            columns += ", \"HISTORY\"";
        }
        if (c.shape.history && c.shape.interpolated) {
            columns += ", \"$TS-INTERPOLATED\"";
        }
        columns += ", \"$TS-FORECAST\"";
        const std::string select =
            "SELECT " + columns + " FROM (" +
            (c.shape.history ? WithHistoryTable(c.query, uploaded) : std::string(c.query)) + ")";
        const std::vector<std::string> statements = control().statements();
        EXPECT_NE(std::find(statements.begin(), statements.end(), select), statements.end())
            << select;
        applier.endExecution();
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, QueryText, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<QueryCase>& info) {
                             return ShapeName(info.param.shape);
                         });

// ---------------------------------------------------------------------------
// Rows

struct RowsCase {
    sim::Kind kind;
    Shape shape;
};

class RowsOfBothRoads : public ApplyTimeseries, public ::testing::WithParamInterface<RowsCase> {};

// The host's statement (execute run), its validation run and the execution
// give the rows the test computes; only the model's tables stay.
TEST_P(RowsOfBothRoads, MatchTheStoredAndHistoricalRows) {
    const RowsCase& c = GetParam();
    Open(c.kind);
    SeedModel();
    CreateSource(kHistory);
    TestComponent& applier = MakeApplier(Applier(c.shape));
    const std::vector<Cells> expected = Expected(c.shape);

    const testhost::TextResult answer = applier.getSQLGeneration();
    ASSERT_EQ(answer.result, 0u) << testhost::describe(applier.getMessages().messages);
    testhost::SqlRunner runner(db->dsn(), kUser, kPassword);
    const testhost::SqlRunResult run = runner.run(answer.text);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(FromSql(run.rows), expected);
    const testhost::SqlRunResult validation =
        runner.run(answer.text, testhost::SqlRunMode::Validate);
    ASSERT_TRUE(validation.ok) << validation.error;
    EXPECT_EQ(FromSql(validation.rows), expected);

    const Records records = Execute(applier);
    EXPECT_EQ(records.end.result, 9u);
    EXPECT_TRUE(records.faults.empty());
    EXPECT_EQ(FromRecords(records.rows), expected);
    // The uploaded history lives until the end of the execution.
    const std::size_t objects = control().userObjects().size();
    EXPECT_EQ(objects, own.size() + (c.shape.history ? 1u : 0u));
    EXPECT_EQ(applier.endExecution().result, 0u);
    EXPECT_EQ(control().userObjects().size(), own.size());
}

std::vector<RowsCase> RowsCases() {
    std::vector<RowsCase> out;
    for (sim::Kind k : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        for (const Shape& s : kShapes) {
            if (s.history || !s.interpolated) {
                out.push_back({k, s});
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RowsOfBothRoads, ::testing::ValuesIn(RowsCases()),
                         [](const ::testing::TestParamInfo<RowsCase>& info) {
                             return std::string(info.param.kind == sim::Kind::Lomba ? "Lomba"
                                                                                    : "Corvane") +
                                    ShapeName(info.param.shape);
                         });

// ---------------------------------------------------------------------------
// Refusals and cancels

enum class Road { Execution, Generation };

struct BadCase {
    const char* name;
    Road road;
    std::function<void(Settings&)> settings;
    bool withoutTargetBinding;  // the input's SQL binds no "Y"
    unsigned result;
    std::vector<int> codes;
    std::vector<std::string> parameters;  // of the first message
};

const BadCase kBadCases[] = {
    {"TargetNotUploaded",
     Road::Execution,
     [](Settings& s) {
         s.list("InputFieldList", {"G", "T"});
     },
     false,
     1,
     {111},
     {"Y"}},
    {"TimeNotUploaded",
     Road::Execution,
     [](Settings& s) {
         s.list("InputFieldList", {"G", "Y"});
     },
     false,
     1,
     {110},
     {"T"}},
    {"ByNotUploaded",
     Road::Execution,
     [](Settings& s) {
         s.list("InputFieldList", {"T", "Y"});
     },
     false,
     1,
     {110},
     {"G"}},
    {"TargetNotBound", Road::Generation, [](Settings&) {}, true, 1, {111}, {"Y"}},
    {"NoConnectionData",
     Road::Execution,
     [](Settings& s) { s.setBool("moveDatatoConnection", false); },
     false,
     1,
     {115},
     {}},
};

class BadInput : public ApplyTimeseries, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, IsRefusedBeforeAnythingIsMade) {
    const BadCase& c = GetParam();
    Open();
    Settings settings = Applier({true, true, true});
    c.settings(settings);
    TestComponent& applier = MakeApplier(settings);
    if (c.withoutTargetBinding) {
        const SqlGeneration input = SqlGeneration()
                                        .properties(db->dsn(), kUser, kPasswordKey)
                                        .sql("SELECT c_g, c_t FROM SRC")
                                        .binding("G", "c_g")
                                        .binding("T", "c_t");
        applier.setInputSqlGeneration(input);
    }
    const unsigned result = c.road == Road::Execution ? applier.beginExecution().result
                                                      : applier.getSQLGeneration().result;
    EXPECT_EQ(result, c.result);
    const std::vector<Message> messages = applier.getMessages().messages;
    EXPECT_EQ(Codes(messages), c.codes) << testhost::describe(messages);
    if (!messages.empty()) {
        EXPECT_EQ(messages[0].parameters, c.parameters);
    }
    for (const std::string& statement : control().statements()) {
        EXPECT_EQ(statement.find("CREATE "), std::string::npos) << statement;
    }
    applier.endExecution();
}

INSTANTIATE_TEST_SUITE_P(Refusals, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             return std::string(info.param.name);
                         });

// Without history the fields the query would read are not needed.
TEST_F(ApplyTimeseries, WithoutHistoryNeedsNoInputFields) {
    Open();
    SeedModel();
    TestComponent& applier = MakeApplier(Applier({false, true, true}).list("InputFieldList", {}));
    const Records records = Execute(applier);
    EXPECT_EQ(FromRecords(records.rows), Expected({false, true, true}));
    for (const std::string& statement : control().statements()) {
        EXPECT_FALSE(statement.starts_with("CREATE ")) << statement;
    }
}

// A model that is not there shows when the query runs: at the first fetch
// on execution, at the host's SELECT for the generated statement (whose
// drop still runs).
TEST_F(ApplyTimeseries, MissingModelShowsWhenTheQueryRuns) {
    Open();
    CreateSource(kHistory);
    TestComponent& applier = MakeApplier(Applier({true, false, false}));
    ASSERT_EQ(applier.beginExecution().result, 0u);
    EXPECT_EQ(applier.nextRecord().result, 1u);
    EXPECT_EQ(Codes(applier.getMessages().messages), std::vector<int>{109});
    EXPECT_EQ(Codes(applier.statusDetails()), std::vector<int>{100});
    applier.endExecution();

    const testhost::TextResult answer = applier.getSQLGeneration();
    ASSERT_EQ(answer.result, 0u);
    testhost::SqlRunner runner(db->dsn(), kUser, kPassword);
    const testhost::SqlRunResult run = runner.run(answer.text);
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.error.starts_with("Sql: ")) << run.error;
}

TEST_F(ApplyTimeseries, GenerationAnswerThatDoesNotFit) {
    Open();
    TestComponent& applier = MakeApplier(Applier({true, true, true}));
    const testhost::TextResult answer = applier.getSQLGenerationRaw(16);
    EXPECT_EQ(answer.result, 13u);
    EXPECT_EQ(answer.status, 240001);
}

struct CancelCase {
    const char* name;
    std::function<void(TestComponent&)> arm;
};

const CancelCase kCancels[] = {
    {"AfterConnecting", [](TestComponent& c) { c.cancelAtPoll(1); }},
    {"DuringUpload", [](TestComponent& c) { c.cancelAfterRecords(3); }},
};

class Cancel : public ApplyTimeseries, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Cancel, EndsTheRunWithNothingLeft) {
    Open();
    SeedModel();
    TestComponent& applier = MakeApplier(Applier({true, true, true}));
    GetParam().arm(applier);
    EXPECT_EQ(applier.beginExecution().result, 12u);
    EXPECT_EQ(applier.nextRecord().result, 9u);
    applier.endExecution();
}

INSTANTIATE_TEST_SUITE_P(Points, Cancel, ::testing::ValuesIn(kCancels),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tstest
