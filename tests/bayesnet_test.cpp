// The Bayesian-network builder and applier through the exports and the test
// host against the simulator, on the Corvane kind (version row, no version
// row, NULL version) and the Lomba kind: builds from records and from SQL
// giving the tree of the test's own mutual information, the column list and
// the list parameter's name by package, scoring inside the host's statement
// (execute and validation runs) and on execution matching brute-force
// enumeration of the stored network, the prediction column's name by
// package, and the bad inputs; nothing temporary is left after any of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bnet_reference.h"
#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;
using bnetref::DataRow;
using bnetref::Value;

namespace {

const char* const kUser = "miner";
const char* const kPassword = "bn-s3cret";
// The SQL build test uses its own names, net_sql and net_rec. Expected and ApplierSettings are
// fixed to this one, so a test that scores must first build with the default name.
const char* const kModel = "risk_net";

// One database setup the whole suite runs against. The flag old is set by hand and not derived
// from version, so a new entry must state which parameter and column names it expects.
struct Package {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
    bool old;  // varlist and "_pred"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Package. Without it a failing test would print the parameter as raw bytes.
void PrintTo(const Package& package, std::ostream* out) {
    *out << package.name;
}

// A NULL version expects the same names as a current one, while a missing version row expects the
// old ones. The name strings become part of test names and data source names, so they must be
// unique and hold only letters and digits.
const Package kPackages[] = {
    {"Corvane", sim::Kind::Corvane, "3.0.2", false},
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow(), true},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null(), false},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable(), false},
};

FieldValue ToField(const Value& v) {
    if (!v)
        return FieldValue::null();
    return v->text ? FieldValue::text(v->s) : FieldValue::integer(v->integer);
}

// Brings a field value to the text form SQL results use, so that expected, generated and executed
// rows can be compared directly: integer 101 becomes "101" and NULL becomes an empty optional,
// distinct from an empty text.
SqlValue Cell(const FieldValue& value) {
    switch (value.kind()) {
        case FieldValue::Kind::Null:
            return std::nullopt;
        case FieldValue::Kind::Integer:
            return std::to_string(value.asInteger());
        default:
            return value.asText();
    }
}

// Compares by the first column as a number, so the key must come first in the row. A NULL key
// counts as 0, and a key that is not a number makes std::stoll throw. The data's keys are
// distinct, which leaves one possible order.
std::vector<SqlRow> Sorted(std::vector<SqlRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const SqlRow& a, const SqlRow& b) {
        return std::stoll(a.at(0).value_or("0")) < std::stoll(b.at(0).value_or("0"));
    });
    return rows;
}

// The parameters of every message 100, live or collected, joined.
std::string Diagnostics(TestComponent& component, const std::vector<Message>& collected) {
    // Live status details come first, then the collected messages. A message present in both is
    // repeated, which does not matter to callers that search for a substring.
    std::string text;
    std::vector<Message> all = component.statusDetails();
    all.insert(all.end(), collected.begin(), collected.end());
    for (const Message& m : all)
        if (m.code == 100)
            for (const std::string& p : m.parameters)
                text += p + "|";
    return text;
}

// Order and duplicates are kept, so comparing with {106} also proves that no second message was
// reported.
std::vector<int> Codes(const std::vector<Message>& messages) {
    std::vector<int> codes;
    for (const Message& m : messages)
        codes.push_back(m.code);
    return codes;
}

}  // namespace

