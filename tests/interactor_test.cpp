// The model-management component "interactor" through the library's exports,
// against the simulator on both database kinds: the four requests and their
// replies, the reply buffer, the error reply over the interaction channel,
// and the operations it does not offer.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace {

using crvsim::control::Match;
using testhost::Document;
using testhost::Failure;
using testhost::Settings;
using testhost::TestComponent;
using testhost::TestHost;

// One child element of an "InteractionReply" document.
struct ReplyElement {
    // The element's tag, such as "OdbcMsg" for a diagnostic or "Metadata" for a listed model.
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order

    // Returns "<absent>" when the key is missing, so a test can tell a missing attribute from one
    // that is present but empty, which returns "".
    std::string attribute(const std::string& key) const {
        for (const auto& [name, value] : attributes) {
            if (name == key) {
                return value;
            }
        }
        return "<absent>";
    }
};

// The children of an "InteractionReply" document; fails the test when the
// text is not one.
std::vector<ReplyElement> parseReply(const std::string& text) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_string(text.c_str());
    // The checks here are EXPECT rather than ASSERT because gtest's ASSERT macros need a void
    // function. After a failed parse pugixml hands out null nodes, whose name is "" and which have
    // no children, so the rest still runs and returns an empty list.
    EXPECT_TRUE(parsed) << text;
    const pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "InteractionReply") << text;
    EXPECT_FALSE(root.first_attribute()) << text;
    std::vector<ReplyElement> elements;
    for (pugi::xml_node child : root.children()) {
        // With pugixml's default parse options, comments, processing instructions and
        // whitespace-only text are dropped, so what lands here is real character data between the
        // elements.
        if (child.type() != pugi::node_element) {
            ADD_FAILURE() << "text directly in the root: " << text;
            continue;
        }
        ReplyElement element{child.name(), child.text().get(), {}};
        // Attributes go into a vector and not a map, so comparing two elements also compares the
        // order in which the attributes were written.
        for (pugi::xml_attribute a : child.attributes()) {
            element.attributes.emplace_back(a.name(), a.value());
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

// Checks one "OdbcMsg": its attributes in order, and its text, which ends
// with the diagnostic's message (the driver manager puts its own tag in front
// of the messages of a connect).
void expectOdbcMsg(const ReplyElement& element, bool fatal, int code, const std::string& state,
                   const std::string& message) {
    EXPECT_EQ(element.name, "OdbcMsg");
    // Comparing whole vectors fixes the names, the values and the order, and an additional
    // attribute fails as well.
    EXPECT_EQ(element.attributes,
              (std::vector<std::pair<std::string, std::string>>{{"fatal", fatal ? "true" : "false"},
                                                                {"code", std::to_string(code)},
                                                                {"state", state}}));
    // A suffix comparison: for "[tag] deadlock" (14 characters) and "deadlock" (8) it compares
    // from position 6. The size check must come first, since the unsigned subtraction would wrap
    // for a shorter text and compare() would throw.
    EXPECT_TRUE(
        element.text.size() >= message.size() &&
        element.text.compare(element.text.size() - message.size(), message.size(), message) == 0)
        << element.text;
}

// Lives in the same namespace as ReplyElement so that argument-dependent lookup finds it when
// gtest compares whole vectors of elements.
bool operator==(const ReplyElement& a, const ReplyElement& b) {
    return a.name == b.name && a.text == b.text && a.attributes == b.attributes;
}

// gtest picks this up by name to print an element in failure messages; without it the output would
// be a dump of raw bytes. The text is printed unescaped, so it is for reading and not for parsing.
void PrintTo(const ReplyElement& e, std::ostream* out) {
    *out << "<" << e.name;
    for (const auto& [name, value] : e.attributes) {
        *out << " " << name << "=\"" << value << "\"";
    }
    *out << ">" << e.text << "</" << e.name << ">";
}

// Becomes the last part of the test's name, so a failing run shows which database kind it was on.
// gtest needs these suffixes to be unique and free of punctuation.
std::string kindSuffix(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

// Rule options: a procedure call of this name, `times` times (0: always), on
// the statement's `atFetch`-th fetch (0: when it runs).
sim::SimWhen when(Match match, int times = 0, int atFetch = 0) {
    // With `times` at 0 the field keeps its default, which stands for a rule that goes on
    // applying; a value of 1 limits the rule to the first matching call.
    sim::SimWhen w;
    w.match = match;
    if (times > 0) {
        w.times = times;
    }
    w.atFetch = atFetch;
    return w;
}

// Gives each test its own simulated database, host and component, with an interaction already
// begun. A typical test seeds models or sets rules through db.control(), sends a request, then
// reads the reply, the calls in the simulator's log and the texts sent over the interaction
// channel.
class InteractorTest : public ::testing::TestWithParam<sim::Kind> {
protected:
    InteractorTest()
        : db(sim::SimDatabase::create(freshDsn(), GetParam(), "3.0.2")),
          component(host, "interactor") {}

    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a created
    // component and an open interaction channel.
    void SetUp() override {
        ASSERT_EQ(component.creation().result, 0u);
        ASSERT_EQ(component.beginInteraction(), 0u);
    }

    // The counter makes the name unique within the process ("INTERACTOR_1", "INTERACTOR_2" and so
    // on), so the databases of different tests do not share a DSN.
    static std::string freshDsn() {
        static std::atomic<int> counter{0};
        return "INTERACTOR_" + std::to_string(++counter);
    }

    // The connection data of the simulator's DSN, plus `more`.
    Settings parameters(Settings more = Settings()) const {
        // Takes `more` by value and adds the nested descriptor to that copy, so the request's own
        // settings and the connection data end up in one document.
        return more.nested("DBDescriptor", Settings()
                                               .set("datasourceName", db.dsn())
                                               .set("userName", "tester")
                                               .set("password", ""));
    }

    // Sets the parameters anew before each request, so a call without `more` carries just the
    // connection data.
    testhost::Result request(const std::string& text, Settings more = Settings()) {
        component.setParameters(parameters(std::move(more)));
        return component.request(text);
    }

    std::string reply() { return component.getRequestReply().text; }

    // The procedure name as the component must call it on this kind.
    std::string procedure(const std::string& name) const {
        // The two kinds qualify a name differently: "MODEL_EXISTS" is expected as
        // "TELM.MODEL_EXISTS" on Lomba and as "crv..MODEL_EXISTS" on Corvane.
        return (GetParam() == sim::Kind::Lomba ? "TELM." : "crv..") + name;
    }

    // The procedure calls that reached the database, as "<procedure> <model>".
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (const auto& statement : db.control().log()) {
            // Plain statements, such as the select behind "query", have no procedure name and are
            // left out. Tests that care about them look at statements() or at the whole log.
            if (statement.procedure.empty()) {
                continue;
            }
            std::string call = statement.procedure;
            // Parameters follow as name=value in log order; a call without parameters, such as
            // DROP_ALL_MODELS, stays a bare name.
            for (const auto& p : statement.params) {
                call += " " + p.name + "=" + p.value;
            }
            out.push_back(call);
        }
        return out;
    }

    // The only error reply sent so far, parsed.
    std::vector<ReplyElement> errorReply() {
        const std::vector<std::string> texts = component.interactionTexts();
        // Exactly one text is expected, so a test that provokes several failures must call
        // clearChannels() between them. The check does not stop the function, hence the guard
        // against back() on an empty vector.
        EXPECT_EQ(texts.size(), 1u);
        return texts.empty() ? std::vector<ReplyElement>{} : parseReply(texts.back());
    }

    // Creates the tables first and then registers the model as their owner, so a test can check
    // that dropping the model removes its tables too. Quoting the table names keeps their case as
    // written.
    void seed(const std::string& name, const std::vector<std::string>& tables = {}) {
        for (const std::string& table : tables) {
            db.control().exec("CREATE TABLE \"" + table + "\" (A INTEGER)");
        }
        db.control().registerModel(name, "LINREG", "regression", tables);
    }

    // Members are built in this order and destroyed in reverse: the component takes the host in
    // its constructor, so the host must be declared before it, and the database outlives both.
    sim::SimDatabase db;
    TestHost host;
    TestComponent component;
};

// Runs every TEST_P of the fixture once per database kind; GetParam() then tells the fixture which
// one it has.
INSTANTIATE_TEST_SUITE_P(Kinds, InteractorTest,
                         ::testing::Values(sim::Kind::Corvane, sim::Kind::Lomba),
                         [](const auto& info) { return kindSuffix(info.param); });

TEST_P(InteractorTest, EachRequestAnswersItsReply) {
    // SQL logging switched on must not matter: the interactor never logs.
    component.setOptions("<Options><SqlGeneration log=\"true\"/></Options>");
    seed("M1", {"CRV_META_M1_A"});
    seed("M2", {"CRV_META_M2_A", "CRV_META_M2_B"});
    seed("M3");

    EXPECT_EQ(request("check", Settings().set("modelToCheck", "M1")).result, 0u);
    EXPECT_EQ(reply(), "t");
    // Model names are case-sensitive: only "M1" was seeded, so "m1" is answered "f" with a
    // successful result.
    EXPECT_EQ(request("check", Settings().set("modelToCheck", "m1")).result, 0u);
    EXPECT_EQ(reply(), "f");

    // The list is deliberately not in seeding order, so the call log below shows that models are
    // dropped in the order given.
    EXPECT_EQ(request("drop", Settings().list("modelsToDelete", {"M2", "M1"})).result, 0u);
    EXPECT_EQ(reply(), "ok");
    EXPECT_FALSE(db.control().modelExists("M1"));
    EXPECT_FALSE(db.control().modelExists("M2"));
    EXPECT_TRUE(db.control().modelExists("M3"));
    for (const char* table : {"CRV_META_M1_A", "CRV_META_M2_A", "CRV_META_M2_B"}) {
        EXPECT_FALSE(db.control().exists(table)) << table;
    }

    EXPECT_EQ(request("query").result, 0u);
    const std::vector<ReplyElement> list = parseReply(reply());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].text, "M3");

    EXPECT_EQ(request("clean").result, 0u);
    EXPECT_EQ(reply(), "ok");
    EXPECT_TRUE(db.control().models().empty());
    EXPECT_EQ(request("clean").result, 0u);  // nothing left is fine
    EXPECT_EQ(reply(), "ok");

    EXPECT_EQ(request("query").result, 0u);
    EXPECT_TRUE(parseReply(reply()).empty());

    // Seven requests leave six procedure calls: one per check, one per model in the drop list and
    // one per clean. The two queries run a select and so do not show up.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           procedure("MODEL_EXISTS") + " model=\"M1\"",
                           procedure("MODEL_EXISTS") + " model=\"m1\"",
                           procedure("DROP_MODEL") + " model=\"M2\"",
                           procedure("DROP_MODEL") + " model=\"M1\"",
                           procedure("DROP_ALL_MODELS"),
                           procedure("DROP_ALL_MODELS"),
                       }));
    // Successful requests answer through the reply buffer alone; the interaction channel, progress
    // and messages stay unused.
    EXPECT_TRUE(component.interactionTexts().empty());
    EXPECT_EQ(component.progressAttempts(), 0u);
    EXPECT_TRUE(component.getMessages().messages.empty());
}

