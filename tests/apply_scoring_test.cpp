// The linear-regression applier against the simulator, through the exports:
// the SQL-generation answer (run by the test host as the host would) and
// scoring on execution with its records, their failures, warnings and
// cancelling, on both database kinds. The model is built by the
// linear-regression builder from the same records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/simenv.h"
#include "support/await.h"
#include "support/watchdog.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;

namespace {

// Every run connects under this name, and the applier compares it exactly with the user of the
// input statement: DataElsewhereAnswersTen expects "SCORER" to count as another user.
const char* const kUser = "scorer";
const char* const kPassword = "s3cret-pw";
// BuildModel writes the model under this name and ApplierSettings reads it back.
// AnswerHoldsItsElementsInOrder spells the name out in its search text, so a rename has to be made
// there too.
const char* const kModel = "price_model";

// y = 1.5 + 2 x1 - 0.25 x2 exactly, so the fit recovers these coefficients.
double Fitted(double x1, double x2) {
    // For the first sample, Fitted(0.5, 3) = 1.5 + 1.0 - 0.75 = 1.75. The records carry this value
    // as y, so the expected prediction of a record equals its own y.
    return 1.5 + 2.0 * x1 - 0.25 * x2;
}

// One input record without its target, which InputRows derives with Fitted. x2 is an integer on
// purpose: the data then holds an integer and a real input, which shows as BIGINT and DOUBLE
// PRECISION in the upload table.
struct Sample {
    std::int64_t id;
    const char* city;
    double x1;
    std::int64_t x2;
};

// The ids ascend and are unique. Expected() therefore comes out in key order without sorting, and
// the extended runs are not refused for a shared key. Tests also address records by position:
// index 2 is id 13. CITY repeats, so it could not serve as a key.
const Sample kSamples[] = {
    {11, "Oslo", 0.5, 3}, {12, "Rome", 1.25, 7}, {13, "Lima", -2.0, 1}, {14, "Kiev", 3.5, 10},
    {15, "Bern", 0.0, 4}, {16, "Oslo", 7.75, 2}, {17, "Rome", 2.5, 12}, {18, "Lima", -1.5, 9},
};

// CUSTNO, CITY, x1, x2, y: the records of the input, in data-model order.
std::vector<Row> InputRows() {
    // The positions matter to the tests that change single values: 0 is the key, 1 is CITY, 2 is
    // x1, 3 is x2, 4 is y. A new field has to be added here and in InputModel at the same place.
    std::vector<Row> rows;
    for (const Sample& s : kSamples) {
        rows.push_back({s.id, s.city, s.x1, s.x2, Fitted(s.x1, static_cast<double>(s.x2))});
    }
    return rows;
}

// CITY is declared without a list of values, which is why its upload column becomes VARCHAR(4000);
// LongTextsOfAFieldWithoutValues works at that limit.
DataModel InputModel() {
    return DataModel()
        .field("CUSTNO", "integer", "continuous")
        .field("CITY", "string", "nominal")
        .field("x1", "real", "continuous")
        .field("x2", "integer", "continuous")
        .field("y", "real", "continuous");
}

// A value as the SQL runner writes it.
SqlValue Cell(const FieldValue& value) {
    // Turning typed values into the runner's text form lets rows read through the record interface
    // be compared with rows read through SQL by plain equality.
    switch (value.kind()) {
        case FieldValue::Kind::Null:
            return std::nullopt;
        case FieldValue::Kind::Integer:
            return std::to_string(value.asInteger());
        case FieldValue::Kind::Real: {
            char text[40];
            // Seventeen significant digits reproduce any double exactly, so two equal texts mean
            // two equal values. The longest result, with sign, point and a three-digit exponent,
            // is 24 characters and fits the buffer.
            std::snprintf(text, sizeof text, "%.17g", value.asReal());
            return std::string(text);
        }
        default:
            return value.asText();
    }
}

std::vector<SqlRow> Cells(const std::vector<Row>& rows) {
    std::vector<SqlRow> cells;
    for (const Row& row : rows) {
        SqlRow out;
        for (const FieldValue& value : row) {
            out.push_back(Cell(value));
        }
        cells.push_back(out);
    }
    return cells;
}

// Rows ordered by their first value read as a number (the key).
std::vector<SqlRow> ByKey(std::vector<SqlRow> rows) {
    // The selects carry no guaranteed row order, so rows are sorted before a comparison by
    // position. The key is compared as a number because as text "9" would sort after "11". The
    // vector is taken by value, so the caller's rows keep their order.
    std::sort(rows.begin(), rows.end(), [](const SqlRow& a, const SqlRow& b) {
        return asDouble(a.at(0)) < asDouble(b.at(0));
    });
    return rows;
}

// Reduces messages to their codes, in the order they were reported, for tests that check which
// messages came but not their parameters.
std::vector<int> Codes(const std::vector<Message>& messages) {
    std::vector<int> codes;
    for (const Message& m : messages) {
        codes.push_back(m.code);
    }
    return codes;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test has to come first: with a tail longer than the text the unsigned subtraction
    // would wrap, and compare would throw for a position past the end.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string KindName(sim::Kind kind) {
    // The result becomes part of the data source name and the suffix of the test name, where
    // googletest accepts only letters, digits and underscores.
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

}  // namespace

// Gives each test its own simulated database of the kind under test, holding a built model and a
// source table. A test makes an applier with Applier(), runs it by SQL generation or by execution,
// and compares the rows with Expected(). What the run leaves in the database is measured against
// baseline, the objects present when SetUp ended.
class ApplyScoring : public ::testing::TestWithParam<sim::Kind> {
protected:
    void SetUp() override {
        // Static, because the fixture is constructed anew for each test: the count goes on and
        // yields names such as APPLYLomba1 and APPLYCorvane2, so no two tests of one process share
        // a data source.
        static int counter = 0;
        dsn = "APPLY" + KindName(GetParam()) + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, GetParam(), sim::SimVersion("3.0.2"), sim::SimOptions{0, kPassword, true}));
        // The model comes before the log is cleared and the baseline taken. In the other order the
        // builder's statements would show up in tests that expect an empty log, and the model
        // would count as a leftover.
        BuildModel();
        CreateSourceTable();
        control().clearLog();
        // Taken last, so the model's objects and SRC belong to the normal state and a test only
        // has to account for what the applier adds.
        baseline = control().userObjects();
    }

    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return GetParam() == sim::Kind::Lomba; }

    // Builder and applier are given the same descriptor, so the model is written to the database
    // in which it is later looked up.
    Settings Descriptor() const {
        return Settings()
            .set("datasourceName", dsn)
            .set("userName", kUser)
            .set("password", kPassword);
    }

    // Fits the model from the same records that are scored later. They follow Fitted without
    // noise, so the predictions can be checked against Fitted itself with a tolerance of 1e-9
    // instead of against stored numbers.
    void BuildModel() {
        TestComponent builder(host);
        builder.setParameters(Settings()
                                  .setBool("moveDatatoConnection", true)
                                  .nested("DBDescriptor", Descriptor())
                                  .set("tableName", kModel)
                                  .set("TargetField", "y")
                                  .set("IDField", "CUSTNO")
                                  .list("InputFieldList", {"x1", "x2"})
                                  .setBool("includeIntercept", true));
        builder.setInputDataModel(InputModel());
        builder.setRecords(InputRows());
        ASSERT_EQ(builder.create("lineregressionbuilder").result, 0u);
        ASSERT_EQ(builder.configure().result, 0u);
        // On failure the component's own messages are printed, because the result code alone does
        // not tell which step failed.
        ASSERT_EQ(builder.beginExecution().result, 0u) << describe(builder.getMessages().messages);
        builder.endExecution();
    }

    // The input of the SQL-generation tests as a table with its own column
    // names, which the bindings map to the field names.
    void CreateSourceTable() {
        control().exec(
            "CREATE TABLE SRC (C_NO INTEGER, C_CITY TEXT, C_X1 REAL, C_X2 INTEGER, C_Y REAL)");
        for (const Sample& s : kSamples) {
            char values[256];
            // The reals are written with 17 digits so that SRC holds the same doubles as
            // InputRows. AnswerRunByTheHostGivesTheExecutionRows compares the predictions of both
            // sources as exact text and would fail on a rounded input. The ids are cast because
            // the type behind std::int64_t differs between platforms while %lld needs long long.
            std::snprintf(values, sizeof values, "(%lld, '%s', %.17g, %lld, %.17g)",
                          static_cast<long long>(s.id), s.city, s.x1, static_cast<long long>(s.x2),
                          Fitted(s.x1, static_cast<double>(s.x2)));
            control().exec(std::string("INSERT INTO SRC VALUES ") + values);
        }
    }

    // The working settings of an applier. With extend false the output is the key and the
    // prediction; with extend true it is all input fields and the prediction. Tests that need one
    // setting changed name it again on the returned object.
    Settings ApplierSettings(bool extend) const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Descriptor())
            .set("tableName", kModel)
            .set("TargetField", "y")
            .set("IDField", "CUSTNO")
            .set("IDStorage", "integer")
            .list("InputFieldList", {"x1", "x2"})
            .setBool("ExtendDataModel", extend);
    }

    // Data source and user equal those of the descriptor; with a different one the applier answers
    // 10 instead of SQL. The password is given only as a key, which the host resolves on request.
    SqlGeneration InputStatement() const {
        return SqlGeneration()
            .properties(dsn, kUser, "pw-key")
            .sql("SELECT \"C_NO\", \"C_CITY\", \"C_X1\", \"C_X2\", \"C_Y\" FROM \"SRC\"")
            .binding("CUSTNO", "C_NO")
            .binding("CITY", "C_CITY")
            .binding("x1", "C_X1")
            .binding("x2", "C_X2")
            .binding("y", "C_Y");
    }

    // Builds an applier that is created and configured but has not run. Tests replace the input
    // statement, the records or the password afterwards and expect the next call to use the new
    // ones, so these inputs are read when a run or a generation starts and not at configure.
    std::unique_ptr<TestComponent> Applier(const Settings& settings,
                                           const std::string& options = "<Options/>") {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setOptions(options);
        applier->setParameters(settings);
        applier->setInputDataModel(InputModel());
        applier->setInputSqlGeneration(InputStatement());
        applier->setRecords(InputRows());
        applier->setPassword("pw-key", kPassword);
        // These are EXPECT and not ASSERT because a fatal googletest assertion needs a function
        // returning void. A failure here is recorded and the test goes on with the applier as it
        // is.
        EXPECT_EQ(applier->create("lineregressionapplier").result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }

    // Executes and reads every record.
    Records Execute(TestComponent& applier) {
        const Result run = applier.beginExecution();
        EXPECT_EQ(run.result, 0u) << describe(applier.getMessages().messages);
        // The column storages are taken from the output data model the applier itself reports, so
        // the same helper reads the two columns of the key-only result and the six of the extended
        // one.
        return applier.readRecords(TestComponent::storagesOf(applier.getDataModel().text));
    }

    // What the scoring gives: rows of key (or every input field) and the
    // fitted value, NULL where an input of the fit is NULL.
    std::vector<SqlRow> Expected(bool extend) const {
        // The first sample gives {"11", "1.75"} without extend and {"11", "Oslo", "0.5", "3",
        // "1.75", "1.75"} with it, where the last two cells are the input's y and its prediction.
        std::vector<Row> rows;
        for (const Row& input : InputRows()) {
            const double fitted =
                Fitted(input[2].asReal(), static_cast<double>(input[3].asInteger()));
            Row row = extend ? input : Row{input[0]};
            row.push_back(fitted);
            rows.push_back(row);
        }
        return Cells(rows);
    }

    void ExpectNothingTemporaryLeft() {
        // Compares the whole object list, so the check also fails if a run removed or replaced the
        // model or the source table.
        EXPECT_EQ(control().userObjects(), baseline) << "temporary objects were left";
    }

    // Every fitted value within a small tolerance of the known function.
    static void ExpectFitted(const std::vector<SqlRow>& actual,
                             const std::vector<SqlRow>& expected) {
        // Rows are paired by position, so the actual rows must be sorted by key first. All columns
        // but the last are passed-through values and must match as exact text; only the
        // prediction, which went through a fit, is given a tolerance. The size checks are fatal
        // because the loops index both sides with one counter.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            ASSERT_EQ(actual[i].size(), expected[i].size()) << "row " << i;
            for (std::size_t j = 0; j + 1 < actual[i].size(); ++j) {
                EXPECT_EQ(actual[i][j], expected[i][j]) << "row " << i << " column " << j;
            }
            EXPECT_NEAR(asDouble(actual[i].back()), asDouble(expected[i].back()), 1e-9)
                << "row " << i;
        }
    }

    // Shared by the builder and the appliers. Those are locals of a helper or a test body, so they
    // are gone before the fixture destroys its host.
    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::vector<sim::DbObject> baseline;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, ApplyScoring,
                         ::testing::Values(sim::Kind::Corvane, sim::Kind::Lomba),
                         [](const ::testing::TestParamInfo<sim::Kind>& info) {
                             // The name replaces the parameter's index in the test name, so a
                             // failure shows the database kind, as in
                             // AnswerHoldsItsElementsInOrder/Lomba.
                             return KindName(info.param);
                         });

