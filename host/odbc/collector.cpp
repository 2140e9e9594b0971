// The clean-up collector.
#include "odbc/collector.h"

#include "odbc/connection.h"

namespace odbc {

GarbageCollector::GarbageCollector(Connection& connection) : connection(connection) {}

GarbageCollector::~GarbageCollector() {
    try {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
            const std::string kind = it->view ? "DROP VIEW " : "DROP TABLE ";
            connection.executeDDL(kind + connection.quoteTableIdentifier(it->name));
        }
        for (const std::string& sql : postStatements) {
            connection.executeDDL(sql);
        }
    } catch (...) {
        // Out of memory while cleaning up: what is left stays behind.
    }
}

void GarbageCollector::addTable(const std::string& name) {
    objects.push_back({name, false});
}

void GarbageCollector::addView(const std::string& name) {
    objects.push_back({name, true});
}

void GarbageCollector::addPostSQL(const std::string& sql) {
    postStatements.push_back(sql);
}

}  // namespace odbc
