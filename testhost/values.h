// Typed field values: the fields of scripted input records, and the values
// a component hands out for its result records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace testhost {

// Storage codes of the data-model storage names ("string" 0, "integer" 1,
// "real" 2, "date" 3, "time" 4, "timestamp" 5, anything else 6).
int storageCode(const std::string& storage);

class FieldValue {
public:
    enum class Kind { Null, Text, Integer, Real, Bytes };

    static FieldValue null() { return FieldValue(); }
    static FieldValue text(const std::string& value);
    static FieldValue integer(std::int64_t value);
    static FieldValue real(double value);
    // Any bytes handed out as they are, e.g. a 4-byte value in a numeric
    // field to provoke the size check.
    static FieldValue bytes(const std::string& raw);

    // Conversions so that rows read naturally: {"a", 1, 2.5, nullptr}.
    FieldValue() = default;
    FieldValue(std::nullptr_t) {}
    FieldValue(const char* value) : FieldValue(text(value)) {}
    FieldValue(const std::string& value) : FieldValue(text(value)) {}
    FieldValue(int value) : FieldValue(integer(value)) {}
    FieldValue(long value) : FieldValue(integer(value)) {}
    FieldValue(long long value) : FieldValue(integer(value)) {}
    FieldValue(double value) : FieldValue(real(value)) {}

    Kind kind() const { return valueKind; }
    bool isNull() const { return valueKind == Kind::Null; }
    // The bytes handed to the component: null for NULL, else never null.
    const void* data() const { return valueKind == Kind::Null ? nullptr : storage.data(); }
    std::size_t size() const { return byteCount; }
    std::string asText() const;      // the bytes as text (any kind)
    std::int64_t asInteger() const;  // throws std::logic_error unless Integer
    double asReal() const;           // throws std::logic_error unless Real

    // Same kind and same bytes.
    bool operator==(const FieldValue& other) const;

private:
    void assign(Kind kind, const void* bytes, std::size_t count);
    Kind valueKind = Kind::Null;
    std::size_t byteCount = 0;
    std::vector<std::uint64_t> storage = std::vector<std::uint64_t>(1);  // 8-byte aligned
};

using Row = std::vector<FieldValue>;

std::ostream& operator<<(std::ostream& out, const FieldValue& value);
std::string describe(const FieldValue& value);
std::string describe(const Row& row);

}  // namespace testhost
