#include "testhost/test_component.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "testhost/library.h"

namespace testhost {

namespace {

constexpr unsigned char kPattern = 0xA5;
constexpr std::size_t kGuard = 16;

unsigned answer(const Failure& failure, int* status) {
    if (status != nullptr) {
        *status = failure.status;
    }
    return failure.result;
}

// Calls an answer-into-buffer export with a buffer of exactly `size` bytes
// followed by guard bytes, and reads what it left there. `terminatedAnswer`
// selects the answer form: text with a terminating zero, or `needed` bytes.
template <class Call>
TextResult callWithBuffer(Call&& call, std::size_t size, bool terminatedAnswer) {
    std::vector<char> buffer(size + kGuard, static_cast<char>(kPattern));
    TextResult result;
    result.sizes.push_back(size);
    result.result = call(buffer.data(), size, &result.needed, &result.status);
    for (std::size_t i = 0; i < size; ++i) {
        if (buffer[i] != static_cast<char>(kPattern)) {
            result.untouched = false;
            break;
        }
    }
    for (std::size_t i = size; i < buffer.size(); ++i) {
        if (buffer[i] != static_cast<char>(kPattern)) {
            result.overrun = true;
            break;
        }
    }
    if (result.result == 0) {
        if (terminatedAnswer) {
            const void* zero = std::memchr(buffer.data(), 0, size);
            const std::size_t length =
                zero != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer.data())
                    : size;
            result.terminated = zero != nullptr;
            result.text.assign(buffer.data(), length);
        } else {
            const std::size_t length = std::min(result.needed, size);
            result.text.assign(buffer.data(), length);
            result.terminated = length < size && buffer[length] == 0;
        }
    }
    return result;
}

// The host's way: a first call with `initialSize` bytes, and on 13 one more
// with the needed size.
template <class Call>
TextResult callGrowing(Call&& call, std::size_t initialSize, bool terminatedAnswer) {
    TextResult first = callWithBuffer(call, initialSize, terminatedAnswer);
    if (first.result != 13 || first.needed <= initialSize) {
        return first;
    }
    TextResult second = callWithBuffer(call, first.needed, terminatedAnswer);
    second.sizes.insert(second.sizes.begin(), first.sizes.begin(), first.sizes.end());
    return second;
}

MessagesResult withMessages(TextResult text) {
    MessagesResult result;
    static_cast<TextResult&>(result) = std::move(text);
    if (result.result == 0) {
        result.messages = parseMessages(result.text);
    }
    return result;
}

}  // namespace

TestComponent::TestComponent(TestHost& host) : hostRef(host) {
    contextTable.handle = this;
    contextTable.getOptions = &TestComponent::getOptions;
    contextTable.getParameters = &TestComponent::getParameters;
    contextTable.getInputDataModel = &TestComponent::getInputDataModel;
    contextTable.getInputSqlGeneration = &TestComponent::getInputSqlGeneration;
    contextTable.getPasswordForKey = &TestComponent::getPasswordForKey;
    contextTable.getInputIterator = &TestComponent::getInputIterator;
    contextTable.wasCancelled = &TestComponent::wasCancelled;
    iteratorTable.handle = this;
    iteratorTable.next = &TestComponent::next;
    iteratorTable.getFieldValue = &TestComponent::getFieldValue;
    progressTable.handle = this;
    progressTable.send = &TestComponent::sendProgress;
    interactionTable.handle = this;
    interactionTable.send = &TestComponent::sendInteraction;
    documents[static_cast<int>(Document::Options)].text = "<Options/>";
    documents[static_cast<int>(Document::Parameters)].text = "<Parameters/>";
}

TestComponent::TestComponent(TestHost& host, const std::string& name) : TestComponent(host) {
    create(name);
}

TestComponent::~TestComponent() {
    if (handle != nullptr) {
        destroy();
    }
}

// --- Documents ---

TestComponent::DocumentSource& TestComponent::source(Document document) {
    return documents[static_cast<int>(document)];
}

const TestComponent::DocumentSource& TestComponent::source(Document document) const {
    return documents[static_cast<int>(document)];
}