// ---------------------------------------------------------------------------
// Scoring inside the host's statement

TEST_P(ApplyScoring, AnswerHoldsItsElementsInOrder) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        // Replaces the statement set by Applier() with one that has its own PreSql and PostSql.
        // Their place among the generated statements shows whether the answer extends the input or
        // overwrites it.
        applier->setInputSqlGeneration(InputStatement()
                                           .preSql("CREATE TABLE HOST_PRE (A INTEGER)")
                                           .postSql("DROP TABLE HOST_PRE"));
        const TextResult answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u) << describe(applier->getMessages().messages);
        const ParsedSqlGeneration parsed = parseSqlGeneration(answer.text);

        // The three PreSql are the input's own, the view over the input and the scoring call. The
        // three PostSql are the input's own, the drop of the view and the drop of the result
        // table.
        EXPECT_EQ(parsed.statementChildren,
                  (std::vector<std::string>{"PreSql", "PreSql", "PreSql", "Sql", "Bindings",
                                            "PostSql", "PostSql", "PostSql"}));
        // Fatal, because the fixed indexes below would read past the end of a shorter list.
        ASSERT_EQ(parsed.preSql.size(), 3u);
        ASSERT_EQ(parsed.postSql.size(), 3u);
        // The input's own statements stay where they were.
        EXPECT_EQ(parsed.preSql[0].execute, "CREATE TABLE HOST_PRE (A INTEGER)");
        EXPECT_EQ(parsed.postSql[0].execute, "DROP TABLE HOST_PRE");

        const SqlStatement& view = parsed.preSql[1];
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The prefix is checked this way because the rest of the name is drawn anew for each
        // answer.
        EXPECT_EQ(view.execute.rfind("CREATE VIEW \"QXV_", 0), 0u) << view.execute;
        EXPECT_NE(view.execute.find("FROM (SELECT \"C_NO\", \"C_CITY\""), std::string::npos);
        EXPECT_NE(view.execute.find("\"C_NO\" AS \"CUSTNO\""), std::string::npos);
        // The final select joins the view only with ExtendDataModel. A validation run then has to
        // create the view as well, with the same statement; in the key-only case the select does
        // not touch it and no validate text is given.
        EXPECT_EQ(view.hasValidate, extend);
        if (extend) {
            EXPECT_EQ(view.validate, view.execute);
        }

        const SqlStatement& scoring = parsed.preSql[2];
        // The two kinds hold the procedure under different qualifiers, and the one of the tested
        // kind must open the call.
        const std::string procedure = lomba() ? "CALL TELM.PREDICT_LINEAR_REGRESSION('"
                                              : "CALL crv..PREDICT_LINEAR_REGRESSION('";
        EXPECT_EQ(scoring.execute.rfind(procedure, 0), 0u) << scoring.execute;
        const std::size_t model = scoring.execute.find("('model=\"price_model\",");
        const std::size_t intable = scoring.execute.find(",intable=\"QXV_");
        const std::size_t id = scoring.execute.find(",id=\"CUSTNO\",");
        const std::size_t outtable = scoring.execute.find(",outtable=\"QXT_");
        EXPECT_NE(model, std::string::npos) << scoring.execute;
        // The chain also proves that the middle parts are present. npos is the largest value, so
        // with model found, outtable found and strictly rising positions neither intable nor id
        // can be npos.
        EXPECT_LT(model, intable);
        EXPECT_LT(intable, id);
        EXPECT_LT(id, outtable);
        EXPECT_NE(outtable, std::string::npos);
        // In a validation run this text takes the place of the scoring call: it creates an empty
        // result table with the columns the call would have given, so that the final select can
        // still be checked.
        ASSERT_TRUE(scoring.hasValidate);
        // The result table of a Lomba call keeps the key's own name, while a Corvane call names
        // the key column ID. Later tests make the same distinction.
        const std::string key = lomba() ? "\"CUSTNO\"" : "\"ID\"";
        EXPECT_EQ(scoring.validate.rfind("CREATE TABLE \"QXT_", 0), 0u) << scoring.validate;
        EXPECT_NE(scoring.validate.find("(" + key + " BIGINT, \"y\" DOUBLE PRECISION)"),
                  std::string::npos)
            << scoring.validate;

        EXPECT_EQ(parsed.sqlSections, 1u);
        if (extend) {
            // The fields return under the column names of the input's bindings, so whoever read
            // the input can read the answer with the same names. The prediction has no binding
            // here and keeps its output name $LR-y.
            EXPECT_EQ(parsed.sql.rfind("SELECT T0.\"CUSTNO\" AS \"C_NO\", T0.\"CITY\" AS "
                                       "\"C_CITY\", T0.\"x1\" AS \"C_X1\", T0.\"x2\" AS \"C_X2\", "
                                       "T0.\"y\" AS \"C_Y\", T1.\"y\" AS \"$LR-y\" FROM \"QXV_",
                                       0),
                      0u)
                << parsed.sql;
            // The join pairs each input row with its prediction by key alone, which is why the key
            // has to be unique in the input.
            EXPECT_NE(parsed.sql.find("T1 ON T0.\"CUSTNO\" = T1." + key), std::string::npos)
                << parsed.sql;
        } else {
            EXPECT_EQ(parsed.sql.rfind("SELECT " + key +
                                           " AS \"C_NO\", \"y\" AS \"$LR-y\" FROM "
                                           "\"QXT_",
                                       0),
                      0u)
                << parsed.sql;
        }

        const SqlStatement& dropView = parsed.postSql[1];
        EXPECT_EQ(dropView.execute.rfind("DROP VIEW \"QXV_", 0), 0u) << dropView.execute;
        // The drop of the view has a validate text exactly when its creation has one; otherwise a
        // validation run would drop a view it had not created.
        EXPECT_EQ(dropView.hasValidate, extend);
        const SqlStatement& dropResult = parsed.postSql[2];
        EXPECT_EQ(dropResult.execute.rfind("DROP TABLE \"QXT_", 0), 0u);
        // The result table exists in a validation run with either setting, so its drop must always
        // take part.
        EXPECT_TRUE(dropResult.hasValidate);
        EXPECT_EQ(dropResult.validate, dropResult.execute);
        // Generation itself creates nothing.
        ExpectNothingTemporaryLeft();
    }
}

