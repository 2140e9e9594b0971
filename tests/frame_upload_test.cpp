// Copying the host's input records into a table of the simulator: the
// table, the partition filters of builders and appliers, the binding of every
// storage code, failures, cancelling, and that the table goes with its
// collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/corvane_connection.h"
#include "frame/corvane_peer.h"
#include "frame/messages.h"
#include "odbc/odbc.h"
#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace {

using testhost::DataModel;
using testhost::Document;
using testhost::Failure;
using testhost::Field;
using testhost::FieldValue;
using Record = testhost::Row;
using Stored = std::vector<sim::Cell>;  // a row of the upload table, as text or NULL

// Raises the upload entry point and its scope type to public so that tests can call them directly.
// UploadTrainingData needs no such line to be called on a Peer.
class Peer : public CorvanePeer {
public:
    using CorvanePeer::CorvanePeer;
    ~Peer() noexcept override = default;  // held by a test fixture
    using CorvanePeer::UploadRecords;
    using CorvanePeer::UploadScope;
    // An inert answer, since these tests drive the upload themselves and never run a step.
    unsigned ExecuteStep(QXIterator*, QXProgress*, int*) override { return 0; }
};

// What one Upload call leaves to check. The rows are a copy, because the table itself is gone by
// the time the caller sees them.
struct Outcome {
    // 0 is success. Other values are handed on as the upload gave them, for example 7 from a
    // failed document or a hook, and 12 after a cancel.
    unsigned result = 0;
    // Filled by the upload through a reference. It keeps the name after the drop, so the absence
    // of the table can still be checked.
    std::string table;
    std::vector<Stored> rows;  // what the table held before its collector went
};

// Makes a cell that holds text. T("") is an empty text and compares unequal to kNull, a difference
// the storage code test relies on.
sim::Cell T(const char* text) {
    return std::string(text);
}
const sim::Cell kNull = std::nullopt;

