// Preparing a build's input: the column list, the training partition on
// upload and in SQL, table parameters, pre- and post-statements, and the
// replacement of an existing model.
#include <functional>
#include <string>
#include <vector>

#include "build_fixture.h"

namespace buildtest {
namespace {

using testhost::FieldValue;

// Counts matches that don't overlap: each search resumes after the end of the last hit. `part`
// must not be empty, because an empty match has no length and the search would stay where it is.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// ---- Column list ----

struct ColumnCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    bool fromSql;
    std::function<void(Settings&)> settings;
    // Applied when `fromSql` is true; record cases pass `SameInput` to fill the slot.
    std::function<void(SqlGeneration&)> input;  // SQL input: change the bindings
    bool trainingPartition;                     // P defines a training value
    Message expected;
    // The default lets cases that expect no pre-statement leave the field out.
    bool preStatementRuns = false;  // SQL input: its pre-statement ran before the refusal
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const ColumnCase& c, std::ostream* out) {
    *out << c.name;
}

class ColumnListTest : public BuildTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(ColumnListTest, RefusesAFieldItCannotPlace) {
    const ColumnCase& c = GetParam();
    Open(kCorvane);
    Settings settings = BaseSettings();
    c.settings(settings);
    // With `trainingPartition`, P becomes a partition field whose value 2 marks training and 0
    // doesn't. Otherwise P is an ordinary integer field that takes no part in choosing records.
    const DataModel model =
        BaseDataModel(c.trainingPartition
                          ? Field("P", "integer", "", "partition").value("0").value("2", "training")
                          : Field("P", "integer"));
    Result result;
    if (c.fromSql) {
        CreateSource();
        // The SELECT carries all five columns and no binding is set yet. `c.input` then binds
        // every field but one, so the refusal comes from the missing binding and not from a
        // missing column.
        SqlGeneration input = SqlGeneration()
                                  .properties(dsn(), kUser, kPasswordKey)
                                  .sql("SELECT c_id, c_a, c_b, c_p, c_y FROM SRC")
                                  .preSql("CREATE TABLE \"PRE\" (x INTEGER)")
                                  .postSql("DROP TABLE \"PRE\"");
        c.input(input);
        result = BuildFromSql(settings, model, input);
    } else {
        result = BuildFromRecords(settings, model);
    }
    EXPECT_EQ(result.result, 1u);
    // Comparing the whole vector also rules out a second message beside the expected one.
    EXPECT_EQ(Collected(), std::vector<Message>{c.expected});
    EXPECT_TRUE(Calls("LINEAR_REGRESSION").empty());
    EXPECT_TRUE(StatementsWith("CREATE VIEW").empty());
    // Tells the two SQL refusals apart: a plain column without a binding is caught before PRE is
    // created, a partition field without one after it. In both cases no view has been created yet.
    EXPECT_EQ(StatementsWith("CREATE TABLE \"PRE\"").size(), c.preStatementRuns ? 1u : 0u);
}

void SameSettings(Settings&) {}
void SameInput(SqlGeneration&) {}
// Every field bound but `skipped`.
std::function<void(SqlGeneration&)> BindAllBut(std::string skipped) {
    // The name is captured by value because the returned function outlives this call's parameter.
    // A name that is not in the table below would leave all five fields bound.
    return [skipped](SqlGeneration& input) {
        const std::pair<const char*, const char*> bindings[] = {
            {"ID", "c_id"}, {"A", "c_a"}, {"B", "c_b"}, {"P", "c_p"}, {"Y", "c_y"}};
        for (const auto& [field, column] : bindings) {
            // `skipped` is a std::string, so this compares characters and not pointers.
            if (field != skipped) {
                input.binding(field, column);
            }
        }
    };
}

// Each refusal has its own code: 110 for the ID field, 111 for the target, 112 for an input or
// partition field. The message argument is the field name as configured, even when it is empty.
INSTANTIATE_TEST_SUITE_P(
    Fields, ColumnListTest,
    ::testing::Values(ColumnCase{"UnknownId", false, [](Settings& s) { s.set("IDField", "KEY"); },
                                 SameInput, false, Message::error(110, {"KEY"})},
                      ColumnCase{"EmptyId", false, [](Settings& s) { s.set("IDField", ""); },
                                 SameInput, false, Message::error(110, {""})},
                      ColumnCase{"UnknownTarget", false,
                                 [](Settings& s) { s.set("TargetField", "Z"); }, SameInput, false,
                                 Message::error(111, {"Z"})},
                      ColumnCase{"UnknownInput", false,
                                 [](Settings& s) {
                                     // C stands between two fields that do exist, so the message
                                     // has to single it out and say nothing about A or B.
                                     s.list("InputFieldList", {"A", "C", "B"});
                                 },
                                 SameInput, false, Message::error(112, {"C"})},
                      // A column the input's SQL does not carry is refused before any
                      // statement of the input runs.
                      ColumnCase{"ColumnWithoutBinding", true, SameSettings, BindAllBut("B"), false,
                                 Message::error(112, {"B"})},
                      ColumnCase{"PartitionFieldWithoutBinding", true, SameSettings,
                                 BindAllBut("P"), true, Message::error(112, {"P"}), true}),
    [](const ::testing::TestParamInfo<ColumnCase>& info) { return std::string(info.param.name); });

TEST_F(BuildTest, DuplicateColumnsStayInTheList) {
    Open(kCorvane);
    // The target also named as input field: the upload table names it
    // twice, which the database refuses.
    const Result result = BuildFromRecords(BaseSettings().list("InputFieldList", {"A", "Y", "B"}));
    const auto creates = StatementsWith("CREATE TABLE");
    // An assertion that stops the test, since `creates[0]` is read next. The refused statement
    // counts here too: it was sent, although it made no table.
    ASSERT_EQ(creates.size(), 1u);
    // The quotes are part of the search text, so quoted column names are counted and not any
    // letter Y in the statement.
    EXPECT_EQ(Count(creates[0], "\"Y\""), 2u) << creates[0];
    EXPECT_EQ(result.result, 1u);
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(103)});
    // The database's refusal shows up live as code 100, while the collected messages hold the
    // build's own 103.
    EXPECT_EQ(LiveCodes(), std::vector<int>{100});
}

