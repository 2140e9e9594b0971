// The component base: options, settings, configuration, messages, and the
// exports' guard around component operations.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/corvane_peer.h"
#include "frame/factory.h"
#include "frame/qx_exports.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

// A host document served through a context callback.
struct Served {
    std::string text;
    unsigned result = 0;      // forced result (0 = serve the text)
    int status = 0;           // status word written with a forced result
    int tooSmallAnswers = 0;  // how many calls answer 13 before serving
    // The buffer size offered by each call, in call order and including the calls that failed, so
    // a test can see the first size and the retry.
    std::vector<std::size_t> sizes;

    // Plays the host's side of the buffer protocol. A forced result comes first and leaves
    // `needed` untouched; otherwise `needed` is written before the size is judged, so that an
    // answer of 13 tells the caller what to offer next.
    unsigned serve(char* buffer, std::size_t size, std::size_t* needed, int* statusWord) {
        sizes.push_back(size);
        if (result != 0) {
            *statusWord = status;
            return result;
        }
        *needed = text.size() + 1;
        // The counter also drops when the buffer really is too small and may then go below zero;
        // it forces an answer only while above zero.
        if (tooSmallAnswers > 0 || size < text.size() + 1) {
            --tooSmallAnswers;
            return 13;
        }
        // The terminating null is copied as well, matching the one byte added to `needed`.
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return 0;
    }
};

// A context table whose callbacks find their way back through the handle. The handle is the
// address of this object, so a copy would still call into the original.
struct FakeContext {
    Served options;
    Served parameters;
    QXIterator iterator{};
    unsigned iteratorAnswer = 1;  // the host has no input iterator
    QXContext table{};

    FakeContext() {
        options.text = "<Options/>";
        parameters.text = "<Parameters/>";
        table.handle = this;
        // The lambdas capture nothing, which is what lets them convert to plain function pointers;
        // the object arrives through the handle argument instead.
        table.getOptions = [](void* h, char* b, std::size_t s, std::size_t* n, int* st) {
            return static_cast<FakeContext*>(h)->options.serve(b, s, n, st);
        };
        table.getParameters = [](void* h, char* b, std::size_t s, std::size_t* n, int* st) {
            return static_cast<FakeContext*>(h)->parameters.serve(b, s, n, st);
        };
        table.getInputIterator = [](void* h, int input, QXIterator** out, int*) {
            auto* self = static_cast<FakeContext*>(h);
            *out = &self->iterator;  // written even when failing
            // An input other than 0 gets an answer that no test sets, so a request for the wrong
            // input would not pass for the scripted answer.
            return input == 0 ? self->iteratorAnswer : 99u;
        };
    }
};

// A progress channel that records the texts sent to it. A text is recorded even when `result`
// makes the send fail, so tests can tell an attempted send from none.
struct Sent {
    std::vector<std::string> texts;
    unsigned result = 0;
    QXProgress table{};
    Sent() {
        table.handle = this;
        table.send = [](void* h, const char* text, std::size_t length, int*) {
            auto* self = static_cast<Sent*>(h);
            // The text is copied by its stated length, so the list does not depend on the sender's
            // buffer or on a terminator.
            self->texts.emplace_back(text, length);
            return self->result;
        };
    }
};

// A component that only shows the base's behaviour; its execution throws
// when asked to.
class Probe : public CorvanePeer {
public:
    explicit Probe(QXContext* context) : CorvanePeer(context, nullptr) {}
    unsigned ExecuteStep(QXIterator* iterator, QXProgress* progress, int*) override {
        SetProgress(progress);
        // Counted before anything can throw, so failing runs are included. Of the scripted
        // outcomes hostFailure goes first, then failure, and `result` is answered if neither is
        // set.
        ++executions;
        executedWith = iterator;
        if (hostFailure != 0) {
            throw DataHelperException(1, hostFailure);
        }
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        return result;
    }
    std::string failure;
    int hostFailure = 0;
    unsigned result = 0;
    int executions = 0;
    QXIterator* executedWith = nullptr;
};

// One diagnostic as read back from the message document, with its parameters in document order.
struct Message {
    std::string severity;
    int code;
    std::vector<std::string> parameters;
};

