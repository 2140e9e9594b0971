#include "support/odbc_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace odbctest {

namespace {

struct Environment {
    std::string directory;
    std::vector<Driver> drivers;

    Environment() {
        namespace fs = std::filesystem;
        const fs::path base = fs::path(TEST_BUILD_DIR) / "odbc-env";
        fs::create_directories(base);
        directory = (base / std::to_string(getpid())).string();
        fs::remove_all(directory);
        fs::create_directories(directory);

        std::ofstream inst(directory + "/odbcinst.ini");
        std::ofstream ini(directory + "/odbc.ini");
        const std::string sqlite = SQLITEODBC_DRIVER_PATH;
        if (!sqlite.empty() && fs::exists(sqlite)) {
            inst << "[odbctest-sqlite]\nDriver=" << sqlite << "\n\n";
            ini << "[odbctest_sqlite]\nDriver=odbctest-sqlite\nDatabase=" << directory
                << "/sqlite.db\nTimeout=5000\nSyncPragma=OFF\n\n";
            drivers.push_back({"SQLite", "odbctest_sqlite", false});
        }
        inst << "[odbctest-missing]\nDriver=" << directory << "/no-such-driver.so\n\n";
        ini << "[odbctest_missing]\nDriver=odbctest-missing\n\n";
        inst.close();
        ini.close();
        setenv("ODBCSYSINI", directory.c_str(), 1);
        setenv("ODBCINI", (directory + "/odbc.ini").c_str(), 1);
    }

    ~Environment() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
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

std::string unknownDsn() {
    environment();
    return "odbctest_no_such_source";
}

std::string missingDriverDsn() {
    environment();
    return "odbctest_missing";
}

const std::string& workDirectory() {
    return environment().directory;
}

}  // namespace odbctest