TEST_P(ApplyScoring, AnswerRunByTheHostGivesTheExecutionRows) {
    // Checks that both ways of scoring agree: the generated SQL over SRC run by the runner, and
    // the execution over the uploaded records.
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        const TextResult answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u) << describe(applier->getMessages().messages);

        SqlRunner runner(dsn, kUser, kPassword);
        const SqlRunResult generated = runner.run(answer.text);
        ASSERT_TRUE(generated.ok) << generated.error;
        const std::vector<std::string> columns =
            extend ? std::vector<std::string>{"C_NO", "C_CITY", "C_X1", "C_X2", "C_Y", "$LR-y"}
                   : std::vector<std::string>{"C_NO", "$LR-y"};
        EXPECT_EQ(generated.columns, columns);
        // Compared with the known function first, so that the equality below cannot pass merely
        // because both ways are wrong in the same manner.
        ExpectFitted(ByKey(generated.rows), Expected(extend));
        // The runner also executed the PostSql statements, so view and result table must already
        // be gone before the execution starts.
        ExpectNothingTemporaryLeft();

        const Records executed = Execute(*applier);
        // Result 9 is the regular end of the records; any other code here would mean that reading
        // stopped early.
        EXPECT_EQ(executed.end.result, 9u);
        EXPECT_TRUE(executed.faults.empty());
        // Exact equality, without a tolerance: model and inputs are the same doubles on both ways,
        // so even the last digit of the predictions has to agree.
        EXPECT_EQ(ByKey(Cells(executed.rows)), ByKey(generated.rows));
        EXPECT_EQ(applier->endExecution().result, 0u);
        ExpectNothingTemporaryLeft();
    }
}

// Without a column for CUSTNO the scoring call has no id to name, and its result could not be
// matched to the input. This holds for the key-only answer as well as for the join.
TEST_P(ApplyScoring, GenerationWithoutABindingForTheKeyIsRefused) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        applier->setInputSqlGeneration(SqlGeneration()
                                           .properties(dsn, kUser, "pw-key")
                                           .sql("SELECT \"C_X1\", \"C_X2\" FROM \"SRC\"")
                                           .binding("x1", "C_X1")
                                           .binding("x2", "C_X2"));
        const TextResult answer = applier->getSQLGeneration();
        EXPECT_EQ(answer.result, 1u);
        // A refused generation must leave the caller's answer buffer as it was, so that no partial
        // text can be taken for SQL.
        EXPECT_TRUE(answer.untouched);
        EXPECT_EQ(applier->getMessages().messages,
                  (std::vector<Message>{Message::error(110, {"CUSTNO"})}));
    }
}

TEST_P(ApplyScoring, ValidationRunCreatesOnlyEmptyTablesAndDropsThem) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        const TextResult answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u);
        SqlRunner runner(dsn, kUser, kPassword);
        // Generation may have sent statements of its own. Clearing here limits the search below to
        // what the validation run sends.
        control().clearLog();
        const SqlRunResult validated = runner.run(answer.text, SqlRunMode::Validate);
        ASSERT_TRUE(validated.ok) << validated.error;
        EXPECT_TRUE(validated.rows.empty());
        // Five input fields and the prediction, or the key and the prediction. The columns are
        // checked although no row comes back, since they are what a validation run is meant to
        // deliver.
        EXPECT_EQ(validated.columns.size(), extend ? 6u : 2u);
        for (const std::string& statement : control().statements()) {
            EXPECT_EQ(statement.find("PREDICT_LINEAR_REGRESSION"), std::string::npos)
                << "a validation run must not score";
        }
        ExpectNothingTemporaryLeft();
    }
}

TEST_P(ApplyScoring, LaterBindingOfAnOutputNameGivesItsAlias) {
    auto applier = Applier(ApplierSettings(false));
    // InputStatement already binds CUSTNO to C_NO, so the key has three bindings here and KEY_B,
    // the last, must win; PRED_COL wins over FIRST_PRED in the same way. The two names are
    // interleaved so that the result cannot depend on equal names standing together.
    applier->setInputSqlGeneration(InputStatement()
                                       .binding("CUSTNO", "KEY_A")
                                       .binding("$LR-y", "FIRST_PRED")
                                       .binding("$LR-y", "PRED_COL")
                                       .binding("CUSTNO", "KEY_B"));
    const TextResult answer = applier->getSQLGeneration();
    ASSERT_EQ(answer.result, 0u);
    const ParsedSqlGeneration parsed = parseSqlGeneration(answer.text);
    const std::string key = lomba() ? "\"CUSTNO\"" : "\"ID\"";
    EXPECT_EQ(parsed.sql.rfind("SELECT " + key + " AS \"KEY_B\", \"y\" AS \"PRED_COL\" FROM", 0),
              0u)
        << parsed.sql;

    // With the input fields too: the bindings keep their own names.
    auto extended = Applier(ApplierSettings(true));
    extended->setInputSqlGeneration(InputStatement().binding("$LR-y", "PRED_COL"));
    const TextResult extendedAnswer = extended->getSQLGeneration();
    ASSERT_EQ(extendedAnswer.result, 0u);
    const std::string sql = parseSqlGeneration(extendedAnswer.text).sql;
    // In the extended select each binding yields a column of T0 under its own column name. The
    // prediction follows as a column of T1 and takes its alias from the same binding, so PRED_COL
    // stands in the list twice. Only the text of this answer is checked; it is not run.
    EXPECT_NE(sql.find("T0.\"$LR-y\" AS \"PRED_COL\", T1.\"y\" AS \"PRED_COL\" FROM"),
              std::string::npos)
        << sql;
}