// Text that does not parse is reported as a test failure and then yields an empty list. An empty
// Parameter element still adds an empty string, which keeps one empty parameter distinct from
// none.
std::vector<Message> ParseMessages(const std::string& text) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str()));
    std::vector<Message> out;
    for (pugi::xml_node d : doc.document_element().children("Diagnostic")) {
        Message m{d.attribute("severity").value(), d.attribute("code").as_int(), {}};
        for (pugi::xml_node p : d.children("Parameter")) {
            m.parameters.emplace_back(p.text().get());
        }
        out.push_back(m);
    }
    return out;
}

// Reads the collected messages through the export, as a host would. The buffer of 65536 bytes is
// meant to hold any test's messages, so the first call must answer 0.
std::vector<Message> Messages(CorvanePeer& peer) {
    std::vector<char> buffer(1 << 16);
    std::size_t needed = 0;
    int status = 0;
    EXPECT_EQ(qx_component_getMessages(&peer, buffer.data(), buffer.size(), &needed, &status), 0u);
    return ParseMessages(buffer.data());
}

}  // namespace

// One options document with the host's behaviour while serving it, and whether SQL logging is
// expected to be on.
struct OptionsCase {
    const char* name;
    std::string text;
    int tooSmallAnswers;
    unsigned result;
    bool logging;
};

TEST(OptionsDocument, SqlLogSwitch) {
    // These blanks push the document past the first buffer of 8192 bytes, so a real size shortage
    // leads to the retry and not a scripted one.
    const std::string padding(9000, ' ');
    // Logging is on only if the first SqlGeneration element has exactly "true" in its log
    // attribute. A missing attribute, a failing callback and a document that does not parse all
    // count as off, without raising anything.
    const OptionsCase cases[] = {
        {"log true", "<Options><SqlGeneration log=\"true\"/></Options>", 0, 0, true},
        {"first element decides",
         "<Options><SqlGeneration/><SqlGeneration log=\"true\"/></Options>", 0, 0, false},
        {"capitals", "<Options><SqlGeneration log=\"TRUE\"/></Options>", 0, 0, false},
        {"trailing blank", "<Options><SqlGeneration log=\"true \"/></Options>", 0, 0, false},
        {"not well-formed", "<Options><SqlGeneration log=\"true\">", 0, 0, false},
        {"callback fails", "<Options><SqlGeneration log=\"true\"/></Options>", 0, 7, false},
        {"long document, retried",
         "<Options>" + padding + "<SqlGeneration log=\"true\"/></Options>", 0, 0, true},
        {"too small twice", "<Options><SqlGeneration log=\"true\"/></Options>", 2, 0, false},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeContext context;
        context.options.text = c.text;
        context.options.tooSmallAnswers = c.tooSmallAnswers;
        context.options.result = c.result;
        Probe probe(&context.table);
        EXPECT_EQ(probe.SqlLogEnabled(), c.logging);
        EXPECT_EQ(context.options.sizes.front(), 8192u);
        // The terminator needs a byte too: a text of 8192 characters takes 8193 and no longer
        // fits, hence the comparison with >=. The "too small twice" case uses up the single retry
        // and ends with logging off.
        if (c.text.size() >= 8192 || c.tooSmallAnswers > 0) {
            ASSERT_EQ(context.options.sizes.size(), 2u);  // one retry, never more
            EXPECT_EQ(context.options.sizes[1], c.text.size() + 1);
        }
    }
}

// The shared keys: 133 constants over 107 texts; the texts that several
// algorithms read through constants of their own.
TEST(Settings, SharedKeyTexts) {
    const auto& all = SettingKeys::All();
    ASSERT_EQ(all.size(), 133u);
    std::map<std::string, int> occurrences;
    for (const std::string* key : all) {
        // Counts by text and not by pointer, because constants that share a text are separate
        // entries in the list.
        ++occurrences[*key];
    }
    EXPECT_EQ(occurrences.size(), 107u);
    // The 15 texts here account for 41 constants. The other 92 texts occur once, which adds up to
    // 107 texts and 133 constants.
    const std::map<std::string, int> repeated = {
        {"replicateResult", 5},   {"statistics", 4},
        {"valuesN", 4},           {"maxdepth", 3},
        {"minsplit", 3},          {"distanceMeasure", 3},
        {"randomSeed", 3},        {"minimprove", 2},
        {"pruningMeasure", 2},    {"pruningMethod", 2},
        {"pruningPercentage", 2}, {"pruningSeed", 2},
        {"weights", 2},           {"computeAssignedClassProbabilities", 2},
        {"numClusters", 2},
    };
    for (const auto& [text, count] : occurrences) {
        const auto expected = repeated.find(text);
        EXPECT_EQ(count, expected == repeated.end() ? 1 : expected->second) << text;
    }
    // The order of the list is fixed as well: the first two entries and the last are checked by
    // position.
    EXPECT_EQ(*all.front(), "DBDescriptor");
    EXPECT_EQ(*all[1], "moveDatatoConnection");
    EXPECT_EQ(*all.back(), "ByStorage");
}

