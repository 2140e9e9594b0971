// The odbc layer against the simulator's steering: connect warnings and
// failures, the database kind, statement warnings, procedure calls read back
// by the database, and the round trips of batched inserts and block fetches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "qxcomserv.h"
#include "support/odbc_fixture.h"
#include "support/simenv.h"

namespace {

// A driver counts as the simulator when it carries a control; the first such entry of the list is
// taken. Null means that there is none, and SetUp then skips the test.
const odbctest::Driver* simulator() {
    for (const odbctest::Driver& d : odbctest::drivers()) {
        if (d.control != nullptr) {
            return &d;
        }
    }
    return nullptr;
}

// Gives each test a logged connection to the simulator and a control to steer it. Tests set rules
// through control(), then run statements whose text holds the marker a rule was set for, such as
// odbctest_warn.
class OdbcSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        sim = simulator();
        if (sim == nullptr) {
            GTEST_SKIP() << "the simulator is not built";
        }
        // The log is emptied and the logger registered before the connect, so that the connect
        // itself already runs with both in place.
        control().clearLog();
        connection.registerSQLLogger(&logger);
        odbc::Diagnostic d = connection.connect(sim->dsn, "tester", "", "");
        // A fatal failure in SetUp keeps the test body from running, so the tests may take
        // connection as connected.
        ASSERT_TRUE(d.ok) << d.message;
    }
    void TearDown() override {
        // TearDown runs even after a skipped SetUp, and control() would then go through a null
        // sim.
        if (sim != nullptr) {
            // The rules live in the driver's control and not in the fixture, so without the
            // clearing they would still stand when the next test starts. The delay is set after
            // it, to be in place when the test is over.
            control().clearRules();
            control().delay("odbctest_slow", std::chrono::seconds(60));
        }
    }
    // Valid only while sim is set. The control itself needs no check, because simulator() passes
    // over drivers without one.
    sim::SimControl& control() { return *sim->control; }

    const odbctest::Driver* sim = nullptr;
    // Declared before connection and so destroyed after it; the connection holds the address of
    // this logger from SetUp on.
    odbctest::RecordingLogger logger;
    odbc::Connection connection;
};

TEST_F(OdbcSimulator, ConnectWarningsAndFailuresComeThrough) {
    // The rule has to stand before the connect it is meant for, hence a second connection here:
    // the one of the fixture is already connected.
    control().warnConnect("01S02", 17, "option value changed");
    odbc::Connection c;
    odbc::Diagnostic d = c.connect(sim->dsn, "tester", "", "");
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.warnings);
    EXPECT_EQ(d.state, "01S02");
    EXPECT_EQ(d.native, 17);
    EXPECT_NE(d.message.find("option value changed"), std::string::npos) << d.message;
    EXPECT_TRUE(c.isConnected());

    // Takes the warning rule away, so that the failure is the one thing the next connect can meet.
    control().clearRules();
    control().failConnect("28000", 1017, "invalid user or password");
    // The same object connects again while it is still connected. The failed attempt must leave it
    // unconnected, not fall back to the earlier session.
    d = c.connect(sim->dsn, "tester", "wrong-Passw0rd", "");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.state, "28000");
    EXPECT_EQ(d.native, 1017);
    // The simulated message does not hold the password, so finding it here would mean that the
    // odbc layer had added it.
    EXPECT_EQ(d.message.find("wrong-Passw0rd"), std::string::npos);
    EXPECT_FALSE(c.isConnected());
}

