// The test host's own callbacks, driven the way the library drives them:
// the buffer protocol of the documents and passwords, the record iterator,
// the cancel switch, the containers, and the documents it builds and reads
// checked against the host layer's reader and writer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qxcomserv.h"
#include "testhost/documents.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"
#include "zvpeer.h"
#include "zvsettings.h"

using namespace testhost;

namespace {

// What one getOptions call gave back, with the out-parameters kept beside the result so that tests
// can check each of them.
struct Answer {
    unsigned result;
    std::size_t needed;
    int status;
    std::string text;  // buffer content up to its zero byte, on 0
};

Answer readOptions(TestComponent& component, std::size_t size) {
    // One byte more than is announced, so that there is valid memory even for size 0. The fill
    // keeps the buffer from looking like an empty text before the call.
    std::vector<char> buffer(size + 1, 'x');
    // status starts at a marker value, which lets a test tell whether the callback wrote to it.
    Answer answer{0, 0, kStatusUntouched, ""};
    QXContext* context = component.context();
    answer.result =
        context->getOptions(context->handle, buffer.data(), size, &answer.needed, &answer.status);
    // Only after a 0 is the buffer read as a zero-terminated string; after a refusal it holds no
    // terminator to rely on.
    if (answer.result == 0) {
        answer.text = buffer.data();
    }
    return answer;
}

}  // namespace

class TestHostFixture : public ::testing::Test {
protected:
    // The component is built on the host, so the host must be declared first; members are
    // destroyed in reverse order and the component goes before it.
    TestHost host;
    TestComponent component{host};
};

TEST_F(TestHostFixture, DocumentsFollowTheBufferProtocol) {
    const std::string text = "<Options><SqlGeneration log=\"true\"/></Options>";
    // The length without the terminator; the protocol counts the zero byte, so n + 1 is the
    // smallest size that fits.
    const std::size_t n = text.size();
    // sizes and results run in parallel: entry i is the size offered in call i and the answer
    // expected for it.
    struct Case {
        const char* what;
        int forced;
        std::vector<std::size_t> sizes;
        std::vector<unsigned> results;
    };
    // Size n against n + 1 checks the exact limit. In the forced cases 8192 would be ample, so the
    // 13 there can only come from forceTooSmall, and the number forced says how many calls are
    // refused.
    const Case cases[] = {
        {"fits with its terminator", 0, {n + 1}, {0}},
        {"one byte short", 0, {n, n + 1}, {13, 0}},
        {"forced 13 then retry", 1, {8192, n + 1}, {13, 0}},
        {"forced 13 twice", 2, {8192, n + 1, n + 1}, {13, 13, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new component per case starts with an empty call log and no forced refusals left from
        // the case before.
        TestComponent fresh(host);
        fresh.setOptions(text);
        fresh.forceTooSmall(Document::Options, c.forced);
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const Answer answer = readOptions(fresh, c.sizes[i]);
            EXPECT_EQ(answer.result, c.results[i]);
            // The needed size is reported with each answer, on success and on a forced refusal
            // too, so a caller can retry with it straight away.
            EXPECT_EQ(answer.needed, n + 1);
            // A 13 is part of the normal protocol and not a failure with a status of its own.
            EXPECT_EQ(answer.status, kStatusUntouched);
            if (answer.result == 0) {
                EXPECT_EQ(answer.text, text);
            }
        }
        const std::vector<BufferCall> calls = fresh.documentCalls(Document::Options);
        // Refused calls are logged as well as successful ones. The test stops here on a mismatch
        // because the loop below uses the same index for the log and the case.
        ASSERT_EQ(calls.size(), c.sizes.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].size, c.sizes[i]);
            EXPECT_EQ(calls[i].result, c.results[i]);
        }
    }
}

TEST_F(TestHostFixture, DocumentFailuresAnswerResultAndStatus) {
    // The planned result and status have to reach the caller unchanged. needed keeps its starting
    // 0, as a failure reports no size.
    component.failDocument(Document::Options, Failure{7, 4711});
    Answer answer = readOptions(component, 8192);
    EXPECT_EQ(answer.result, 7u);
    EXPECT_EQ(answer.status, 4711);
    EXPECT_EQ(answer.needed, 0u);

    QXContext* context = component.context();
    char buffer[64];
    std::size_t needed = 0;
    int status = kStatusUntouched;
    // No input data model was set, so the host answers 1 with its own status, even though nothing
    // was planned to fail.
    EXPECT_EQ(
        context->getInputDataModel(context->handle, 0, buffer, sizeof buffer, &needed, &status),
        1u);
    EXPECT_EQ(status, kHostMissingDocument);
}

