// The regression-tree builder through the exports against the simulator: the
// model text or PMML export by package with the leaf means worked out here,
// the pruning tables by "pruningMethod", the statistics rule, the failing
// and warning steps, cancel at every poll point and refused input. Nothing
// temporary may be left after any outcome (BuildTest).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_fixture.h"

namespace {

using namespace buildtest;

// The name is used bare in the settings and in modelExists, while the procedure calls carry it
// quoted as "rtm". The export statements in ModelFileByPackageHoldsTheLeafMeans spell it out, so a
// new name has to be put there as well.
constexpr const char* kTree = "rtm";

// Two groups of X, so the one split is X <= 4.5; the leaves hold Y 1, 2, 4.5
// (mean 2.5) and 10, 12, 13, 17 (mean 13).
struct TreeRow {
    std::int64_t id;
    double x;
    double y;
    const char* s;
};
// CancelAtEveryPollPoint depends on the number of rows, because there is one poll per record. The
// means are exact, 7.5 / 3 = 2.5 and 52 / 4 = 13, so the exported text can be searched for them
// without rounding. The split value 4.5 is the midpoint of 1 and 8.
const TreeRow kRows[] = {{1, 1, 1.0, "p"},  {2, 1, 2.0, "p"},  {3, 1, 4.5, "p"}, {4, 8, 10.0, "q"},
                         {5, 8, 12.0, "q"}, {6, 8, 13.0, "q"}, {7, 8, 17.0, "q"}};

// Keeps the order and any repeats, so a comparison with an expected list also fails on a message
// that comes twice or in another place.
std::vector<int> Codes(const std::vector<Message>& messages) {
    std::vector<int> out;
    for (const Message& m : messages) {
        out.push_back(m.code);
    }
    return out;
}

// Adds the two ways of feeding the same seven rows, as records and through SQL, to the shared
// build fixture, and lookups of what a procedure was called with. Each build needs an open
// database, since both the settings and the source table depend on it.
class RegtreeTest : public BuildTest {
protected:
    // Reads the data source name from the open database, so it must be called after Open or
    // Reopen; settings made earlier would name the previous database. No pruning or statistics key
    // is set, which leaves those choices to the individual tests.
    Settings TreeSettings() const {
        return Settings()
            .set("tableName", kTree)
            .set("IDField", "ID")
            .set("TargetField", "Y")
            .list("InputFieldList", {"X"})
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", db->dsn())
                                        .set("userName", kUser)
                                        .set("password", kPassword));
    }
    // The order ID, X, S, Y is the order in which FromRecords lists the values of a record. S is
    // not among the input fields; it is there so that BadInputIsRefused can name a text column as
    // the target.
    static DataModel TreeDataModel() {
        return DataModel()
            .field("ID", "integer", "continuous")
            .field("X", "real", "continuous")
            .field(Field("S", "string", "nominal").values({"p", "q"}))
            .field("Y", "real", "continuous");
    }
    // Shared by both input paths. It returns void because the ASSERT macros need that, and a
    // failed one leaves only this helper: FromRecords or FromSql still goes on to the execution.
    void ConfigureTree(const Settings& settings) {
        component->setParameters(settings);
        component->setInputDataModel(TreeDataModel());
        ASSERT_EQ(component->create("regtreebuilder").result, 0u);
        ASSERT_EQ(component->configure().result, 0u);
    }
    Result FromRecords(const Settings& settings) {
        ConfigureTree(settings);
        std::vector<testhost::Row> records;
        for (const TreeRow& r : kRows) {
            // TreeRow holds y before s, but the data model has S before Y, so the values are
            // reordered here. They go by position, and swapping the last two would put text into
            // the numeric target.
            records.push_back({testhost::FieldValue::integer(r.id), r.x, r.s, r.y});
        }
        component->setRecords(records);
        return component->beginExecution();
    }
    // Takes the settings by value because it changes one of them. SRC is created without dropping
    // an earlier one, so the callers reopen the database before each use.
    Result FromSql(Settings settings) {
        control().exec(
            "CREATE TABLE SRC (c_id BIGINT, c_x DOUBLE PRECISION, c_s VARCHAR(4), c_y DOUBLE "
            "PRECISION)");
        for (const TreeRow& r : kRows) {
            control().exec("INSERT INTO SRC VALUES (" + std::to_string(r.id) + ", " +
                           Number(r.x) + ", '" + r.s + "', " + Number(r.y) + ")");
        }
        // SRC is made by the test and not by the builder, so it is entered in the fixture's list
        // of the test's own tables.
        own.push_back("SRC");
        // Overrides the true that TreeSettings sets for the records path, and has to come before
        // ConfigureTree hands the settings to the component.
        settings.setBool("moveDatatoConnection", false);
        ConfigureTree(settings);
        // The column names differ from the field names on purpose of the bindings: ID is read from
        // c_id, X from c_x and so on. The password goes in by its key here, whereas the
        // DBDescriptor of TreeSettings holds the password itself.
        component->setInputSqlGeneration(SqlGeneration()
                                             .properties(db->dsn(), kUser, kPasswordKey)
                                             .sql("SELECT c_id, c_x, c_s, c_y FROM SRC")
                                             .binding("ID", "c_id")
                                             .binding("X", "c_x")
                                             .binding("S", "c_s")
                                             .binding("Y", "c_y"));
        // The SQL is asked for before the execution starts, and a failure is recorded without
        // ending the helper, so the result of the execution is still returned.
        EXPECT_EQ(component->getSQLGeneration().result, 0u);
        return component->beginExecution();
    }