TEST_F(OdbcSimulator, TheKindDecidesTheCreateText) {
    EXPECT_FALSE(connection.checkLomba());
    odbc::Connection lomba;
    ASSERT_TRUE(lomba.connect(odbctest::lombaDsn(), "tester", "", "").ok);
    EXPECT_TRUE(lomba.checkLomba());
    // Reconnecting to the other kind forgets the earlier one.
    ASSERT_TRUE(lomba.connect(sim->dsn, "tester", "", "").ok);
    EXPECT_FALSE(lomba.checkLomba());
    // Back to the second kind, since the cases below need one connection of each.
    ASSERT_TRUE(lomba.connect(odbctest::lombaDsn(), "tester", "", "").ok);

    struct Case {
        // A reference, so the two connections above are shared by the cases and must outlive the
        // loop.
        odbc::Connection& on;
        bool asTable;
        const char* text;
    };
    for (const Case& k : {Case{connection, false, "CREATE VIEW \"N\" AS (SELECT 1 AS x)"},
                          Case{connection, true, "CREATE TABLE \"N\" AS (SELECT 1 AS x)"},
                          Case{lomba, false, "CREATE VIEW \"N\" AS (SELECT 1 AS x)"},
                          Case{lomba, true, "CREATE TABLE \"N\" AS (SELECT 1 AS x) WITH DATA"}}) {
        // The text is compared under the fixed name N; the statement that is run further down gets
        // a fresh name, so that the cases cannot collide in the database.
        EXPECT_EQ(odbc::CreateViewSQLHelper(k.on, "N", "SELECT 1 AS x", k.asTable).getText(),
                  k.text);
        // The database takes the text, and the collector removes the object again.
        const std::string name = k.on.getUniqueViewName();
        odbc::Diagnostic d = k.on.executeDDL(
            odbc::CreateViewSQLHelper(k.on, name, "SELECT 1 AS x", k.asTable).getText());
        ASSERT_TRUE(d.ok) << k.text << ": " << d.message;
        {
            // The collector removes the object when its scope ends, which is why it has a block of
            // its own and the check for existence comes after that block.
            odbc::GarbageCollector collector(k.on);
            // The collector has to be told which kind of object the name stands for, so the case
            // decides here as it did for the CREATE text.
            if (k.asTable) {
                collector.addTable(name);
            } else {
                collector.addView(name);
            }
        }
        EXPECT_FALSE(control().exists(name)) << name;
    }
}

TEST_F(OdbcSimulator, StatementWarningsAndFailures) {
    // The rule is tied to a piece of statement text. The statements below carry it as a column
    // alias, which makes them match while they stay valid SQL.
    control().warnOn("odbctest_warn", "01000", 5, "a note");
    odbc::Diagnostic d = connection.executeDDL("SELECT 1 AS odbctest_warn");
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.warnings);
    EXPECT_EQ(d.state, "01000");
    EXPECT_EQ(d.native, 5);

    odbc::Select warned(connection, "SELECT 2 AS odbctest_warn");
    // For a query the warning arrives with the fetch, next to a row: ok, row and warnings are all
    // set, so a caller must not take a warning for the end or for a failure.
    d = warned.fetch();
    EXPECT_TRUE(d.ok && d.row && d.warnings) << d.message;
    EXPECT_EQ(d.state, "01000");

    control().failOn("odbctest_fail", "42S02", -204, "no such table");
    d = connection.executeDDL("SELECT 1 AS odbctest_fail");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.state, "42S02");
    EXPECT_EQ(d.native, -204);
    EXPECT_NE(d.message.find("no such table"), std::string::npos);

    // A fetch that fails answers its own diagnostic; the cursor stays open.
    sim::SimWhen second;
    // Counted in fetches of the driver: the first passes and the second breaks. With times at 1
    // the rule is used up by that one failure.
    second.atFetch = 2;
    second.times = 1;
    control().failOn("odbctest_fetch", "HY000", 9, "fetch broke", second);
    odbc::Select select(connection,
                        "SELECT 1 AS odbctest_fetch UNION ALL SELECT 2 UNION ALL SELECT 3");
    // The fetch without types asks the driver row by row, so the second call below is the one that
    // meets the rule.
    EXPECT_TRUE(select.fetch().row);
    d = select.fetch();
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.state, "HY000");
    EXPECT_NE(d.message.find("fetch broke"), std::string::npos);
}

