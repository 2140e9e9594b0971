// The connection of the odbc layer against real drivers: connecting,
// statements, the SQL log, the database kind and cancelling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/odbc_fixture.h"

namespace {

using odbctest::DriverTest;

// Takes odbc::Connection through failed and repeated connects, calls without a connection, DDL,
// the SQL log and a cancel from a second thread. The OdbcConnect tests build their own unconnected
// objects, while the OdbcConnection tests run per driver and start from the fixture's open
// connection. Failures are read from the returned odbc::Diagnostic: ok, a five-character SQLSTATE
// and a message. State 08003 is the answer expected when a statement is sent with no connection
// open.
TEST(OdbcConnect, FailuresAreDiagnosed) {
    struct Case {
        const char* what;
        std::string dsn;
        std::string attributes;
    };
    const std::vector<Case> cases = {
        {"unknown data source", odbctest::unknownDsn(), ""},
        {"driver library missing", odbctest::missingDriverDsn(), ""},
        {"unknown data source, with attributes", odbctest::unknownDsn(), "X=1"},
    };
    for (const Case& k : cases) {
        odbc::Connection c;
        odbctest::RecordingLogger logger;
        c.registerSQLLogger(&logger);
        odbc::Diagnostic d = c.connect(k.dsn, "someone", "Pa55-word", k.attributes);
        EXPECT_FALSE(d.ok) << k.what;
        EXPECT_EQ(d.state.size(), 5u) << k.what << ": " << d.state;
        EXPECT_FALSE(d.message.empty()) << k.what;
        // npos means that the password passed above does not turn up in the error text.
        EXPECT_EQ(d.message.find("Pa55-word"), std::string::npos) << d.message;
        EXPECT_FALSE(c.isConnected()) << k.what;
        // A connect is not a statement, so even a failed one leaves no entry in the log.
        EXPECT_TRUE(logger.statements.empty()) << k.what;
        odbc::Diagnostic after = c.executeDDL("SELECT 1");
        EXPECT_FALSE(after.ok);
        EXPECT_EQ(after.state, "08003");
    }
}

TEST(OdbcConnect, UnconnectedObjectsFail) {
    odbc::Connection c;
    EXPECT_FALSE(c.checkLomba());
    EXPECT_EQ(c.executeDDL("SELECT 1").state, "08003");
    // A constructor cannot return a Diagnostic, so the missing connection is answered by the first
    // fetch here, and by insert and flush below.
    odbc::Select select(c, "SELECT 1");
    EXPECT_EQ(select.fetch().state, "08003");
    odbc::Insert insert(c, "INSERT INTO t (a) VALUES (?)", {{"a", 1, 0}});
    insert.setInteger(0, 1);
    EXPECT_EQ(insert.insert(true).state, "08003");
    EXPECT_EQ(insert.flush().state, "08003");
    // Cancelling when nothing runs counts as success, even without a connection.
    EXPECT_TRUE(c.cancelCurrentExecution().ok);
    EXPECT_FALSE(c.isExecutionInProgress());
}

class OdbcConnection : public DriverTest {};
ODBC_DRIVER_TEST_SUITE(OdbcConnection);

TEST_P(OdbcConnection, ConnectAgainClosesTheEarlierConnection) {
    const std::string t = table();
    exec("CREATE TABLE " + connection.quoteTableIdentifier(t) + " (a BIGINT)");
    odbc::Diagnostic d = connection.connect(driver().dsn, "tester", "", "");
    ASSERT_TRUE(d.ok) << d.message;
    // The table made over the first connection is found over the second, with its count of 0 rows.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM " + connection.quoteTableIdentifier(t)),
              std::vector<std::string>{"0"});

    // A failed connect does not fall back to the earlier connection: that one is closed, so the
    // DROP below gets 08003 and the table stays until the third connect.
    d = connection.connect(odbctest::unknownDsn(), "tester", "", "");
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(connection.executeDDL("DROP TABLE " + connection.quoteTableIdentifier(t)).state,
              "08003");

    ASSERT_TRUE(connection.connect(driver().dsn, "tester", "", "").ok);
    exec("DROP TABLE " + connection.quoteTableIdentifier(t));
}

TEST_P(OdbcConnection, ConnectWithAttributes) {
    odbc::Connection c;
    // In an ODBC connection string a semicolon separates the parts and a closing brace ends a
    // braced value, so this password has to be quoted, as {p;w}}d}, to keep it from running into
    // the Timeout attribute.
    odbc::Diagnostic d = c.connect(driver().dsn, "tester", "p;w}d", "Timeout=1000");
    ASSERT_TRUE(d.ok) << d.state << " " << d.message;
    EXPECT_TRUE(c.executeDDL("SELECT 1").ok);
}

TEST_P(OdbcConnection, ExecuteDDL) {
    const std::string t = connection.quoteTableIdentifier(table());
    exec("CREATE TABLE " + t + " (a BIGINT)");
    // A statement that touches no rows is no failure.
    odbc::Diagnostic d = connection.executeDDL("DELETE FROM " + t);
    // ODBC may answer a DELETE that matches no rows with SQL_NO_DATA instead of plain success, and
    // that must come out as ok without a warning.
    EXPECT_TRUE(d.ok);
    EXPECT_FALSE(d.warnings);
    d = connection.executeDDL("CREATE TABLE " + t + " (a BIGINT)");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.state.size(), 5u);
    EXPECT_FALSE(d.message.empty());
    d = connection.executeDDL("THIS IS NOT SQL");
    EXPECT_FALSE(d.ok);
    exec("DROP TABLE " + t);
    EXPECT_FALSE(connection.checkLomba());
}

