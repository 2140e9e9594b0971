// The GLM applier through the exports against the simulator, with a model
// built by the GLM builder: output names, the generated statement by kind,
// the rows of the host's statement and of execution against the tests' own
// fit, and the scoring failures; nothing temporary left after any of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "glm_fixture.h"
#include "testhost/sqlrunner.h"

namespace {

using testhost::FieldValue;
using testhost::Row;
using testhost::Settings;
using testhost::SqlRow;
using testhost::SqlRunner;
using testhost::SqlRunResult;
using testhost::TestComponent;

// Scores six fixed rows with a Poisson GLM by two routes and checks both against a reference fit.
// SetUp makes a fresh simulator database, builds the model in it, loads the source table and then
// records the user objects as a baseline. Applier hands one component the same rows twice, as
// records for execution and as SQL for the generated statement. ByKey and Cells bring both results
// to one sorted text form, so that ExpectPredictions can read either. Comparing the user objects
// with the baseline afterwards shows whether a route left anything behind.
constexpr const char* kUser = "scorer";
// The simulator is created with this password, and the descriptor, the SQL runner and the "pw-key"
// entry must all present the same one.
constexpr const char* kPassword = "gl-secret";

// Scoring input: the key CUST_NO, X and S; one NULL input, one unseen level.
struct Input {
    // Keys must rise through kInputs, because ExpectPredictions pairs sorted result rows with the
    // inputs by index.
    std::int64_t key;
    // An empty value becomes NULL in ASRC and a null field in the records, so both routes see the
    // same gap.
    std::optional<double> x;
    // Pasted between quotes into the INSERT, so it must hold no quote itself, and it must fit
    // VARCHAR(4).
    const char* s;
};
// Keys 104 and 105 must get no prediction, the first for its missing X and the second for "zz".
// ExpectPredictions tests for "zz" literally, so another unseen level would need a change there
// too.
const Input kInputs[] = {{101, 0.5, "a"},          {102, 1.25, "b"},  {103, 2.0, "c"},
                         {104, std::nullopt, "b"}, {105, 0.75, "zz"}, {106, 3.0, "c"}};

// Also used as the suffix of the test names, which gtest requires to be unique and free of
// punctuation.
std::string KindName(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

class ApplyGlm : public ::testing::TestWithParam<sim::Kind> {
protected:
    // The model is built here through the real builder, so a failure in it stops the test before
    // its body: gtest skips the body after a fatal failure in SetUp.
    void SetUp() override {
        // Static, so the number keeps rising over the tests of one process and no two share a data
        // source. The third set-up, if on the Lomba kind, gets APGLMLomba3.
        static int counter = 0;
        dsn = "APGLM" + KindName(GetParam()) + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, GetParam(), sim::SimVersion("3.0.2"), sim::SimOptions{0, kPassword, true}));
        TestComponent builder(host);
        // The model is trained with the key ID while the applier is given CUST_NO, so a statement
        // that took its key from the model would show up. Family and link must agree with the
        // reference fit in ExpectPredictions.
        builder.setParameters(Settings()
                                  .setBool("moveDatatoConnection", true)
                                  .nested("DBDescriptor", Descriptor())
                                  .set("tableName", "gm")
                                  .set("IDField", "ID")
                                  .set("TargetField", "C")
                                  .list("InputFieldList", {"X", "S"})
                                  .set("dist_family", "poisson")
                                  .set("link_func", "log")
                                  .setInt("tol", -12)
                                  .setInt("eps", -10)
                                  .setInt("maxit", 50)
                                  .setBool("intercept", true));
        builder.setInputDataModel(glmtest::GlmDataModel());
        builder.setRecords(glmtest::GlmRows());
        ASSERT_EQ(builder.create("glmbuilder").result, 0u);
        ASSERT_EQ(builder.configure().result, 0u);
        ASSERT_EQ(builder.beginExecution().result, 0u)
            << testhost::describe(builder.getMessages().messages);
        // The columns are named unlike the fields, so a result headed a_no proves that the
        // bindings were followed.
        control().exec("CREATE TABLE ASRC (a_no BIGINT, a_x DOUBLE PRECISION, a_s VARCHAR(4))");
        for (const Input& in : kInputs) {
            // NULL is written as a bare keyword; only the level goes between quotes.
            control().exec("INSERT INTO ASRC VALUES (" + std::to_string(in.key) + ", " +
                           (in.x ? glmtest::Number(*in.x) : std::string("NULL")) + ", '" + in.s +
                           "')");
        }
        // Taken last, so the model's objects and ASRC count as present and only what a test adds
        // or removes makes a difference.
        baseline = control().userObjects();
    }

