// The component base's reading of the input documents: storage and measure
// codes, column descriptions, field positions, partitions and the partition
// test of a record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame/corvane_peer.h"
#include "frame/messages.h"
#include "frame/partition.h"
#include "odbc/columninfo.h"
#include "testhost/documents.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace {

using testhost::DataModel;
using testhost::Document;
using testhost::Failure;
using testhost::Field;
using testhost::FieldValue;
using testhost::Row;

// The component base with nothing to execute.
class Peer : public CorvanePeer {
public:
    using CorvanePeer::CorvanePeer;
    ~Peer() noexcept override = default;  // held by a test fixture
    unsigned ExecuteStep(QXIterator*, QXProgress*, int*) override { return 0; }
};

// A component base over a test host context, with record access over the
// context's scripted records.
class InputFixture : public ::testing::Test {
protected:
    // The order of these members matters: they are initialised as declared, the context takes the
    // host, and the peer takes tables from both. Destruction runs the other way round, so the peer
    // goes first.
    testhost::TestHost host;
    testhost::TestComponent context{host};
    Peer peer{context.context(), host.table()};

    // A record reader positioned on the first of `rows`.
    std::unique_ptr<DataHelper> FirstRecord(std::vector<Row> rows) {
        context.setRecords(std::move(rows));
        QXIterator* iterator = nullptr;
        int status = 0;
        QXContext* table = context.context();
        // ASSERT macros return without a value and so cannot be used in a function that returns
        // one; a failure here is reported and the helper goes on.
        EXPECT_EQ(table->getInputIterator(table->handle, 0, &iterator, &status), 0u);
        auto record = std::make_unique<DataHelper>(iterator, true);
        EXPECT_TRUE(record->nextRecord());
        return record;
    }
};

// Any name outside the list, including one with other capitals or a trailing blank, gets the
// fallback code. That is 6 for a storage, where 0 already means string, and 0 for a measure, where
// the known codes start at 1.
TEST(StorageAndMeasureCodes, NamesCompareExactly) {
    const std::vector<std::pair<std::string, int>> storages = {
        {"string", 0},    {"integer", 1}, {"real", 2}, {"date", 3},    {"time", 4},
        {"timestamp", 5}, {"Integer", 6}, {"", 6},     {"string ", 6}, {"bool", 6}};
    for (const auto& [name, code] : storages) {
        EXPECT_EQ(CorvanePeer::StorageFromName(name), code) << '"' << name << '"';
    }
    const std::vector<std::pair<std::string, int>> measures = {
        {"nominal", 1}, {"flag", 2}, {"ordinal", 3}, {"continuous", 4},
        {"Nominal", 0}, {"", 0},     {"typeless", 0}};
    for (const auto& [name, code] : measures) {
        EXPECT_EQ(CorvanePeer::MeasureFromName(name), code) << '"' << name << '"';
    }
}

TEST_F(InputFixture, ColumnDescriptionOfEachField) {
    struct Case {
        Field field;
        std::uint32_t storage, measure, width;
    };
    // The width is the byte length of the longest listed value and is kept for string storage
    // alone. The "bytes" field holds two characters of two UTF-8 bytes each, so its width is 4 and
    // beats the 3 of "abc". The nine digits of the integer field still give 0, as does a string
    // field without values. Unknown storage and measure names fall back to 6 and 0.
    const std::vector<Case> cases = {
        {Field("s", "string", "nominal").values({"a", "abc", "ab"}), 0, 1, 3},
        {Field("empty", "string", "flag").emptyValues(), 0, 2, 0},
        {Field("none", "string", "ordinal"), 0, 3, 0},
        {Field("bytes", "string").values({"\xC3\xA4\xC3\xB6", "abc"}), 0, 0, 4},
        {Field("i", "integer", "continuous").values({"123456789"}), 1, 4, 0},
        {Field("r", "real", "Continuous").values({"0.123456"}), 2, 0, 0},
        {Field("odd", "blob").values({"abcdef"}), 6, 0, 0},
    };
    DataModel model;
    for (const Case& c : cases) {
        model.field(c.field);
    }
    const XMLDocument document = HostHelper::createFromContents(model.xml());
    XMLElementIterator fields = document.getElement("Fields").getElements("Field");
    // The elements come back in the order the fields were added to the model, so one pass over the
    // cases pairs each with its own element.
    for (const Case& c : cases) {
        ASSERT_TRUE(fields.hasMore());
        const odbc::ColumnInfo column = peer.MakeColumnInfo(fields.next());
        EXPECT_EQ(column.name, c.field.name);
        EXPECT_EQ(column.storage, c.storage) << c.field.name;
        EXPECT_EQ(column.measure, c.measure) << c.field.name;
        EXPECT_EQ(column.width, c.width) << c.field.name;
    }
    // Unknown storage and measure names are mapped silently; describing a column collects no
    // message.
    EXPECT_TRUE(peer.CollectedMessages().empty());
}

