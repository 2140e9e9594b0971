// Drops temporary tables and views when it goes out of scope.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "odbc/diagnostic.h"

namespace odbc {

class Connection;

// Registers temporary objects and statements to run at the end. When
// destroyed it drops the registered tables and views in reverse order of
// registration (so a view goes before the table under it), with
// DROP TABLE "<name>" or DROP VIEW "<name>", then runs the post statements in
// the order they were added. Every statement goes through the connection's
// executeDDL (and so to its SQL logger); a failure never stops the ones after
// it. Nothing runs on a connection that is not connected. The connection must
// outlive the collector.
//
// A failed statement goes to the reporter, when one is set, unless it failed
// because its object does not exist (SQLSTATE 42S02 or 42P01): then nothing
// is left behind (objects are registered before the statement that creates
// them, and a post statement may drop what a failed pre-statement never
// made). A statement that succeeds with a warning goes to the reporter too.
// Without a reporter failures and warnings are ignored.
class GarbageCollector {
public:
    // Told the statement that failed or warned and the driver's diagnostic. It runs
    // inside the collector's destructor: what it throws is swallowed.
    using FailureReporter =
        std::function<void(const std::string& statement, const Diagnostic& diagnostic)>;

    explicit GarbageCollector(Connection& connection, FailureReporter reporter = {});
    ~GarbageCollector();
    GarbageCollector(const GarbageCollector&) = delete;
    GarbageCollector& operator=(const GarbageCollector&) = delete;

    void addTable(const std::string& name);
    void addView(const std::string& name);
    void addPostSQL(const std::string& sql);

private:
    struct Object {
        std::string name;
        bool view;
    };
    void run(const std::string& statement) noexcept;

    Connection& connection;
    FailureReporter reporter;
    std::vector<Object> objects;
    std::vector<std::string> postStatements;
};

}  // namespace odbc