TEST_F(TestHostFixture, PasswordsFollowTheBufferProtocol) {
    component.setPassword("key1", "secret");
    // The 16-byte buffer is big enough for the password, so the first refusal comes from this
    // setting alone.
    component.forcePasswordTooSmall(1);
    QXContext* context = component.context();
    char buffer[16];
    std::size_t needed = 0;
    int status = kStatusUntouched;
    EXPECT_EQ(context->getPasswordForKey(context->handle, "key1", buffer, sizeof buffer, &needed,
                                         &status),
              13u);
    // Six characters and the zero byte. The next call offers exactly this size and must succeed.
    EXPECT_EQ(needed, 7u);
    EXPECT_EQ(context->getPasswordForKey(context->handle, "key1", buffer, 7, &needed, &status), 0u);
    EXPECT_STREQ(buffer, "secret");
    // The forced refusal is used up by now, so this 13 is the real size check, one byte short.
    EXPECT_EQ(context->getPasswordForKey(context->handle, "key1", buffer, 6, &needed, &status),
              13u);
    EXPECT_EQ(context->getPasswordForKey(context->handle, "other", buffer, sizeof buffer, &needed,
                                         &status),
              1u);
    EXPECT_EQ(status, kHostUnknownPassword);
    const std::vector<BufferCall> calls = component.passwordCalls();
    // The forced, the fitting, the short and the unknown-key call are all logged, the last one
    // under the key that was asked for.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].key, "other");
}

TEST_F(TestHostFixture, IteratorHandsOutRecordsInOrderThenNine) {
    // The two rows cover a text, an integer, a double and NULL, then an empty text, a plain int,
    // negative zero and raw bytes.
    component.setRecords({
        {"abc", std::int64_t{-5}, 2.5, nullptr},
        {"", 7, -0.0, FieldValue::bytes("\x01\x02\x03\x04")},
    });
    QXContext* context = component.context();
    QXIterator* iterator = nullptr;
    int status = kStatusUntouched;
    ASSERT_EQ(context->getInputIterator(context->handle, 0, &iterator, &status), 0u);
    ASSERT_NE(iterator, nullptr);

    const void* value = nullptr;
    std::size_t size = 0;
    // No current record before the first next.
    EXPECT_EQ(iterator->getFieldValue(iterator->handle, 0, &value, &size, &status), 1u);
    // Asking too early is answered as a breach of the protocol and also enters the fault list
    // counted further down.
    EXPECT_EQ(status, kHostProtocolError);

    ASSERT_EQ(iterator->next(iterator->handle, &status), 0u);
    ASSERT_EQ(iterator->getFieldValue(iterator->handle, 0, &value, &size, &status), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(value), size), "abc");
    ASSERT_EQ(iterator->getFieldValue(iterator->handle, 1, &value, &size, &status), 0u);
    ASSERT_EQ(size, 8u);
    // The value is read through a typed pointer in the next check, which needs the address to be
    // aligned for a 64-bit integer.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(value) % alignof(std::int64_t), 0u);
    EXPECT_EQ(*static_cast<const std::int64_t*>(value), -5);
    ASSERT_EQ(iterator->getFieldValue(iterator->handle, 2, &value, &size, &status), 0u);
    EXPECT_EQ(*static_cast<const double*>(value), 2.5);
    ASSERT_EQ(iterator->getFieldValue(iterator->handle, 3, &value, &size, &status), 0u);
    // NULL is a successful answer with a null pointer, not an error.
    EXPECT_EQ(value, nullptr);
    // The record has the fields 0 to 3, so index 4 is out of range.
    EXPECT_EQ(iterator->getFieldValue(iterator->handle, 4, &value, &size, &status), 1u);
    EXPECT_EQ(status, kHostBadArgument);

    ASSERT_EQ(iterator->next(iterator->handle, &status), 0u);
    ASSERT_EQ(iterator->getFieldValue(iterator->handle, 0, &value, &size, &status), 0u);
    EXPECT_NE(value, nullptr);  // an empty text is not NULL
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(iterator->getFieldValue(iterator->handle, 3, &value, &size, &status), 0u);
    EXPECT_EQ(size, 4u);

    // The end is repeatable: asking again gives 9 again and not a fault.
    EXPECT_EQ(iterator->next(iterator->handle, &status), 9u);
    EXPECT_EQ(iterator->next(iterator->handle, &status), 9u);
    // After the end there is no current record, just as before the first next.
    EXPECT_EQ(iterator->getFieldValue(iterator->handle, 0, &value, &size, &status), 1u);
    // Only records handed out are counted, not the two calls answered with 9.
    EXPECT_EQ(component.recordsDelivered(), 2u);
    // One fault each for the read before the first next, for field 4 and for the read after the
    // end.
    EXPECT_EQ(component.iteratorFaults().size(), 3u);

    // A new request starts from the first record again.
    ASSERT_EQ(context->getInputIterator(context->handle, 0, &iterator, &status), 0u);
    EXPECT_EQ(iterator->next(iterator->handle, &status), 0u);
}

