// Cursors of the odbc layer: row reads with the getters, typed block
// fetches, long texts, failures and several cursors at once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qxcomserv.h"
#include "support/odbc_fixture.h"

namespace {

using odbctest::DriverTest;

// Reads results through odbc::Select in its two ways: fetch() steps to the next row, whose columns
// the getters then read, while fetch(codes, out) fills a DataHelper with a row converted by
// storage codes. A cursor is bound to the way its first fetch chose. The end of a result is a
// Diagnostic with ok set and row clear, so the two flags have to be looked at separately. Tables
// are filled from SQL literals by makeTable, or through odbc::Insert where rows are many or long,
// and record turns a typed row into texts for comparison.
class OdbcSelect : public DriverTest {
protected:
    // A table (quoted name) with the given columns and rows of literals.
    std::string makeTable(const std::string& columns, const std::vector<std::string>& values) {
        const std::string t = connection.quoteTableIdentifier(table());
        exec("CREATE TABLE " + t + " (" + columns + ")");
        // Each string is the whole VALUES list of one row, with its own commas and quotes, and
        // goes into the SQL as it stands.
        for (const std::string& v : values) {
            exec("INSERT INTO " + t + " VALUES (" + v + ")");
        }
        return t;
    }
};
ODBC_DRIVER_TEST_SUITE(OdbcSelect);

// The text columns of a DataHelper's row ("NULL" for NULL); numeric columns
// come out as their raw bytes.
std::vector<std::string> record(DataHelper& row) {
    std::vector<std::string> out;
    for (std::size_t c = 0; c < row.columnCount(); ++c) {
        void* value = nullptr;
        std::size_t size = 0;
        int status = 0;
        row.getRecordValue(c, &value, &size, &status);
        // A null pointer stands for NULL, while an empty text has a pointer and size 0. A column
        // that really held the text NULL would look the same as a missing value here.
        out.emplace_back(value == nullptr ? std::string("NULL")
                                          : std::string(static_cast<const char*>(value), size));
    }
    return out;
}

TEST_P(OdbcSelect, ColumnsInAnyOrderAndAgain) {
    const std::string t =
        makeTable("s VARCHAR(20), i BIGINT, r DOUBLE PRECISION, n VARCHAR(5), x BIGINT",
                  {"'abc', 42, 2.5, NULL, NULL", "'7', -3, 0.1, 'n', 5"});
    // Sorted by i downwards, so the row with 42 comes first and the one with -3 second.
    odbc::Select select(connection, "SELECT s, i, r, n, x FROM " + t + " ORDER BY i DESC");
    odbc::Diagnostic d = select.fetch();
    ASSERT_TRUE(d.ok && d.row) << d.message;

    double real = 0;
    std::int64_t integer = 0;
    std::string text;
    bool isNull = true;
    // Starts with the third column on purpose. ODBC lets a driver insist that unbound columns be
    // read once each and from left to right, and the getters must hide that.
    EXPECT_TRUE(select.getReal(2, real, &isNull).ok);
    EXPECT_EQ(real, 2.5);
    EXPECT_FALSE(isNull);
    EXPECT_TRUE(select.getString(0, text).ok);
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(select.getInteger(1, integer).ok);
    EXPECT_EQ(integer, 42);
    EXPECT_TRUE(select.getString(1, text).ok);  // the same column again, as text
    EXPECT_EQ(text, "42");
    EXPECT_TRUE(select.getString(2, text).ok);
    EXPECT_EQ(text, "2.5");
    // NULL: empty text without an indicator; the indicator says so.
    text = "old";
    EXPECT_TRUE(select.getString(3, text).ok);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(select.getString(3, text, &isNull).ok);
    EXPECT_TRUE(isNull);
    // Preset to 9 to show that a NULL also sets the number back to 0.
    integer = 9;
    EXPECT_TRUE(select.getInteger(4, integer, &isNull).ok);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(integer, 0);
    EXPECT_FALSE(select.getInteger(0, integer).ok);  // "abc" is no number
    // The five columns are numbered 0 to 4, so 5 is the first one outside; 07009 is the state for
    // an invalid column number.
    EXPECT_EQ(select.getString(5, text).state, "07009");

    d = select.fetch();
    ASSERT_TRUE(d.ok && d.row);
    EXPECT_TRUE(select.getInteger(0, integer).ok);  // text "7" read as a number
    EXPECT_EQ(integer, 7);
    EXPECT_TRUE(select.getReal(1, real).ok);
    EXPECT_EQ(real, -3.0);
    EXPECT_TRUE(select.getReal(2, real).ok);
    EXPECT_EQ(real, 0.1);

    d = select.fetch();
    EXPECT_TRUE(d.ok);
    EXPECT_FALSE(d.row);
    // 24000 is the state for a cursor that is not on a row, as here after the last one.
    EXPECT_EQ(select.getString(0, text).state, "24000");
    d = select.fetch();  // again past the end
    EXPECT_TRUE(d.ok);
    EXPECT_FALSE(d.row);
}

TEST_P(OdbcSelect, HelperTextAndFailures) {
    const std::string name = table();
    const std::string t = connection.quoteTableIdentifier(name);
    exec("CREATE TABLE " + t + " (a BIGINT)");
    exec("INSERT INTO " + t + " VALUES (1)");
    odbc::SelectSQLHelper helper(connection);
    helper.addColumn("a", "A").addFromTable(name);
    odbc::Select good(connection, helper);
    // Pins the exact text: the second argument of addColumn becomes the alias, and the column and
    // its alias are both in double quotes.
    EXPECT_EQ(good.getText(), "SELECT \"a\" AS \"A\" FROM " + t);
    EXPECT_TRUE(good.fetch().row);

    // A statement that fails to run answers at the first fetch, and again later.
    odbc::Select bad(connection, "SELECT nothing FROM " + connection.quoteTableIdentifier(table()));
    odbc::Diagnostic d = bad.fetch();
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.row);
    EXPECT_FALSE(d.message.empty());
    EXPECT_FALSE(bad.fetch().ok);
    DataHelper out(nullptr, true);
    // The same failure by way of the typed fetch, which has to answer it as well.
    odbc::Select badTyped(connection, "SELECT nothing FROM nowhere_at_all");
    EXPECT_FALSE(badTyped.fetch({1}, out).ok);

