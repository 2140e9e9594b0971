// The simulator's test controls: injected failures, warnings, answers and delays, cancel from
// another thread, the statement log, the round-trip counter, inspection and the catalogue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using namespace std::chrono_literals;
using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// The length check comes first because the subtraction would wrap around for a tail longer than s.
// For "[x]slow link" and "slow link" the comparison starts at 12 - 9 = 3. An empty tail matches
// everything.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Each test gets a new database with the table T holding 1, 2 and 3, and an open connection. The
// counts expected in the tests rest on these three rows.
class SimdbControl : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = std::make_unique<sim::SimDatabase>(
            sim::SimDatabase::create("SIM_CONTROL", sim::Kind::Corvane, "3.0.2"));
        conn_.open(db_->dsn());
        simodbc::run(conn_, "CREATE TABLE T (A INTEGER)");
        simodbc::run(conn_, "INSERT INTO T VALUES (1), (2), (3)");
        // Log and counter are cleared last, so the set-up statements do not show in them. The
        // tests that compare the whole log or an exact number of round trips depend on this.
        control().clearLog();
        control().resetRoundTrips();
    }
    sim::SimControl& control() { return db_->control(); }

    // Declared before conn_, so the connection is destroyed before the database it uses. It is a
    // pointer because the database is only created in SetUp.
    std::unique_ptr<sim::SimDatabase> db_;
    Connection conn_;
};

TEST_F(SimdbControl, InjectedFailureCarriesStateNativeCodeAndMessage) {
    // By default a rule looks for its text within the statement, so "FROM T" catches SELECT A FROM
    // T but not the query on sqlite_master below.
    control().failOn("FROM T", "42000", -204, "table is on fire");
    Statement s(conn_);
    EXPECT_EQ(s.exec("SELECT A FROM T"), SQL_ERROR);
    auto d = s.diag();
    EXPECT_EQ(d.state, "42000");
    EXPECT_EQ(d.native, -204);
    EXPECT_EQ(d.message, "table is on fire");
    // Other statements are untouched.
    EXPECT_EQ(simodbc::query(conn_, "SELECT COUNT(*) FROM sqlite_master").size(), 1u);
}

TEST_F(SimdbControl, InjectedFailureRunsNothing) {
    control().failOn("DELETE", "HY000", 7, "refused");
    Statement s(conn_);
    EXPECT_EQ(s.exec("DELETE FROM T"), SQL_ERROR);
    // All three rows are still there, so the rule struck before the delete ran.
    EXPECT_EQ(simodbc::query(conn_, "SELECT COUNT(*) FROM T"), (std::vector<Row>{{"3"}}));
}

TEST_F(SimdbControl, InjectedWarningLetsTheStatementRun) {
    control().warnOn("DELETE", "01000", 42, "rows went away");
    Statement s(conn_);
    EXPECT_EQ(s.exec("DELETE FROM T WHERE A = 1"), SQL_SUCCESS_WITH_INFO);
    auto d = s.diag();
    EXPECT_EQ(d.state, "01000");
    EXPECT_EQ(d.native, 42);
    EXPECT_EQ(d.message, "rows went away");
    // One row less than at the start: unlike a failure, a warning does not stop the statement.
    EXPECT_EQ(simodbc::query(conn_, "SELECT COUNT(*) FROM T"), (std::vector<Row>{{"2"}}));
}

TEST_F(SimdbControl, RulesMatchByRegexAndCountTheirHits) {
    sim::SimWhen regex;
    regex.match = crvsim::control::Match::Regex;
    // The anchors make the pattern cover the whole statement, so the COUNT(*) queries below are
    // left to the second rule.
    control().failOn("^SELECT A FROM T WHERE A = [0-9]+$", "42000", 1, "regex", regex);
    sim::SimWhen second;
    // The first match passes, the second fails, and after that one hit the rule is used up, so the
    // third passes again.
    second.skip = 1;
    second.times = 1;
    // Without the regex setting the parentheses and the star are plain characters.
    control().failOn("COUNT(*)", "HY000", 2, "second only", second);

    {
        Statement s(conn_);
        EXPECT_EQ(s.exec("SELECT A FROM T WHERE A = 12"), SQL_ERROR);
        EXPECT_EQ(s.diag().message, "regex");
    }
    std::vector<SQLRETURN> results;
    for (int i = 0; i < 3; ++i) {
        Statement c(conn_);
        results.push_back(c.exec("SELECT COUNT(*) FROM T"));
    }
    EXPECT_EQ(results, (std::vector<SQLRETURN>{SQL_SUCCESS, SQL_ERROR, SQL_SUCCESS}));
}

