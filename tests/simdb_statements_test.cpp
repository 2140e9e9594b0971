// Statements through the simulator: tables and views from a query by kind, bound parameters
// and parameter arrays, block fetch, SQLGetData in pieces, transactions.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

class SimdbStatements : public ::testing::Test {
protected:
    // The kind is known only in the test body, hence a function and not SetUp. The database has to
    // exist first, because the connection string comes from it. A test that does not call this has
    // no database, and control() must not be used there.
    void open(sim::Kind kind) {
        db_ =
            std::make_unique<sim::SimDatabase>(sim::SimDatabase::create("SIM_STMT", kind, "3.0.2"));
        conn_.open(db_->dsn());
    }
    sim::SimControl& control() { return db_->control(); }
    // Returns the code instead of failing the test, so that refusals can be checked. The
    // diagnostics are copied out because the statement they come from ends with this function.
    SQLRETURN exec(const std::string& sql, simodbc::Diag* diag = nullptr) {
        Statement s(conn_);
        SQLRETURN rc = s.exec(sql);
        if (diag)
            *diag = s.diag();
        return rc;
    }

    // Declared before the connection: members are destroyed in reverse order, so the connection
    // goes first and the database after it.
    std::unique_ptr<sim::SimDatabase> db_;
    Connection conn_;
};

// An accepted case leaves the message empty, and a refused one leaves the type empty.
struct CreateCase {
    sim::Kind kind;
    const char* sql;
    bool ok;
    const char* type;  // of the object made
    const char* message;
};

// For a table from a query the two kinds want opposite things: Lomba demands WITH DATA and Corvane
// refuses it. For a view both refuse the clause, each with its own message.
TEST_F(SimdbStatements, CreatesViewsAndTablesFromAQueryByKind) {
    const CreateCase cases[] = {
        {sim::Kind::Corvane, "CREATE VIEW \"X\" AS (SELECT A FROM T WHERE A > 1)", true, "view",
         ""},
        {sim::Kind::Corvane, "CREATE TABLE \"X\" AS (SELECT A FROM T WHERE A > 1)", true, "table",
         ""},
        {sim::Kind::Corvane, "CREATE TABLE \"X\" AS (SELECT A FROM T WHERE A > 1) WITH DATA", false,
         "", "WITH DATA is not supported on the Corvane kind"},
        {sim::Kind::Corvane, "CREATE VIEW \"X\" AS (SELECT A FROM T WHERE A > 1) WITH DATA", false,
         "", "WITH DATA is not supported on the Corvane kind"},
        {sim::Kind::Lomba, "CREATE VIEW \"X\" AS (SELECT A FROM T WHERE A > 1)", true, "view", ""},
        {sim::Kind::Lomba, "CREATE TABLE \"X\" AS (SELECT A FROM T WHERE A > 1) WITH DATA", true,
         "table", ""},
        {sim::Kind::Lomba, "CREATE TABLE \"X\" AS (SELECT A FROM T WHERE A > 1)", false, "",
         "a table created from a query needs WITH DATA on the Lomba kind"},
        {sim::Kind::Lomba, "CREATE VIEW \"X\" AS (SELECT A FROM T WHERE A > 1) WITH DATA", false,
         "", "WITH DATA cannot be given for a view"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.sql);
        // Uses its own database and not the fixture's, since each case needs its kind and a state
        // in which X does not exist yet.
        auto db = sim::SimDatabase::create("SIM_CREATE", tc.kind);
        Connection c;
        c.open(db.dsn());
        simodbc::run(c, "CREATE TABLE T (A INTEGER)");
        simodbc::run(c, "INSERT INTO T VALUES (1), (2), (3)");
        Statement s(c);
        SQLRETURN rc = s.exec(tc.sql);
        if (!tc.ok) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(s.diag().state, "42000");
            EXPECT_EQ(s.diag().message, tc.message);
            // A refused statement must not leave the object behind, half made or empty.
            EXPECT_FALSE(db.control().exists("X"));
            continue;
        }
        EXPECT_EQ(rc, SQL_SUCCESS) << s.diag().message;
        // Compares the complete list, so a helper table left over by the rewriting of the
        // statement would show up here.
        EXPECT_EQ(db.control().userObjects(),
                  (std::vector<sim::DbObject>{{"T", "table"}, {"X", tc.type}}));
        // The rows 2 and 3 show that the WHERE of the inner query was kept, for the view as well
        // as for the table.
        EXPECT_EQ(simodbc::query(c, "SELECT A FROM \"X\" ORDER BY A"),
                  (std::vector<Row>{{"2"}, {"3"}}));
    }
}

// The end of the query has to be found by matching parentheses while skipping quoted names and
// texts. The first ")" stands inside the name "B)", so cutting there would leave the query as:
// SELECT T0."B. The new table's name holds doubled quotes, which have to stay doubled in whatever
// is passed on.
TEST_F(SimdbStatements, CreateFromAQueryKeepsParenthesesAndQuotesInside) {
    open(sim::Kind::Lomba);
    simodbc::run(conn_, "CREATE TABLE T (A INTEGER, \"B)\" VARCHAR(5))");
    simodbc::run(conn_, "INSERT INTO T VALUES (1, ')'), (2, '(')");
    simodbc::Diag d;
    ASSERT_EQ(exec("CREATE TABLE \"My \"\"T\"\"\" AS (SELECT T0.\"B)\" AS C FROM (SELECT * FROM T "
                   "WHERE \"B)\" = ')') T0) WITH DATA",
                   &d),
              SQL_SUCCESS)
        << d.message;
    EXPECT_EQ(simodbc::query(conn_, "SELECT C FROM \"My \"\"T\"\"\""), (std::vector<Row>{{")"}}));
}