TEST(Settings, TypedGettersAndDefaults) {
    FakeContext context;
    context.parameters.text =
        "<Parameters>"
        "<Setting name=\"tableName\" type=\"string\">m1</Setting>"
        "<Setting name=\"replaceExisting\" type=\"bool\">true</Setting>"
        "<Setting name=\"eps\" type=\"double\">0.25</Setting>"
        "</Parameters>";
    Probe probe(&context.table);
    int status = 0;
    // The getters answer from the settings that configuring has scanned, so this has to succeed
    // before any of them is asked.
    ASSERT_EQ(qx_component_configure(&probe, &status), 0u);
    EXPECT_EQ(probe.GetStringSetting(SettingKeys::tableName), "m1");
    EXPECT_TRUE(probe.GetBoolSetting(SettingKeys::replaceExisting));
    EXPECT_DOUBLE_EQ(probe.GetDoubleSetting(SettingKeys::GLM_eps), 0.25);
    // A setting that is absent reads as an empty string, false or 0.0, without an error.
    EXPECT_EQ(probe.GetStringSetting(SettingKeys::IDField), "");
    EXPECT_FALSE(probe.GetBoolSetting(SettingKeys::ExtendDataModel));
    EXPECT_EQ(probe.GetDoubleSetting(SettingKeys::GLM_tol), 0.0);
    // A setting of another type reads as the default.
    EXPECT_FALSE(probe.GetBoolSetting(SettingKeys::tableName));

    // The start values are not empty, so an overwrite with empty strings would be noticed.
    std::string source = "a", user = "b", password = "c";
    EXPECT_EQ(probe.GetConnectionInfo(source, user, password), 0u);
    EXPECT_EQ(source + user + password, "abc");  // no "DBDescriptor": left as passed

    std::vector<char> requirements(256);
    std::size_t needed = 0;
    ASSERT_EQ(qx_component_getExecutionRequirements(&probe, requirements.data(),
                                                    requirements.size(), &needed, &status),
              0u);
    // Configuring successfully also sets the requirements document; after a failed scan it stays
    // empty.
    EXPECT_NE(std::string(requirements.data()).find("<Execution"), std::string::npos);
}

TEST(Settings, ConnectionInfoFromDescriptor) {
    FakeContext context;
    context.parameters.text =
        "<Parameters><Setting name=\"DBDescriptor\" type=\"settings\">"
        "<Setting name=\"datasourceName\" type=\"string\">CRV1</Setting>"
        "<Setting name=\"userName\" type=\"string\">ann</Setting>"
        "</Setting></Parameters>";
    Probe probe(&context.table);
    int status = 0;
    ASSERT_EQ(qx_component_configure(&probe, &status), 0u);
    // The descriptor is a nested group of settings with a data source and a user but no password.
    // What is missing keeps the caller's value, so `password` stays "kept".
    std::string source, user, password = "kept";
    EXPECT_EQ(probe.GetConnectionInfo(source, user, password), 0u);
    EXPECT_EQ(source, "CRV1");
    EXPECT_EQ(user, "ann");
    EXPECT_EQ(password, "kept");
}