// ---- Training partition ----

struct PartitionCase {
    const char* name;
    // Their order fixes the order in which `values` must return its results, one for each field.
    std::vector<Field> partitionFields;  // appended to the data model after Y
    // The record values of those fields for a sample.
    std::function<std::vector<FieldValue>(const Sample&)> values;
    // Compared with the sample's part, not with the field's value: in the Real case the training
    // value is 0.5, which belongs to part 1.
    std::int64_t trainingPart;  // the samples' part that lies in the training partition
};

void PrintTo(const PartitionCase& c, std::ostream* out) {
    *out << c.name;
}

class PartitionTest : public BuildTest, public ::testing::WithParamInterface<PartitionCase> {};

TEST_P(PartitionTest, UploadsOnlyTheTrainingRecords) {
    const PartitionCase& c = GetParam();
    Open(kCorvane);
    DataModel model = BaseDataModel();
    for (const Field& field : c.partitionFields) {
        model.field(field);
    }
    // Done step by step rather than through BuildFromRecords, because the rows need extra columns
    // between configuring the component and handing over the records.
    Configure(BaseSettings(), model);
    std::vector<testhost::Row> rows = Records();
    // Row i must belong to sample i. The new values go to the end of the row, matching the fields
    // appended to the model after Y.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const FieldValue& value : c.values(samples[i])) {
            rows[i].push_back(value);
        }
    }
    component->setRecords(rows);
    ASSERT_EQ(component->beginExecution().result, 0u) << testhost::describe(Collected());
    // The fit is checked against the training samples alone, so uploading records of another part
    // would change the data behind the model.
    ExpectModelFits(InPartition(samples, c.trainingPart));
}

// Indexed by a sample's part, which must therefore lie between 0 and 2. The first two words differ
// in case alone, so a comparison that ignores case would take part 1 into training along with part
// 0.
const char* kWords[] = {"Train", "train", "other"};

