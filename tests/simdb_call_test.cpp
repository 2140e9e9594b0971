// Procedure calls through the simulator: the parameter parser, dispatch by name, kind, form and
// package version, and the router's refusals. The procedures here are test-only, registered from
// this file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "simdb/sqlite_util.h"
#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// Puts the separator before every element but the first, so ["A,1", "B=2"] gives A,1|B=2, a single
// element stays as it is and an empty vector gives an empty string.
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i ? "|" : "") + v[i];
    return out;
}

// One row per parameter: name, relation, raw value, text(), identifiers().
void echo(crvsim::ProcedureContext& ctx) {
    crvsim::ResultSet rs;
    // The order of these columns is the order of the cells pushed below and of the rows in
    // ParseCase, so the three must change together.
    for (const char* c : {"NAME", "REL", "RAW", "TEXT", "IDS"})
        rs.columns.push_back({c});
    // Rows keep the order in which list() returns the parameters. RAW is the stored value, while
    // TEXT and IDS are looked up again by name, which is unambiguous because a repeated name is
    // refused before the procedure runs.
    for (const auto& p : ctx.params().list())
        rs.rows.push_back({p.name, std::string(crvsim::relationText(p.relation)), p.value,
                           ctx.params().text(p.name), join(ctx.params().identifiers(p.name))});
    ctx.setResult(std::move(rs));
}

// SetUp calls this before each test, so the once_flag makes the registrations happen a single time
// per process, however many tests run.
void registerTestProcedures() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One body under two names, each tied to one kind, so the refusals for the wrong kind can
        // be tested from both sides. anyParameters lets the parser tests pass names that are
        // declared nowhere.
        sim::registerProcedure({
            .names = {{"crv..SIM_ECHO", crvsim::Kinds::Corvane},
                      {"TELM.SIM_ECHO", crvsim::Kinds::Lomba}},
            .anyParameters = true,
            .run = echo,
        });
        // Without anyParameters the declared list is enforced: 'a=1,c=2' is refused for c and
        // 'b=1' for the missing a. No type is declared, so 'a=x' gets as far as the body and fails
        // in integer() with state 22018.
        sim::registerProcedure({
            .names = {{"crv..SIM_STRICT", crvsim::Kinds::Corvane}},
            .parameters = {{"a", crvsim::Need::Required}, {"b", crvsim::Need::Optional}},
            .run =
                [](crvsim::ProcedureContext& ctx) {
                    ctx.setResult(
                        crvsim::ResultSet::single("A", std::to_string(ctx.params().integer("a"))));
                },
        });
        // Returns the kind found in the context, so the answer shows which kind the router passed
        // to a procedure that exists on both.
        sim::registerProcedure({
            .names = {{"crv..SIM_BOTH", crvsim::Kinds::Both}},
            .run =
                [](crvsim::ProcedureContext& ctx) {
                    ctx.setResult(crvsim::ResultSet::single("KIND", crvsim::kindName(ctx.kind())));
                },
        });
        // The Function form makes this callable in a select, while a CALL of it is refused. The
        // body reads model as an identifier and type as text, so one call covers both accessors.
        sim::registerProcedure({
            .names = {{"crv..sim_fn", crvsim::Kinds::Corvane}},
            .parameters = {{"model", crvsim::Need::Required}, {"type", crvsim::Need::Required}},
            .form = crvsim::Form::Function,
            .run =
                [](crvsim::ProcedureContext& ctx) {
                    ctx.setResult(crvsim::ResultSet::single(
                        "X", ctx.params().identifier("model") + "/" + ctx.params().text("type")));
                },
        });
        // Two generations of one procedure.
        sim::registerProcedure({
            .names = {{"crv..SIM_GEN", crvsim::Kinds::Corvane}},
            .accepts = [](crvsim::Kind, const crvsim::PackageVersion& v) { return v.atLeast(3.0); },
            .run =
                [](crvsim::ProcedureContext& ctx) {
                    ctx.setResult(crvsim::ResultSet::single("GEN", "new"));
                },
        });
        // Shares its name with the entry before it, so only accepts tells them apart. Version
        // 3.0.2 meets atLeast(3.0), a product table without a row counts as old(), and 2.5 meets
        // neither, which makes the router refuse the call.
        sim::registerProcedure({
            .names = {{"crv..SIM_GEN", crvsim::Kinds::Corvane}},
            .accepts = [](crvsim::Kind, const crvsim::PackageVersion& v) { return v.old(); },
            .run =
                [](crvsim::ProcedureContext& ctx) {
                    ctx.setResult(crvsim::ResultSet::single("GEN", "old"));
                },
        });
        // Writes, warns, then fails when asked to.
        sim::registerProcedure({
            .names = {{"crv..SIM_WORK", crvsim::Kinds::Corvane}},
            .parameters = {{"fail", crvsim::Need::Required}},
            .run =
                [](crvsim::ProcedureContext& ctx) {
                    // The insert comes before the throw so that a failing call has work to undo or
                    // to keep. The calling test must have created WORK beforehand.
                    crvsim::exec(ctx.db(), "INSERT INTO WORK VALUES (1)");
                    // Raised on every call, so a successful one ends in SQL_SUCCESS_WITH_INFO
                    // rather than SQL_SUCCESS.
                    ctx.warn("01000", "worked", 17);
                    if (ctx.params().boolean("fail"))
                        throw crvsim::SqlError("HY000", "work failed", -905);
                },
        });
    });
}