// Gives each test its own simulated database, connection, host and peer. Within one test they are
// shared by all its uploads, so messages, statement log and read counters grow from one upload to
// the next. Tests with several rounds therefore compare against a count taken before the round, or
// clear the log.
class UploadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Data source names are short (at most 32 characters).
        static int databases = 0;
        // The counter is static because the fixture is built anew for each test. The names run
        // UPLOAD_1, UPLOAD_2 and so on, so no two tests of one run share a data source.
        const std::string dsn = "UPLOAD_" + std::to_string(++databases);
        db = std::make_unique<sim::SimDatabase>(
            sim::SimDatabase::create(dsn, sim::Kind::Corvane, "3.0.2"));
        // A failed connect ends SetUp here and the test body is skipped, but TearDown still runs.
        const odbc::Diagnostic connected = conn.Connect(db->dsn(), "tester", "", "");
        ASSERT_TRUE(connected.ok) << connected.message;
        // Whatever a test leaves behind, the tables it created must be gone
        // once their collector is.
        baseline = db->control().userObjects();
    }

    // Runs after the test body, so collectors local to a test have already been destroyed, while
    // the connection is still a live member. The check on db covers a SetUp that ended before the
    // database was made.
    void TearDown() override {
        if (db) {
            EXPECT_EQ(db->control().userObjects(), baseline);
        }
    }

    // Uploads `columns` of the scripted records with a collector of its own,
    // reads the table back, then lets the collector go.
    Outcome Upload(const std::vector<odbc::ColumnInfo>& columns,
                   Peer::UploadScope scope = Peer::UploadScope::TrainingPartition,
                   const Peer::RecordHook& perRecord = {}) {
        // The inner block sets the order: upload, read the table back, then destroy the collector.
        // Reading after the block would find no table. An exception from the upload skips the rest
        // of this method, so a test that expects one has to manage its own collector.
        Outcome outcome;
        {
            odbc::GarbageCollector collector(conn.connection);
            outcome.result = peer.UploadRecords(conn, outcome.table, collector, columns, Iterator(),
                                                scope, perRecord);
            // After a failed create the table does not exist, and querying it would be an error of
            // its own. The rows then stay empty, which looks the same as an empty table, so tests
            // also check the result.
            if (!outcome.table.empty() && db->control().exists(outcome.table)) {
                // Ordering by rowid gives the rows in the order they were inserted, so tests can
                // compare whole lists against the order of the records.
                outcome.rows =
                    db->control().query("SELECT * FROM \"" + outcome.table + "\" ORDER BY rowid");
            }
        }
        // The collector's destructor has run at this point, so this check holds for every test
        // that uses Upload, failed uploads included.
        EXPECT_FALSE(db->control().exists(outcome.table)) << outcome.table;
        return outcome;
    }

    // Fetches an iterator over input 0 through the context's function table. The check is an
    // EXPECT because a fatal ASSERT cannot be used in a function that returns a value; after a
    // failure the caller gets whatever the pointer then holds, null if nothing set it.
    QXIterator* Iterator() {
        QXIterator* iterator = nullptr;
        int status = 0;
        QXContext* table = context.context();
        EXPECT_EQ(table->getInputIterator(table->handle, 0, &iterator, &status), 0u);
        return iterator;
    }

    // The collected messages as (type, code).
    std::vector<std::pair<int, int>> Codes() const {
        // Lists everything the peer has collected since the test began, not just the last upload.
        // Comparing the whole list is therefore only meaningful after the first upload of a test.
        std::vector<std::pair<int, int>> codes;
        for (const auto& m : peer.CollectedMessages()) {
            codes.emplace_back(m.type, m.code);
        }
        return codes;
    }

    // Counts logged statements that contain the text, matching case exactly. The count covers the
    // log since the database was created or clearLog was last called.
    std::size_t StatementsLike(const std::string& text) {
        const std::vector<std::string> statements = db->control().statements();
        // count_if gives a signed count; the cast lets tests compare it with unsigned literals
        // without a sign mismatch.
        return static_cast<std::size_t>(
            std::count_if(statements.begin(), statements.end(),
                          [&](const std::string& s) { return s.find(text) != std::string::npos; }));
    }

    // Members are built in this order and destroyed in reverse. The database comes first so that
    // it outlives the connection, and host and context precede the peer because its initializer
    // uses both.
    std::unique_ptr<sim::SimDatabase> db;
    testhost::TestHost host;
    testhost::TestComponent context{host};
    Peer peer{context.context(), host.table()};
    CorvaneConnection conn;
    // Taken after the connect, so objects that exist by then are not counted as left behind by the
    // test.
    std::vector<sim::DbObject> baseline;
};

// The pairs follow the order of Codes(): type first, then code. A failed statement is reported as
// these two messages, the general one before the one with the database's details.
const std::pair<int, int> kUploadFailed{Msg::Error, Msg::UploadFailed};
const std::pair<int, int> kDatabaseError{Msg::Error, Msg::DatabaseError};

// No records are scripted, yet the table must still be created and its name returned, so later
// steps can query it like any other.
TEST_F(UploadFixture, EmptyInputGivesAnEmptyTable) {
    context.setInputDataModel(DataModel().field("a", "string").field("b", "integer"));
    const Outcome outcome = Upload({{"a", 0, 0, 10}, {"b", 1, 0, 0}});
    EXPECT_EQ(outcome.result, 0u);
    EXPECT_FALSE(outcome.table.empty());
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(StatementsLike("CREATE TABLE"), 1u);
    EXPECT_TRUE(peer.CollectedMessages().empty());
    EXPECT_NE(peer.GetDataHelper(), nullptr);
}

// A null iterator counts as no input, not as a failure. Upload always passes a real iterator, so
// this test calls the peer itself and must look at the table while its own collector is alive.
TEST_F(UploadFixture, NullIteratorGivesAnEmptyTable) {
    context.setInputDataModel(DataModel().field("a", "string"));
    odbc::GarbageCollector collector(conn.connection);
    std::string table;
    EXPECT_EQ(peer.UploadTrainingData(conn, table, collector, {{"a", 0, 0, 1}}, nullptr), 0u);
    EXPECT_TRUE(db->control().exists(table));
    EXPECT_TRUE(db->control().query("SELECT * FROM \"" + table + "\"").empty());
}