// Each case maps a sample's part to field values and names the part that should remain. In Real,
// part 1 gives 0.5 * 1 = 0.5, the training value, while part 2 gives 1. In SecondPartitionField, Q
// defines no training value, so R decides: "train" is word 1, hence part 1.
INSTANTIATE_TEST_SUITE_P(
    Upload, PartitionTest,
    ::testing::Values(
        PartitionCase{
            "Integer",
            {Field("Q", "integer", "", "partition").value("0").value("2", "training")},
            [](const Sample& s) { return std::vector<FieldValue>{FieldValue::integer(s.part)}; },
            2},
        PartitionCase{"Real",
                      {Field("Q", "real", "", "partition").value("0.5", "training").value("1")},
                      [](const Sample& s) { return std::vector<FieldValue>{0.5 * s.part}; },
                      1},
        // The string value matches byte for byte: "train" is not "Train".
        PartitionCase{"String",
                      {Field("Q", "string", "", "partition").value("Train", "training")},
                      [](const Sample& s) { return std::vector<FieldValue>{kWords[s.part]}; },
                      0},
        PartitionCase{
            "SecondPartitionField",
            {Field("Q", "integer", "", "partition").value("1", "testing"),
             Field("R", "string", "", "partition").value("train", "training").value("Train")},
            [](const Sample& s) {
                // One value for Q, then one for R, in the order the two fields are declared.
                return std::vector<FieldValue>{FieldValue::integer(s.part), kWords[s.part]};
            },
            1}),
    [](const ::testing::TestParamInfo<PartitionCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(BuildTest, SqlInputIsFilteredToTheTrainingPartition) {
    // With this database the input is looked for in a CREATE TABLE statement; the SQL tests on
    // kCorvane look for a CREATE VIEW instead.
    Open(kLomba);
    const Result result =
        BuildFromSql(BaseSettings(),
                     BaseDataModel(Field("P", "integer", "", "partition").value("2", "training")));
    ASSERT_EQ(result.result, 0u) << testhost::describe(Collected());
    const auto creates = StatementsWith("CREATE TABLE");
    ASSERT_EQ(creates.size(), 1u);
    // The condition uses the bound column c_p, not the field name P, and the value 2 stands
    // without quotes because the field is an integer.
    EXPECT_NE(creates[0].find("WHERE T0.\"c_p\" = 2"), std::string::npos) << creates[0];
    ExpectModelFits(InPartition(samples, 2));
}

// A training value that does not read as the partition field's integer
// storage would select the records holding 0; the build is refused instead,
// before anything is made, on both roads.
class PartitionValueTest : public BuildTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PartitionValueTest, ValueThatDoesNotReadIsRefused) {
    const bool fromSql = GetParam();
    Open(kCorvane);
    // "2.0" equals 2 as a number but is not written as an integer. The well-formed "0" beside it
    // is not a training value and doesn't rescue the build.
    const DataModel model =
        BaseDataModel(Field("P", "integer", "", "partition").value("0").value("2.0", "training"));
    const Result result =
        fromSql ? BuildFromSql(BaseSettings(), model) : BuildFromRecords(BaseSettings(), model);
    EXPECT_EQ(result.result, 1u);
    // The message carries the field and the value's text as given, so "2.0" must not come back
    // converted.
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(102, {"P", "2.0"})});
    EXPECT_TRUE(Calls("LINEAR_REGRESSION").empty());
    EXPECT_TRUE(StatementsWith("CREATE").empty());
}

// Bool() yields false and then true, so the same check runs once for uploaded records and once for
// SQL input.
INSTANTIATE_TEST_SUITE_P(Roads, PartitionValueTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Sql" : "Records");
                         });

// ---- Table parameters, pre- and post-statements ----