TEST_F(SimdbControl, AnswersAQueryWithGivenRows) {
    crvsim::ResultSet rows;
    rows.columns = {{"NAME", crvsim::ColumnType::Text}, {"N", crvsim::ColumnType::Integer}};
    // A default Value stands for SQL NULL and comes back as nullopt.
    rows.rows = {{std::string("a"), std::int64_t{1}}, {crvsim::Value(), std::int64_t{-2}}};
    control().answer("FROM NOWHERE", rows);
    Statement s(conn_);
    // No table NOWHERE exists, so success shows that the rows came from the rule and not from
    // running the query.
    ASSERT_EQ(s.exec("SELECT * FROM NOWHERE"), SQL_SUCCESS) << s.diag().message;
    EXPECT_EQ(s.columnCount(), 2);
    EXPECT_EQ(s.columnName(1), "NAME");
    EXPECT_EQ(s.rows(), (std::vector<Row>{{"a", "1"}, {std::nullopt, "-2"}}));

    // An answer with columns but no rows is an empty result, not an error.
    crvsim::ResultSet none;
    none.columns = {{"X", crvsim::ColumnType::Text}};
    control().answer("EMPTY", none);
    EXPECT_TRUE(simodbc::query(conn_, "SELECT X FROM EMPTY").empty());
}

TEST_F(SimdbControl, FailsOrWarnsOnAChosenFetch) {
    sim::SimWhen onSecond;
    // Moves the rule from the execute to the second fetch, so the statement opens normally and
    // delivers one row before it fails.
    onSecond.atFetch = 2;
    control().failOn("FROM T ORDER BY A", "HY000", -1, "lost the cursor", onSecond);
    Statement s(conn_);
    ASSERT_EQ(s.exec("SELECT A FROM T ORDER BY A"), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s.get()), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s.get()), SQL_ERROR);
    EXPECT_EQ(s.diag().native, -1);
    EXPECT_EQ(s.diag().message, "lost the cursor");
}

TEST_F(SimdbControl, ConnectCanFailOrWarn) {
    control().failConnect("08001", -30081, "network down");
    {
        // A new connection is needed, since conn_ was connected before the rule was set.
        Connection c;
        EXPECT_EQ(c.connect(db_->dsn()), SQL_ERROR);
        ASSERT_FALSE(c.diags().empty());
        EXPECT_EQ(c.diags()[0].state, "08001");
        EXPECT_EQ(c.diags()[0].native, -30081);
        // The driver manager puts its own tag before messages of a failed connect.
        EXPECT_TRUE(endsWith(c.diags()[0].message, "network down")) << c.diags()[0].message;
    }
    // Removes the failure rule, so that the next connect can succeed and show its warning.
    control().clearRules();
    control().warnConnect("01000", 5, "slow link");
    Connection c;
    EXPECT_EQ(c.connect(db_->dsn()), SQL_SUCCESS_WITH_INFO);
    ASSERT_FALSE(c.diags().empty());
    EXPECT_TRUE(endsWith(c.diags()[0].message, "slow link")) << c.diags()[0].message;
}

TEST_F(SimdbControl, DelayedStatementIsCancelledFromAnotherThread) {
    // Far longer than the 60 seconds checked below, so a cancel without effect cannot pass as a
    // quick finish.
    control().delay("FROM T", 120s);
    Statement s(conn_);
    auto start = std::chrono::steady_clock::now();
    // exec() blocks this thread, so the cancel has to come from another one. The pause lets the
    // statement start first, because a cancel sent before that would have nothing to stop.
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        SQLCancel(s.get());
    });
    SQLRETURN rc = s.exec("SELECT A FROM T");
    // Joined before the diagnostic is read, so that no other thread is using the handle any more.
    canceller.join();
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(s.diag().state, "HY008");
    // Only a bound for a cancel that did not stop the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    // The statement is usable again afterwards.
    control().clearRules();
    EXPECT_EQ(simodbc::query(conn_, "SELECT COUNT(*) FROM T"), (std::vector<Row>{{"3"}}));
}

TEST_F(SimdbControl, LongRunningQueryIsCancelledFromAnotherThread) {
    Statement s(conn_);
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        SQLCancel(s.get());
    });
    // Counting to a billion keeps the engine itself at work, so here the cancel must interrupt a
    // running query and not an injected delay.
    SQLRETURN rc = s.exec(
        "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 1000000000) "
        "SELECT COUNT(*) FROM N");
    canceller.join();
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(s.diag().state, "HY008");
}

TEST_F(SimdbControl, LogsEveryStatementInOrder) {
    simodbc::run(conn_, "INSERT INTO T VALUES (4)");
    {
        Statement s(conn_);
        // The failure is expected: a statement that does not succeed must be logged all the same.
        EXPECT_EQ(s.exec("SELECT * FROM NO_SUCH_TABLE"), SQL_ERROR);
    }
    simodbc::query(conn_, "select version from crvm..product");
    // The texts must match exactly, including the lower case of the version query.
    EXPECT_EQ(control().statements(),
              (std::vector<std::string>{"INSERT INTO T VALUES (4)", "SELECT * FROM NO_SUCH_TABLE",
                                        "select version from crvm..product"}));
}

