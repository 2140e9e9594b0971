// The control file: how tests steer the simulator and read what reached it.
//
// A separate SQLite file, named by the DSN key "Control", always used in autocommit so that no
// transaction of the data file can lose it. It holds
//   - rules: make a matching statement (or connect) fail, warn, answer given rows or wait first;
//   - the statement log: every statement that reached the database, in order, with the
//     parameters of a procedure call;
//   - settings (the log can be switched off for benchmarks).
// Beside it, "<control file>.trips" holds the round-trip counter as a shared 64-bit word, so
// counting costs one atomic add and works across processes.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "procedure.h"

namespace crvsim {
class Statement;
}

namespace crvsim::control {

enum class Match {
    Substring,  // the statement text contains the pattern
    Regex,      // the pattern (ECMAScript) matches somewhere in the statement text
    Procedure,  // a procedure call of this name (full "crv..X" or bare "X", any letter case)
    Connect,    // a connect to the DSN named by the pattern (empty: any DSN)
};

enum class Action {
    None,  // only the delay
    Fail,  // the statement fails with state, native code and message; nothing runs
    Warn,  // the statement runs and then succeeds with this warning
    Rows,  // the statement is answered with `rows` (with a warning too when state is set)
};

struct Rule {
    std::int64_t id = 0;
    Match match = Match::Substring;
    std::string pattern;
    Action action = Action::None;
    std::string state;
    std::int32_t native = 0;
    std::string message;
    std::int64_t delayMs = 0;  // wait before running; cancellable
    int atFetch = 0;           // Fail/Warn: 0 on execute, n on the statement's n-th fetch call
    // Fail/None on a procedure call: tried and applied once the procedure has done its work,
    // before its changes are kept (so a failure or a cancel of the delay finds its output made).
    bool afterRun = false;
    int skip = 0;              // matches let through before the rule fires
    std::optional<int> times;  // how often it fires (none: always)
    ResultSet rows;            // Action::Rows
};

struct LoggedStatement {
    std::int64_t seq = 0;
    std::string connection;  // "<pid>:<number>" of the connection that ran it
    std::string sql;
    std::string procedure;  // the procedure name of a call, else empty
    std::vector<Parameter> params;
};

class ControlFile {
public:
    // Opens (and creates when needed) the control file.
    explicit ControlFile(const std::string& path);
    ~ControlFile();
    ControlFile(const ControlFile&) = delete;
    ControlFile& operator=(const ControlFile&) = delete;

    const std::string& path() const { return path_; }

    std::int64_t addRule(const Rule& rule);
    void clearRules();
    std::vector<LoggedStatement> log();
    void clearLog();
    void setLogging(bool on);
    bool logging();
    // A failing procedure keeps what it had made instead of undoing it (as some engines leave a
    // failed call's output behind). Read at connect.
    void setKeepPartialOutput(bool on);
    bool keepPartialOutput();
    // How often a rule matched (fired or skipped).
    std::int64_t hits(std::int64_t rule);
    // How often a fetch-time rule acted (its statement opened a result and reached that fetch).
    std::int64_t actedAtFetch(std::int64_t rule);
    // Driver side: a fetch-time rule acted.
    void acted(std::int64_t rule);

    // Driver side: counts the match of every rule tried and returns the first that fires. Only
    // rules of the given phase (before the statement runs, or after a procedure's work) are tried.
    std::optional<Rule> fire(Match kind, const std::string& text, const std::string& procedure,
                             bool afterRun = false);
    void append(const std::string& connection, const std::string& sql, const std::string& procedure,
                const std::vector<Parameter>& params);

private:
    Rule loadRule(std::int64_t id);
    bool matches(Match match, const std::string& pattern, Match kind, const std::string& text,
                 const std::string& procedure);

    Statement& cached(std::unique_ptr<Statement>& slot, const char* sql);

    std::string path_;
    sqlite3* db_ = nullptr;
    std::map<std::string, std::regex> regexes_;
    // Statements of the driver's per-statement work, prepared once.
    std::unique_ptr<Statement> candidates_, candidatesAfter_, hit_, insertStatement_, insertParam_;
};

// The shared round-trip counter of a control file.
class RoundTripCounter {
public:
    explicit RoundTripCounter(const std::string& controlPath);
    ~RoundTripCounter();
    RoundTripCounter(const RoundTripCounter&) = delete;
    RoundTripCounter& operator=(const RoundTripCounter&) = delete;

    void add() { std::atomic_ref<std::uint64_t>(*word_).fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t value() const {
        return std::atomic_ref<std::uint64_t>(*word_).load(std::memory_order_relaxed);
    }
    void reset() { std::atomic_ref<std::uint64_t>(*word_).store(0, std::memory_order_relaxed); }

private:
    std::uint64_t* word_ = nullptr;
};

const char* matchName(Match m);
const char* actionName(Action a);

}  // namespace crvsim::control
