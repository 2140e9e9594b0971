// ODBC data sources for the tests of the odbc layer: a driver manager
// configuration written at run time into a directory of its own, with one
// data source per driver under test.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace odbctest {

struct Driver {
    std::string name;  // "SQLite" or "Simulator", also the test-name suffix
    std::string dsn;   // a data source on a fresh database of this process
    bool simulator = false;
};

inline void PrintTo(const Driver& driver, std::ostream* out) {
    *out << driver.name;
}

// The drivers under test. The configuration is written (and ODBCSYSINI and
// ODBCINI pointed at it) on the first call, before any connection is made.
const std::vector<Driver>& drivers();

// Data sources that cannot connect: no such name; a driver library that is
// not there.
std::string unknownDsn();
std::string missingDriverDsn();

// The directory of the configuration and the databases.
const std::string& workDirectory();

}  // namespace odbctest