TEST(Configure, FailingScanCollectsTheStatusWord) {
    struct Case {
        const char* name;
        unsigned forced;
        int statusWord;
        std::string text;
        unsigned result;
        int code;
    };
    // The code depends on where the scan stops. A failing callback passes on its own result and
    // status word, a document that does not parse gives 5 with 240010, and a setting whose text
    // does not fit its type gives 1 with 240011.
    const Case cases[] = {
        {"callback fails", 7, 4711, "", 7, 4711},
        {"document does not parse", 0, 0, "<Parameters>", 5, 240010},
        {"malformed setting", 0, 0,
         "<Parameters><Setting name=\"n\" type=\"int\">x</Setting></Parameters>", 1, 240011},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeContext context;
        context.parameters.result = c.forced;
        context.parameters.status = c.statusWord;
        // An empty text in a case means that the context keeps its default document.
        if (!c.text.empty()) {
            context.parameters.text = c.text;
        }
        Probe probe(&context.table);
        int status = 0;
        EXPECT_EQ(qx_component_configure(&probe, &status), c.result);
        const auto messages = Messages(probe);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].severity, "error");
        EXPECT_EQ(messages[0].code, c.code);
        EXPECT_TRUE(messages[0].parameters.empty());
        std::size_t needed = 0;
        // With no buffer and size 0 the export still reports the size: an empty document needs one
        // byte for its terminator, and so even that answers 13.
        EXPECT_EQ(qx_component_getExecutionRequirements(&probe, nullptr, 0, &needed, &status), 13u);
        EXPECT_EQ(needed, 1u);  // no requirements document was set
    }
}

TEST(Messages, LiveOrCollected) {
    odbc::Diagnostic failure = odbc::Diagnostic::failure("42S02", "no such table", -1);
    struct Case {
        const char* name;
        bool channel;
        unsigned sendResult;
        bool live;
    };
    // A message is either delivered to the channel or collected, not both. A failed send falls
    // back to collecting, so the message is not lost.
    const Case cases[] = {
        {"no channel", false, 0, false},
        {"delivered", true, 0, true},
        {"send fails", true, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeContext context;
        // Logging must be switched on, or LogSQL would produce nothing and the counts below would
        // be two instead of three.
        context.options.text = "<Options><SqlGeneration log=\"true\"/></Options>";
        Probe probe(&context.table);
        Sent sent;
        sent.result = c.sendResult;
        if (c.channel) {
            probe.SetProgress(&sent.table);
        }
        // The order of these three calls fixes the positions checked below: the logged statement,
        // then the error, then the warning.
        probe.LogSQL("SELECT 1");
        probe.ReportOdbcError(failure);
        probe.ReportOdbcWarning(failure);
        const auto collected = Messages(probe);
        if (c.live) {
            EXPECT_TRUE(collected.empty());
            // Stops on a wrong count, since the lines below index into the list.
            ASSERT_EQ(sent.texts.size(), 3u);
            const auto first = ParseMessages(sent.texts[0]);
            ASSERT_EQ(first.size(), 1u);
            EXPECT_EQ(first[0].code, 2);
            EXPECT_EQ(first[0].severity, "information");
            EXPECT_EQ(first[0].parameters, std::vector<std::string>{"SELECT 1"});
            EXPECT_EQ(ParseMessages(sent.texts[1])[0].code, 100);
            EXPECT_EQ(ParseMessages(sent.texts[2])[0].severity, "warning");
        } else {
            // Three sends on a failing channel show that it is tried again for each message and
            // not given up after the first failure.
            EXPECT_EQ(sent.texts.size(), c.channel ? 3u : 0u);
            ASSERT_EQ(collected.size(), 3u);
            EXPECT_EQ(collected[0].code, 2);
            EXPECT_EQ(collected[0].severity, "information");
            EXPECT_EQ(collected[1].code, 100);
            EXPECT_EQ(collected[1].severity, "error");
            // The parameters are the native code as text, the SQL state and the message, in that
            // order.
            EXPECT_EQ(collected[1].parameters,
                      (std::vector<std::string>{"-1", "42S02", "no such table"}));
            EXPECT_EQ(collected[2].code, 116);
            EXPECT_EQ(collected[2].severity, "warning");
        }
    }
}

TEST(Messages, LoggingOffLogsNothing) {
    FakeContext context;
    Probe probe(&context.table);
    // The default options document has no SqlGeneration element, so the switch is off and the
    // statement leaves no trace.
    probe.LogSQL("SELECT 1");
    EXPECT_TRUE(Messages(probe).empty());
}

TEST(Messages, ReportersCollectTheirCodes) {
    FakeContext context;
    Probe probe(&context.table);
    const odbc::Diagnostic d = odbc::Diagnostic::failure("01000", "note", 7);
    probe.ReportBuildFailure(d);
    probe.WarnBuildDiagnostic(d);
    probe.WarnScoringDiagnostic(d);
    probe.WarnSplitDiagnostic(d);
    const auto messages = Messages(probe);
    std::vector<int> codes;
    for (const auto& m : messages) {
        codes.push_back(m.code);
    }
    // Four calls give five messages. The build failure leads with 106, which has no parameters;
    // the 100 after it is the code ReportOdbcError uses for the diagnostic itself. The three
    // warnings have codes of their own, which tell the build, scoring and split steps apart.
    EXPECT_EQ(codes, (std::vector<int>{106, 100, 119, 120, 121}));
    EXPECT_TRUE(messages[0].parameters.empty());
    EXPECT_EQ(messages[2].parameters, (std::vector<std::string>{"7", "01000", "note"}));
}

TEST(Messages, NoParametersDiffersFromOneEmptyParameter) {
    FakeContext context;
    Probe probe(&context.table);
    int status = 0;
    probe.CollectMsgs(2, 122, &status);
    // Calls the overload that takes parameters. The list with one empty string must survive as one
    // empty Parameter element and not collapse into no parameters.
    probe.CollectMsgs(2, 122, {""}, &status);
    const auto messages = Messages(probe);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].parameters.empty());
    EXPECT_EQ(messages[1].parameters, std::vector<std::string>{""});
}

