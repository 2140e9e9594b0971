// How a build ends when a step fails, warns or is cancelled: the messages
// collected and sent live, the result, and (through the fixture) nothing
// temporary left in the database.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "build_fixture.h"

namespace buildtest {
namespace {

using testhost::Failure;
using testhost::FieldValue;

// Builds run here against a simulator that is told beforehand what to refuse, warn on or delay, or
// with a cancel set at a chosen moment. A test opens a database, sets its rules, configures the
// builder and starts it, then checks the result, the messages on both roads and what the simulator
// logged or still holds. Rules and cancel points have to come after Open, which creates the
// database and the component they act on, and before beginExecution. At teardown the fixture fails
// a test that leaves objects not listed in own.
enum class Input { Records, Sql };

// One row of the step table: script and settings prepare the build, the rest is what it must end
// with. Both message lists are compared whole and in order, so an empty one states that nothing
// may arrive on that road.
struct FailureCase {
    const char* name;
    Input input;
    std::function<void(sim::SimControl&)> script;  // rules for the simulator
    std::function<void(Settings&)> settings;
    unsigned expected;
    std::vector<Message> collected;  // "<dsn>" stands for the test's data source
    std::vector<Message> live;
    // Kept apart from expected because a failed build can still end with a model in the catalogue:
    // ModelDropFails has 1 and true.
    bool modelInCatalogue;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class FailureTest : public BuildTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, EndsWithItsMessages) {
    const FailureCase& c = GetParam();
    Open(kCorvane);
    c.script(control());
    Settings settings = BaseSettings();
    c.settings(settings);
    const Result result =
        c.input == Input::Records ? BuildFromRecords(settings) : BuildFromSql(settings);
    EXPECT_EQ(result.result, c.expected);

    // Open numbers its data sources, giving for instance BLDCorvane7, so the table cannot name
    // one. The placeholder is replaced in a copy because the parameter is const.
    std::vector<Message> collected = c.collected;
    for (Message& m : collected) {
        for (std::string& p : m.parameters) {
            if (p == "<dsn>") {
                p = dsn();
            }
        }
    }
    EXPECT_EQ(Collected(), collected);
    // The driver manager puts its own prefix before the message of a
    // connect it reports.
    std::vector<Message> live = component->statusDetails();
    for (Message& m : live) {
        // rfind with start 0 looks at the beginning of the string alone. The prefix is 10
        // characters long, so "[unixODBC]no route" becomes "no route"; a message without it stays
        // as it is.
        if (m.parameters.size() == 3 && m.parameters[2].rfind("[unixODBC]", 0) == 0) {
            m.parameters[2].erase(0, 10);
        }
    }
    EXPECT_EQ(live, c.live);
    EXPECT_EQ(control().modelExists(kModel), c.modelInCatalogue);
    // Stored() needs the model's _LINREG and _COEFFICIENTS tables, whereas modelExists above asks
    // for the name. In ModelDropFails the two differ: the model registered by the script is still
    // there but has no fit to read.
    if (c.expected == 0) {
        ExpectModelFits(samples);
    } else {
        EXPECT_FALSE(Stored().found);
    }
}

void Keep(Settings&) {}
void Replace(Settings& s) {
    s.setBool("replaceExisting", true);
}
void ExistingModel(sim::SimControl& control) {
    control.registerModel(kModel, "LINEAR_REGRESSION", "REGRESSION");
}
// Returns a rule setter for the case table. The pattern is captured by value because the setter
// runs later, when this function's parameter is gone. Code, state and text are the ones kRefused
// expects, so the two have to change together.
std::function<void(sim::SimControl&)> FailOn(std::string pattern) {
    return
        [pattern](sim::SimControl& control) { control.failOn(pattern, "42000", -204, "refused"); };
}

// The parameters are native code, SQLSTATE and driver text, in that order, with the number as a
// string.
const Message kRefused = Message::error(100, {"-204", "42000", "refused"});

// A collected error stands for the step, a live one carries what the driver said: a refused INSERT
// gives 103 without parameters and, live, 100 with -204, 42000 and the text. The two cases about
// an existing model collect nothing, although they end with 1.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailureTest,
    ::testing::Values(FailureCase{"ConnectFails",
                                  Input::Records,
                                  [](sim::SimControl& control) {
                                      control.failConnect("08001", -30081, "no route");
                                  },
                                  Keep,
                                  1,
                                  {Message::error(101, {"<dsn>", kUser})},
                                  {Message::error(100, {"-30081", "08001", "no route"})},
                                  false},
                      FailureCase{"ConnectWarns",
                                  Input::Records,
                                  [](sim::SimControl& control) {
                                      // A warning while connecting does not stop the build, so
                                      // this row also goes through the coefficient check.
                                      control.warnConnect("01000", 12, "connected with notes");
                                  },
                                  Keep,
                                  0,
                                  {},
                                  {Message::warning(116, {"12", "01000", "connected with notes"})},
                                  true},
                      FailureCase{"UploadTableFails",
                                  Input::Records,
                                  FailOn("CREATE TABLE \"QXT_"),
                                  Keep,
                                  1,
                                  {Message::error(103)},
                                  {kRefused},
                                  false},
                      FailureCase{"InsertFails",
                                  Input::Records,
                                  FailOn("INSERT INTO \"QXT_"),
                                  Keep,
                                  1,
                                  {Message::error(103)},
                                  {kRefused},
                                  false},
                      FailureCase{"ViewFails",
                                  Input::Sql,
                                  FailOn("CREATE VIEW"),
                                  Keep,
                                  1,
                                  {Message::error(104)},
                                  {kRefused},
                                  false},
                      FailureCase{"ModelCheckFails",
                                  Input::Records,
                                  FailOn("MODEL_EXISTS"),
                                  Replace,
                                  1,
                                  {},
                                  {kRefused},
                                  false},
                      // The model found stays when it cannot be dropped.
                      FailureCase{"ModelDropFails",
                                  Input::Records,
                                  [](sim::SimControl& control) {
                                      ExistingModel(control);
                                      control.failOn("DROP_MODEL", "42000", -204, "refused");
                                  },
                                  Replace,
                                  1,
                                  {},
                                  {kRefused},
                                  true},
                      FailureCase{"BuildFails",
                                  Input::Sql,
                                  FailOn("LINEAR_REGRESSION"),
                                  Keep,
                                  1,
                                  {Message::error(106)},
                                  {kRefused},
                                  false},
                      // Warnings of the build procedure are collected, never sent live.
                      FailureCase{"BuildWarns",
                                  Input::Records,
                                  [](sim::SimControl& control) {
                                      control.warnOn("LINEAR_REGRESSION", "01000", 7, "few rows");
                                  },
                                  Keep,
                                  0,
                                  {Message::warning(119, {"7", "01000", "few rows"})},
                                  {},
                                  true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- Host-layer exceptions inside a build ----

TEST_F(BuildTest, RecordTheHostCannotDeliverEndsTheBuild) {
    Open(kCorvane);
    Configure(BaseSettings());
    component->setRecords(Records());
    // The host fails while the records are being read, so the build breaks off between creating
    // the upload table and calling the procedure, and has a table to clean up.
    component->failFieldValue(3, TestComponent::kAnyField, Failure{1, 4444});
    const Result result = component->beginExecution();
    EXPECT_EQ(result.result, 1u);
    // The host's status word, as for every failed host call.
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(4444)});
    EXPECT_TRUE(Calls("LINEAR_REGRESSION").empty());
    // The upload table existed and was dropped (checked by the fixture).
    EXPECT_EQ(StatementsWith("DROP TABLE \"QXT_").size(), 1u);
}

TEST_F(BuildTest, NumberOfTheWrongWidthEndsTheBuild) {
    Open(kCorvane);
    Configure(BaseSettings());
    std::vector<testhost::Row> rows = Records();
    // Row 2, column 1 is field A of the third record, which the data model declares as real. The
    // host hands over the 4 bytes of "four" in its place.
    rows[2][1] = FieldValue::bytes("four");
    component->setRecords(rows);
    EXPECT_EQ(component->beginExecution().result, 1u);
    const std::vector<Message> messages = Collected();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 3);
    EXPECT_TRUE(Calls("LINEAR_REGRESSION").empty());
}

TEST_F(BuildTest, InputDataModelThatDoesNotParseEndsTheBuild) {
    Open(kCorvane);
    component->setParameters(BaseSettings());
    // The text ends with both elements still open. Configure() takes a DataModel object, so its
    // calls are repeated here by hand. create and configure accept the broken text; the error
    // appears at beginExecution.
    component->setInputDataModel(std::string("<DataModel><Fields>"));
    ASSERT_EQ(component->create("lineregressionbuilder").result, 0u);
    ASSERT_EQ(component->configure().result, 0u);
    component->setRecords(Records());
    EXPECT_EQ(component->beginExecution().result, 1u);
    const std::vector<Message> messages = Collected();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 3);
    EXPECT_EQ(messages[0].code, 240002);
    ASSERT_EQ(messages[0].parameters.size(), 1u);
    EXPECT_FALSE(messages[0].parameters[0].empty());
}

