// One component created through the library's exports, with its own host
// context (QXContext): documents served from memory, a password map,
// scripted input records behind a QXIterator, progress and interaction
// channels that record what they receive, and a cancel switch. Every export
// has a wrapper that answers the result and the status word.
//
// Typical use:
//   TestHost host;
//   TestComponent component(host);
//   component.setParameters(Settings().set("tableName", "m1"));
//   ASSERT_EQ(component.create("dectreebuilder").result, 0u);
//   EXPECT_EQ(component.configure().result, 0u);
//
// A component must be destroyed before the TestHost it was created with.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qx_host.h"
#include "testhost/common.h"
#include "testhost/documents.h"
#include "testhost/test_host.h"
#include "testhost/values.h"

namespace testhost {

// The documents the context hands out.
enum class Document { Options, Parameters, InputDataModel, InputSqlGeneration };

// One call of a document or password callback.
struct BufferCall {
    int input = 0;         // the input index (data model and SQL generation)
    std::string key;       // the password key (password lookups)
    std::size_t size = 0;  // the buffer size the component passed
    unsigned result = 0;   // what the test host answered
};

// A value handed out by qx_component_getRecordValue.
struct RecordValue {
    unsigned result = 0;
    int status = kStatusUntouched;
    const void* pointer = nullptr;
    std::size_t size = 0;
};

// Input records read one at a time (from a file, say) instead of held in
// memory. rewind() starts them again (each getInputIterator); next() fills
// the next record and answers false at the end. An exception from either is
// answered to the component as a host failure and logged as an iterator
// fault.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual void rewind() = 0;
    virtual bool next(Row& row) = 0;
};

// The rows read by readRecords.
struct Records {
    std::vector<Row> rows;
    Result end;  // the nextRecord answer that ended the loop (9 at the end)
    // Failed getRecordValue calls, strings without a terminating zero and
    // numeric values whose size is not 8, as text; empty when all was well.
    std::vector<std::string> faults;
};

struct MessagesResult : TextResult {
    std::vector<Message> messages;  // parsed when the result was 0
};

class TestComponent {
public:
    static constexpr std::size_t kAnyField = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t kDefaultBuffer = 8192;

    // Options "<Options/>" and parameters "<Parameters/>"; no input documents
    // (their callbacks answer 1 with kHostMissingDocument); no records.
    explicit TestComponent(TestHost& host);
    // Creates the component at once; see created() and creation().
    TestComponent(TestHost& host, const std::string& name);
    ~TestComponent();
    TestComponent(const TestComponent&) = delete;
    TestComponent& operator=(const TestComponent&) = delete;

    TestHost& host() { return hostRef; }
    QXContext* context() { return &contextTable; }
    QXProgress* progress() { return &progressTable; }
    InteractionChannel* interaction() { return &interactionTable; }

    // --- Documents ---
    void setDocument(Document document, const std::string& text);
    // The callback answers 1 with kHostMissingDocument.
    void unsetDocument(Document document);
    // Every call answers `failure` (Failure{} switches it off again).
    void failDocument(Document document, Failure failure);
    // The next `times` calls answer 13 with the true needed size, whatever
    // size the buffer has.
    void forceTooSmall(Document document, int times = 1);
    std::vector<BufferCall> documentCalls(Document document) const;

    void setOptions(const std::string& text) { setDocument(Document::Options, text); }
    void setParameters(const std::string& text) { setDocument(Document::Parameters, text); }
    void setParameters(const Settings& settings) { setParameters(settings.xml()); }
    void setInputDataModel(const std::string& text) { setDocument(Document::InputDataModel, text); }
    void setInputDataModel(const DataModel& model) { setInputDataModel(model.xml()); }
    void setInputSqlGeneration(const std::string& text) {
        setDocument(Document::InputSqlGeneration, text);
    }
    void setInputSqlGeneration(const SqlGeneration& document) {
        setInputSqlGeneration(document.xml());
    }