    // Looks at the first call of the procedure only. The pairs stay in call order, which lets a
    // test compare the order of the parameters too. A procedure that was not called gives an empty
    // list.
    std::vector<std::pair<std::string, std::string>> Parameters(const std::string& procedure) {
        std::vector<std::pair<std::string, std::string>> out;
        const auto calls = Calls(procedure);
        if (!calls.empty()) {
            for (const auto& p : calls[0].params) {
                out.emplace_back(p.name, p.value);
            }
        }
        return out;
    }
    // An absent value means that the procedure was not called or that the parameter was not
    // passed; a parameter passed empty gives an empty string instead. The statistics and seed
    // rules rest on that difference.
    std::optional<std::string> Parameter(const std::string& procedure, const std::string& name) {
        for (const auto& [n, v] : Parameters(procedure)) {
            if (n == name) {
                return v;
            }
        }
        return std::nullopt;
    }

    // Lets one test run many cases, each on a newly opened database. TearDown runs first, while db
    // still exists, so the fixture's end-of-test work is done for every case and not just for the
    // last one, which the framework tears down itself. Tests also call this as their first step,
    // so TearDown has to cope with nothing having been built yet.
    void Reopen(const Database& database) {
        TearDown();
        db.reset();
        Open(database);
    }
};

// By package: the text (PRINT_REGTREE without a version row, PRINT_MODEL
// below 3.0) or the regression PMML, with the leaf means, from records and
// from SQL.
TEST_F(RegtreeTest, ModelFileByPackageHoldsTheLeafMeans) {
    // Version 2.5 lies below 3.0 and so selects the PRINT_MODEL branch, between the package
    // without a version row and the ones that export PMML.
    const Database corvane25{"Corvane25", sim::Kind::Corvane, "2.5"};
    struct Case {
        const Database* database;
        const char* read;  // the statement that read the model back
        bool pmml;
    };
    const std::vector<Case> cases = {
        {&kCorvaneOld, "crv..PRINT_REGTREE", false},
        {&corvane25, "crv..PRINT_MODEL", false},
        {&kCorvane, "select crv..export_pmml('model=\"rtm\",type=tavo')", true},
        {&kLomba, "select TELM.EXPORT_PMML('model=\"rtm\",type=tavo')", true},
    };
    for (const Case& c : cases) {
        for (const bool sql : {false, true}) {
            SCOPED_TRACE(std::string(c.database->name) + (sql ? " sql" : " records"));
            Reopen(*c.database);
            const Result result = sql ? FromSql(TreeSettings()) : FromRecords(TreeSettings());
            ASSERT_EQ(result.result, 0u) << testing::PrintToString(Collected());
            const std::string text = host.fileText("modelFile");
            if (c.pmml) {
                // The closing quote in the score patterns, like the semicolon in the text
                // patterns, ends the number: a mean of 2.51 would not match 2.5.
                EXPECT_NE(text.find("functionName=\"regression\""), std::string::npos) << text;
                EXPECT_NE(text.find("score=\"2.5\""), std::string::npos) << text;
                EXPECT_NE(text.find("score=\"13\""), std::string::npos) << text;
            } else {
                EXPECT_NE(text.find("leaf; mean 2.5;"), std::string::npos) << text;
                EXPECT_NE(text.find("leaf; mean 13;"), std::string::npos) << text;
            }
            // The file text alone can't tell PRINT_REGTREE from PRINT_MODEL, as both are searched
            // for the same leaf lines. The statement log settles which one was used; a match
            // anywhere in one statement is enough.
            bool read = false;
            for (const std::string& s : control().statements()) {
                read = read || s.find(c.read) != std::string::npos;
            }
            EXPECT_TRUE(read);
            EXPECT_TRUE(control().modelExists(kTree));
        }
    }
}

