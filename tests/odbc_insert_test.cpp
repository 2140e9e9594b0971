// Inserts of the odbc layer: every storage code there and back, batches,
// failing rows, transactions and conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "qxcomserv.h"
#include "support/odbc_fixture.h"

namespace {

using odbc::ColumnInfo;
using odbctest::DriverTest;

// Sends rows through odbc::Insert and reads them back to compare. create makes a table and keeps
// its plain name in the member, from which insertText builds the INSERT, so name has to be set
// first. Values are set column by column; insert(true) queues the row and sends a batch once it is
// full, flush sends the remainder, and insert(false) sends at once inside a transaction that
// commit makes lasting. Results come back as text through rows and count, or typed through
// odbc::Select and valueOf.
class OdbcInsert : public DriverTest {
protected:
    // Creates a table for the columns and answers its quoted name.
    std::string create(const std::vector<ColumnInfo>& columns) {
        name = table();
        exec(connection.createTableSQL(name, columns));
        // The quoted form is for SQL written out in the tests; createTableSQL and InsertSQLHelper
        // are given the plain name.
        return connection.quoteTableIdentifier(name);
    }
    // Names the columns in the order of the vector, so parameter n of the insert belongs to
    // columns[n].
    std::string insertText(const std::vector<ColumnInfo>& columns) {
        return odbc::InsertSQLHelper(connection, name).addColumns(columns).getText();
    }
    std::int64_t count(const std::string& quoted) {
        std::vector<std::string> r = rows("SELECT COUNT(*) FROM " + quoted);
        // A result that is not exactly one row gives -1, which cannot be mistaken for the 0 of an
        // empty table.
        return r.size() == 1 ? std::stoll(r[0]) : -1;
    }
    std::string name;
};
ODBC_DRIVER_TEST_SUITE(OdbcInsert);

// One value of a row: NULL, a text or a number (all numeric codes travel as double
// here, integers are compared exactly through their own field).
struct Value {
    bool null = true;
    std::string text;
    // Kept apart from real because a double cannot hold every 64-bit integer: 9223372036854775807
    // would become 9223372036854775808.
    std::int64_t integer = 0;
    double real = 0.0;
};

// Reads one field of a fetched row according to its storage code. A null pointer means NULL and
// leaves the defaults; code 1 fills integer, codes 2 to 5 fill real and the others fill text.
Value valueOf(DataHelper& row, std::size_t column, std::uint32_t code) {
    void* p = nullptr;
    std::size_t size = 0;
    int status = 0;
    row.getRecordValue(column, &p, &size, &status);
    Value v;
    if (p == nullptr) {
        return v;
    }
    v.null = false;
    if (code == odbc::StorageInteger) {
        // The field comes as an untyped pointer, so the bytes are copied out, which needs no
        // particular alignment.
        std::memcpy(&v.integer, p, sizeof v.integer);
    } else if (code >= odbc::StorageReal && code <= odbc::StorageTimestamp) {
        std::memcpy(&v.real, p, sizeof v.real);
    } else {
        // The length comes from size and not from a terminating zero. An empty text has a pointer
        // with size 0 and so stays distinct from NULL.
        v.text.assign(static_cast<const char*>(p), size);
    }
    return v;
}

TEST_P(OdbcInsert, EveryStorageCodeThereAndBack) {
    const std::vector<ColumnInfo> columns = {
        {"id", 1, 0}, {"s", 0, 0},  {"i", 1, 0},  {"r", 2, 0},
        {"d", 3, 0},  {"t", 4, 0},  {"ts", 5, 0}, {"o", 6, 0},
    };
    const std::string t = create(columns);
    struct Row {
        std::string s;
        std::int64_t i;
        // Dates are days from 1970-01-01, times are seconds from midnight and timestamps are
        // seconds from the start of 1970. So 18263 is 2020-01-02, 3723 is 01:02:03 and
        // 1577934245.5 is 2020-01-02 03:04:05.5.
        double r, d, tm, ts;
    };
    // Mostly limits: both ends of the 64-bit integers, the smallest positive double 5e-324, the
    // dates 0001-01-01 (-719162) and 9999-12-31 (2932896), the last second of the year 9999, and
    // moments before 1970. The texts hold quotes, separators and multi-byte characters.
    const std::vector<Row> data = {
        {"plain", 0, 0.0, 0.0, 0.0, 0.0},
        {"", std::numeric_limits<std::int64_t>::max(), 0.1, 18263.0, 3723.0, 1577934245.5},
        {"quote ' \" ; , =", std::numeric_limits<std::int64_t>::min(), -1e300, -1.0, 86399.0, -1.0},
        {"grüße, 日本", -1, 5e-324, -719162.0, 1.0, 253402300799.0},
        // The longest text the column holds: its declared size, at least 256.
        {std::string(256, 'w'), 42, 123456789.125, 2932896.0, 43200.0, 0.25},
    };
    {
        odbc::Insert insert(connection, insertText(columns), columns);
        // The id counts the rows and is the sort key of the read below, which pairs row n with
        // data[n].
        std::int64_t id = 0;
        for (const Row& r : data) {
            insert.setInteger(0, id++);
            insert.setString(1, r.s);
            insert.setInteger(2, r.i);
            insert.setReal(3, r.r);
            insert.setDate(4, r.d);
            insert.setTime(5, r.tm);
            insert.setDatetime(6, r.ts);
            // Column o has code 6, for which the insert keeps no value; the text set here must
            // come back as NULL.
            insert.setString(7, "never stored");
            odbc::Diagnostic d = insert.insert(true);
            ASSERT_TRUE(d.ok) << d.state << " " << d.message;
        }
        // Values do not carry over from one row to the next, so setting the id alone leaves the
        // other columns NULL.
        insert.setInteger(0, id++);  // the rest NULL
        ASSERT_TRUE(insert.insert(true).ok);
        insert.setInteger(0, id++);
        for (std::size_t c = 1; c < columns.size(); ++c) {  // all NULL, set explicitly
            // A value is set first to show that setNull replaces it within the same row.
            insert.setString(c, "x");
            insert.setNull(c);
        }
        ASSERT_TRUE(insert.insert(true).ok);
        // The five data rows and the two NULL rows are all still queued, so nothing has reached
        // the table before the flush.
        EXPECT_EQ(insert.pendingRows(), data.size() + 2);
        odbc::Diagnostic d = insert.flush();
        ASSERT_TRUE(d.ok) << d.state << " " << d.message;
        EXPECT_EQ(insert.pendingRows(), 0u);
    }
    std::vector<std::uint32_t> codes;
    for (const ColumnInfo& c : columns) {
        codes.push_back(c.storage);
    }
    odbc::Select select(connection, "SELECT * FROM " + t + " ORDER BY id");
    DataHelper out(nullptr, true);
    for (std::size_t n = 0; n < data.size() + 2; ++n) {
        odbc::Diagnostic d = select.fetch(codes, out);
        ASSERT_TRUE(d.ok && d.row) << n << ": " << d.state << " " << d.message;
        // Rows 0 to 4 are compared with data; rows 5 and 6 are the two that hold nothing but their
        // id.
        if (n < data.size()) {
            const Row& r = data[n];
            EXPECT_EQ(valueOf(out, 1, 0).text, r.s) << n;
            EXPECT_EQ(valueOf(out, 2, 1).integer, r.i) << n;
            EXPECT_EQ(valueOf(out, 3, 2).real, r.r) << n;
            EXPECT_EQ(valueOf(out, 4, 3).real, r.d) << n;
            EXPECT_EQ(valueOf(out, 5, 4).real, r.tm) << n;
            EXPECT_EQ(valueOf(out, 6, 5).real, r.ts) << n;
            // Needed besides the comparisons above: a NULL leaves text empty and numbers 0, so the
            // empty string and the zeros in data would match a NULL as well.
            for (std::size_t c = 1; c <= 6; ++c) {
                EXPECT_FALSE(valueOf(out, c, codes[c]).null) << n << " " << c;
            }
        } else {
            for (std::size_t c = 1; c <= 6; ++c) {
                EXPECT_TRUE(valueOf(out, c, codes[c]).null) << n << " " << c;
            }
        }
        EXPECT_TRUE(valueOf(out, 7, 6).null) << n;  // code 6 is always NULL
    }
    EXPECT_FALSE(select.fetch(codes, out).row);
}

TEST_P(OdbcInsert, BatchesLoseAndRepeatNothing) {
    const std::vector<ColumnInfo> columns = {{"id", 1, 0}, {"s", 0, 0}};
    const int batch = static_cast<int>(odbc::Insert::batchRowsFor(columns));
    // The sizes lie around the batch border: none, one, one short of a batch, exactly one, one
    // over, and one short of three.
    for (int rowsToSend : {0, 1, batch - 1, batch, batch + 1, 3 * batch - 1}) {
        const std::string t = create(columns);
        std::size_t before = logger.statements.size();
        {
            odbc::Insert insert(connection, insertText(columns), columns);
            for (int i = 0; i < rowsToSend; ++i) {
                insert.setInteger(0, i);
                // The lengths run from 0 to 36 and start again, so that a batch holds texts of
                // mixed size, empty ones included.
                insert.setString(1, std::string(static_cast<std::size_t>(i % 37), 'a'));
                odbc::Diagnostic d = insert.insert(true);
                ASSERT_TRUE(d.ok) << d.message;
                // The insert that fills a batch also sends it, so the count drops back to 0 and is
                // never seen at batchRows.
                EXPECT_LT(insert.pendingRows(), insert.batchRows());
            }
            EXPECT_EQ(insert.batchRows(), static_cast<std::size_t>(batch));
            // Only the remainder waits for the flush: 1 row for batch + 1, and batch - 1 rows for
            // 3 * batch - 1.
            EXPECT_EQ(insert.pendingRows(), static_cast<std::size_t>(rowsToSend % batch));
            EXPECT_TRUE(insert.flush().ok);
            EXPECT_TRUE(insert.flush().ok);  // nothing left: nothing sent twice
        }
        // The insert text went to the log once.
        EXPECT_EQ(logger.statements.size(), before + 1);
        const std::int64_t n = rowsToSend;
        // The four aggregates catch different faults: the count finds lost rows, the distinct
        // count repeated ones, the sum of ids wrong values and the sum of lengths damaged texts.
        // For one row the result is 1|1|0|0. COALESCE is needed because SUM over no rows is NULL.
        EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT id), COALESCE(SUM(id), 0), "
                       "COALESCE(SUM(LENGTH(s)), 0) FROM " +
                       t),
                  std::vector<std::string>{std::to_string(n) + "|" + std::to_string(n) + "|" +
                                           std::to_string(n * (n - 1) / 2) + "|" +
                                           [&] {
                                               std::int64_t total = 0;
                                               for (int i = 0; i < rowsToSend; ++i) {
                                                   total += i % 37;
                                               }
                                               return std::to_string(total);
                                           }()})
            << rowsToSend;
    }
}

