// Drops temporary tables and views when it goes out of scope.
#pragma once

#include <string>
#include <vector>

namespace odbc {

class Connection;

// Registers temporary objects and statements to run at the end. When
// destroyed it drops the registered tables and views in reverse order of
// registration (so a view goes before the table under it), with
// DROP TABLE "<name>" or DROP VIEW "<name>", then runs the post statements in
// the order they were added. Every statement goes through the connection's
// executeDDL (and so to its SQL logger); failures, objects that never existed
// included, are ignored. The connection must outlive the collector.
class GarbageCollector {
public:
    explicit GarbageCollector(Connection& connection);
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
    Connection& connection;
    std::vector<Object> objects;
    std::vector<std::string> postStatements;
};

}  // namespace odbc
