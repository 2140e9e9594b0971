// The procedure registry and dispatch.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "procedure.h"
#include "sqltext.h"

namespace crvsim {

struct Warning {
    std::string state;
    std::int32_t native = 0;
    std::string message;
};

struct ProcedureOutcome {
    std::optional<ResultSet> result;
    std::vector<Warning> warnings;
};

struct ConnectionFacts {
    sqlite3* db = nullptr;
    // The connection's cancel flag; cleared before a failed procedure's changes are undone, so
    // the undo itself is not cancelled.
    std::atomic<bool>* interrupt = nullptr;
    Kind kind = Kind::Corvane;
    PackageVersion version;
    std::string user;
    // A failed procedure keeps what it made (the control switch) instead of undoing it.
    bool keepPartial = false;
    // Runs once the procedure has done its work, before its changes are kept; may throw.
    std::function<void()> afterRun;
};

// Finds the definition for the call (name, kind, form, package generation), checks the
// parameters and runs it all or nothing. Outside a transaction the call takes the write lock
// before it reads anything (waiting for a writer on another connection), inside one it runs in
// a savepoint. Throws SqlError with a message naming the problem.
ProcedureOutcome runProcedure(const ConnectionFacts& facts, const CallText& call);

// How the package version reads in messages ("3.0.2", "NULL", "no version").
std::string describeVersion(const PackageVersion& v);

}  // namespace crvsim