    // --- Passwords ---
    void setPassword(const std::string& key, const std::string& password);
    // Every lookup answers `failure` (Failure{} switches it off).
    void failPasswords(Failure failure);
    void forcePasswordTooSmall(int times = 1);
    std::vector<BufferCall> passwordCalls() const;

    // --- Input records (context slot 6 and the iterator) ---
    void setRecords(std::vector<Row> rows);
    // Records from `source` instead (setRecords switches back).
    void setRecordSource(std::unique_ptr<RecordSource> source);
    void failInputIterator(Failure failure);
    // Call `call` of next (counted from 0 over the component's life) answers
    // `failure`.
    void failNext(std::size_t call, Failure failure);
    // Reading field `field` (kAnyField: any) of record `record` (from 0)
    // answers `failure`.
    void failFieldValue(std::size_t record, std::size_t field, Failure failure);
    std::size_t iteratorRequests() const { return iteratorCalls.load(); }
    std::size_t nextCalls() const { return nexts.load(); }
    std::size_t recordsDelivered() const { return delivered.load(); }
    std::size_t fieldReads() const { return reads.load(); }
    // Calls out of order (a field read with no current record, an index
    // outside the record), as text.
    std::vector<std::string> iteratorFaults() const;

    // --- Channels ---
    void failProgress(Failure failure);
    // Called on the component's thread after each delivered progress text,
    // outside every lock of the test host (a host that calls back into the
    // component from its progress channel). An empty function switches it off.
    void onProgress(std::function<void()> hook);
    void failInteraction(Failure failure);
    std::vector<std::string> progressTexts() const;     // texts delivered (answered 0)
    std::vector<std::string> interactionTexts() const;  // texts delivered (answered 0)
    std::size_t progressAttempts() const;               // every send, failed or not
    std::size_t interactionAttempts() const;
    // Every delivered status detail, parsed, in order.
    std::vector<Message> statusDetails() const;
    void clearChannels();

    // --- Cancelling (context slot 7) ---
    void cancel() { cancelled.store(true); }
    void resetCancel();
    bool cancelFlag() const { return cancelled.load(); }
    // The flag goes up once `records` records have been handed out.
    void cancelAfterRecords(std::size_t records);
    // wasCancelled answers non-zero from its `poll`-th call on, counted from
    // now (1 = the next poll).
    void cancelAtPoll(std::size_t poll);
    std::size_t polls() const { return pollCount.load(); }

    // --- Exports ---
    Result create(const std::string& name);
    bool created() const { return handle != nullptr; }
    const Result& creation() const { return creationResult; }
    // Whether the last create wrote the handle argument (it must not on failure).
    bool creationWroteHandle() const { return handleWritten; }
    void* componentHandle() const { return handle; }

    Result configure();
    // Calls with a buffer of `initialSize` bytes, and on 13 once more with
    // the needed size.
    TextResult getDataModel(int input = 0, std::size_t initialSize = kDefaultBuffer);
    TextResult getDataModelRaw(int input, std::size_t size);
    TextResult getSQLGeneration(std::size_t initialSize = kDefaultBuffer);
    TextResult getSQLGenerationRaw(std::size_t size);
    TextResult getExecutionRequirements(std::size_t initialSize = kDefaultBuffer);
    TextResult getExecutionRequirementsRaw(std::size_t size);
    MessagesResult getMessages(std::size_t initialSize = kDefaultBuffer);
    MessagesResult getMessagesRaw(std::size_t size);
    // With this component's progress channel, or a null one.
    Result beginExecution(bool withProgress = true);
    Result endExecution();
    Result cancelExecution();
    Result nextRecord();
    RecordValue getRecordValue(std::size_t column);
    // nextRecord until it answers non-zero, reading every column of each
    // record by its storage code (storageCode of the output data model).
    Records readRecords(const std::vector<int>& storages);
    // The same, handing each row to `each` instead of keeping it (rows stays
    // empty).
    Records readRecords(const std::vector<int>& storages,
                        const std::function<void(const Row&)>& each);
    // Storage codes of the fields of a data-model document.
    static std::vector<int> storagesOf(const std::string& dataModel);
    unsigned beginInteraction(bool withChannel = true);
    unsigned endInteraction();
    Result request(const std::string& text);
    // The reply carries no terminator: text holds the `needed` bytes.
    TextResult getRequestReply(std::size_t initialSize = kDefaultBuffer);
    TextResult getRequestReplyRaw(std::size_t size);
    // Destroys the component (the destructor does it when still needed).
    Result destroy();

private:
    struct DocumentSource {
        std::optional<std::string> text;
        Failure failure;
        int forcedTooSmall = 0;
        std::vector<BufferCall> calls;
    };