TEST(Messages, AnswerBufferRule) {
    FakeContext context;
    Probe probe(&context.table);
    int status = 0;
    probe.CollectMsgs(3, 101, {"CRV1", "ann"}, &status);
    std::size_t needed = 0;
    // A call without a buffer asks for the size, which includes the terminator.
    EXPECT_EQ(qx_component_getMessages(&probe, nullptr, 0, &needed, &status), 13u);
    const std::size_t n = needed;
    std::vector<char> buffer(n, 'x');
    // One byte short is refused outright: the filler 'x' shows that not even a partial text was
    // written. Exactly n bytes are enough, and the last one holds the terminator.
    EXPECT_EQ(qx_component_getMessages(&probe, buffer.data(), n - 1, &needed, &status), 13u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(qx_component_getMessages(&probe, buffer.data(), n, &needed, &status), 0u);
    EXPECT_EQ(buffer[n - 1], '\0');
    EXPECT_EQ(ParseMessages(buffer.data()).size(), 1u);
}

TEST(Exports, ExceptionInsideAnOperationBecomesAnError) {
    FakeContext context;
    Probe probe(&context.table);
    probe.failure = "record source broke";
    int status = 0;
    // The exception must not cross the export boundary. It is turned into result 1 and a collected
    // message that has the exception's text as its parameter.
    EXPECT_EQ(qx_component_beginExecution(&probe, nullptr, &status), 1u);
    const auto messages = Messages(probe);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, Status::InternalFailure);
    EXPECT_EQ(messages[0].parameters, std::vector<std::string>{"record source broke"});
}

TEST(Exports, FailedHostReadCarriesTheHostStatusWord) {
    FakeContext context;
    Probe probe(&context.table);
    probe.hostFailure = 4711;
    int status = 0;
    EXPECT_EQ(qx_component_beginExecution(&probe, nullptr, &status), 1u);
    const auto messages = Messages(probe);
    ASSERT_EQ(messages.size(), 1u);
    // A failed host read is reported under the host's own status word instead of the general
    // internal failure code, and without the exception's text.
    EXPECT_EQ(messages[0].code, 4711);
    EXPECT_TRUE(messages[0].parameters.empty());
}

// The iterator of input 0 goes to the execution; when the host cannot hand
// it over, the execution still runs, without one, and its result is answered.
TEST(Exports, BeginExecutionHandsOverTheInputIterator) {
    for (const unsigned answer : {0u, 7u}) {
        SCOPED_TRACE(answer);
        FakeContext context;
        context.iteratorAnswer = answer;
        Probe probe(&context.table);
        // Differs from both iterator answers, so a result of 12 can only come from the execution.
        probe.result = 12;
        int status = 0;
        EXPECT_EQ(qx_component_beginExecution(&probe, nullptr, &status), 12u);
        EXPECT_EQ(probe.executions, 1);
        // The fake writes the iterator pointer even when it answers 7, so the export must go by
        // the answer and pass null instead of the pointer it was given.
        EXPECT_EQ(probe.executedWith, answer == 0 ? &context.iterator : nullptr);
    }
}