std::string Upper(std::string text) {
    for (char& c : text) {
        // The detour over unsigned char is needed because toupper is undefined for negative
        // values, which a plain char may hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A driver that echoes the password, whole in any letter case or cut, never
// shows it through a diagnostic; the rest of its message stays as it was.
TEST_F(OdbcSimulator, ThePasswordIsMaskedInEveryDiagnostic) {
    const std::string pw = "Tr0ub4dor&3-horse";  // 17 bytes
    struct Case {
        std::string password;
        std::string echoed;
        std::string shown;
    };
    // The cases mark the borders of the masking. At the end of a message 4 bytes of the password
    // are hidden and 3 are not; in the middle 16 of the 17 bytes are hidden and 15 are not. Two
    // passwords in a row give two masks, hence the six stars.
    const std::vector<Case> cases = {
        {pw, "login refused for tester/" + pw, "login refused for tester/***"},
        {pw, "LOGIN REFUSED: " + Upper(pw) + "!", "LOGIN REFUSED: ***!"},
        {pw, "pw=tR0UB4DOR&3-hOrSe," + pw + pw, "pw=***,******"},
        // The message cut inside the password ends with its prefix.
        {pw, "password '" + pw.substr(0, 4), "password '***"},
        {pw, "password '" + Upper(pw.substr(0, 9)), "password '***"},
        // A password cut before it was echoed: a long prefix anywhere.
        {pw, "password '" + pw.substr(0, 16) + "' refused", "password '***' refused"},
        // Short runs of it are ordinary text.
        {pw, "tr0 ends here: Tr0", "tr0 ends here: Tr0"},
        {pw, "Tr0ub4dor&3-hor and more", "Tr0ub4dor&3-hor and more"},
        {pw, "no secret in here", "no secret in here"},
        // A very short password is masked whole, wherever it stands.
        {"Ab1", "user ab1/AB1 ends with ab", "user ***/*** ends with ab"},
    };
    for (const Case& k : cases) {
        odbc::Connection c;
        // The connection learns the password here. The echo rule is set afterwards and hits the
        // statement, so the password must be remembered beyond the connect.
        ASSERT_TRUE(c.connect(sim->dsn, "tester", k.password, "").ok);
        control().clearRules();
        control().failOn("odbctest_echo", "42000", -1, k.echoed);
        const odbc::Diagnostic d = c.executeDDL("SELECT 1 AS odbctest_echo");
        EXPECT_FALSE(d.ok);
        // Compares the tail, since a driver may put its own prefix before the text. A shown text
        // of 28 bytes in a message of 40 is compared from offset 12. The min keeps the unsigned
        // subtraction from wrapping when the message is the shorter one.
        EXPECT_EQ(d.message.substr(d.message.size() - std::min(d.message.size(), k.shown.size())),
                  k.shown)
            << d.message;
    }
}

// Every way a diagnostic of a connection comes back is masked: the connect,
// statements, fetches and inserts, failures and warnings.
TEST_F(OdbcSimulator, EveryDiagnosticOfAConnectionIsMasked) {
    const std::string pw = "Hunter2-Swordfish";
    const std::string echoed = "it was " + Upper(pw);
    // One way to get a diagnostic. The route sets its rule and connects by itself, because the
    // connect routes need the rule before the connect. The flag failure tells which of the two
    // outcomes is due.
    struct Route {
        const char* what;
        std::function<odbc::Diagnostic(odbc::Connection&)> run;
        bool failure;
    };
    const auto connect = [&](odbc::Connection& c) { return c.connect(sim->dsn, "t", pw, ""); };
    const std::vector<Route> routes = {
        {"connect refused",
         [&](odbc::Connection& c) {
             control().failConnect("28000", 1017, echoed);
             return connect(c);
         },
         true},
        {"connect warning",
         [&](odbc::Connection& c) {
             control().warnConnect("01S02", 17, echoed);
             return connect(c);
         },
         false},
        {"statement warning",
         [&](odbc::Connection& c) {
             control().warnOn("odbctest_echo", "01000", 5, echoed);
             EXPECT_TRUE(connect(c).ok);
             return c.executeDDL("SELECT 1 AS odbctest_echo");
         },
         false},
        {"fetch failure",
         [&](odbc::Connection& c) {
             // Lets the first row through, so that the failure comes from a later fetch and not
             // from running the statement.
             sim::SimWhen second;
             second.atFetch = 2;
             control().failOn("odbctest_echo", "HY000", 9, echoed, second);
             EXPECT_TRUE(connect(c).ok);
             odbc::Select select(c, "SELECT 1 AS odbctest_echo UNION ALL SELECT 2");
             EXPECT_TRUE(select.fetch().row);
             return select.fetch();
         },
         true},
        {"fetch warning",
         [&](odbc::Connection& c) {
             control().warnOn("odbctest_echo", "01000", 5, echoed);
             EXPECT_TRUE(connect(c).ok);
             odbc::Select select(c, "SELECT 1 AS odbctest_echo");
             return select.fetch();
         },
         false},
        {"insert failure",
         [&](odbc::Connection& c) {
             control().failOn("odbctest_echo", "23000", 2, echoed);
             EXPECT_TRUE(connect(c).ok);
             odbc::Insert insert(c, "INSERT INTO odbctest_echo (a) VALUES (?)", {{"a", 1, 0}});
             EXPECT_TRUE(insert.setInteger(0, 1).ok);
             // With false the failure has to come back from this very call.
             // BatchesAndBlocksSaveRoundTrips passes true instead and ends with a flush.
             return insert.insert(false);
         },
         true},
    };
    for (const Route& route : routes) {
        // Several routes use the same marker, and a rule left from one of them would also hit the
        // next.
        control().clearRules();
        odbc::Connection c;
        const odbc::Diagnostic d = route.run(c);
        // A route ends in exactly one of two ways: a failure has neither ok nor warnings set, a
        // warning has both.
        EXPECT_EQ(d.ok, !route.failure) << route.what;
        EXPECT_EQ(d.warnings, !route.failure) << route.what;
        // The expected tail has 10 bytes, 7 for the lead and 3 for the mask; a shorter message is
        // compared whole.
        EXPECT_EQ(d.message.substr(d.message.size() - std::min<std::size_t>(d.message.size(), 10)),
                  "it was ***")
            << route.what << ": " << d.message;
    }
}

// A long password in a long message: the driver manager cuts the message,
// and what is left of the password is masked all the same.
TEST_F(OdbcSimulator, ACutPasswordIsMasked) {
    std::string pw;
    // Numbered parts make a password without a repeating pattern. Ten parts of 4 bytes and ninety
    // of 5 make 490, and nineteen of 6 bring it to 604, where the loop stops.
    for (int i = 0; pw.size() < 600; ++i) {
        pw += "Pw" + std::to_string(i) + "-";
    }
    odbc::Connection c;
    // The two leads move the cut to different places in the password. The message handed to the
    // driver has 652 bytes with the first and 1117 with the second.
    for (const std::size_t lead : {std::size_t{40}, std::size_t{505}}) {
        control().clearRules();
        control().failConnect("28000", 1017, std::string(lead, '.') + pw + " refused");
        const odbc::Diagnostic d = c.connect(sim->dsn, "t", pw, "");
        ASSERT_FALSE(d.ok);
        EXPECT_LT(d.message.size(), pw.size()) << "the message is not cut";
        // The first 4 bytes, Pw0-, occur once in the password, at its start, so finding them would
        // show that its beginning was left standing.
        EXPECT_EQ(d.message.find(pw.substr(0, 4)), std::string::npos) << d.message;
        // Some of the leading dots must survive: masking may not swallow the message around the
        // password.
        EXPECT_NE(d.message.find("..."), std::string::npos) << d.message;
    }
}

// Answers one row per parameter: name, relation, the value as written, the
// value unquoted.
void registerEcho() {
    // The registration outlives a test, so it is done once per process however often this is
    // called.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    crvsim::ProcedureDef def;
    def.names = {{"crv..ODBCTEST_ECHO", crvsim::Kinds::Both}};
    // Lets the test below choose its parameter names freely.
    def.anyParameters = true;
    def.run = [](crvsim::ProcedureContext& ctx) {
        crvsim::ResultSet r;
        r.columns = {{"NAME", crvsim::ColumnType::Text},
                     {"REL", crvsim::ColumnType::Text},
                     {"RAW", crvsim::ColumnType::Text},
                     {"TEXT", crvsim::ColumnType::Text}};
        // Rows come in the order of the parameter list, and the test relies on that when it finds
        // a parameter by its row number.
        for (const crvsim::Parameter& p : ctx.params().list()) {
            r.rows.push_back({p.name, std::string(crvsim::relationText(p.relation)), p.value,
                              crvsim::unquoteToken(p.value)});
        }
        ctx.setResult(std::move(r));
    };
    sim::registerProcedure(def);
}

TEST_F(OdbcSimulator, TheDatabaseReadsEveryParameterBack) {
    registerEcho();
    // A value, and the text the database takes from it: a quoted identifier
    // stands for its name, any other value for itself.
    struct Case {
        std::string value;
        std::string text;
    };
    const std::vector<Case> hostile = {
        {"plain", "plain"},
        {"\"Quoted,Model\"", "Quoted,Model"},
        {"\"A\";\"B\"", "\"A\";\"B\""},
        {"a,b=c", "a,b=c"},
        {"x'); DROP TABLE t; --", "x'); DROP TABLE t; --"},
        {"it's \"half", "it's \"half"},
        {"v\",other=\"1", "v\",other=\"1"},
        {"semi;colon", "semi;colon"},
        {"", ""},
    };
    odbc::StoredProcedureSQLHelper call("crv..ODBCTEST_ECHO");
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // The names p0, p1 and so on tie each row that comes back to its case.
        call.addParameter("p" + std::to_string(i), hostile[i].value);
    }
    call.addParameter("n", std::int64_t{-42}).addParameter("r", 0.1);
    // Covers the relations other than the equals sign; the comma in the last value forces it into
    // quotes.
    call.addParameter("le", "<=", "2").addParameter("lt", "<", "a,b");

    odbc::Select select(connection, call.getText());
    std::vector<std::vector<std::string>> got;
    for (;;) {
        odbc::Diagnostic d = select.fetch();
        ASSERT_TRUE(d.ok) << call.getText() << ": " << d.message;
        // The end of the rows is an ok diagnostic without a row, so the failure check has to come
        // first.
        if (!d.row) {
            break;
        }
        std::vector<std::string> row(4);
        for (std::size_t c = 0; c < 4; ++c) {
            select.getString(c, row[c]);
        }
        got.push_back(row);
    }
    // Nine values and the four parameters added after them make 13 rows. A value that broke out of
    // its parameter would change this number, and the indexing below needs it to hold.
    ASSERT_EQ(got.size(), hostile.size() + 4) << call.getText();
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        EXPECT_EQ(got[i][0], "p" + std::to_string(i));
        EXPECT_EQ(got[i][1], "=");
        // The raw token equals what encodeValue wrote: the single quotes that were doubled for the
        // SQL literal are single again by the time the procedure sees them.
        EXPECT_EQ(got[i][2], odbc::StoredProcedureSQLHelper::encodeValue(hostile[i].value));
        EXPECT_EQ(got[i][3], hostile[i].text) << got[i][2];
    }
    const std::size_t n = hostile.size();
    EXPECT_EQ(got[n], (std::vector<std::string>{"n", "=", "-42", "-42"}));
    EXPECT_EQ(got[n + 1], (std::vector<std::string>{"r", "=", "0.1", "0.1"}));
    EXPECT_EQ(got[n + 2], (std::vector<std::string>{"le", "<=", "2", "2"}));
    // The whole way of one value: a,b is written as "a,b" with its quotes, arrives like that, and
    // unquoted is a,b again.
    EXPECT_EQ(got[n + 3], (std::vector<std::string>{"lt", "<", "\"a,b\"", "a,b"}));
}