// Texts longer than their column's buffer widen it without losing the rows
// queued before them; a very long one shortens the batch to stay within the
// memory budget; a row sent at once after queued rows keeps its own values.
TEST_P(OdbcInsert, LongerTextsWidenTheirBuffer) {
    const std::vector<ColumnInfo> columns = {{"id", 1, 0}, {"s", 0, 200000}};
    const std::string t = create(columns);
    // Short and long texts alternate, so the buffer has to grow while shorter rows are still
    // waiting in it.
    const std::vector<std::size_t> lengths = {3, 0, 300, 2000, 5, 100000, 7, 1500, 1, 4};
    std::vector<std::string> expected;
    {
        odbc::Insert insert(connection, insertText(columns), columns);
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            // Each row gets its own letter, so a first or last character taken from a neighbouring
            // row shows up in the comparison.
            const char letter = static_cast<char>('a' + i);
            insert.setInteger(0, static_cast<std::int64_t>(i));
            insert.setString(1, std::string(lengths[i], letter));
            // The last row goes at once, after the queued ones.
            const bool last = i + 1 == lengths.size();
            odbc::Diagnostic d = insert.insert(!last);
            ASSERT_TRUE(d.ok) << i << ": " << d.message;
            // Id, length, first and last character: row 2 expects 2|300|c|c, and the empty row 1
            // expects 1|0|| with nothing after the bars.
            expected.push_back(std::to_string(i) + "|" + std::to_string(lengths[i]) + "|" +
                               (lengths[i] == 0 ? std::string() : std::string(1, letter)) + "|" +
                               (lengths[i] == 0 ? std::string() : std::string(1, letter)));
        }
        EXPECT_LT(insert.batchRows(), odbc::Insert::batchRowsFor(columns));
        // The last row was sent with insert(false), which leaves a transaction open; without the
        // commit that row would not be kept.
        ASSERT_TRUE(insert.commit().ok);
    }
    EXPECT_EQ(rows("SELECT id, LENGTH(s), SUBSTR(s, 1, 1), SUBSTR(s, LENGTH(s), 1) FROM " + t +
                   " ORDER BY id"),
              expected);
}