// Both input documents go through the same host read: the parsed text
// replaces the document; a failing callback leaves it and answers its result.
TEST_F(InputFixture, InputDocumentReads) {
    // The member pointer lets one loop put both read methods through the same steps.
    struct Reader {
        Document source;
        unsigned (CorvanePeer::*read)(int*, XMLDocument&);
    };
    for (const Reader& reader :
         {Reader{Document::InputDataModel, &CorvanePeer::ReadInputDataModel},
          Reader{Document::InputSqlGeneration, &CorvanePeer::ReadInputSqlGeneration}}) {
        SCOPED_TRACE(static_cast<int>(reader.source));
        XMLDocument document = HostHelper::createFromContents("<Old/>");
        int status = 0;

        // This read has to succeed first: it puts "New" in the document, and the two failing reads
        // below are checked against that name.
        context.setDocument(reader.source, "<New a=\"1\"/>");
        EXPECT_EQ((peer.*reader.read)(&status, document), 0u);
        EXPECT_EQ(document.getRootElement().getName(), "New");
        ASSERT_FALSE(context.documentCalls(reader.source).empty());
        EXPECT_EQ(context.documentCalls(reader.source).back().input, 0);

        context.failDocument(reader.source, Failure{7, 4711});
        // The host's result and its status word both reach the caller unchanged, 7 as the return
        // value and 4711 through the pointer.
        EXPECT_EQ((peer.*reader.read)(&status, document), 7u);
        EXPECT_EQ(status, 4711);
        EXPECT_EQ(document.getRootElement().getName(), "New");
        // The forced failure is lifted so that the next read gets as far as the parser.
        context.failDocument(reader.source, Failure{});

        context.setDocument(reader.source, "<Broken>");
        // Text that does not parse is raised as an exception rather than answered as a code, and
        // the caller's document still holds its earlier content.
        EXPECT_THROW((peer.*reader.read)(&status, document), XMLException);
        EXPECT_EQ(document.getRootElement().getName(), "New");
    }
    EXPECT_TRUE(peer.CollectedMessages().empty());
}

TEST_F(InputFixture, ColumnsMapToTheLastFieldOfTheirName) {
    context.setInputDataModel(DataModel()
                                  .field("a", "string")
                                  .field("x", "integer")
                                  .field("b", "real")
                                  .field("c", "string")
                                  .field("x", "real"));
    // The fields stand at a 0, x 1, b 2, c 3 and x 4. The result follows the order of the columns,
    // not of the fields: x gives 4, its last position, then b gives 2 and a gives 0.
    const std::vector<odbc::ColumnInfo> columns = {{"x", 1, 0}, {"b", 2, 0}, {"a", 0, 0}};
    std::vector<std::int64_t> positions = {99};  // appended to, not cleared
    int status = 0;
    EXPECT_EQ(peer.MapColumnsToFieldIndices(&status, columns, positions), 0u);
    EXPECT_EQ(positions, (std::vector<std::int64_t>{99, 4, 2, 0}));
    EXPECT_TRUE(peer.CollectedMessages().empty());
}