// A component whose destruction fails.
class FailingDestruction : public Probe {
public:
    using Probe::Probe;
    // Destructors do not let exceptions out by default, and a throw would end the process.
    // noexcept(false) permits it here, and the override compiles only because the base class
    // destructor permits it as well.
    ~FailingDestruction() noexcept(false) override { throw std::runtime_error("cannot close"); }
};

TEST(Exports, DestroyReportsAFailingDestructor) {
    FakeContext context;
    int status = 0;
    // The result stays 0 even though the destructor threw; the failure shows in the status word
    // alone.
    EXPECT_EQ(qx_destroy_component(new FailingDestruction(&context.table), &status), 0u);
    EXPECT_EQ(status, 240003);
    // Cleared so that the 240003 of the first call cannot be taken for an outcome of the second.
    status = 0;
    EXPECT_EQ(qx_destroy_component(new Probe(&context.table), &status), 0u);
    EXPECT_EQ(status, 0);
}

TEST(Exports, NullHandles) {
    int status = 0;
    std::size_t needed = 0;
    char buffer[8];
    void* value = nullptr;
    // The answer to a null handle depends on the export: 10 for the SQL generation, 9 for the
    // messages, 0 for beginning an execution and for destroying, and 2 for those in the array
    // below.
    EXPECT_EQ(qx_component_getSQLGeneration(nullptr, buffer, 8, &needed, &status), 10u);
    EXPECT_EQ(qx_component_getMessages(nullptr, buffer, 8, &needed, &status), 9u);
    EXPECT_EQ(qx_component_beginExecution(nullptr, nullptr, &status), 0u);
    EXPECT_EQ(qx_destroy_component(nullptr, &status), 0u);
    const unsigned two[] = {
        qx_component_configure(nullptr, &status),
        qx_component_getDataModel(nullptr, 0, buffer, 8, &needed, &status),
        qx_component_getExecutionRequirements(nullptr, buffer, 8, &needed, &status),
        qx_component_endExecution(nullptr, &status),
        qx_component_cancelExecution(nullptr, &status),
        qx_component_nextRecord(nullptr, &status),
        qx_component_getRecordValue(nullptr, 0, &value, &needed, &status),
        qx_component_beginInteraction(nullptr, nullptr),
        qx_component_endInteraction(nullptr),
        qx_component_request_ext(nullptr, "check", nullptr, 0, &status),
        qx_component_getRequestReply(nullptr, buffer, 8, &needed),
    };
    for (unsigned result : two) {
        EXPECT_EQ(result, 2u);
    }
    // All the calls above share this status word, so zero shows that none of them left a code in
    // it.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(qx_initialise(nullptr), 2u);
    EXPECT_EQ(qx_cleanup(), 0u);
    // Cleaning up a second time is allowed and answers 0 again.
    EXPECT_EQ(qx_cleanup(), 0u);
}

TEST(Exports, InteractionExportsOnOtherComponentsAreNotOffered) {
    FakeContext context;
    Probe probe(&context.table);
    int status = 0;
    std::size_t needed = 0;
    // A component without interaction support answers 3, which differs from the 2 given for a null
    // handle.
    EXPECT_EQ(qx_component_beginInteraction(&probe, nullptr), 3u);
    EXPECT_EQ(qx_component_endInteraction(&probe), 3u);
    EXPECT_EQ(qx_component_request_ext(&probe, "check", nullptr, 0, &status), 3u);
    EXPECT_EQ(qx_component_getRequestReply(&probe, nullptr, 0, &needed), 3u);
    // Here the component gets the same 10 as a null handle does.
    EXPECT_EQ(qx_component_getSQLGeneration(&probe, nullptr, 0, &needed, &status), 10u);
}

TEST(Factory, NamesMatchExactly) {
    FakeContext context;
    // Variants with capitals, a leading or trailing blank, or an extra letter must not be trimmed,
    // folded or matched by prefix, and an empty name creates nothing.
    for (const char* name : {"DecTreeBuilder", "dectreebuilder ", " interactor", "", "kmeans",
                             "lineregressionbuilderx"}) {
        SCOPED_TRACE(name);
        // A marker that is not dereferenced; finding it unchanged afterwards shows that a refused
        // creation does not touch the caller's handle, not even to set it to null.
        void* handle = reinterpret_cast<void*>(0x1);
        int status = 0;
        EXPECT_EQ(qx_create_component(&context.table, name, &handle, &status), 1u);
        EXPECT_EQ(status, 240001);
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
    }
}
