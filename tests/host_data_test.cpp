// Record access over the host's iterator, the result row, and buffer text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qxcomserv.h"

namespace {

// A host input: rows of fields, each the field's bytes or NULL.
struct FakeInput {
    using Field = std::optional<std::string>;
    // Each inner vector is one record. A nullopt field is NULL and an empty string is a present
    // but empty value, a difference the helper has to keep.
    std::vector<std::vector<Field>> rows;
    // Starts before the first record, so the first `next` moves to row 0. Asking for a field
    // before that would convert -1 to a huge index, which `rows.at` refuses with an exception.
    int current = -1;
    unsigned nextResult = 0;   // non-zero: `next` fails with it
    unsigned fieldResult = 0;  // non-zero: `getFieldValue` fails with it
    // Reported only together with one of the two failures above. The plain end of the records
    // leaves the caller's status alone.
    int hostStatus = 0;

    // The handle is this object's own address, so a copied FakeInput would still read from the one
    // it was copied from. The tests therefore build each input in place and fill it afterwards.
    QXIterator iterator{this, &Next, &GetFieldValue};

    static unsigned Next(void* handle, int* status) {
        auto* input = static_cast<FakeInput*>(handle);
        // Checked before the row moves, so a failed call loses no record: once `nextResult` is
        // zero again, the same row is still to come.
        if (input->nextResult != 0) {
            *status = input->hostStatus;
            return input->nextResult;
        }
        // With two rows and current at 1, 1 + 1 >= 2 reports the end and current stays at 1, so
        // repeated calls keep giving the same answer.
        if (input->current + 1 >= static_cast<int>(input->rows.size())) {
            return 9;
        }
        ++input->current;
        return 0;
    }