TEST_P(InteractorTest, ModelNamesCannotChangeTheCall) {
    // Quotes, commas and equals signs stay inside the one model parameter.
    const std::string awkward = "it's \"a\",model=X";
    seed(awkward);
    // A witness: if the "model=X" inside the awkward name were read as a parameter of its own, the
    // drop below would hit this model.
    seed("X");
    EXPECT_EQ(request("check", Settings().set("modelToCheck", awkward)).result, 0u);
    EXPECT_EQ(reply(), "t");
    EXPECT_EQ(request("drop", Settings().list("modelsToDelete", {awkward})).result, 0u);
    EXPECT_FALSE(db.control().modelExists(awkward));
    EXPECT_TRUE(db.control().modelExists("X"));
}

TEST_P(InteractorTest, CheckAnswersTOnlyForExactlyT) {
    struct Case {
        const char* name;
        std::vector<crvsim::Value> rows;  // one row per value; none: no row
        unsigned result;
        const char* reply;
    };
    const Case cases[] = {
        {"t", {std::string("t")}, 0, "t"},
        {"upper T", {std::string("T")}, 0, "f"},
        {"longer text", {std::string("true")}, 0, "f"},
        {"empty", {std::string()}, 0, "f"},
        {"NULL", {crvsim::Value()}, 0, "f"},
        {"f", {std::string("f")}, 0, "f"},
        // No row: reading the value fails, and so does the request.
        {"no row", {}, 1, "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rules and sent texts pile up otherwise, and each case must see its own canned answer and
        // its own count of texts.
        db.control().clearRules();
        component.clearChannels();
        crvsim::ResultSet answer;
        answer.columns.push_back({"EXISTS", crvsim::ColumnType::Text});
        for (const crvsim::Value& value : c.rows) {
            answer.rows.push_back({value});
        }
        // Model "M" is never seeded; the value comes entirely from this rule, which takes the
        // place of the procedure's own answer.
        db.control().answer("MODEL_EXISTS", answer, when(Match::Procedure));
        EXPECT_EQ(request("check", Settings().set("modelToCheck", "M")).result, c.result);
        EXPECT_EQ(reply(), c.reply);
        EXPECT_EQ(component.interactionTexts().size(), c.result == 0 ? 0u : 1u);
    }
    // Relies on the failing case being last in the table, since clearChannels() at the start of a
    // later case would have removed its text.
    const std::vector<ReplyElement> failure = errorReply();
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_EQ(failure[0].attribute("fatal"), "true");
    EXPECT_EQ(failure[0].attribute("state"), "24000");
}

TEST_P(InteractorTest, ReplyIsCopiedWithoutTerminator) {
    // Before the first request the reply is empty.
    testhost::TextResult empty = component.getRequestReplyRaw(0);
    EXPECT_EQ(empty.result, 0u);
    EXPECT_EQ(empty.needed, 0u);

    seed("M1");
    ASSERT_EQ(request("query").result, 0u);
    const std::string text = reply();
    const std::size_t n = text.size();
    // Ensures that n - 1 below is a real partial size, distinct from the size 0 case.
    ASSERT_GT(n, 1u);

    struct Case {
        std::size_t size;
        unsigned result;
    };
    // Result 13 means the buffer is too small. The needed size is reported as n in all four cases,
    // so a caller can ask with size 0, allocate exactly n bytes and ask again.
    for (const Case& c : {Case{0, 13}, Case{n - 1, 13}, Case{n, 0}, Case{n + 1, 0}}) {
        SCOPED_TRACE(c.size);
        const testhost::TextResult got = component.getRequestReplyRaw(c.size);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.needed, n);
        EXPECT_FALSE(got.overrun);
        EXPECT_FALSE(got.terminated);
        if (c.result == 0) {
            EXPECT_EQ(got.text, text);
        } else {
            // A buffer that is too small receives nothing at all, not a truncated reply.
            EXPECT_TRUE(got.untouched);
        }
    }

    // A one-byte reply into one byte.
    ASSERT_EQ(request("check", Settings().set("modelToCheck", "M1")).result, 0u);
    // The smallest useful buffer: one byte is enough for "t" because no room is needed for a
    // terminator.
    const testhost::TextResult one = component.getRequestReplyRaw(1);
    EXPECT_EQ(one.result, 0u);
    EXPECT_EQ(one.needed, 1u);
    EXPECT_EQ(one.text, "t");
}