TEST_P(ApplyScoring, SqlHoldsOnlyTheFinalSelect) {
    auto applier = Applier(ApplierSettings(false));
    // The input's select is split over two Sql sections in the middle of the column list. The
    // parts have to be joined as they stand, in order and with nothing put between them, to form
    // the text searched for in the view below. CITY and y are left unbound.
    SqlGeneration input = SqlGeneration()
                              .properties(dsn, kUser, "pw-key")
                              .sqlSections({"SELECT \"C_NO\", \"C_X1\", ", "\"C_X2\" FROM \"SRC\""})
                              .binding("CUSTNO", "C_NO")
                              .binding("x1", "C_X1")
                              .binding("x2", "C_X2");
    applier->setInputSqlGeneration(input);
    const TextResult answer = applier->getSQLGeneration();
    ASSERT_EQ(answer.result, 0u);
    const ParsedSqlGeneration parsed = parseSqlGeneration(answer.text);
    EXPECT_EQ(parsed.sqlSections, 1u);
    EXPECT_EQ(parsed.sql.find("SRC"), std::string::npos) << parsed.sql;
    // Index 0 is the view here, because this input brings no PreSql of its own.
    EXPECT_NE(
        parsed.preSql.at(0).execute.find("(SELECT \"C_NO\", \"C_X1\", \"C_X2\" FROM \"SRC\")"),
        std::string::npos)
        << parsed.preSql.at(0).execute;

    SqlRunner runner(dsn, kUser, kPassword);
    const SqlRunResult result = runner.run(answer.text);
    ASSERT_TRUE(result.ok) << result.error;
    // Running the answer shows that a scoring needs bindings only for the key and the fields of
    // the fit.
    ExpectFitted(ByKey(result.rows), Expected(false));
}

TEST_P(ApplyScoring, DataElsewhereAnswersTen) {
    struct Case {
        const char* what;
        std::string dataSource;
        std::string user;
    };
    // Generated SQL can score only data that lies in the model's own database and is read by the
    // same user. Each case changes one of the two and keeps the other, and the third shows that
    // user names are compared with regard to case.
    const Case cases[] = {
        {"other data source", "OTHER_DSN", kUser},
        {"other user", dsn, "someone"},
        {"user differing in case only", dsn, "SCORER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto applier = Applier(ApplierSettings(false));
        applier->setInputSqlGeneration(InputStatement().properties(c.dataSource, c.user, "pw-key"));
        const TextResult answer = applier->getSQLGeneration();
        // Result 10 is an answer and not a failure: it comes without a message and without
        // touching the buffer, so it can be told apart from result 1.
        EXPECT_EQ(answer.result, 10u);
        EXPECT_TRUE(answer.untouched);
        EXPECT_TRUE(applier->getMessages().messages.empty());
    }
    // SetUp cleared the log, so one statement from any of the three cases would show here.
    EXPECT_TRUE(control().statements().empty()) << "no connection is made";
}

TEST_P(ApplyScoring, ConnectionDataComeFromTheRightPlace) {
    // Data moved: the descriptor's password; the host's password is not asked.
    auto moved = Applier(ApplierSettings(false));
    // A wrong password makes the source visible: if the host's password were used, the connection
    // would fail. The empty call list adds that it was not even requested.
    moved->setPassword("pw-key", "wrong");
    EXPECT_EQ(moved->getSQLGeneration().result, 0u) << describe(moved->getMessages().messages);
    EXPECT_TRUE(moved->passwordCalls().empty());

    // Data not moved: the input's data source and user with the password the
    // host keeps under the key, whatever the descriptor holds.
    Settings notMoved = ApplierSettings(false)
                            .setBool("moveDatatoConnection", false)
                            .nested("DBDescriptor", Settings()
                                                        .set("datasourceName", "NOWHERE")
                                                        .set("userName", "nobody")
                                                        .set("password", "wrong"));
    // Each entry of this descriptor would make a connection fail, so result 0 proves that none of
    // them was used. The host must be asked once, with the key from the input's properties.
    auto kept = Applier(notMoved);
    const TextResult answer = kept->getSQLGeneration();
    EXPECT_EQ(answer.result, 0u) << describe(kept->getMessages().messages);
    ASSERT_EQ(kept->passwordCalls().size(), 1u);
    EXPECT_EQ(kept->passwordCalls()[0].key, "pw-key");

    // A failing password lookup is passed on.
    auto failing = Applier(notMoved);
    // The code of the failed lookup comes back unchanged as 7, not turned into the general failure
    // 1.
    failing->failPasswords(Failure{7, 4711});
    EXPECT_EQ(failing->getSQLGeneration().result, 7u);
}

TEST_P(ApplyScoring, GenerationConnectFailureAndWarning) {
    auto applier = Applier(ApplierSettings(false));
    // The three values come back in message 100 as native code, SQLSTATE and text. Message 101
    // precedes it and names the data source and user that were tried.
    control().failConnect("08001", -30081, "server down");
    EXPECT_EQ(applier->getSQLGeneration().result, 1u);
    const std::vector<Message> messages = applier->getMessages().messages;
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], Message::error(101, {dsn, kUser}));
    EXPECT_EQ(Codes(messages), (std::vector<int>{101, 100}));
    ASSERT_EQ(messages[1].parameters.size(), 3u);
    EXPECT_EQ(messages[1].parameters[0], "-30081");
    EXPECT_EQ(messages[1].parameters[1], "08001");
    // Only the end is compared, because other text may stand before the message in the
    // diagnostics.
    EXPECT_TRUE(EndsWith(messages[1].parameters[2], "server down"));
    // The connection data contain the password, and these messages go to the host, so each
    // parameter of each message is searched for it.
    for (const Message& m : messages) {
        for (const std::string& p : m.parameters) {
            EXPECT_EQ(p.find(kPassword), std::string::npos);
        }
    }

    // The failing rule has to go first, or the second call would fail at the connection again and
    // not reach the warning.
    control().clearRules();
    control().warnConnect("01000", 17, "slow link");
    EXPECT_EQ(applier->getSQLGeneration().result, 0u);
    const std::vector<Message> warnings = applier->getMessages().messages;
    // One message in all: those of the failed call before are not reported a second time, and a
    // warning leaves the result at 0.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, 2);
    EXPECT_EQ(warnings[0].code, 116);
    ASSERT_EQ(warnings[0].parameters.size(), 3u);
    EXPECT_EQ(warnings[0].parameters[0], "17");
    EXPECT_TRUE(EndsWith(warnings[0].parameters[2], "slow link"));
}

TEST_P(ApplyScoring, AnswerTooSmallDrawsNewNamesWhenRepeated) {
    auto applier = Applier(ApplierSettings(false));
    const TextResult first = applier->getSQLGeneration();
    ASSERT_EQ(first.result, 0u);
    const std::size_t length = first.text.size();
    // A buffer as long as the text has no room for the terminating null character, the closest
    // possible miss. The needed size therefore counts one more than the text.
    const TextResult tooSmall = applier->getSQLGenerationRaw(length);
    EXPECT_EQ(tooSmall.result, 13u);
    EXPECT_EQ(tooSmall.status, 240001);
    EXPECT_TRUE(tooSmall.untouched);
    // Unique names have one length, so the repeated answer is as long.
    EXPECT_EQ(tooSmall.needed, length + 1);
    const TextResult repeated = applier->getSQLGenerationRaw(length + 1);
    ASSERT_EQ(repeated.result, 0u);
    EXPECT_TRUE(repeated.terminated);
    // A repeated call generates anew and does not hand out a stored answer. Two answers can thus
    // be run next to each other without their views colliding.
    EXPECT_NE(parseSqlGeneration(repeated.text).preSql.at(0).execute,
              parseSqlGeneration(first.text).preSql.at(0).execute);
}