// The pruning table by "pruningMethod": the split's parameters and which of
// its tables each procedure gets.
TEST_F(RegtreeTest, PruningTablesByMethod) {
    struct Case {
        const char* name;
        // Applied on top of TreeSettings, so a row states just what differs from a build without
        // pruning settings.
        std::function<void(Settings&)> change;
        bool split;
        // No value means that the parameter must be missing from the call, not that it may be
        // anything. With "replicateResult" on and no "pruningSeed", the expected text is 0.0; with
        // 7.5 set it is 7.5.
        std::optional<std::string> seed;
        std::optional<std::string> valtable;  // when not a split table or the input
    };
    // The method name is matched with its letter case: "PartitionTrainingData" causes no split and
    // no error, and pruning then reads the table that the tree was grown on. The name "Val Rows"
    // contains a space so that the quoting of the table name in the call is tested as well.
    const std::vector<Case> cases = {
        {"partition 30", [](Settings& s) {
             s.set("pruningMethod", "partitionTrainingData").setDouble("pruningPercentage", 30);
         },
         true, std::nullopt, std::nullopt},
        {"partition with seed absent", [](Settings& s) {
             s.set("pruningMethod", "partitionTrainingData")
                 .setDouble("pruningPercentage", 30)
                 .setBool("replicateResult", true);
         },
         true, "0.0", std::nullopt},
        {"partition with seed", [](Settings& s) {
             s.set("pruningMethod", "partitionTrainingData")
                 .setDouble("pruningPercentage", 30)
                 .setBool("replicateResult", true)
                 .setDouble("pruningSeed", 7.5);
         },
         true, "7.5", std::nullopt},
        {"other table", [](Settings& s) {
             s.set("pruningMethod", "useOtherTable").set("pruningTable", "Val Rows");
         },
         false, std::nullopt, "\"Val Rows\""},
        {"letter case differs", [](Settings& s) {
             s.set("pruningMethod", "PartitionTrainingData").setDouble("pruningPercentage", 30);
         },
         false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen(kCorvane);
        // Created in every case, though only the "other table" case refers to it, which keeps the
        // setup the same for all rows.
        control().exec("CREATE TABLE \"Val Rows\" (ID BIGINT, X DOUBLE PRECISION, Y DOUBLE PRECISION)");
        control().exec("INSERT INTO \"Val Rows\" VALUES (1, 1, 2.0)");
        own.push_back("Val Rows");
        Settings settings = TreeSettings();
        c.change(settings);
        ASSERT_EQ(FromRecords(settings).result, 0u) << testing::PrintToString(Collected());
        const auto split = Parameters("SPLIT_DATA");
        // The question mark replaces a missing parameter with text that is no table name, so the
        // comparison with the tables of the split fails instead of reading an empty optional.
        const std::string grown = Parameter("GROW_REGTREE", "intable").value_or("?");
        const std::string pruned = Parameter("PRUNE_REGTREE", "valtable").value_or("?");
        if (c.split) {
            std::vector<std::string> names;
            for (const auto& [n, v] : split) {
                names.push_back(n);
            }
            // Checks the order as well as the set of names; the seed comes last and only when the
            // case expects one.
            std::vector<std::string> expected = {"intable", "id", "testtable", "traintable",
                                                 "fraction"};
            if (c.seed) {
                expected.push_back("seed");
            }
            EXPECT_EQ(names, expected);
            EXPECT_EQ(Parameter("SPLIT_DATA", "id"), "\"ID\"");
            // The percentage is passed as a share: 30 / 100 = 0.3.
            EXPECT_EQ(Parameter("SPLIT_DATA", "fraction"), "0.3");
            EXPECT_EQ(Parameter("SPLIT_DATA", "seed"), c.seed);
            // Growing is expected to read the table passed as "testtable" and pruning the one
            // passed as "traintable". The parameter names alone do not tell which procedure reads
            // which table.
            EXPECT_EQ(grown, Parameter("SPLIT_DATA", "testtable"));
            EXPECT_EQ(pruned, Parameter("SPLIT_DATA", "traintable"));
        } else {
            EXPECT_TRUE(split.empty());
            // Without a split, pruning reads the named table if the case has one and otherwise the
            // very table that growing read.
            EXPECT_EQ(pruned, c.valtable.value_or(grown));
        }
    }
}

TEST_F(RegtreeTest, StatisticsParameter) {
    const Database corvane25{"Corvane25", sim::Kind::Corvane, "2.5"};
    struct Case {
        const Database* database;
        std::optional<std::string> setting;
        int valuesN;
        // An empty list means that the parameter is left out of the call; a list with one empty
        // string means that it is passed without a value.
        std::vector<std::string> passed;
        bool warned;
        unsigned result = 0;  // the package refuses a negative count
    };
    // The two older Corvane packages get no statistics parameter, whatever the setting. The
    // current one gets "all" in place of "values", with a warning. Lomba gets the count appended,
    // so "values" with 25 becomes values:25, and a count of -3 is passed on unchecked for the
    // procedure to refuse.
    const std::vector<Case> cases = {
        {&kCorvaneOld, "values", 0, {}, false},
        {&corvane25, "all", 0, {}, false},
        {&kCorvane, std::nullopt, 0, {""}, false},
        {&kCorvane, "values", 25, {"all"}, true},
        {&kCorvane, "all", 0, {"all"}, false},
        {&kLomba, "values", 25, {"values:25"}, false},
        {&kLomba, "", 0, {""}, false},
        {&kLomba, "values", -3, {"values:-3"}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.database->name) + " " + c.setting.value_or("(absent)"));
        Reopen(*c.database);
        Settings settings = TreeSettings().setInt("valuesN", c.valuesN);
        // An absent setting leaves the key out altogether, which is a different case from the
        // empty string in the Lomba row.
        if (c.setting) {
            settings.set("statistics", *c.setting);
        }
        ASSERT_EQ(FromRecords(settings).result, c.result) << testing::PrintToString(Collected());
        std::vector<std::string> passed;
        // Collects each occurrence instead of using Parameter, so a parameter passed twice would
        // be noticed too.
        for (const auto& [n, v] : Parameters("GROW_REGTREE")) {
            if (n == "statistics") {
                passed.push_back(v);
            }
        }
        EXPECT_EQ(passed, c.passed);
        const std::vector<Message> messages = Collected();
        const bool warned = std::any_of(messages.begin(), messages.end(), [](const Message& m) {
            return m.code == 130 && m.parameters == std::vector<std::string>{""};
        });
        EXPECT_EQ(warned, c.warned);
    }
}