class SimdbCall : public ::testing::Test {
protected:
    // Registration has to precede the first CALL of a test, since the router looks the procedures
    // up by name.
    void SetUp() override { registerTestProcedures(); }

    // The rows of a call, or the failure's diagnostic as one row [state, message].
    static std::vector<Row> call(Connection& c, const std::string& sql) {
        Statement s(c);
        SQLRETURN rc = s.exec(sql);
        // Turning a failure into a row lets a test compare refusals and results with the same
        // EXPECT_EQ. Diagnostic and rows are both read here because the statement ends with this
        // function.
        if (!simodbc::ok(rc))
            return {{s.diag().state, s.diag().message}};
        return s.rows();
    }
};

// An empty rows list expects a call that succeeds without any parameters, not a failure.
struct ParseCase {
    const char* sql;
    std::vector<Row> rows;  // NAME, REL, RAW, TEXT, IDS
};

// Quotes are removed in two stages. The SQL literal first turns '' into ', then text() and
// identifiers() remove double quotes, while RAW keeps them. So w="a''b" has the raw value "a'b"
// and the text a'b. For a list such as "A,1";"B=2", text() leaves the quotes alone and
// identifiers() splits at the semicolon and unquotes each part.
TEST_F(SimdbCall, ParsesNamedParameters) {
    const ParseCase cases[] = {
        {"CALL crv..SIM_ECHO('')", {}},
        {"CALL crv..SIM_ECHO('a=1,b=x')", {{"a", "=", "1", "1", "1"}, {"b", "=", "x", "x", "x"}}},
        // Commas, equals signs and semicolons inside double quotes separate nothing.
        {"CALL crv..SIM_ECHO('cols=\"A,1\";\"B=2\",n=3')",
         {{"cols", "=", "\"A,1\";\"B=2\"", "\"A,1\";\"B=2\"", "A,1|B=2"},
          {"n", "=", "3", "3", "3"}}},
        // Doubled double quotes inside a quoted part; a single token is unquoted by text().
        {"CALL crv..SIM_ECHO('model=\"my \"\"best\"\" model\"')",
         {{"model", "=", "\"my \"\"best\"\" model\"", "my \"best\" model", "my \"best\" model"}}},
        // Doubled single quotes of the SQL literal.
        {"CALL crv..SIM_ECHO('v=it''s,w=\"a''b\"')",
         {{"v", "=", "it's", "it's", "it's"}, {"w", "=", "\"a'b\"", "a'b", "a'b"}}},
        // Relations.
        {"CALL crv..SIM_ECHO('p<=2,q>=3,r<4,s>5,t!=6,u=7')",
         {{"p", "<=", "2", "2", "2"},
          {"q", ">=", "3", "3", "3"},
          {"r", "<", "4", "4", "4"},
          {"s", ">", "5", "5", "5"},
          {"t", "!=", "6", "6", "6"},
          {"u", "=", "7", "7", "7"}}},
        // An empty value, and a hostile text written as one quoted token.
        {"call crv..SIM_ECHO ( 'e=,h=\"x,y=1\"' ) ;",
         {{"e", "=", "", "", ""}, {"h", "=", "\"x,y=1\"", "x,y=1", "x,y=1"}}},
    };
    auto db = sim::SimDatabase::create("SIM_CALL", sim::Kind::Corvane, "3.0.2");
    Connection c;
    c.open(db.dsn());
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.sql);
        EXPECT_EQ(call(c, tc.sql), tc.rows);
    }
}

