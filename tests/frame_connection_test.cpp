// The connection record: version normalisation, the version gates and the
// statement that creates a view or table from a query.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/corvane_connection.h"
#include "frame/input_form.h"
#include "support/simenv.h"

// Pins how a connection's kind and package version steer the names and SQL built from it. Connect
// fills isLomba, version, versionText and noVersion; the version gates and ProcedureName answer
// from the connection's state, and the SQL builders take the connection as an argument. The tests
// before the simulator helpers set those fields by hand and need no database. The Connect tests
// create a simulated database, script its version row or a failure first, then connect and check
// the fields, the returned diagnostic or the statement log.
TEST(PackageVersion, Normalisation) {
    struct Case {
        const char* text;
        double number;
    };
    const Case cases[] = {
        {"3.0.2", 3.02}, {"2.10", 2.1}, {"3", 3.0},    {"10.0", 10.0}, {"3.1.0.1", 3.101},
        {"2.5", 2.5},    {" 4.1", 4.1}, {"beta", 0.0}, {"", 0.0},      {"3.0.2-rc1", 3.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(NormaliseVersion(c.text), c.number);
    }
}

TEST(PackageVersion, Gates) {
    CorvaneConnection conn;
    EXPECT_FALSE(conn.PackageAtLeast(2.0));  // no version known
    EXPECT_FALSE(conn.CorvaneVersionAtLeast(2.0));
    conn.version = 3.02;
    EXPECT_TRUE(conn.PackageAtLeast(3.0));
    // Release 3.0.2 is held as 3.02, which is below 3.1, so a third component does not lift it
    // over the next minor gate.
    EXPECT_FALSE(conn.PackageAtLeast(3.1));
    EXPECT_TRUE(conn.CorvaneVersionAtLeast(3.0));
    conn.version = 2.1;
    EXPECT_TRUE(conn.PackageAtLeast(2.0));
    EXPECT_FALSE(conn.PackageAtLeast(3.0));

    // The two gates part ways on Lomba: with no version set, PackageAtLeast passes and
    // CorvaneVersionAtLeast refuses. Code asking for a Corvane release must use the latter, or
    // Lomba would slip through.
    CorvaneConnection lomba;
    lomba.isLomba = true;
    EXPECT_TRUE(lomba.PackageAtLeast(3.0));
    EXPECT_TRUE(lomba.PackageAtLeast(2.0));
    EXPECT_FALSE(lomba.CorvaneVersionAtLeast(2.0));
    EXPECT_EQ(lomba.ProcedureName("PREDICT_KMEANS", CorvaneConnection::Naming::ByKind),
              "TELM.PREDICT_KMEANS");
    EXPECT_EQ(conn.ProcedureName("PREDICT_KMEANS", CorvaneConnection::Naming::ByKind),
              "crv..PREDICT_KMEANS");
}

TEST(CreateAsSelect, ByKind) {
    struct Case {
        bool lomba;
        bool asView;
        const char* sql;
    };
    // The name V"1 holds a quote, which must come out doubled inside the quoted identifier. On
    // Lomba asView makes no difference: both rows give a table, and WITH DATA is part of the
    // statement.
    const Case cases[] = {
        {false, true, "CREATE VIEW \"V\"\"1\" AS (SELECT 1)"},
        {false, false, "CREATE TABLE \"V\"\"1\" AS (SELECT 1)"},
        {true, true, "CREATE TABLE \"V\"\"1\" AS (SELECT 1) WITH DATA"},
        {true, false, "CREATE TABLE \"V\"\"1\" AS (SELECT 1) WITH DATA"},
    };
    for (const Case& c : cases) {
        CorvaneConnection conn;
        conn.isLomba = c.lomba;
        EXPECT_EQ(BuildCreateAsSelectSQL(conn, "V\"1", "SELECT 1", c.asView), c.sql);
    }
}

TEST(ProcedureNaming, EachRuleByKind) {
    using Naming = CorvaneConnection::Naming;
    struct Case {
        bool lomba;
        Naming rule;
        const char* name;
        const char* expected;
    };
    // ByKind changes the prefix with the database, while CorvaneOnBoth keeps crv.. even on Lomba.
    // The name's own case is kept, as "glm" shows.
    const Case cases[] = {
        {false, Naming::ByKind, "PCA", "crv..PCA"},
        {true, Naming::ByKind, "PCA", "TELM.PCA"},
        {false, Naming::CorvaneOnBoth, "TBNet_Grow", "crv..TBNet_Grow"},
        {true, Naming::CorvaneOnBoth, "TBNet_Grow", "crv..TBNet_Grow"},
        {true, Naming::CorvaneOnBoth, "glm", "crv..glm"},
    };
    for (const Case& c : cases) {
        CorvaneConnection conn;
        conn.isLomba = c.lomba;
        EXPECT_EQ(conn.ProcedureName(c.name, c.rule), c.expected) << c.name << " " << c.lomba;
    }
    CorvaneConnection conn;
    // This overload takes one name per kind, Corvane's first and Lomba's second, so the spelling
    // changes along with the prefix.
    EXPECT_EQ(conn.ProcedureName("export_pmml", "EXPORT_PMML"), "crv..export_pmml");
    conn.isLomba = true;
    EXPECT_EQ(conn.ProcedureName("export_pmml", "EXPORT_PMML"), "TELM.EXPORT_PMML");
}

// The input object forms: what each creates on each kind, and how it is dropped.
TEST(InputObjectForm, ByKind) {
    struct Case {
        bool lomba;
        InputForm form;
        const char* sql;
        bool isView;
    };
    // View stays a view on both kinds; ViewOnCorvane turns into a table on Lomba, and only there
    // do the two differ.
    const Case cases[] = {
        {false, InputForm::View, "CREATE VIEW \"V\" AS (SELECT 1)", true},
        {true, InputForm::View, "CREATE VIEW \"V\" AS (SELECT 1)", true},
        {false, InputForm::ViewOnCorvane, "CREATE VIEW \"V\" AS (SELECT 1)", true},
        {true, InputForm::ViewOnCorvane, "CREATE TABLE \"V\" AS (SELECT 1) WITH DATA", false},
        {false, InputForm::Table, "CREATE TABLE \"V\" AS (SELECT 1)", false},
        {true, InputForm::Table, "CREATE TABLE \"V\" AS (SELECT 1) WITH DATA", false},
    };
    for (const Case& c : cases) {
        CorvaneConnection conn;
        conn.isLomba = c.lomba;
        const InputObjectText object = CreateInputObjectSQL(conn, "V", "SELECT 1", c.form);
        EXPECT_EQ(object.createText, c.sql);
        EXPECT_EQ(object.isView, c.isView) << c.sql;
        // The drop has to follow the isView that creation returned, not the form asked for:
        // ViewOnCorvane on Lomba made a table, so DROP VIEW would name the wrong kind of object.
        EXPECT_EQ(DropInputObjectSQL(conn, "V", object.isView),
                  c.isView ? "DROP VIEW \"V\"" : "DROP TABLE \"V\"");
    }
    EXPECT_EQ(DeterministicForm(true), InputForm::ViewOnCorvane);
    EXPECT_EQ(DeterministicForm(false), InputForm::Table);
}

// Connecting to the simulator: the kind, the version in each form the
// database can give it, and what a second connect forgets.
namespace {

// Gives each simulated database its own name, CONN1, CONN2 and so on, so rules and logs of one
// test do not meet those of another.
int dsnCounter = 0;

sim::SimDatabase Database(sim::Kind kind, sim::SimVersion version) {
    return sim::SimDatabase::create("CONN" + std::to_string(++dsnCounter), kind, version);
}

}  // namespace

TEST(Connect, PackageVersionByForm) {
    struct Case {
        const char* name;
        sim::SimVersion version;
        // True when the version table or its row is absent. A row holding NULL is a different
        // case: noVersion stays false although version is empty.
        bool noVersion;
        std::optional<double> number;
        std::string text;
    };
    const Case cases[] = {
        {"3.0.2", "3.0.2", false, 3.02, "3.0.2"},
        {"2.10", "2.10", false, 2.1, "2.10"},
        {"3", "3", false, 3.0, "3"},
        {"10.0", "10.0", false, 10.0, "10.0"},
        {"null", sim::SimVersion::Null(), false, std::nullopt, ""},
        {"no row", sim::SimVersion::NoRow(), true, std::nullopt, ""},
        {"no table", sim::SimVersion::NoTable(), true, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = Database(sim::Kind::Corvane, c.version);
        CorvaneConnection conn;
        const odbc::Diagnostic d = conn.Connect(db.dsn(), "tester", "", "");
        ASSERT_TRUE(d.ok) << d.message;
        EXPECT_FALSE(conn.isLomba);
        EXPECT_EQ(conn.noVersion, c.noVersion);
        // Compares the optionals exactly, so an empty version matches only nullopt and never 0.0.
        EXPECT_EQ(conn.version, c.number);
        EXPECT_EQ(conn.versionText, c.text);
        // The version query is the one statement a Corvane connect may send.
        EXPECT_EQ(db.control().statements(),
                  std::vector<std::string>{"select version from crvm..product"});
    }
}

TEST(Connect, VersionQueryFailingMarksTheOldPackage) {
    auto db = Database(sim::Kind::Corvane, "3.0.2");
    // The rule is set before Connect because the query it must catch runs inside Connect.
    db.control().failOn("crvm..product", "42S02", -204, "no such table");
    CorvaneConnection conn;
    ASSERT_TRUE(conn.Connect(db.dsn(), "tester", "", "").ok);
    EXPECT_TRUE(conn.noVersion);
    EXPECT_FALSE(conn.version.has_value());
}

TEST(Connect, VersionQueryLosingTheLinkFailsTheConnect) {
    struct Case {
        const char* state;
        bool connectFails;  // else: taken as the old package
    };
    // Lost links, timeouts and a cancelled call say nothing about the package, so they fail the
    // connect; other errors count as a missing version. HYT02 shows that the states are matched
    // whole, not by the HYT prefix.
    const Case cases[] = {
        {"08S01", true}, {"08003", true},  {"HYT00", true},  {"HYT01", true},
        {"HY008", true}, {"42S02", false}, {"HY000", false}, {"HYT02", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        auto db = Database(sim::Kind::Corvane, "3.0.2");
        db.control().failOn("crvm..product", c.state, -99, "version query failed");
        CorvaneConnection conn;
        const odbc::Diagnostic d = conn.Connect(db.dsn(), "tester", "", "");
        EXPECT_EQ(d.ok, !c.connectFails);
        // After a failed connect noVersion must stay false, or a dropped link would look like an
        // old package.
        EXPECT_EQ(conn.noVersion, !c.connectFails);
        EXPECT_FALSE(conn.version.has_value());
        EXPECT_EQ(conn.connection.isConnected(), !c.connectFails);
        if (c.connectFails) {
            EXPECT_EQ(d.state, c.state);
            EXPECT_EQ(d.native, -99);
            EXPECT_NE(d.message.find("version query failed"), std::string::npos) << d.message;
        }
    }
}

TEST(Connect, LombaReadsNoVersion) {
    // The database is given a version on purpose, so the empty fields below show that Connect did
    // not ask for it.
    auto db = Database(sim::Kind::Lomba, "3.0.2");
    CorvaneConnection conn;
    ASSERT_TRUE(conn.Connect(db.dsn(), "tester", "", "").ok);
    EXPECT_TRUE(conn.isLomba);
    EXPECT_FALSE(conn.noVersion);
    EXPECT_FALSE(conn.version.has_value());
    EXPECT_EQ(conn.versionText, "");
    EXPECT_TRUE(db.control().statements().empty());
}

TEST(Connect, SecondConnectForgetsTheFirstDatabase) {
    auto old = Database(sim::Kind::Corvane, sim::SimVersion::NoTable());
    auto recent = Database(sim::Kind::Corvane, "3.0.2");
    auto lomba = Database(sim::Kind::Lomba, "3.0.2");
    // One object goes through all three connects, each leaving something the next must clear:
    // first noVersion, then 3.02 and its text.
    CorvaneConnection conn;
    ASSERT_TRUE(conn.Connect(old.dsn(), "tester", "", "").ok);
    EXPECT_TRUE(conn.noVersion);
    ASSERT_TRUE(conn.Connect(recent.dsn(), "tester", "", "").ok);
    EXPECT_FALSE(conn.noVersion);
    EXPECT_EQ(conn.version, 3.02);
    ASSERT_TRUE(conn.Connect(lomba.dsn(), "tester", "", "").ok);
    EXPECT_TRUE(conn.isLomba);
    EXPECT_FALSE(conn.version.has_value());
    EXPECT_EQ(conn.versionText, "");
}

TEST(Connect, FailureAndWarningsComeBackAsTheyAre) {
    auto db = Database(sim::Kind::Corvane, "3.0.2");
    CorvaneConnection conn;
    db.control().failConnect("08001", -30081, "host unreachable");
    odbc::Diagnostic d = conn.Connect(db.dsn(), "tester", "", "");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.state, "08001");
    EXPECT_EQ(d.native, -30081);
    EXPECT_FALSE(conn.version.has_value());  // nothing learnt

    // The refusal has to be cleared before the same database can accept the second connect.
    db.control().clearRules();
    db.control().warnConnect("01000", 17, "password expires soon");
    d = conn.Connect(db.dsn(), "tester", "", "");
    EXPECT_TRUE(d.ok);
    // A warning fills state while ok stays true, so callers must judge success by ok and not by an
    // empty state. The version is still read afterwards.
    EXPECT_TRUE(d.warnings);
    EXPECT_EQ(d.state, "01000");
    EXPECT_EQ(conn.version, 3.02);
}
