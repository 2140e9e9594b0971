/*
 * Holds a field value as a kind plus raw bytes in 64-bit words, so that data() is aligned for
 * integers and doubles. The typed factories all store through assign(), and the accessors copy the
 * bytes back out. Comparison works on those bytes, while describe() turns them into text for test
 * output and error messages.
 */
#include "testhost/values.h"

#include <cstring>
#include <ostream>
#include <stdexcept>

#include "testhost/documents.h"

namespace testhost {

int storageCode(const std::string& storage) {
    static const char* const names[] = {"string", "integer", "real", "date", "time", "timestamp"};
    for (int code = 0; code < 6; ++code) {
        // The position is the code and the match is case-sensitive: "real" gives 2, "Real" gives
        // 6.
        if (storage == names[code]) {
            return code;
        }
    }
    return 6;
}

void FieldValue::assign(Kind kind, const void* bytes, std::size_t count) {
    valueKind = kind;
    byteCount = count;
    // The extra word holds any remainder and keeps the vector non-empty, so data() is not null
    // even for empty text. Ten bytes take 10 / 8 + 1 = 2 words, with the tail zeroed.
    storage.assign(count / sizeof(std::uint64_t) + 1, 0);
    if (count > 0) {
        std::memcpy(storage.data(), bytes, count);
    }
}

FieldValue FieldValue::text(const std::string& value) {
    FieldValue field;
    field.assign(Kind::Text, value.data(), value.size());
    return field;
}

FieldValue FieldValue::integer(std::int64_t value) {
    FieldValue field;
    field.assign(Kind::Integer, &value, sizeof value);
    return field;
}

FieldValue FieldValue::real(double value) {
    FieldValue field;
    field.assign(Kind::Real, &value, sizeof value);
    return field;
}

FieldValue FieldValue::bytes(const std::string& raw) {
    FieldValue field;
    field.assign(Kind::Bytes, raw.data(), raw.size());
    return field;
}

std::string FieldValue::asText() const {
    // Built from the byte count, so embedded zero bytes survive. An Integer yields its eight raw
    // bytes, not digits.
    return std::string(reinterpret_cast<const char*>(storage.data()), byteCount);
}

std::int64_t FieldValue::asInteger() const {
    if (valueKind != Kind::Integer) {
        // describe() calls asInteger() only for the Integer kind, so building this message cannot
        // recurse.
        throw std::logic_error("not an integer value: " + describe(*this));
    }
    std::int64_t value = 0;
    std::memcpy(&value, storage.data(), sizeof value);
    return value;
}

double FieldValue::asReal() const {
    if (valueKind != Kind::Real) {
        throw std::logic_error("not a real value: " + describe(*this));
    }
    double value = 0;
    std::memcpy(&value, storage.data(), sizeof value);
    return value;
}

bool FieldValue::operator==(const FieldValue& other) const {
    // Equal sizes are established before memcmp reads either buffer. Reals compare by bit pattern:
    // 0.0 and -0.0 differ, while a NaN equals an identical NaN.
    return valueKind == other.valueKind && byteCount == other.byteCount &&
           std::memcmp(storage.data(), other.storage.data(), byteCount) == 0;
}

std::string describe(const FieldValue& value) {
    switch (value.kind()) {
        case FieldValue::Kind::Null:
            return "NULL";
        case FieldValue::Kind::Text:
            return "\"" + value.asText() + "\"";
        case FieldValue::Kind::Integer:
            return std::to_string(value.asInteger());
        case FieldValue::Kind::Real:
            return formatDouble(value.asReal());
        case FieldValue::Kind::Bytes:
            return "bytes(" + std::to_string(value.size()) + ")";
    }
    return "?";
}

std::string describe(const Row& row) {
    std::string text = "(";
    for (std::size_t i = 0; i < row.size(); ++i) {
        text += (i == 0 ? "" : ", ") + describe(row[i]);
    }
    return text + ")";
}

std::ostream& operator<<(std::ostream& out, const FieldValue& value) {
    return out << describe(value);
}

}  // namespace testhost