void TestComponent::setDocument(Document document, const std::string& text) {
    std::lock_guard lock(mutex);
    source(document).text = text;
}

void TestComponent::unsetDocument(Document document) {
    std::lock_guard lock(mutex);
    source(document).text.reset();
}

void TestComponent::failDocument(Document document, Failure failure) {
    std::lock_guard lock(mutex);
    source(document).failure = failure;
}

void TestComponent::forceTooSmall(Document document, int times) {
    std::lock_guard lock(mutex);
    source(document).forcedTooSmall = times;
}

std::vector<BufferCall> TestComponent::documentCalls(Document document) const {
    std::lock_guard lock(mutex);
    return source(document).calls;
}

unsigned TestComponent::serveDocument(Document document, int input, char* buffer, std::size_t size,
                                      std::size_t* needed, int* status) {
    std::lock_guard lock(mutex);
    DocumentSource& served = source(document);
    unsigned rc = 0;
    if (served.failure.active()) {
        rc = answer(served.failure, status);
    } else if (!served.text) {
        rc = answer(Failure{1, kHostMissingDocument}, status);
    } else if (needed == nullptr) {
        rc = answer(Failure{1, kHostBadArgument}, status);
    } else {
        const std::size_t required = served.text->size() + 1;
        *needed = required;
        if (served.forcedTooSmall > 0) {
            --served.forcedTooSmall;
            rc = 13;
        } else if (buffer == nullptr || size < required) {
            rc = 13;
        } else {
            std::memcpy(buffer, served.text->c_str(), required);
        }
    }
    served.calls.push_back(BufferCall{input, "", size, rc});
    return rc;
}

unsigned TestComponent::getOptions(void* handle, char* buffer, std::size_t size,
                                   std::size_t* needed, int* status) {
    return static_cast<TestComponent*>(handle)->serveDocument(Document::Options, 0, buffer, size,
                                                              needed, status);
}

unsigned TestComponent::getParameters(void* handle, char* buffer, std::size_t size,
                                      std::size_t* needed, int* status) {
    return static_cast<TestComponent*>(handle)->serveDocument(Document::Parameters, 0, buffer, size,
                                                              needed, status);
}

unsigned TestComponent::getInputDataModel(void* handle, int input, char* buffer, std::size_t size,
                                          std::size_t* needed, int* status) {
    return static_cast<TestComponent*>(handle)->serveDocument(Document::InputDataModel, input,
                                                              buffer, size, needed, status);
}

unsigned TestComponent::getInputSqlGeneration(void* handle, int input, char* buffer,
                                              std::size_t size, std::size_t* needed, int* status) {
    return static_cast<TestComponent*>(handle)->serveDocument(Document::InputSqlGeneration, input,
                                                              buffer, size, needed, status);
}

// --- Passwords ---

void TestComponent::setPassword(const std::string& key, const std::string& password) {
    std::lock_guard lock(mutex);
    passwords[key] = password;
}

void TestComponent::failPasswords(Failure failure) {
    std::lock_guard lock(mutex);
    passwordFailure = failure;
}

void TestComponent::forcePasswordTooSmall(int times) {
    std::lock_guard lock(mutex);
    passwordTooSmall = times;
}

std::vector<BufferCall> TestComponent::passwordCalls() const {
    std::lock_guard lock(mutex);
    return passwordLog;
}

unsigned TestComponent::getPasswordForKey(void* handle, const char* key, char* buffer,
                                          std::size_t size, std::size_t* needed, int* status) {
    auto* self = static_cast<TestComponent*>(handle);
    std::lock_guard lock(self->mutex);
    const std::string keyText = key != nullptr ? key : "";
    unsigned rc = 0;
    const auto found = self->passwords.find(keyText);
    if (self->passwordFailure.active()) {
        rc = answer(self->passwordFailure, status);
    } else if (key == nullptr || needed == nullptr) {
        rc = answer(Failure{1, kHostBadArgument}, status);
    } else if (found == self->passwords.end()) {
        rc = answer(Failure{1, kHostUnknownPassword}, status);
    } else {
        const std::size_t required = found->second.size() + 1;
        *needed = required;
        if (self->passwordTooSmall > 0) {
            --self->passwordTooSmall;
            rc = 13;
        } else if (buffer == nullptr || size < required) {
            rc = 13;
        } else {
            std::memcpy(buffer, found->second.c_str(), required);
        }
    }
    self->passwordLog.push_back(BufferCall{0, keyText, size, rc});
    return rc;
}

