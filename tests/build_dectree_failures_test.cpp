// The decision-tree builder's read-back of the model text and PMML, its
// failing and warning steps, cancel at each poll point, refused input and
// hostile model names, through the exports against the simulator.
#include <atomic>
#include <thread>

#include "dectree_fixture.h"

namespace dectreetest {
namespace {

using crvsim::control::Action;
using crvsim::control::Match;
using crvsim::control::Rule;

crvsim::ResultSet TextRows(const std::vector<std::optional<std::string>>& texts) {
    crvsim::ResultSet r;
    r.columns.push_back({"TEXT", crvsim::ColumnType::Text});
    for (const auto& t : texts) {
        r.rows.push_back({t ? crvsim::Value(*t) : crvsim::Value()});
    }
    return r;
}

std::vector<int> Codes(const std::vector<Message>& messages) {
    std::vector<int> out;
    for (const Message& m : messages) {
        out.push_back(m.code);
    }
    return out;
}

// ---- Read-back of the model text and the PMML ----

struct ReadBackCase {
    const char* name;
    const Database* database;
    std::vector<Rule> rules;
    unsigned result;
    std::optional<std::string> modelFile;  // none: no container
    bool pmml;                             // a "pmml" container
    std::vector<int> collected;
    std::vector<int> live;
};

Rule Answer(const std::string& procedure, const std::vector<std::optional<std::string>>& texts) {
    Rule r;
    r.match = Match::Procedure;
    r.pattern = procedure;
    r.action = Action::Rows;
    r.rows = TextRows(texts);
    return r;
}
Rule FailOn(const std::string& pattern, Match match = Match::Substring) {
    Rule r;
    r.match = match;
    r.pattern = pattern;
    r.action = Action::Fail;
    r.state = "HY000";
    r.message = "refused by the test";
    return r;
}

class ReadBackTest : public DectreeTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackTest, WritesTheContainers) {
    const ReadBackCase& c = GetParam();
    OpenTree(*c.database);
    for (const Rule& rule : c.rules) {
        control().addRule(rule);
    }
    EXPECT_EQ(TreeFromRecords(TreeSettings()).result, c.result);
    const auto modelFile = host.container("modelFile");
    ASSERT_EQ(modelFile.has_value(), c.modelFile.has_value());
    if (c.modelFile) {
        if (c.modelFile->empty()) {
            EXPECT_EQ(host.fileText("modelFile"), "");
        } else {
            // The package's own text: its first line is enough.
            EXPECT_EQ(host.fileText("modelFile").rfind(*c.modelFile, 0), 0u)
                << host.fileText("modelFile");
        }
    }
    EXPECT_EQ(host.container("pmml").has_value(), c.pmml);
    EXPECT_EQ(Codes(Collected()), c.collected);
    EXPECT_EQ(LiveCodes(), c.live);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackTest,
    ::testing::Values(
        ReadBackCase{"PrintRowsJoined", &kCorvaneOld, {Answer("PRINT_DECTREE", {"a", "", "b"})},
                     0, "a\n\nb", true, {}, {}},
        ReadBackCase{"LeadingEmptyRowAddsNothing", &kCorvaneOld,
                     {Answer("PRINT_DECTREE", {"", "x"})}, 0, "x", true, {}, {}},
        ReadBackCase{"PrintWithoutRows", &kCorvaneOld, {Answer("PRINT_DECTREE", {})}, 0, "",
                     true, {}, {}},
        ReadBackCase{"PrintFails", &kCorvaneOld, {FailOn("PRINT_DECTREE", Match::Procedure)}, 1,
                     std::nullopt, false, {107}, {100}},
        ReadBackCase{"ExportWithoutRow", &kCorvane, {Answer("export_pmml", {})}, 0, "", true, {},
                     {}},
        ReadBackCase{"ExportNull", &kCorvane, {Answer("export_pmml", {std::nullopt})}, 1,
                     std::nullopt, false, {107}, {100}},
        ReadBackCase{"ExportFailsModelTextInstead", &kCorvane, {FailOn("export_pmml")}, 0,
                     "Decision tree", true, {}, {}},
        ReadBackCase{"ExportAndModelTextFail", &kCorvane,
                     {FailOn("export_pmml"), FailOn("PRINT_MODEL", Match::Procedure)}, 0,
                     std::nullopt, true, {107}, {100}},
        ReadBackCase{"LombaExportFails", &kLomba, {FailOn("EXPORT_PMML")}, 0, "Decision tree",
                     true, {}, {}},
        ReadBackCase{"PmmlProcedureFails", &kCorvane25, {FailOn("PMML_MODEL", Match::Procedure)},
                     0, "Decision tree", false, {117}, {116}},
        ReadBackCase{"OldPmmlProcedureFails", &kCorvaneOld,
                     {FailOn("PMML_DECTREE", Match::Procedure)}, 0, "Decision tree", false, {117},
                     {116}},
        ReadBackCase{"PmmlTableUnreadable", &kLomba, {FailOn("SELECT \"PMML\" FROM")}, 0,
                     "<?xml", false, {117}, {116}}),
    [](const ::testing::TestParamInfo<ReadBackCase>& info) { return info.param.name; });

// The PMML pieces are joined in the order of their sequence numbers, not of
// their rows: a thread rewrites the read-back table while its select waits.
TEST_F(DectreeTest, PmmlPiecesInSequenceOrder) {
    struct Case {
        const Database* database;
        const char* sequence;
    };
    for (const Case& c : {Case{&kCorvane, "SEQID"}, Case{&kCorvaneOld, "PMML_SEQ_ID"}}) {
        SCOPED_TRACE(c.database->name);
        OpenTree(*c.database);
        control().delay("SELECT \"PMML\" FROM", std::chrono::milliseconds(1500));
        std::atomic<bool> rewritten{false};
        std::thread rewriter([&] {
            for (int i = 0; i < 1000 && !rewritten; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::vector<crvsim::control::LoggedStatement> log;
                try {
                    log = control().log();
                } catch (const std::exception&) {
                    continue;
                }
                for (const auto& call : log) {
                    if (call.procedure.find("PMML_") == std::string::npos) {
                        continue;
                    }
                    for (const auto& p : call.params) {
                        if (p.name == "outtable") {
                            // The database may be busy a moment: try again.
                            try {
                                control().exec("BEGIN; DELETE FROM " + p.value + "; INSERT INTO " +
                                               p.value + " (" + c.sequence +
                                               ", PMML) VALUES (2, 'b'), (1, 'a'), (3, 'c'); "
                                               "COMMIT");
                                rewritten = true;
                            } catch (const std::exception&) {
                                try {
                                    control().exec("ROLLBACK");
                                } catch (const std::exception&) {
                                }
                            }
                        }
                    }
                }
            }
        });
        const Result result = TreeFromRecords(TreeSettings());
        rewriter.join();
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(result.result, 0u);
        EXPECT_EQ(host.fileText("pmml"), "abc");
        const auto selects = StatementsWith("SELECT \"PMML\" FROM");
        ASSERT_EQ(selects.size(), 1u);
        EXPECT_NE(selects[0].find(std::string("ORDER BY \"") + c.sequence + "\""),
                  std::string::npos);
        TearDown();
        db.reset();
    }
}

// A model name that could end the export's value or add a parameter is
// exported as itself.
TEST_F(DectreeTest, HostileModelNamesExportTheirOwnModel) {
    for (const Database* database : {&kCorvane, &kLomba}) {
        for (const char* name : {"o'hara", "a\"b", "x\",type=o,y=\""}) {
            SCOPED_TRACE(std::string(database->name) + " " + name);
            OpenTree(*database);
            model = name;
            ASSERT_EQ(TreeFromRecords(TreeSettings()).result, 0u)
                << testing::PrintToString(Collected());
            for (const char* container : {"modelFile", "pmml"}) {
                pugi::xml_document doc;
                ASSERT_TRUE(doc.load_string(host.fileText(container).c_str())) << container;
                EXPECT_EQ(std::string(doc.child("PMML").child("TreeModel").attribute("modelName")
                                          .as_string()),
                          name)
                    << container;
            }
            const auto models = control().models();
            ASSERT_EQ(models.size(), 1u);
            EXPECT_EQ(models[0].name, name);
            TearDown();
            db.reset();
        }
    }
}

// ---- Failing and warning steps ----

enum class Road { Records, RecordsWeighted, SqlView };

struct StepCase {
    const char* name;
    const Database* database;
    Road road;
    Rule rule;
    int skip;
    unsigned result;
    std::vector<int> collected;
    std::vector<int> live;
};

Rule WarnOn(const std::string& procedure) {
    Rule r;
    r.match = Match::Procedure;
    r.pattern = procedure;
    r.action = Action::Warn;
    r.state = "01000";
    r.message = "noted by the test";
    return r;
}

class StepTest : public DectreeTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTest, ReportsTheStep) {
    const StepCase& c = GetParam();
    OpenTree(*c.database);
    Rule rule = c.rule;
    rule.skip = c.skip;
    rule.times = 1;
    control().addRule(rule);
    Settings settings = TreeSettings()
                            .settingsList("weights", {ClassWeight("B", 2.0)})
                            .set("pruningMethod", "partitionTrainingData")
                            .setDouble("pruningPercentage", 25.0);
    if (c.road != Road::Records) {
        settings.set("WeightField", "W");
    }
    Result result;
    if (c.road == Road::SqlView) {
        settings.setBool("useDeterministicData", true);
        result = TreeFromSql(settings);
    } else {
        result = TreeFromRecords(settings);
    }
    EXPECT_EQ(result.result, c.result);
    EXPECT_EQ(Codes(Collected()), c.collected);
    EXPECT_EQ(LiveCodes(), c.live);
    if (c.result != 0 && c.collected.front() != 106) {
        EXPECT_TRUE(Calls("GROW_DECTREE").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepTest,
    ::testing::Values(
        StepCase{"ClassWeightsCreate", &kCorvane, Road::Records,
                 FailOn("^CREATE TABLE \"QXV_", Match::Regex), 0, 1, {105}, {100}},
        StepCase{"ClassWeightsRow", &kCorvane, Road::Records,
                 FailOn("^INSERT INTO \"QXV_", Match::Regex), 0, 1, {105}, {100}},
        StepCase{"RecordWeightsCreate", &kCorvane, Road::RecordsWeighted,
                 FailOn("^CREATE TABLE \"QXV_", Match::Regex), 0, 1, {105}, {100}},
        StepCase{"RecordWeightsRow", &kLomba, Road::RecordsWeighted,
                 FailOn("^INSERT INTO \"QXV_", Match::Regex), 0, 1, {105}, {100}},
        StepCase{"WeightedUploadCreate", &kCorvane, Road::RecordsWeighted,
                 FailOn("^CREATE TABLE \"QXT_", Match::Regex), 0, 1, {103}, {100}},
        StepCase{"WeightedUploadRow", &kCorvane, Road::RecordsWeighted,
                 FailOn("^INSERT INTO \"QXT_", Match::Regex), 0, 1, {103}, {100}},
        StepCase{"RecordWeightsSql", &kCorvane, Road::SqlView,
                 FailOn("^CREATE VIEW \"QXV_", Match::Regex), 1, 1, {104}, {100}},
        StepCase{"Split", &kCorvane, Road::Records, FailOn("SPLIT_DATA", Match::Procedure), 0, 1,
                 {114}, {100}},
        StepCase{"WeightsSplit", &kCorvane, Road::RecordsWeighted,
                 FailOn("SPLIT_DATA", Match::Procedure), 1, 1, {114}, {100}},
        StepCase{"SplitWarns", &kCorvane, Road::Records, WarnOn("SPLIT_DATA"), 0, 0, {121}, {}},
        StepCase{"Grow", &kLomba, Road::SqlView, FailOn("GROW_DECTREE", Match::Procedure), 0, 1,
                 {106}, {100}},
        StepCase{"PruneWarns", &kCorvane, Road::RecordsWeighted, WarnOn("PRUNE_DECTREE"), 0, 0,
                 {119}, {}},
        StepCase{"Prune", &kCorvane, Road::Records, FailOn("PRUNE_DECTREE", Match::Procedure), 0,
                 1, {106}, {100}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// ---- Cancel ----

// Every poll point of a weighted build (class-weight rows, records, after
// the split, after each procedure) ends it with 12, leaving nothing behind.
TEST_F(DectreeTest, CancelAtEveryPollPoint) {
    for (const bool sql : {false, true}) {
        unsigned result = 12;
        std::size_t poll = 0;
        while (result == 12) {
            ++poll;
            SCOPED_TRACE((sql ? "sql, poll " : "records, poll ") + std::to_string(poll));
            ASSERT_LT(poll, 40u);
            OpenTree(kCorvane);
            component->cancelAtPoll(poll);
            Settings settings = TreeSettings()
                                    .settingsList("weights", {ClassWeight("A", 0.5),
                                                              ClassWeight("B", 2.0)})
                                    .set("WeightField", "W")
                                    .set("pruningMethod", "partitionTrainingData")
                                    .setDouble("pruningPercentage", 25.0);
            result = sql ? TreeFromSql(settings).result : TreeFromRecords(settings).result;
            if (result == 12) {
                EXPECT_TRUE(Collected().empty());
                EXPECT_FALSE(control().modelExists(kTreeModel));
            }
            TearDown();
            db.reset();
        }
        EXPECT_EQ(result, 0u);
        // Records: after connecting, 12 records, after the split, grow and
        // prune. SQL: after connecting, 2 class-weight rows, the split, grow
        // and prune.
        EXPECT_EQ(poll, sql ? 7u : 17u);
    }
}

// ---- Refused input ----

struct BadCase {
    const char* name;
    const Database* database;
    bool sql;
    std::function<void(Settings&)> change;
    std::vector<int> collected;
    std::vector<std::string> parameters;  // of the first collected message
    bool beforeAnything;                  // nothing created in the database
};

class BadInputTest : public DectreeTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInputTest, IsRefused) {
    const BadCase& c = GetParam();
    OpenTree(*c.database);
    Settings settings = TreeSettings();
    c.change(settings);
    Result result;
    if (c.sql) {
        SqlGeneration input = SqlGeneration()
                                  .properties(db->dsn(), kUser, kPasswordKey)
                                  .sql("SELECT c_id, c_x, c_y, c_s, c_t FROM SRC")
                                  .binding("ID", "c_id")
                                  .binding("X", "c_x")
                                  .binding("Y", "c_y")
                                  .binding("S", "c_s")
                                  .binding("T", "c_t");
        CreateTreeTable(kSource, rows);
        result = TreeFromSql(settings, input);
    } else {
        result = TreeFromRecords(settings);
    }
    EXPECT_EQ(result.result, 1u);
    const std::vector<Message> messages = Collected();
    EXPECT_EQ(Codes(messages), c.collected);
    if (!c.parameters.empty() && !messages.empty()) {
        EXPECT_EQ(messages[0].parameters, c.parameters);
    }
    if (c.beforeAnything) {
        EXPECT_TRUE(StatementsWith("CREATE").empty());
    }
    EXPECT_FALSE(control().modelExists(kTreeModel));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadCase{"EmptyTarget", &kCorvane, false, [](Settings& s) { s.set("TargetField", ""); },
                {111}, {""}, true},
        BadCase{"WeightFieldAbsent", &kCorvane, false,
                [](Settings& s) { s.set("WeightField", "NOPE"); }, {112}, {"NOPE"}, true},
        BadCase{"WeightFieldText", &kCorvane, false, [](Settings& s) { s.set("WeightField", "S"); },
                {133}, {"S"}, true},
        BadCase{"WeightFieldUnbound", &kCorvane, true,
                [](Settings& s) { s.set("WeightField", "W"); }, {112}, {"W"}, true},
        BadCase{"ClassValueUnreadable", &kCorvane, false,
                [](Settings& s) {
                    s.settingsList("weights", {Settings().setInt("value", 3).setDouble(
                                                  "probability", 2.0)});
                },
                {240002}, {}, true},
        BadCase{"EmptyModelName", &kCorvane, false, [](Settings& s) { s.set("tableName", ""); },
                {106}, {}, false},
        BadCase{"UnknownEval", &kCorvane, false, [](Settings& s) { s.set("eval", "bogus"); },
                {106}, {}, false},
        BadCase{"NegativeMinsplit", &kLomba, false, [](Settings& s) { s.setInt("minsplit", -1); },
                {106}, {}, false},
        BadCase{"NegativeMaxdepth", &kCorvane, false,
                [](Settings& s) { s.setInt("maxdepth", -2); }, {106}, {}, false},
        BadCase{"UnknownPruningMeasure", &kCorvane, false,
                [](Settings& s) { s.set("pruningMeasure", "bogus"); }, {106}, {}, false},
        BadCase{"NegativeClassWeight", &kCorvane, false,
                [](Settings& s) { s.settingsList("weights", {ClassWeight("B", -1.0)}); }, {106},
                {}, false},
        BadCase{"FractionOutside", &kCorvane, false,
                [](Settings& s) {
                    s.set("pruningMethod", "partitionTrainingData")
                        .setDouble("pruningPercentage", 150.0);
                },
                {114}, {}, false},
        BadCase{"LombaNegativeValues", &kLomba, false,
                [](Settings& s) { s.set("statistics", "values").setInt("valuesN", -3); }, {106},
                {}, false},
        BadCase{"MissingPruningTable", &kCorvane, false,
                [](Settings& s) { s.set("pruningMethod", "useOtherTable").set("valTable", "NOPE"); },
                {106}, {}, false}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// A model of the same name is refused by GROW_DECTREE unless replaced.
TEST_F(DectreeTest, ExistingModel) {
    OpenTree(kCorvane);
    ASSERT_EQ(TreeFromRecords(TreeSettings()).result, 0u);
    component = std::make_unique<TestComponent>(host);
    EXPECT_EQ(TreeFromRecords(TreeSettings()).result, 1u);
    EXPECT_EQ(Codes(Collected()), std::vector<int>{106});
    component = std::make_unique<TestComponent>(host);
    EXPECT_EQ(TreeFromRecords(TreeSettings().setBool("replaceExisting", true)).result, 0u);
}

}  // namespace
}  // namespace dectreetest