    // A statement without a result set has no rows.
    odbc::Select update(connection, "UPDATE " + t + " SET a = 2");
    d = update.fetch();
    EXPECT_TRUE(d.ok);
    EXPECT_FALSE(d.row);
    // Shows that the UPDATE really ran although its cursor had no row to give: the 1 has become 2.
    EXPECT_EQ(rows("SELECT a FROM " + t), std::vector<std::string>{"2"});
}

TEST_P(OdbcSelect, TheTwoWaysOfReadingDoNotMix) {
    odbc::Select rowsFirst(connection, "SELECT 1");
    ASSERT_TRUE(rowsFirst.fetch().row);
    DataHelper out(nullptr, true);
    // HY010 is the state for calls made in the wrong order. The first fetch was a plain one, so
    // the typed one is refused.
    EXPECT_EQ(rowsFirst.fetch({1}, out).state, "HY010");

    odbc::Select typedFirst(connection, "SELECT 1, 2");
    ASSERT_TRUE(typedFirst.fetch({1, 1}, out).row);
    EXPECT_EQ(typedFirst.fetch().state, "HY010");
    // The codes of the first typed fetch hold for the whole result, so a shorter list is refused
    // even though it asks for fewer columns.
    EXPECT_EQ(typedFirst.fetch({1}, out).state, "HY010");  // other codes than before

    odbc::Select tooMany(connection, "SELECT 1");
    // Two codes for a result of one column: the second names a column that is not there.
    EXPECT_EQ(tooMany.fetch({1, 1}, out).state, "07009");
}

TEST_P(OdbcSelect, SeveralCursorsOnOneConnection) {
    const std::string t = makeTable("a BIGINT", {"1", "2", "3"});
    odbc::Select first(connection, "SELECT a FROM " + t + " ORDER BY a");
    odbc::Select second(connection, "SELECT a * 10 FROM " + t + " ORDER BY a");
    std::vector<std::int64_t> seen;
    // The two cursors take turns, so each must keep its own place in its result. The second reads
    // the values times ten, which shows at once if a row came from the wrong one.
    for (int i = 0; i < 3; ++i) {
        std::int64_t v = 0;
        ASSERT_TRUE(first.fetch().row);
        first.getInteger(0, v);
        seen.push_back(v);
        ASSERT_TRUE(second.fetch().row);
        second.getInteger(0, v);
        seen.push_back(v);
        // Another statement while both are open.
        const std::string other = connection.quoteTableIdentifier(table());
        exec("CREATE TABLE " + other + " (b BIGINT)");
        exec("DROP TABLE " + other);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 10, 2, 20, 3, 30}));
    EXPECT_FALSE(first.fetch().row);
}