    static unsigned getOptions(void* handle, char* buffer, std::size_t size, std::size_t* needed,
                               int* status);
    static unsigned getParameters(void* handle, char* buffer, std::size_t size, std::size_t* needed,
                                  int* status);
    static unsigned getInputDataModel(void* handle, int input, char* buffer, std::size_t size,
                                      std::size_t* needed, int* status);
    static unsigned getInputSqlGeneration(void* handle, int input, char* buffer, std::size_t size,
                                          std::size_t* needed, int* status);
    static unsigned getPasswordForKey(void* handle, const char* key, char* buffer, std::size_t size,
                                      std::size_t* needed, int* status);
    static unsigned getInputIterator(void* handle, int input, QXIterator** iterator, int* status);
    static int wasCancelled(void* handle);
    static unsigned next(void* handle, int* status);
    static unsigned getFieldValue(void* handle, std::size_t index, const void** value,
                                  std::size_t* size, int* status);
    static unsigned sendProgress(void* handle, const char* text, std::size_t length, int* status);
    static unsigned sendInteraction(void* handle, const char* text, std::size_t length,
                                    int* status);

    unsigned serveDocument(Document document, int input, char* buffer, std::size_t size,
                           std::size_t* needed, int* status);
    DocumentSource& source(Document document);
    const DocumentSource& source(Document document) const;

    TestHost& hostRef;
    QXContext contextTable{};
    QXIterator iteratorTable{};
    QXProgress progressTable{};
    InteractionChannel interactionTable{};
    void* handle = nullptr;
    Result creationResult;
    bool handleWritten = false;

    mutable std::mutex mutex;  // guards everything below that is not atomic
    DocumentSource documents[4];
    std::map<std::string, std::string> passwords;
    Failure passwordFailure;
    int passwordTooSmall = 0;
    std::vector<BufferCall> passwordLog;

    std::vector<Row> rows;
    std::unique_ptr<RecordSource> recordSource;
    Row sourced;  // the current record of the source
    Failure iteratorFailure;
    std::map<std::size_t, Failure> nextFailures;
    std::map<std::pair<std::size_t, std::size_t>, Failure> fieldFailures;
    std::vector<std::string> iteratorLog;
    std::size_t position = 0;  // index of the current record + 1; 0 = before the first
    bool atEnd = false;
    std::atomic<std::size_t> iteratorCalls{0};
    std::atomic<std::size_t> nexts{0};
    std::atomic<std::size_t> delivered{0};
    std::atomic<std::size_t> reads{0};

    Failure progressFailure;
    std::function<void()> progressHook;
    Failure interactionFailure;
    std::vector<std::string> progressLog;
    std::vector<std::string> interactionLog;
    std::size_t progressSends = 0;
    std::size_t interactionSends = 0;

    std::atomic<bool> cancelled{false};
    std::atomic<std::size_t> pollCount{0};
    std::atomic<std::size_t> cancelPoll{0};  // 0 = off
    std::atomic<std::size_t> cancelRecords{std::numeric_limits<std::size_t>::max()};
};

}  // namespace testhost
