// The builder base through the exports: the SQL-generation answer and the
// choice between uploaded records and the input's SQL, the connection data of
// a build with the password lookup, the input data model container, and
// cancelling: a running statement from another thread, a cancel during the
// version query, during the clean-up and from the host's progress channel.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "build_fixture.h"
#include "support/await.h"
#include "support/watchdog.h"

namespace buildtest {
namespace {

using testhost::ContainerOperation;
using testhost::Document;
using testhost::Failure;

// How the build brought its input in, read from the statements it ran.
enum class Road { None, Upload, View };

class BaseTest : public BuildTest {
protected:
    Road RoadTaken() {
        if (!StatementsWith("INSERT INTO \"QXT_").empty()) {
            return Road::Upload;
        }
        if (!StatementsWith("CREATE VIEW \"QXV_").empty()) {
            return Road::View;
        }
        return Road::None;
    }
};

struct AnswerCase {
    const char* name;
    bool move;                  // "moveDatatoConnection"
    const char* propsSource;    // "Properties" data source; "" = the test's DSN
    const char* propsUser;      // "Properties" user
    const char* descriptorDsn;  // "DBDescriptor" data source; "" = the test's DSN
    unsigned expected;
    Road road;  // how the build that follows reads its input
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class AnswerTest : public BaseTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, DecidesWhereTheInputIsRead) {
    const AnswerCase& c = GetParam();
    Open(kCorvane);
    CreateSource();
    const std::string here = dsn();
    Settings settings = BaseSettings().setBool("moveDatatoConnection", c.move);
    settings.nested("DBDescriptor",
                    Settings()
                        .set("datasourceName", *c.descriptorDsn ? c.descriptorDsn : here)
                        .set("userName", kUser)
                        .set("password", kPassword));
    Configure(settings);
    SqlGeneration input = SourceSql();
    input.properties(*c.propsSource ? c.propsSource : here, c.propsUser, kPasswordKey);
    component->setInputSqlGeneration(input);
    component->setRecords(Records());

    const testhost::TextResult answer = component->getSQLGeneration();
    EXPECT_EQ(answer.result, c.expected);
    if (c.expected == 0) {
        const testhost::ParsedSqlGeneration parsed = testhost::parseSqlGeneration(answer.text);
        EXPECT_EQ(parsed.root, "SqlGeneration");
        EXPECT_TRUE(parsed.componentExecution);
        EXPECT_FALSE(parsed.hasStatement);
        EXPECT_FALSE(parsed.hasProperties);
        EXPECT_EQ(answer.needed, answer.text.size() + 1);
    } else {
        EXPECT_TRUE(answer.untouched);
    }

    EXPECT_EQ(component->beginExecution().result, 0u) << testhost::describe(Collected());
    EXPECT_EQ(RoadTaken(), c.road);
    ExpectModelFits(samples);
}

INSTANTIATE_TEST_SUITE_P(
    SqlGeneration, AnswerTest,
    ::testing::Values(AnswerCase{"SameSourceAndUser", true, "", kUser, "", 0, Road::View},
                      AnswerCase{"UserDiffersInCase", true, "", "ANALYST", "", 10, Road::Upload},
                      AnswerCase{"SourceDiffers", true, "ELSEWHERE", kUser, "", 10, Road::Upload},
                      // Data not moved: answered whatever "Properties" says, and the build
                      // connects with "Properties" and the looked-up password, not with
                      // "DBDescriptor".
                      AnswerCase{"NotMoved", false, "", "someone", "NOWHERE", 0, Road::View}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(BaseTest, AnswerThatDoesNotFitSetsTheStatusWord) {
    Open(kCorvane);
    Configure(BaseSettings().setBool("moveDatatoConnection", false));
    component->setInputSqlGeneration(SourceSql());
    const testhost::TextResult full = component->getSQLGeneration();
    ASSERT_EQ(full.result, 0u);

    const testhost::TextResult shorter = component->getSQLGenerationRaw(full.needed - 1);
    EXPECT_EQ(shorter.result, 13u);
    EXPECT_EQ(shorter.status, 240001);
    EXPECT_EQ(shorter.needed, full.text.size() + 1);
    EXPECT_TRUE(shorter.untouched);
    EXPECT_FALSE(shorter.overrun);

    const testhost::TextResult exact = component->getSQLGenerationRaw(full.needed);
    EXPECT_EQ(exact.result, 0u);
    EXPECT_EQ(exact.text, full.text);
    EXPECT_TRUE(exact.terminated);
}

TEST_F(BaseTest, FailedDocumentReadKeepsTheUpload) {
    Open(kCorvane);
    Configure(BaseSettings());
    component->failDocument(Document::InputSqlGeneration, Failure{7, 4242});
    component->setRecords(Records());
    const testhost::TextResult answer = component->getSQLGeneration();
    EXPECT_EQ(answer.result, 7u);
    EXPECT_EQ(answer.status, 4242);
    EXPECT_TRUE(Collected().empty());
    EXPECT_EQ(component->beginExecution().result, 0u);
    EXPECT_EQ(RoadTaken(), Road::Upload);
}

TEST_F(BaseTest, DataInPlaceWithoutInputDocumentStopsBeforeConnecting) {
    Open(kCorvane);
    Configure(BaseSettings().setBool("moveDatatoConnection", false));
    component->setRecords(Records());
    EXPECT_EQ(component->beginExecution().result, 1u);
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(115)});
    EXPECT_TRUE(control().statements().empty());
    // The input data model was saved before.
    EXPECT_EQ(host.fileText("builderInputDataModel"), BaseDataModel().xml());
}

struct PasswordCase {
    const char* name;
    int tooSmall;     // lookups answered 13 first
    Failure failure;  // every lookup fails
    unsigned expected;
    std::size_t lookups;
};

void PrintTo(const PasswordCase& c, std::ostream* out) {
    *out << c.name;
}

class PasswordTest : public BaseTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, LooksThePasswordUp) {
    const PasswordCase& c = GetParam();
    Open(kCorvane);
    CreateSource();
    if (c.tooSmall > 0) {
        component->forcePasswordTooSmall(c.tooSmall);
    }
    if (c.failure.active()) {
        component->failPasswords(c.failure);
    }
    EXPECT_EQ(BuildFromSql(BaseSettings(), BaseDataModel(), SourceSql()).result, c.expected);
    const auto calls = component->passwordCalls();
    ASSERT_EQ(calls.size(), c.lookups);
    for (const testhost::BufferCall& call : calls) {
        EXPECT_EQ(call.key, kPasswordKey);
    }
    EXPECT_EQ(calls[0].size, 8192u);
    if (c.expected == 0) {
        EXPECT_TRUE(Collected().empty());
        ExpectModelFits(samples);
    } else {
        // A failed lookup is answered as it came, with no message and no
        // connection.
        EXPECT_TRUE(Collected().empty());
        EXPECT_TRUE(control().statements().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Lookup, PasswordTest,
                         ::testing::Values(PasswordCase{"First", 0, {}, 0, 1},
                                           PasswordCase{"TooSmallThenRetried", 1, {}, 0, 2},
                                           PasswordCase{"TooSmallTwice", 2, {}, 13, 2},
                                           PasswordCase{"Fails", 0, Failure{1, 555}, 1, 1}),
                         [](const ::testing::TestParamInfo<PasswordCase>& info) {
                             return std::string(info.param.name);
                         });

struct ContainerCase {
    const char* name;
    ContainerOperation operation;
    std::vector<std::string> calls;  // the container calls, in order
};

void PrintTo(const ContainerCase& c, std::ostream* out) {
    *out << c.name;
}

class ContainerTest : public BaseTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerTest, FailedCallIsReportedAndWhatWasOpenedClosed) {
    const ContainerCase& c = GetParam();
    Open(kCorvane);
    host.fail(c.operation, Failure{6, 31337}, "builderInputDataModel");
    const Result result = BuildFromRecords(BaseSettings());
    EXPECT_EQ(result.result, 6u);
    EXPECT_EQ(result.status, 31337);
    // The host's status word as the code, then 113.
    EXPECT_EQ(Collected(), (std::vector<Message>{Message::error(31337), Message::error(113)}));
    std::vector<std::string> expected = c.calls;
    for (std::string& call : expected) {
        if (call.rfind("write", 0) == 0) {
            call.insert(5, " " + std::to_string(BaseDataModel().xml().size()));
        }
    }
    EXPECT_EQ(host.calls(), expected);
    EXPECT_TRUE(control().statements().empty());
}

const std::string kOpen = "open builderInputDataModel 1";
const std::string kAddFile = "addFile null 1 \"\"";

INSTANTIATE_TEST_SUITE_P(
    Write, ContainerTest,
    ::testing::Values(
        ContainerCase{"Open", ContainerOperation::Open, {kOpen + " -> 6"}},
        ContainerCase{
            "AddFile", ContainerOperation::AddFile, {kOpen, kAddFile + " -> 6", "closeContainer"}},
        ContainerCase{"Write",
                      ContainerOperation::Write,
                      {kOpen, kAddFile, "write -> 6", "closeFile", "closeContainer"}},
        ContainerCase{"CloseFile",
                      ContainerOperation::CloseFile,
                      {kOpen, kAddFile, "write", "closeFile -> 6", "closeContainer"}}),
    [](const ::testing::TestParamInfo<ContainerCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(BaseTest, UnreadableInputDataModelIsNotSaved) {
    Open(kCorvane);
    Configure(BaseSettings());
    component->failDocument(Document::InputDataModel, Failure{4, 999});
    component->setRecords(Records());
    const Result result = component->beginExecution();
    EXPECT_EQ(result.result, 4u);
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(113)});
    EXPECT_TRUE(host.containers().empty());
    EXPECT_TRUE(control().statements().empty());
}

TEST_F(BaseTest, CancelWithNothingRunningDoesNothing) {
    Open(kCorvane);
    Configure(BaseSettings());
    EXPECT_EQ(component->cancelExecution().result, 0u);
    component->setRecords(Records());
    EXPECT_EQ(component->beginExecution().result, 0u);
    EXPECT_EQ(component->cancelExecution().result, 0u);
    EXPECT_TRUE(Collected().empty());
}

TEST_F(BaseTest, CancelStopsTheRunningBuildProcedure) {
    Open(kCorvane);
    control().delay("LINEAR_REGRESSION", std::chrono::seconds(30));
    Configure(BaseSettings());
    component->setRecords(Records());

    Result result;
    std::thread build([&] { result = component->beginExecution(); });
    // Wait until the call is on its way, then cancel it from this thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Calls("LINEAR_REGRESSION").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(component->cancelExecution().result, 0u);
    build.join();

    // The build step that ran the statement failed.
    EXPECT_EQ(result.result, 1u);
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(106)});
    EXPECT_EQ(LiveCodes(), std::vector<int>{100});
    EXPECT_FALSE(control().modelExists(kModel));
}

