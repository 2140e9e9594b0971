// The clean-up collector: drops in reverse order, then the post statements;
// a failure stops nothing and reaches the reporter unless nothing was left.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "support/odbc_fixture.h"

namespace {

using odbctest::DriverTest;

// Checks what odbc::GarbageCollector runs when it leaves its scope. The tests queue tables, views
// and statements inside an inner block; its closing brace sets off the drops, so the assertions
// stand after it. They compare two things: the statements the logger recorded and, through exists,
// what a fresh SELECT can still reach. The last test needs no driver and works on a connection
// that was never opened.
class OdbcCollector : public DriverTest {
protected:
    bool exists(const std::string& name) {
        // A dropped table or view makes this SELECT fail, while an empty one still answers ok
        // without a row. That is why ok is returned and not row.
        odbc::Select select(connection, "SELECT * FROM " + connection.quoteTableIdentifier(name));
        return select.fetch().ok;
    }
};
ODBC_DRIVER_TEST_SUITE(OdbcCollector);

TEST_P(OdbcCollector, DropsInReverseOrderThenRunsThePostStatements) {
    const std::string base = table();
    const std::string view = connection.getUniqueViewName();
    const std::string other = table();
    // The collector is never told of marker: the table has to outlive it to show which post
    // statements ran, so the test drops it by hand at the end.
    const std::string marker = table();
    auto q = [&](const std::string& n) { return connection.quoteTableIdentifier(n); };
    exec("CREATE TABLE " + q(base) + " (a BIGINT)");
    exec("CREATE VIEW " + q(view) + " AS SELECT a FROM " + q(base));
    exec("CREATE TABLE " + q(other) + " (b BIGINT)");
    exec("CREATE TABLE " + q(marker) + " (step BIGINT)");
    std::size_t before = 0;
    {
        odbc::GarbageCollector collector(connection);
        // Queued before any table on purpose, to show that post statements wait for all the drops
        // wherever they stand in the queue.
        collector.addPostSQL("INSERT INTO " + q(marker) + " VALUES (1)");
        collector.addTable(base);
        collector.addView(view);
        collector.addPostSQL("INSERT INTO " + q(marker) + " VALUES (2)");
        collector.addTable(other);
        EXPECT_TRUE(exists(base));  // nothing happens before the end
        // Taken after the exists call, because that SELECT is logged too and would otherwise count
        // as one of the collector's statements.
        before = logger.statements.size();
    }
    const std::vector<std::string> ran(logger.statements.begin() + static_cast<long>(before),
                                       logger.statements.end());
    // Added as base, view, other and so dropped as other, view, base. The view reads from base,
    // and the reverse order removes it before the table it depends on. The post statements keep
    // the order they were added in.
    const std::vector<std::string> expected = {
        "DROP TABLE " + q(other),
        "DROP VIEW " + q(view),
        "DROP TABLE " + q(base),
        "INSERT INTO " + q(marker) + " VALUES (1)",
        "INSERT INTO " + q(marker) + " VALUES (2)",
    };
    EXPECT_EQ(ran, expected);
    EXPECT_FALSE(exists(base));
    EXPECT_FALSE(exists(view));
    EXPECT_FALSE(exists(other));
    EXPECT_EQ(rows("SELECT step FROM " + q(marker) + " ORDER BY step"),
              (std::vector<std::string>{"1", "2"}));
    exec("DROP TABLE " + q(marker));
}

TEST_P(OdbcCollector, FailuresAreIgnored) {
    const std::string real = table();
    const std::string after = table();
    auto q = [&](const std::string& n) { return connection.quoteTableIdentifier(n); };
    exec("CREATE TABLE " + q(real) + " (a BIGINT)");
    {
        odbc::GarbageCollector collector(connection);
        collector.addTable(real);
        collector.addView(connection.getUniqueViewName());  // never made
        collector.addTable(table());                        // never made
        // Being last in, this DROP VIEW is tried first, while real is still a table. It fails, and
        // the DROP TABLE queued at the start must still remove real.
        collector.addView(real);                            // the wrong kind
        // Stands before the CREATE TABLE so that the new table proves the queue went on past a
        // failed statement.
        collector.addPostSQL("THIS IS NOT SQL");
        collector.addPostSQL("CREATE TABLE " + q(after) + " (b BIGINT)");
    }
    EXPECT_FALSE(exists(real));
    EXPECT_TRUE(exists(after));
    exec("DROP TABLE " + q(after));
}

// The reporter hears of every statement that leaves something behind, with
// the driver's diagnostic, and of nothing else. The SQLite driver names no
// state for a missing table, so the missing objects are left out there.
TEST_P(OdbcCollector, ReportsWhatItLeaves) {
    const bool states = driver().control != nullptr;
    const std::string real = table();
    const std::string wrongKind = table();
    const std::string after = table();
    auto q = [&](const std::string& n) { return connection.quoteTableIdentifier(n); };
    exec("CREATE TABLE " + q(real) + " (a BIGINT)");
    exec("CREATE TABLE " + q(wrongKind) + " (a BIGINT)");
    // Lives outside the block because the reporter writes to it while the collector is being
    // destroyed.
    std::vector<std::pair<std::string, odbc::Diagnostic>> reported;
    {
        odbc::GarbageCollector collector(
            connection, [&](const std::string& statement, const odbc::Diagnostic& d) {
                reported.emplace_back(statement, d);
                // The pair is stored before the throw. The collector has to catch this itself,
                // since an exception that leaves a destructor ends the program.
                throw std::runtime_error("a reporter that throws stops nothing");
            });
        collector.addTable(real);
        collector.addView(wrongKind);  // stays: the wrong kind of drop
        if (states) {
            collector.addView(connection.getUniqueViewName());  // never made
            collector.addTable(table());                        // never made
            collector.addPostSQL("DROP TABLE " + q(table()));   // never made
        }
        collector.addPostSQL("THIS IS NOT SQL");
        collector.addPostSQL("CREATE TABLE " + q(after) + " (b BIGINT)");
    }
    // The count is 2 with or without the missing objects, and drops come before post statements,
    // so the failed DROP VIEW is reported first.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].first, "DROP VIEW " + q(wrongKind));
    EXPECT_EQ(reported[1].first, "THIS IS NOT SQL");
    for (const auto& [statement, d] : reported) {
        EXPECT_FALSE(d.ok) << statement;
        EXPECT_FALSE(d.message.empty()) << statement;
        // 42S02 is the SQLSTATE for a table or view that does not exist, the case in which nothing
        // was left behind.
        EXPECT_NE(d.state, "42S02") << statement;
    }
    EXPECT_FALSE(exists(real));
    EXPECT_TRUE(exists(wrongKind));
    EXPECT_TRUE(exists(after));
    exec("DROP TABLE " + q(wrongKind));
    exec("DROP TABLE " + q(after));
}

// A connection that never opened can have left nothing behind, so the collector neither logs its
// statements nor calls the reporter.
TEST(OdbcCollectorUnconnected, DestroysQuietly) {
    odbc::Connection c;
    odbctest::RecordingLogger log;
    c.registerSQLLogger(&log);
    bool reported = false;
    {
        odbc::GarbageCollector collector(
            c, [&](const std::string&, const odbc::Diagnostic&) { reported = true; });
        collector.addTable("T");
        collector.addPostSQL("DROP TABLE X");
    }
    EXPECT_TRUE(log.statements.empty());
    EXPECT_FALSE(reported);
}

}  // namespace
