/*
 * Registers the process's test data sources once and hands out their names. drivers() and the DSN
 * functions go through environment(), whose constructor writes the sources into the ini files of
 * simenv, so even a function that returns a constant name calls it first. SQLite and the simulator
 * are left out of the list when their driver is absent; PostgreSQL stays in it with a skip reason.
 * Its role and schema are made later, by the first prepare() for that driver, and the schema is
 * dropped after the last test.
 */
#include "support/odbc_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "odbc/odbc.h"
#include "support/simenv.h"

namespace odbctest {

namespace {

// Ties the simulator's delay rule to the text slowQuery() builds; both must use the same string
// for the delay to apply.
constexpr const char* slowMarker = "odbctest_slow";

// The role every test connects as.
constexpr const char* testUser = "tester";

// The PostgreSQL data sources: one for the tests (in the process's schema),
// one for setting up as the server's own role.
struct Postgres {
    std::string admin;
    std::string user;
    std::string schema;
    // Runs setUp() one time per process. A returned failure counts as run, so later prepare()
    // calls repeat that text without another attempt.
    std::once_flag once;
    std::string failure;  // of the set-up, once it ran
    bool created = false;

    // The order matters: the role must exist before AUTHORIZATION names it, and the drop clears a
    // schema left by an earlier process that had the same pid.
    std::string setUp() {
        odbc::Connection c;
        odbc::Diagnostic d = c.connect(admin, user, "", "");
        if (!d.ok) {
            return "cannot connect to PostgreSQL as " + user + ": [" + d.state + "] " + d.message;
        }
        // Roles belong to the whole server, so another test process may have made this one already
        // or be making it now; the handler accepts both cases.
        const std::string statements[] = {
            std::string("DO $$BEGIN CREATE ROLE ") + testUser +
                " LOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$",
            "DROP SCHEMA IF EXISTS " + schema + " CASCADE",
            "CREATE SCHEMA " + schema + " AUTHORIZATION " + testUser,
        };
        for (const std::string& sql : statements) {
            d = c.executeDDL(sql);
            if (!d.ok) {
                return sql + ": [" + d.state + "] " + d.message;
            }
        }
        created = true;
        return "";
    }

    void tearDown() {
        // Set only after all three statements succeeded, so a skipped or failed set-up opens no
        // connection here.
        if (!created) {
            return;
        }
        odbc::Connection c;
        if (c.connect(admin, user, "", "").ok) {
            c.executeDDL("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
        }
    }
};

// Drops the process's schema once every test has run.
class PostgresCleanUp : public ::testing::Environment {
public:
    explicit PostgresCleanUp(Postgres& pg) : pg(pg) {}
    void TearDown() override { pg.tearDown(); }

private:
    Postgres& pg;
};

struct Environment {
    std::vector<Driver> drivers;
    // Kept for the life of the process, because the driver entry holds a plain pointer to this
    // database's control.
    std::optional<sim::SimDatabase> simulator;
    std::optional<sim::SimDatabase> lomba;
    Postgres postgres;

    Environment() {
        sim::SimEnvironment& env = sim::SimEnvironment::get();
        if (env.hasSqliteOdbc()) {
            env.addDsn("odbctest_sqlite", "SQLITE",
                       {{"Database", env.freshPath("odbctest", ".sqlite")},
                        {"Timeout", "5000"},
                        {"SyncPragma", "OFF"}});
            drivers.push_back({"SQLite", "odbctest_sqlite", nullptr, ""});
        }
        const std::string simulatorPath = CRVSIM_DRIVER_PATH;
        if (!simulatorPath.empty() && std::filesystem::exists(simulatorPath)) {
            simulator = sim::SimDatabase::create("odbctest_sim", sim::Kind::Corvane);
            // A statement with the marker is held for 60 s unless it is cancelled.
            simulator->control().delay(slowMarker, std::chrono::seconds(60));
            lomba = sim::SimDatabase::create("odbctest_lomba", sim::Kind::Lomba);
            drivers.push_back({"Simulator", "odbctest_sim", &simulator->control(), ""});
        }
        drivers.push_back(addPostgres(env));
        // odbcinst.ini has no section with this driver name, so a connect fails in the driver
        // manager.
        env.addDsn("odbctest_missing", "ODBCTEST_NO_SUCH_DRIVER", {});
    }