// ---- Cancelling ----

// Poll points of a build from six records: after connecting (1), after each
// record (2 to 7) and after the build procedure (8).
constexpr std::size_t kRecords = 6;
constexpr std::size_t kPolls = kRecords + 2;

TEST_F(BuildTest, PollsAfterConnectingEachRecordAndTheProcedure) {
    Open(kCorvane);
    // Has to follow Open, which fills samples with the default 24 records. Set earlier, the six
    // would be overwritten and the build would poll 26 times.
    samples = Samples(kRecords);
    ASSERT_EQ(BuildFromRecords(BaseSettings()).result, 0u);
    EXPECT_EQ(component->polls(), kPolls);
}

// The same poll number means different moments by input: poll 2 comes after the first record for
// Records, but after the procedure for Sql, which uploads no records.
struct CancelCase {
    Input input;
    std::size_t poll;
};

class CancelTest : public BuildTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, StopsWithTwelve) {
    const CancelCase& c = GetParam();
    Open(kLomba);
    samples = Samples(kRecords);
    component->cancelAtPoll(c.poll);
    const Result result =
        c.input == Input::Records ? BuildFromRecords(BaseSettings()) : BuildFromSql(BaseSettings());
    EXPECT_EQ(result.result, 12u);
    EXPECT_TRUE(Collected().empty());
    EXPECT_TRUE(component->statusDetails().empty());
    // True at poll 8 for records and poll 2 for SQL. With Records and poll 7 the cancel falls
    // after the sixth record, so neither LINEAR_REGRESSION nor DROP_MODEL may be in the log.
    const bool afterProcedure = c.input == Input::Records ? c.poll == kPolls : c.poll == 2;
    // Cancelled after the procedure, the new model is dropped again.
    EXPECT_FALSE(control().modelExists(kModel));
    EXPECT_EQ(Calls("LINEAR_REGRESSION").size(), afterProcedure ? 1u : 0u);
    EXPECT_EQ(Calls("DROP_MODEL").size(), afterProcedure ? 1u : 0u);
    // In the Sql case the fixture has made SRC with a CREATE TABLE through control().exec, so this
    // check counts on such statements staying out of statements().
    if (c.poll == 1) {
        EXPECT_TRUE(StatementsWith("CREATE").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    PollPoints, CancelTest,
    ::testing::Values(CancelCase{Input::Records, 1}, CancelCase{Input::Records, 2},
                      CancelCase{Input::Records, 5}, CancelCase{Input::Records, kPolls - 1},
                      CancelCase{Input::Records, kPolls}, CancelCase{Input::Sql, 1},
                      CancelCase{Input::Sql, 2}),
    [](const ::testing::TestParamInfo<CancelCase>& info) {
        return std::string(info.param.input == Input::Records ? "Records" : "Sql") + "AtPoll" +
               std::to_string(info.param.poll);
    });

// The host raises its cancel flag while the build procedure runs, which
// then finishes: the build answers 12 and leaves no model, so a second build
// of the same name needs no "replaceExisting". A drop that fails leaves the
// model and says so (116, naming the drop).
struct LateCancelCase {
    const Database* database;
    bool dropFails;
};

void PrintTo(const LateCancelCase& c, std::ostream* out) {
    *out << c.database->name << (c.dropFails ? " drop fails" : "");
}

class LateCancelTest : public BuildTest, public ::testing::WithParamInterface<LateCancelCase> {};

TEST_P(LateCancelTest, DropsTheNewModel) {
    const LateCancelCase& c = GetParam();
    Open(*c.database);
    // The delay holds the procedure open long enough for the cancel to arrive while it runs. It is
    // spent on the first call, so the second build below is not slowed down.
    control().delay("LINEAR_REGRESSION", std::chrono::milliseconds(300), {.times = 1});
    if (c.dropFails) {
        control().failOn("DROP_MODEL", "42000", -204, "refused");
    }
    Configure(BaseSettings());
    component->setRecords(Records());

    Result result;
    // No ASSERT may stand between this line and join(): a fatal failure returns from the test, and
    // destroying a std::thread that is still joinable ends the whole process. result is read after
    // join() for the same reason that it needs no lock.
    std::thread build([&] { result = component->beginExecution(); });
    // Bounds the wait, so a build that stops before the procedure makes the checks below fail
    // instead of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Calls("LINEAR_REGRESSION").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    component->cancel();
    build.join();

    EXPECT_EQ(result.result, 12u);
    EXPECT_TRUE(Collected().empty());
    EXPECT_EQ(control().modelExists(kModel), c.dropFails);
    EXPECT_EQ(Stored().found, c.dropFails);
    const std::vector<crvsim::control::LoggedStatement> drops = Calls("DROP_MODEL");
    ASSERT_EQ(drops.size(), 1u);
    if (!c.dropFails) {
        EXPECT_TRUE(component->statusDetails().empty());
        // The same component is started again without a new Configure, so the flag raised by
        // cancel() has to be lowered first. Result 0 then shows that the model name is free again.
        component->resetCancel();
        EXPECT_EQ(component->beginExecution().result, 0u);
        ExpectModelFits(samples);
        return;
    }
    EXPECT_EQ(component->statusDetails(),
              std::vector<Message>{
                  Message::warning(116, {"-204", "42000", drops[0].sql + ": refused"})});
}

INSTANTIATE_TEST_SUITE_P(Kinds, LateCancelTest,
                         ::testing::Values(LateCancelCase{&kCorvane, false},
                                           LateCancelCase{&kLomba, false},
                                           LateCancelCase{&kCorvane, true}),
                         [](const ::testing::TestParamInfo<LateCancelCase>& info) {
                             return std::string(info.param.database->name) +
                                    (info.param.dropFails ? "DropFails" : "");
                         });

// ---- Clean-up that fails ----

// A drop or post statement that fails leaves the build's result as it was and
// tells the host what stayed: warning 116 with the driver's native code and
// state, and the statement before the driver's message; live while the build
// has a progress channel, collected without one.
struct CleanupCase {
    const char* name;
    Input input;
    const char* failing;  // how the statement the simulator refuses begins
    bool channel;
};

void PrintTo(const CleanupCase& c, std::ostream* out) {
    *out << c.name;
}

class CleanupTest : public BuildTest, public ::testing::WithParamInterface<CleanupCase> {};

// The condition is false for every row, so SRC keeps its data whether the statement runs or is
// refused.
constexpr const char* kPostStatement = "DELETE FROM \"SRC\" WHERE 1 = 0";

TEST_P(CleanupTest, ReportsWhatWasLeft) {
    const CleanupCase& c = GetParam();
    Open(kCorvane);
    control().failOn(c.failing, "42000", -204, "refused");
    Settings settings = BaseSettings();
    Result result;
    if (c.input == Input::Records) {
        Configure(settings);
        component->setRecords(Records());
        result = component->beginExecution(c.channel);
    } else {
        // These are the steps of BuildFromSql, written out because that helper has no way to pass
        // the choice of channel.
        CreateSource();
        settings.setBool("moveDatatoConnection", false);
        Configure(settings);
        component->setInputSqlGeneration(SourceSql().postSql(kPostStatement));
        ASSERT_EQ(component->getSQLGeneration().result, 0u);
        result = component->beginExecution(c.channel);
    }
    EXPECT_EQ(result.result, 0u);
    ExpectModelFits(samples);

    const std::vector<Message> reported = c.channel ? component->statusDetails() : Collected();
    // The other road must stay empty, or the host would get the same warning twice.
    EXPECT_TRUE(c.channel ? Collected().empty() : component->statusDetails().empty());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].code, 116);
    EXPECT_EQ(reported[0].type, 2);
    ASSERT_EQ(reported[0].parameters.size(), 3u);
    EXPECT_EQ(reported[0].parameters[0], "-204");
    EXPECT_EQ(reported[0].parameters[1], "42000");
    const std::vector<std::string> refused = StatementsWith(c.failing);
    // A single entry shows that the refused statement was not tried again, and gives the text to
    // compare.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(reported[0].parameters[2], refused[0] + ": refused");

    // What the refused drop left is removed here, so the fixture finds
    // nothing else.
    for (const sim::DbObject& o : control().userObjects()) {
        if (std::find(own.begin(), own.end(), o.name) == own.end()) {
            // The rule set above also matches a DROP TABLE on a QXT_ name, so this counts on
            // failOn not applying to statements run through control().exec.
            control().exec((o.type == "view" ? "DROP VIEW " : "DROP TABLE ") + Quote(o.name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, CleanupTest,
    ::testing::Values(
        CleanupCase{"UploadDrop", Input::Records, "DROP TABLE \"QXT_", true},
        CleanupCase{"UploadDropWithoutChannel", Input::Records, "DROP TABLE \"QXT_", false},
        CleanupCase{"ViewDrop", Input::Sql, "DROP VIEW \"QXV_", true},
        CleanupCase{"PostStatement", Input::Sql, kPostStatement, true}),
    [](const ::testing::TestParamInfo<CleanupCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace buildtest