// Gives each test a fresh simulated database holding the SRC table, and a host. The same rows are
// offered as records through Records() and as SQL through Source(), so both routes must lead to
// the same results. Build and Applier prepare components, and Expected computes the reference
// answer.
class Bayesnet : public ::testing::TestWithParam<Package> {
protected:
    void SetUp() override {
        // Static, so it keeps counting across tests and packages in the process and no two
        // databases share a name: BNCorvane1, then for instance BNCorvane2.
        static int counter = 0;
        dsn = std::string("BN") + GetParam().name + std::to_string(++counter);
        db.emplace(sim::SimDatabase::create(dsn, GetParam().kind, GetParam().version,
                                            sim::SimOptions{.password = kPassword}));
        // The generator has a fixed seed, so each test sees the same 60 rows with keys 100 to 159.
        // Some have NULL in A or C: key 105 lacks A and key 103 lacks C.
        data = bnetref::Data();
        control().exec(
            "CREATE TABLE SRC (c_k BIGINT, c_a VARCHAR(8), c_b BIGINT, c_c BIGINT, c_d "
            "VARCHAR(8))");
        for (const DataRow& row : data) {
            std::string values = std::to_string(row.key);
            for (const Value& v : row.values)
                values += ", " + (v ? v->sql() : "NULL");
            control().exec("INSERT INTO SRC VALUES (" + values + ")");
        }
        // Taken after SRC is created, so the source table is not mistaken for a leftover. Tests
        // that score take it again after their build, so that the finished model is not counted
        // either.
        baseline = control().userObjects();
    }
    void TearDown() override {
        // Runs after the test body has returned, so builders and appliers held in its local
        // variables are already destroyed and have had their chance to clean up.
        EXPECT_EQ(control().userObjects(), baseline) << "temporary objects were left";
    }

    sim::SimControl& control() { return db->control(); }
    bool old() const { return GetParam().old; }

    Settings Descriptor() const {
        return Settings()
            .set("datasourceName", dsn)
            .set("userName", kUser)
            .set("password", kPassword);
    }
    // The field order must match the rows from Records(), which carry no names: key first, then A,
    // B, C, D. The names differ on purpose from the columns c_k to c_d, so a mix-up of field and
    // column shows.
    static DataModel Model() {
        return DataModel()
            .field("K", "integer", "continuous")
            .field("A", "string", "nominal")
            .field("B", "integer", "nominal")
            .field("C", "integer", "nominal")
            .field("D", "string", "nominal");
    }
    std::vector<Row> Records() const {
        std::vector<Row> rows;
        for (const DataRow& row : data) {
            // Position 0 is the key and positions 1 to 4 are the variables. Expected relies on
            // this layout when it turns a record into evidence.
            Row out{FieldValue::integer(row.key)};
            for (const Value& v : row.values)
                out.push_back(ToField(v));
            rows.push_back(out);
        }
        return rows;
    }
    SqlGeneration Source() const {
        // "pw" is not the password but the name under which Build and Applier register it with
        // setPassword.
        return SqlGeneration()
            .properties(dsn, kUser, "pw")
            .sql("SELECT c_k, c_a, c_b, c_c, c_d FROM SRC")
            .binding("K", "c_k")
            .binding("A", "c_a")
            .binding("B", "c_b")
            .binding("C", "c_c")
            .binding("D", "c_d");
    }