TEST_P(InteractorTest, DropWithEmptyListRunsNothing) {
    seed("M1");
    for (const Settings& settings :
         {Settings().list("modelsToDelete", {}), Settings() /* no list at all */}) {
        // Ensures that the check on calls() sees this round's statements only.
        db.control().clearLog();
        EXPECT_EQ(request("drop", settings).result, 0u);
        EXPECT_EQ(reply(), "ok");
        EXPECT_TRUE(calls().empty());
    }
    EXPECT_TRUE(db.control().modelExists("M1"));
}

TEST_P(InteractorTest, DropStopsAtTheFirstFailureAndReportsEarlierWarnings) {
    seed("A", {"CRV_META_A_T"});
    seed("C");
    db.control().warnConnect("01000", 17, "connected with a note");
    // Limited to one use, so the warning goes with the drop of "A" and not with the failing drop
    // of "B".
    db.control().warnOn("DROP_MODEL", "01004", 0, "dropped with a note", when(Match::Procedure, 1));

    const testhost::Result result =
        request("drop", Settings().list("modelsToDelete", {"A", "B", "C"}));
    EXPECT_EQ(result.result, 1u);
    EXPECT_EQ(reply(), "e");
    EXPECT_FALSE(db.control().modelExists("A"));
    EXPECT_FALSE(db.control().exists("CRV_META_A_T"));
    // "C" exists and could have been dropped, so its survival shows that the list was abandoned at
    // "B". The drop of "A" is not undone.
    EXPECT_TRUE(db.control().modelExists("C"));
    EXPECT_EQ(calls(), (std::vector<std::string>{procedure("DROP_MODEL") + " model=\"A\"",
                                                 procedure("DROP_MODEL") + " model=\"B\""}));

    // Diagnostics come in the order they arose: the connect's warning, the warning for "A", then
    // the error for "B". Only the error that ended the request is marked fatal.
    const std::vector<ReplyElement> elements = errorReply();
    ASSERT_EQ(elements.size(), 3u);
    expectOdbcMsg(elements[0], false, 17, "01000", "connected with a note");
    expectOdbcMsg(elements[1], false, 0, "01004", "dropped with a note");
    expectOdbcMsg(elements[2], true, 0, "42S02", "model \"B\" does not exist");
    // The interactor collects no messages of its own.
    EXPECT_TRUE(component.getMessages().messages.empty());
}