// Every storage code, NULLs among them, with the columns in another order
// than the fields: each column takes its value from its own field.
TEST_F(UploadFixture, EveryStorageCodeIsBound) {
    context.setInputDataModel(DataModel()
                                  .field("s", "string")
                                  .field("i", "integer")
                                  .field("r", "real")
                                  .field("d", "date")
                                  .field("t", "time")
                                  .field("ts", "timestamp")
                                  .field("o", "blob"));
    // Dates are days and times are seconds, both from zero at 1970-01-01: 19000 days is
    // 2022-01-08, 3600 seconds is 01:00:00, and 86400 seconds as a timestamp is 1970-01-02
    // 00:00:00. The third record's zeros must come out as real values, not as NULL.
    context.setRecords({
        Record{"text", 42, 0.5, 19000.0, 3600.0, 86400.0, "ignored"},
        Record{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        Record{"", -7, -1.25, 0.0, 0.0, 0.0, 5},
    });
    // The second number of a column is its storage code, from 0 for string to 6 for blob, and not
    // the position of its field. The last is the text width, used by strings only.
    const Outcome outcome = Upload({{"o", 6, 0, 0},
                                    {"ts", 5, 0, 0},
                                    {"t", 4, 0, 0},
                                    {"d", 3, 0, 0},
                                    {"r", 2, 0, 0},
                                    {"i", 1, 0, 0},
                                    {"s", 0, 0, 4}});
    ASSERT_EQ(outcome.result, 0u);
    // The blob column is NULL in every row, although two of the records hold a value there. The
    // empty string of the third record stays an empty text, distinct from the NULL in the second.
    const std::vector<Stored> expected = {
        {kNull, T("1970-01-02 00:00:00"), T("01:00:00"), T("2022-01-08"), T("0.5"), T("42"),
         T("text")},
        {kNull, kNull, kNull, kNull, kNull, kNull, kNull},
        {kNull, T("1970-01-01 00:00:00"), T("00:00:00"), T("1970-01-01"), T("-1.25"), T("-7"),
         T("")},
    };
    EXPECT_EQ(outcome.rows, expected);
    EXPECT_TRUE(peer.CollectedMessages().empty());
}

struct FilterCase {
    const char* label;
    DataModel model;  // field 0 "v" (integer), field 1 the partition field
    Peer::UploadScope scope;
    std::vector<std::int64_t> uploaded;  // the "v" values that reach the table
};

// Records carry their number in "v" and a partition value in "p".
TEST_F(UploadFixture, PartitionFilters) {
    using Scope = Peer::UploadScope;
    // Keeps "v" at position 0 and the partition field at position 1. Without the partition role, a
    // field named "p" is plain data and filters nothing.
    auto model = [](Field partition) {
        return DataModel().field("v", "integer").field(std::move(partition));
    };
    const Field trainingOnly = Field("p", "integer", "", "partition").value("1", "training");
    const Field trainAndTest =
        Field("p", "integer", "", "partition").value("1", "training").value("2", "testing");
    const Field allThree = Field("p", "integer", "", "partition")
                               .value("1", "training")
                               .value("2", "testing")
                               .value("3", "validation");
    // With the partition values listed below, a builder keeps only the training value 1, found at
    // records 0 and 3. An applier filters only once all three partitions are defined: it then
    // keeps values 1, 2 and 3, records 0 to 3, and drops NULL and 4. With two defined it keeps all
    // six.
    const std::vector<FilterCase> cases = {
        {"builder, no partition field",
         model(Field("p", "integer")),
         Scope::TrainingPartition,
         {0, 1, 2, 3, 4, 5}},
        {"applier, no partition field",
         model(Field("p", "integer")),
         Scope::AnyPartition,
         {0, 1, 2, 3, 4, 5}},
        {"builder, training value 1", model(trainingOnly), Scope::TrainingPartition, {0, 3}},
        {"builder, all three defined", model(allThree), Scope::TrainingPartition, {0, 3}},
        {"applier, training and testing defined",
         model(trainAndTest),
         Scope::AnyPartition,
         {0, 1, 2, 3, 4, 5}},
        {"applier, all three defined", model(allThree), Scope::AnyPartition, {0, 1, 2, 3}},
    };
    // p: 1 training, 2 testing, 3 validation, then NULL and 4 (in none).
    const std::vector<FieldValue> partitions = {1, 2, 3, 1, nullptr, 4};
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.label);
        context.setInputDataModel(c.model);
        std::vector<Record> records;
        for (std::size_t v = 0; v < partitions.size(); ++v) {
            records.push_back(Record{static_cast<std::int64_t>(v), partitions[v]});
        }
        context.setRecords(records);
        // Only "v" is a column of the table, so the filter has to read "p" from the record itself
        // and not from the uploaded columns.
        const Outcome outcome = Upload({{"v", 1, 0, 0}}, c.scope);
        ASSERT_EQ(outcome.result, 0u);
        std::vector<Stored> expected;
        for (const std::int64_t v : c.uploaded) {
            expected.push_back({std::to_string(v)});
        }
        EXPECT_EQ(outcome.rows, expected);
    }
    // Leaving records out is normal work, so none of the uploads above may have produced a
    // message.
    EXPECT_TRUE(peer.CollectedMessages().empty());
}