TEST_F(BuildTest, TableParametersAreReplacedEverywhereOnce) {
    Open(kCorvane);
    // The table's name holds the placeholder: a replacement searched again
    // would break the statement.
    CreateSource("SRC@T@");
    // The parameter with an empty name has to be passed over, since an empty placeholder would
    // match at every position. @T@ occurs in the pre-statement, three times in the SELECT and in
    // one post-statement, so each kind of text is covered.
    const SqlGeneration input =
        SqlGeneration()
            .properties(dsn(), kUser, kPasswordKey)
            .preSql("CREATE TABLE \"MARK\" AS SELECT COUNT(*) AS N FROM @T@")
            .sql(
                "SELECT c_id, c_a, c_b, c_y FROM @T@ WHERE c_id IN (SELECT c_id FROM @T@) AND "
                "c_id IN (SELECT c_id FROM @T@)")
            .binding("ID", "c_id")
            .binding("A", "c_a")
            .binding("B", "c_b")
            .binding("Y", "c_y")
            .tableParameter("", "IGNORED")
            .tableParameter("@T@", "SRC@T@")
            .postSql("DROP TABLE \"MARK\"")
            .postSql("DELETE FROM @T@ WHERE 1 = 0");
    ASSERT_EQ(BuildFromSql(BaseSettings(), BaseDataModel(), input).result, 0u)
        << testhost::describe(Collected());
    ExpectModelFits(samples);

    // The whole statement is compared: the value is inserted as a quoted identifier, and the @T@
    // inside the table's name is left alone.
    EXPECT_EQ(
        StatementsWith("CREATE TABLE \"MARK\""),
        std::vector<std::string>{"CREATE TABLE \"MARK\" AS SELECT COUNT(*) AS N FROM \"SRC@T@\""});
    EXPECT_EQ(StatementsWith("DELETE FROM"),
              std::vector<std::string>{"DELETE FROM \"SRC@T@\" WHERE 1 = 0"});
    const auto views = StatementsWith("CREATE VIEW");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(Count(views[0], "\"SRC@T@\""), 3u) << views[0];
    // Each inserted name contains @T@ once, so three names account for exactly three hits. A
    // fourth would be a placeholder left unreplaced.
    EXPECT_EQ(Count(views[0], "@T@"), 3u) << views[0];
    EXPECT_EQ(views[0].find("IGNORED"), std::string::npos);
}

// One pass over the original text, the longest placeholder at each place:
// no value can bring in another placeholder, and a placeholder that is a
// prefix of another does not cut into it.
struct SubstitutionCase {
    const char* name;
    std::string table;  // the source table
    // Registered in this order, which matters to the cases: the shorter $T1 comes before $T10.
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string sql;
    // Includes the closing parenthesis and the alias T0, so nothing may follow the table inside
    // the subquery.
    std::string from;  // what the input view selects from
};

void PrintTo(const SubstitutionCase& c, std::ostream* out) {
    *out << c.name;
}

class SubstitutionTest : public BuildTest, public ::testing::WithParamInterface<SubstitutionCase> {};

TEST_P(SubstitutionTest, ReplacesOnlyTheOriginalText) {
    const SubstitutionCase& c = GetParam();
    Open(kCorvane);
    CreateSource(c.table);
    SqlGeneration input = SourceSql().sql(c.sql);
    for (const auto& [name, value] : c.parameters) {
        input.tableParameter(name, value);
    }
    ASSERT_EQ(BuildFromSql(BaseSettings(), BaseDataModel(), input).result, 0u)
        << testhost::describe(Collected());
    ExpectModelFits(samples);
    const auto views = StatementsWith("CREATE VIEW");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_NE(views[0].find(c.from), std::string::npos) << views[0];
    // UNION occurs in one parameter value and in none of the SELECT texts, so finding it would
    // mean that an inserted value had been searched again.
    EXPECT_EQ(views[0].find("UNION"), std::string::npos) << views[0];
}

// In the first case $P1 becomes "SRC$P2" and the $P2 inside it must survive. In the second, $T10
// must give "SRC"; trying $T1 first would turn it into "S" followed by a stray 0. $T1 itself
// serves as the table's alias there.
INSTANTIATE_TEST_SUITE_P(
    TableParameters, SubstitutionTest,
    ::testing::Values(
        // The second value would land inside the first one's quotes and
        // close them.
        SubstitutionCase{"ValueHoldsAPlaceholder",
                         "SRC$P2",
                         {{"$P1", "SRC$P2"},
                          {"$P2", " T WHERE 1=0 UNION ALL SELECT MODELNAME, 0, 0, 0, 0, 0 FROM "
                                  "CRV_MODELS"}},
                         "SELECT c_id, c_a, c_b, c_s, c_p, c_y FROM $P1",
                         "FROM \"SRC$P2\") T0"},
        SubstitutionCase{"LongestPlaceholderFirst",
                         "SRC",
                         {{"$T1", "S"}, {"$T10", "SRC"}},
                         "SELECT S.c_id, S.c_a, S.c_b, S.c_y FROM $T10 $T1",
                         "FROM \"SRC\" \"S\") T0"}),
    [](const ::testing::TestParamInfo<SubstitutionCase>& info) {
        return std::string(info.param.name);
    });