    // Contacts no server; it only registers sources. It runs inside the constructor and so uses
    // its own members: calling environment() here would re-enter a static that is still being
    // initialised.
    Driver addPostgres(sim::SimEnvironment& env) {
        Driver driver{"PostgreSQL", "", nullptr, ""};
        const std::string library = PSQLODBC_DRIVER_PATH;
        const char* socket = std::getenv("CORVANE_PG_SOCKET");
        const char* database = std::getenv("CORVANE_PG_DATABASE");
        const char* user = std::getenv("CORVANE_PG_USER");
        if (library.empty() || !std::filesystem::exists(library)) {
            driver.skip = "no PostgreSQL ODBC driver (package odbc-postgresql) is installed";
            return driver;
        }
        if (socket == nullptr || *socket == '\0' || database == nullptr || *database == '\0' ||
            user == nullptr || *user == '\0') {
            driver.skip =
                "no PostgreSQL server: CORVANE_PG_SOCKET, CORVANE_PG_DATABASE and "
                "CORVANE_PG_USER are not set (scripts/pg-server.sh start sets them)";
            return driver;
        }
        // psqlODBC settings of the data sources (their reasons: docs/parts/odbc-layer.md).
        std::map<std::string, std::string> keys = {
            {"Servername", socket},         {"Database", database},  {"Port", "5432"},
            {"UseServerSidePrepare", "1"},  {"UseDeclareFetch", "1"}, {"Fetch", "1024"},
            {"Protocol", "7.4-2"},
        };
        // Registered before ConnSettings joins the keys, so the admin session keeps the server's
        // default search path.
        env.addDsn("odbctest_pg_admin", library, keys);
        postgres.admin = "odbctest_pg_admin";
        postgres.user = user;
        postgres.schema = "odbctest_" + std::to_string(::getpid());
        // psqlODBC sends this on connecting. With pid 4711 the schema is odbctest_4711, which
        // keeps parallel processes apart.
        keys["ConnSettings"] = "SET search_path TO " + postgres.schema;
        env.addDsn("odbctest_pg", library, keys);
        driver.dsn = "odbctest_pg";
        ::testing::AddGlobalTestEnvironment(new PostgresCleanUp(postgres));
        return driver;
    }
};

// The suites' ValuesIn(drivers()) brings about the first call while gtest registers its tests,
// early enough for the clean-up environment to be added before the run.
Environment& environment() {
    static Environment env;
    return env;
}

}  // namespace

const std::vector<Driver>& drivers() {
    return environment().drivers;
}

// Check driver.skip first: for a skipped PostgreSQL the source and schema names are still empty.
std::string prepare(const Driver& driver) {
    if (driver.name != "PostgreSQL") {
        return "";
    }
    Postgres& pg = environment().postgres;
    std::call_once(pg.once, [&] { pg.failure = pg.setUp(); });
    return pg.failure;
}

std::string lombaDsn() {
    Environment& env = environment();
    return env.lomba ? env.lomba->dsn() : std::string();
}

std::string unknownDsn() {
    environment();
    return "odbctest_no_such_source";
}

std::string missingDriverDsn() {
    environment();
    return "odbctest_missing";
}

std::string slowQuery(const Driver& driver) {
    if (driver.control != nullptr) {
        return std::string("SELECT 1 AS ") + slowMarker;
    }
    if (driver.name == "PostgreSQL") {
        return "SELECT pg_sleep(30)";
    }
    // The sum needs all two billion rows of the recursion, so no result row can come early.
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000)"
           " SELECT SUM(x) FROM c";
}

}  // namespace odbctest

// psqlODBC loses a few bytes of its own on some paths (a failed execute of a
// prepared statement; a column described after DDL ran beside open cursors),
// with plain ODBC calls as well. Leaks of the driver manager, and so a handle
// this code forgets to free, are still reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ODBCTEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ODBCTEST_ASAN)
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer looks this hook up by name; default visibility keeps it exported even when the
// build hides symbols.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:psqlodbcw.so\n";
}
#endif
