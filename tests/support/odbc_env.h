// Data sources for the tests of the odbc layer: one per driver under test
// (Debian's SQLite ODBC driver, the simulator and Debian's PostgreSQL ODBC
// driver), registered with the test processes' driver-manager configuration
// (support/simenv.h).
//
// The PostgreSQL cases run on the server named by CORVANE_PG_SOCKET (the
// socket directory), CORVANE_PG_DATABASE and CORVANE_PG_USER (a role that may
// create roles and schemas), as scripts/pg-server.sh sets them; each test
// process works in a schema of its own. Without them the cases skip.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sim {
class SimControl;
}

namespace odbctest {

struct Driver {
    std::string name;  // "SQLite", "Simulator" or "PostgreSQL", also the test-name suffix
    std::string dsn;   // a data source on a fresh database of this process
    // The simulator's control of that data source; null for other drivers.
    sim::SimControl* control = nullptr;
    // Why this driver's cases cannot run here; empty when they can.
    std::string skip;
};

inline void PrintTo(const Driver& driver, std::ostream* out) {
    *out << driver.name;
}

// The drivers under test, registered on the first call.
const std::vector<Driver>& drivers();

// Makes the driver's database ready for a test of this process (for
// PostgreSQL: the role the tests connect as and the process's schema, once).
// An empty answer when ready, otherwise what went wrong.
std::string prepare(const Driver& driver);

// A simulator data source of the Lomba kind; empty without the simulator.
std::string lombaDsn();

// Data sources that cannot connect: no such name; a driver that is not installed.
std::string unknownDsn();
std::string missingDriverDsn();

// The text of a query that the driver runs for many seconds unless it is
// cancelled (on the simulator with a delay of its own).
std::string slowQuery(const Driver& driver);

}  // namespace odbctest