TEST_P(OdbcSelect, LongTexts) {
    std::string text;
    // Ends at the first line that takes the text to 3 MiB or more. The numbered lines make each
    // stretch different, so a piece lost or repeated while reading changes the text.
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
        text += "<line n=\"" + std::to_string(i) + "\">é'\"</line>\n";
    }
    const std::string t = connection.quoteTableIdentifier(table());
    exec("CREATE TABLE " + t + " (id BIGINT, body TEXT)");
    {
        odbc::Insert insert(connection, "INSERT INTO " + t + " (id, body) VALUES (?, ?)",
                            {{"id", 1, 0}, {"body", 0, 0}});
        // 4095 and 4096 lie on either side of a 4 KiB border, where a text read in pieces, each
        // with a terminating zero, can easily lose a byte.
        for (std::size_t size : {text.size(), std::size_t{4095}, std::size_t{4096}}) {
            // The size doubles as the id, so sorting by id downwards brings the longest text
            // first, in the order the reading loop expects.
            insert.setInteger(0, static_cast<std::int64_t>(size));
            insert.setString(1, text.substr(0, size));
            ASSERT_TRUE(insert.insert(true).ok);
        }
        ASSERT_TRUE(insert.flush().ok);
    }
    odbc::Select select(connection, "SELECT id, body FROM " + t + " ORDER BY id DESC");
    for (std::size_t size : {text.size(), std::size_t{4096}, std::size_t{4095}}) {
        odbc::Diagnostic d = select.fetch();
        ASSERT_TRUE(d.row) << d.message;
        EXPECT_FALSE(d.warnings) << d.state << " " << d.message;
        std::string read;
        d = select.getString(1, read);
        EXPECT_TRUE(d.ok) << d.message;
        // ODBC flags a partly read long value with a truncation warning; once the whole text has
        // been put together, none of that may remain.
        EXPECT_FALSE(d.warnings) << d.state << " " << d.message;
        EXPECT_EQ(read.size(), size);
        // Compared with == inside EXPECT_TRUE, so that a failure does not print texts of 3 MiB.
        EXPECT_TRUE(read == text.substr(0, size));
        std::string again;
        // SQLGetData hands out a long value in successive parts, so a second read has to begin
        // again at the start and not where the first ended.
        select.getString(1, again);
        EXPECT_EQ(again.size(), size);
    }

    // The typed fetch delivers the whole text or fails; it never cuts it. The SQLite-based
    // drivers cannot read a bound text again and may fail; PostgreSQL's can.
    DataHelper out(nullptr, true);
    odbc::Select typed(connection, "SELECT body FROM " + t + " ORDER BY id DESC");
    odbc::Diagnostic d = typed.fetch({0}, out);
    // Success obliges a driver to deliver the full text, and PostgreSQL has to succeed. The others
    // may fail instead, but then with 22001, the state for a text cut off at the right.
    if (d.ok || driver().name == "PostgreSQL") {
        ASSERT_TRUE(d.ok) << d.state << " " << d.message;
        ASSERT_TRUE(d.row);
        EXPECT_TRUE(record(out)[0] == text);
    } else {
        EXPECT_EQ(d.state, "22001");
    }
}