// Rows never flushed (an upload that was cancelled or failed) are not sent.
TEST_P(OdbcInsert, QueuedRowsAreAbandonedWhenTheInsertEnds) {
    const std::vector<ColumnInfo> columns = {{"id", 1, 0}};
    const std::string t = create(columns);
    {
        odbc::Insert insert(connection, insertText(columns), columns);
        // Ten rows must stay below one batch, or some would be sent before the insert ends.
        for (int i = 0; i < 10; ++i) {
            insert.setInteger(0, i);
            ASSERT_TRUE(insert.insert(true).ok);
        }
    }
    EXPECT_EQ(count(t), 0);
}

TEST_P(OdbcInsert, AFailingRowInsideABatchIsReported) {
    const std::vector<ColumnInfo> columns = {{"id", 1, 0}};
    const int batch = static_cast<int>(odbc::Insert::batchRowsFor(columns));
    struct Case {
        const char* what;
        int rowsToSend;
        int failingRow;  // its id repeats id 3
    };
    // With a batch of 1000, for example, the cases send 1500 rows with the fault at 700, 1500 with
    // the fault at 1200, and 2100 with the fault at 1000.
    const std::vector<Case> cases = {
        {"inside the first full batch", batch + batch / 2, batch * 7 / 10},
        {"inside the last partial batch", batch + batch / 2, batch + batch / 5},
        {"first row of a batch", 2 * batch + batch / 10, batch},
    };
    for (const Case& k : cases) {
        name = table();
        const std::string t = connection.quoteTableIdentifier(name);
        // Written out by hand because the id must be a primary key, so that repeating it makes the
        // row fail.
        exec("CREATE TABLE " + t + " (id BIGINT PRIMARY KEY)");
        odbc::Insert insert(connection, insertText(columns), columns);
        int failures = 0;
        odbc::Diagnostic failure;
        for (int i = 0; i < k.rowsToSend; ++i) {
            // In the first case id 3 waits in the same batch as its duplicate; in the other two it
            // is already stored by an earlier batch.
            insert.setInteger(0, i == k.failingRow ? 3 : i);
            odbc::Diagnostic d = insert.insert(true);
            if (!d.ok) {
                ++failures;
                failure = d;
                // Reported by the insert that sent the failing row's batch.
                EXPECT_EQ(i / batch, k.failingRow / batch) << k.what;
            }
        }
        odbc::Diagnostic d = insert.flush();
        // Reached by the second case only. With a batch of 1000 the fault at 1200 lies among the
        // last 500 rows, which no insert sends, and 1500 / 1000 equals 1200 / 1000.
        if (!d.ok) {
            ++failures;
            failure = d;
            EXPECT_EQ(k.rowsToSend / batch, k.failingRow / batch) << k.what;
        }
        EXPECT_EQ(failures, 1) << k.what;
        EXPECT_EQ(failure.state.size(), 5u) << k.what;
        EXPECT_FALSE(failure.message.empty()) << k.what;
        EXPECT_TRUE(insert.flush().ok) << k.what;  // the failed batch is not sent again
        // Rows of other batches all arrived; the failing batch lost at least its bad row.
        const std::int64_t n = count(t);
        // Drivers may differ in whether they store the good rows of a failed batch, so the count
        // is held between two bounds and not to one number.
        EXPECT_LT(n, k.rowsToSend) << k.what;
        // Takes the size of the failing batch from the total. With a batch of 1000 that leaves
        // 1500 - 1000 = 500, then 1500 - 500 = 1000, then 2100 - 1000 = 1100.
        const int otherBatches =
            k.rowsToSend - std::min(batch, k.rowsToSend - k.failingRow / batch * batch);
        EXPECT_GE(n, otherBatches) << k.what;
    }
}