// A value that could end a string literal or a comment of the input's
// statements names no table: refused before any statement runs or is
// registered to run.
struct UnsafeValueCase {
    const char* name;
    std::string value;
};

void PrintTo(const UnsafeValueCase& c, std::ostream* out) {
    *out << c.name;
}

class UnsafeValueTest : public BuildTest, public ::testing::WithParamInterface<UnsafeValueCase> {};

TEST_P(UnsafeValueTest, IsRefusedNamingTheParameter) {
    Open(kCorvane);
    CreateSource();
    // MARK is a witness: v starts at 0, the pre-statement would set it to 1 and the post-statement
    // to 2, so the final value shows whether either took effect.
    control().exec("CREATE TABLE \"MARK\" (c VARCHAR(64), v INTEGER)");
    control().exec("INSERT INTO \"MARK\" VALUES ('x', 0)");
    own.push_back("MARK");
    // $TAB stands inside a string literal, a line comment and a block comment, the places the
    // refused values could break out of. $SRC has a usable value, so the message must name $TAB
    // and not simply the first parameter.
    const SqlGeneration input =
        SourceSql("$SRC")
            .tableParameter("$SRC", kSource)
            .tableParameter("$TAB", GetParam().value)
            .preSql("UPDATE \"MARK\" SET v = 1 WHERE c = '$TAB' -- $TAB")
            .postSql("UPDATE \"MARK\" SET v = 2 WHERE c = '$TAB' /* $TAB */");
    EXPECT_EQ(BuildFromSql(BaseSettings(), BaseDataModel(), input).result, 1u);
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(104, {"$TAB"})});
    // No live message either, as no statement reached the database to be refused there.
    EXPECT_TRUE(component->statusDetails().empty());
    // The setup above wrote to MARK through control().exec, so this expects StatementsWith to
    // leave the test's own statements out.
    EXPECT_TRUE(StatementsWith("MARK").empty());
    EXPECT_TRUE(StatementsWith("CREATE").empty());
    EXPECT_EQ(control().query("SELECT v FROM \"MARK\""), std::vector<sim::Row>{{"0"}});
}

INSTANTIATE_TEST_SUITE_P(
    TableParameters, UnsafeValueTest,
    ::testing::Values(UnsafeValueCase{"SingleQuote", "x' OR 1=1 OR c = '"},
                      UnsafeValueCase{"Newline", "x\nOR 1=1"},
                      UnsafeValueCase{"ControlCharacter", "x\x01y"},
                      UnsafeValueCase{"Delete", "x\x7Fy"},
                      UnsafeValueCase{"CommentEnd", "x*/ OR 1=1 /*"},
                      UnsafeValueCase{"CommentStart", "x/*"}),
    [](const ::testing::TestParamInfo<UnsafeValueCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(BuildTest, FailingPreStatementStillRunsEveryPostStatement) {
    Open(kCorvane);
    CreateSource();
    // The state, code and text given here must come back as the arguments of live message 100,
    // with the code first.
    control().failOn("CREATE TABLE \"PRE2\"", "42000", -17, "refused");
    const SqlGeneration input = SourceSql()
                                    .preSql("CREATE TABLE \"PRE1\" (x INTEGER)")
                                    .preSql("CREATE TABLE \"PRE2\" (x INTEGER)")
                                    .preSql("CREATE TABLE \"PRE3\" (x INTEGER)")
                                    .postSql("DROP TABLE \"PRE1\"")
                                    .postSql("DROP TABLE \"PRE2\"");
    EXPECT_EQ(BuildFromSql(BaseSettings(), BaseDataModel(), input).result, 1u);
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(104)});
    const auto live = component->statusDetails();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0], Message::error(100, {"-17", "42000", "refused"}));

    const std::vector<std::string> statements = control().statements();
    // Gives the index of the first statement with exactly this text, or the number of statements
    // if there is none. Below, less than `end` therefore means sent, and equal to `end` means not
    // sent.
    const auto position = [&](const std::string& text) {
        return std::find(statements.begin(), statements.end(), text) - statements.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(statements.size());
    EXPECT_LT(position("CREATE TABLE \"PRE1\" (x INTEGER)"), end);
    // The failure of PRE2 stops the remaining pre-statements.
    EXPECT_EQ(position("CREATE TABLE \"PRE3\" (x INTEGER)"), end);
    EXPECT_LT(position("CREATE TABLE \"PRE2\" (x INTEGER)"), position("DROP TABLE \"PRE1\""));
    EXPECT_LT(position("DROP TABLE \"PRE1\""), position("DROP TABLE \"PRE2\""));
    // Needed beside the line above, which would also hold if the second DROP had not been sent:
    // its position would then be `end`, still greater than the first.
    EXPECT_LT(position("DROP TABLE \"PRE2\""), end);
    EXPECT_TRUE(StatementsWith("CREATE VIEW").empty());
}