TEST_F(SimdbCall, LogsTheParsedParameters) {
    auto db = sim::SimDatabase::create("SIM_CALL_LOG", sim::Kind::Lomba);
    Connection c;
    c.open(db.dsn());
    // The rows are ignored because only the log entry matters here.
    call(c, "CALL TELM.SIM_ECHO('model=\"M\",p<=2')");
    auto log = db.control().log();
    // Asserted rather than expected, since the lines below index into the log and its parameters.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].procedure, "TELM.SIM_ECHO");
    ASSERT_EQ(log[0].params.size(), 2u);
    EXPECT_EQ(log[0].params[0].name, "model");
    // The log holds the raw value, so the double quotes are still there, unlike in the result of
    // text().
    EXPECT_EQ(log[0].params[0].value, "\"M\"");
    EXPECT_EQ(log[0].params[1].relation, crvsim::Relation::Le);
    EXPECT_EQ(log[0].params[1].value, "2");
}

// State and message are compared in full, so a changed wording in the router or the parser has to
// be changed here too.
struct RefusalCase {
    const char* sql;
    const char* state;
    const char* message;
};

TEST_F(SimdbCall, RefusesWithAClearDiagnostic) {
    // The first three cases separate three reasons: a name unknown in this kind's own package, a
    // name registered for the other kind only, and an unregistered name in the other kind's
    // package. The last case shows that procedure names are case-sensitive, although the keyword
    // CALL may be written in lower case.
    const RefusalCase cases[] = {
        {"CALL crv..NO_SUCH('')", "42000", "unknown procedure crv..NO_SUCH"},
        {"CALL TELM.SIM_ECHO('')", "42000",
         "procedure TELM.SIM_ECHO is not available on the Corvane kind"},
        {"CALL TELM.NO_SUCH('')", "42000",
         "procedure TELM.NO_SUCH does not exist on the Corvane kind"},
        {"CALL crv..SIM_ECHO('a=1,a=2')", "42000",
         "duplicate parameter 'a' in the call of crv..SIM_ECHO"},
        {"CALL crv..SIM_STRICT('a=1,c=2')", "42000", "unknown parameter 'c' for crv..SIM_STRICT"},
        {"CALL crv..SIM_STRICT('b=1')", "42000", "missing parameter 'a' for crv..SIM_STRICT"},
        {"CALL crv..SIM_STRICT('a=x')", "22018", "parameter 'a': 'x' is not an integer"},
        {"CALL crv..SIM_ECHO('a=\"x')", "42000",
         "malformed procedure call: unbalanced double quote in 'a=\"x'"},
        {"CALL crv..SIM_ECHO('a=1,,b=2')", "42000",
         "malformed procedure call: empty parameter in 'a=1,,b=2'"},
        {"CALL crv..SIM_ECHO('a')", "42000",
         "malformed procedure call: parameter without value: 'a'"},
        {"CALL crv..SIM_ECHO('a=1') x", "42000",
         "malformed procedure call: unexpected text after the call of crv..SIM_ECHO"},
        {"CALL crv..sim_fn('model=M,type=t')", "42000",
         "crv..sim_fn is a function, not a procedure"},
        {"CALL crv..sim_echo('')", "42000", "unknown procedure crv..sim_echo"},
    };
    auto db = sim::SimDatabase::create("SIM_CALL_REFUSE", sim::Kind::Corvane, "3.0.2");
    Connection c;
    c.open(db.dsn());
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.sql);
        // A call accepted by mistake returns its own rows instead of the pair of state and
        // message, so it fails this comparison as well.
        EXPECT_EQ(call(c, tc.sql), (std::vector<Row>{{tc.state, tc.message}}));
    }
}

TEST_F(SimdbCall, DispatchesByKind) {
    auto lomba = sim::SimDatabase::create("SIM_CALL_LOMBA", sim::Kind::Lomba);
    Connection c;
    c.open(lomba.dsn());
    // The mirror image of the refusal on Corvane: here the crv name is the one registered for the
    // other kind.
    EXPECT_EQ(call(c, "CALL crv..SIM_ECHO('')"),
              (std::vector<Row>{
                  {"42000", "procedure crv..SIM_ECHO is not available on the Lomba kind"}}));
    EXPECT_EQ(call(c, "CALL TELM.SIM_ECHO('a=1')"), (std::vector<Row>{{"a", "=", "1", "1", "1"}}));
    EXPECT_EQ(call(c, "CALL crv..SIM_BOTH('')"), (std::vector<Row>{{"Lomba"}}));
}