TEST_F(SimdbControl, CountsEachExecuteAndFetchAsARoundTrip) {
    simodbc::query(conn_, "SELECT A FROM T");  // 1 execute + 4 fetches (3 rows, then the end)
    EXPECT_EQ(control().roundTrips(), 5u);

    control().resetRoundTrips();
    Statement s(conn_);
    SQLULEN fetched = 0;
    // The buffers match the array size of 10 set below. The driver writes to them and to fetched
    // during SQLFetch, so they must stay valid until the last fetch.
    SQLBIGINT values[10];
    SQLLEN ind[10];
    // ODBC passes integer attributes in the pointer argument itself, hence the cast.
    SQLSetStmtAttr(s.get(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0);
    SQLSetStmtAttr(s.get(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(s.get(), 1, SQL_C_SBIGINT, values, 0, ind);
    ASSERT_EQ(s.exec("SELECT A FROM T"), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(s.get()), SQL_SUCCESS);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(SQLFetch(s.get()), SQL_NO_DATA);
    // One execute, one fetch that brings all three rows and one that finds the end make 3, against
    // 5 when the rows are fetched singly.
    EXPECT_EQ(control().roundTrips(), 3u);
}

TEST_F(SimdbControl, ControlDataSurvivesARollback) {
    // Manual commit puts the insert into a transaction that can be rolled back below.
    ASSERT_TRUE(simodbc::ok(conn_.setAutocommit(false)));
    control().warnOn("INSERT", "01000", 1, "noted");
    {
        Statement s(conn_);
        EXPECT_EQ(s.exec("INSERT INTO T VALUES (9)"), SQL_SUCCESS_WITH_INFO);
    }
    ASSERT_TRUE(simodbc::ok(conn_.rollback()));
    ASSERT_TRUE(simodbc::ok(conn_.setAutocommit(true)));
    EXPECT_EQ(simodbc::query(conn_, "SELECT COUNT(*) FROM T"), (std::vector<Row>{{"3"}}));
    // The inserted row is gone, but its log entry must remain, although it was logged during the
    // rolled-back transaction.
    auto log = control().statements();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "INSERT INTO T VALUES (9)");
    Statement s(conn_);
    // The warning appears again, so the rule outlived the rollback too.
    EXPECT_EQ(s.exec("INSERT INTO T VALUES (10)"), SQL_SUCCESS_WITH_INFO);
}

TEST_F(SimdbControl, ListsTablesAndViewsApartFromThePackagesOwn) {
    simodbc::run(conn_, "CREATE VIEW V AS SELECT A FROM T");
    // The model names its table before the table exists. Once created, the table is left out of
    // userObjects() but still listed by objects().
    control().registerModel("M1", "linreg", "regression", {"CRV_META_M1_COEFFICIENTS"});
    simodbc::run(conn_, "CREATE TABLE CRV_META_M1_COEFFICIENTS (X INTEGER)");
    // The lists are compared whole, so any further object counted as the user's would fail the
    // test.
    EXPECT_EQ(control().userObjects(), (std::vector<sim::DbObject>{{"T", "table"}, {"V", "view"}}));
    auto all = control().objects();
    EXPECT_NE(std::find(all.begin(), all.end(), sim::DbObject{"V_CRV_MODELS", "view"}), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), sim::DbObject{"CRV_META_M1_COEFFICIENTS", "table"}),
              all.end());
}

TEST_F(SimdbControl, CatalogueCanBeSeededWithNullsAndIsReadThroughTheView) {
    // The values are given in the order of the columns selected below, and nullopt becomes NULL. B
    // is seeded before A, so the expected order comes from ORDER BY and not from insertion.
    control().seedModel({"B", std::nullopt, "2024-01-01", "VALID", std::nullopt, "kmeans"});
    control().seedModel({"A", "me", std::nullopt, std::nullopt, "classification", "dectree"});
    EXPECT_EQ(
        simodbc::query(conn_,
                       "SELECT MODELNAME, OWNER, CREATED, STATE, MININGFUNCTION, ALGORITHM "
                       "FROM V_CRV_MODELS ORDER BY MODELNAME"),
        (std::vector<Row>{{"A", "me", std::nullopt, std::nullopt, "classification", "dectree"},
                          {"B", std::nullopt, "2024-01-01", "VALID", std::nullopt, "kmeans"}}));
    EXPECT_TRUE(control().modelExists("A"));
    // Model names are matched case-sensitively.
    EXPECT_FALSE(control().modelExists("a"));
}

}  // namespace