// Covers both directions for each type: bound buffers into the table, then SQLGetData back into
// typed variables. The statement is prepared and bound once and executed twice.
TEST_F(SimdbStatements, InsertsBoundValuesOfEveryTypeIncludingNull) {
    open(sim::Kind::Corvane);
    simodbc::run(
        conn_, "CREATE TABLE T (S VARCHAR(20), I BIGINT, R DOUBLE, D DATE, TM TIME, TS TIMESTAMP)");
    Statement s(conn_);
    ASSERT_EQ(s.prepare("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)"), SQL_SUCCESS);
    char text[21];
    SQLLEN textInd, intInd, realInd, dateInd, timeInd, tsInd;
    SQLBIGINT integer;
    double real;
    SQL_DATE_STRUCT date;
    SQL_TIME_STRUCT time;
    SQL_TIMESTAMP_STRUCT ts;
    // Binding stores only the addresses; the values are read at the execute. That is why the
    // buffers may still be unset here, and why they have to stay alive and in place until the last
    // execute.
    SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, 21,
                     &textInd);
    SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &integer, 0,
                     &intInd);
    SQLBindParameter(s.get(), 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &real, 0,
                     &realInd);
    SQLBindParameter(s.get(), 4, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, &date, 0,
                     &dateInd);
    SQLBindParameter(s.get(), 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 0, 0, &time, 0,
                     &timeInd);
    // 26 is the length of a timestamp with six decimals, as in 1999-12-31 08:07:06.500000: 19
    // characters, the point and 6 digits.
    SQLBindParameter(s.get(), 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6,
                     &ts, 0, &tsInd);

    std::strcpy(text, "it's");
    textInd = SQL_NTS;
    // The absolute value is 2^53 + 1, the first whole number that a double cannot hold. A detour
    // through floating point anywhere on the way would give ...992 instead of ...993.
    integer = -9007199254740993LL;
    intInd = 0;
    real = 0.1;
    realInd = 0;
    date = {2024, 2, 29};
    dateInd = 0;
    time = {23, 59, 58};
    timeInd = 0;
    // The fraction of an ODBC timestamp counts billionths of a second, so 500000000 is half a
    // second and is stored as .500000.
    ts = {1999, 12, 31, 8, 7, 6, 500000000};
    tsInd = 0;
    ASSERT_EQ(s.execute(), SQL_SUCCESS) << s.diag().message;
    // Only the indicators change. The buffers still hold the first row's values, so the second row
    // is NULL throughout only if the indicator wins over the data.
    textInd = intInd = realInd = dateInd = timeInd = tsInd = SQL_NULL_DATA;
    ASSERT_EQ(s.execute(), SQL_SUCCESS) << s.diag().message;

    // typeof shows how SQLite stored the value: the number must have arrived as an integer or a
    // real and not as text that merely looks the same.
    EXPECT_EQ(simodbc::query(conn_, "SELECT S, I, R, D, TM, TS, typeof(I), typeof(R) FROM T"),
              (std::vector<Row>{{"it's", "-9007199254740993", "0.1", "2024-02-29", "23:59:58",
                                 "1999-12-31 08:07:06.500000", "integer", "real"},
                                {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, "null", "null"}}));

    // Read back into the typed buffers.
    Statement q(conn_);
    ASSERT_EQ(q.exec("SELECT I, R, D, TM, TS FROM T WHERE S IS NOT NULL"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(q.get()), SQL_SUCCESS);
    SQLBIGINT i2 = 0;
    double r2 = 0;
    SQL_DATE_STRUCT d2{};
    SQL_TIME_STRUCT t2{};
    SQL_TIMESTAMP_STRUCT ts2{};
    SQLLEN ind;
    EXPECT_EQ(SQLGetData(q.get(), 1, SQL_C_SBIGINT, &i2, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(q.get(), 2, SQL_C_DOUBLE, &r2, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(q.get(), 3, SQL_C_TYPE_DATE, &d2, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(q.get(), 4, SQL_C_TYPE_TIME, &t2, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(q.get(), 5, SQL_C_TYPE_TIMESTAMP, &ts2, 0, &ind), SQL_SUCCESS);
    // `integer` still has the value of the first row, as the second execute was prepared by
    // changing indicators alone.
    EXPECT_EQ(i2, integer);
    // Exact equality on purpose: the double has to return with no digit lost.
    EXPECT_EQ(r2, 0.1);
    EXPECT_EQ(d2.year, 2024);
    EXPECT_EQ(d2.day, 29);
    EXPECT_EQ(t2.second, 58);
    EXPECT_EQ(ts2.fraction, 500000000u);
}

// Bound date and time structures become ISO texts, and texts read back into the structures
// through bound columns.
TEST_F(SimdbStatements, DatesAndTimesAsTextBothWays) {
    open(sim::Kind::Corvane);
    simodbc::run(conn_, "CREATE TABLE T (K BIGINT, D DATE, TM TIME, TS TIMESTAMP)");
    struct Written {
        SQL_DATE_STRUCT date;
        SQL_TIME_STRUCT time;
        SQL_TIMESTAMP_STRUCT ts;
        const char* dateText;
        const char* timeText;
        const char* tsText;
    };
    // Years are padded to four digits. Fractions are cut to microseconds, not rounded: 999
    // billionths vanish and leave no decimals, 1000 give .000001, and 999999999 give .999999,
    // where rounding would have to carry into the next second.
    const std::vector<Written> written = {
        {{5, 1, 2}, {0, 0, 0}, {5, 1, 2, 3, 4, 5, 999}, "0005-01-02", "00:00:00",
         "0005-01-02 03:04:05"},
        {{2024, 12, 31}, {23, 59, 59}, {2024, 12, 31, 23, 59, 59, 1000}, "2024-12-31",
         "23:59:59", "2024-12-31 23:59:59.000001"},
        {{1999, 7, 9}, {7, 8, 9}, {1999, 7, 9, 10, 11, 12, 999999999}, "1999-07-09", "07:08:09",
         "1999-07-09 10:11:12.999999"},
    };
    Statement ins(conn_);
    ASSERT_EQ(ins.prepare("INSERT INTO T VALUES (?, ?, ?, ?)"), SQL_SUCCESS);
    SQLBIGINT key = 0;
    // The parameters below are bound to the fields inside this one object, so each row has to be
    // copied into it; binding to the elements of `written` would mean binding again for every row.
    Written w{};
    SQLBindParameter(ins.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &key, 0,
                     nullptr);
    SQLBindParameter(ins.get(), 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, &w.date,
                     0, nullptr);
    SQLBindParameter(ins.get(), 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 0, 0, &w.time,
                     0, nullptr);
    SQLBindParameter(ins.get(), 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26,
                     6, &w.ts, 0, nullptr);
    for (std::size_t i = 0; i < written.size(); ++i) {
        key = static_cast<SQLBIGINT>(i);
        // Overwrites the bound storage in place, and the next execute picks up the new values.
        w = written[i];
        ASSERT_EQ(ins.execute(), SQL_SUCCESS) << ins.diag().message;
    }
    std::vector<Row> expected;
    for (const Written& x : written)
        expected.push_back({x.dateText, x.timeText, x.tsText});
    EXPECT_EQ(simodbc::query(conn_, "SELECT D, TM, TS FROM T ORDER BY K"), expected);

    // Texts as stored by other writers, read through bound columns.
    struct Read {
        const char* text;
        bool ok;
        SQL_TIMESTAMP_STRUCT ts;
    };
    // Single-digit months and days, a T between date and time, and up to nine decimals are
    // accepted: ".5" becomes 500000000. A date alone means midnight. Slashes, a time without
    // seconds and an empty text are refused.
    const std::vector<Read> reads = {
        {"2024-02-29 10:20:30", true, {2024, 2, 29, 10, 20, 30, 0}},
        {"2024-2-9T01:02:03.5", true, {2024, 2, 9, 1, 2, 3, 500000000}},
        {"2024-02-29", true, {2024, 2, 29, 0, 0, 0, 0}},
        {"1999-12-31 08:07:06.123456789", true, {1999, 12, 31, 8, 7, 6, 123456789}},
        {"2024/02/29", false, {}},
        {"2024-02-29 10:20", false, {}},
        {"", false, {}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.text);
        Statement q(conn_);
        // The column is a plain text literal, so the conversion to a timestamp is asked for only
        // by the binding below. A bad text therefore lets the query run and fails at the fetch.
        ASSERT_EQ(q.exec("SELECT '" + std::string(r.text) + "'"), SQL_SUCCESS);
        SQL_TIMESTAMP_STRUCT ts{};
        SQLLEN ind = 0;
        SQLBindCol(q.get(), 1, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind);
        SQLRETURN rc = SQLFetch(q.get());
        if (!r.ok) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(q.diag().state, "22018");
            continue;
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << q.diag().message;
        // Comparing bytes works because the structure has no padding: six 16-bit fields fill 12
        // bytes and the 32-bit fraction follows directly.
        EXPECT_EQ(std::memcmp(&ts, &r.ts, sizeof ts), 0)
            << ts.year << "-" << ts.month << "-" << ts.day << " " << ts.hour << ":" << ts.minute
            << ":" << ts.second << "." << ts.fraction;
    }
    Statement t(conn_);
    ASSERT_EQ(t.exec("SELECT '07:08:09'"), SQL_SUCCESS);
    SQL_TIME_STRUCT time{};
    SQLBindCol(t.get(), 1, SQL_C_TYPE_TIME, &time, 0, nullptr);
    ASSERT_EQ(SQLFetch(t.get()), SQL_SUCCESS) << t.diag().message;
    // Packs the three parts into one number so that a single check covers them: 7 * 10000 + 8 *
    // 100 + 9 = 70809.
    EXPECT_EQ(time.hour * 10000 + time.minute * 100 + time.second, 70809);
}

// A query reads its parameters again at each fetch: the application may reuse the buffer once
// the execute returned.
TEST_F(SimdbStatements, AQueryKeepsItsParameterAfterTheBufferChanges) {
    open(sim::Kind::Corvane);
    simodbc::run(conn_, "CREATE TABLE T (I BIGINT, S VARCHAR(5))");
    simodbc::run(conn_, "INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, 'a'), (4, 'b'), (5, 'a')");
    Statement q(conn_);
    char text[4] = "a";
    SQLLEN ind = SQL_NTS;
    SQLBindParameter(q.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, text, 4, &ind);
    // No ORDER BY: a sorter would read every row at the execute.
    ASSERT_EQ(q.exec("SELECT I FROM T WHERE S = ?"), SQL_SUCCESS);
    SQLBIGINT i = 0;
    SQLBindCol(q.get(), 1, SQL_C_SBIGINT, &i, 0, nullptr);
    std::vector<SQLBIGINT> got;
    // The buffer turns to "b" after the first row. A driver that looked at it again would go on
    // with the rows 2 and 4 and give 1, 2, 4 instead of 1, 3, 5.
    while (SQLFetch(q.get()) == SQL_SUCCESS) {
        got.push_back(i);
        std::strcpy(text, "b");
    }
    EXPECT_EQ(got, (std::vector<SQLBIGINT>{1, 3, 5}));
}

TEST_F(SimdbStatements, InsertsParameterArraysColumnWise) {
    open(sim::Kind::Corvane);
    simodbc::run(conn_, "CREATE TABLE T (S VARCHAR(8), I BIGINT, R DOUBLE)");
    // The table was created over the same connection, so the count starts again here to cover the
    // prepare and the array execute alone.
    control().resetRoundTrips();
    constexpr int N = 4;
    // Each text has 8 characters and a terminator. The buffer length 9 given at the bind is also
    // the distance from one element to the next, so the two have to agree.
    char text[N][9] = {"a", "", "c,d", "e'f"};
    // Mixes the ways to give a length: terminated, counted and null. The second text is empty and
    // must stay an empty text, while the fourth has characters in its buffer and must still become
    // NULL.
    SQLLEN textInd[N] = {SQL_NTS, SQL_NTS, 3, SQL_NULL_DATA};
    SQLBIGINT ints[N] = {1, 2, 3, 4};
    SQLLEN intInd[N] = {0, SQL_NULL_DATA, 0, 0};
    double reals[N] = {0.5, 1.5, 2.5, 3.5};
    SQLLEN realInd[N] = {0, 0, SQL_NULL_DATA, 0};
    SQLUSMALLINT status[N];
    SQLULEN processed = 0;
    Statement s(conn_);
    ASSERT_EQ(s.prepare("INSERT INTO T VALUES (?, ?, ?)"), SQL_SUCCESS);
    // ODBC passes a whole-number attribute in the pointer argument itself; nothing is read from
    // that address. The two attributes after it take real addresses.
    SQLSetStmtAttr(s.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(N), 0);
    SQLSetStmtAttr(s.get(), SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(s.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text, 9, textInd);
    SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, ints, 0, intInd);
    SQLBindParameter(s.get(), 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, reals, 0,
                     realInd);
    ASSERT_EQ(s.execute(), SQL_SUCCESS) << s.diag().message;
    EXPECT_EQ(processed, static_cast<SQLULEN>(N));
    for (auto st : status)
        EXPECT_EQ(st, SQL_PARAM_SUCCESS);
    SQLLEN count = 0;
    // The count covers the whole array, not just its last parameter set.
    SQLRowCount(s.get(), &count);
    EXPECT_EQ(count, N);
    // The point of the array: four rows reach the database in one round trip and not in four.
    EXPECT_EQ(control().roundTrips(), 1u);
    // No column is free of NULLs here, so the order of insertion (rowid) is what makes the
    // comparison stable.
    EXPECT_EQ(simodbc::query(conn_, "SELECT S, I, R FROM T ORDER BY rowid"),
              (std::vector<Row>{{"a", "1", "0.5"},
                                {"", std::nullopt, "1.5"},
                                {"c,d", "3", std::nullopt},
                                {std::nullopt, "4", "3.5"}}));
}

TEST_F(SimdbStatements, InsertsParameterArraysRowWise) {
    open(sim::Kind::Lomba);
    simodbc::run(conn_, "CREATE TABLE T (S VARCHAR(8), I BIGINT)");
    // One element holds a whole row, with each value next to its indicator. With 8-byte lengths
    // the 9 characters are padded to 16 bytes, and the three fields after them make it 40 in all.
    struct RowBuf {
        char s[9];
        SQLLEN sInd;
        SQLBIGINT i;
        SQLLEN iInd;
    };
    RowBuf rows[3] = {
        {"x", SQL_NTS, 10, 0}, {"y", SQL_NULL_DATA, 20, 0}, {"z", SQL_NTS, 0, SQL_NULL_DATA}};
    Statement s(conn_);
    ASSERT_EQ(s.prepare("INSERT INTO T VALUES (?, ?)"), SQL_SUCCESS);
    SQLSetStmtAttr(s.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    // Switches from column-wise to row-wise: the driver now finds row n by adding n times this
    // size to each bound address, values and indicators alike. It has to be sizeof and not the sum
    // of the fields, because of the padding.
    SQLSetStmtAttr(s.get(), SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(RowBuf)),
                   0);
    // Only the addresses in the first row are bound; the others are calculated from them.
    SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, rows[0].s, 9,
                     &rows[0].sInd);
    SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &rows[0].i, 0,
                     &rows[0].iInd);
    ASSERT_EQ(s.execute(), SQL_SUCCESS) << s.diag().message;
    EXPECT_EQ(simodbc::query(conn_, "SELECT S, I FROM T ORDER BY rowid"),
              (std::vector<Row>{{"x", "10"}, {std::nullopt, "20"}, {"z", std::nullopt}}));
}

// A row that fails stops the array where it stands: the rows before it stay, it is reported with
// its number and the rest are unused. Long arrays run in multi-row chunks; a failure inside a
// chunk must end the same way, and the rows of the chunks (dates and texts included) arrive whole.
TEST_F(SimdbStatements, AFailingRowStopsTheArrayAndKeepsTheRowsBefore) {
    // The largest value of the type, so `r < c.failing` holds for each row and the expressions
    // below need no special treatment for a case without a failure.
    constexpr SQLULEN kNone = ~SQLULEN{0};
    struct Case {
        SQLULEN rows;
        SQLULEN failing;  // from 0; kNone: every row goes in
    };
    open(sim::Kind::Corvane);
    // A short array, a long one that succeeds, and long ones failing in the middle, at the very
    // first row and at the very last.
    for (const Case c : {Case{4, 2}, Case{200, kNone}, Case{200, 150}, Case{200, 0},
                         Case{130, 129}}) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + ", failing " + std::to_string(c.failing));
        // The cases share one connection and database, so the table of the case before has to go
        // first.
        simodbc::run(conn_, "DROP TABLE IF EXISTS T");
        simodbc::run(conn_, "CREATE TABLE T (I BIGINT NOT NULL, S VARCHAR(8), D DATE)");
        // These vectors get their full size here and must not grow later: their addresses are
        // bound below and read at the execute.
        std::vector<SQLBIGINT> ints(c.rows);
        std::vector<SQLLEN> intInd(c.rows, 0);
        // The arrays lie one after another in the vector, 9 bytes apart, which is the buffer
        // length given when they are bound.
        std::vector<std::array<char, 9>> texts(c.rows);
        std::vector<SQL_DATE_STRUCT> days(c.rows);
        std::vector<Row> expected;
        for (SQLULEN r = 0; r < c.rows; ++r) {
            ints[r] = static_cast<SQLBIGINT>(r);
            const std::string text = "t" + std::to_string(r);
            std::memcpy(texts[r].data(), text.c_str(), text.size() + 1);
            // Days stop at 28, so each date is valid in any month. Row 150 gets 2000 + 10, month 1
            // + 6 and day 1 + 10, that is 2010-07-11.
            days[r] = {static_cast<SQLSMALLINT>(2000 + r % 20),
                       static_cast<SQLUSMALLINT>(1 + r % 12), static_cast<SQLUSMALLINT>(1 + r % 28)};
            char day[32];
            std::snprintf(day, sizeof day, "%04d-%02u-%02u", days[r].year, days[r].month,
                          days[r].day);
            if (r < c.failing)
                expected.push_back({std::to_string(r), texts[r].data(), std::string(day)});
        }
        // A NULL for the NOT NULL column makes exactly this row fail, when it is inserted and not
        // when the values are converted.
        if (c.failing != kNone)
            intInd[c.failing] = SQL_NULL_DATA;
        std::vector<SQLUSMALLINT> status(c.rows);
        SQLULEN processed = 0;
        Statement s(conn_);
        ASSERT_EQ(s.prepare("INSERT INTO T VALUES (?, ?, ?)"), SQL_SUCCESS);
        SQLSetStmtAttr(s.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(c.rows), 0);
        SQLSetStmtAttr(s.get(), SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
        SQLSetStmtAttr(s.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, ints.data(),
                         0, intInd.data());
        SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, texts.data(),
                         9, nullptr);
        SQLBindParameter(s.get(), 3, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0,
                         days.data(), 0, nullptr);
        if (c.failing == kNone) {
            ASSERT_EQ(s.execute(), SQL_SUCCESS) << s.diag().message;
            EXPECT_EQ(processed, c.rows);
        } else {
            EXPECT_EQ(s.execute(), SQL_ERROR);
            EXPECT_EQ(s.diag().state, "23000");
            // The failing row counts as processed: with row 150 (from 0) failing, 151 sets were
            // handled.
            EXPECT_EQ(processed, c.failing + 1);
            SQLLEN row = 0;
            // ODBC numbers the rows of an array from 1, hence the + 1. When long arrays are run in
            // chunks, this has to be the number within the array and not within the chunk.
            SQLGetDiagField(SQL_HANDLE_STMT, s.get(), 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
            EXPECT_EQ(row, static_cast<SQLLEN>(c.failing + 1));
        }
        for (SQLULEN r = 0; r < c.rows; ++r) {
            // Three zones: the rows before the failing one succeeded, that row has the error, and
            // those after it were not tried.
            const SQLUSMALLINT want = r < c.failing    ? SQL_PARAM_SUCCESS
                                      : r == c.failing ? SQL_PARAM_ERROR
                                                       : SQL_PARAM_UNUSED;
            ASSERT_EQ(status[r], want) << "row " << r;
        }
        // Even where the failure falls inside a chunk, the rows ahead of it have to be in the
        // table, and no later row may have slipped in.
        EXPECT_EQ(simodbc::query(conn_, "SELECT I, S, D FROM T ORDER BY I"), expected);
    }
}

// A long array with a parameter left unbound is refused as a short one is, before any row.
TEST_F(SimdbStatements, ALongArrayWithAnUnboundParameterIsRefused) {
    open(sim::Kind::Corvane);
    simodbc::run(conn_, "CREATE TABLE T (I BIGINT, J BIGINT, K BIGINT)");
    // As long as the arrays of 200 above, so the check for unbound parameters also has to work
    // where rows are sent in chunks.
    constexpr SQLULEN kRows = 200;
    std::vector<SQLBIGINT> values(kRows, 7);
    Statement s(conn_);
    ASSERT_EQ(s.prepare("INSERT INTO T VALUES (?, ?, ?)"), SQL_SUCCESS);
    SQLSetStmtAttr(s.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    // Binds two of the three parameters; the third is the one missing. Both share the same values,
    // which do not matter here.
    for (SQLUSMALLINT p = 1; p <= 2; ++p)
        SQLBindParameter(s.get(), p, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                         values.data(), 0, nullptr);
    EXPECT_EQ(s.execute(), SQL_ERROR);
    EXPECT_EQ(s.diag().state, "07002");
    // The refusal has to come before the first chunk, or some rows would already be in the table.
    EXPECT_EQ(simodbc::query(conn_, "SELECT COUNT(*) FROM T"), (std::vector<Row>{{"0"}}));
}

// Declared lengths of character columns hold as on a real engine: a longer text is refused with
// 22001 naming the column, however it arrives, and nothing of the statement stays. Lengths count
// characters, not bytes.
TEST_F(SimdbStatements, CharacterColumnsRefuseLongerTexts) {
    open(sim::Kind::Corvane);
    // Declarations that are easy to misread: a quoted name with a blank, CHAR ( 2 ) with blanks
    // around the number, a DECIMAL whose numbers are not a text length, a TEXT without limit, and
    // a constraint that is not a column.
    simodbc::run(conn_,
                 "CREATE TABLE T (\"a b\" VARCHAR(3), C CHAR ( 2 ), N DECIMAL(10, 2), X TEXT, "
                 "CONSTRAINT K CHECK (N >= 0))");
    simodbc::run(conn_, "CREATE TABLE SRC (V TEXT)");
    simodbc::run(conn_, "INSERT INTO SRC VALUES ('long')");
    struct Case {
        const char* what;
        std::string sql;
        std::string bound;  // parameter 1 when the text holds a ?
        const char* column;  // refused naming it; null: accepted
    };
    // 日本語 takes 9 bytes but is 3 characters, so it fits VARCHAR(3); four é are refused and three
    // fit. The order matters: the update at the end changes nothing in an empty table and is
    // refused only because accepted rows from earlier cases are there.
    const Case cases[] = {
        {"literals that fit", "INSERT INTO T VALUES ('日本語', 'ab', 1, 'free of limits')", "",
         nullptr},
        {"literal", "INSERT INTO T VALUES ('abcd', NULL, 1, NULL)", "", "a b"},
        {"second column", "INSERT INTO T (C) VALUES ('abc')", "", "C"},
        {"parameter", "INSERT INTO T (\"a b\") VALUES (?)", "éééé", "a b"},
        {"parameter that fits", "INSERT INTO T (\"a b\") VALUES (?)", "ééé", nullptr},
        {"from a query", "INSERT INTO T (\"a b\") SELECT V FROM SRC", "", "a b"},
        {"update", "UPDATE T SET C = 'xyz'", "", "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows accepted by earlier cases stay in the table, so a refusal is judged against the
        // contents just before it and not against an empty table.
        const auto before = simodbc::query(conn_, "SELECT * FROM T ORDER BY rowid");
        Statement s(conn_);
        ASSERT_EQ(s.prepare(c.sql), SQL_SUCCESS);
        // Bound by address as the indicator, so it has to be a variable that lives until the
        // execute. The length is in bytes, while the limit of the column is in characters.
        SQLLEN length = static_cast<SQLLEN>(c.bound.size());
        if (!c.bound.empty()) {
            // ODBC declares the buffer without const although an input parameter is only read.
            SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                             c.bound.size(), 0, const_cast<char*>(c.bound.data()),
                             length, &length);
        }
        const SQLRETURN rc = s.execute();
        if (c.column == nullptr) {
            EXPECT_EQ(rc, SQL_SUCCESS) << s.diag().message;
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(s.diag().state, "22001");
        EXPECT_NE(s.diag().message.find(std::string("string data, right truncation: column ") +
                                        c.column + " holds at most"),
                  std::string::npos)
            << s.diag().message;
        EXPECT_EQ(simodbc::query(conn_, "SELECT * FROM T ORDER BY rowid"), before);
    }
    // The table's own checks still hold, and a table from a query is left as written.
    EXPECT_EQ(exec("INSERT INTO T (N) VALUES (-1)"), SQL_ERROR);
    simodbc::Diag diag;
    // The VARCHAR(3) here belongs to a CAST inside the query and does not declare a column of T2,
    // so the statement has to go through even though 'long' has four characters.
    EXPECT_EQ(exec("CREATE TABLE T2 AS SELECT CAST(V AS VARCHAR(3)) AS W FROM SRC", &diag),
              SQL_SUCCESS)
        << diag.message;
}

// The escape letters work in either case and with a blank after the brace. Inside a quoted text or
// a quoted name the same characters are ordinary and stay: the fourth value is returned as {d
// 'x'}, and the name "{d" still finds the column of the inner query.
TEST_F(SimdbStatements, TranslatesDateAndTimeEscapes) {
    open(sim::Kind::Corvane);
    EXPECT_EQ(simodbc::query(conn_,
                             "SELECT {d '2020-01-02'}, { ts '2020-01-02 03:04:05.250000' }, "
                             "{T '01:02:03'}, '{d ''x''}', \"{d\" FROM (SELECT 1 AS \"{d\")"),
              (std::vector<Row>{
                  {"2020-01-02", "2020-01-02 03:04:05.250000", "01:02:03", "{d 'x'}", "1"}}));
}

TEST_F(SimdbStatements, FetchesInBlocksWithRowStatus) {
    open(sim::Kind::Corvane);
    simodbc::run(conn_, "CREATE TABLE T (I BIGINT, S VARCHAR(10))");
    simodbc::run(conn_, "INSERT INTO T VALUES (1, 'one'), (2, NULL), (3, 'three'), (4, 'four!!')");
    Statement s(conn_);
    // Four rows in blocks of three: a full block, then one with a single row, then the end.
    constexpr int N = 3;
    SQLBIGINT ints[N];
    SQLLEN intInd[N];
    // Room for four characters and the terminator, so "three" and "four!!" are cut while "one"
    // fits.
    char text[N][5];
    SQLLEN textInd[N];
    SQLUSMALLINT status[N];
    SQLULEN fetched = 0;
    SQLSetStmtAttr(s.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(N), 0);
    SQLSetStmtAttr(s.get(), SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(s.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_EQ(s.exec("SELECT I, S FROM T ORDER BY I"), SQL_SUCCESS);
    // Binding after the execute is allowed, because the addresses are used at the fetch. Columns
    // are bound as arrays, with 5 bytes from one text to the next.
    SQLBindCol(s.get(), 1, SQL_C_SBIGINT, ints, 0, intInd);
    SQLBindCol(s.get(), 2, SQL_C_CHAR, text, 5, textInd);

    ASSERT_EQ(SQLFetch(s.get()), SQL_SUCCESS_WITH_INFO);  // "three" does not fit
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(ints[0], 1);
    EXPECT_STREQ(text[0], "one");
    EXPECT_EQ(textInd[1], SQL_NULL_DATA);
    EXPECT_STREQ(text[2], "thre");
    // The indicator gives the full length of the text, 5, and not the 4 characters delivered, so
    // the application can see how much was lost.
    EXPECT_EQ(textInd[2], 5);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    // One cut text marks its own row and turns the return code of the whole block into a warning,
    // while the row "one" keeps plain success.
    EXPECT_EQ(status[2], SQL_ROW_SUCCESS_WITH_INFO);
    EXPECT_EQ(s.diag().state, "01004");

    // A warning again, since "four!!" has 6 characters for 4 places. Only one row is left, so the
    // status entries behind it have to say that they hold no row instead of keeping those of the
    // block before.
    ASSERT_EQ(SQLFetch(s.get()), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(ints[0], 4);
    EXPECT_EQ(status[1], SQL_ROW_NOROW);
    EXPECT_EQ(SQLFetch(s.get()), SQL_NO_DATA);
}

TEST_F(SimdbStatements, ReadsALongTextInPieces) {
    open(sim::Kind::Corvane);
    std::string longText;
    // The letters repeat every 26 characters, and a piece of 4095 is not a multiple of that (it
    // leaves 13). A piece that is skipped, repeated or swapped therefore changes the text.
    for (int i = 0; i < 100000; ++i)
        longText += static_cast<char>('a' + i % 26);
    simodbc::run(conn_, "CREATE TABLE T (X TEXT)");
    simodbc::run(conn_, "INSERT INTO T VALUES ('" + longText + "')");
    Statement s(conn_);
    ASSERT_EQ(s.exec("SELECT X FROM T"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s.get()), SQL_SUCCESS);
    std::string read;
    std::vector<SQLLEN> reported;
    char buf[4096];
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(s.get(), 1, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_TRUE(simodbc::ok(rc));
        reported.push_back(ind);
        // Appends up to the terminator, so each piece has to be terminated; a buffer of 4096
        // brings 4095 characters at most.
        read += buf;
        // Plain success marks the last piece, and asking once more must say that there is no data,
        // not start again from the beginning. The pieces before it come with the warning 01004.
        if (rc == SQL_SUCCESS) {
            EXPECT_EQ(SQLGetData(s.get(), 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_NO_DATA);
            break;
        }
        EXPECT_EQ(s.diag().state, "01004");
    }
    EXPECT_EQ(read, longText);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), 100000);  // what is left, counted before each piece
    // Rounds up: 24 full pieces bring 98280 characters and a 25th the remaining 1720. The lengths
    // reported start with 100000 and then 95905.
    EXPECT_EQ(reported.size(), (100000 + 4094) / 4095u);
}

TEST_F(SimdbStatements, DescribesColumnsBeforeAndAfterExecution) {
    open(sim::Kind::Corvane);
    simodbc::run(conn_, "CREATE TABLE T (I BIGINT, S VARCHAR(12), R DOUBLE, D DATE, TS TIMESTAMP)");
    Statement s(conn_);
    ASSERT_EQ(s.prepare("SELECT I, S, R, D, TS, 1 + 1 AS E FROM T"), SQL_SUCCESS);
    struct Expected {
        const char* name;
        SQLSMALLINT type;
        SQLULEN size;
    };
    // The sizes come from the declarations, as the table has no rows to look at. The expression E
    // has no declared type and is described as the longest text, although its value is a number.
    const Expected expected[] = {{"I", SQL_BIGINT, 19},          {"S", SQL_VARCHAR, 12},
                                 {"R", SQL_DOUBLE, 15},          {"D", SQL_TYPE_DATE, 10},
                                 {"TS", SQL_TYPE_TIMESTAMP, 26}, {"E", SQL_VARCHAR, 65535}};
    // The first pass describes a statement that is only prepared; the execute at its end makes the
    // second pass see the executed one. Both must give the same answers.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "prepared" : "executed");
        ASSERT_EQ(s.columnCount(), 6);
        for (SQLUSMALLINT i = 0; i < 6; ++i) {
            SQLCHAR name[32];
            SQLSMALLINT len, type, digits, nullable;
            SQLULEN size;
            // ODBC counts columns from 1 and the array from 0.
            ASSERT_EQ(SQLDescribeCol(s.get(), i + 1, name, sizeof name, &len, &type, &size, &digits,
                                     &nullable),
                      SQL_SUCCESS);
            EXPECT_STREQ(reinterpret_cast<char*>(name), expected[i].name);
            EXPECT_EQ(type, expected[i].type) << expected[i].name;
            EXPECT_EQ(size, expected[i].size) << expected[i].name;
        }
        ASSERT_EQ(s.execute(), SQL_SUCCESS);
    }
}

TEST_F(SimdbStatements, CommitsAndRollsBack) {
    open(sim::Kind::Corvane);
    simodbc::run(conn_, "CREATE TABLE T (I BIGINT)");
    // Switched off only after the table was made, so the CREATE is already committed and a
    // rollback cannot take it back.
    ASSERT_TRUE(simodbc::ok(conn_.setAutocommit(false)));
    simodbc::run(conn_, "INSERT INTO T VALUES (1)");
    ASSERT_TRUE(simodbc::ok(conn_.commit()));
    simodbc::run(conn_, "INSERT INTO T VALUES (2)");
    // The control side sees one row while the second insert is still open, so uncommitted work
    // stays within the connection that did it.
    EXPECT_EQ(db_->control().query("SELECT COUNT(*) FROM T"), (std::vector<sim::Row>{{"1"}}));
    ASSERT_TRUE(simodbc::ok(conn_.rollback()));
    // The rollback removes only what followed the last commit: row 2 goes and row 1 stays.
    EXPECT_EQ(simodbc::query(conn_, "SELECT I FROM T"), (std::vector<Row>{{"1"}}));
}

TEST_F(SimdbStatements, DropsATableWhileAnotherCursorIsOpen) {
    open(sim::Kind::Corvane);
    simodbc::run(conn_, "CREATE TABLE T (I BIGINT)");
    simodbc::run(conn_, "CREATE TABLE U (I BIGINT)");
    simodbc::run(conn_, "INSERT INTO T VALUES (1), (2)");
    Statement reader(conn_);
    ASSERT_EQ(reader.exec("SELECT I FROM T ORDER BY I"), SQL_SUCCESS);
    // Leaves the cursor in the middle: one row has been read and one is still to come.
    ASSERT_EQ(SQLFetch(reader.get()), SQL_SUCCESS);
    // SQLite by itself refuses to drop a table while a SELECT on the same connection is
    // unfinished, even if it reads another table. Here the drop has to succeed and the reader must
    // not notice.
    simodbc::run(conn_, "DROP TABLE U");
    EXPECT_FALSE(db_->control().exists("U"));
    // Gives the rows not yet fetched: only 2 is left, neither lost through the drop nor preceded
    // by a second 1.
    EXPECT_EQ(reader.rows(), (std::vector<Row>{{"2"}}));
}

}  // namespace