TEST_P(OdbcInsert, RowsWithoutBulkRunInATransaction) {
    const std::vector<ColumnInfo> columns = {{"CLASS", 0, 256}, {"WEIGHT", 2, 0}};
    // A second connection sees only what has been committed, which makes it the witness for
    // autocommit further down.
    odbc::Connection other;
    ASSERT_TRUE(other.connect(driver().dsn, "tester", "", "").ok);
    struct Case {
        const char* what;
        bool commit;
        std::int64_t stored;
    };
    for (const Case& k : {Case{"committed", true, 3}, Case{"not committed", false, 0}}) {
        const std::string t = create(columns);
        {
            odbc::Insert insert(connection, insertText(columns), columns);
            for (const char* v : {"a", "b", "c"}) {
                insert.setString(0, v);
                insert.setReal(1, 0.5);
                odbc::Diagnostic d = insert.insert(false);
                ASSERT_TRUE(d.ok) << k.what << ": " << d.message;
                EXPECT_EQ(insert.pendingRows(), 0u);  // sent at once
            }
            // If commit is skipped, the end of the block destroys the insert and its three rows
            // are discarded, so the count is 0.
            if (k.commit) {
                odbc::Diagnostic d = insert.commit();
                ASSERT_TRUE(d.ok) << d.message;
            }
        }
        EXPECT_EQ(count(t), k.stored) << k.what;
        // Autocommit is back: a later statement is seen by another connection at once.
        exec("INSERT INTO " + t + " (" + connection.quoteColumnIdentifier("CLASS") +
             ") VALUES ('later')");
        odbc::Select seen(other, "SELECT COUNT(*) FROM " + t);
        ASSERT_TRUE(seen.fetch().row);
        std::int64_t n = 0;
        seen.getInteger(0, n);
        // The one later row comes on top: 4 after a commit, 1 without.
        EXPECT_EQ(n, k.stored + 1) << k.what;
    }
}

