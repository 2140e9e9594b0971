// The principal-components applier against the simulator, through the
// exports: output names and data model, the SQL-generation answer (run by
// the test host in execute and validation runs) and scoring on execution,
// with the scores checked against the closed form of the model's two input
// columns, per switch combination and solver. Models are built by the
// principal-components builder from the same records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pca_reference.h"
#include "support/row_text.h"
#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;

namespace {

// The same login is used in three places: the descriptor settings, the password given to the host
// under a key, and the runner that executes generated statements. The simulator is created with
// the same password, so all of them must change together.
const char* const kUser = "projector";
const char* const kPassword = "pca-s3cret";

// One input record. InputRows, ReferenceOf and the INSERTs into SRC all read it, so records,
// reference scores and the database table hold the same values.
struct Sample {
    std::int64_t id;
    const char* city;
    double x1;
    double x2;
};
// The keys are unique, while cities repeat and x1 includes zero and negative values. The x values
// are all exact in binary, so no rounding enters before the projection itself.
const Sample kSamples[] = {
    {11, "Oslo", 0.5, 3}, {12, "Rome", 1.25, 7}, {13, "Lima", -2.0, 1}, {14, "Kiev", 3.5, 10},
    {15, "Bern", 0.0, 4}, {16, "Oslo", 7.75, 2}, {17, "Rome", 2.5, 12}, {18, "Lima", -1.5, 9},
};

// The value order must match the field order of InputModel: Expected reads index 0 as the key and
// indexes 2 and 3 as x1 and x2.
std::vector<Row> InputRows() {
    std::vector<Row> rows;
    for (const Sample& s : kSamples) {
        rows.push_back({s.id, s.city, s.x1, s.x2});
    }
    return rows;
}

// Field names differ on purpose from the column names of SRC; the bindings in InputStatement
// connect the two, for example CUSTNO to C_NO.
DataModel InputModel() {
    return DataModel()
        .field("CUSTNO", "integer", "continuous")
        .field("CITY", "string", "nominal")
        .field("x1", "real", "continuous")
        .field("x2", "real", "continuous");
}

// The closed form is computed from the full sample columns, so adding or changing a sample moves
// every expected score along with the built model.
pcaref::TwoColumns ReferenceOf(bool center, bool scale) {
    std::vector<double> x1, x2;
    for (const Sample& s : kSamples) {
        x1.push_back(s.x1);
        x2.push_back(s.x2);
    }
    return pcaref::Reference(x1, x2, center, scale);
}

// Each field becomes "name:storage", such as "CUSTNO:integer", so one vector comparison checks
// names, storages and order together.
std::vector<std::string> Names(const std::string& dataModel) {
    std::vector<std::string> names;
    for (const Field& f : DataModel::parse(dataModel).fields()) {
        names.push_back(f.name + ":" + f.storageName);
    }
    return names;
}

using testsupport::Number;
using testsupport::Text;

// A test parameter. The name becomes part of the data source name and the suffix of the test name,
// so it has to be unique and made of characters that GoogleTest accepts there.
struct Database {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
};
const Database kDatabases[] = {
    {"Corvane", sim::Kind::Corvane, "3.0.2"},
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Database. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Database& d, std::ostream* out) {
    *out << d.name;
}

}  // namespace