// Only records 0 and 4 match. Another case, a trailing space and a NULL each keep a record out, so
// the comparison neither folds case nor trims.
TEST_F(UploadFixture, StringPartitionComparesExactly) {
    context.setInputDataModel(
        DataModel()
            .field("v", "integer")
            .field(Field("p", "string", "", "partition").value("Train", "training")));
    context.setRecords({Record{0, "Train"}, Record{1, "train"}, Record{2, nullptr},
                        Record{3, "Train "}, Record{4, "Train"}});
    // Here the partition field is also a column: filtering by it does not stop it from being
    // stored.
    const Outcome outcome = Upload({{"v", 1, 0, 0}, {"p", 0, 0, 5}});
    ASSERT_EQ(outcome.result, 0u);
    EXPECT_EQ(outcome.rows, (std::vector<Stored>{{T("0"), T("Train")}, {T("4"), T("Train")}}));
}

TEST_F(UploadFixture, RowsGoInBatches) {
    context.setInputDataModel(DataModel().field("v", "integer"));
    std::vector<Record> records;
    for (int v = 0; v < 2500; ++v) {
        records.push_back(Record{v});
    }
    context.setRecords(records);
    const Outcome outcome = Upload({{"v", 1, 0, 0}});
    ASSERT_EQ(outcome.result, 0u);
    ASSERT_EQ(outcome.rows.size(), 2500u);
    // The last row shows that the remainder after the last full batch is sent too.
    EXPECT_EQ(outcome.rows.back(), (Stored{T("2499")}));
    // At most three statements for 2500 rows means that one INSERT carries at least 834 rows on
    // average; sending row by row would log 2500.
    EXPECT_LE(StatementsLike("INSERT"), 3u);
}

