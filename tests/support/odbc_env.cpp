#include "support/odbc_env.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "support/simenv.h"

namespace odbctest {

namespace {

constexpr const char* slowMarker = "odbctest_slow";

struct Environment {
    std::vector<Driver> drivers;
    std::optional<sim::SimDatabase> simulator;
    std::optional<sim::SimDatabase> lomba;

    Environment() {
        sim::SimEnvironment& env = sim::SimEnvironment::get();
        if (env.hasSqliteOdbc()) {
            env.addDsn("odbctest_sqlite", "SQLITE",
                       {{"Database", env.freshPath("odbctest", ".sqlite")},
                        {"Timeout", "5000"},
                        {"SyncPragma", "OFF"}});
            drivers.push_back({"SQLite", "odbctest_sqlite", nullptr});
        }
        const std::string simulatorPath = CRVSIM_DRIVER_PATH;
        if (!simulatorPath.empty() && std::filesystem::exists(simulatorPath)) {
            simulator = sim::SimDatabase::create("odbctest_sim", sim::Kind::Corvane);
            simulator->control().delay(slowMarker, std::chrono::seconds(60));
            lomba = sim::SimDatabase::create("odbctest_lomba", sim::Kind::Lomba);
            drivers.push_back({"Simulator", "odbctest_sim", &simulator->control()});
        }
        env.addDsn("odbctest_missing", "ODBCTEST_NO_SUCH_DRIVER", {});
    }
};

Environment& environment() {
    static Environment env;
    return env;
}

}  // namespace

const std::vector<Driver>& drivers() {
    return environment().drivers;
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
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000)"
           " SELECT SUM(x) FROM c";
}

}  // namespace odbctest