TEST_F(SimdbCall, DispatchesByPackageVersion) {
    // The rows are either the answer of the generation that ran or the refusal as call() reports
    // it.
    struct Case {
        sim::SimVersion version;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"3.0.2", {{"new"}}},
        {sim::SimVersion::NoRow(), {{"old"}}},
        {"2.5", {{"42000", "procedure crv..SIM_GEN is not available in package version 2.5"}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.version.text());
        // A new database under the same name for each version. It is declared before the
        // connection, so the connection is destroyed first at the end of each round.
        auto db = sim::SimDatabase::create("SIM_CALL_GEN", sim::Kind::Corvane, tc.version);
        Connection c;
        c.open(db.dsn());
        EXPECT_EQ(call(c, "CALL crv..SIM_GEN('')"), tc.rows);
    }
}

TEST_F(SimdbCall, CallsAPackageFunctionInASelect) {
    auto db = sim::SimDatabase::create("SIM_CALL_FN", sim::Kind::Corvane, "3.0.2");
    Connection c;
    c.open(db.dsn());
    // The literal's '' becomes ', identifier() strips the double quotes and the body adds the
    // slash, which gives It's/tavo.
    EXPECT_EQ(call(c, "select crv..sim_fn('model=\"It''s\",type=tavo')"),
              (std::vector<Row>{{"It's/tavo"}}));
}