TEST_F(RegtreeTest, GrowAndPruneCallTexts) {
    Open(kCorvane);
    const Settings settings = TreeSettings()
                                  .setDouble("minimprove", 0.25)
                                  .setInt("minsplit", 3)
                                  .setInt("maxdepth", 4)
                                  .set("pruningMeasure", "mae")
                                  .set("statistics", "all");
    ASSERT_EQ(FromRecords(settings).result, 0u) << testing::PrintToString(Collected());
    // The names, values and order are compared exactly. Only the input table has no fixed name, so
    // its value is taken from the call itself. Model and column names are quoted, numbers and
    // keywords are not.
    EXPECT_EQ(Parameters("GROW_REGTREE"),
              (std::vector<std::pair<std::string, std::string>>{
                  {"model", "\"rtm\""},
                  {"intable", Parameter("GROW_REGTREE", "intable").value_or("")},
                  {"id", "\"ID\""},
                  {"target", "\"Y\""},
                  {"minimprove", "0.25"},
                  {"minsplit", "3"},
                  {"maxdepth", "4"},
                  {"statistics", "all"}}));
    // No pruning method is set, so "valtable" must be the table that growing read.
    // "pruningMeasure" arrives under the name "qmeasure".
    EXPECT_EQ(Parameters("PRUNE_REGTREE"),
              (std::vector<std::pair<std::string, std::string>>{
                  {"model", "\"rtm\""},
                  {"valtable", Parameter("GROW_REGTREE", "intable").value_or("")},
                  {"id", "\"ID\""},
                  {"target", "\"Y\""},
                  {"qmeasure", "mae"}}));
}