TEST_P(ApplyScoring, InputWithoutARequiredElementIsRefused) {
    struct Case {
        const char* element;
        std::string document;
    };
    // The fragments are complete, so each document below lacks exactly the element its case names
    // and can be refused for that reason alone.
    const std::string properties =
        "<Properties datasourceName=\"" + dsn + "\" userName=\"scorer\" passwordKey=\"k\"/>";
    const std::string bindings =
        "<Bindings><Binding fieldName=\"x1\" unquotedColumnName=\"C\"/></Bindings>";
    const Case cases[] = {
        {"Properties", "<SqlGeneration><Statement><Sql>SELECT 1</Sql>" + bindings +
                           "</Statement></SqlGeneration>"},
        {"Statement", "<SqlGeneration>" + properties + "</SqlGeneration>"},
        {"Sql", "<SqlGeneration>" + properties + "<Statement>" + bindings +
                    "</Statement></SqlGeneration>"},
        {"Bindings", "<SqlGeneration>" + properties +
                         "<Statement><Sql>SELECT 1</Sql></Statement></SqlGeneration>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto applier = Applier(ApplierSettings(false));
        applier->setInputSqlGeneration(c.document);
        EXPECT_EQ(applier->getSQLGeneration().result, 1u);
        const std::vector<Message> messages = applier->getMessages().messages;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, 3);
        ASSERT_EQ(messages[0].parameters.size(), 1u);
        // The quotes belong to the search: without them "Sql" would also be found inside
        // "SqlGeneration", and the case could pass on a message about another element.
        EXPECT_NE(messages[0].parameters[0].find(std::string("\"") + c.element + "\""),
                  std::string::npos)
            << messages[0].parameters[0];
    }
    // The document is checked before anything is sent to the database.
    EXPECT_TRUE(control().statements().empty());
}

TEST_P(ApplyScoring, InputDocumentFailureIsPassedOn) {
    auto applier = Applier(ApplierSettings(false));
    // Result and status of the host's failure must both reach the caller, so a non-zero status is
    // injected along with the code.
    applier->failDocument(Document::InputSqlGeneration, Failure{7, 4711});
    const TextResult answer = applier->getSQLGeneration();
    EXPECT_EQ(answer.result, 7u);
    EXPECT_EQ(answer.status, 4711);
}

// ---------------------------------------------------------------------------
// Scoring on execution

TEST_P(ApplyScoring, ExecutionRecordsAndWhenTheUploadIsDropped) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        ASSERT_EQ(applier->beginExecution().result, 0u)
            << describe(applier->getMessages().messages);
        // Left until the end: the result table, and the uploaded input only
        // when the result select joins it.
        const std::vector<sim::DbObject> during = control().userObjects();
        // With the key only, the upload has served its purpose once the scoring is done and is
        // dropped at the end of the step, which leaves the result table. The extended select still
        // reads the upload while records are fetched, so two objects remain.
        EXPECT_EQ(during.size(), baseline.size() + (extend ? 2u : 1u));

        const std::string dataModel = applier->getDataModel().text;
        const std::vector<int> storages = TestComponent::storagesOf(dataModel);
        // Storage 1 is an integer, 0 a text and 2 a real. The extended list reads CUSTNO, CITY,
        // x1, x2, y and the prediction.
        EXPECT_EQ(storages,
                  extend ? (std::vector<int>{1, 0, 2, 1, 2, 2}) : (std::vector<int>{1, 2}));
        const Records records = applier->readRecords(storages);
        EXPECT_EQ(records.end.result, 9u);
        EXPECT_TRUE(records.faults.empty());
        ExpectFitted(ByKey(Cells(records.rows)), Expected(extend));
        for (const Row& row : records.rows) {
            EXPECT_EQ(row.front().kind(), FieldValue::Kind::Integer);
            EXPECT_EQ(row.back().kind(), FieldValue::Kind::Real);
        }

        // One past the last column: no value, not an error.
        const RecordValue past = applier->getRecordValue(storages.size());
        EXPECT_EQ(past.result, 0u);
        EXPECT_EQ(past.pointer, nullptr);
        EXPECT_EQ(past.size, 0u);

        EXPECT_EQ(applier->endExecution().result, 0u);
        ExpectNothingTemporaryLeft();
        // After the end there is no result to read; asking for a record gives the regular end and
        // not an error.
        EXPECT_EQ(applier->nextRecord().result, 9u);
    }
}