    sim::SimControl& control() { return db->control(); }
    bool Lomba() const { return GetParam() == sim::Kind::Lomba; }
    // Shared by builder and applier, which must reach the same database for the model "gm" to be
    // found.
    Settings Descriptor() const {
        return Settings()
            .set("datasourceName", dsn)
            .set("userName", kUser)
            .set("password", kPassword);
    }
    // With extend set, the input columns come before the prediction; without it the result is key
    // and prediction alone.
    Settings ApplierSettings(bool extend) const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Descriptor())
            .set("tableName", "gm")
            .set("TargetField", "C")
            .set("IDField", "CUST_NO")
            .set("IDStorage", "integer")
            .set("TargetStorage", "real")
            .list("InputFieldList", {"X", "S"})
            .setBool("ExtendDataModel", extend);
    }
    // Returns a configured component that has not run yet, so the caller picks the route. It uses
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::unique_ptr<TestComponent> Applier(const Settings& settings) {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setParameters(settings);
        applier->setInputDataModel(testhost::DataModel()
                                       .field("CUST_NO", "integer", "nominal")
                                       .field("X", "real", "continuous")
                                       .field("S", "string", "nominal"));
        // The statement's properties carry the name "pw-key" instead of the password; setPassword
        // below supplies the value under that name.
        applier->setInputSqlGeneration(testhost::SqlGeneration()
                                           .properties(dsn, kUser, "pw-key")
                                           .sql("SELECT a_no, a_x, a_s FROM ASRC")
                                           .binding("CUST_NO", "a_no")
                                           .binding("X", "a_x")
                                           .binding("S", "a_s"));
        std::vector<Row> rows;
        for (const Input& in : kInputs) {
            // The values must follow the field order of the data model above: CUST_NO, X, S.
            rows.push_back({FieldValue::integer(in.key), in.x ? FieldValue(*in.x) : FieldValue(),
                            std::string(in.s)});
        }
        applier->setRecords(rows);
        applier->setPassword("pw-key", kPassword);
        EXPECT_EQ(applier->create("glmapplier").result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }
    void ExpectNothingTemporaryLeft() {
        // Compares the whole list, so a baseline object that vanished fails as well as one that
        // was added.
        EXPECT_EQ(control().userObjects(), baseline) << "temporary objects were left";
    }

    // Rows by key, each value as text (the execution's real values with 17 digits).
    static std::vector<SqlRow> ByKey(std::vector<SqlRow> rows) {
        // SQL promises no row order without ORDER BY, so the rows are sorted here. Keys compare as
        // numbers, since as text "1000" would come before "101". The first cell is dereferenced
        // and must not be NULL.
        std::sort(rows.begin(), rows.end(), [](const SqlRow& a, const SqlRow& b) {
            return std::strtoll(a.at(0)->c_str(), nullptr, 10) <
                   std::strtoll(b.at(0)->c_str(), nullptr, 10);
        });
        return rows;
    }
    // Turns records into the runner's row type, so that one set of checks serves both routes.
    static std::vector<SqlRow> Cells(const std::vector<Row>& rows) {
        std::vector<SqlRow> out;
        for (const Row& row : rows) {
            SqlRow cells;
            for (const FieldValue& v : row) {
                switch (v.kind()) {
                    case FieldValue::Kind::Null:
                        // Keeps NULL apart from an empty string, which the has_value checks depend
                        // on.
                        cells.push_back(std::nullopt);
                        break;
                    case FieldValue::Kind::Integer:
                        cells.push_back(std::to_string(v.asInteger()));
                        break;
                    case FieldValue::Kind::Real:
                        // Enough digits are written for strtod to give back the same double.
                        cells.push_back(glmtest::Number(v.asReal()));
                        break;
                    default:
                        cells.push_back(v.asText());
                }
            }
            out.push_back(cells);
        }
        return out;
    }
    // The last value of each row is the reference prediction of its input.
    static void ExpectPredictions(const std::vector<SqlRow>& rows) {
        const auto beta = glmtest::ReferencePoisson(false);
        // Fatal, because the loop indexes kInputs by the row number.
        ASSERT_EQ(rows.size(), std::size(kInputs));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Input& in = kInputs[i];
            // Key first and prediction last holds for both the two-column and the four-column
            // results.
            EXPECT_EQ(rows[i].front(), std::to_string(in.key));
            // These inputs must give NULL, not a number; the continue also keeps *in.x below from
            // reading an empty optional.
            if (!in.x || std::string(in.s) == "zz") {
                EXPECT_FALSE(rows[i].back()) << in.key;
                continue;
            }
            // Fatal, as the next check dereferences the cell.
            ASSERT_TRUE(rows[i].back()) << in.key;
            EXPECT_TRUE(buildtest::Near(glmtest::PredictPoisson(beta, *in.x, in.s),
                                        std::strtod(rows[i].back()->c_str(), nullptr)))
                << in.key;
        }
    }

    testhost::TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    // The user objects as SetUp left them.
    std::vector<sim::DbObject> baseline;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, ApplyGlm,
                         ::testing::Values(sim::Kind::Corvane, sim::Kind::Lomba),
                         [](const ::testing::TestParamInfo<sim::Kind>& info) {
                             return KindName(info.param);
                         });