TEST_F(TestHostFixture, IteratorFailuresAndCancelSwitches) {
    component.setRecords({{1}, {2}, {3}});
    // Hits the second call of next, counting from 0. It uses up no record: the call after it
    // delivers record 1.
    component.failNext(1, Failure{4, 99});
    // Any field of record 2 fails, while records 0 and 1 stay readable.
    component.failFieldValue(2, TestComponent::kAnyField, Failure{6, 98});
    component.cancelAfterRecords(2);
    QXContext* context = component.context();
    QXIterator* iterator = nullptr;
    int status = kStatusUntouched;
    ASSERT_EQ(context->getInputIterator(context->handle, 0, &iterator, &status), 0u);
    const void* value = nullptr;
    std::size_t size = 0;

    EXPECT_EQ(iterator->next(iterator->handle, &status), 0u);
    // One record has been delivered so far, and the switch is set for two. The failed next that
    // follows does not count as a record.
    EXPECT_EQ(context->wasCancelled(context->handle), 0);
    EXPECT_EQ(iterator->next(iterator->handle, &status), 4u);
    EXPECT_EQ(status, 99);
    EXPECT_EQ(iterator->next(iterator->handle, &status), 0u);  // record 1
    // The second delivery throws the switch. The records stay readable after it, as the next
    // checks show: cancelling is only a signal that the caller polls.
    EXPECT_NE(context->wasCancelled(context->handle), 0);
    EXPECT_EQ(iterator->getFieldValue(iterator->handle, 0, &value, &size, &status), 0u);
    // Record 1 is the second row, whose single field holds 2.
    EXPECT_EQ(*static_cast<const std::int64_t*>(value), 2);
    EXPECT_EQ(iterator->next(iterator->handle, &status), 0u);  // record 2
    EXPECT_EQ(iterator->getFieldValue(iterator->handle, 0, &value, &size, &status), 6u);
    EXPECT_EQ(status, 98);

    component.resetCancel();
    // Now the polls are counted instead of the records: the first says no, the second says yes.
    // The third shows that the switch stays on, and the polls before the reset play no part.
    component.cancelAtPoll(2);
    EXPECT_EQ(context->wasCancelled(context->handle), 0);
    EXPECT_NE(context->wasCancelled(context->handle), 0);
    EXPECT_NE(context->wasCancelled(context->handle), 0);

    component.failInputIterator(Failure{5, 97});
    // Cleared so that the last check can show that a failed request hands out no iterator.
    iterator = nullptr;
    EXPECT_EQ(context->getInputIterator(context->handle, 0, &iterator, &status), 5u);
    EXPECT_EQ(status, 97);
    EXPECT_EQ(iterator, nullptr);
}