// The result select joins the uploaded input on the key: a shared key would
// bring its records back once per prediction, a NULL key would lose its
// record. The run is refused before scoring.
TEST_P(ApplyScoring, ExtendedExecutionRefusesSharedOrNullKeys) {
    struct Case {
        const char* what;
        std::size_t record;  // its key becomes that of record 1, or NULL
        bool null;
    };
    // Record 4 has key 15 and takes over key 12 of record 1; record 6 loses its key 17. All other
    // values stay, so the key alone can be the cause of the refusal.
    const Case cases[] = {{"two records share a key", 4, false}, {"a record without key", 6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number of key checks is counted per case, so the statements of the previous case
        // have to go.
        control().clearLog();
        auto applier = Applier(ApplierSettings(true));
        std::vector<Row> rows = InputRows();
        rows[c.record][0] = c.null ? FieldValue::null() : rows[1][0];
        applier->setRecords(rows);
        EXPECT_EQ(applier->beginExecution().result, 1u);
        EXPECT_EQ(applier->getMessages().messages,
                  (std::vector<Message>{Message::error(110, {"CUSTNO"})}));
        EXPECT_EQ(applier->nextRecord().result, 9u);
        std::size_t checks = 0;
        for (const std::string& statement : control().statements()) {
            EXPECT_EQ(statement.find("PREDICT_LINEAR_REGRESSION"), std::string::npos);
            // One counting statement over the uploaded table is to find both defects:
            // COUNT(DISTINCT) counts a shared key once and passes over NULL, so in either case it
            // stays below the number of records.
            checks += statement.find("COUNT(DISTINCT \"CUSTNO\")") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(checks, 1u);
        EXPECT_EQ(applier->endExecution().result, 0u);
        ExpectNothingTemporaryLeft();
    }

    // A check that cannot run stops the run like a failed scoring.
    auto applier = Applier(ApplierSettings(true));
    control().failOn("COUNT(DISTINCT", "HY000", -5, "lost");
    EXPECT_EQ(applier->beginExecution().result, 1u);
    // The collected message is the one of a failed scoring, 108, while the database's diagnostics
    // go out as message 100 over the progress channel.
    EXPECT_EQ(Codes(applier->getMessages().messages), std::vector<int>{108});
    EXPECT_EQ(Codes(applier->statusDetails()), std::vector<int>{100});
    EXPECT_EQ(applier->endExecution().result, 0u);
    ExpectNothingTemporaryLeft();
}

TEST_P(ApplyScoring, UploadCarriesTheNamedFieldsInDataModelOrder) {
    struct Case {
        const char* what;
        bool extend;
        std::vector<std::string> inputFields;
        const char* columns;  // the upload table's column list
    };
    // The first case names x2 before x1, repeats the key and adds a field the data model lacks;
    // the table still has each known field once, in the order of the data model. The second lists
    // two fields, but with ExtendDataModel all five are uploaded because the result returns them.
    const Case cases[] = {
        {"settings order, key repeated, unknown name",
         false,
         {"x2", "x1", "CUSTNO", "NOSUCH"},
         "(\"CUSTNO\" BIGINT, \"x1\" DOUBLE PRECISION, \"x2\" BIGINT)"},
        {"every field with ExtendDataModel",
         true,
         {"x1", "x2"},
         "(\"CUSTNO\" BIGINT, \"CITY\" VARCHAR(4000), \"x1\" DOUBLE PRECISION, \"x2\" BIGINT, "
         "\"y\" DOUBLE PRECISION)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control().clearLog();
        auto applier = Applier(ApplierSettings(c.extend).list("InputFieldList", c.inputFields));
        ASSERT_EQ(applier->beginExecution().result, 0u)
            << describe(applier->getMessages().messages);
        std::vector<std::string> creates;
        for (const std::string& statement : control().statements()) {
            if (statement.rfind("CREATE TABLE \"QXT_", 0) == 0) {
                creates.push_back(statement);
            }
        }
        // Exactly one such statement is expected: the result table has the same name prefix, but
        // it is made inside the scoring call and not by a CREATE of the applier.
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_TRUE(EndsWith(creates[0], c.columns)) << creates[0];
        applier->endExecution();
        ExpectNothingTemporaryLeft();
    }
}

TEST_P(ApplyScoring, ExecutionSelectNamesThePredictionByItsOutputName) {
    auto applier = Applier(ApplierSettings(false));
    ASSERT_EQ(applier->beginExecution().result, 0u);
    applier->readRecords({1, 2});
    const std::string key = lomba() ? "\"CUSTNO\"" : "\"ID\"";
    bool seen = false;
    for (const std::string& statement : control().statements()) {
        // Unlike the generated SQL, this select leaves the key without an alias. The text AS
        // "$LR-y" is also what the fetch rules of later tests match, so a change of the alias
        // would keep those rules from firing.
        if (statement.rfind("SELECT " + key + ", \"y\" AS \"$LR-y\" FROM \"QXT_", 0) == 0) {
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    applier->endExecution();
}

TEST_P(ApplyScoring, NullInputsGiveANullPrediction) {
    auto applier = Applier(ApplierSettings(false));
    std::vector<Row> rows = InputRows();
    // Index 2 is the record with id 13, and position 2 is its x1.
    rows[2][2] = FieldValue::null();
    applier->setRecords(rows);
    ASSERT_EQ(applier->beginExecution().result, 0u);
    const Records records = applier->readRecords({1, 2});
    ASSERT_EQ(records.rows.size(), rows.size());
    for (const Row& row : records.rows) {
        // An equality of two truth values: the prediction must be NULL for id 13 and must not be
        // NULL for any other. Together with the row count above this shows that a record with a
        // NULL input is kept.
        EXPECT_EQ(row[1].isNull(), row[0].asInteger() == 13) << describe(row);
    }
    applier->endExecution();
    ExpectNothingTemporaryLeft();
}

TEST_P(ApplyScoring, ExecutionWithoutMovingTheDataIsRefused) {
    auto applier = Applier(ApplierSettings(false).setBool("moveDatatoConnection", false));
    // An execution has to upload its records, which is what this setting forbids. It is refused
    // with message 115 before anything is sent to the database.
    EXPECT_EQ(applier->beginExecution().result, 1u);
    EXPECT_EQ(applier->getMessages().messages, (std::vector<Message>{Message::error(115)}));
    EXPECT_TRUE(control().statements().empty());
    EXPECT_EQ(applier->nextRecord().result, 9u);
    // The same settings still generate SQL.
    EXPECT_EQ(applier->getSQLGeneration().result, 0u);
}

TEST_P(ApplyScoring, ExecutionFailuresAndTheirMessages) {
    // A case injects one fault and states what the host sees of it. The summary of a failure goes
    // to the collected messages, the database's own diagnostics to the progress channel. A failure
    // while connecting, uploading or scoring fails beginExecution; one while fetching shows at the
    // first nextRecord.
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing, and it keeps the
        // table const and simple.
        void (*inject)(sim::SimControl&);
        unsigned beginResult;
        std::vector<int> collected;  // codes of the collected messages
        std::vector<int> live;       // codes sent over the progress channel
        unsigned nextResult;
    };
    const Case cases[] = {
        {"connect",
         [](sim::SimControl& c) { c.failConnect("08001", -1, "refused"); },
         1,
         {101},
         {100},
         9},
        {"upload table",
         [](sim::SimControl& c) { c.failOn("CREATE TABLE \"QXT_", "42000", -7, "no space"); },
         1,
         {103},
         {100},
         9},
        {"upload insert",
         [](sim::SimControl& c) { c.failOn("INSERT INTO \"QXT_", "23000", -8, "bad row"); },
         1,
         {103},
         {100},
         9},
        {"scoring",
         [](sim::SimControl& c) { c.failOn("PREDICT_LINEAR_REGRESSION", "38000", -9, "bad"); },
         1,
         {108},
         {100},
         9},
        {"scoring warning",
         [](sim::SimControl& c) {
             // The warning of the scoring call is collected under its own code 120 and nothing is
             // sent live, unlike the warnings of connecting and fetching, which go out live as
             // 116.
             c.warnOn("PREDICT_LINEAR_REGRESSION", "01000", 5, "rows skipped");
         },
         0,
         {120},
         {},
         0},
        {"connect warning",
         [](sim::SimControl& c) { c.warnConnect("01000", 6, "slow"); },
         0,
         {},
         {116},
         0},
        {"fetch",
         [](sim::SimControl& c) {
             // The rule matches the result select by its alias and waits for the first fetch, so
             // the select itself succeeds and beginExecution returns 0. Without a limit in times
             // it is not used up by firing once.
             c.failOn("AS \"$LR-y\"", "HY000", -10, "lost",
                      sim::SimControl::When{.times = std::nullopt, .atFetch = 1});
         },
         0,
         {109},
         {100},
         1},
        {"fetch warning",
         [](sim::SimControl& c) {
             c.warnOn("AS \"$LR-y\"", "01000", 11, "late rows",
                      sim::SimControl::When{.times = std::nullopt, .atFetch = 1});
         },
         0,
         {},
         {116},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rules outlive the case that set them. Without this the connect failure of the first case
        // would end all the following ones.
        control().clearRules();
        auto applier = Applier(ApplierSettings(false));
        c.inject(control());
        EXPECT_EQ(applier->beginExecution().result, c.beginResult);
        // After a failed begin there is no result, so this gives 9. The fetch failure gives 1, and
        // a mere warning still delivers the record.
        EXPECT_EQ(applier->nextRecord().result, c.nextResult);
        EXPECT_EQ(Codes(applier->getMessages().messages), c.collected);
        EXPECT_EQ(Codes(applier->statusDetails()), c.live);
        for (const Message& m : applier->statusDetails()) {
            if (m.code == 100 || m.code == 116) {
                // Native code, SQLSTATE and text: failures and warnings that come from the
                // database share this layout.
                EXPECT_EQ(m.parameters.size(), 3u);
            }
        }
        // Ending must succeed after a failed begin too, since it is where leftovers of the failed
        // run are dropped.
        EXPECT_EQ(applier->endExecution().result, 0u);
        ExpectNothingTemporaryLeft();
    }
}

// The warning of the fetch that reaches the end of the rows (here the first
// one: its block is short) is reported, and the end is no row.
TEST_P(ApplyScoring, WarningOfTheFetchAfterTheLastRow) {
    auto applier = Applier(ApplierSettings(false));
    control().warnOn("AS \"$LR-y\"", "01000", 12, "end notes",
                     sim::SimControl::When{.times = std::nullopt, .atFetch = 1});
    const Records records = Execute(*applier);
    // The warning must cost no record and add none, although it arrives with the fetch that also
    // brings the rows.
    EXPECT_EQ(records.rows.size(), std::size(kSamples));
    EXPECT_EQ(records.end.result, 9u);
    ASSERT_EQ(Codes(applier->statusDetails()), std::vector<int>{116});
    EXPECT_EQ(applier->statusDetails()[0].parameters,
              (std::vector<std::string>{"12", "01000", "end notes"}));
    EXPECT_TRUE(applier->getMessages().messages.empty());
    applier->endExecution();
}

// A field without a value list takes texts of 4000 characters (here of two
// and three bytes each) through the upload and the typed fetch of the
// extended result; a longer one is refused at the upload, naming the field.
TEST_P(ApplyScoring, LongTextsOfAFieldWithoutValues) {
    std::string longest;
    // Alternating characters of two and three bytes give 4000 characters in 10000 bytes. A limit
    // counted in bytes anywhere on the way would cut or refuse this text.
    for (int i = 0; i < 4000; ++i) {
        longest += i % 2 == 0 ? "\u00e9" : "\u65e5";
    }
    for (const std::string& city : {longest, longest + "x"}) {
        const bool fits = city == longest;
        SCOPED_TRACE(fits ? "fits" : "too long");
        auto applier = Applier(ApplierSettings(true));
        std::vector<Row> rows = InputRows();
        rows[2][1] = FieldValue::text(city);
        applier->setRecords(rows);
        if (fits) {
            const Records records = Execute(*applier);
            ASSERT_EQ(records.end.result, 9u) << describe(applier->getMessages().messages);
            ASSERT_EQ(records.rows.size(), rows.size());
            std::size_t found = 0;
            for (const Row& row : records.rows) {
                if (row[0].asInteger() == kSamples[2].id) {
                    // EXPECT_TRUE on the comparison and not EXPECT_EQ, which would print both long
                    // texts on a failure.
                    EXPECT_TRUE(row[1].asText() == city);
                    ++found;
                }
            }
            EXPECT_EQ(found, 1u);
        } else {
            EXPECT_EQ(applier->beginExecution().result, 1u);
            EXPECT_EQ(Codes(applier->getMessages().messages), std::vector<int>{103});
            const std::vector<Message> live = applier->statusDetails();
            ASSERT_EQ(Codes(live), std::vector<int>{100});
            // 22001 is the SQLSTATE for character data that is too long for its target. The text
            // has to name field, length and limit, so that the host can find the value.
            EXPECT_EQ(live[0].parameters.at(1), "22001");
            EXPECT_NE(live[0].parameters.at(2).find("field CITY has 4001 characters; its column "
                                                    "holds at most 4000"),
                      std::string::npos)
                << live[0].parameters.at(2);
        }
        applier->endExecution();
        ExpectNothingTemporaryLeft();
    }
}

TEST_P(ApplyScoring, FailedFetchCanBeRetried) {
    auto applier = Applier(ApplierSettings(false));
    control().failOn("AS \"$LR-y\"", "HY000", -10, "lost",
                     sim::SimControl::When{.times = 1, .atFetch = 1});
    ASSERT_EQ(applier->beginExecution().result, 0u);
    EXPECT_EQ(applier->nextRecord().result, 1u);
    const Records records = applier->readRecords({1, 2});
    EXPECT_EQ(records.end.result, 9u);
    // All eight records arrive after the failed attempt, so the failure neither skipped a record
    // nor ended the result.
    EXPECT_EQ(records.rows.size(), std::size(kSamples));
    applier->endExecution();
}

TEST_P(ApplyScoring, UnreadableInputDataModelStopsTheRun) {
    auto applier = Applier(ApplierSettings(false));
    applier->failDocument(Document::InputDataModel, Failure{7, 4711});
    // The host's code 7 is passed on as the result, while message 102 tells which input was
    // unreadable.
    EXPECT_EQ(applier->beginExecution().result, 7u);
    EXPECT_EQ(Codes(applier->getMessages().messages), std::vector<int>{102});
    applier->endExecution();
    ExpectNothingTemporaryLeft();
}

TEST_P(ApplyScoring, CancelAtEveryPoll) {
    // Polls: 1 after connecting, one per uploaded record, then one after the
    // scoring, then one per NextRecord.
    const std::size_t records = std::size(kSamples);
    struct Case {
        const char* what;
        std::size_t poll;
        bool extend;
        std::size_t leftDuringRun;  // temporary objects between the step and its end
    };
    // With eight records, poll 1 follows the connection, polls 2 to 9 the records and poll 10 the
    // scoring. Poll 3 therefore stops after the second record, records + 1 = 9 after the last one
    // and records + 2 = 10 after the scoring. A kept upload stays until endExecution; otherwise it
    // goes with the step, and only the result table can be left.
    const Case cases[] = {
        {"after connecting", 1, false, 0},
        {"during the upload", 3, false, 0},
        {"during the upload, input kept", 3, true, 1},
        {"after the last record", records + 1, true, 1},
        {"after the scoring", records + 2, false, 1},
        {"after the scoring, input kept", records + 2, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto applier = Applier(ApplierSettings(c.extend));
        applier->cancelAtPoll(c.poll);
        EXPECT_EQ(applier->beginExecution().result, 12u);
        // The count shows that the run stopped at this very poll and did not ask again while
        // winding down.
        EXPECT_EQ(applier->polls(), c.poll);
        EXPECT_EQ(control().userObjects().size(), baseline.size() + c.leftDuringRun);
        EXPECT_EQ(applier->nextRecord().result, 9u);
        // Being cancelled is reported by result 12 alone, without an error message.
        EXPECT_TRUE(applier->getMessages().messages.empty());
        EXPECT_EQ(applier->endExecution().result, 0u);
        ExpectNothingTemporaryLeft();
    }

    // While the records are read.
    auto applier = Applier(ApplierSettings(false));
    ASSERT_EQ(applier->beginExecution().result, 0u);
    EXPECT_EQ(applier->nextRecord().result, 0u);
    applier->cancel();
    EXPECT_EQ(applier->nextRecord().result, 12u);
    // Repeated, because a cancelled read stays cancelled and does not go on with the next record.
    EXPECT_EQ(applier->nextRecord().result, 12u);
    applier->endExecution();
    ExpectNothingTemporaryLeft();
}

TEST_P(ApplyScoring, CancelExecutionStopsTheRunningScoring) {
    auto applier = Applier(ApplierSettings(true));
    // Holds the call far longer than the test may take, so the run can end in time only if the
    // cancel reaches the statement in progress.
    control().delay("PREDICT_LINEAR_REGRESSION", std::chrono::seconds(120));
    std::atomic<bool> done{false};
    // Cancels once the scoring call has reached the database.
    std::thread canceller([&] {
        bool scoring = false;
        while (!done.load()) {
            if (!scoring) {
                // Waits until the call appears in the log, since a cancel sent before it would
                // find nothing to stop. It is then repeated every 20 milliseconds, because a
                // statement can be logged shortly before it can be cancelled.
                for (const std::string& statement : control().statements()) {
                    scoring =
                        scoring || statement.find("PREDICT_LINEAR_REGRESSION") != std::string::npos;
                }
            }
            if (scoring) {
                applier->cancelExecution();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const Result run = applier->beginExecution();
    // Has to come before join, as the thread leaves its loop only on this flag.
    done.store(true);
    canceller.join();
    // Only a bound for a cancel that did not stop the held call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // Result 1 and not 12: the interrupted call comes back as a failed statement, so it is
    // reported like any failed scoring, with message 108.
    EXPECT_EQ(run.result, 1u);
    EXPECT_EQ(Codes(applier->getMessages().messages), std::vector<int>{108});
    EXPECT_EQ(applier->endExecution().result, 0u);
    ExpectNothingTemporaryLeft();
}

// A scoring call that fails or is cancelled after it made its result table
// leaves that table behind (the simulator keeps a failed call's output when
// told to, as an engine may); the run still drops it at its end.
TEST_P(ApplyScoring, ResultTableOfAFailedOrCancelledCallIsDropped) {
    struct Case {
        const char* what;
        bool cancel;  // else the call fails once its table is made
    };
    const Case cases[] = {{"failed", false}, {"cancelled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control().clearRules();
        control().setKeepPartialOutput(true);
        // The rule applies to the procedure and takes effect after it has run. At that moment the
        // result table already exists, which is the state this test needs.
        sim::SimControl::When after;
        after.match = crvsim::control::Match::Procedure;
        after.afterRun = true;
        const std::int64_t rule =
            c.cancel ? control().delay("PREDICT_LINEAR_REGRESSION",
                                       std::chrono::milliseconds(20000), after)
                     : control().failOn("PREDICT_LINEAR_REGRESSION", "38000", -9, "bad", after);
        auto applier = Applier(ApplierSettings(false));
        std::atomic<bool> done{false};
        // Cancels once the call has made its table and waits.
        std::thread canceller([&] {
            // In the failed case the thread ends at once, so both cases can share the code below.
            while (c.cancel && !done.load()) {
                // A hit means the call has run and is being held, so the table has been made. The
                // log could not tell that, as it shows the call from its start.
                if (control().hits(rule) > 0) {
                    applier->cancelExecution();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const Result run = applier->beginExecution();
        done.store(true);
        canceller.join();
        EXPECT_EQ(run.result, 1u);
        EXPECT_EQ(Codes(applier->getMessages().messages), std::vector<int>{108});
        // One hit confirms that the fault took effect and that the scoring was not tried again.
        EXPECT_EQ(control().hits(rule), 1);
        // The result table is left; the upload is gone with the step.
        EXPECT_EQ(control().userObjects().size(), baseline.size() + 1u);
        EXPECT_EQ(applier->endExecution().result, 0u);
        ExpectNothingTemporaryLeft();
        // Reset so that the next case starts from the simulator's usual behaviour; SetUp does not
        // run between the cases.
        control().setKeepPartialOutput(false);
    }
}

TEST_P(ApplyScoring, CancelExecutionRacingWithRunsIsSafe) {
    auto applier = Applier(ApplierSettings(false));
    std::atomic<bool> done{false};
    // Paced rather than spinning: the driver manager's own cancel clears the
    // statement's diagnostics without a lock, so a cancel landing exactly as
    // a call returns can damage them; the component cannot prevent that, and
    // a host cancels once, not a million times a second.
    std::thread canceller([&] {
        while (!done.load()) {
            EXPECT_EQ(applier->cancelExecution().result, 0u);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int i = 0; i < 10; ++i) {
        const unsigned rc = applier->beginExecution().result;
        // A cancel between two statements stops nothing and the run succeeds; one that hits a
        // statement makes the run fail. Both are valid, so what is checked is that no other code
        // appears and nothing is left over.
        EXPECT_TRUE(rc == 0u || rc == 1u) << rc;
        applier->endExecution();
    }
    done.store(true);
    canceller.join();
    ExpectNothingTemporaryLeft();
    // With no run in progress a cancel has nothing to do and still succeeds.
    EXPECT_EQ(applier->cancelExecution().result, 0u);
}


// A cancel that lands on the step's clean-up drop (the uploaded input) returns
// at once and stops nothing: the drop still runs to its end.
TEST_P(ApplyScoring, LateCancelReturnsAtOnceAndStopsNoCleanUpDrop) {
    auto applier = Applier(ApplierSettings(false));
    // The rule counts once, so it delays the drop of the upload, the first drop of the run, and
    // leaves the later drop of the result table alone.
    control().delay("DROP TABLE \"QXT_", std::chrono::seconds(3), sim::SimWhen{.times = 1});
    Result run;
    // Starts with the failing value, so the test cannot pass if the check below is not reached.
    bool droppedBeforeTheCancelReturned = true;
    // The time limit turns a deadlock between the cancel and the step into a failure instead of a
    // hanging test.
    testsupport::RunWithin(std::chrono::seconds(60), [&] {
        std::thread step([&] { run = applier->beginExecution(); });
        const std::string drop = testsupport::AwaitStatement(control(), "DROP TABLE \"QXT_");
        EXPECT_EQ(applier->cancelExecution().result, 0u);
        // The table's name is the text between the first and the last quote: DROP TABLE "QXT_1"
        // would give QXT_1. Names are drawn per run, so it has to be read from the statement.
        const std::size_t open = drop.find('"');
        // Looked up right after the cancel returned. The drop is held for three seconds, so the
        // table is still there unless the cancel waited for it.
        droppedBeforeTheCancelReturned =
            !control().exists(drop.substr(open + 1, drop.rfind('"') - open - 1));
        step.join();
    });
    // The step's thread writes run and is joined inside the bounded block, so it can be read here.
    // Result 0 shows that the late cancel did not spoil a scoring that was already done.
    EXPECT_EQ(run.result, 0u) << describe(applier->getMessages().messages);
    EXPECT_FALSE(droppedBeforeTheCancelReturned) << "the cancel waited for the drop";
    // Only the result table is left until the end of the run.
    EXPECT_EQ(control().userObjects().size(), baseline.size() + 1u);
    EXPECT_EQ(applier->readRecords({1, 2}).rows.size(), std::size(kSamples));
    EXPECT_EQ(applier->endExecution().result, 0u);
    ExpectNothingTemporaryLeft();
}

// A host that cancels from inside its progress channel (here on every SQL
// log message, the clean-up drops of the step and of the end included) gets
// its answer at once, and the run goes on.
TEST_P(ApplyScoring, CancelFromTheProgressChannelReturnsAtOnce) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier =
            Applier(ApplierSettings(extend), "<Options><SqlGeneration log=\"true\"/></Options>");
        TestComponent* raw = applier.get();
        // The handler calls back into the component while that is still inside its own call, so a
        // lock held over both would block here. The raw pointer leaves ownership with the test.
        applier->onProgress([raw] { raw->cancelExecution(); });
        testsupport::RunWithin(std::chrono::seconds(60), [&] {
            EXPECT_EQ(applier->beginExecution().result, 0u);
            EXPECT_EQ(applier->readRecords(TestComponent::storagesOf(applier->getDataModel().text))
                          .rows.size(),
                      std::size(kSamples));
            EXPECT_EQ(applier->endExecution().result, 0u);
        });
        // The handler is removed before the messages are examined, so nothing that follows issues
        // another cancel.
        applier->onProgress({});
        std::size_t drops = 0;
        for (const Message& m : applier->statusDetails()) {
            // Message 2 carries the SQL text as its first parameter. && binds tighter than the
            // conditional, so each matching message adds one.
            drops += m.code == 2 && m.parameters.at(0).rfind("DROP TABLE", 0) == 0 ? 1 : 0;
        }
        // The upload and the result table, with either setting; only the moment at which the
        // upload goes differs. Both must run although each was accompanied by a cancel.
        EXPECT_EQ(drops, 2u);
        ExpectNothingTemporaryLeft();
    }
}

TEST_P(ApplyScoring, SecondRunWithoutEndReleasesTheFirst) {
    auto applier = Applier(ApplierSettings(true));
    ASSERT_EQ(applier->beginExecution().result, 0u);
    EXPECT_EQ(applier->nextRecord().result, 0u);
    ASSERT_EQ(applier->beginExecution().result, 0u);
    // Two objects and not four: starting again dropped the upload and the result table of the
    // first run.
    EXPECT_EQ(control().userObjects().size(), baseline.size() + 2u);
    const Records records =
        applier->readRecords(TestComponent::storagesOf(applier->getDataModel().text));
    // One record of the first run had been read, yet all eight come back, so the second run starts
    // from its own beginning.
    EXPECT_EQ(records.rows.size(), std::size(kSamples));
    applier->endExecution();
    ExpectNothingTemporaryLeft();

    // A failing run after an unended one releases it as well; what the
    // failing run uploaded stays until its end.
    ASSERT_EQ(applier->beginExecution().result, 0u);
    control().failOn("PREDICT_LINEAR_REGRESSION", "38000", -9, "bad");
    EXPECT_EQ(applier->beginExecution().result, 1u);
    EXPECT_EQ(applier->nextRecord().result, 9u);
    // The scoring failed before it made a table, so the one object is the upload of the failing
    // run. More would mean that the unended run had not been released.
    EXPECT_EQ(control().userObjects().size(), baseline.size() + 1u);
    applier->endExecution();
    ExpectNothingTemporaryLeft();
}

TEST_P(ApplyScoring, DestroyingWithoutEndDropsTheRun) {
    auto applier = Applier(ApplierSettings(true));
    ASSERT_EQ(applier->beginExecution().result, 0u);
    // Destroying takes the place of endExecution here and has to drop the upload and the result
    // table itself.
    EXPECT_EQ(applier->destroy().result, 0u);
    ExpectNothingTemporaryLeft();
}

// A drop that fails at the end of the step (the upload) or of the run (the
// result table) leaves the run's results as they were and sends warning 116
// naming the drop; what stayed is removed here.
TEST_P(ApplyScoring, FailedDropsAreReported) {
    // The rule has no limit, so it refuses the drop of the upload and that of the result table
    // alike. Both calls still return 0.
    control().failOn("DROP TABLE \"QXT_", "42000", -204, "refused");
    auto applier = Applier(ApplierSettings(false));
    ASSERT_EQ(applier->beginExecution().result, 0u);
    EXPECT_EQ(applier->endExecution().result, 0u);
    // Refused statements stand in the log too. The names are drawn per run, so the expected
    // messages are built from the statements found here.
    const std::vector<std::string> drops = [&] {
        std::vector<std::string> out;
        for (const std::string& text : control().statements()) {
            if (text.rfind("DROP TABLE \"QXT_", 0) == 0) {
                out.push_back(text);
            }
        }
        return out;
    }();
    ASSERT_EQ(drops.size(), 2u);
    std::vector<testhost::Message> expected;
    for (const std::string& drop : drops) {
        expected.push_back(testhost::Message::warning(116, {"-204", "42000", drop + ": refused"}));
    }
    // Compares the complete list in order: one warning per refused drop, with its native code,
    // SQLSTATE and statement, and no other live message.
    EXPECT_EQ(applier->statusDetails(), expected);
    EXPECT_TRUE(applier->getMessages().messages.empty());
    // Must precede the drops below, which match the same rule and would be refused as well.
    control().clearRules();
    for (const sim::DbObject& o : control().userObjects()) {
        // The model and SRC are part of the baseline and are kept; what remains are the two tables
        // the run could not drop.
        if (std::find(baseline.begin(), baseline.end(), o) == baseline.end()) {
            control().exec("DROP TABLE \"" + o.name + "\"");
        }
    }
}