TEST_F(BaseTest, CancelDuringTheVersionQueryFailsTheConnect) {
    Open(kCorvane);
    control().delay("crvm..product", std::chrono::seconds(30));
    Configure(BaseSettings());
    component->setRecords(Records());
    Result result;
    testsupport::RunWithin(std::chrono::seconds(60), [&] {
        std::thread build([&] { result = component->beginExecution(); });
        testsupport::AwaitStatement(control(), "crvm..product");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        component->cancelExecution();
        build.join();
    });
    // Not the old package's parameters: the connect fails with the cancel.
    EXPECT_EQ(result.result, 1u);
    EXPECT_EQ(Collected(), std::vector<Message>{Message::error(101, {dsn(), kUser})});
    const std::vector<Message> live = component->statusDetails();
    ASSERT_EQ(live.size(), 1u);
    ASSERT_EQ(live[0].parameters.size(), 3u);
    EXPECT_EQ(live[0].parameters[1], "HY008");
    EXPECT_TRUE(Calls("LINEAR_REGRESSION").empty());
}

// A cancel that lands on a clean-up drop returns at once and stops nothing:
// the uploaded table is still dropped.
TEST_F(BaseTest, LateCancelStopsNoCleanUpDrop) {
    Open(kCorvane);
    control().delay("DROP TABLE \"QXT_", std::chrono::seconds(3), sim::SimWhen{.times = 1});
    Configure(BaseSettings());
    component->setRecords(Records());
    Result result;
    bool droppedBeforeTheCancelReturned = true;
    testsupport::RunWithin(std::chrono::seconds(60), [&] {
        std::thread build([&] { result = component->beginExecution(); });
        const std::string drop = testsupport::AwaitStatement(control(), "DROP TABLE \"QXT_");
        EXPECT_EQ(component->cancelExecution().result, 0u);
        const std::size_t open = drop.find('"');
        droppedBeforeTheCancelReturned =
            !control().exists(drop.substr(open + 1, drop.rfind('"') - open - 1));
        build.join();
    });
    EXPECT_EQ(result.result, 0u) << testhost::describe(Collected());
    EXPECT_FALSE(droppedBeforeTheCancelReturned) << "the cancel waited for the drop";
    ExpectModelFits(samples);
}

// A host that cancels from inside its progress channel (here on every SQL
// log message, clean-up drops included) gets its answer at once.
TEST_F(BaseTest, CancelFromTheProgressChannelReturnsAtOnce) {
    Open(kCorvane);
    component->setOptions("<Options><SqlGeneration log=\"true\"/></Options>");
    Configure(BaseSettings());
    component->setRecords(Records());
    TestComponent* raw = component.get();
    component->onProgress([raw] { raw->cancelExecution(); });
    testsupport::RunWithin(std::chrono::seconds(60),
                           [&] { EXPECT_EQ(component->beginExecution().result, 0u); });
    component->onProgress({});
    bool dropSent = false;
    for (const Message& m : component->statusDetails()) {
        dropSent = dropSent || (m.code == 2 && m.parameters.at(0).rfind("DROP TABLE", 0) == 0);
    }
    EXPECT_TRUE(dropSent);
    ExpectModelFits(samples);
}

}  // namespace
}  // namespace buildtest