// Records from a source: started again at each iterator request, read one
// at a time, and a source that throws is a host failure, logged.
TEST_F(TestHostFixture, RecordSourceIsRewoundAndItsFailuresAnswered) {
    // Yields the rows 10, 11 and 12 and counts its rewinds. The default of -1 never equals at, so
    // it throws only once a test sets throwAt.
    struct Counting : RecordSource {
        int rewinds = 0;
        int at = 0;
        int throwAt = -1;  // the record whose reading throws
        void rewind() override {
            ++rewinds;
            at = 0;
        }
        bool next(Row& row) override {
            // Thrown before at moves on, so the source would throw again if it were asked again.
            if (at == throwAt) {
                throw std::runtime_error("bad line");
            }
            if (at == 3) {
                return false;
            }
            row = {std::int64_t{10 + at++}};
            return true;
        }
    };
    auto owned = std::make_unique<Counting>();
    // Taken before ownership moves to the component. The object itself stays where it is, so the
    // reference still lets the test read the counter and set throwAt.
    Counting& source = *owned;
    component.setRecordSource(std::move(owned));
    QXContext* context = component.context();
    QXIterator* iterator = nullptr;
    int status = kStatusUntouched;
    const void* value = nullptr;
    std::size_t size = 0;
    // The second pass must give the same rows, and the rewind count equal to the pass number shows
    // exactly one rewind per request.
    for (int pass = 1; pass <= 2; ++pass) {
        ASSERT_EQ(context->getInputIterator(context->handle, 0, &iterator, &status), 0u);
        EXPECT_EQ(source.rewinds, pass);
        for (std::int64_t expected : {10, 11, 12}) {
            ASSERT_EQ(iterator->next(iterator->handle, &status), 0u);
            ASSERT_EQ(iterator->getFieldValue(iterator->handle, 0, &value, &size, &status), 0u);
            EXPECT_EQ(*static_cast<const std::int64_t*>(value), expected);
        }
        EXPECT_EQ(iterator->next(iterator->handle, &status), 9u);
    }
    // Reaching the end of a source is not a fault.
    EXPECT_TRUE(component.iteratorFaults().empty());

    source.throwAt = 1;
    ASSERT_EQ(context->getInputIterator(context->handle, 0, &iterator, &status), 0u);
    EXPECT_EQ(iterator->next(iterator->handle, &status), 0u);
    // Row 0 is read normally, then reading row 1 throws. The exception must not cross the callback
    // but come back as result 1 with a status.
    EXPECT_EQ(iterator->next(iterator->handle, &status), 1u);
    EXPECT_EQ(status, kHostBadArgument);
    // The failure ends the pass: the host does not ask the source again, which would have thrown
    // and logged a second time.
    EXPECT_EQ(iterator->next(iterator->handle, &status), 9u);
    EXPECT_EQ(component.iteratorFaults(), std::vector<std::string>{"record source: bad line"});
}

TEST_F(TestHostFixture, ContainersKeepTheirFilesAndFailByName) {
    // The failure is tied to one container name, so the other container's write has to succeed
    // under the same setting.
    host.fail(ContainerOperation::Write, Failure{3, 555}, "modelFile");
    QXHost* table = host.table();
    int status = kStatusUntouched;
    // The order matters for the call log checked at the end: the container that works comes first,
    // the failing one last.
    for (const std::string name : {"builderInputDataModel", "modelFile"}) {
        QXContainer* container = nullptr;
        ASSERT_EQ(table->openOutputContainer(table->handle, name.c_str(), 1, &container, &status),
                  0u);
        QXContainerFile* file = nullptr;
        // The first argument after the handle is a null type, which the host must record as null
        // and not as an empty text.
        ASSERT_EQ(container->addFile(container->handle, nullptr, 1, "", &file, &status), 0u);
        const unsigned written = file->write(file->handle, "<a/>", 4, &status);
        if (name == "modelFile") {
            EXPECT_EQ(written, 3u);
            EXPECT_EQ(status, 555);
            // Leaves the file and the container open, as closed is expected to be false for this
            // container below.
            continue;
        }
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(file->close(file->handle, &status), 0u);
        EXPECT_EQ(container->close(container->handle, &status), 0u);
    }
    EXPECT_EQ(host.fileText("builderInputDataModel"), "<a/>");
    const auto saved = host.container("builderInputDataModel");
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->closed);
    EXPECT_TRUE(saved->files.at(0).closed);
    EXPECT_TRUE(saved->files.at(0).typeNull);
    EXPECT_FALSE(host.container("modelFile")->closed);
    // Entry 0 is the opening of the first container, so entry 1 is its addFile, with the null type
    // kept apart from the empty text.
    EXPECT_EQ(host.calls().at(1), "addFile null 1 \"\"");
    // The log line holds the size written and the answer; no close follows it because the failing
    // pass was cut short.
    EXPECT_EQ(host.calls().back(), "write 4 -> 3");
}

