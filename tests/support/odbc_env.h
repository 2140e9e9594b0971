// Data sources for the tests of the odbc layer: one per driver under test
// (Debian's SQLite ODBC driver and the simulator), registered with the test
// processes' driver-manager configuration (support/simenv.h).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sim {
class SimControl;
}

namespace odbctest {

struct Driver {
    std::string name;  // "SQLite" or "Simulator", also the test-name suffix
    std::string dsn;   // a data source on a fresh database of this process
    // The simulator's control of that data source; null for other drivers.
    sim::SimControl* control = nullptr;
};

inline void PrintTo(const Driver& driver, std::ostream* out) {
    *out << driver.name;
}

// The drivers under test, registered on the first call.
const std::vector<Driver>& drivers();

// A simulator data source of the Lomba kind; empty without the simulator.
std::string lombaDsn();

// Data sources that cannot connect: no such name; a driver that is not installed.
std::string unknownDsn();
std::string missingDriverDsn();

// The text of a query that the driver runs for many seconds unless it is
// cancelled (on the simulator with a delay of its own).
std::string slowQuery(const Driver& driver);

}  // namespace odbctest