// --- Input records ---

void TestComponent::setRecords(std::vector<Row> list) {
    std::lock_guard lock(mutex);
    rows = std::move(list);
    recordSource.reset();
    position = 0;
    atEnd = false;
}

void TestComponent::setRecordSource(std::unique_ptr<RecordSource> records) {
    std::lock_guard lock(mutex);
    rows.clear();
    recordSource = std::move(records);
    position = 0;
    atEnd = false;
}

void TestComponent::failInputIterator(Failure failure) {
    std::lock_guard lock(mutex);
    iteratorFailure = failure;
}

void TestComponent::failNext(std::size_t call, Failure failure) {
    std::lock_guard lock(mutex);
    nextFailures[call] = failure;
}

void TestComponent::failFieldValue(std::size_t record, std::size_t field, Failure failure) {
    std::lock_guard lock(mutex);
    fieldFailures[{record, field}] = failure;
}

std::vector<std::string> TestComponent::iteratorFaults() const {
    std::lock_guard lock(mutex);
    return iteratorLog;
}

unsigned TestComponent::getInputIterator(void* handle, int input, QXIterator** iterator,
                                         int* status) {
    auto* self = static_cast<TestComponent*>(handle);
    std::lock_guard lock(self->mutex);
    ++self->iteratorCalls;
    if (self->iteratorFailure.active()) {
        return answer(self->iteratorFailure, status);
    }
    if (iterator == nullptr) {
        return answer(Failure{1, kHostBadArgument}, status);
    }
    if (input != 0) {
        self->iteratorLog.push_back("getInputIterator for input " + std::to_string(input));
    }
    // Each request starts the records from the beginning.
    self->position = 0;
    self->atEnd = false;
    if (self->recordSource) {
        try {
            self->recordSource->rewind();
        } catch (const std::exception& e) {
            self->iteratorLog.push_back(std::string("record source: ") + e.what());
            return answer(Failure{1, kHostBadArgument}, status);
        }
    }
    *iterator = &self->iteratorTable;
    return 0;
}

unsigned TestComponent::next(void* handle, int* status) {
    auto* self = static_cast<TestComponent*>(handle);
    std::lock_guard lock(self->mutex);
    const std::size_t call = self->nexts++;
    const auto failure = self->nextFailures.find(call);
    if (failure != self->nextFailures.end() && failure->second.active()) {
        return answer(failure->second, status);
    }
    if (self->recordSource && !self->atEnd) {
        try {
            if (!self->recordSource->next(self->sourced)) {
                self->atEnd = true;
            }
        } catch (const std::exception& e) {
            self->iteratorLog.push_back(std::string("record source: ") + e.what());
            self->atEnd = true;
            return answer(Failure{1, kHostBadArgument}, status);
        }
        if (self->atEnd) {
            return 9;
        }
    } else if (self->atEnd || self->position >= self->rows.size()) {
        self->atEnd = true;
        return 9;
    }
    ++self->position;
    if (++self->delivered >= self->cancelRecords.load()) {
        self->cancelled.store(true);
    }
    return 0;
}