    static unsigned GetFieldValue(void* handle, std::size_t index, const void** value,
                                  std::size_t* size, int* status) {
        auto* input = static_cast<FakeInput*>(handle);
        if (input->fieldResult != 0) {
            *status = input->hostStatus;
            return input->fieldResult;
        }
        // A reference, not a copy: the pointer handed out must still point into `rows` after this
        // function returns. Both `at` calls check their index.
        const Field& field = input->rows.at(input->current).at(index);
        *value = field ? field->data() : nullptr;
        *size = field ? field->size() : 0;
        return 0;
    }
};

// Gives a number's bytes in memory order, the form in which numeric fields reach the helper. T
// must be trivially copyable; an std::int64_t or a double gives eight bytes.
template <class T>
std::string Bytes(T value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

TEST(HostDataInput, WalksTheRecordsUntilTheEnd) {
    FakeInput input;
    input.rows = {{std::string("a")}, {std::string("b")}};
    DataHelper helper(&input.iterator, true);
    std::vector<std::string> seen;
    while (helper.nextRecord()) {
        std::string text;
        // Starts as the opposite of the expected value, so the check below shows that the helper
        // wrote it.
        bool isNull = true;
        helper.getInputStringValue(0, text, isNull);
        EXPECT_FALSE(isNull);
        seen.push_back(text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(helper.nextRecord());
}

TEST(HostDataInput, HostFailuresRaiseWithTheHostsResultAndStatus) {
    FakeInput input;
    input.rows = {{std::string("a")}};
    input.hostStatus = 4711;
    DataHelper helper(&input.iterator, true);

    input.nextResult = 5;
    try {
        helper.nextRecord();
        FAIL() << "no exception";
    } catch (const DataHelperException& e) {
        EXPECT_EQ(e.result(), 5u);
        EXPECT_EQ(e.status(), 4711);
    }

    // The failure above does not finish the helper: with the host working again, the first record
    // is still delivered.
    input.nextResult = 0;
    ASSERT_TRUE(helper.nextRecord());
    input.fieldResult = 13;
    std::string text = "kept";
    bool isNull = false;
    std::int64_t integer = 0;
    double real = 0.0;
    const void* value = nullptr;
    std::size_t size = 0;
    EXPECT_THROW(helper.getInputStringValue(0, text, isNull), DataHelperException);
    EXPECT_THROW(helper.getInputInteger(0, integer), DataHelperException);
    EXPECT_THROW(helper.getInputReal(0, real), DataHelperException);
    // Caught by hand because both numbers matter here: the host's result and its status must
    // arrive in the exception unchanged.
    try {
        helper.getInputValue(0, value, size);
        FAIL() << "no exception";
    } catch (const DataHelperException& e) {
        EXPECT_EQ(e.result(), 13u);
        EXPECT_EQ(e.status(), 4711);
    }
    // A read that throws leaves the caller's text as it was.
    EXPECT_EQ(text, "kept");
}

TEST(HostDataInput, TextsNullsAndEmbeddedZeros) {
    FakeInput input;
    // The explicit length keeps the zero byte inside the text; built from the literal alone, the
    // string would end after "x".
    input.rows = {{std::string("x\0y", 3), std::nullopt, std::string()}};
    DataHelper helper(&input.iterator, true);
    ASSERT_TRUE(helper.nextRecord());

    std::string text;
    bool isNull = true;
    helper.getInputStringValue(0, text, isNull);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(text, std::string("x\0y", 3));

    // NULL clears the output rather than leaving old text. Since the empty string in field 2 also
    // reads as "", only `isNull` tells the two apart.
    text = "stale";
    helper.getInputStringValue(1, text, isNull);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(text, "");

    helper.getInputStringValue(2, text, isNull);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(text, "");

    // Both outputs start with values that NULL must overwrite, otherwise the checks could pass on
    // untouched variables.
    const void* value = &input;
    std::size_t size = 99;
    helper.getInputValue(1, value, size);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(HostDataInput, NumbersMustBeEightBytesWide) {
    FakeInput input;
    input.rows = {{Bytes(std::int64_t{-7}), Bytes(2.5), std::nullopt, std::string("1234"),
                   std::string("123456789")}};
    DataHelper helper(&input.iterator, true);
    ASSERT_TRUE(helper.nextRecord());

    std::int64_t integer = 0;
    EXPECT_TRUE(helper.getInputInteger(0, integer));
    EXPECT_EQ(integer, -7);
    double real = 0.0;
    EXPECT_TRUE(helper.getInputReal(1, real));
    EXPECT_EQ(real, 2.5);

    // For numbers NULL is the return value false, and the output keeps its old value, unlike a
    // text, which is cleared.
    integer = 42;
    real = 4.2;
    EXPECT_FALSE(helper.getInputInteger(2, integer));
    EXPECT_FALSE(helper.getInputReal(2, real));
    EXPECT_EQ(integer, 42);
    EXPECT_EQ(real, 4.2);

    // Fields of four and nine bytes, one too short and one too long. The fake host answers 0 for
    // both, so result 1 comes from the helper's own width check.
    for (std::size_t field : {3u, 4u}) {
        try {
            helper.getInputInteger(field, integer);
            FAIL() << "no exception for field " << field;
        } catch (const DataHelperException& e) {
            EXPECT_EQ(e.result(), 1u);
        }
        EXPECT_THROW(helper.getInputReal(field, real), DataHelperException);
    }
    EXPECT_EQ(integer, 42);
}

TEST(HostDataInput, WithoutAnIteratorThereAreNoRecords) {
    DataHelper helper(nullptr, true);
    EXPECT_FALSE(helper.nextRecord());
    std::string text;
    bool isNull = false;
    EXPECT_THROW(helper.getInputStringValue(0, text, isNull), DataHelperException);
}

TEST(HostDataOutput, HandsOutTheRowsValues) {
    DataHelper row(nullptr, true);
    row.resetRecord(5);
    ASSERT_EQ(row.columnCount(), 5u);
    // Column 3 is deliberately never set: after `resetRecord` it has to read as NULL.
    row.setString(0, "text");
    row.setInteger(1, INT64_MIN);
    row.setReal(2, -0.5);
    row.setString(4, "");

    void* value = nullptr;
    std::size_t size = 99;
    int status = 0;
    ASSERT_EQ(row.getRecordValue(0, &value, &size, &status), 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(static_cast<const char*>(value), "text");  // zero-terminated

    ASSERT_EQ(row.getRecordValue(1, &value, &size, &status), 0u);
    ASSERT_EQ(size, 8u);
    std::int64_t integer = 0;
    std::memcpy(&integer, value, 8);
    EXPECT_EQ(integer, INT64_MIN);

    ASSERT_EQ(row.getRecordValue(2, &value, &size, &status), 0u);
    ASSERT_EQ(size, 8u);
    double real = 0.0;
    std::memcpy(&real, value, 8);
    EXPECT_EQ(real, -0.5);

    ASSERT_EQ(row.getRecordValue(3, &value, &size, &status), 0u);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(size, 0u);

    // An empty text also has size 0, so the non-null pointer is what separates it from NULL.
    ASSERT_EQ(row.getRecordValue(4, &value, &size, &status), 0u);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(*static_cast<const char*>(value), '\0');

    // Columns run from 0 to 4. Index 5 gives result 1 instead of an exception, clears both outputs
    // and leaves the status alone.
    size = 99;
    EXPECT_EQ(row.getRecordValue(5, &value, &size, &status), 1u);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(status, 0);

    row.setNull(0);
    ASSERT_EQ(row.getRecordValue(0, &value, &size, &status), 0u);
    EXPECT_EQ(value, nullptr);
    // A reset drops the old values as well as changing the width: column 1 held INT64_MIN and is
    // now NULL, and column 2 no longer exists.
    row.resetRecord(2);
    ASSERT_EQ(row.getRecordValue(1, &value, &size, &status), 0u);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(row.getRecordValue(2, &value, &size, &status), 1u);
}

TEST(HostDataOutput, ValuesStayValidWhileOtherColumnsChange) {
    DataHelper row(nullptr, true);
    row.resetRecord(3);
    // One short and one long text, because std::string commonly keeps short ones inside the object
    // and long ones on the heap. Pointers to both kinds must survive changes to column 2.
    row.setString(0, "short");
    row.setString(1, std::string(1000, 'L'));
    void* shortText = nullptr;
    void* longText = nullptr;
    std::size_t size = 0;
    // The status pointer may be null.
    ASSERT_EQ(row.getRecordValue(0, &shortText, &size, nullptr), 0u);
    ASSERT_EQ(row.getRecordValue(1, &longText, &size, nullptr), 0u);
    row.setString(2, std::string(5000, 'x'));
    row.setInteger(2, 1);
    EXPECT_STREQ(static_cast<const char*>(shortText), "short");
    EXPECT_EQ(std::string(static_cast<const char*>(longText)), std::string(1000, 'L'));
}

TEST(HostDataOutput, ColumnOutsideTheRowCannotBeSet) {
    DataHelper row(nullptr, true);
    EXPECT_EQ(row.columnCount(), 0u);
    // The setters throw for a bad column, while `getRecordValue` answers the same mistake with a
    // result code. Before the first `resetRecord` the row has no columns at all.
    EXPECT_THROW(row.setString(0, "x"), std::out_of_range);
    row.resetRecord(1);
    EXPECT_THROW(row.setInteger(1, 1), std::out_of_range);
    EXPECT_THROW(row.setReal(1, 1.0), std::out_of_range);
    EXPECT_THROW(row.setNull(1), std::out_of_range);
}

TEST(HostBuffer, TextEndsAtTheFirstZeroByte) {
    struct Case {
        std::string contents;
        std::size_t size;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::string("abc\0def", 7), 16, "abc"},
        {"", 16, ""},
        {"full", 4, "full"},  // no zero byte at all
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        BufferHelper buffer(c.size);
        // Guards the copy below against writing past the end of the buffer.
        ASSERT_GE(buffer.size(), c.contents.size());
        std::memcpy(buffer.data(), c.contents.data(), c.contents.size());
        EXPECT_EQ(buffer.text(), c.expected) << c.contents;
    }

    BufferHelper buffer(4);
    std::memcpy(buffer.data(), "full", 4);
    // The first four bytes held "full" before; the empty text afterwards shows that growing the
    // buffer does not carry the old text over.
    buffer.resize(8);
    EXPECT_EQ(buffer.size(), 8u);
    EXPECT_EQ(buffer.text(), "");
}

}  // namespace