// ---- Replacing an existing model ----

struct ReplaceCase {
    const char* name;
    bool replace;                       // "replaceExisting"
    // Left empty, and with `noRow` false, nothing is scripted and the simulated package answers
    // from the model registered by the test.
    std::optional<std::string> answer;  // MODEL_EXISTS scripted to answer this row
    bool noRow;                         // MODEL_EXISTS scripted to answer no row
    // Also decides the build's expected result: success if the old model was dropped, error 106 if
    // it still stands.
    bool dropped;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplaceTest : public BuildTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, DropsOnlyOnAnExplicitYes) {
    const ReplaceCase& c = GetParam();
    Open(kCorvane);
    // Puts a model under the name the build is going to use, so a build that does not drop it
    // first runs into it.
    control().registerModel(kModel, "LINEAR_REGRESSION", "REGRESSION");
    if (c.answer) {
        control().answer("MODEL_EXISTS", crvsim::ResultSet::single("EXISTS", *c.answer));
    }
    if (c.noRow) {
        // A result set with its column but no rows, which differs from a row holding "f": the
        // check has nothing to read.
        crvsim::ResultSet none;
        none.columns.push_back({"EXISTS", crvsim::ColumnType::Text});
        control().answer("MODEL_EXISTS", none);
    }
    const Result result = BuildFromRecords(BaseSettings().setBool("replaceExisting", c.replace));

    const auto checks = Calls("MODEL_EXISTS");
    // Without the setting the package is not even asked, so the number of checks is 0 and not just
    // the number of drops.
    ASSERT_EQ(checks.size(), c.replace ? 1u : 0u);
    if (c.replace) {
        ASSERT_EQ(checks[0].params.size(), 1u);
        EXPECT_EQ(checks[0].params[0].name, "model");
        // The quotes belong to the value: the model name is passed as a quoted identifier, which
        // keeps its lower case.
        EXPECT_EQ(checks[0].params[0].value, "\"lrm\"");
    }
    EXPECT_EQ(Calls("DROP_MODEL").size(), c.dropped ? 1u : 0u);
    if (c.dropped) {
        EXPECT_EQ(result.result, 0u) << testhost::describe(Collected());
        ExpectModelFits(samples);
    } else {
        // The build procedure refuses to overwrite the model it finds.
        EXPECT_EQ(result.result, 1u);
        EXPECT_EQ(Collected(), std::vector<Message>{Message::error(106)});
    }
}

// A yes is the single letter T in either case. "true" starts with that letter and still counts as
// no, as do "f" and a missing row, so an unclear answer leaves the existing model in place.
INSTANTIATE_TEST_SUITE_P(
    Existing, ReplaceTest,
    ::testing::Values(ReplaceCase{"PackageSaysYes", true, std::nullopt, false, true},
                      ReplaceCase{"UpperT", true, "T", false, true},
                      ReplaceCase{"LowerT", true, "t", false, true},
                      ReplaceCase{"True", true, "true", false, false},
                      ReplaceCase{"F", true, "f", false, false},
                      ReplaceCase{"NoRow", true, std::nullopt, true, false},
                      ReplaceCase{"NotAsked", false, std::nullopt, false, false}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace buildtest
