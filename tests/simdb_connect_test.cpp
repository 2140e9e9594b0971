// The simulator through the unixODBC driver manager: connecting, the kind, the package version,
// plain SQL.
#include <gtest/gtest.h>

#include <chrono>

#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Cell;
using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

TEST(SimdbConnect, ReportsTheKindAsDbmsName) {
    for (auto kind : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        auto db = sim::SimDatabase::create("SIM_KIND", kind, "3.0.2");
        Connection c;
        c.open(db.dsn());
        // The driver manager passes on the driver's own answer, so this checks the name an
        // application would use to tell the two kinds apart.
        EXPECT_EQ(c.info(SQL_DBMS_NAME), crvsim::kindName(kind));
    }
}

TEST(SimdbConnect, ConnectsWithADriverConnectionString) {
    auto db = sim::SimDatabase::create("SIM_DRIVERCONNECT", sim::Kind::Lomba);
    Connection c;
    // Passes the whole connection string instead of a DSN name. The DBMS name below shows that the
    // kind is known on this path too.
    ASSERT_TRUE(simodbc::ok(c.driverConnect(db.connectionString())));
    EXPECT_EQ(c.info(SQL_DBMS_NAME), "Lomba");
}

TEST(SimdbConnect, ChecksThePasswordWhenTheDsnHasOne) {
    sim::SimOptions options;
    options.password = "s3cret";
    auto db = sim::SimDatabase::create("SIM_PASSWORD", sim::Kind::Corvane, "3.0", options);
    {
        Connection c;
        // Only the password is wrong here; the user is the same as in the connect that succeeds
        // below. State 28000 is the ODBC state for a refused login.
        EXPECT_EQ(c.connect(db.dsn(), "tester", "wrong"), SQL_ERROR);
        // Guards the access to the first diagnostic, which would be out of range on an empty list.
        ASSERT_FALSE(c.diags().empty());
        EXPECT_EQ(c.diags()[0].state, "28000");
    }
    Connection c;
    EXPECT_TRUE(simodbc::ok(c.connect(db.dsn(), "tester", "s3cret")));
}

TEST(SimdbConnect, RunsPlainSql) {
    auto db = sim::SimDatabase::create("SIM_PLAIN", sim::Kind::Corvane);
    Connection c;
    c.open(db.dsn());
    simodbc::run(c, "CREATE TABLE T (A INTEGER, B VARCHAR(20))");
    simodbc::run(c, "INSERT INTO T VALUES (1, 'one'), (2, NULL)");
    // An SQL NULL arrives as nullopt, which keeps it apart from an empty string.
    EXPECT_EQ(simodbc::query(c, "SELECT A, B FROM T ORDER BY A"),
              (std::vector<Row>{{"1", "one"}, {"2", std::nullopt}}));
    // SQLite has no NVL of its own, so the simulator has to supply it for this statement to run.
    EXPECT_EQ(simodbc::query(c, "SELECT NVL(B, 'none') FROM T ORDER BY A"),
              (std::vector<Row>{{"one"}, {"none"}}));
}

TEST(SimdbConnect, RefusesDoubleQuotedStringLiterals) {
    auto db = sim::SimDatabase::create("SIM_DQS", sim::Kind::Corvane);
    Connection c;
    c.open(db.dsn());
    simodbc::run(c, "CREATE TABLE T (A INTEGER)");
    Statement s(c);
    // SQLite can be built to read an unknown double-quoted name as a string. The query would then
    // succeed on the empty table and a misspelt column would go unnoticed, so an error is required
    // here.
    EXPECT_EQ(s.exec("SELECT \"NOSUCHCOLUMN\" FROM T"), SQL_ERROR);
    EXPECT_EQ(s.diag().state, "42S22");
}

TEST(SimdbConnect, WaitsTheLatencyOnEveryRoundTrip) {
    sim::SimOptions options;
    // 20000 microseconds on each of three round trips make the 60000 checked below.
    options.latencyUs = 20000;
    auto db = sim::SimDatabase::create("SIM_LATENCY", sim::Kind::Corvane, "3.0", options);
    Connection c;
    c.open(db.dsn());
    auto start = std::chrono::steady_clock::now();
    simodbc::query(c, "SELECT 1");  // one execute, two fetch calls
    // Only a lower bound, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(60000));
    // The counter was not reset after open(), so a count of 3 also shows that connecting is not
    // counted.
    EXPECT_EQ(db.control().roundTrips(), 3u);
}

TEST(SimdbConnect, OffersTheSqliteOdbcDriverBesideIt) {
    std::string dsn = sim::createSqliteOdbcDsn("SIM_PLAIN_SQLITE");
    // An empty DSN means that the driver is missing, which skips the test instead of failing it.
    if (dsn.empty())
        GTEST_SKIP() << "libsqliteodbc is not installed";
    Connection c;
    c.open(dsn);
    EXPECT_EQ(simodbc::query(c, "SELECT 1 + 1"), (std::vector<Row>{{"2"}}));
}

// When fails is set the query itself must fail, and rows is not looked at.
struct VersionCase {
    const char* name;
    sim::SimVersion version;
    bool fails;
    std::vector<Row> rows;
};

TEST(SimdbConnect, AnswersTheVersionQueryInEachForm) {
    // A null version is one row holding NULL, while no row is a successful query with an empty
    // result. Only the missing table is an error.
    const VersionCase cases[] = {
        {"text", "3.0.2", false, {{"3.0.2"}}},
        {"null", sim::SimVersion::Null(), false, {{std::nullopt}}},
        {"no row", sim::SimVersion::NoRow(), false, {}},
        {"no table", sim::SimVersion::NoTable(), true, {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto db = sim::SimDatabase::create("SIM_VERSION", sim::Kind::Corvane, tc.version);
        Connection c;
        c.open(db.dsn());
        Statement s(c);
        SQLRETURN rc = s.exec("select version from crvm..product");
        if (tc.fails) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(s.diag().state, "42S02");
            continue;
        }
        ASSERT_TRUE(simodbc::ok(rc)) << s.diag().message;
        EXPECT_EQ(s.rows(), tc.rows);
    }
}

}  // namespace