// Only a positive group puts its number in the name: 3 gives $GLM3-C, while 0 and -1 both give
// $GLM-C. The model is read after configure, with no execution.
TEST_P(ApplyGlm, OutputNamesByScoringGroupAndTheTargetStorageAsGiven) {
    struct Case {
        int group;
        bool storage;
        std::string field;  // the output field element
    };
    const Case cases[] = {
        {3, true, R"(name="$GLM3-C" storage="real")"},
        {0, true, R"(name="$GLM-C" storage="real")"},
        {-1, false, R"(name="$GLM-C" storage="")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        Settings settings = ApplierSettings(false).setInt("ScoringGroup", c.group);
        if (!c.storage) {
            // Removed altogether, not set to an empty string; the output field must then show an
            // empty storage.
            settings.remove("TargetStorage");
        }
        auto applier = Applier(settings);
        const std::string model = applier->getDataModel().text;
        EXPECT_NE(model.find(c.field), std::string::npos) << model;
    }
}

// Inspects the statement's text without running it.
TEST_P(ApplyGlm, GeneratedStatementMakesItsInputByKindAndKeysTheResultByTheIdField) {
    for (const bool storage : {true, false}) {
        SCOPED_TRACE(storage ? "TargetStorage real" : "TargetStorage absent");
        Settings settings = ApplierSettings(false);
        if (!storage) {
            settings.remove("TargetStorage");
        }
        auto applier = Applier(settings);
        const auto answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u);
        const std::string& text = answer.text;
        const auto has = [&](const std::string& part) {
            return text.find(part) != std::string::npos;
        };
        // Comparing with the kind checks presence on one and absence on the other: Lomba must use
        // a table filled WITH DATA, Corvane a view, and each must drop what it created.
        EXPECT_EQ(has("CREATE TABLE \"QXV_"), Lomba());
        EXPECT_EQ(has("WITH DATA"), Lomba());
        EXPECT_EQ(has("CREATE VIEW \"QXV_"), !Lomba());
        EXPECT_EQ(has("DROP TABLE \"QXV_"), Lomba());
        EXPECT_EQ(has("DROP VIEW \"QXV_"), !Lomba());
        EXPECT_TRUE(has(Lomba() ? "TELM.PREDICT_GLM(" : "crv..PREDICT_GLM("));
        // The key is BIGINT from the integer IDStorage. The prediction column follows
        // TargetStorage: real gives DOUBLE PRECISION, absent gives VARCHAR(256).
        EXPECT_TRUE(has(storage ? "(\"CUST_NO\" BIGINT, \"PRED\" DOUBLE PRECISION)"
                                : "(\"CUST_NO\" BIGINT, \"PRED\" VARCHAR(256))"))
            << text;
        // ID is the training key and must not reach the scoring statement. The quotes in the
        // search keep longer names from matching.
        EXPECT_FALSE(has("\"ID\""));
        ExpectNothingTemporaryLeft();
    }
}