// Each test gets its own simulated database with a filled SRC table. A test usually builds a
// model, creates an applier, compares its rows with the closed form, and then checks the user
// objects against the baseline.
class ApplyPca : public ::testing::TestWithParam<Database> {
protected:
    void SetUp() override {
        // The counter is shared by all parameters and never reset within the process, so each test
        // opens a new data source name, for example "APCA", the database name and then 1, 2 and so
        // on.
        static int counter = 0;
        dsn = std::string("APCA") + GetParam().name + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, GetParam().kind, GetParam().version, sim::SimOptions{0, kPassword, true}));
        control().exec("CREATE TABLE SRC (C_NO INTEGER, C_CITY TEXT, C_X1 REAL, C_X2 REAL)");
        for (const Sample& s : kSamples) {
            // The %.17g format gives enough digits to read back the same double, so SRC agrees
            // with the records held in memory. The first row becomes (11, 'Oslo', 0.5, 3). The
            // city goes between the quotes unchanged, so a sample's city must not contain a single
            // quote.
            char values[200];
            std::snprintf(values, sizeof values, "(%lld, '%s', %.17g, %.17g)",
                          static_cast<long long>(s.id), s.city, s.x1, s.x2);
            control().exec(std::string("INSERT INTO SRC VALUES ") + values);
        }
        // Taken after SRC exists, so that the table does not count as a leftover.
        baseline = control().userObjects();
    }

    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return GetParam().kind == sim::Kind::Lomba; }

    // Builder and applier both nest this descriptor, so the model is written to the same database
    // it is later read from.
    Settings Descriptor() const {
        return Settings()
            .set("datasourceName", dsn)
            .set("userName", kUser)
            .set("password", kPassword);
    }

    // Runs a complete builder execution that stores the model under the given name. The assertions
    // return from this helper only, not from the calling test, which is also why it has to return
    // void.
    void BuildModel(const std::string& model, bool center = true, bool scale = false,
                    bool eigen = false) {
        TestComponent builder(host);
        builder.setParameters(Settings()
                                  .setBool("moveDatatoConnection", true)
                                  .nested("DBDescriptor", Descriptor())
                                  .set("tableName", model)
                                  .set("IDField", "CUSTNO")
                                  .list("InputFieldList", {"x1", "x2"})
                                  .setBool("centerData", center)
                                  .setBool("scaleData", scale)
                                  .setBool("forceEigensolve", eigen));
        builder.setInputDataModel(InputModel());
        builder.setRecords(InputRows());
        ASSERT_EQ(builder.create("pcabuilder").result, 0u);
        ASSERT_EQ(builder.configure().result, 0u);
        ASSERT_EQ(builder.beginExecution().result, 0u) << describe(builder.getMessages().messages);
        builder.endExecution();
        // The model's own objects are meant to stay, so the baseline is taken again. Without this,
        // each later leftover check would report the model as temporary.
        baseline = control().userObjects();
    }

    // The table name, key field and input field list have to agree with those given to the builder
    // in BuildModel. The component count is passed on unchecked, so tests can ask for zero,
    // negative or excessive counts.
    Settings ApplierSettings(const std::string& model, int components, bool extend) const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Descriptor())
            .set("tableName", model)
            .setInt("pcNumber", components)
            .set("IDField", "CUSTNO")
            .set("IDStorage", "integer")
            .list("InputFieldList", {"x1", "x2"})
            .setBool("ExtendDataModel", extend);
    }

    // "pw-key" is not the password but the key under which Applier registers it with the
    // component. The bindings tell the generator which column of the SELECT carries which field.
    SqlGeneration InputStatement() const {
        return SqlGeneration()
            .properties(dsn, kUser, "pw-key")
            .sql("SELECT \"C_NO\", \"C_CITY\", \"C_X1\", \"C_X2\" FROM \"SRC\"")
            .binding("CUSTNO", "C_NO")
            .binding("CITY", "C_CITY")
            .binding("x1", "C_X1")
            .binding("x2", "C_X2");
    }

    // Returns a configured applier on which nothing has been executed or generated yet. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value; a test
    // therefore continues after a failed create or configure.
    std::unique_ptr<TestComponent> Applier(const Settings& settings) {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setParameters(settings);
        applier->setInputDataModel(InputModel());
        applier->setInputSqlGeneration(InputStatement());
        applier->setRecords(InputRows());
        applier->setPassword("pw-key", kPassword);
        EXPECT_EQ(applier->create("pcaapplier").result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }

    // The rows the scoring gives: the key (or every input field), then the
    // first `components` scores by the closed form.
    static std::vector<std::string> Expected(const pcaref::TwoColumns& ref, int components,
                                             bool extend) {
        std::vector<std::string> rows;
        for (const Row& input : InputRows()) {
            // With extend the row starts with all four input fields, otherwise with the key alone.
            // Two components thus give six values or three.
            Row row = extend ? input : Row{input[0]};
            for (int c = 0; c < components; ++c) {
                // Reference components count from 0 and output names from 1, so score 0 belongs to
                // the output ending in "-1".
                row.push_back(ref.score(c, input[2].asReal(), input[3].asReal()));
            }
            rows.push_back(Text(row));
        }
        // Rows are compared as sorted text, because the order in which scoring delivers them is
        // not part of what is tested. Executed and Sorted sort the same way.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Runs one whole execution, from begin through reading all records to end. The storage codes
    // come from the applier's own data model, so a model that disagrees with the delivered records
    // shows up as faults or differing rows.
    std::vector<std::string> Executed(TestComponent& applier) {
        EXPECT_EQ(applier.beginExecution().result, 0u) << describe(applier.getMessages().messages);
        const Records records =
            applier.readRecords(TestComponent::storagesOf(applier.getDataModel().text));
        // 9 is the result for "no further record", so this checks that reading stopped at the end
        // and not on an error.
        EXPECT_EQ(records.end.result, 9u);
        EXPECT_TRUE(records.faults.empty());
        // Ending the execution here lets callers check for leftover objects straight after this
        // returns.
        EXPECT_EQ(applier.endExecution().result, 0u);
        std::vector<std::string> rows;
        for (const Row& row : records.rows) {
            rows.push_back(Text(row));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Asks for a new answer on every call and runs it through a separate login. A statement that
    // fails in the database is reported in the returned result, not as a test failure, so callers
    // can also use this for expected refusals.
    SqlRunResult RunAnswer(TestComponent& applier, SqlRunMode mode = SqlRunMode::Execute) {
        const TextResult answer = applier.getSQLGeneration();
        EXPECT_EQ(answer.result, 0u) << describe(applier.getMessages().messages);
        SqlRunner runner(dsn, kUser, kPassword);
        return runner.run(answer.text, mode);
    }

    // Uses the same text form and sorting as Executed, so rows from the generated statement can be
    // compared directly with executed ones.
    static std::vector<std::string> Sorted(const SqlRows& rows) {
        std::vector<std::string> out;
        for (const SqlRow& row : rows.rows) {
            out.push_back(Text(row));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Compares the full object list, so it fails for a leftover temporary object and equally for a
    // model or source table that has disappeared.
    void ExpectNothingTemporaryLeft() {
        EXPECT_EQ(control().userObjects(), baseline) << "temporary objects were left";
    }

    // Members are destroyed in reverse order, so the host outlives the database. Components are
    // locals of the tests and are gone before either.
    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    // The user objects that are allowed to exist: SRC after SetUp, plus each model once BuildModel
    // has finished.
    std::vector<sim::DbObject> baseline;
};

INSTANTIATE_TEST_SUITE_P(Databases, ApplyPca, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

// Per switch combination and solver: execution, the answer's execute run and
// its validation run; the rows of both scorings are the closed form's.
TEST_P(ApplyPca, ScoresAreTheProjectionOnTheClosedFormComponents) {
    // All eight models live in one database, so each needs its own name. The order is fixed by the
    // loops: m1 has every switch off, m6 is centered with the eigensolver, and m8 has every switch
    // on.
    int n = 0;
    for (const bool center : {false, true}) {
        for (const bool scale : {false, true}) {
            for (const bool eigen : {false, true}) {
                const std::string model = "m" + std::to_string(++n);
                SCOPED_TRACE(model + (center ? " centered" : "") + (scale ? " scaled" : "") +
                             (eigen ? " eigensolve" : " singular values"));
                BuildModel(model, center, scale, eigen);
                // The solver is not an input of the reference, so models that differ only in it,
                // such as m1 and m2, must give the same scores, signs included.
                const std::vector<std::string> expected =
                    Expected(ReferenceOf(center, scale), 2, false);
                auto applier = Applier(ApplierSettings(model, 2, false));
                EXPECT_EQ(Executed(*applier), expected);
                ExpectNothingTemporaryLeft();

                const SqlRunResult generated = RunAnswer(*applier);
                ASSERT_TRUE(generated.ok) << generated.error;
                // The generated statement names the key by its bound column, C_NO, whereas the
                // data model calls it CUSTNO. For the first model the component columns are
                // "$F-m1-1" and "$F-m1-2".
                EXPECT_EQ(generated.columns, (std::vector<std::string>{"C_NO", "$F-" + model + "-1",
                                                                       "$F-" + model + "-2"}));
                EXPECT_EQ(Sorted(generated), expected);
                ExpectNothingTemporaryLeft();

                // The execution and the execute run have already called the procedure. Their
                // statements must leave the log, or the search below would find them.
                control().clearLog();
                const SqlRunResult validated = RunAnswer(*applier, SqlRunMode::Validate);
                ASSERT_TRUE(validated.ok) << validated.error;
                // A validation run has to yield the same columns as the execute run but no rows,
                // and it must do so without calling the scoring procedure.
                EXPECT_TRUE(validated.rows.empty());
                EXPECT_EQ(validated.columns, generated.columns);
                for (const std::string& statement : control().statements()) {
                    EXPECT_EQ(statement.find("PROJECT_PCA"), std::string::npos);
                }
                ExpectNothingTemporaryLeft();
            }
        }
    }
}

// With "ExtendDataModel": every input field, then the components, in both
// scorings.
TEST_P(ApplyPca, ExtendedOutputCarriesTheInputFields) {
    // The defaults build a centered, unscaled model, which is why the reference is taken with true
    // and false.
    BuildModel("m");
    auto applier = Applier(ApplierSettings("m", 2, true));
    const std::vector<std::string> expected = Expected(ReferenceOf(true, false), 2, true);
    // The storage codes are 1 for integer, 0 for string and 2 for real, here for CUSTNO, CITY, x1,
    // x2 and the two components.
    EXPECT_EQ(TestComponent::storagesOf(applier->getDataModel().text),
              (std::vector<int>{1, 0, 2, 2, 2, 2}));
    EXPECT_EQ(Executed(*applier), expected);
    const SqlRunResult generated = RunAnswer(*applier);
    ASSERT_TRUE(generated.ok) << generated.error;
    EXPECT_EQ(generated.columns,
              (std::vector<std::string>{"C_NO", "C_CITY", "C_X1", "C_X2", "$F-m-1", "$F-m-2"}));
    EXPECT_EQ(Sorted(generated), expected);
    ExpectNothingTemporaryLeft();
}

// The output names: "$F", the group above 0, "-", the model, "-", the
// component; all Real. Above 100,000 components nothing is answered.
TEST_P(ApplyPca, OutputNamesAndDataModel) {
    // One settings variant with the expected result of getDataModel, where 0 means success, and
    // the expected output fields.
    struct Case {
        const char* what;
        Settings settings;
        unsigned result;
        std::vector<std::string> outputs;  // after the key field
    };
    // No model is built in this test, so the data model has to follow from the settings alone.
    Settings base = ApplierSettings("m", 3, false);
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back("$F-m-" + std::to_string(i) + ":real");
    }
    // Each variant changes a copy, so the base stays at three components. A zero, absent or
    // negative count leaves only the key field, and numbers in names are not padded, so "-10"
    // follows "-9".
    const Case cases[] = {
        {"three", base, 0, {"$F-m-1:real", "$F-m-2:real", "$F-m-3:real"}},
        {"group 2",
         Settings(base).setInt("ScoringGroup", 2).setInt("pcNumber", 2),
         0,
         {"$F2-m-1:real", "$F2-m-2:real"}},
        {"none", Settings(base).setInt("pcNumber", 0), 0, {}},
        {"absent", Settings(base).remove("pcNumber"), 0, {}},
        {"negative", Settings(base).setInt("pcNumber", -4), 0, {}},
        {"twelve", Settings(base).setInt("pcNumber", 12), 0, twelve},
        {"100,001", Settings(base).setInt("pcNumber", 100001), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto applier = Applier(c.settings);
        const TextResult model = applier->getDataModel();
        ASSERT_EQ(model.result, c.result);
        // A refused data model leaves nothing to parse. The message must be the only one and must
        // name the setting and its value.
        if (c.result != 0) {
            EXPECT_EQ(applier->getMessages().messages,
                      (std::vector<Message>{Message::error(240002, {"pcNumber", "100001"})}));
            continue;
        }
        std::vector<std::string> expected = {"CUSTNO:integer"};
        expected.insert(expected.end(), c.outputs.begin(), c.outputs.end());
        EXPECT_EQ(Names(model.text), expected);
    }
}

// The generated statement for twelve components: the call's parameters in
// order, the result table PC1 to PC12 (PC10 after PC9), and the columns
// named by their output names; nothing runs during generation.
TEST_P(ApplyPca, GeneratedStatementForTwelveComponents) {
    // Model "m" does not exist here, and twelve exceeds what two input fields can give. Generation
    // must still succeed, since such limits are only checked when the procedure runs.
    auto applier = Applier(ApplierSettings("m", 12, false));
    const TextResult answer = applier->getSQLGeneration();
    ASSERT_EQ(answer.result, 0u) << describe(applier->getMessages().messages);
    const ParsedSqlGeneration parsed = parseSqlGeneration(answer.text);
    // The second statement before the main query is the scoring call, so its position matters to
    // the checks below.
    ASSERT_EQ(parsed.preSql.size(), 2u);
    const SqlStatement& scoring = parsed.preSql[1];
    // The procedure's qualification depends on the database kind. Only the fixed start of the
    // input table's name is compared, because the rest is generated.
    const std::string prefix = lomba() ? "CALL TELM.PROJECT_PCA('model=\"m\",intable=\"QXV_"
                                       : "CALL crv..PROJECT_PCA('model=\"m\",intable=\"QXV_";
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(scoring.execute.rfind(prefix, 0), 0u) << scoring.execute;
    const std::size_t outtable = scoring.execute.find(",outtable=\"QXT_");
    const std::size_t id = scoring.execute.find(",ID=\"CUSTNO\",pcNumber=12')");
    EXPECT_NE(outtable, std::string::npos) << scoring.execute;
    // A missing ID part gives npos, the largest position, which would satisfy this comparison; the
    // separate check for npos below covers that case.
    EXPECT_LT(outtable, id) << scoring.execute;
    EXPECT_NE(id, std::string::npos) << scoring.execute;

    std::string columns = "(\"ID\" BIGINT";
    std::string selected = "SELECT \"ID\" AS \"C_NO\"";
    // Builds both column lists in numeric order. Sorting the names as text would put PC10 directly
    // after PC1 and fail the comparison.
    for (int i = 1; i <= 12; ++i) {
        const std::string pc = "\"PC" + std::to_string(i) + "\"";
        columns += ", " + pc + " DOUBLE PRECISION";
        selected += ", " + pc + " AS \"$F-m-" + std::to_string(i) + "\"";
    }
    // The closing bracket is part of the searched text, so no column may follow PC12.
    EXPECT_NE(scoring.validate.find(columns + ")"), std::string::npos) << scoring.validate;
    EXPECT_EQ(parsed.sql.rfind(selected + " FROM \"QXT_", 0), 0u) << parsed.sql;
    for (const std::string& statement : control().statements()) {
        EXPECT_EQ(statement.find("PROJECT_PCA"), std::string::npos) << statement;
    }
    ExpectNothingTemporaryLeft();
}

// A binding that carries an output name names its column in the generated
// statement (the last such binding wins); the execution select names every
// component by its output name.
TEST_P(ApplyPca, BindingOfAComponentNameInGenerationOnly) {
    BuildModel("m");
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier = Applier(ApplierSettings("m", 2, extend));
        // Replaces the statement set by Applier. Both extra bindings name the second component, so
        // the expected column name shows which of them was used.
        applier->setInputSqlGeneration(
            InputStatement().binding("$F-m-2", "FIRST").binding("$F-m-2", "SECOND"));
        const TextResult answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u);
        const std::string sql = parseSqlGeneration(answer.text).sql;
        // With ExtendDataModel the component columns are qualified with T1, in the generated
        // statement and in the execution's select alike.
        const std::string t1 = extend ? "T1." : "";
        EXPECT_NE(sql.find(t1 + "\"PC1\" AS \"$F-m-1\", " + t1 + "\"PC2\" AS \"SECOND\" FROM"),
                  std::string::npos)
            << sql;

        // Leaves only this execution's statements in the log, so a match cannot come from an
        // earlier pass of the loop.
        control().clearLog();
        ASSERT_EQ(applier->beginExecution().result, 0u);
        // The records themselves are not checked here; only the text of the statements that the
        // execution sends matters.
        applier->readRecords(TestComponent::storagesOf(applier->getDataModel().text));
        bool named = false;
        for (const std::string& statement : control().statements()) {
            named = named || statement.find(t1 + "\"PC1\" AS \"$F-m-1\", " + t1 +
                                            "\"PC2\" AS \"$F-m-2\" FROM") != std::string::npos;
        }
        EXPECT_TRUE(named);
        applier->endExecution();
        ExpectNothingTemporaryLeft();
    }
}

// A generation while an execution's records are being read changes nothing
// of them: every record keeps the key and two reals.
TEST_P(ApplyPca, GenerationDuringAnExecutionKeepsItsStorageCodes) {
    BuildModel("m");
    auto applier = Applier(ApplierSettings("m", 2, false));
    ASSERT_EQ(applier->beginExecution().result, 0u);
    // One record is fetched first so that the generation falls in the middle of reading, while the
    // execution's state is in use.
    ASSERT_EQ(applier->nextRecord().result, 0u);
    ASSERT_EQ(applier->getSQLGeneration().result, 0u);
    // The key and both reals take 8 bytes each, so the sizes alone cannot tell an integer from a
    // real; the kinds are checked on the remaining rows. Index 3 is one past the last field and
    // must give no value.
    const auto check = [&] {
        EXPECT_EQ(applier->getRecordValue(0).size, 8u);
        for (std::size_t i = 1; i <= 2; ++i) {
            EXPECT_EQ(applier->getRecordValue(i).size, 8u) << i;
        }
        EXPECT_EQ(applier->getRecordValue(3).pointer, nullptr);
    };
    check();
    // The codes are written out instead of being taken from the data model, so they stay
    // independent of the generation just made. One record was already consumed, which leaves 7 of
    // the 8 samples.
    const Records rest = applier->readRecords({1, 2, 2});
    EXPECT_EQ(rest.rows.size(), std::size(kSamples) - 1);
    EXPECT_TRUE(rest.faults.empty());
    for (const Row& row : rest.rows) {
        ASSERT_EQ(row.size(), 3u);
        EXPECT_EQ(row[0].kind(), FieldValue::Kind::Integer);
        EXPECT_EQ(row[2].kind(), FieldValue::Kind::Real);
    }
    applier->endExecution();
    ExpectNothingTemporaryLeft();
}

// pcNumber 0 scores the key alone; one above the model's components (or a
// missing model) is the procedure's to refuse; one above 100,000 is refused
// by every operation before anything is sent.
TEST_P(ApplyPca, ComponentCountsAtTheEdges) {
    BuildModel("m");
    {
        SCOPED_TRACE("zero");
        auto applier = Applier(ApplierSettings("m", 0, false));
        std::vector<std::string> keys;
        for (const Sample& s : kSamples) {
            // Matches the text of a row that holds only the key, with its trailing blank.
            keys.push_back(Number(static_cast<double>(s.id)) + " ");
        }
        std::sort(keys.begin(), keys.end());
        control().clearLog();
        EXPECT_EQ(Executed(*applier), keys);
        // The log is searched for the parameter itself, to show that the procedure is still called
        // for zero components and receives the count explicitly.
        bool passed = false;
        for (const auto& call : control().log()) {
            for (const crvsim::Parameter& p : call.params) {
                passed = passed || (p.name == "pcNumber" && p.value == "0");
            }
        }
        EXPECT_TRUE(passed);
        const SqlRunResult generated = RunAnswer(*applier);
        ASSERT_TRUE(generated.ok) << generated.error;
        EXPECT_EQ(Sorted(generated), keys);
        ExpectNothingTemporaryLeft();
    }
    // The procedure's refusals: 108, then 100 with its state, live.
    struct Refused {
        const char* what;
        const char* model;
        int components;
        const char* state;
    };
    // The model has two input columns, so a third component does not exist; "nosuch" is never
    // built. Each case has its own SQL state.
    for (const Refused& c : {Refused{"above the model's", "m", 3, "22023"},
                             Refused{"no such model", "nosuch", 1, "42S02"}}) {
        SCOPED_TRACE(c.what);
        auto applier = Applier(ApplierSettings(c.model, c.components, false));
        EXPECT_EQ(applier->beginExecution().result, 1u);
        // The message list holds only the general 108. The database's own report, with the state
        // as its second parameter, is read separately through the status details.
        EXPECT_EQ(applier->getMessages().messages, (std::vector<Message>{Message::error(108)}));
        const std::vector<Message> live = applier->statusDetails();
        // Stops the test before live[0] is read if there is no entry.
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].code, 100);
        EXPECT_EQ(live[0].parameters.at(1), c.state);
        EXPECT_EQ(applier->nextRecord().result, 9u);
        // The execution is ended even though it failed to begin, so the leftover check below
        // applies after it has been closed.
        applier->endExecution();
        // Generation itself succeeds for these settings, as RunAnswer expects; the refusal appears
        // only when the statements run.
        const SqlRunResult generated = RunAnswer(*applier);
        EXPECT_FALSE(generated.ok);
        ExpectNothingTemporaryLeft();
    }
    {
        SCOPED_TRACE("100,001");
        // Creating and configuring succeed even with this count, so the refusal has to come from
        // the operations that follow.
        auto applier = Applier(ApplierSettings("m", 100001, true));
        control().clearLog();
        const Message refused = Message::error(240002, {"pcNumber", "100001"});
        const TextResult answer = applier->getSQLGeneration();
        EXPECT_EQ(answer.result, 1u);
        EXPECT_EQ(applier->getMessages().messages, std::vector<Message>{refused});
        EXPECT_EQ(applier->beginExecution().result, 1u);
        // The list again holds exactly one message, so a second refused operation must not add to
        // the message of the first.
        EXPECT_EQ(applier->getMessages().messages, std::vector<Message>{refused});
        EXPECT_EQ(applier->nextRecord().result, 9u);
        // Ending is accepted with result 0 even though the execution was refused at its start.
        EXPECT_EQ(applier->endExecution().result, 0u);
        // The log was cleared after the applier was set up, so it being empty shows that neither
        // generation nor execution sent a statement.
        EXPECT_TRUE(control().statements().empty());
        ExpectNothingTemporaryLeft();
    }
}
