// A driver that echoes the password in its messages, whole in any letter
// case or cut: no status detail, collected message or error reply of a
// builder, an applier or the interactor holds any of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/simenv.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace {

using crvsim::control::Match;
using testhost::DataModel;
using testhost::Message;
using testhost::Row;
using testhost::Settings;
using testhost::TestComponent;
using testhost::TestHost;

// Runs the builder, the applier and the interactor against a simulated database that puts the
// login password into its warnings and errors, and checks the texts they give back. Each test is
// repeated for the five forms in kEchoes. The fixture makes a fresh database per test; the test
// sets rules on control() with echo() as the driver's message, runs the component and hands the
// texts to ExpectMasked. clearRules separates the rules of one step from those of the next.
const std::string kPassword = "Quill-Marrow-7731-Fennel";  // 24 bytes
const char* const kUser = "analyst";

std::string Lower(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values other than EOF, so the char goes through
        // unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// How the driver echoes the password; each message holds "***" once masked.
struct Echo {
    const char* name;
    std::function<std::string(const std::string&)> message;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing parameter
// would be printed as raw bytes.
void PrintTo(const Echo& e, std::ostream* out) {
    *out << e.name;
}

// CutMessage keeps the first 6 of the 24 bytes and CutPassword the first 16, so a search for the
// whole password finds neither. MixedCase holds two copies, but only one follows "login data ", so
// it still counts as one message.
const Echo kEchoes[] = {
    {"Whole", [](const std::string& pw) { return "login data " + pw + " refused"; }},
    {"UpperCase", [](const std::string& pw) { return "LOGIN DATA " + Upper(pw) + " REFUSED"; }},
    {"MixedCase",
     [](const std::string& pw) { return "login data " + Lower(pw) + "/" + Upper(pw); }},
    // The message cut inside the password.
    {"CutMessage", [](const std::string& pw) { return "login data " + pw.substr(0, 6); }},
    // A password cut before it was echoed.
    {"CutPassword",
     [](const std::string& pw) { return "login data " + pw.substr(0, 16) + " refused"; }},
};

class PasswordEcho : public ::testing::TestWithParam<Echo> {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        db = std::make_unique<sim::SimDatabase>(
            sim::SimDatabase::create("ECHO" + std::to_string(++counter), sim::Kind::Corvane,
                                     "3.0.2", sim::SimOptions{.password = kPassword}));
        // Taken before a component runs, so a difference in TearDown comes from the test.
        baseline = control().userObjects();
    }
    // Runs after the test body has returned, when the components, which are locals there, are
    // already destroyed.
    void TearDown() override { EXPECT_EQ(control().userObjects(), baseline); }

    sim::SimControl& control() { return db->control(); }
    std::string echo() const { return GetParam().message(kPassword); }

    Settings Descriptor() const {
        return Settings()
            .set("datasourceName", db->dsn())
            .set("userName", kUser)
            .set("password", kPassword);
    }
    static DataModel Model() {
        return DataModel()
            .field("ID", "integer", "continuous")
            .field("X", "real", "continuous")
            .field("Y", "real", "continuous");
    }
    static std::vector<Row> Records() {
        return {{std::int64_t{1}, 1.0, 2.5}, {std::int64_t{2}, 2.0, 4.5},
                {std::int64_t{3}, 3.0, 7.0}};
    }
    // Model settings shared by the builder and the applier.
    Settings ModelSettings() const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Descriptor())
            .set("tableName", "m")
            .set("IDField", "ID")
            .set("TargetField", "Y")
            .list("InputFieldList", {"X"});
    }
    // The settings, data model and records are in place before create and configure run. The
    // checks are EXPECT because ASSERT returns without a value, which a function with a result
    // can't do.
    std::unique_ptr<TestComponent> Component(const std::string& name, const Settings& settings) {
        auto component = std::make_unique<TestComponent>(host);
        component->setParameters(settings);
        component->setInputDataModel(Model());
        component->setRecords(Records());
        EXPECT_EQ(component->create(name).result, 0u);
        EXPECT_EQ(component->configure().result, 0u);
        return component;
    }

    // No text shown holds a run of the password (its first four bytes in
    // any case are enough to tell), and the driver's message shows up
    // `masked` times, masked.
    static void ExpectMasked(const std::vector<std::string>& texts, std::size_t masked) {
        // Four bytes are fewer than the 6 that the shortest echo keeps, so an unmasked cut is
        // found too.
        const std::string start = Lower(kPassword.substr(0, 4));
        const std::string shown = "login data ***";
        std::size_t seen = 0;
        for (const std::string& text : texts) {
            const std::string lower = Lower(text);
            EXPECT_EQ(lower.find(start), std::string::npos) << text;
            // One text can hold several driver messages, so each occurrence counts. Searching on
            // from at + 1 steps past the match just counted, which lets the loop end.
            for (std::size_t at = lower.find(shown); at != std::string::npos;
                 at = lower.find(shown, at + 1)) {
                ++seen;
            }
        }
        EXPECT_EQ(seen, masked);
    }
    static std::vector<std::string> Texts(const std::vector<Message>& messages) {
        std::vector<std::string> texts;
        for (const Message& m : messages) {
            texts.insert(texts.end(), m.parameters.begin(), m.parameters.end());
        }
        return texts;
    }

    TestHost host;
    std::unique_ptr<sim::SimDatabase> db;
    std::vector<sim::DbObject> baseline;
};