TEST_P(InteractorTest, ConnectFailureIsTheOnlyDiagnostic) {
    db.control().failConnect("08001", -30081, "database <unreachable> & gone");
    // The unknown request fails here as well, because the component connects before it looks at
    // the request text. With a working connection the same kind of text gives result 0.
    for (const char* text : {"check", "query", "no such request"}) {
        SCOPED_TRACE(text);
        component.clearChannels();
        EXPECT_EQ(request(text, Settings().set("modelToCheck", "M")).result, 1u);
        EXPECT_EQ(reply(), "e");
        // The native code keeps its sign; the text survives the XML.
        const std::vector<ReplyElement> elements = errorReply();
        ASSERT_EQ(elements.size(), 1u);
        expectOdbcMsg(elements[0], true, -30081, "08001", "database <unreachable> & gone");
    }
    // The connection was refused, so no statement may have reached the database.
    EXPECT_TRUE(db.control().log().empty());
}

TEST_P(InteractorTest, ErrorReplyNeverHoldsThePassword) {
    // A driver that echoes the password in its refusal.
    const std::string password = "S3cret,pw";
    db.control().failConnect("28000", 18, "login refused for tester/" + password);
    // Built by hand because parameters() always supplies an empty password.
    component.setParameters(Settings().nested("DBDescriptor", Settings()
                                                                  .set("datasourceName", db.dsn())
                                                                  .set("userName", "tester")
                                                                  .set("password", password)));
    EXPECT_EQ(component.request("query").result, 1u);
    const std::vector<std::string> texts = component.interactionTexts();
    ASSERT_EQ(texts.size(), 1u);
    // Searching the raw text is enough, as the password contains no character that XML would have
    // to escape.
    EXPECT_EQ(texts[0].find(password), std::string::npos) << texts[0];
    // The diagnostic itself must still be reported; hiding the password may not swallow the whole
    // message.
    EXPECT_EQ(parseReply(texts[0]).size(), 1u);
}