unsigned TestComponent::getFieldValue(void* handle, std::size_t index, const void** value,
                                      std::size_t* size, int* status) {
    auto* self = static_cast<TestComponent*>(handle);
    std::lock_guard lock(self->mutex);
    ++self->reads;
    if (self->position == 0 || self->atEnd) {
        self->iteratorLog.push_back("getFieldValue(" + std::to_string(index) +
                                    ") without a current record");
        return answer(Failure{1, kHostProtocolError}, status);
    }
    const std::size_t record = self->position - 1;
    for (const std::size_t field : {index, kAnyField}) {
        const auto failure = self->fieldFailures.find({record, field});
        if (failure != self->fieldFailures.end() && failure->second.active()) {
            return answer(failure->second, status);
        }
    }
    const Row& row = self->recordSource ? self->sourced : self->rows[record];
    if (index >= row.size() || value == nullptr || size == nullptr) {
        self->iteratorLog.push_back("getFieldValue(" + std::to_string(index) + ") of record " +
                                    std::to_string(record) + " with " + std::to_string(row.size()) +
                                    " fields");
        return answer(Failure{1, kHostBadArgument}, status);
    }
    *value = row[index].data();
    *size = row[index].size();
    return 0;
}

// --- Channels ---

void TestComponent::failProgress(Failure failure) {
    std::lock_guard lock(mutex);
    progressFailure = failure;
}

void TestComponent::failInteraction(Failure failure) {
    std::lock_guard lock(mutex);
    interactionFailure = failure;
}

std::vector<std::string> TestComponent::progressTexts() const {
    std::lock_guard lock(mutex);
    return progressLog;
}

std::vector<std::string> TestComponent::interactionTexts() const {
    std::lock_guard lock(mutex);
    return interactionLog;
}

std::size_t TestComponent::progressAttempts() const {
    std::lock_guard lock(mutex);
    return progressSends;
}

std::size_t TestComponent::interactionAttempts() const {
    std::lock_guard lock(mutex);
    return interactionSends;
}