// A column naming no field maps to nothing: 112 naming it, nothing appended.
TEST_F(InputFixture, ColumnWithoutFieldIsRefused) {
    context.setInputDataModel(DataModel().field("a", "string").field("x", "integer"));
    std::vector<std::int64_t> positions = {99};
    int status = 0;
    // Column "x" does resolve, to position 1, yet `positions` keeps its single 99: one unresolved
    // column means that nothing at all is appended.
    EXPECT_EQ(peer.MapColumnsToFieldIndices(&status, {{"x", 1, 0}, {"unknown", 0, 0}}, positions),
              1u);
    EXPECT_EQ(positions, (std::vector<std::int64_t>{99}));
    ASSERT_EQ(peer.CollectedMessages().size(), 1u);
    EXPECT_EQ(peer.CollectedMessages()[0].code, Msg::InputFieldMissing);
    EXPECT_EQ(peer.CollectedMessages()[0].parameters, (std::vector<std::string>{"unknown"}));
}

TEST_F(InputFixture, UnreadableDataModelStopsTheMapping) {
    context.failDocument(Document::InputDataModel, Failure{8, 31});
    std::vector<std::int64_t> positions = {5};
    int status = 0;
    // The host's own result 8 is the answer, while the collected message has the general code for
    // an unreadable data model and no parameters.
    EXPECT_EQ(peer.MapColumnsToFieldIndices(&status, {{"a", 0, 0}}, positions), 8u);
    EXPECT_EQ(positions, (std::vector<std::int64_t>{5}));
    ASSERT_EQ(peer.CollectedMessages().size(), 1u);
    EXPECT_EQ(peer.CollectedMessages()[0].type, Msg::Error);
    EXPECT_EQ(peer.CollectedMessages()[0].code, Msg::DataModelUnreadable);
    EXPECT_TRUE(peer.CollectedMessages()[0].parameters.empty());
}

struct PartitionCase {
    const char* label;
    DataModel model;
    // The expected training, testing and validation partitions.
    PartitionDefinition expected[3];
};

// Builds a defined partition. The two numbers default to zero, so a case states just the one that
// belongs to its storage and the other is still compared as zero.
PartitionDefinition Defined(std::int32_t index, std::string name, std::int32_t storage,
                            std::string text, double real = 0.0, std::int64_t integer = 0) {
    PartitionDefinition p;
    p.defined = true;
    p.fieldIndex = index;
    p.fieldName = std::move(name);
    p.storage = storage;
    p.valueText = std::move(text);
    p.valueReal = real;
    p.valueInteger = integer;
    return p;
}

// Compares member by member, so a failure shows which one differs. The real values are compared
// exactly, which holds because numbers such as 0.5 and -2 have exact binary forms.
void ExpectPartition(const PartitionDefinition& actual, const PartitionDefinition& expected) {
    EXPECT_EQ(actual.defined, expected.defined);
    EXPECT_EQ(actual.fieldIndex, expected.fieldIndex);
    EXPECT_EQ(actual.fieldName, expected.fieldName);
    EXPECT_EQ(actual.storage, expected.storage);
    EXPECT_EQ(actual.valueText, expected.valueText);
    EXPECT_EQ(actual.valueReal, expected.valueReal);
    EXPECT_EQ(actual.valueInteger, expected.valueInteger);
}