TEST_P(InteractorTest, NegativeNativeCodeOfAStatementKeepsItsSign) {
    // Fails the procedure call and not the connect, so the native code takes the statement's path
    // through the diagnostics.
    db.control().failOn("DROP_ALL_MODELS", "40001", -911, "deadlock", when(Match::Procedure));
    EXPECT_EQ(request("clean").result, 1u);
    EXPECT_EQ(reply(), "e");
    const std::vector<ReplyElement> elements = errorReply();
    ASSERT_EQ(elements.size(), 1u);
    expectOdbcMsg(elements[0], true, -911, "40001", "deadlock");
}

TEST_P(InteractorTest, UnknownRequestOnlyConnects) {
    seed("M1");
    // Near misses in case, trailing space and length, plus the empty text: request names are
    // compared exactly.
    for (const char* text : {"Check", "check ", "checkx", "QUERY", ""}) {
        SCOPED_TRACE(text);
        // Supplies valid arguments for both check and drop, so a request matched too loosely would
        // leave a call in the log or delete "M1".
        component.setParameters(
            parameters(Settings().set("modelToCheck", "M1").list("modelsToDelete", {"M1"})));
        const testhost::Result result = component.request(text);
        // An unknown request counts as a success with reply "e" and sends no error reply, unlike a
        // failed request, which returns 1. A caller has to look at the reply as well as the
        // result.
        EXPECT_EQ(result.result, 0u);
        EXPECT_EQ(reply(), "e");
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(db.control().modelExists("M1"));
    EXPECT_TRUE(component.interactionTexts().empty());
}

TEST_P(InteractorTest, FailingParameterScanKeepsThePreviousReply) {
    seed("M1");
    // Leaves a known "t" in the reply buffer, so the checks below can tell an untouched reply from
    // a fresh "e".
    ASSERT_EQ(request("check", Settings().set("modelToCheck", "M1")).result, 0u);
    ASSERT_EQ(reply(), "t");

    component.failDocument(Document::Parameters, Failure{7, 250077});
    // "clean" would delete "M1" if it ran, so the surviving model shows that the scan's failure
    // ends the request before any work is done.
    const testhost::Result result = component.request("clean");
    // The host's result and status are passed on unchanged, and the reply is not replaced, since
    // the scan comes before the reply is set.
    EXPECT_EQ(result.result, 7u);
    EXPECT_EQ(result.status, 250077);
    EXPECT_EQ(reply(), "t");
    EXPECT_TRUE(db.control().modelExists("M1"));
    EXPECT_TRUE(component.interactionTexts().empty());
    EXPECT_TRUE(component.getMessages().messages.empty());

    // A document that does not parse: the scan's own answer.
    component.failDocument(Document::Parameters, Failure{});
    component.setParameters("<Parameters>");
    EXPECT_EQ(component.request("clean").result, 5u);
    EXPECT_EQ(reply(), "t");
    EXPECT_TRUE(db.control().modelExists("M1"));
}

TEST_P(InteractorTest, FailingRequestWithoutChannelSendsNothing) {
    db.control().failConnect("08001", 1, "unreachable");
    // Never begun, then begun and ended.
    ASSERT_EQ(component.endInteraction(), 0u);
    EXPECT_EQ(request("check").result, 1u);
    ASSERT_EQ(component.beginInteraction(), 0u);
    ASSERT_EQ(component.endInteraction(), 0u);
    EXPECT_EQ(request("check").result, 1u);
    // Counts attempts and not delivered texts: without an open interaction the component must not
    // even call the channel.
    EXPECT_EQ(component.interactionAttempts(), 0u);

    // A channel that refuses the reply changes nothing either.
    ASSERT_EQ(component.beginInteraction(), 0u);
    component.failInteraction(Failure{4, 1});
    EXPECT_EQ(request("check").result, 1u);
    // The reply is tried once and not repeated, and the request keeps its own result 1 instead of
    // taking the channel's 4.
    EXPECT_EQ(component.interactionAttempts(), 1u);
    EXPECT_EQ(reply(), "e");
}

TEST_P(InteractorTest, ExecutionAndSqlGenerationAreNotOffered) {
    component.setParameters(parameters());
    // Configuring succeeds although there is nothing to execute; the operations below answer 3,
    // and none of them sends a statement.
    EXPECT_EQ(component.configure().result, 0u);
    EXPECT_EQ(component.getSQLGenerationRaw(8192).result, 3u);
    EXPECT_EQ(component.beginExecution().result, 3u);
    EXPECT_EQ(component.endExecution().result, 3u);
    EXPECT_EQ(component.cancelExecution().result, 3u);
    EXPECT_TRUE(db.control().log().empty());
}

TEST_P(InteractorTest, QueryListsModelsByNameWithTheirAttributes) {
    // Seeded in reverse alphabetical order, so finding "ALPHA" first shows that the list is sorted
    // by name.
    db.control().seedModel(
        {"ZETA", "owner z", "2024-05-01 10:00:00", "VALID", "classification", "DECTREE"});
    db.control().seedModel(
        {"ALPHA", std::nullopt, std::nullopt, "INVALID", std::nullopt, "<KMEANS & co>"});

    ASSERT_EQ(request("query").result, 0u);
    // A NULL column becomes an attribute with an empty value and is not left out, so each element
    // carries the same five attributes. The algorithm "<KMEANS & co>" also checks that the special
    // characters survive the XML.
    const std::vector<ReplyElement> expected = {
        {"Metadata",
         "ALPHA",
         {{"OWNER", ""},
          {"CREATED", ""},
          {"STATE", "INVALID"},
          {"MININGFUNCTION", ""},
          {"ALGORITHM", "<KMEANS & co>"}}},
        {"Metadata",
         "ZETA",
         {{"OWNER", "owner z"},
          {"CREATED", "2024-05-01 10:00:00"},
          {"STATE", "VALID"},
          {"MININGFUNCTION", "classification"},
          {"ALGORITHM", "DECTREE"}}},
    };
    EXPECT_EQ(parseReply(reply()), expected);
    // Each column under its own name, from the catalogue view without a
    // schema on both kinds, ordered by name.
    const std::vector<std::string> statements = db.control().statements();
    ASSERT_FALSE(statements.empty());
    EXPECT_EQ(
        statements.back(),
        std::string{"SELECT \"MODELNAME\" AS \"MODELNAME\", \"OWNER\" AS \"OWNER\", "
                    "\"CREATED\" AS \"CREATED\", \"STATE\" AS \"STATE\", "
                    "\"MININGFUNCTION\" AS \"MININGFUNCTION\", \"ALGORITHM\" AS \"ALGORITHM\" "
                    "FROM \"V_CRV_MODELS\" ORDER BY \"MODELNAME\""});
}

TEST_P(InteractorTest, FailingModelListGivesTheErrorReply) {
    db.control().seedModel({"A", "o", "c", "s", "m", "x"});
    // Two models are needed so that the second fetch would deliver a row, which puts the failure
    // in the middle of the list.
    db.control().seedModel({"B", "o", "c", "s", "m", "x"});
    // On running the select, on the first fetch (no row yet) and on a later one.
    for (int atFetch : {0, 1, 2}) {
        SCOPED_TRACE(atFetch);
        db.control().clearRules();
        component.clearChannels();
        // Matches on the view's name within the statement text, since the list comes from a select
        // and not from a procedure call.
        db.control().failOn("V_CRV_MODELS", "HY000", -4, "list broke",
                            when(Match::Substring, 0, atFetch));
        EXPECT_EQ(request("query").result, 1u);
        // With atFetch 2 one row has already been read; the reply must still be "e" and not a
        // partial list.
        EXPECT_EQ(reply(), "e");
        const std::vector<ReplyElement> elements = errorReply();
        ASSERT_EQ(elements.size(), 1u);
        expectOdbcMsg(elements[0], true, -4, "HY000", "list broke");
    }
}

}  // namespace