    // K leads the input list and is also the ID field, so it is dropped and index 1 then means B
    // in A, B, C, D. That is the root handed to BestTree, and the two must change together.
    Settings BuilderSettings(const std::string& model = kModel) const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Descriptor())
            .set("tableName", model)
            .set("IDField", "K")
            .list("InputFieldList", {"K", "A", "B", "C", "D"})
            .setInt("baseidx", 1);
    }

    // A build; from SQL when `sql`, else from the records.
    std::unique_ptr<TestComponent> Build(Settings settings, bool sql = false) {
        // Parameters, data model and records are set before create and configure. A SQL build then
        // also needs its input SQL and a getSQLGeneration call before execution begins.
        auto builder = std::make_unique<TestComponent>(host);
        builder->setPassword("pw", kPassword);
        // Overrides the true from BuilderSettings. The settings are taken by value, so the
        // caller's copy is untouched.
        if (sql)
            settings.setBool("moveDatatoConnection", false);
        builder->setParameters(settings);
        builder->setInputDataModel(Model());
        builder->setRecords(Records());
        EXPECT_EQ(builder->create("bayesnetbuilder").result, 0u);
        EXPECT_EQ(builder->configure().result, 0u);
        if (sql) {
            builder->setInputSqlGeneration(Source());
            EXPECT_EQ(builder->getSQLGeneration().result, 0u);
        }
        // Stored rather than checked, because the refusal cases expect 1 here. Each caller must
        // check it after Build returns.
        lastBuild = builder->beginExecution().result;
        return builder;
    }

    // The logged calls of a procedure, by its full name.
    std::vector<crvsim::control::LoggedStatement> Calls(const std::string& name) {
        // The log reaches back to the last clearLog, so a test that counts calls has to clear it
        // before the build.
        std::vector<crvsim::control::LoggedStatement> out;
        for (auto& statement : control().log())
            if (statement.procedure == name)
                out.push_back(std::move(statement));
        return out;
    }
    static std::vector<std::string> Names(const crvsim::control::LoggedStatement& call) {
        std::vector<std::string> names;
        for (const auto& p : call.params)
            names.push_back(p.name);
        return names;
    }
    // The marker for a missing parameter differs from an empty value, so a comparison fails
    // visibly if the parameter was not passed at all.
    static std::string ValueOf(const crvsim::control::LoggedStatement& call,
                               const std::string& name) {
        for (const auto& p : call.params)
            if (p.name == name)
                return p.value;
        return "<absent>";
    }

    // The target C is left out of the inputs. With extend the output carries the input fields plus
    // the prediction, otherwise the key and the prediction.
    Settings ApplierSettings(bool extend) const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Descriptor())
            .set("tableName", kModel)
            .set("TargetField", "C")
            .set("TargetStorage", "integer")
            .set("IDField", "K")
            .set("IDStorage", "integer")
            .set("prediction", "best")
            .list("InputFieldList", {"A", "B", "D"})
            .setBool("ExtendDataModel", extend);
    }
    // Stops after configure, so the caller chooses between getSQLGeneration and beginExecution.
    // Bad settings must still pass create and configure here, as the refusal cases expect their
    // error from beginExecution.
    std::unique_ptr<TestComponent> Applier(const Settings& settings) {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setParameters(settings);
        applier->setInputDataModel(Model());
        applier->setInputSqlGeneration(Source());
        applier->setRecords(Records());
        applier->setPassword("pw", kPassword);
        EXPECT_EQ(applier->create("bayesnetapplier").result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }

    // The rows the scoring must give: key (or every field) and the state of
    // C that brute-force enumeration of the stored network finds best.
    std::vector<SqlRow> Expected(bool extend) {
        // Reads the network from the database, so the model must already be built. The check thus
        // covers the scoring alone, not whether the tree is the best one.
        const bnetref::Net net = bnetref::LoadNet(control(), kModel);
        std::vector<SqlRow> rows;
        for (const Row& record : Records()) {
            std::vector<Value> evidence;
            // Skips the key, so evidence index 0 to 3 lines up with nodes A to D. The record's own
            // value of C is included, but BruteForce ignores evidence for the target.
            for (std::size_t i = 1; i < record.size(); ++i) {
                if (record[i].isNull())
                    evidence.emplace_back();
                else if (record[i].kind() == FieldValue::Kind::Integer)
                    evidence.push_back(bnetref::Int(record[i].asInteger()));
                else
                    evidence.push_back(bnetref::Text(record[i].asText()));
            }
            SqlRow row;
            for (std::size_t i = 0; i < (extend ? record.size() : 1); ++i)
                row.push_back(Cell(record[i]));
            // Index 2 is C in the node order A, B, C, D. A build with another input order would
            // need another index.
            row.push_back(bnetref::Predict(net, 2, evidence).cell());
            rows.push_back(row);
        }
        return Sorted(rows);
    }

    TestHost host;
    std::string dsn;
    std::optional<sim::SimDatabase> db;
    std::vector<DataRow> data;
    std::vector<sim::DbObject> baseline;
    // Result of beginExecution in the latest Build: 0 for success, 1 in the refusal cases. Another
    // Build overwrites it.
    unsigned lastBuild = 0;
};