// A step that fails or warns: its messages and result.
TEST_F(RegtreeTest, FailingAndWarningSteps) {
    struct Case {
        const char* name;
        const char* procedure;
        bool warn;
        unsigned result;
        // The codes gathered after the run, as opposed to those in the live status below. A failed
        // step shows up in both: its own code here, 114 for the split and 106 for grow and prune,
        // and 100 there. A warning shows up in one: 116 live for the split, 119 here for the other
        // two.
        std::vector<int> collected;
        std::vector<int> live;
    };
    const std::vector<Case> cases = {
        {"split fails", "SPLIT_DATA", false, 1, {114}, {100}},
        {"split warns", "SPLIT_DATA", true, 0, {}, {116}},
        {"grow fails", "GROW_REGTREE", false, 1, {106}, {100}},
        {"grow warns", "GROW_REGTREE", true, 0, {119}, {}},
        {"prune fails", "PRUNE_REGTREE", false, 1, {106}, {100}},
        {"prune warns", "PRUNE_REGTREE", true, 0, {119}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen(kCorvane);
        // The rule is set after Reopen, since it belongs to the database that the build is about
        // to use. The states are the general ones: 01000 for a warning, HY000 for an error.
        sim::SimWhen when;
        when.match = crvsim::control::Match::Procedure;
        if (c.warn) {
            control().warnOn(c.procedure, "01000", 7, "take care", when);
        } else {
            control().failOn(c.procedure, "HY000", -7, "refused", when);
        }
        // Partitioning is switched on for every case, because SPLIT_DATA would otherwise not be
        // called and its two rules would have nothing to act on.
        const Settings settings = TreeSettings()
                                      .set("pruningMethod", "partitionTrainingData")
                                      .setDouble("pruningPercentage", 40);
        EXPECT_EQ(FromRecords(settings).result, c.result);
        EXPECT_EQ(Codes(Collected()), c.collected);
        EXPECT_EQ(LiveCodes(), c.live);
    }
}

TEST_F(RegtreeTest, CancelAtEveryPollPoint) {
    for (const bool sql : {false, true}) {
        // A build that was cancelled returns 12. Starting with that value enters the loop, which
        // then moves the cancel one poll further each time until a build finishes before reaching
        // it.
        unsigned result = 12;
        std::size_t poll = 0;
        while (result == 12) {
            ++poll;
            SCOPED_TRACE((sql ? "sql, poll " : "records, poll ") + std::to_string(poll));
            // Ends the test if builds keep returning 12, which would otherwise loop forever.
            ASSERT_LT(poll, 30u);
            // A new database for each poll point also means that what a cancelled build leaves
            // behind is checked separately for each point.
            Reopen(kCorvane);
            component->cancelAtPoll(poll);
            const Settings settings = TreeSettings()
                                          .set("pruningMethod", "partitionTrainingData")
                                          .setDouble("pruningPercentage", 40);
            result = sql ? FromSql(settings).result : FromRecords(settings).result;
            if (result == 12) {
                EXPECT_TRUE(Collected().empty());
            }
        }
        EXPECT_EQ(result, 0u);
        // After connecting, per record (records only), after the pruning
        // tables, grow and prune.
        EXPECT_EQ(poll, sql ? 5u : 12u);
    }
}

TEST_F(RegtreeTest, BadInputIsRefused) {
    struct Case {
        const char* name;
        const Database* database;
        std::function<void(Settings&)> change;
        std::vector<int> collected;
        std::vector<int> live;
    };
    // Field names missing from the data model give 110, 111 or 112 and nothing in the live status.
    // The other rows get as far as the database and add 100 there. A pruning percentage of 100
    // means a fraction of 1, which fails in the split step and so gives 114, not 106.
    const std::vector<Case> cases = {
        {"no ID field", &kCorvane, [](Settings& s) { s.set("IDField", "NOPE"); }, {110}, {}},
        {"unknown target", &kCorvane, [](Settings& s) { s.set("TargetField", "NOPE"); }, {111},
         {}},
        {"unknown input", &kCorvane, [](Settings& s) { s.list("InputFieldList", {"X", "NOPE"}); },
         {112}, {}},
        {"text target", &kCorvane, [](Settings& s) { s.set("TargetField", "S"); }, {106}, {100}},
        {"other table absent", &kCorvane, [](Settings& s) { s.set("pruningMethod", "useOtherTable"); },
         {106}, {100}},
        {"other table unknown", &kLomba,
         [](Settings& s) { s.set("pruningMethod", "useOtherTable").set("pruningTable", "NOPE"); },
         {106}, {100}},
        {"fraction outside", &kCorvane,
         [](Settings& s) {
             s.set("pruningMethod", "partitionTrainingData").setDouble("pruningPercentage", 100);
         },
         {114}, {100}},
        {"negative minsplit", &kLomba, [](Settings& s) { s.setInt("minsplit", -1); }, {106},
         {100}},
        {"negative maxdepth", &kCorvane, [](Settings& s) { s.setInt("maxdepth", -1); }, {106},
         {100}},
        {"unknown measure", &kCorvane, [](Settings& s) { s.set("pruningMeasure", "rmse"); }, {106},
         {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen(*c.database);
        Settings settings = TreeSettings();
        c.change(settings);
        EXPECT_EQ(FromRecords(settings).result, 1u);
        EXPECT_EQ(Codes(Collected()), c.collected);
        EXPECT_EQ(LiveCodes(), c.live);
        // Asserts the absence of a model only for codes from 110 up, the refusals that come before
        // growing. For 106 nothing is claimed, as pruning can fail after the tree was grown.
        // Reading the first code requires every row to expect at least one.
        EXPECT_FALSE(control().modelExists(kTree) && c.collected[0] >= 110);
    }

    // An existing model is the procedure's to refuse unless replaced.
    Reopen(kCorvane);
    ASSERT_EQ(FromRecords(TreeSettings()).result, 0u);
    // A new component on the same database, since Reopen would open another one and the model has
    // to be there still. The password must be registered again for each new component.
    component = std::make_unique<TestComponent>(host);
    component->setPassword(kPasswordKey, kPassword);
    EXPECT_EQ(FromRecords(TreeSettings()).result, 1u);
    EXPECT_EQ(Codes(Collected()), std::vector<int>{106});
    component = std::make_unique<TestComponent>(host);
    component->setPassword(kPasswordKey, kPassword);
    EXPECT_EQ(FromRecords(TreeSettings().setBool("replaceExisting", true)).result, 0u);
}

}  // namespace
