// Record access over the host's iterator, the result row handed to the
// host, and the buffer text.
#include <cstring>
#include <stdexcept>

#include "qxcomserv.h"

namespace {

constexpr unsigned kRecord = 0;
constexpr unsigned kNoMoreRecords = 9;
// Raised for reads the host cannot serve at all (no iterator) and for numeric
// values of the wrong width; the host itself reported no status.
constexpr unsigned kReadFailed = 1;

std::string Describe(unsigned result, int status) {
    return "host record read failed (result " + std::to_string(result) + ", status " +
           std::to_string(status) + ")";
}

}  // namespace

std::string BufferHelper::text() const {
    const void* zero = std::memchr(bytes.data(), '\0', bytes.size());
    const std::size_t length =
        zero == nullptr ? bytes.size() : static_cast<const char*>(zero) - bytes.data();
    return std::string(bytes.data(), length);
}

DataHelperException::DataHelperException(unsigned result, int status)
    : std::runtime_error(Describe(result, status)), hostResult(result), hostStatus(status) {}

DataHelper::DataHelper(QXIterator* iterator, bool /*ownRecord*/) : iterator(iterator) {}

bool DataHelper::nextRecord() {
    if (iterator == nullptr || iterator->next == nullptr) {
        return false;
    }
    int status = 0;
    const unsigned result = iterator->next(iterator->handle, &status);
    if (result == kRecord) {
        return true;
    }
    if (result == kNoMoreRecords) {
        return false;
    }
    throw DataHelperException(result, status);
}

void DataHelper::getInputValue(std::size_t index, const void*& value, std::size_t& size) {
    if (iterator == nullptr || iterator->getFieldValue == nullptr) {
        throw DataHelperException(kReadFailed, 0);
    }
    const void* read = nullptr;
    std::size_t length = 0;
    int status = 0;
    const unsigned result =
        iterator->getFieldValue(iterator->handle, index, &read, &length, &status);
    if (result != 0) {
        throw DataHelperException(result, status);
    }
    value = read;
    size = read == nullptr ? 0 : length;
}

void DataHelper::getInputStringValue(std::size_t index, std::string& text, bool& isNull) {
    const void* value = nullptr;
    std::size_t size = 0;
    getInputValue(index, value, size);
    isNull = value == nullptr;
    if (isNull) {
        text.clear();
    } else {
        text.assign(static_cast<const char*>(value), size);
    }
}

namespace {

// A numeric field: false for NULL; its 8 bytes otherwise.
template <class T>
bool ReadNumber(DataHelper& helper, std::size_t index, T& out) {
    static_assert(sizeof(T) == 8);
    const void* value = nullptr;
    std::size_t size = 0;
    helper.getInputValue(index, value, size);
    if (value == nullptr) {
        return false;
    }
    if (size != sizeof(T)) {
        throw DataHelperException(kReadFailed, 0);
    }
    std::memcpy(&out, value, sizeof(T));
    return true;
}

}  // namespace

bool DataHelper::getInputInteger(std::size_t index, std::int64_t& value) {
    return ReadNumber(*this, index, value);
}

bool DataHelper::getInputReal(std::size_t index, double& value) {
    return ReadNumber(*this, index, value);
}

// Only the field of a value's kind is read, so a slot keeps its text's storage across rows and
// a row of the same shape allocates nothing.
void DataHelper::resetRecord(std::size_t columns) {
    values.resize(columns);
    for (Value& v : values) {
        v.kind = Value::Null;
    }
}

namespace {

template <class Row>
auto& Column(Row& values, std::size_t column) {
    if (column >= values.size()) {
        throw std::out_of_range("record column " + std::to_string(column) + " outside a row of " +
                                std::to_string(values.size()));
    }
    return values[column];
}

}  // namespace

void DataHelper::setNull(std::size_t column) {
    Column(values, column).kind = Value::Null;
}

void DataHelper::setString(std::size_t column, std::string value) {
    Value& slot = Column(values, column);
    slot.kind = Value::Text;
    slot.text = std::move(value);
}

void DataHelper::setString(std::size_t column, const char* data, std::size_t size) {
    Value& slot = Column(values, column);
    slot.kind = Value::Text;
    slot.text.assign(data, size);
}

void DataHelper::setInteger(std::size_t column, std::int64_t value) {
    Value& slot = Column(values, column);
    slot.kind = Value::Integer;
    slot.integer = value;
}

void DataHelper::setReal(std::size_t column, double value) {
    Value& slot = Column(values, column);
    slot.kind = Value::Real;
    slot.real = value;
}

unsigned DataHelper::getRecordValue(std::size_t column, void** value, std::size_t* size,
                                    int* /*status*/) {
    if (value == nullptr || size == nullptr) {
        return 1;
    }
    *value = nullptr;
    *size = 0;
    if (column >= values.size()) {
        return 1;
    }
    Value& slot = values[column];
    switch (slot.kind) {
        case Value::Null:
            break;
        case Value::Text:
            *value = slot.text.data();  // zero-terminated
            *size = slot.text.size();
            break;
        case Value::Integer:
            *value = &slot.integer;
            *size = sizeof slot.integer;
            break;
        case Value::Real:
            *value = &slot.real;
            *size = sizeof slot.real;
            break;
    }
    return 0;
}
