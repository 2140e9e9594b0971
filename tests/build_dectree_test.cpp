// The decision-tree builder through the exports and the test host against
// the simulator: the trees it builds (read from its "pmml" and "modelFile"
// containers) against the tests' own CART, class and record weights, the
// pruning data and the "statistics" parameter.
#include <cmath>
#include <limits>

#include "dectree_fixture.h"

namespace dectreetest {
namespace {

// TreeCaseName uses the enumerators' values as indexes into its own string arrays, so a new
// enumerator needs its text at the same position there. SqlView and SqlCopy are the same SQL input
// with "useDeterministicData" true and false.
enum class Input { Records, SqlView, SqlCopy };
enum class Weights { None, Class, Record };

struct TreeCase {
    // Held by address, since the test below tells the databases apart by comparing pointers. What
    // it points to must outlive the whole suite.
    const Database* database;
    Input input;
    Weights weights;
};

// Adds the parameter to the shared fixture, so that the TEST_F cases further down can use
// DectreeTest without one.
class TreeBuildTest : public DectreeTest, public ::testing::WithParamInterface<TreeCase> {};

// Every package form, every input road, each weighting: the tree handed
// back is the reference's, pruned on its own training data.
TEST_P(TreeBuildTest, GivesTheReferenceTree) {
    const TreeCase& c = GetParam();
    OpenTree(*c.database);
    Settings settings = TreeSettings();
    // The weighting for the reference side. It is filled by hand beside the builder's settings, so
    // a weight changed in one must be changed in the other or the two trees drift apart.
    Weighting weighting;
    if (c.weights == Weights::Class) {
        // The entry of 1.0 is dropped, B weighs 2.5.
        settings.settingsList("weights", {ClassWeight("A", 1.0), ClassWeight("B", 2.5)});
        // Class A needs no counterpart here: a weight of 1.0 changes nothing, which is also why
        // the builder may drop it.
        weighting.classB = 2.5;
    } else if (c.weights == Weights::Record) {
        settings.set("WeightField", "W");
        weighting.records = true;
    }
    Result result;
    if (c.input == Input::Records) {
        result = TreeFromRecords(settings);
    } else {
        // True reads the source through a view, false makes a copy first. The tree has to be the
        // same either way.
        settings.setBool("useDeterministicData", c.input == Input::SqlView);
        result = TreeFromSql(settings);
    }
    // Fatal, because the comparisons below need the containers and logged calls of a finished
    // build. The collected messages are printed to show why it failed.
    ASSERT_EQ(result.result, 0u) << testing::PrintToString(Collected());

    const auto train = Reference(rows, weighting);
    // The same rows go in twice, once to grow the tree and once to prune it.
    const auto expected = ExpectedTree(train, train);
    // The weights flip the leaf of ids 10 to 12.
    treeref::Record point;
    point.inputs = {{"X", 5.0}, {"Y", 5.0}, {"S", std::string("p")}};
    // Checks the reference rather than the builder. If weighting did not change this leaf, a
    // builder that ignored the weights would still pass the weighted cases.
    EXPECT_EQ(treeref::Cart::Predict(*expected, point), c.weights == Weights::None ? "A" : "B");

    EXPECT_TRUE(SameTree(host.fileText("pmml"), *expected));
    // Compared by address, not by name or version. Of the five databases only these two are
    // checked for a full tree in "modelFile"; the other three are checked for a text form of it.
    const bool exported = c.database == &kCorvane || c.database == &kLomba;
    if (exported) {
        EXPECT_TRUE(SameTree(host.fileText("modelFile"), *expected));
    } else {
        EXPECT_TRUE(SameText(host.fileText("modelFile"), *expected));
    }
    // GROW_DECTREE weighs with the record weights when there is a weight
    // field, else with the class weights.
    EXPECT_EQ(Parameter("GROW_DECTREE", "weights").has_value(), c.weights != Weights::None);
    // Both sides are optionals, so without weights this compares two absent values. With weights
    // it requires pruning to use the very object that growing used, as both work on the same rows
    // here.
    EXPECT_EQ(Parameter("PRUNE_DECTREE", "weights"), Parameter("GROW_DECTREE", "weights"));
}

// Builds the test's name from database, input and weighting, ending for example in
// "SqlCopyClassWeight". GoogleTest wants these names unique and made of letters, digits and
// underscores, so the database names must keep to that.
std::string TreeCaseName(const ::testing::TestParamInfo<TreeCase>& info) {
    const char* inputs[] = {"Records", "SqlView", "SqlCopy"};
    const char* weights[] = {"NoWeights", "ClassWeight", "RecordWeight"};
    return std::string(info.param.database->name) + inputs[static_cast<int>(info.param.input)] +
           weights[static_cast<int>(info.param.weights)];
}

// The full product of 5 databases, 3 inputs and 3 weightings gives 45 cases.
std::vector<TreeCase> AllTreeCases() {
    std::vector<TreeCase> out;
    for (const Database* d : {&kCorvaneOld, &kCorvaneNull, &kCorvane25, &kCorvane, &kLomba}) {
        for (Input i : {Input::Records, Input::SqlView, Input::SqlCopy}) {
            for (Weights w : {Weights::None, Weights::Class, Weights::Record}) {
                out.push_back({d, i, w});
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Packages, TreeBuildTest, ::testing::ValuesIn(AllTreeCases()),
                         TreeCaseName);

// Pruning with another table: a split that the pruning rows contradict is
// collapsed; the pruning goes without weights even with class weights.
TEST_F(DectreeTest, PruningWithOtherTableCollapsesAContradictedSplit) {
    OpenTree(kCorvane);
    // The weighted training rows make the point X=5, Y=5 a leaf B beside a
    // leaf A; the pruning rows say A there.
    const std::vector<TreeRow> validation = {
        {101, 1, 1, "p", "A", 1.0}, {102, 5, 5, "p", "A", 1.0}, {103, 5, 4, "p", "A", 1.0},
        {104, 8, 1, "q", "B", 1.0}, {105, 2, 7, "p", "B", 1.0},
    };
    // The table must exist before the build, because the settings pass only its name.
    CreateTreeTable("VAL", validation, true);
    const Settings settings = TreeSettings()
                                  .set("pruningMethod", "useOtherTable")
                                  .set("valTable", "VAL")
                                  .settingsList("weights", {ClassWeight("B", 2.5)});
    ASSERT_EQ(TreeFromRecords(settings).result, 0u) << testing::PrintToString(Collected());

    treeref::Cart cart({"X", "Y", "S"}, treeref::Options{});
    auto expected = cart.Grow(Reference(rows, {.classB = 2.5}));
    // Counted before Prune, which changes the tree in place.
    const int grown = treeref::Cart::CountNodes(*expected);
    // The empty weighting is deliberate: the reference must prune unweighted, as the PRUNE_DECTREE
    // call is expected to.
    cart.Prune(*expected, Reference(validation, {}));
    // Makes sure that pruning removes something in this data. Otherwise a builder that skipped the
    // other table would give the same tree and pass.
    ASSERT_LT(treeref::Cart::CountNodes(*expected), grown);
    EXPECT_TRUE(SameTree(host.fileText("pmml"), *expected));

    EXPECT_EQ(Parameter("PRUNE_DECTREE", "valtable"), "\"VAL\"");
    EXPECT_FALSE(Parameter("PRUNE_DECTREE", "weights").has_value());
    EXPECT_TRUE(Parameter("GROW_DECTREE", "weights").has_value());
}

// The split of the training data: its parameters in order, the grown and
// pruned parts, the seed only when asked for, the weights split alike.
TEST_F(DectreeTest, PartitionTrainingDataSplitsInputAndWeights) {
    struct Case {
        const char* name;
        bool seeded;
        bool weightField;
    };
    // The cases share one test body, so each pass opens its own database and closes it again at
    // the end.
    for (const Case& c : {Case{"plain", false, false}, Case{"seeded", true, false},
                          Case{"weighted", false, true}}) {
        SCOPED_TRACE(c.name);
        OpenTree(kCorvane);
        Settings settings = TreeSettings()
                                .set("pruningMethod", "partitionTrainingData")
                                .setDouble("pruningPercentage", 25.0)
                                .setBool("replicateResult", c.seeded)
                                .setDouble("pruningSeed", 7.0);
        if (c.weightField) {
            settings.set("WeightField", "W");
        }
        ASSERT_EQ(TreeFromRecords(settings).result, 0u) << testing::PrintToString(Collected());

        std::vector<std::string> names;
        for (const auto& [n, v] : Parameters("SPLIT_DATA")) {
            names.push_back(n);
        }
        std::vector<std::string> order{"intable", "id", "traintable", "testtable", "fraction"};
        // The seed 7.0 is set in every case, so its absence from the unseeded calls shows that
        // "replicateResult" decides and not the presence of a seed.
        if (c.seeded) {
            order.push_back("seed");
        }
        // Comparing the whole list catches an extra, missing or reordered parameter at once.
        EXPECT_EQ(names, order);
        // The setting is a percentage and the parameter a fraction: 25.0 / 100 = 0.25.
        EXPECT_EQ(Parameter("SPLIT_DATA", "fraction"), "0.25");
        EXPECT_EQ(Parameter("SPLIT_DATA", "id"), "\"ID\"");
        if (c.seeded) {
            EXPECT_EQ(Parameter("SPLIT_DATA", "seed"), "7.0");
        }
        // Grown on "testtable", pruned with "traintable".
        EXPECT_EQ(Parameter("GROW_DECTREE", "intable"), Parameter("SPLIT_DATA", "testtable"));
        // The part that the procedure calls "traintable" is the one used for pruning, so the two
        // names must not be swapped to match their sound.
        EXPECT_EQ(Parameter("PRUNE_DECTREE", "valtable"), Parameter("SPLIT_DATA", "traintable"));
        // A weight field needs a second split, for the weights. Fatal, because the checks below
        // read that second call by its index 1.
        ASSERT_EQ(Calls("SPLIT_DATA").size(), c.weightField ? 2u : 1u);
        if (c.weightField) {
            EXPECT_EQ(Parameter("SPLIT_DATA", "id", 1), "\"ID\"");
            // A missing parameter becomes an empty text, in which nothing is found, so the check
            // fails instead of throwing.
            EXPECT_NE(Parameter("SPLIT_DATA", "intable", 1).value_or("").find("QXV_"),
                      std::string::npos);
            // The weights must follow their rows: the "traintable" parts of both splits go to
            // pruning, the "testtable" parts to growing. Crossing them would pair rows with
            // weights of other IDs.
            EXPECT_EQ(Parameter("PRUNE_DECTREE", "weights"),
                      Parameter("SPLIT_DATA", "traintable", 1));
            EXPECT_EQ(Parameter("GROW_DECTREE", "weights"),
                      Parameter("SPLIT_DATA", "testtable", 1));
        }
        // Closes this pass so that the next can open a new database. GoogleTest calls TearDown
        // once more after the body, so it must bear being called twice. A failed ASSERT returns
        // early and leaves the clean-up to that last call.
        TearDown();
        db.reset();
    }
}

// Only "partitionTrainingData" exactly splits; other methods prune on the
// training data itself.
TEST_F(DectreeTest, PruningMethodComparedWhole) {
    OpenTree(kLomba);
    // Differs from the real value only in its capital P, so a comparison that ignored case would
    // split the data here.
    ASSERT_EQ(TreeFromRecords(TreeSettings().set("pruningMethod", "PartitionTrainingData")).result,
              0u);
    EXPECT_TRUE(Calls("SPLIT_DATA").empty());
    // Pruning reads the table the tree was grown on, which is what every unrecognised method comes
    // down to.
    EXPECT_EQ(Parameter("PRUNE_DECTREE", "valtable"), Parameter("GROW_DECTREE", "intable"));
}

// The class-weights table: one row per kept entry in list order, by the
// target's storage.
TEST_F(DectreeTest, ClassWeightsTableRows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    OpenTree(kCorvane);
    // Must come before the build, so that the weights table can still be read once the build is
    // over.
    KeepWeightsTables();
    StubTreeProcedures();  // the package refuses a NaN weight
    const Settings settings = TreeSettings().settingsList(
        "weights", {ClassWeight("A", 1.0), ClassWeight("B", 2.5), ClassWeight("A", std::nullopt),
                    ClassWeight("B", nan), ClassWeight("B", 0.5)});
    ASSERT_EQ(TreeFromRecords(settings).result, 0u) << testing::PrintToString(Collected());
    const auto kept = ReadAndDropKept("rowid, CLASS, WEIGHT");
    // Of five entries only A with 1.0 is left out. The three entries for B stay separate rows;
    // repeated classes are not merged.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0][1], "B");
    EXPECT_EQ(std::stod(*kept[0][2]), 2.5);
    EXPECT_EQ(kept[1][1], "A");
    // An entry without a probability is stored as 0.0. It does not count as 1.0, or it would have
    // been dropped like the first entry.
    EXPECT_EQ(std::stod(*kept[1][2]), 0.0);
    EXPECT_EQ(kept[2][1], "B");
    // A NaN may come back as NULL or as NaN. The null test stands first because reading an empty
    // optional would be undefined.
    EXPECT_TRUE(!kept[2][2] || std::isnan(std::stod(*kept[2][2])));
    EXPECT_EQ(std::stod(*kept[3][2]), 0.5);
}

// The class value is read by the target's storage code.
TEST_F(DectreeTest, ClassWeightsByTargetStorage) {
    struct Case {
        const char* storage;
        const char* type;  // of "value" in the settings
        const char* value;
        const char* stored;
    };
    // The date is given as a number of days from 1970-01-01, so 1.0 is stored as 1970-01-02.
    for (const Case& c : {Case{"integer", "int64", "7", "7"}, Case{"real", "double", "2.5", "2.5"},
                          Case{"date", "double", "1.0", "1970-01-02"}}) {
        SCOPED_TRACE(c.storage);
        Open(kCorvane);
        KeepWeightsTables();
        StubTreeProcedures();
        // Built from scratch instead of from TreeSettings, since the target here is K, whose
        // storage changes with each case, and X is the only input.
        Settings settings =
            Settings()
                .set("tableName", kTreeModel)
                .set("IDField", "ID")
                .set("TargetField", "K")
                .list("InputFieldList", {"X"})
                .setBool("moveDatatoConnection", true)
                .nested("DBDescriptor", Settings()
                                            .set("datasourceName", db->dsn())
                                            .set("userName", kUser)
                                            .set("password", kPassword))
                .settingsList("weights", {Settings()
                                              .typed("value", c.type, c.value)
                                              .setDouble("probability", 3.0)});
        component->setParameters(settings);
        // The storage of K given here is what selects how the class value is read; the type in the
        // settings only says how the value was written.
        component->setInputDataModel(DataModel()
                                         .field("ID", "integer", "continuous")
                                         .field("X", "real", "continuous")
                                         .field("K", c.storage, "continuous"));
        ASSERT_EQ(component->create("dectreebuilder").result, 0u);
        ASSERT_EQ(component->configure().result, 0u);
        // One record with a null target is enough: the class comes from the settings and the tree
        // procedures are stubbed.
        component->setRecords({{testhost::FieldValue::integer(1), 1.0, nullptr}});
        ASSERT_EQ(component->beginExecution().result, 0u);
        const auto kept = ReadAndDropKept("CLASS, WEIGHT");
        ASSERT_EQ(kept.size(), 1u);
        // Only the beginning is compared, so a date followed by a time of day still matches. A
        // null class turns into "NULL" and fails.
        EXPECT_EQ(kept[0][0].value_or("NULL").substr(0, std::string(c.stored).size()), c.stored);
        TearDown();
        db.reset();
    }
}

// The record weights written while uploading: a row only for a combined
// weight other than 1.0; NULL counts 1.0; integers converted; more rows
// than a batch all arrive.
TEST_F(DectreeTest, RecordWeightsRows) {
    struct Case {
        const char* name;
        const char* storage;
        std::vector<std::optional<double>> weights;  // of records 1, 2, ...
        std::vector<double> classA;                            // weights of A, in order
        std::vector<std::pair<std::string, double>> expected;  // ID, WEIGHT
    };
    // In "ClassTimesRecord" 0.5 times 2, 1 and 3 gives 1.0, 0.5 and 1.5, so record 1 gets no row.
    // In "ClassTwiceLaterCounts" the factor is 3.0, giving 3.0 and 6.0; with the first entry
    // record 2 would come to 1.0 and vanish.
    std::vector<Case> cases = {
        {"NullTwoOne", "real", {std::nullopt, 2.0, 1.0}, {}, {{"2", 2.0}}},
        {"ClassTimesRecord", "real", {2.0, 1.0, 3.0}, {0.5}, {{"2", 0.5}, {"3", 1.5}}},
        {"ClassTwiceLaterCounts", "real", {1.0, 2.0}, {0.5, 3.0}, {{"1", 3.0}, {"2", 6.0}}},
        {"Integers", "integer", {2.0, 1.0, std::nullopt}, {}, {{"1", 2.0}}},
    };
    Case batch{"MoreThanABatch", "real", {}, {}, {}};
    // Every weight is 2.0, so no record is left out and each of the 1003 must show up in the
    // table.
    for (int i = 1; i <= 1003; ++i) {
        batch.weights.push_back(2.0);
        batch.expected.emplace_back(std::to_string(i), 2.0);
    }
    cases.push_back(batch);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(kCorvane);
        weightStorage = c.storage;
        // The rows belong to the fixture, so those of the case before would otherwise stay and
        // repeat the IDs from 1.
        rows.clear();
        for (std::size_t i = 0; i < c.weights.size(); ++i) {
            const auto id = static_cast<std::int64_t>(i + 1);
            // Every record is of class A, so the class weights of a case apply to all of its
            // records. X only cycles through 0 to 3.
            rows.push_back({id, static_cast<double>(i % 4), 1.0, "p", "A", c.weights[i]});
        }
        KeepWeightsTables();
        Settings settings = TreeSettings().set("WeightField", "W");
        std::vector<Settings> entries;
        for (double w : c.classA) {
            entries.push_back(ClassWeight("A", w));
        }
        // Without class weights the setting is left out altogether, not passed as an empty list.
        if (!entries.empty()) {
            settings.settingsList("weights", entries);
        }
        ASSERT_EQ(TreeFromRecords(settings).result, 0u) << testing::PrintToString(Collected());
        const auto kept = ReadAndDropKept("ID, WEIGHT");
        std::vector<std::pair<std::string, double>> got;
        for (const auto& r : kept) {
            // A null weight becomes NaN, which equals nothing, so the comparison below fails on
            // it.
            got.emplace_back(r[0].value_or("NULL"), std::stod(r[1].value_or("nan")));
        }
        // The IDs are texts, and as texts "10" would come before "2". Sorting by number gives the
        // order of the expected list.
        std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) {
            return std::stoll(a.first) < std::stoll(b.first);
        });
        EXPECT_EQ(got, c.expected);
        TearDown();
        db.reset();
    }
}

// Input as SQL with a weight field: the objects made, view or table.
TEST_F(DectreeTest, RecordWeightsOverSql) {
    struct Case {
        const Database* database;
        bool deterministic;
        const char* weightsType;  // of the record-weights object
        bool snapshot;
    };
    // With deterministic data the weights are a view on one kind and a table on the other; without
    // it they are a table on the first kind too.
    for (const Case& c : {Case{&kCorvane, true, "VIEW", false},
                          Case{&kLomba, true, "TABLE", false},
                          Case{&kCorvane, false, "TABLE", true}}) {
        SCOPED_TRACE(std::string(c.database->name) + (c.deterministic ? " view" : " copy"));
        OpenTree(*c.database);
        const Settings settings = TreeSettings()
                                      .set("WeightField", "W")
                                      .setBool("useDeterministicData", c.deterministic)
                                      .settingsList("weights", {ClassWeight("B", 2.0)});
        ASSERT_EQ(TreeFromSql(settings).result, 0u) << testing::PrintToString(Collected());
        const std::string weights = *Parameter("GROW_DECTREE", "weights");
        // The name is taken from the logged call, so this finds the creation of the very object
        // that growing used, with the expected type.
        const auto created = StatementsWith("CREATE " + std::string(c.weightsType) + " " + weights);
        ASSERT_EQ(created.size(), 1u);
        // A record without a weight counts 1.0, so one of class B weighs 2.0 * 1.0 = 2.0 instead
        // of NULL.
        EXPECT_NE(created[0].find("*NVL(T1.WEIGHT,1.0)"), std::string::npos) << created[0];
        // The copy reads the records and their weights from one snapshot.
        EXPECT_EQ(StatementsWith("SELECT * FROM \"QXV_").size(), c.snapshot ? 2u : 0u);
        TearDown();
        db.reset();
    }
}

// The "statistics" parameter by kind and version: absent, as given, "all"
// with warning 129 for "values", and "values:N" on the Lomba kind.
TEST_F(DectreeTest, StatisticsParameter) {
    struct Case {
        const Database* database;
        std::optional<std::string> setting;
        int valuesN;
        // An empty list means the parameter was not passed at all; a list with one empty text
        // means it was passed without a value.
        std::vector<std::string> passed;
        bool warned;
        unsigned result = 0;  // the package refuses a negative count
    };
    // Together with the 2.5 cases this fixes the boundary: 2.5 gets no "statistics" parameter, 3.0
    // does. It is declared before the cases because they keep its address.
    const Database corvane30{"Corvane30", sim::Kind::Corvane, "3.0"};
    // With 25, "values" turns into "values:25" on one kind; the other loses the count and gets
    // "all" with the warning. The count is not checked beforehand: -3 is passed on as "values:-3"
    // and the build then ends with result 1.
    const std::vector<Case> cases = {
        {&kCorvaneOld, "values", 0, {}, false},
        {&kCorvaneOld, "all", 0, {}, false},
        {&kCorvane25, "values", 0, {}, false},
        {&corvane30, "", 0, {""}, false},
        {&kCorvane, std::nullopt, 0, {""}, false},
        {&kCorvane, "values", 25, {"all"}, true},
        {&kCorvane, "all", 0, {"all"}, false},
        {&kLomba, "values", 25, {"values:25"}, false},
        {&kLomba, "all", 0, {"all"}, false},
        {&kLomba, "", 0, {""}, false},
        {&kLomba, "values", -3, {"values:-3"}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.database->name) + " " + c.setting.value_or("(absent)"));
        OpenTree(*c.database);
        Settings settings = TreeSettings().setInt("valuesN", c.valuesN);
        // An absent setting is really left out, to keep it apart from one that is set to an empty
        // text.
        if (c.setting) {
            settings.set("statistics", *c.setting);
        }
        ASSERT_EQ(TreeFromRecords(settings).result, c.result)
            << testing::PrintToString(Collected());
        std::vector<std::string> passed;
        // Collects every occurrence, so a parameter passed twice would be noticed. The call is
        // read after the refused build as well.
        for (const auto& [n, v] : Parameters("GROW_DECTREE")) {
            if (n == "statistics") {
                passed.push_back(v);
            }
        }
        EXPECT_EQ(passed, c.passed);
        const std::vector<Message> messages = Collected();
        // The warning must carry exactly one parameter, an empty text, which is not the same as
        // having none. Other messages are ignored.
        const bool warned = std::any_of(messages.begin(), messages.end(), [](const Message& m) {
            return m.code == 129 && m.parameters == std::vector<std::string>{""};
        });
        EXPECT_EQ(warned, c.warned);
        TearDown();
        db.reset();
    }
}

// GROW_DECTREE's parameters in the builder's order and value forms.
TEST_F(DectreeTest, GrowAndPruneCallTexts) {
    OpenTree(kCorvane);
    const Settings settings = TreeSettings()
                                  .set("eval", "gini")
                                  .setDouble("minimprove", 0.0)
                                  .setInt("minsplit", 3)
                                  .setInt("maxdepth", 4)
                                  .set("pruningMeasure", "accuracy")
                                  .set("statistics", "all");
    ASSERT_EQ(TreeFromRecords(settings).result, 0u) << testing::PrintToString(Collected());
    const auto grow = Parameters("GROW_DECTREE");
    std::vector<std::string> names;
    for (const auto& [n, v] : grow) {
        names.push_back(n);
    }
    // The settings without a "weights" entry give no such parameter. The order must hold for the
    // checks by index that follow.
    EXPECT_EQ(names, (std::vector<std::string>{"model", "intable", "id", "target", "eval",
                                               "minimprove", "minsplit", "maxdepth",
                                               "statistics"}));
    // Names of models and columns arrive in double quotes, plain words such as gini do not, and
    // the real value keeps its decimal point even when it is zero.
    EXPECT_EQ(grow[0].second, "\"dtm\"");
    EXPECT_EQ(grow[2].second, "\"ID\"");
    EXPECT_EQ(grow[3].second, "\"T\"");
    EXPECT_EQ(grow[4].second, "gini");
    EXPECT_EQ(grow[5].second, "0.0");
    EXPECT_EQ(grow[6].second, "3");
    EXPECT_EQ(grow[7].second, "4");
    // Emptied for reuse; otherwise the pruning names would be added after the nine of growing.
    names.clear();
    for (const auto& [n, v] : Parameters("PRUNE_DECTREE")) {
        names.push_back(n);
    }
    // The growing settings must not leak into this call. "pruningMeasure" appears only here, under
    // the name "qmeasure".
    EXPECT_EQ(names,
              (std::vector<std::string>{"model", "valtable", "id", "target", "qmeasure"}));
    EXPECT_EQ(Parameter("PRUNE_DECTREE", "qmeasure"), "accuracy");
}

}  // namespace
}  // namespace dectreetest