TEST_P(OdbcSelect, TypedFetchOfEveryStorageCode) {
    const std::string t = makeTable(
        "s VARCHAR(40), i BIGINT, r DOUBLE PRECISION, d DATE, t TIME, ts TIMESTAMP, o VARCHAR(9)",
        {"'text', 7, 0.25, '2020-01-02', '01:02:03', '1970-01-02 00:00:01', 'x'",
         "NULL, NULL, NULL, NULL, NULL, NULL, NULL",
         "'', -9223372036854775807, -1e300, '1969-12-31', '23:59:59', '1969-12-31 23:59:59', ''"});
    // i IS NULL is false for real values and sorts them first, which puts the NULL row last
    // whatever place the database gives NULL by default.
    odbc::Select select(connection,
                        "SELECT s, i, r, d, t, ts, o FROM " + t + " ORDER BY i IS NULL, i DESC");
    // Column o is read with code 6, which delivers its text: x, NULL and the empty string below.
    const std::vector<std::uint32_t> codes = {0, 1, 2, 3, 4, 5, 6};
    DataHelper out(nullptr, true);
    std::vector<std::vector<std::string>> got;
    std::vector<std::vector<double>> numbers;
    for (;;) {
        odbc::Diagnostic d = select.fetch(codes, out);
        ASSERT_TRUE(d.ok) << d.state << " " << d.message;
        if (!d.row) {
            break;
        }
        std::vector<double> n;
        for (std::size_t c = 1; c <= 5; ++c) {
            void* value = nullptr;
            std::size_t size = 0;
            int status = 0;
            out.getRecordValue(c, &value, &size, &status);
            // None of the literals above has the value -0.5, so it can mark a NULL without being
            // confused with data.
            if (value == nullptr) {
                n.push_back(-0.5);  // marks NULL
            } else if (c == 1) {
                std::int64_t v;
                std::memcpy(&v, value, sizeof v);
                // -9223372036854775807 is no exact double and becomes -9223372036854775808; the
                // literal expected below is rounded the same way, so the two are equal.
                n.push_back(static_cast<double>(v));
            } else {
                double v;
                std::memcpy(&v, value, sizeof v);
                n.push_back(v);
            }
        }
        numbers.push_back(n);
        auto r = record(out);
        // Only the first and last columns are kept as texts, since record gives the raw bytes of
        // the numeric ones.
        got.push_back({r[0], r[6]});
    }
    ASSERT_EQ(got.size(), 3u);
    // 7, then the negative row, then NULL.
    EXPECT_EQ(got[0], (std::vector<std::string>{"text", "x"}));
    // 18263 days from 1970-01-01 is 2020-01-02, 3723 is 1 * 3600 + 2 * 60 + 3, and 86401 is one
    // day and one second.
    EXPECT_EQ(numbers[0], (std::vector<double>{7, 0.25, 18263, 3723, 86401}));
    EXPECT_EQ(got[1], (std::vector<std::string>{"", ""}));
    // Values before 1970 are negative: 1969-12-31 is day -1, and its last second as a timestamp is
    // -1. 86399 is the last second of a day.
    EXPECT_EQ(numbers[1], (std::vector<double>{-9223372036854775807.0, -1e300, -1, 86399, -1}));
    EXPECT_EQ(got[2], (std::vector<std::string>{"NULL", "NULL"}));
    EXPECT_EQ(numbers[2], (std::vector<double>{-0.5, -0.5, -0.5, -0.5, -0.5}));
}