// The settings builder writes what the host layer's reader reads.
TEST(TestHostDocuments, SettingsReadBackThroughTheHostReader) {
    // The values are chosen for their edges: markup characters, a negative number, one beyond 32
    // bits, a fraction without an exact binary form and an empty list entry. tableName is set
    // twice, and the later value must win.
    const std::string xml =
        Settings()
            .set("tableName", "m<1>&")
            .setBool("replaceExisting", true)
            .setInt("maxDepth", -3)
            .setInt64("big", 9000000000LL)
            .setDouble("eps", 0.1)
            .nested("DBDescriptor", Settings().set("datasourceName", "dsn").set("userName", "u"))
            .list("InputFieldList", {"A", "", "C"})
            .intList("levels", {1, 2})
            .settingsList("weights", {Settings().set("value", "x").setDouble("probability", 2),
                                      Settings().set("value", "y")})
            .set("tableName", "m1")  // replaces
            .xml();
    XMLDocument document = HostHelper::createFromContents(xml);
    ZVXML_930::ZVSettings settings;
    int status = kStatusUntouched;
    // The XML is printed when the reader refuses it; the checks below need the settings to be
    // filled.
    ASSERT_EQ(ZVCommon_930::ZVSettingsFactory::MakeModelSettings(document, settings, &status), 0u)
        << xml;
    std::string text;
    EXPECT_TRUE(settings.GetSettingValByName("tableName", text));
    EXPECT_EQ(text, "m1");
    bool flag = false;
    EXPECT_TRUE(settings.GetSettingValByName("replaceExisting", flag));
    EXPECT_TRUE(flag);
    int number = 0;
    EXPECT_TRUE(settings.GetSettingValByName("maxDepth", number));
    EXPECT_EQ(number, -3);
    std::int64_t big = 0;
    EXPECT_TRUE(settings.GetSettingValByName("big", big));
    EXPECT_EQ(big, 9000000000LL);
    double eps = 0;
    EXPECT_TRUE(settings.GetSettingValByName("eps", eps));
    // Compared exactly, so the builder must write enough digits for the same double to come back.
    EXPECT_EQ(eps, 0.1);
    ZVXML_930::ZVSettings nested;
    EXPECT_TRUE(settings.GetSettingValByName("DBDescriptor", nested));
    EXPECT_TRUE(nested.GetSettingValByName("userName", text));
    EXPECT_EQ(text, "u");
    std::vector<std::string> fields;
    EXPECT_TRUE(settings.GetSettingValByName("InputFieldList", fields));
    // The empty entry in the middle must keep its place; dropping it would shift the fields after
    // it.
    EXPECT_EQ(fields, (std::vector<std::string>{"A", "", "C"}));
    std::vector<int> levels;
    EXPECT_TRUE(settings.GetSettingValByName("levels", levels));
    EXPECT_EQ(levels, (std::vector<int>{1, 2}));
    std::vector<ZVXML_930::ZVSettings> weights;
    EXPECT_TRUE(settings.GetSettingValByName("weights", weights));
    ASSERT_EQ(weights.size(), 2u);
    // eps still holds 0.1 from above, so 2.0 can only come from this read.
    EXPECT_TRUE(weights[0].GetSettingValByName("probability", eps));
    EXPECT_EQ(eps, 2.0);
}

// The message reader reads the host layer's message documents, keeping a
// message without parameters apart from one with an empty parameter.
TEST(TestHostDocuments, MessagesReadTheHostLayout) {
    // Severities 3, 2 and 1 must come back as error, warning and information. The second message
    // has one empty parameter and the third has none, which must not be mixed up.
    const std::vector<ZVQX_930::CollectedMessage> collected = {
        {3, 101, {"dsn", "user"}}, {2, 118, {""}}, {1, 2, {}}};
    const std::string text = ZVQX_930::ZVPeer::messagesDocument(collected).doc2string();
    const std::vector<Message> messages = parseMessages(text);
    EXPECT_EQ(messages,
              (std::vector<Message>{Message::error(101, {"dsn", "user"}),
                                    Message::warning(118, {""}), Message::information(2)}));
    // A document with another root element throws rather than giving an empty list, and so does a
    // Diagnostic whose code is "x".
    EXPECT_THROW(parseMessages("<Other/>"), std::runtime_error);
    EXPECT_THROW(parseMessages("<StatusDetail><Diagnostic code=\"x\"/></StatusDetail>"),
                 std::runtime_error);
}