INSTANTIATE_TEST_SUITE_P(Forms, PasswordEcho, ::testing::ValuesIn(kEchoes),
                         [](const ::testing::TestParamInfo<Echo>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(PasswordEcho, Builder) {
    // The upload table warns (116 live), the build call fails (106, 100
    // live), and a second build is refused at connect (101, 100 live).
    control().warnOn("CREATE TABLE \"QXT_", "01000", 3, echo());
    control().failOn("LINEAR_REGRESSION", "38000", -9, echo());
    auto builder = Component("lineregressionbuilder", ModelSettings());
    EXPECT_EQ(builder->beginExecution().result, 1u);
    // Drops the first run's rules, so the second run meets just the refused connect.
    control().clearRules();
    control().failConnect("28000", 1017, echo());
    EXPECT_EQ(builder->beginExecution().result, 1u);

    const std::vector<Message> live = builder->statusDetails();
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0].code, 116);
    ExpectMasked(Texts(live), 3);
    // The collected 106 and 101 carry no driver text, hence the count of 0 below; ExpectMasked
    // still searches them for the password.
    const std::vector<Message> collected = builder->getMessages().messages;
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[0].code, 106);
    EXPECT_EQ(collected[1].code, 101);
    ExpectMasked(Texts(collected), 0);
}

TEST_P(PasswordEcho, Applier) {
    auto applier = Component("lineregressionapplier", ModelSettings()
                                                          .set("IDStorage", "integer")
                                                          .setBool("ExtendDataModel", false));
    applier->setInputSqlGeneration(testhost::SqlGeneration()
                                       .properties(db->dsn(), kUser, "pw-key")
                                       .sql("SELECT ID, X, Y FROM SRC")
                                       .binding("ID", "ID")
                                       .binding("X", "X")
                                       .binding("Y", "Y"));
    // The SQL generation names the password by the key "pw-key" and the value is handed over here,
    // a second way in besides the DBDescriptor of ModelSettings.
    applier->setPassword("pw-key", kPassword);
    // Without a progress channel the refused connect of the SQL generation
    // is collected (101, 100).
    control().failConnect("28000", 1017, echo());
    EXPECT_EQ(applier->getSQLGeneration().result, 1u);
    std::vector<Message> collected = applier->getMessages().messages;
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[1].code, 100);
    // Two messages are collected but the driver's text appears once between them.
    ExpectMasked(Texts(collected), 1);

    // The connect warns (116 live), the scoring fails (108, 100 live).
    control().clearRules();
    control().warnConnect("01000", 6, echo());
    control().failOn("PREDICT_LINEAR_REGRESSION", "38000", -9, echo());
    EXPECT_EQ(applier->beginExecution().result, 1u);
    const std::vector<Message> live = applier->statusDetails();
    ASSERT_EQ(live.size(), 2u);
    ExpectMasked(Texts(live), 2);
    collected = applier->getMessages().messages;
    // Just the new 108 is expected: the two messages read after getSQLGeneration don't come back,
    // and 116 and 100 went to the live details this time.
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].code, 108);
    // Ending the execution must succeed even though beginExecution failed.
    EXPECT_EQ(applier->endExecution().result, 0u);
}

TEST_P(PasswordEcho, InteractorErrorReply) {
    TestComponent interactor(host, "interactor");
    ASSERT_EQ(interactor.creation().result, 0u);
    ASSERT_EQ(interactor.beginInteraction(), 0u);
    interactor.setParameters(Settings().nested("DBDescriptor", Descriptor()));

    control().failConnect("28000", 1017, echo());
    EXPECT_EQ(interactor.request("query").result, 1u);
    // The connect warns, then the request fails: both go into the reply.
    control().clearRules();
    control().warnConnect("01000", 6, echo());
    sim::SimWhen procedure;
    procedure.match = Match::Procedure;
    control().failOn("DROP_ALL_MODELS", "40001", -911, echo(), procedure);
    EXPECT_EQ(interactor.request("clean").result, 1u);

    const std::vector<std::string> replies = interactor.interactionTexts();
    // One text per request, in request order: "query" gives replies[0] and "clean" gives
    // replies[1]. Checking them one at a time ties each count to its reply; a joint count of 3
    // would not show which reply held which message.
    ASSERT_EQ(replies.size(), 2u);
    ExpectMasked({replies[0]}, 1);
    ExpectMasked({replies[1]}, 2);
}

}  // namespace
