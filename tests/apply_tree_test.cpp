// The decision-tree and regression-tree appliers against the simulator,
// through the exports: output names and data model, the SQL-generation
// answer (run by the test host) and scoring on execution, both scorings
// checked row by row against the leaves worked out here. The training data
// have one unambiguous split (X <= 4.5) and leaves that cannot be split
// further, so the tree is known without the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/row_text.h"
#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;

namespace {

const char* const kUser = "grower";
const char* const kPassword = "tree-s3cret";

// Training rows: key, X, class, value.
struct Sample {
    std::int64_t id;
    double x;
    const char* cls;
    double y;
};
// X takes only the values 1 and 8, so the threshold is their midpoint, (1 + 8) / 2 = 4.5. That
// number is also written as a literal in LeafOf and Expected, so a change to the X values here has
// to be carried over to both. Rows 1 to 3 form the left leaf and rows 4 to 7 the right one, and
// both classes occur in each leaf, which keeps the probabilities below 1.
const Sample kTraining[] = {
    {1, 1, "A", 1.0},  {2, 1, "A", 2.0},  {3, 1, "B", 4.5},  {4, 8, "B", 10.0},
    {5, 8, "B", 12.0}, {6, 8, "A", 13.0}, {7, 8, "B", 17.0},
};

// What a leaf predicts, worked out from the training rows that reach it.
struct Leaf {
    std::string cls;
    double prob = 0.0;
    double mean = 0.0;
    double variance = 0.0;
};
// Works out one leaf directly from kTraining. The left leaf holds A, A, B with values 1, 2 and
// 4.5, giving class A, probability 2/3, mean 7.5 / 3 = 2.5 and variance 6.5 / 3. The right leaf
// holds B, B, A, B with 10, 12, 13 and 17, giving class B, probability 0.75, mean 13 and variance
// 26 / 4 = 6.5. Both sides need at least one training row, since the row count is the divisor.
Leaf LeafOf(bool left) {
    std::vector<const Sample*> rows;
    for (const Sample& s : kTraining) {
        if ((s.x <= 4.5) == left) {
            rows.push_back(&s);
        }
    }
    std::map<std::string, int> counts;
    double sum = 0.0;
    for (const Sample* s : rows) {
        ++counts[s->cls];
        sum += s->y;
    }
    Leaf leaf;
    int best = 0;
    for (const auto& [cls, n] : counts) {
        // The map is walked in class order and only a strictly larger count replaces the current
        // best, so a tie would go to the class that sorts first. The present leaves have no tie:
        // the counts are 2 to 1 and 3 to 1.
        if (n > best) {
            best = n;
            leaf.cls = cls;
        }
    }
    const double n = static_cast<double>(rows.size());
    leaf.prob = best / n;
    leaf.mean = sum / n;
    for (const Sample* s : rows) {
        // Each squared deviation is divided by n, not n - 1, so this is the population variance.
        // The mean must be final before this loop starts, which is why the rows are walked a
        // second time.
        leaf.variance += (s->y - leaf.mean) * (s->y - leaf.mean) / n;
    }
    return leaf;
}

// Scoring records: key and X; a record without X follows the larger leaf (right).
struct Input {
    std::int64_t id;
    std::optional<double> x;
};
// The values probe the threshold from both sides: 4.5 itself still goes left and 4.75 goes right.
// 0.0 and 1e6 lie outside the trained range of 1 to 8 and must still reach a leaf. The keys 21 to
// 27 do not overlap the training keys.
const Input kInputs[] = {{21, 0.0}, {22, 1.0}, {23, 4.5},   {24, 4.75},
                         {25, 8.0}, {26, 1e6}, {27, std::nullopt}};

using testsupport::Number;
using testsupport::Text;

// Reduces messages to their codes, for checks that fix which messages come and in what order but
// leave their arguments open.
std::vector<int> Codes(const std::vector<Message>& messages) {
    std::vector<int> codes;
    for (const Message& m : messages) {
        codes.push_back(m.code);
    }
    return codes;
}

// One simulated database for the parameterised suite. The expectations branch on the kind alone
// and not on the version, so the three Corvane entries must all give the same results and
// statements.
struct Database {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
};
const Database kDatabases[] = {
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()},
    {"Corvane25", sim::Kind::Corvane, "2.5"},
    {"Corvane", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Database. Failure reports then show the entry's name instead of a dump of its bytes.
void PrintTo(const Database& d, std::ostream* out) {
    *out << d.name;
}

// One tree kind as the tests drive it.
struct Tree {
    // The name passed to create() for the applier; the matching builder's name is chosen
    // separately in BuildModels.
    const char* component;
    const char* model;
    const char* target;   // the target field
    const char* storage;  // its storage
    // The boolean setting that turns the second output on: the class probability for the decision
    // tree, the variance for the regression tree.
    const char* switchKey;
    const char* second;   // the second output's prefix and result column
    const char* secondColumn;
};
// The code tells the two tree kinds apart by the address of this constant, so helpers must be
// handed kDectree or kRegtree themselves. A copy of kDectree would be taken for a regression tree.
const Tree kDectree = {"dectreeapplier", "dtm", "CLS", "string",
                       "computeAssignedClassProbabilities", "$IP", "PROB"};
const Tree kRegtree = {"regtreeapplier", "rtm", "Y", "real", "computeVariance", "$IV", "VAR"};

}  // namespace

class ApplyTree : public ::testing::TestWithParam<Database> {
protected:
    // The order matters: the data source name has to exist before the database is created and
    // before Descriptor() is used, and the models have to be built before the baseline is taken.
    void SetUp() override {
        // The counter lives across all tests in the process, so each set-up gets a data source
        // name of its own even when the same database entry comes round again, such as
        // ATREECorvane1 and later ATREECorvane5.
        static int counter = 0;
        dsn = std::string("ATREE") + GetParam().name + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, GetParam().kind, GetParam().version, sim::SimOptions{0, kPassword, true}));
        control().exec("CREATE TABLE SRC (C_ID INTEGER, C_X REAL)");
        // SRC receives the same records that Applier feeds in directly. Execution and the
        // generated SQL therefore score equal data and can be held against one expected list.
        for (const Input& in : kInputs) {
            control().exec("INSERT INTO SRC VALUES (" + std::to_string(in.id) + ", " +
                           (in.x ? Number(*in.x) : std::string("NULL")) + ")");
        }
        BuildModels();
        // Taken after the builders have run, so the two models and SRC count as belonging to the
        // database. Whatever differs from this list later was left behind, or removed, by a
        // scoring.
        baseline = control().userObjects();
    }

    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return GetParam().kind == sim::Kind::Lomba; }

    Settings Descriptor() const {
        return Settings()
            .set("datasourceName", dsn)
            .set("userName", kUser)
            .set("password", kPassword);
    }

    // Both trees through their builders from the same records.
    void BuildModels() {
        std::vector<Row> records;
        for (const Sample& s : kTraining) {
            // The values must stand in the order of the fields declared for the builder below: ID,
            // X, CLS, Y.
            records.push_back({s.id, s.x, s.cls, s.y});
        }
        for (const Tree* tree : {&kDectree, &kRegtree}) {
            TestComponent builder(host);
            // Both builders see all four fields, but the input list names X alone. The other
            // tree's target thus stays out of the inputs, and the split can only be made on X.
            builder.setParameters(Settings()
                                      .setBool("moveDatatoConnection", true)
                                      .nested("DBDescriptor", Descriptor())
                                      .set("tableName", tree->model)
                                      .set("IDField", "ID")
                                      .set("TargetField", tree->target)
                                      .list("InputFieldList", {"X"}));
            builder.setInputDataModel(
                DataModel()
                    .field("ID", "integer", "continuous")
                    .field("X", "real", "continuous")
                    .field(Field("CLS", "string", "nominal").values({"A", "B"}))
                    .field("Y", "real", "continuous"));
            builder.setRecords(records);
            const char* component = tree == &kDectree ? "dectreebuilder" : "regtreebuilder";
            // The ASSERT macros return from the function on failure, so this helper has to stay
            // void. The message text is fetched only if beginExecution fails, as the streamed part
            // is evaluated just then.
            ASSERT_EQ(builder.create(component).result, 0u);
            ASSERT_EQ(builder.configure().result, 0u);
            ASSERT_EQ(builder.beginExecution().result, 0u)
                << describe(builder.getMessages().messages);
            builder.endExecution();
        }
    }

    // Settings for a complete scoring. The second argument is stored under the tree's own switch
    // key, so callers need not know which setting belongs to which tree. Tests override single
    // entries on the returned object.
    Settings ApplierSettings(const Tree& tree, bool second, bool extend) const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Descriptor())
            .set("tableName", tree.model)
            .set("TargetField", tree.target)
            .set("TargetStorage", tree.storage)
            .set("IDField", "ID")
            .set("IDStorage", "integer")
            .list("InputFieldList", {"X"})
            .setBool(tree.switchKey, second)
            .setBool("ExtendDataModel", extend);
    }

    // Returns an applier that is created and configured but has not yet executed. It is given both
    // forms of input, the records for execution and the query for SQL generation, so one object
    // can serve both scorings.
    std::unique_ptr<TestComponent> Applier(const Tree& tree, const Settings& settings) {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setParameters(settings);
        applier->setInputDataModel(
            DataModel().field("ID", "integer", "continuous").field("X", "real", "continuous"));
        // The query yields columns C_ID and C_X while the data model speaks of ID and X, and the
        // bindings link the two. This is why generated results carry the key as C_ID. The
        // properties hold the key "pw-key" in place of the password; setPassword below supplies
        // the value for it.
        applier->setInputSqlGeneration(SqlGeneration()
                                           .properties(dsn, kUser, "pw-key")
                                           .sql("SELECT \"C_ID\", \"C_X\" FROM \"SRC\"")
                                           .binding("ID", "C_ID")
                                           .binding("X", "C_X"));
        std::vector<Row> records;
        for (const Input& in : kInputs) {
            records.push_back(
                {in.id, in.x ? FieldValue::real(*in.x) : FieldValue(nullptr)});
        }
        applier->setRecords(records);
        applier->setPassword("pw-key", kPassword);
        // EXPECT is used because the ASSERT macros cannot be used in a function that returns a
        // value. A failure here is recorded and the applier is still handed back.
        EXPECT_EQ(applier->create(tree.component).result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }

    // The rows both scorings give: the key (or both input fields), the
    // prediction, and the second output with the switch.
    static std::vector<std::string> Expected(const Tree& tree, bool second, bool extend) {
        std::vector<std::string> rows;
        for (const Input& in : kInputs) {
            // A missing X makes the condition false and so selects the right leaf, the larger one
            // with four rows against three. Key 27 is therefore expected as class B with
            // probability 0.75, or as mean 13 with variance 6.5.
            const Leaf leaf = LeafOf(in.x && *in.x <= 4.5);
            Row row = {in.id};
            if (extend) {
                row.push_back(in.x ? FieldValue::real(*in.x) : FieldValue(nullptr));
            }
            if (&tree == &kDectree) {
                row.push_back(leaf.cls);
                if (second) {
                    row.push_back(leaf.prob);
                }
            } else {
                row.push_back(leaf.mean);
                if (second) {
                    row.push_back(leaf.variance);
                }
            }
            rows.push_back(Text(row));
        }
        // The rows are sorted as text because the order in which a scoring returns them is not
        // part of the check. Executed and Sorted do the same, so the lists can be compared
        // directly.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Runs one full execution, from begin through reading to end, and returns the rows as sorted
    // text. The storages used to read the records come from the applier's own output data model,
    // so that model has to agree with the rows it describes.
    std::vector<std::string> Executed(TestComponent& applier) {
        EXPECT_EQ(applier.beginExecution().result, 0u) << describe(applier.getMessages().messages);
        const Records records =
            applier.readRecords(TestComponent::storagesOf(applier.getDataModel().text));
        EXPECT_EQ(records.end.result, 9u);
        EXPECT_EQ(applier.endExecution().result, 0u);
        std::vector<std::string> rows;
        for (const Row& row : records.rows) {
            rows.push_back(Text(row));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Asks the applier for its answer anew on each call and runs it through a separate runner with
    // the user's credentials. It expects the generation itself to succeed; tests of a refused
    // generation call getSQLGeneration directly.
    SqlRunResult RunAnswer(TestComponent& applier, SqlRunMode mode = SqlRunMode::Execute) {
        const TextResult answer = applier.getSQLGeneration();
        EXPECT_EQ(answer.result, 0u) << describe(applier.getMessages().messages);
        SqlRunner runner(dsn, kUser, kPassword);
        return runner.run(answer.text, mode);
    }

    static std::vector<std::string> Sorted(const SqlRows& rows) {
        std::vector<std::string> out;
        for (const SqlRow& row : rows.rows) {
            out.push_back(Text(row));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Compares the whole object list, so a scoring that dropped a model or SRC would fail here
    // just as one that left a table or view behind.
    void ExpectNothingTemporaryLeft() {
        EXPECT_EQ(control().userObjects(), baseline) << "temporary objects were left";
    }

    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::vector<sim::DbObject> baseline;
};

// The entry name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores and requires uniqueness. Hence names such as Corvane25 without a dot.
INSTANTIATE_TEST_SUITE_P(Databases, ApplyTree, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

// Both trees, with and without the switch and "ExtendDataModel": execution,
// the answer's execute run and its validation run agree with the leaves.
TEST_P(ApplyTree, BothScoringsGiveTheLeavesPredictions) {
    for (const Tree* tree : {&kDectree, &kRegtree}) {
        for (const bool second : {false, true}) {
            for (const bool extend : {false, true}) {
                SCOPED_TRACE(std::string(tree->component) + (second ? " switch" : "") +
                             (extend ? " extended" : ""));
                // Computed once per combination and used for both scorings, so execution and
                // generated SQL are each held to the leaves and not merely to each other.
                const std::vector<std::string> expected = Expected(*tree, second, extend);
                auto applier = Applier(*tree, ApplierSettings(*tree, second, extend));
                EXPECT_EQ(Executed(*applier), expected);
                ExpectNothingTemporaryLeft();

                const SqlRunResult generated = RunAnswer(*applier);
                ASSERT_TRUE(generated.ok) << generated.error;
                // The expected header follows the order of the values in Expected: key, X when
                // extended, prediction, second output. With everything on, the regression tree
                // gives C_ID, C_X, $I-Y, $IV-Y.
                std::vector<std::string> columns = {"C_ID"};
                if (extend) {
                    columns.push_back("C_X");
                }
                columns.push_back(std::string("$I-") + tree->target);
                if (second) {
                    columns.push_back(std::string(tree->second) + "-" + tree->target);
                }
                EXPECT_EQ(generated.columns, columns);
                EXPECT_EQ(Sorted(generated), expected);
                ExpectNothingTemporaryLeft();

                // A validation run must return the same columns as the execute run but no rows,
                // and it too has to clear up after itself.
                const SqlRunResult validated = RunAnswer(*applier, SqlRunMode::Validate);
                ASSERT_TRUE(validated.ok) << validated.error;
                EXPECT_TRUE(validated.rows.empty());
                EXPECT_EQ(validated.columns, columns);
                ExpectNothingTemporaryLeft();
            }
        }
    }
}

// The generated statement: the call's parameters in order with the switch,
// the result table's columns, and the input object by kind and
// "useDeterministicData".
TEST_P(ApplyTree, GeneratedStatementsByTreeKindAndSwitch) {
    struct Case {
        const Tree* tree;
        bool second;
        bool deterministic;
        bool view;  // the input object is a view
        const char* table;  // the result table's column list
    };
    const bool corvane = !lomba();
    // The decision tree gets a table without "useDeterministicData" on every database; with it, a
    // view on Corvane and still a table on Lomba. The regression tree gets a view in both of its
    // cases.
    const std::vector<Case> cases = {
        {&kDectree, false, false, false, "(\"ID\" BIGINT, \"CLASS\" VARCHAR(256))"},
        {&kDectree, true, true, corvane,
         "(\"ID\" BIGINT, \"CLASS\" VARCHAR(256), \"PROB\" DOUBLE PRECISION)"},
        {&kRegtree, false, false, true, "(\"ID\" BIGINT, \"CLASS\" DOUBLE PRECISION)"},
        {&kRegtree, true, true, true,
         "(\"ID\" BIGINT, \"CLASS\" DOUBLE PRECISION, \"VAR\" DOUBLE PRECISION)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tree->component) + (c.second ? " switch" : "") +
                     (c.deterministic ? " deterministic" : ""));
        auto applier = Applier(*c.tree, ApplierSettings(*c.tree, c.second, false)
                                            .setBool("useDeterministicData", c.deterministic));
        // Set-up has already run statements of its own, so the log is emptied to leave just those
        // of the run that follows.
        control().clearLog();
        const SqlRunResult run = RunAnswer(*applier);
        ASSERT_TRUE(run.ok) << run.error;
        ExpectNothingTemporaryLeft();
        const std::string procedure = std::string(lomba() ? "TELM." : "crv..") + "PREDICT_" +
                                      (c.tree == &kDectree ? "DECTREE" : "REGTREE");
        // The checks inside the loop apply only to matching log entries. Without this flag, a run
        // that did not call the procedure at all would pass unnoticed.
        bool called = false;
        for (const crvsim::control::LoggedStatement& s : control().log()) {
            if (s.procedure != procedure) {
                continue;
            }
            called = true;
            std::vector<std::string> names;
            for (const auto& p : s.params) {
                // Only the values of model, id and the switch are compared. Others become a star,
                // so intable and outtable are checked for presence and position while the names of
                // the objects stay open.
                names.push_back(p.name + "=" + (p.name == "prob" || p.name == "var" ||
                                                        p.name == "model" || p.name == "id"
                                                    ? p.value
                                                    : std::string("*")));
            }
            const std::string flag = c.tree == &kDectree ? "prob=" : "var=";
            EXPECT_EQ(names, (std::vector<std::string>{
                                 std::string("model=\"") + c.tree->model + "\"", "intable=*",
                                 "id=\"ID\"", "outtable=*",
                                 flag + (c.second ? "TRUE" : "FALSE")}));
        }
        EXPECT_TRUE(called);
        const TextResult answer = applier->getSQLGeneration();
        // Only the start of the object name is matched, as the rest is not fixed by this test. The
        // same prefix is looked for in the DROP below, which must name the same kind of object as
        // the CREATE.
        const std::string create = c.view ? "CREATE VIEW \"QXV_" : "CREATE TABLE \"QXV_";
        EXPECT_NE(answer.text.find(create), std::string::npos) << answer.text;
        // Both sides are booleans, so this checks presence and absence alike: "WITH DATA" must
        // appear when the input is a table on Lomba and must be missing in every other case.
        EXPECT_EQ(answer.text.find("WITH DATA") != std::string::npos, !c.view && lomba())
            << answer.text;
        EXPECT_NE(answer.text.find(c.view ? "DROP VIEW \"QXV_" : "DROP TABLE \"QXV_"),
                  std::string::npos)
            << answer.text;
        EXPECT_NE(answer.text.find(c.table), std::string::npos) << answer.text;
    }
}

// Output names and the data model: "$I" always, the second output only with
// the switch, groups above 0 numbered; the prediction keeps the
// "TargetStorage" text (empty when absent).
TEST_P(ApplyTree, OutputNamesAndDataModel) {
    struct Case {
        const Tree* tree;
        bool second;
        int group;
        bool extend;
        bool storage;
        std::vector<std::string> fields;  // name:storage
    };
    // Groups 0 and -1 both give the plain prefix, while group 2 gives $I2 and $IP2. The last case
    // declares a regression tree's target as string and expects string back, so the prediction's
    // storage comes from the setting and not from the tree kind. The second output is real
    // throughout.
    const std::vector<Case> cases = {
        {&kDectree, true, 2, false, true, {"ID:integer", "$I2-risk:string", "$IP2-risk:real"}},
        {&kDectree, true, 0, false, true, {"ID:integer", "$I-risk:string", "$IP-risk:real"}},
        {&kDectree, false, -1, true, true, {"ID:integer", "X:real", "$I-risk:string"}},
        {&kRegtree, true, 3, false, false, {"ID:integer", "$I3-risk:", "$IV3-risk:real"}},
        {&kRegtree, false, 0, true, true, {"ID:integer", "X:real", "$I-risk:string"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tree->component) + " group " + std::to_string(c.group));
        // Neither connection details nor a model name are set, so the output data model has to be
        // worked out from the settings and the input fields alone. "InputFieldList" is absent too,
        // and the extended cases still expect X.
        Settings settings = Settings()
                                .set("TargetField", "risk")
                                .set("IDField", "ID")
                                .set("IDStorage", "integer")
                                .setInt("ScoringGroup", c.group)
                                .setBool(c.tree->switchKey, c.second)
                                .setBool("ExtendDataModel", c.extend);
        if (c.storage) {
            settings.set("TargetStorage", "string");
        }
        auto applier = Applier(*c.tree, settings);
        const TextResult model = applier->getDataModel();
        ASSERT_EQ(model.result, 0u);
        std::vector<std::string> names;
        for (const Field& f : DataModel::parse(model.text).fields()) {
            names.push_back(f.name + ":" + f.storageName);
        }
        EXPECT_EQ(names, c.fields);
    }
}

// Refused scorings: 108 and 100 on execution with nothing left, a
// generated statement whose run fails and cleans up, 115 and 110.
TEST_P(ApplyTree, BadInputFailsAndLeavesNothing) {
    struct Case {
        const char* what;
        const Tree* tree;
        const char* model;
        bool inputX;  // the input binds X
    };
    // In the second and third cases the model exists but belongs to the other tree kind. The
    // refusal therefore has to come for a wrong kind of model as well as for an unknown name.
    const std::vector<Case> cases = {
        {"unknown model", &kRegtree, "nosuch", true},
        {"decision tree for the regression tree", &kRegtree, kDectree.model, true},
        {"regression tree for the decision tree", &kDectree, kRegtree.model, true},
        {"input column missing", &kDectree, kDectree.model, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = ApplierSettings(*c.tree, true, false).set("tableName", c.model);
        auto applier = Applier(*c.tree, settings);
        // Applier has already configured the object with X, so the input model, records, query and
        // input list are all replaced and configure is called again. The input must lose X in both
        // forms, or one of the two scorings would still find it.
        if (!c.inputX) {
            applier->setInputDataModel(DataModel().field("ID", "integer", "continuous"));
            applier->setRecords({{std::int64_t{1}}});
            applier->setInputSqlGeneration(SqlGeneration()
                                               .properties(dsn, kUser, "pw-key")
                                               .sql("SELECT \"C_ID\" FROM \"SRC\"")
                                               .binding("ID", "C_ID"));
            applier->setParameters(settings.list("InputFieldList", {}));
            ASSERT_EQ(applier->configure().result, 0u);
        }
        EXPECT_EQ(applier->beginExecution().result, 1u);
        EXPECT_EQ(Codes(applier->getMessages().messages), std::vector<int>{108});
        EXPECT_EQ(Codes(applier->statusDetails()), std::vector<int>{100});
        // endExecution has to succeed even after a failed beginExecution, and the object list is
        // compared only once it has run.
        EXPECT_EQ(applier->endExecution().result, 0u);
        ExpectNothingTemporaryLeft();

        // Generating the statement still succeeds for these cases, as RunAnswer expects. The
        // failure comes when the statement runs, and its error text has to name the scoring
        // procedure.
        const SqlRunResult run = RunAnswer(*applier);
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.error.find("PREDICT_"), std::string::npos) << run.error;
        ExpectNothingTemporaryLeft();
    }

    auto unmoved =
        Applier(kDectree, ApplierSettings(kDectree, false, false)
                              .setBool("moveDatatoConnection", false));
    EXPECT_EQ(unmoved->beginExecution().result, 1u);
    // The complete message list is compared, so 115 must be the only message.
    EXPECT_EQ(unmoved->getMessages().messages, (std::vector<Message>{Message::error(115)}));

    // The query and its bindings leave out the key field, so the refusal already comes while the
    // SQL is generated, with the unbound field's name, ID, as the argument of message 110.
    auto unbound = Applier(kRegtree, ApplierSettings(kRegtree, false, false));
    unbound->setInputSqlGeneration(SqlGeneration()
                                       .properties(dsn, kUser, "pw-key")
                                       .sql("SELECT \"C_X\" FROM \"SRC\"")
                                       .binding("X", "C_X"));
    EXPECT_EQ(unbound->getSQLGeneration().result, 1u);
    EXPECT_EQ(unbound->getMessages().messages, (std::vector<Message>{Message::error(110, {"ID"})}));
    ExpectNothingTemporaryLeft();
}