TEST_F(UploadFixture, TableCreation) {
    context.setInputDataModel(DataModel().field("a", "string"));
    context.setRecords({Record{"x"}});

    // The rule hits the create statement. Its state, code and text come back as the message
    // parameters in the order code, state, text.
    db->control().failOn("CREATE TABLE", "42S01", -601, "cannot create");
    Outcome outcome = Upload({{"a", 0, 0, 1}});
    EXPECT_EQ(outcome.result, 1u);
    EXPECT_EQ(Codes(), (std::vector<std::pair<int, int>>{kUploadFailed, kDatabaseError}));
    EXPECT_EQ(peer.CollectedMessages()[1].parameters,
              (std::vector<std::string>{"-601", "42S01", "cannot create"}));
    // Registered before the create: the collector drops whatever a failed
    // create may have left (here nothing, which it ignores); no record was read.
    EXPECT_EQ(StatementsLike("DROP TABLE"), 1u);
    EXPECT_EQ(context.nextCalls(), 0u);

    // The failing rule has to go first, or the second create would fail as well.
    db->control().clearRules();
    db->control().warnOn("CREATE TABLE", "01000", 5, "created with notes");
    const std::size_t before = peer.CollectedMessages().size();
    // A warning on the create is reported but does not stop the upload: the result is 0 and the
    // record arrives.
    outcome = Upload({{"a", 0, 0, 1}});
    EXPECT_EQ(outcome.result, 0u);
    ASSERT_EQ(peer.CollectedMessages().size(), before + 1);
    EXPECT_EQ(peer.CollectedMessages().back().type, Msg::Warning);
    EXPECT_EQ(peer.CollectedMessages().back().code, Msg::DatabaseWarning);
    EXPECT_EQ(outcome.rows, (std::vector<Stored>{{T("x")}}));
}

TEST_F(UploadFixture, UnreadableDataModelKeepsTheEmptyTableRegistered) {
    // The first number of the failure, 7, is what the upload returns, where a database failure
    // returns 1.
    context.failDocument(Document::InputDataModel, Failure{7, 70});
    context.setRecords({Record{"x"}});
    const Outcome outcome = Upload({{"a", 0, 0, 1}});
    EXPECT_EQ(outcome.result, 7u);
    EXPECT_EQ(Codes(), (std::vector<std::pair<int, int>>{{Msg::Error, Msg::DataModelUnreadable}}));
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(StatementsLike("DROP TABLE"), 1u);
}

// A column that names no field of the data model (a weight field appended by
// name) is refused naming it, never read from another field.
TEST_F(UploadFixture, ColumnWithoutFieldIsRefused) {
    context.setInputDataModel(DataModel().field("a", "string").field("w", "real"));
    context.setRecords({Record{"x", 1.5}});
    // "weight" matches no field by name, and its storage code 2 fits the real field "w", which
    // must not be taken in its place. The refusal comes before any record is read.
    const Outcome outcome = Upload({{"a", 0, 0, 1}, {"weight", 2, 0, 0}});
    EXPECT_EQ(outcome.result, 1u);
    EXPECT_EQ(Codes(), (std::vector<std::pair<int, int>>{{Msg::Error, Msg::InputFieldMissing}}));
    EXPECT_EQ(peer.CollectedMessages()[0].parameters, (std::vector<std::string>{"weight"}));
    EXPECT_TRUE(outcome.rows.empty());
    EXPECT_EQ(context.nextCalls(), 0u);
}