TEST_P(OdbcInsert, ConversionsAndMisuse) {
    const std::vector<ColumnInfo> columns = {
        {"s", 0, 0}, {"i", 1, 0}, {"r", 2, 0}, {"d", 3, 0}, {"t", 4, 0}};
    const std::string t = create(columns);
    odbc::Insert insert(connection, insertText(columns), columns);
    // Values of another kind, converted to the column's.
    insert.setInteger(0, 12);
    insert.setString(1, "-34");
    insert.setInteger(2, 5);
    // Day 1 is 1970-01-02, and the text 60 for the time column means 60 seconds, 00:01:00.
    insert.setReal(3, 1.0);
    insert.setString(4, "60");
    ASSERT_TRUE(insert.insert(true).ok);
    insert.setReal(0, 0.5);
    // A real without a fraction is accepted for an integer column and stored as 7. Columns d and t
    // stay unset and end up NULL.
    insert.setReal(1, 7.0);
    insert.setString(2, "2.25");
    ASSERT_TRUE(insert.insert(true).ok);

    struct Bad {
        const char* what;
        std::function<void(odbc::Insert&)> bind;
        const char* state;
    };
    // 22018 is the state for a value that cannot be converted, 22008 for a date or time out of
    // range and 07009 for a parameter number outside the statement. A time ends at 86399, so 86400
    // is the first value refused; the five columns are numbered 0 to 4, so 5 is the first one
    // outside.
    const std::vector<Bad> bad = {
        {"text for an integer", [](odbc::Insert& i) { i.setString(1, "4x2"); }, "22018"},
        {"fraction for an integer", [](odbc::Insert& i) { i.setReal(1, 1.5); }, "22018"},
        {"text for a real", [](odbc::Insert& i) { i.setString(2, "1,5"); }, "22018"},
        {"time past midnight", [](odbc::Insert& i) { i.setTime(4, 86400.0); }, "22008"},
        {"date not finite", [](odbc::Insert& i) { i.setDate(3, INFINITY); }, "22008"},
        {"parameter outside the row", [](odbc::Insert& i) { i.setInteger(5, 1); }, "07009"},
    };
    for (const Bad& b : bad) {
        // The setter's failure is held until insert, which refuses the row and then forgets it, so
        // each case answers with its own state and not the one before.
        b.bind(insert);
        odbc::Diagnostic d = insert.insert(true);
        EXPECT_FALSE(d.ok) << b.what;
        EXPECT_EQ(d.state, b.state) << b.what;
    }
    // The setter returns the failure itself, and the insert that follows refuses the row all the
    // same.
    EXPECT_EQ(insert.setNull(9).state, "07009");
    EXPECT_FALSE(insert.insert(true).ok);
    // Sends the two good rows queued at the start; the refused rows in between have not disturbed
    // them.
    EXPECT_TRUE(insert.flush().ok);
    EXPECT_EQ(rows("SELECT s, i, r, d, t FROM " + t + " ORDER BY i"),
              (std::vector<std::string>{"12|-34|5|1970-01-02|00:01:00", "0.5|7|2.25|NULL|NULL"}));
}

TEST_P(OdbcInsert, AFailedPrepareAnswersEveryCall) {
    const std::vector<ColumnInfo> columns = {{"a", 1, 0}};
    // table() only supplies a name and no CREATE follows, so the INSERT aims at a table that does
    // not exist.
    odbc::Insert insert(
        connection, "INSERT INTO " + connection.quoteTableIdentifier(table()) + " (a) VALUES (?)",
        columns);
    insert.setInteger(0, 1);
    odbc::Diagnostic d = insert.insert(true);
    if (d.ok) {
        // A driver that prepares without looking at the table fails at the send.
        d = insert.flush();
    } else {
        // The failure of the prepare is remembered, so the flush answers with it as well.
        EXPECT_FALSE(insert.flush().ok);
    }
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.message.empty());
}

}  // namespace
