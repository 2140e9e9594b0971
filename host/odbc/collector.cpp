// The clean-up collector.
#include "odbc/collector.h"

#include <utility>

#include "odbc/connection.h"

namespace odbc {

namespace {

// A failure saying that the statement's object is not there.
bool missingObject(const Diagnostic& diagnostic) {
    return diagnostic.state == "42S02" || diagnostic.state == "42P01";
}

}  // namespace

GarbageCollector::GarbageCollector(Connection& connection, FailureReporter reporter)
    : connection(connection), reporter(std::move(reporter)) {}

GarbageCollector::~GarbageCollector() {
    if (!connection.isConnected()) {
        return;
    }
    try {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
            const std::string kind = it->view ? "DROP VIEW " : "DROP TABLE ";
            run(kind + connection.quoteTableIdentifier(it->name));
        }
        for (const std::string& sql : postStatements) {
            run(sql);
        }
    } catch (...) {
        // Out of memory while composing a drop: what is left stays behind.
    }
}

void GarbageCollector::run(const std::string& statement) noexcept {
    try {
        const Diagnostic d = connection.executeDDL(statement);
        if ((d.ok && !d.warnings) || !reporter || (!d.ok && missingObject(d))) {
            return;
        }
        reporter(statement, d);
    } catch (...) {
        // Neither a failed report nor an allocation failure stops the clean-up.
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