// Checks each route against the reference, then the two against each other row by row.
TEST_P(ApplyGlm, HostStatementAndExecutionGiveTheSameRows) {
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        const auto answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u) << testhost::describe(applier->getMessages().messages);
        // Runs the text over its own connection, in the place of the host.
        SqlRunner runner(dsn, kUser, kPassword);
        const SqlRunResult generated = runner.run(answer.text);
        ASSERT_TRUE(generated.ok) << generated.error;
        // The headings are the source's column names, not the field names CUST_NO, X and S.
        const std::vector<std::string> columns =
            extend ? std::vector<std::string>{"a_no", "a_x", "a_s", "$GLM-C"}
                   : std::vector<std::string>{"a_no", "$GLM-C"};
        EXPECT_EQ(generated.columns, columns);
        ExpectPredictions(ByKey(generated.rows));
        ExpectNothingTemporaryLeft();

        ASSERT_EQ(applier->beginExecution().result, 0u)
            << testhost::describe(applier->getMessages().messages);
        // The storages come from the applier's own output model, so the reader follows the
        // extended and the short layout alike.
        const auto executed =
            applier->readRecords(TestComponent::storagesOf(applier->getDataModel().text));
        EXPECT_EQ(executed.end.result, 9u);
        const std::vector<SqlRow> rows = ByKey(Cells(executed.rows));
        ExpectPredictions(rows);
        // Fatal, so that hostRows is not indexed past its end.
        ASSERT_EQ(rows.size(), generated.rows.size());
        const std::vector<SqlRow> hostRows = ByKey(generated.rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].size(), hostRows[i].size());
            EXPECT_EQ(rows[i].front(), hostRows[i].front());
            // Both routes must agree on which predictions are NULL; values are compared only where
            // both have one.
            EXPECT_EQ(rows[i].back().has_value(), hostRows[i].back().has_value());
            if (rows[i].back() && hostRows[i].back()) {
                EXPECT_TRUE(buildtest::Near(std::strtod(hostRows[i].back()->c_str(), nullptr),
                                            std::strtod(rows[i].back()->c_str(), nullptr)));
            }
        }
        // Ended before the object check, so whatever the applier holds until then is not counted
        // as left over.
        EXPECT_EQ(applier->endExecution().result, 0u);
        ExpectNothingTemporaryLeft();
    }
}

// Both failures must come out as one error 108, with 100 among the status details, and must still
// clean up.
TEST_P(ApplyGlm, MissingModelOrColumnFailsTheScoring) {
    struct Case {
        const char* name;
        Settings settings;
        bool dropColumn;
    };
    // "nope" names a model that nothing built. The second case keeps S in InputFieldList while the
    // input loses that field.
    const Case cases[] = {
        {"model", ApplierSettings(false).set("tableName", "nope"), false},
        {"column", ApplierSettings(true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto applier = Applier(c.settings);
        if (c.dropColumn) {
            // Replaced after Applier has configured the component with the full model, so it is
            // the execution that meets the missing field.
            applier->setInputDataModel(testhost::DataModel()
                                           .field("CUST_NO", "integer", "nominal")
                                           .field("X", "real", "continuous"));
            applier->setRecords({{FieldValue::integer(1), 0.5}});
        }
        EXPECT_EQ(applier->beginExecution().result, 1u);
        std::vector<int> errors;
        for (const testhost::Message& m : applier->getMessages().messages) {
            // Only messages of type 3 are compared, so others may appear without failing the test.
            if (m.type == 3) {
                errors.push_back(m.code);
            }
        }
        EXPECT_EQ(errors, std::vector<int>{108});
        std::vector<int> live;
        for (const testhost::Message& m : applier->statusDetails()) {
            live.push_back(m.code);
        }
        EXPECT_NE(std::find(live.begin(), live.end(), 100), live.end());
        // Called although beginExecution failed, and before the object check, so that clean-up has
        // had its chance.
        applier->endExecution();
        ExpectNothingTemporaryLeft();
    }
}

}  // namespace