TEST_F(InputFixture, PartitionsOfTheDataModel) {
    const PartitionDefinition none;
    // Each partition is looked up on its own across all partition fields. With p1 defining testing
    // and p2 training, training is found at index 2 and testing at index 0; the index counts the
    // ordinary field x between them too. Within one field the first value marked for the partition
    // counts, so "0.5" wins over "0.75". A string value fills the text alone, an integer also
    // valueInteger, and a real or date also valueReal.
    const std::vector<PartitionCase> cases = {
        {"no partition field",
         DataModel().field("a", "string").field("b", "integer"),
         {none, none, none}},
        {"integer field defining only training",
         DataModel()
             .field("a", "real")
             .field(
                 Field("p", "integer", "nominal", "partition").value("1", "training").value("2")),
         {Defined(1, "p", 1, "1", 0.0, 1), none, none}},
        {"string field defining all three",
         DataModel().field(Field("part", "string", "", "partition")
                               .value("Train", "training")
                               .value("Test", "testing")
                               .value("Valid", "validation")),
         {Defined(0, "part", 0, "Train"), Defined(0, "part", 0, "Test"),
          Defined(0, "part", 0, "Valid")}},
        {"real field; the first matching value counts",
         DataModel().field(Field("r", "real", "", "partition")
                               .value("0.5", "training")
                               .value("0.75", "training")
                               .value("-2", "validation")),
         {Defined(0, "r", 2, "0.5", 0.5), none, Defined(0, "r", 2, "-2", -2.0)}},
        {"two partition fields, the first defining only testing",
         DataModel()
             .field(Field("p1", "integer", "", "partition").value("3", "testing"))
             .field("x", "string")
             .field(Field("p2", "string", "", "partition").value("T", "training")),
         {Defined(2, "p2", 0, "T"), Defined(0, "p1", 1, "3", 0.0, 3), none}},
        {"role and partition names compare exactly",
         DataModel()
             .field(Field("p1", "integer", "", "Partition").value("1", "training"))
             .field(Field("p2", "integer", "", "partition").value("1", "Training")),
         {none, none, none}},
        {"date field read as a number",
         DataModel().field(Field("d", "date", "", "partition").value("19000", "training")),
         {Defined(0, "d", 3, "19000", 19000.0), none, none}},
    };
    for (const PartitionCase& c : cases) {
        SCOPED_TRACE(c.label);
        // One peer serves all the models, so the getters must go by the document set here and not
        // by one read in an earlier round.
        context.setInputDataModel(c.model);
        ExpectPartition(peer.GetTrainingPartition(), c.expected[0]);
        ExpectPartition(peer.GetTestingPartition(), c.expected[1]);
        ExpectPartition(peer.GetValidationPartition(), c.expected[2]);
    }
    EXPECT_TRUE(peer.CollectedMessages().empty());
}

TEST_F(InputFixture, PartitionValueThatDoesNotReadAsItsStorageIsRefused) {
    struct Case {
        const char* storage;
        const char* value;
        bool reads;
    };
    // The whole text has to read as a number of the field's storage. Integers take a minus sign
    // but no plus sign, blanks, decimal point or hexadecimal prefix, and 9223372036854775808 is
    // refused as one more than the largest 64-bit value. Reals take an exponent but neither a
    // decimal comma nor "nan". Dates and timestamps are read as plain numbers, so "2024-01-01"
    // fails, and a string accepts any text.
    const Case cases[] = {
        {"integer", "2", true},
        {"integer", "-3", true},
        {"integer", "1.0", false},
        {"integer", " 1", false},
        {"integer", "+1", false},
        {"integer", "1 ", false},
        {"integer", "", false},
        {"integer", "0x10", false},
        {"integer", "9223372036854775808", false},
        {"real", "0.5", true},
        {"real", "-1e3", true},
        {"real", "0,5", false},
        {"real", " 0.5", false},
        {"real", "nan", false},
        {"timestamp", "86400.5", true},
        {"date", "2024-01-01", false},
        {"string", " +1.0 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.storage) + " \"" + c.value + "\"");
        context.setInputDataModel(
            DataModel()
                .field("a", "real")
                .field(Field("p", c.storage, "", "partition").value(c.value, "training")));
        const PartitionDefinition training = peer.GetTrainingPartition();
        // An unreadable value still gives a defined partition: the getter does not judge the
        // value, CheckPartition does.
        ASSERT_TRUE(training.defined);
        // The peer is shared by all cases and its messages pile up, so the count is taken relative
        // to the one before the check.
        const std::size_t before = peer.CollectedMessages().size();
        EXPECT_EQ(peer.CheckPartition(training), c.reads ? 0u : 1u);
        const auto& messages = peer.CollectedMessages();
        // This must stop the test on a mismatch, because back() on an empty list is undefined.
        ASSERT_EQ(messages.size(), before + (c.reads ? 0u : 1u));
        if (!c.reads) {
            EXPECT_EQ(messages.back().type, Msg::Error);
            EXPECT_EQ(messages.back().code, Msg::DataModelUnreadable);
            EXPECT_EQ(messages.back().parameters, (std::vector<std::string>{"p", c.value}));
        }
    }
    // A partition that is not defined has no value to read and passes the check.
    EXPECT_EQ(peer.CheckPartition(PartitionDefinition{}), 0u);
}