TEST_P(OdbcSelect, WhereConditionLiteralsFindTheirRows) {
    // Tries the three escapes in one statement, so a driver that refuses any of them skips the
    // whole test.
    if (!connection
             .executeDDL("SELECT {d '2020-01-02'}, {t '01:02:03'}, {ts '2020-01-02 03:04:05'}")
             .ok) {
        GTEST_SKIP() << "the driver does not translate ODBC date and time escapes";
    }
    const std::vector<odbc::ColumnInfo> columns = {
        {"k", 1, 0}, {"s", 0, 0}, {"i", 1, 0}, {"r", 2, 0}, {"d", 3, 0}, {"t", 4, 0}, {"ts", 5, 0}};
    const std::string name = table();
    exec(connection.createTableSQL(name, columns));
    {
        odbc::Insert insert(connection,
                            odbc::InsertSQLHelper(connection, name).addColumns(columns).getText(),
                            columns);
        // Only the row with k = 1 holds the values searched for, and the two others share the same
        // different ones. A condition that works therefore finds exactly the key 1.
        for (std::int64_t k = 0; k < 3; ++k) {
            insert.setInteger(0, k);
            insert.setString(1, k == 1 ? "it's" : "other");
            insert.setInteger(2, k == 1 ? -5 : 5);
            insert.setReal(3, k == 1 ? 0.1 : 0.2);
            insert.setDate(4, k == 1 ? 18263.0 : 1.0);
            insert.setTime(5, k == 1 ? 3723.0 : 1.0);
            insert.setDatetime(6, k == 1 ? 1577934245.0 : 1.0);
            ASSERT_TRUE(insert.insert(true).ok);
        }
        ASSERT_TRUE(insert.flush().ok);
    }
    struct Case {
        const char* column;
        std::function<void(odbc::SelectSQLHelper&)> where;
    };
    // A double alone does not say what it means, so the last argument gives its storage code: 2
    // for a real, 3 for a date, 4 for a time and 5 for a timestamp.
    const std::vector<Case> cases = {
        {"s",
         [](odbc::SelectSQLHelper& s) { s.addWhereCondition("T0", "s", std::string("it's")); }},
        {"i", [](odbc::SelectSQLHelper& s) { s.addWhereCondition("T0", "i", std::int64_t{-5}); }},
        {"r", [](odbc::SelectSQLHelper& s) { s.addWhereCondition("T0", "r", 0.1, 2); }},
        {"d", [](odbc::SelectSQLHelper& s) { s.addWhereCondition("T0", "d", 18263.0, 3); }},
        {"t", [](odbc::SelectSQLHelper& s) { s.addWhereCondition("T0", "t", 3723.0, 4); }},
        {"ts", [](odbc::SelectSQLHelper& s) { s.addWhereCondition("T0", "ts", 1577934245.0, 5); }},
    };
    for (const Case& k : cases) {
        if (driver().name == "SQLite" && std::string(k.column) == "ts") {
            // This driver keeps timestamps as texts with milliseconds, so they equal only
            // a literal of that very form.
            continue;
        }
        odbc::SelectSQLHelper select(connection);
        // The table gets the alias T0, the one the conditions use for their columns; the two have
        // to agree.
        select.addColumn("T0", "k", "").addFromTable(name, "T0");
        k.where(select);
        EXPECT_EQ(rows(select.getText()), std::vector<std::string>{"1"}) << select.getText();
    }
}

TEST_P(OdbcSelect, TypedFetchAcrossBlocks) {
    const std::string t = connection.quoteTableIdentifier(table());
    exec("CREATE TABLE " + t + " (id BIGINT, name VARCHAR(30))");
    const int count = 2600;  // more than two blocks
    {
        odbc::Insert insert(connection, "INSERT INTO " + t + " (id, name) VALUES (?, ?)",
                            {{"id", 1, 0}, {"name", 0, 30}});
        for (int i = 0; i < count; ++i) {
            insert.setInteger(0, i);
            // Every seventh row, beginning with row 0, leaves its name unset and so stores NULL.
            // NULLs thus fall at changing places within the blocks.
            if (i % 7 != 0) {
                insert.setString(1, "n" + std::to_string(i));
            }
            ASSERT_TRUE(insert.insert(true).ok);
        }
        ASSERT_TRUE(insert.flush().ok);
    }
    odbc::Select select(connection, "SELECT id, name FROM " + t + " ORDER BY id");
    DataHelper out(nullptr, true);
    int expected = 0;
    // Counts the rows delivered and is at the same time the id the next one must have, so a row
    // lost, repeated or out of order where two blocks meet stops the test.
    for (;; ++expected) {
        // The list is built anew for each call, but its content stays the same, as the cursor
        // requires.
        odbc::Diagnostic d = select.fetch({1, 0}, out);
        ASSERT_TRUE(d.ok) << d.message;
        if (!d.row) {
            break;
        }
        void* value = nullptr;
        std::size_t size = 0;
        int status = 0;
        out.getRecordValue(0, &value, &size, &status);
        ASSERT_NE(value, nullptr);
        std::int64_t id;
        std::memcpy(&id, value, sizeof id);
        ASSERT_EQ(id, expected);
        ASSERT_EQ(record(out)[1], expected % 7 == 0 ? "NULL" : "n" + std::to_string(expected));
    }
    EXPECT_EQ(expected, count);
    // Fetching again after the end gives no row, and does not start the result over.
    EXPECT_FALSE(select.fetch({1, 0}, out).row);
}

}  // namespace