TEST(TestHostDocuments, SqlGenerationRoundTrip) {
    const std::string xml = SqlGeneration()
                                .properties("dsn", "user", "key")
                                .preSql("CREATE VIEW v AS SELECT 1")
                                .sqlSections({"SELECT a, b ", "FROM t ", "WHERE a < 3"})
                                .bindings({"a", "b"})
                                .tableParameter("@T", "t")
                                .postSql("DROP VIEW v")
                                .xml();
    const ParsedSqlGeneration parsed = parseSqlGeneration(xml);
    EXPECT_EQ(parsed.datasourceName, "dsn");
    EXPECT_EQ(parsed.passwordKey, "key");
    // The sections are joined without a separator, so the blanks at the end of the first two are
    // what keeps the words apart.
    EXPECT_EQ(parsed.sql, "SELECT a, b FROM t WHERE a < 3");
    EXPECT_EQ(parsed.sqlSections, 3u);
    // Checks the order of the elements and not only their presence.
    EXPECT_EQ(parsed.statementChildren, (std::vector<std::string>{"PreSql", "Sql", "Bindings",
                                                                  "TableParameters", "PostSql"}));
    ASSERT_EQ(parsed.preSql.size(), 1u);
    EXPECT_EQ(parsed.preSql[0].execute, "CREATE VIEW v AS SELECT 1");
    // A statement given without a validation must read as having none.
    EXPECT_FALSE(parsed.preSql[0].hasValidate);
    EXPECT_EQ(parsed.bindings.size(), 2u);
    // The host layer reads the sections apart as well.
    XMLDocument document = HostHelper::createFromContents(xml);
    // Counts the text sections with the host layer's own iterator, so the sections must survive in
    // the XML itself and not just in the test's parser.
    XMLTextIterator sections = document.getElement("Sql").getTextSections();
    int count = 0;
    while (sections.hasMore()) {
        sections.next();
        ++count;
    }
    EXPECT_EQ(count, 3);
}

// The wrappers through the real exports: the growing buffer and the raw
// buffer readings.
TEST_F(TestHostFixture, WrappersGrowTheBufferAndReadRawAnswers) {
    ASSERT_EQ(component.create("interactor").result, 0u);

    // Starts with a one-byte buffer. The first answer is too small, and the second call uses the
    // size it reported, hence two sizes.
    const MessagesResult grown = component.getMessages(1);
    EXPECT_EQ(grown.result, 0u);
    ASSERT_EQ(grown.sizes.size(), 2u);
    EXPECT_EQ(grown.sizes[1], grown.needed);
    EXPECT_TRUE(grown.terminated);
    // needed counts the zero byte, the text does not.
    EXPECT_EQ(grown.text.size() + 1, grown.needed);
    // The document is there and has text, yet it holds no messages right after creation.
    EXPECT_TRUE(grown.messages.empty());

    // The raw call does not retry. One byte short must give 13 with the buffer neither written nor
    // overrun.
    const MessagesResult exact = component.getMessagesRaw(grown.needed - 1);
    EXPECT_EQ(exact.result, 13u);
    EXPECT_TRUE(exact.untouched);
    EXPECT_FALSE(exact.overrun);

    // An empty reply needs 0 bytes, not 1 for a terminator, so even a buffer of size 0 is answered
    // with 0.
    const TextResult reply = component.getRequestReplyRaw(0);
    EXPECT_EQ(reply.result, 0u);
    EXPECT_EQ(reply.needed, 0u);
    EXPECT_EQ(reply.text, "");

    // A refused creation must leave the handle unwritten, so the wrapper does not count the
    // component as created.
    TestComponent unknown(host);
    const Result refused = unknown.create("DecTreeBuilder");
    EXPECT_EQ(refused.result, 1u);
    EXPECT_EQ(refused.status, 240001);
    EXPECT_FALSE(unknown.creationWroteHandle());
    EXPECT_FALSE(unknown.created());
}