TEST_F(InputFixture, UnreadableDataModelDefinesNoPartition) {
    context.failDocument(Document::InputDataModel, Failure{6, 1});
    const PartitionDefinition training = peer.GetTrainingPartition();
    // A failed read looks the same as a model without partition: not defined, index -1 and the
    // storage code for unknown names. Unlike the column mapping, the getter collects no message
    // for it.
    EXPECT_FALSE(training.defined);
    EXPECT_EQ(training.fieldIndex, -1);
    EXPECT_EQ(training.storage, 6);
    EXPECT_TRUE(peer.CollectedMessages().empty());
}

TEST_F(InputFixture, RecordsInAPartition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An undefined partition takes in the record whatever it holds. Index 5 lies beyond the
    // record's two fields.
    PartitionDefinition undefined;
    undefined.fieldIndex = 5;  // never read
    struct Case {
        const char* label;
        PartitionDefinition partition;
        FieldValue value;  // field 1 of the record
        bool in;
    };
    // The storage selects what is compared: valueInteger for 1, valueReal for 2 and 5, valueText
    // for 0. NULL lies in no defined partition, and an empty string is a value distinct from NULL.
    // NaN equals nothing, itself included, so a NaN partition value matches no record. Strings
    // must agree in case and length.
    const std::vector<Case> cases = {
        {"undefined", undefined, nullptr, true},
        {"integer equal", Defined(1, "p", 1, "2", 0.0, 2), 2, true},
        {"integer below", Defined(1, "p", 1, "2", 0.0, 2), 0, false},
        {"integer above", Defined(1, "p", 1, "2", 0.0, 2), 3, false},
        {"integer NULL", Defined(1, "p", 1, "2", 0.0, 2), nullptr, false},
        {"real equal", Defined(1, "p", 2, "0.5", 0.5), 0.5, true},
        {"real different", Defined(1, "p", 2, "0.5", 0.5), 0.25, false},
        {"real NULL", Defined(1, "p", 2, "0.5", 0.5), nullptr, false},
        {"real NaN record", Defined(1, "p", 2, "0.5", 0.5), nan, false},
        {"real NaN value", Defined(1, "p", 2, "nan", nan), nan, false},
        {"timestamp equal", Defined(1, "p", 5, "86400.5", 86400.5), 86400.5, true},
        {"string equal", Defined(1, "p", 0, "Train"), "Train", true},
        {"string other case", Defined(1, "p", 0, "Train"), "train", false},
        {"string longer", Defined(1, "p", 0, "Train"), "Train ", false},
        {"string NULL", Defined(1, "p", 0, "Train"), nullptr, false},
        {"empty string", Defined(1, "p", 0, ""), "", true},
        {"empty string against NULL", Defined(1, "p", 0, ""), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The value under test is field 1, behind a filler, so reading the first field instead of
        // fieldIndex would show.
        auto record = FirstRecord({Row{"x", c.value}});
        EXPECT_EQ(CorvanePeer::RowInPartition(c.partition, record.get()), c.in);
    }
    EXPECT_TRUE(context.iteratorFaults().empty());
}

TEST_F(InputFixture, UnreadablePartitionValuesRaise) {
    // A numeric value that is not 8 bytes wide.
    for (const std::int32_t storage : {1, 2, 4}) {
        auto record = FirstRecord({Row{FieldValue::bytes("abcd")}});
        EXPECT_THROW(
            CorvanePeer::RowInPartition(Defined(0, "p", storage, "1", 1.0, 1), record.get()),
            DataHelperException)
            << storage;
    }
    // A read the host fails carries its result and status word.
    for (const std::int32_t storage : {0, 1, 2}) {
        auto record = FirstRecord({Row{"1"}});
        context.failFieldValue(0, 0, Failure{4, 777});
        try {
            CorvanePeer::RowInPartition(Defined(0, "p", storage, "1", 1.0, 1), record.get());
            // The checks sit in the handler, so without this line a call that returns normally
            // would let the test pass.
            ADD_FAILURE() << "no exception for storage " << storage;
        } catch (const DataHelperException& e) {
            EXPECT_EQ(e.result(), 4u);
            EXPECT_EQ(e.status(), 777);
        }
        // Lifts the forced failure before the next storage is tried.
        context.failFieldValue(0, 0, Failure{});
    }
}

}  // namespace