TEST_P(OdbcConnection, EveryStatementIsLoggedAndThePasswordNever) {
    const std::string password = "S3cret-Passw0rd";
    // Declared outside the block because the connection holds a pointer to it and the collector
    // still logs its DROP while the block ends.
    odbctest::RecordingLogger log;
    const std::string t = table();
    const std::string q = connection.quoteTableIdentifier(t);
    {
        odbc::Connection c;
        c.registerSQLLogger(&log);
        ASSERT_TRUE(c.connect(driver().dsn, "tester", password, "").ok);
        // Connects once without and once with attributes, so that both forms are shown to keep the
        // password out of the log.
        ASSERT_TRUE(c.connect(driver().dsn, "tester", password, "Timeout=1000").ok);
        ASSERT_TRUE(c.executeDDL("CREATE TABLE " + q + " (a BIGINT)").ok);
        {
            odbc::Insert insert(c, "INSERT INTO " + q + " (a) VALUES (?)", {{"a", 1, 0}});
            // All 2500 rows leave a single log entry, because the text is logged once and not per
            // row or batch.
            for (int i = 0; i < 2500; ++i) {
                insert.setInteger(0, i);
                ASSERT_TRUE(insert.insert(true).ok);
            }
            ASSERT_TRUE(insert.flush().ok);
        }
        {
            odbc::Select select(c, "SELECT COUNT(*) FROM " + q);
            ASSERT_TRUE(select.fetch().row);
            std::string count;
            EXPECT_TRUE(select.getString(0, count).ok);  // reads do not log
            EXPECT_EQ(count, "2500");
        }
        // Declared after the connection and therefore destroyed before it, so the DROP TABLE still
        // finds it open. The insert and the cursor are already gone, closed by their own blocks.
        odbc::GarbageCollector collector(c);
        collector.addTable(t);
    }
    const std::vector<std::string> expected = {
        "CREATE TABLE " + q + " (a BIGINT)",
        "INSERT INTO " + q + " (a) VALUES (?)",
        "SELECT COUNT(*) FROM " + q,
        "DROP TABLE " + q,
    };
    EXPECT_EQ(log.statements, expected);
    for (const std::string& s : log.statements) {
        EXPECT_EQ(s.find(password), std::string::npos) << s;
    }
}

// The main thread blocks in a slow query while a second one waits for isExecutionInProgress and
// then cancels. This runs once for a plain statement and once for a cursor's first fetch.
TEST_P(OdbcConnection, CancelFromAnotherThread) {
    EXPECT_FALSE(connection.isExecutionInProgress());
    EXPECT_TRUE(connection.cancelCurrentExecution().ok);  // nothing runs

    struct Run {
        const char* what;
        std::function<odbc::Diagnostic(odbc::Connection&, const std::string&)> call;
    };
    const std::vector<Run> runs = {
        {"statement",
         [](odbc::Connection& c, const std::string& sql) { return c.executeDDL(sql); }},
        {"fetch",
         [](odbc::Connection& c, const std::string& sql) {
             // The cursor is destroyed before the call returns, so it no longer holds the
             // connection when SELECT 1 runs below.
             odbc::Select select(c, sql);
             return select.fetch();
         }},
    };
    for (const Run& run : runs) {
        std::atomic<bool> cancelled{false};
        // A plain object written by the other thread; it may be read only after join, which orders
        // the two accesses.
        odbc::Diagnostic cancel;
        std::thread canceller([&] {
            // The limit lets the thread end, and join return, even if the query is never seen
            // running. The cancel then meets nothing and the checks on d fail.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!connection.isExecutionInProgress() &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Gives the query a little more time to get under way in the driver after the flag is
            // first seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel = connection.cancelCurrentExecution();
            cancelled = true;
        });
        const auto start = std::chrono::steady_clock::now();
        odbc::Diagnostic d = run.call(connection, slowQuery());
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        EXPECT_TRUE(cancelled) << run.what;
        EXPECT_TRUE(cancel.ok) << run.what << ": " << cancel.message;
        EXPECT_FALSE(d.ok) << run.what;
        EXPECT_FALSE(d.message.empty()) << run.what;
        // HY008 is the SQLSTATE for a cancelled operation, which tells the cancel apart from a
        // query that failed for another reason.
        EXPECT_EQ(d.state, "HY008") << run.what << ": " << d.message;
        // Lower than the 20 seconds the canceller may wait, so a cancel that only came through
        // that limit does not pass.
        EXPECT_LT(took, std::chrono::seconds(15)) << run.what;
        EXPECT_FALSE(connection.isExecutionInProgress());
        // The connection stays usable.
        EXPECT_EQ(rows("SELECT 1"), std::vector<std::string>{"1"}) << run.what;
    }
}

}  // namespace