INSTANTIATE_TEST_SUITE_P(Packages, Bayesnet, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<Package>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(Bayesnet, BuildsFromRecordsAndFromSqlGiveTheBestTree) {
    double margin = 0;
    const std::vector<int> best = bnetref::BestTree(data, 4, 1, &margin);
    // If two trees scored almost the same, the builder could rightly choose either and the
    // comparison of parents would mean nothing. This stops the test when the data gives no clear
    // winner.
    ASSERT_GT(margin, 1e-6);
    for (const bool sql : {false, true}) {
        SCOPED_TRACE(sql ? "from SQL" : "from records");
        // Separate names, since a second build under an existing name is refused unless
        // replaceExisting is set.
        const std::string model = sql ? "net_sql" : "net_rec";
        control().clearLog();
        auto builder = Build(BuilderSettings(model), sql);
        ASSERT_EQ(lastBuild, 0u) << describe(builder->getMessages().messages);
        const bnetref::Net net = bnetref::LoadNet(control(), model);
        EXPECT_EQ(net.columns, bnetref::kVariables);
        // Both sides mark the root with -1: BestTree sets it at index 1, and LoadNet gives it for
        // a NULL PARENT_ID.
        EXPECT_EQ(net.parent, best);

        // crv.. on both kinds; the list parameter by package, the leading ID dropped.
        const auto calls = Calls("crv..TBNet_Grow");
        ASSERT_EQ(calls.size(), 1u);
        const std::string list = old() ? "varlist" : "incolumn";
        EXPECT_EQ(Names(calls[0]), (std::vector<std::string>{"intable", list, "model", "baseidx",
                                                             "samplesize", "talk"}));
        EXPECT_EQ(ValueOf(calls[0], list), "\"A\";\"B\";\"C\";\"D\"");
        EXPECT_EQ(ValueOf(calls[0], "model"), "\"" + model + "\"");
        EXPECT_EQ(ValueOf(calls[0], "baseidx"), "1");
        EXPECT_EQ(ValueOf(calls[0], "samplesize"), "0");
        EXPECT_EQ(ValueOf(calls[0], "talk"), "FALSE");
        // rfind with position 0 matches only at the start, so this tests the prefix: QXV_ when the
        // input is SQL, QXT_ when it is records.
        EXPECT_EQ(ValueOf(calls[0], "intable").rfind(sql ? "\"QXV_" : "\"QXT_", 0), 0u);
    }
}

TEST_P(Bayesnet, ColumnListDropsOnlyALeadingIdField) {
    struct Case {
        const char* name;
        const char* target;
        std::vector<std::string> inputs;
        const char* idField;
        std::string list;  // the list parameter's value
    };
    // The target goes in front of the inputs before the ID is looked for. TargetFirst makes C, A,
    // B and drops the leading C, as it is the ID. TargetKept makes C, A and keeps both, since K
    // does not lead. In IdNotFirst the ID A stands second and stays.
    const std::vector<Case> cases = {
        {"IdFirst", "", {"A", "B", "C"}, "A", "\"B\";\"C\""},
        {"IdNotFirst", "", {"B", "A"}, "A", "\"B\";\"A\""},
        {"TargetFirst", "C", {"A", "B"}, "C", "\"A\";\"B\""},
        {"TargetKept", "C", {"A"}, "K", "\"C\";\"A\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control().clearLog();
        // Each case builds its own model, such as mIdFirst, so none is refused because an earlier
        // one exists. Base index 0 is valid whatever the length of the list.
        auto builder = Build(BuilderSettings(std::string("m") + c.name)
                                 .set("TargetField", c.target)
                                 .list("InputFieldList", c.inputs)
                                 .set("IDField", c.idField)
                                 .setInt("baseidx", 0));
        EXPECT_EQ(lastBuild, 0u) << describe(builder->getMessages().messages);
        const auto calls = Calls("crv..TBNet_Grow");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(ValueOf(calls[0], old() ? "varlist" : "incolumn"), c.list);
    }
}

// The steps depend on each other: the first block leaves risk_net behind, ModelExists needs it
// there to be refused, and the last build replaces it.
TEST_P(Bayesnet, BuildRefusalsAndTalk) {
    {
        auto builder = Build(BuilderSettings().setBool("additionalInfo", true));
        ASSERT_EQ(lastBuild, 0u);
        const std::vector<Message> messages = builder->getMessages().messages;
        ASSERT_EQ(Codes(messages), (std::vector<int>{119}));
        std::string text;
        for (const std::string& p : messages[0].parameters)
            text += p + "|";
        EXPECT_NE(text.find(" -> "), std::string::npos) << text;
        // The talk is text shown to the user, so the connection password must not turn up in it.
        EXPECT_EQ(text.find(kPassword), std::string::npos);
    }
    struct Case {
        const char* name;
        Settings settings;
        std::vector<int> codes;
        std::string named;  // in the diagnostic
    };
    // The code 42S01 is the standard SQLSTATE for a table that already exists. BaseOutside asks
    // for index 5 where four columns allow 0 to 3, and uses another model name so that the
    // existing model cannot be the cause.
    const std::vector<Case> cases = {
        {"UnknownTarget", BuilderSettings().set("TargetField", "E"), {111}, ""},
        {"ModelExists", BuilderSettings(), {106}, "42S01"},
        {"BaseOutside", BuilderSettings("other").setInt("baseidx", 5), {106}, "baseidx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control().clearLog();
        auto builder = Build(c.settings);
        EXPECT_EQ(lastBuild, 1u);
        const std::vector<Message> messages = builder->getMessages().messages;
        EXPECT_EQ(Codes(messages), c.codes);
        // The collected codes were just compared with 111 or 106, so when that check holds,
        // message 100 can come only from the live status details.
        const std::string text = Diagnostics(*builder, messages);
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        if (c.codes == std::vector<int>{111}) {
            // An unknown target must be refused before the database is asked to grow anything. The
            // log was cleared for this case, so an earlier build cannot show up here.
            EXPECT_TRUE(Calls("crv..TBNet_Grow").empty());
        }
    }
    // replaceExisting drops the old network first.
    auto builder = Build(BuilderSettings().setBool("replaceExisting", true));
    EXPECT_EQ(lastBuild, 0u) << describe(builder->getMessages().messages);
}

TEST_P(Bayesnet, ScoringInsideTheHostStatementAndOnExecutionAgree) {
    auto builder = Build(BuilderSettings());
    ASSERT_EQ(lastBuild, 0u) << describe(builder->getMessages().messages);
    // The model now exists and has to outlast the scoring, so it becomes part of what is allowed
    // to remain.
    baseline = control().userObjects();
    const std::string column = old() ? "\"C_pred\"" : "\"C_PRED\"";
    for (const bool extend : {false, true}) {
        SCOPED_TRACE(extend ? "ExtendDataModel" : "key only");
        auto applier = Applier(ApplierSettings(extend));
        const TextResult answer = applier->getSQLGeneration();
        ASSERT_EQ(answer.result, 0u) << describe(applier->getMessages().messages);
        const ParsedSqlGeneration parsed = parseSqlGeneration(answer.text);
        // The scoring call is the second of two statements, and the index below depends on that.
        ASSERT_EQ(parsed.preSql.size(), 2u);
        const SqlStatement& scoring = parsed.preSql[1];
        EXPECT_EQ(scoring.execute.rfind("CALL crv..TBNet_Apply('intable=\"QXV_", 0), 0u)
            << scoring.execute;
        EXPECT_NE(scoring.execute.find(",model=\"risk_net\",target=\"C\",id=\"K\",outtable=\"QXT_"),
                  std::string::npos)
            << scoring.execute;
        EXPECT_TRUE(scoring.execute.ends_with(",type=best')")) << scoring.execute;
        // The validation variant declares the output columns with their types. The prediction is
        // BIGINT because TargetStorage is integer.
        EXPECT_NE(scoring.validate.find("(\"K\" BIGINT, " + column + " BIGINT)"), std::string::npos)
            << scoring.validate;
        if (extend) {
            // With the extended model the scored table T1 is joined to the input T0 on the key,
            // which brings the input fields back. Otherwise the scored table alone is read.
            EXPECT_NE(parsed.sql.find("T1." + column + " AS \"$BN-C\""), std::string::npos)
                << parsed.sql;
            EXPECT_NE(parsed.sql.find("T1 ON T0.\"K\" = T1.\"K\""), std::string::npos)
                << parsed.sql;
        } else {
            EXPECT_EQ(parsed.sql.rfind(
                          "SELECT \"K\" AS \"c_k\", " + column + " AS \"$BN-C\" FROM \"QXT_", 0),
                      0u)
                << parsed.sql;
        }

        SqlRunner runner(dsn, kUser, kPassword);
        const SqlRunResult generated = runner.run(answer.text);
        ASSERT_TRUE(generated.ok) << generated.error;
        EXPECT_EQ(generated.columns.back(), "$BN-C");
        const std::vector<SqlRow> expected = Expected(extend);
        // Sorted on both sides, since the comparison should not depend on the order in which the
        // database returns rows.
        EXPECT_EQ(Sorted(generated.rows), expected);
        const SqlRunResult validated = runner.run(answer.text, SqlRunMode::Validate);
        ASSERT_TRUE(validated.ok) << validated.error;
        // A validation run yields the same columns as a real one but no rows, which lets a host
        // learn the shape of the result without scoring.
        EXPECT_TRUE(validated.rows.empty());
        EXPECT_EQ(validated.columns, generated.columns);
        EXPECT_EQ(control().userObjects(), baseline);

        control().clearLog();
        // The same applier that produced the SQL now executes by itself, so generating must not
        // leave it in a state that spoils a later run.
        const Result run = applier->beginExecution();
        ASSERT_EQ(run.result, 0u) << describe(applier->getMessages().messages);
        const testhost::Records executed =
            applier->readRecords(TestComponent::storagesOf(applier->getDataModel().text));
        EXPECT_TRUE(executed.faults.empty());
        std::vector<SqlRow> rows;
        for (const Row& record : executed.rows) {
            SqlRow row;
            for (const FieldValue& value : record)
                row.push_back(Cell(value));
            rows.push_back(row);
        }
        EXPECT_EQ(Sorted(rows), expected);
        // Taken before endExecution, so that statements issued while finishing cannot become the
        // last one in the log.
        const std::string select = control().statements().back();
        EXPECT_NE(select.find(column), std::string::npos) << select;
        EXPECT_EQ(applier->endExecution().result, 0u);
    }
}

TEST_P(Bayesnet, ApplierOutputNamesAndRefusals) {
    {
        // No model has been built yet at this point, so the output fields must follow from the
        // settings alone. The group number goes into the name: group 2 turns $BN-C into $BN2-C.
        auto applier = Applier(ApplierSettings(false).setInt("ScoringGroup", 2));
        const auto fields = DataModel::parse(applier->getDataModel().text).fields();
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[1].name, "$BN2-C");
        EXPECT_EQ(fields[1].storageName, "integer");
    }
    auto builder = Build(BuilderSettings());
    ASSERT_EQ(lastBuild, 0u);
    baseline = control().userObjects();
    struct Case {
        const char* name;
        Settings settings;
        std::string named;
    };
    // Each case spoils one setting of an otherwise working applier, and the last column is a word
    // the diagnostic must contain so the user can tell which one.
    const std::vector<Case> cases = {
        {"EmptyType", ApplierSettings(false).set("prediction", ""), "type"},
        {"UnknownTarget", ApplierSettings(false).set("TargetField", "E"), "target"},
        {"NoModel", ApplierSettings(false).set("tableName", "nothing"), "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto applier = Applier(c.settings);
        EXPECT_EQ(applier->beginExecution().result, 1u);
        const std::vector<Message> messages = applier->getMessages().messages;
        ASSERT_EQ(Codes(messages), (std::vector<int>{108}));
        const std::string text = Diagnostics(*applier, messages);
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        // Called after a failed begin too. The objects are compared next, so a refused run must
        // leave nothing behind once it is ended.
        applier->endExecution();
        EXPECT_EQ(control().userObjects(), baseline);
    }
}