std::vector<Message> TestComponent::statusDetails() const {
    std::vector<Message> messages;
    for (const std::string& text : progressTexts()) {
        for (Message& message : parseStatusDetail(text)) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

void TestComponent::clearChannels() {
    std::lock_guard lock(mutex);
    progressLog.clear();
    interactionLog.clear();
    progressSends = 0;
    interactionSends = 0;
}

unsigned TestComponent::sendProgress(void* handle, const char* text, std::size_t length,
                                     int* status) {
    auto* self = static_cast<TestComponent*>(handle);
    std::function<void()> hook;
    {
        std::lock_guard lock(self->mutex);
        ++self->progressSends;
        if (self->progressFailure.active()) {
            return answer(self->progressFailure, status);
        }
        if (text == nullptr && length > 0) {
            return answer(Failure{1, kHostBadArgument}, status);
        }
        self->progressLog.emplace_back(text != nullptr ? std::string(text, length) : std::string());
        hook = self->progressHook;
    }
    if (hook) {
        hook();
    }
    return 0;
}

void TestComponent::onProgress(std::function<void()> hook) {
    std::lock_guard lock(mutex);
    progressHook = std::move(hook);
}

unsigned TestComponent::sendInteraction(void* handle, const char* text, std::size_t length,
                                        int* status) {
    auto* self = static_cast<TestComponent*>(handle);
    std::lock_guard lock(self->mutex);
    ++self->interactionSends;
    if (self->interactionFailure.active()) {
        return answer(self->interactionFailure, status);
    }
    if (text == nullptr && length > 0) {
        return answer(Failure{1, kHostBadArgument}, status);
    }
    self->interactionLog.emplace_back(text != nullptr ? std::string(text, length) : std::string());
    return 0;
}

// --- Cancelling ---

void TestComponent::resetCancel() {
    cancelled.store(false);
    cancelPoll.store(0);
    cancelRecords.store(std::numeric_limits<std::size_t>::max());
}

void TestComponent::cancelAfterRecords(std::size_t records) {
    cancelRecords.store(records);
    if (delivered.load() >= records) {
        cancelled.store(true);
    }
}

void TestComponent::cancelAtPoll(std::size_t poll) {
    cancelPoll.store(pollCount.load() + poll);
}

int TestComponent::wasCancelled(void* handle) {
    auto* self = static_cast<TestComponent*>(handle);
    const std::size_t poll = ++self->pollCount;
    const std::size_t threshold = self->cancelPoll.load();
    if (threshold != 0 && poll >= threshold) {
        self->cancelled.store(true);
    }
    return self->cancelled.load() ? 1 : 0;
}

// --- Exports ---

Result TestComponent::create(const std::string& name) {
    Library& library = Library::instance();
    static char sentinel;
    void* created = &sentinel;
    Result result;
    result.result = library.createComponent(&contextTable, name.c_str(), &created, &result.status);
    if (result.result == 0) {
        handle = created;
    }
    handleWritten = created != &sentinel;
    creationResult = result;
    return result;
}

Result TestComponent::configure() {
    Result result;
    result.result = Library::instance().configure(handle, &result.status);
    return result;
}

TextResult TestComponent::getDataModel(int input, std::size_t initialSize) {
    Library& library = Library::instance();
    return callGrowing(
        [&](char* buffer, std::size_t size, std::size_t* needed, int* status) {
            *status = kStatusUntouched;
            return library.getDataModel(handle, input, buffer, size, needed, status);
        },
        initialSize, true);
}

TextResult TestComponent::getDataModelRaw(int input, std::size_t size) {
    Library& library = Library::instance();
    return callWithBuffer(
        [&](char* buffer, std::size_t bytes, std::size_t* needed, int* status) {
            return library.getDataModel(handle, input, buffer, bytes, needed, status);
        },
        size, true);
}

TextResult TestComponent::getSQLGeneration(std::size_t initialSize) {
    Library& library = Library::instance();
    return callGrowing(
        [&](char* buffer, std::size_t size, std::size_t* needed, int* status) {
            *status = kStatusUntouched;
            return library.getSQLGeneration(handle, buffer, size, needed, status);
        },
        initialSize, true);
}

TextResult TestComponent::getSQLGenerationRaw(std::size_t size) {
    Library& library = Library::instance();
    return callWithBuffer(
        [&](char* buffer, std::size_t bytes, std::size_t* needed, int* status) {
            return library.getSQLGeneration(handle, buffer, bytes, needed, status);
        },
        size, true);
}

TextResult TestComponent::getExecutionRequirements(std::size_t initialSize) {
    Library& library = Library::instance();
    return callGrowing(
        [&](char* buffer, std::size_t size, std::size_t* needed, int* status) {
            *status = kStatusUntouched;
            return library.getExecutionRequirements(handle, buffer, size, needed, status);
        },
        initialSize, true);
}

TextResult TestComponent::getExecutionRequirementsRaw(std::size_t size) {
    Library& library = Library::instance();
    return callWithBuffer(
        [&](char* buffer, std::size_t bytes, std::size_t* needed, int* status) {
            return library.getExecutionRequirements(handle, buffer, bytes, needed, status);
        },
        size, true);
}

MessagesResult TestComponent::getMessages(std::size_t initialSize) {
    Library& library = Library::instance();
    return withMessages(callGrowing(
        [&](char* buffer, std::size_t size, std::size_t* needed, int* status) {
            *status = kStatusUntouched;
            return library.getMessages(handle, buffer, size, needed, status);
        },
        initialSize, true));
}

MessagesResult TestComponent::getMessagesRaw(std::size_t size) {
    Library& library = Library::instance();
    return withMessages(callWithBuffer(
        [&](char* buffer, std::size_t bytes, std::size_t* needed, int* status) {
            return library.getMessages(handle, buffer, bytes, needed, status);
        },
        size, true));
}

Result TestComponent::beginExecution(bool withProgress) {
    Result result;
    result.result = Library::instance().beginExecution(
        handle, withProgress ? &progressTable : nullptr, &result.status);
    return result;
}

Result TestComponent::endExecution() {
    Result result;
    result.result = Library::instance().endExecution(handle, &result.status);
    return result;
}

Result TestComponent::cancelExecution() {
    Result result;
    result.result = Library::instance().cancelExecution(handle, &result.status);
    return result;
}

Result TestComponent::nextRecord() {
    Result result;
    result.result = Library::instance().nextRecord(handle, &result.status);
    return result;
}

RecordValue TestComponent::getRecordValue(std::size_t column) {
    RecordValue value;
    void* pointer = nullptr;
    value.result =
        Library::instance().getRecordValue(handle, column, &pointer, &value.size, &value.status);
    value.pointer = pointer;
    return value;
}

Records TestComponent::readRecords(const std::vector<int>& storages) {
    Records records;
    Records read = readRecords(storages, [&records](const Row& row) { records.rows.push_back(row); });
    read.rows = std::move(records.rows);
    return read;
}

Records TestComponent::readRecords(const std::vector<int>& storages,
                                   const std::function<void(const Row&)>& each) {
    Records records;
    std::size_t count = 0;
    for (;;) {
        const Result next = nextRecord();
        if (next.result != 0) {
            records.end = next;
            break;
        }
        const std::string where = "record " + std::to_string(count) + " column ";
        Row row;
        for (std::size_t column = 0; column < storages.size(); ++column) {
            const RecordValue value = getRecordValue(column);
            const int storage = storages[column];
            if (value.result != 0) {
                records.faults.push_back(where + std::to_string(column) + ": result " +
                                         std::to_string(value.result) + ", status " +
                                         std::to_string(value.status));
                row.push_back(FieldValue::null());
            } else if (value.pointer == nullptr) {
                if (value.size != 0) {
                    records.faults.push_back(where + std::to_string(column) + ": NULL with size " +
                                             std::to_string(value.size));
                }
                row.push_back(FieldValue::null());
            } else if (storage == 0) {
                const char* text = static_cast<const char*>(value.pointer);
                if (text[value.size] != '\0') {
                    records.faults.push_back(where + std::to_string(column) +
                                             ": string without a terminating zero");
                }
                row.push_back(FieldValue::text(std::string(text, value.size)));
            } else if (storage >= 1 && storage <= 5 && value.size == 8) {
                if (storage == 1) {
                    std::int64_t number = 0;
                    std::memcpy(&number, value.pointer, sizeof number);
                    row.push_back(FieldValue::integer(number));
                } else {
                    double number = 0;
                    std::memcpy(&number, value.pointer, sizeof number);
                    row.push_back(FieldValue::real(number));
                }
            } else {
                if (storage >= 1 && storage <= 5) {
                    records.faults.push_back(where + std::to_string(column) +
                                             ": numeric value of " + std::to_string(value.size) +
                                             " bytes");
                }
                row.push_back(FieldValue::bytes(
                    std::string(static_cast<const char*>(value.pointer), value.size)));
            }
        }
        ++count;
        each(row);
    }
    return records;
}

std::vector<int> TestComponent::storagesOf(const std::string& dataModel) {
    std::vector<int> storages;
    const DataModel model = DataModel::parse(dataModel);
    for (const Field& field : model.fields()) {
        storages.push_back(storageCode(field.storageName));
    }
    return storages;
}

unsigned TestComponent::beginInteraction(bool withChannel) {
    return Library::instance().beginInteraction(handle, withChannel ? &interactionTable : nullptr);
}

unsigned TestComponent::endInteraction() {
    return Library::instance().endInteraction(handle);
}

Result TestComponent::request(const std::string& text) {
    Result result;
    result.result =
        Library::instance().requestExt(handle, text.c_str(), nullptr, 0, &result.status);
    return result;
}

TextResult TestComponent::getRequestReply(std::size_t initialSize) {
    Library& library = Library::instance();
    return callGrowing([&](char* buffer, std::size_t size, std::size_t* needed,
                           int*) { return library.getRequestReply(handle, buffer, size, needed); },
                       initialSize, false);
}

TextResult TestComponent::getRequestReplyRaw(std::size_t size) {
    Library& library = Library::instance();
    return callWithBuffer(
        [&](char* buffer, std::size_t bytes, std::size_t* needed, int*) {
            return library.getRequestReply(handle, buffer, bytes, needed);
        },
        size, false);
}

Result TestComponent::destroy() {
    Result result;
    result.result = Library::instance().destroyComponent(handle, &result.status);
    handle = nullptr;
    return result;
}

}  // namespace testhost