TEST_F(SimdbCall, AFailingProcedureLeavesNothingAndKeepsItsCode) {
    auto db = sim::SimDatabase::create("SIM_CALL_WORK", sim::Kind::Corvane, "3.0.2");
    Connection c;
    c.open(db.dsn());
    // Created by a statement of its own in autocommit mode, so the table outlives the rollback of
    // the failed call.
    simodbc::run(c, "CREATE TABLE WORK (X INTEGER)");
    {
        Statement s(c);
        EXPECT_EQ(s.exec("CALL crv..SIM_WORK('fail=TRUE')"), SQL_ERROR);
        // The diagnostic read first is the error with its own native code, not the warning 17 that
        // the body raised before throwing.
        EXPECT_EQ(s.diag().native, -905);
        EXPECT_EQ(s.diag().message, "work failed");
    }
    // The body had already inserted a row when it threw, so a count of 0 proves a rollback and not
    // merely that nothing ran.
    EXPECT_EQ(simodbc::query(c, "SELECT COUNT(*) FROM WORK"), (std::vector<Row>{{"0"}}));
    Statement s(c);
    EXPECT_EQ(s.exec("CALL crv..SIM_WORK('fail=false')"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(s.diag().state, "01000");
    EXPECT_EQ(s.diag().native, 17);
    // The single row comes from the second call alone.
    EXPECT_EQ(simodbc::query(c, "SELECT COUNT(*) FROM WORK"), (std::vector<Row>{{"1"}}));
}

// The control switch that keeps a failed call's work, for a procedure that fails itself and
// for one failed by a rule once its work is done (before the work is kept).
TEST_F(SimdbCall, KeepPartialOutputKeepsTheWorkOfAFailedCall) {
    // The four cases combine both values of keep with both ways of failing. The state tells who
    // failed the call: HY000 comes from the procedure, 38000 from the rule.
    struct Case {
        const char* what;
        bool keep;
        bool failsItself;  // else a rule fails it after its work
        const char* state;
        const char* rows;  // rows of WORK afterwards
    };
    const Case cases[] = {
        {"fails itself", false, true, "HY000", "0"},
        {"fails itself, kept", true, true, "HY000", "1"},
        {"failed after its work", false, false, "38000", "0"},
        {"failed after its work, kept", true, false, "38000", "1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each case a database name of its own, SIM_CALL_KEEP1 to
        // SIM_CALL_KEEP4.
        auto db = sim::SimDatabase::create("SIM_CALL_KEEP" + std::to_string(++n),
                                           sim::Kind::Corvane, "3.0.2");
        db.control().setKeepPartialOutput(c.keep);
        sim::SimWhen after;
        // Moves the rule behind the body, so it strikes when the insert is already done. A rule
        // that fired earlier would leave no work to keep.
        after.afterRun = true;
        // The returned number identifies the rule when its hits are counted below.
        const std::int64_t rule = db.control().failOn("SIM_WORK", "38000", -3, "late", after);
        Connection conn;
        conn.open(db.dsn());
        simodbc::run(conn, "CREATE TABLE WORK (X INTEGER)");
        Statement s(conn);
        EXPECT_EQ(s.exec(std::string("CALL crv..SIM_WORK('fail=") +
                         (c.failsItself ? "TRUE" : "FALSE") + "')"),
                  SQL_ERROR);
        EXPECT_EQ(s.diag().state, c.state);
        // A procedure that failed itself never reached the rule.
        EXPECT_EQ(db.control().hits(rule), c.failsItself ? 0 : 1);
        EXPECT_EQ(simodbc::query(conn, "SELECT COUNT(*) FROM WORK"),
                  (std::vector<Row>{{c.rows}}));
        // Nothing stays open: a plain statement after it commits on its own.
        simodbc::run(conn, "INSERT INTO WORK VALUES (2)");
        // Counted through the control and not through conn, because conn would also see a row of
        // its own that was never committed.
        EXPECT_EQ(db.control().query("SELECT COUNT(*) FROM WORK WHERE X = 2"),
                  (std::vector<sim::Row>{{"1"}}));
    }
}

// A call while another connection of the data file holds the write lock waits for it, and a
// cancel stops the wait.
TEST_F(SimdbCall, ACallWaitsForAnotherConnectionsWriteLock) {
    auto db = sim::SimDatabase::create("SIM_CALL_LOCK", sim::Kind::Corvane, "3.0.2");
    Connection holder;
    holder.open(db.dsn());
    simodbc::run(holder, "CREATE TABLE WORK (X INTEGER)");
    Connection caller;
    caller.open(db.dsn());
    // The order matters: the round with the released lock adds the row with X = 1, and the
    // cancelled round then checks that it is still the only one.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "lock released");
        // With autocommit off, the insert below opens a transaction that keeps the write lock
        // until holder commits.
        ASSERT_TRUE(simodbc::ok(holder.setAutocommit(false)));
        simodbc::run(holder, "INSERT INTO WORK VALUES (0)");
        Statement s(caller);
        // Atomic because this thread polls it while the other one runs. The plain rc is read only
        // after join(), which orders the two accesses.
        std::atomic<bool> done{false};
        SQLRETURN rc = SQL_SUCCESS;
        std::thread call([&] {
            rc = s.exec("CALL crv..SIM_WORK('fail=false')");
            done.store(true);
        });
        // Gives the call time to reach the lock. A call that did not wait would normally have
        // finished by then and set done.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load()) << "the call did not wait";
        if (cancel) {
            // Stopped well before the wait would give up on its own.
            const auto start = std::chrono::steady_clock::now();
            // The cancel is repeated because one that arrives while the statement is not executing
            // stops nothing. The loop ends once exec() has returned.
            while (!done.load()) {
                SQLCancel(s.get());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        }
        // In the first round this commit is what lets the call go on. In the cancelled round the
        // call has already returned while the lock was still held, so only the cancel can have
        // ended the wait.
        ASSERT_TRUE(simodbc::ok(holder.commit()));
        call.join();
        if (cancel) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(s.diag().state, "HY008");
        } else {
            // SIM_WORK warns on success, hence the success with info.
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << s.diag().message;
        }
        // The first call's row; the cancelled one added none.
        EXPECT_EQ(simodbc::query(caller, "SELECT COUNT(*) FROM WORK WHERE X = 1"),
                  (std::vector<Row>{{"1"}}));
        // Puts holder back into autocommit mode, so the next round starts from the same state.
        ASSERT_TRUE(simodbc::ok(holder.setAutocommit(true)));
    }
}

TEST_F(SimdbCall, RulesMatchAProcedureByName) {
    auto db = sim::SimDatabase::create("SIM_CALL_RULE", sim::Kind::Corvane, "3.0.2");
    sim::SimWhen byName;
    // Compares the pattern with the procedure's name, which may be given without its crv.. prefix.
    // The call of SIM_BOTH below shows that other procedures still run.
    byName.match = crvsim::control::Match::Procedure;
    db.control().failOn("SIM_ECHO", "42000", -1, "echo refused", byName);
    Connection c;
    c.open(db.dsn());
    EXPECT_EQ(call(c, "CALL crv..SIM_ECHO('a=1')"), (std::vector<Row>{{"42000", "echo refused"}}));
    EXPECT_EQ(call(c, "CALL crv..SIM_BOTH('')"), (std::vector<Row>{{"Corvane"}}));
}

}  // namespace