TEST_F(OdbcSimulator, BatchesAndBlocksSaveRoundTrips) {
    // The middle number is the storage code and has to fit the setter used below: 0 text, 1
    // integer, 2 real, 3 date, 5 date and time.
    const std::vector<odbc::ColumnInfo> columns = {
        {"id", 1, 0}, {"name", 0, 20}, {"x", 2, 0}, {"d", 3, 0}, {"ts", 5, 0}};
    const std::string name = connection.getUniqueTableName();
    ASSERT_TRUE(connection.executeDDL(connection.createTableSQL(name, columns)).ok);
    const int rows = 10000;
    // Reset after the CREATE, so that the count covers the upload alone.
    control().resetRoundTrips();
    {
        odbc::Insert insert(connection,
                            odbc::InsertSQLHelper(connection, name).addColumns(columns).getText(),
                            columns);
        for (int i = 0; i < rows; ++i) {
            insert.setInteger(0, i);
            insert.setString(1, "row " + std::to_string(i));
            insert.setReal(2, i * 0.5);
            insert.setDate(3, i);
            insert.setDatetime(4, i * 60.0);
            ASSERT_TRUE(insert.insert(true).ok);
        }
        // Rows handed over with true may still be waiting in a batch; the flush sends them and
        // brings back an error they cause.
        ASSERT_TRUE(insert.flush().ok);
    }
    const std::uint64_t uploadTrips = control().roundTrips();
    // The limit is 2 * 10000 / 1000 = 20 round trips, so a trip has to carry 500 rows on average.
    EXPECT_LE(uploadTrips, static_cast<std::uint64_t>(2 * rows / 1000)) << uploadTrips;

    control().resetRoundTrips();
    odbc::Select select(connection, "SELECT * FROM " + connection.quoteTableIdentifier(name) +
                                        " ORDER BY " + connection.quoteColumnIdentifier("id"));
    DataHelper out(nullptr, true);
    int read = 0;
    // The break at the end skips the increment, so read counts rows and not fetches.
    for (;; ++read) {
        // One storage code per selected column, in table order, the same codes as in columns
        // above.
        odbc::Diagnostic d = select.fetch({1, 0, 2, 3, 5}, out);
        ASSERT_TRUE(d.ok) << d.message;
        if (!d.row) {
            break;
        }
    }
    EXPECT_EQ(read, rows);
    const std::uint64_t fetchTrips = control().roundTrips();
    EXPECT_LE(fetchTrips, static_cast<std::uint64_t>(2 * rows / 1000)) << fetchTrips;
    ASSERT_TRUE(connection.executeDDL("DROP TABLE " + connection.quoteTableIdentifier(name)).ok);
}

}  // namespace
namespace {

// A warning of the fetch that finds no row reaches the caller with no row,
// whichever way the rows are read; the fetch after it is the plain end.
TEST_F(OdbcSimulator, AWarningOfTheFetchThatFindsNoRowComesThrough) {
    sim::SimWhen second;
    second.atFetch = 2;
    control().warnOn("odbctest_lastwarn", "01000", 7, "late note", second);
    DataHelper out(nullptr, true);
    // The typed fetch reads blocks; only after a full one does a fetch find
    // the end. A block of one integer column: a value and an indicator a row.
    const std::size_t block = odbc::rowsForBudget(2 * sizeof(std::int64_t));
    struct Case {
        const char* what;
        std::function<odbc::Diagnostic(odbc::Select&)> fetch;
        std::size_t rows;
    };
    // Each count makes the second fetch of the driver the one that finds nothing: one row when
    // rows are read singly, exactly one full block when they are read typed.
    const Case cases[] = {
        {"rows", [](odbc::Select& s) { return s.fetch(); }, 1},
        {"typed", [&out](odbc::Select& s) { return s.fetch({1}, out); }, block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recursive query counts from 1 up to the wanted number of rows, so no table is
        // needed. The marker stands in the outer column alias.
        odbc::Select select(connection,
                            "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n "
                            "WHERE v < " +
                                std::to_string(c.rows) + ") SELECT v AS odbctest_lastwarn FROM n");
        odbc::Diagnostic d;
        for (std::size_t r = 0; r < c.rows; ++r) {
            d = c.fetch(select);
            // The warning may not show up early, on a row that was read before it was raised.
            ASSERT_TRUE(d.ok && d.row && !d.warnings) << r << ": " << d.message;
        }
        d = c.fetch(select);
        EXPECT_TRUE(d.ok);
        EXPECT_FALSE(d.row);
        EXPECT_TRUE(d.warnings);
        EXPECT_EQ(d.state, "01000");
        EXPECT_EQ(d.native, 7);
        EXPECT_EQ(d.message, "late note");
        d = c.fetch(select);
        EXPECT_TRUE(d.ok && !d.row && !d.warnings) << d.message;
    }
}

}  // namespace

namespace {

// A block shorter than the rowset is the end: the typed fetch spends no
// round trip to learn it.
TEST_F(OdbcSimulator, AShortBlockEndsWithoutAnotherFetch) {
    DataHelper out(nullptr, true);
    for (int rows : {1, 3}) {
        odbc::Select select(connection, "SELECT v FROM (SELECT 1 AS v UNION ALL SELECT 2 "
                                        "UNION ALL SELECT 3) WHERE v <= " +
                                            std::to_string(rows));
        ASSERT_TRUE(select.fetch({1}, out).row);
        // Taken after the first row, when the block is already in memory; from here on the count
        // must stand still.
        const std::uint64_t trips = control().roundTrips();
        // Starts at 1 because the first row is already read; with a single row the loop does not
        // run at all.
        for (int r = 1; r < rows; ++r) {
            ASSERT_TRUE(select.fetch({1}, out).row) << rows;
        }
        odbc::Diagnostic d = select.fetch({1}, out);
        EXPECT_TRUE(d.ok && !d.row) << rows << ": " << d.message;
        EXPECT_EQ(control().roundTrips(), trips) << rows;
        // Asking again after the end must keep answering that there is no row.
        EXPECT_FALSE(select.fetch({1}, out).row) << rows;
    }
}

}  // namespace