// The per-record hook runs once per copied record, with that record current,
// and a non-zero answer ends the upload with that answer.
TEST_F(UploadFixture, PerRecordHook) {
    struct Case {
        const char* label;
        unsigned stopWith;  // answered at the second copied record; 0 never
        unsigned result;
        std::vector<std::int64_t> seen;
    };
    // Record 2 is not in the training partition, so the hook never sees it. In the second case it
    // answers 7 at its second call, made for record 3, so record 4 is never reached.
    const Case cases[] = {
        {"every copied record", 0, 0, {1, 3, 4}},
        {"stopped", 7, 7, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        context.setInputDataModel(
            DataModel()
                .field("v", "integer")
                .field(Field("p", "string", "", "partition").value("T", "training")));
        context.setRecords({Record{1, "T"}, Record{2, "x"}, Record{3, "T"}, Record{4, "T"}});
        std::vector<std::int64_t> seen;
        const Outcome outcome =
            Upload({{"v", 1, 0, 0}}, Peer::UploadScope::TrainingPartition, [&](DataHelper* record) {
                // Position 0 is "v" in the data model. Reading it from inside the hook proves
                // which record is current at that moment.
                std::int64_t value = 0;
                EXPECT_TRUE(record->getInputInteger(0, value));
                seen.push_back(value);
                // The value has already been added, so size 2 means the second copied record. The
                // 0u matches the unsigned type of stopWith.
                return seen.size() == 2 ? c.stopWith : 0u;
            });
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(seen, c.seen);
    }
}

// A batch that fails while records are still coming (the first full batch),
// and the last batch that fails at the closing flush: both are a failed
// insert.
TEST_F(UploadFixture, FailedInsertsAreReported) {
    struct Case {
        const char* label;
        int records;
        std::size_t nextCalls;  // records read before the upload stopped
    };
    // The batch size is asked of the insert class for this very column list, so the expected
    // counts follow if that size changes.
    const int batch = static_cast<int>(odbc::Insert::batchRowsFor({{"v", 1, 0, 0}}));
    // With one and a half batches the insert fails as soon as the batch fills, after exactly that
    // many reads. With 5 records nothing is sent until the input ends, and finding the end takes a
    // sixth read.
    for (const Case& c : {Case{"batch", batch + batch / 2, static_cast<std::size_t>(batch)},
                          Case{"flush", 5, 6}}) {
        SCOPED_TRACE(c.label);
        context.setInputDataModel(DataModel().field("v", "integer"));
        std::vector<Record> records;
        for (int v = 0; v < c.records; ++v) {
            records.push_back(Record{v});
        }
        context.setRecords(records);
        // Removes the rule of the round before, so that one failing rule is in force in each
        // round.
        db->control().clearRules();
        db->control().failOn("INSERT", "23000", -803, "duplicate");
        const std::size_t nextsBefore = context.nextCalls();
        const std::size_t messagesBefore = peer.CollectedMessages().size();

        const Outcome outcome = Upload({{"v", 1, 0, 0}});
        EXPECT_EQ(outcome.result, 1u);
        EXPECT_EQ(context.nextCalls() - nextsBefore, c.nextCalls);
        // Fatal, because the lines below index into the two new messages.
        ASSERT_EQ(peer.CollectedMessages().size(), messagesBefore + 2);
        EXPECT_EQ(peer.CollectedMessages()[messagesBefore].code, Msg::UploadFailed);
        EXPECT_EQ(peer.CollectedMessages()[messagesBefore + 1].code, Msg::DatabaseError);
        EXPECT_EQ(peer.CollectedMessages()[messagesBefore + 1].parameters,
                  (std::vector<std::string>{"-803", "23000", "duplicate"}));
    }
}

// The flag is read after every record, also after one the filter leaves out.
TEST_F(UploadFixture, CancelStopsAfterTheCurrentRecord) {
    struct Case {
        const char* label;
        const char* trainingValue;  // the records hold 1
        std::size_t cancelAfter;
    };
    // With training value 9 every record holding 1 is filtered out, so the second round shows that
    // the cancel is noticed even when nothing is ever queued.
    for (const Case& c : {Case{"inserted records", "1", 3}, Case{"filtered records", "9", 2}}) {
        SCOPED_TRACE(c.label);
        context.setInputDataModel(DataModel().field(
            Field("p", "integer", "", "partition").value(c.trainingValue, "training")));
        context.setRecords(std::vector<Record>(20, Record{1}));
        // Without the reset the flag raised in the first round would end the second at once.
        context.resetCancel();
        const std::size_t deliveredBefore = context.recordsDelivered();
        // The limit is an absolute number of delivered records, and the counter runs on between
        // rounds, so the earlier count is added.
        context.cancelAfterRecords(deliveredBefore + c.cancelAfter);
        const std::size_t messagesBefore = peer.CollectedMessages().size();
        const Outcome outcome = Upload({{"p", 1, 0, 0}});
        // A cancel has its own result, 12, and adds no message, unlike a failure.
        EXPECT_EQ(outcome.result, 12u);
        const std::size_t delivered = context.recordsDelivered() - deliveredBefore;
        // One record beyond the cancel point is tolerated: a cancel after 3 may see 3 or 4
        // delivered, but never the whole input of 20.
        EXPECT_GE(delivered, c.cancelAfter);
        EXPECT_LE(delivered, c.cancelAfter + 1);
        EXPECT_EQ(peer.CollectedMessages().size(), messagesBefore);
        // The queued rows are abandoned, not sent after the cancel.
        EXPECT_TRUE(outcome.rows.empty());
        EXPECT_EQ(StatementsLike("INSERT"), 0u);
    }
}

// A text longer than its column is refused before it is sent, naming the
// field: 4000 characters without a value list, the longest listed value but
// at least 256 with one.
TEST_F(UploadFixture, TextsLongerThanTheirColumnAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t width;
        std::string text;
        bool fits;
    };
    // One character that takes two bytes in UTF-8. The 4000 of them fill 8000 bytes and must still
    // fit, which shows that the limit counts characters and not bytes.
    const std::string twoBytes = "\u00e9";
    std::string at4000;
    for (int i = 0; i < 4000; ++i) {
        at4000 += twoBytes;
    }
    // Width 0 stands for a field without a value list. Width 3 still accepts 256 characters
    // because of the lower bound, while 5000 is above it and applies as given.
    const Case cases[] = {
        {"no value list, 4000 characters", 0, at4000, true},
        {"no value list, 4001 characters", 0, at4000 + "x", false},
        {"short list, 256 characters", 3, std::string(256, 'v'), true},
        {"short list, 257 characters", 3, std::string(257, 'v'), false},
        {"long list, its width", 5000, std::string(5000, 'w'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context.setInputDataModel(DataModel().field("note", "string"));
        // The short text goes first, so a good row is already queued when the long one is refused.
        // The zero INSERT count below shows that this row is not sent either.
        context.setRecords({Record{"short"}, Record{c.text}});
        // Earlier rounds that fit have logged INSERT statements, which would spoil the zero count
        // of a refused one.
        db->control().clearLog();
        const std::size_t before = peer.CollectedMessages().size();
        const Outcome outcome = Upload({{"note", 0, 0, c.width}});
        if (c.fits) {
            EXPECT_EQ(outcome.result, 0u);
            EXPECT_EQ(outcome.rows, (std::vector<Stored>{{T("short")}, {c.text}}));
            EXPECT_EQ(peer.CollectedMessages().size(), before);
            continue;
        }
        EXPECT_EQ(outcome.result, 1u);
        EXPECT_EQ(StatementsLike("INSERT"), 0u);
        ASSERT_EQ(peer.CollectedMessages().size(), before + 2);
        EXPECT_EQ(peer.CollectedMessages()[before].code, Msg::UploadFailed);
        const auto& reported = peer.CollectedMessages()[before + 1];
        EXPECT_EQ(reported.code, Msg::DatabaseError);
        ASSERT_EQ(reported.parameters.size(), 3u);
        EXPECT_EQ(reported.parameters[1], "22001");
        // The message gives the actual length: 4001 for the case without a list, 257 for the short
        // list. Only this part of the text is compared.
        EXPECT_NE(
            reported.parameters[2].find("field note has " +
                                        std::to_string(c.width == 0 ? 4001 : 257) + " characters"),
            std::string::npos)
            << reported.parameters[2];
    }
}

// The second record delivers four raw bytes for an integer field. That raises an exception instead
// of returning a result code, so the caller has to be ready for both.
TEST_F(UploadFixture, NumbersOfAnotherWidthRaise) {
    context.setInputDataModel(DataModel().field("i", "integer"));
    context.setRecords({Record{1}, Record{FieldValue::bytes("four")}});
    // Declared outside the block so that the name outlives the collector and the final check can
    // still use it.
    std::string table;
    {
        odbc::GarbageCollector collector(conn.connection);
        EXPECT_THROW(peer.UploadTrainingData(conn, table, collector, {{"i", 1, 0, 0}}, Iterator()),
                     DataHelperException);
        // The exception alone does not remove the table. It remains as long as the collector lives
        // and goes when the block ends.
        EXPECT_TRUE(db->control().exists(table));
    }
    EXPECT_FALSE(db->control().exists(table));
}

}  // namespace
