// Test support for the analytics-database simulator (libcrvsim.so).
//
//   auto db = sim::SimDatabase::create("CRV1", crvsim::Kind::Corvane, "3.0.2");
//   // connect with ODBC to DSN "CRV1" (any user; password checked only when one is set)
//   db.control().failOn("GROW_DECTREE", "42000", -204, "no such model");
//   ... run the code under test ...
//   EXPECT_EQ(db.control().userObjects(), before);
//
// SimEnvironment writes odbcinst.ini (drivers "CRVSIM" and "SQLITE") and odbc.ini into a
// directory of this process under TEST_BUILD_DIR and points ODBCSYSINI, ODBCINSTINI and ODBCINI
// at them; it must be set up before the process makes its first ODBC call (every helper here
// does so on first use). DSNs can be added at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "simdb/control.h"
#include "simdb/procedure.h"

namespace sim {

using crvsim::Kind;

// The package version a DSN serves through "select version from crvm..product".
class SimVersion {
public:
    SimVersion(const char* text) : form_(crvsim::VersionForm::Text), text_(text) {}
    SimVersion(std::string text) : form_(crvsim::VersionForm::Text), text_(std::move(text)) {}
    static SimVersion Null() { return SimVersion(crvsim::VersionForm::Null); }
    static SimVersion NoRow() { return SimVersion(crvsim::VersionForm::NoRow); }
    static SimVersion NoTable() { return SimVersion(crvsim::VersionForm::NoTable); }

    crvsim::VersionForm form() const { return form_; }
    const std::string& text() const { return text_; }
    // The value of the DSN key VersionForm.
    const char* formName() const;

private:
    explicit SimVersion(crvsim::VersionForm f) : form_(f) {}
    crvsim::VersionForm form_;
    std::string text_;
};

// The driver-manager configuration of this test process.
class SimEnvironment {
public:
    static SimEnvironment& get();

    const std::string& directory() const { return dir_; }
    // Adds or replaces a DSN: `driver` is "CRVSIM" or "SQLITE"; keys go to its odbc.ini section.
    void addDsn(const std::string& name, const std::string& driver,
                const std::map<std::string, std::string>& keys);
    void removeDsn(const std::string& name);
    // A fresh file name in the directory ("<stem>-<n><suffix>").
    std::string freshPath(const std::string& stem, const std::string& suffix);
    bool hasSqliteOdbc() const;

private:
    SimEnvironment();
    ~SimEnvironment();
    void writeOdbcIni();

    std::string dir_;
    std::map<std::string, std::pair<std::string, std::map<std::string, std::string>>> dsns_;
    unsigned counter_ = 0;
};

struct DbObject {
    std::string name;
    std::string type;  // "table" or "view"
    bool operator==(const DbObject&) const = default;
    bool operator<(const DbObject& o) const { return name < o.name; }
};

inline void PrintTo(const DbObject& o, std::ostream* os) {
    *os << o.type << " " << o.name;
}

// A row of the model catalogue; nullopt is NULL.
struct ModelRow {
    std::optional<std::string> name;
    std::optional<std::string> owner;
    std::optional<std::string> created;
    std::optional<std::string> state;
    std::optional<std::string> miningFunction;
    std::optional<std::string> algorithm;
    bool operator==(const ModelRow&) const = default;
};

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// Options of an injected behaviour.
struct SimWhen {
    int skip = 0;              // let this many matches pass first
    std::optional<int> times;  // fire this often (none: every time)
    int atFetch = 0;           // failOn/warnOn: act on the n-th fetch call instead
    crvsim::control::Match match = crvsim::control::Match::Substring;
    // failOn/delay of a procedure call: act once the procedure has made its output, before
    // its changes are kept.
    bool afterRun = false;
};

// Steers the simulator behind one DSN and reads what reached it. Works on the control file and
// the data file directly, so it sees the same state as every connection, from any process.
class SimControl {
public:
    SimControl(std::string controlFile, std::string dataFile);
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    using When = SimWhen;

    // A statement whose text contains `pattern` (or matches it, per When::match) fails with the
    // state, native code and message; nothing of it runs.
    std::int64_t failOn(const std::string& pattern, const std::string& state, std::int32_t native,
                        const std::string& message, When when = {});
    // It runs, and then succeeds with this warning.
    std::int64_t warnOn(const std::string& pattern, const std::string& state, std::int32_t native,
                        const std::string& message, When when = {});
    // It is answered with these rows (no row: an empty `rows.rows`).
    std::int64_t answer(const std::string& pattern, crvsim::ResultSet rows, When when = {});
    // It waits first (cancellable with SQLCancel), then runs.
    std::int64_t delay(const std::string& pattern, std::chrono::milliseconds wait, When when = {});
    // Connecting to the DSN fails / warns.
    std::int64_t failConnect(const std::string& state, std::int32_t native,
                             const std::string& message);
    std::int64_t warnConnect(const std::string& state, std::int32_t native,
                             const std::string& message);
    // Any rule.
    std::int64_t addRule(const crvsim::control::Rule& rule);
    void clearRules();

    // The statement log, oldest first.
    std::vector<crvsim::control::LoggedStatement> log();
    // Only the statement texts.
    std::vector<std::string> statements();
    void clearLog();
    // Logging costs a write per statement; benchmarks switch it off (read at connect).
    void setLogging(bool on);
    // A failing procedure keeps the output it had made instead of undoing it, as an engine
    // may leave a failed or cancelled call's table behind (read at connect).
    void setKeepPartialOutput(bool on);
    // How often the rule matched so far.
    std::int64_t hits(std::int64_t rule);
    // How often a fetch-time rule (SimWhen::atFetch) acted: 0 when its statement opened no
    // result or the fetch was never reached.
    std::int64_t actedAtFetch(std::int64_t rule);

    // Execute and fetch calls since the DSN was made (or reset).
    std::uint64_t roundTrips() const;
    void resetRoundTrips();

    // Every table and view of the data file.
    std::vector<DbObject> objects();
    // Those that are not the package's own (catalogue and model tables): what the code under
    // test and the test itself created.
    std::vector<DbObject> userObjects();
    bool exists(const std::string& name);

    // The model catalogue.
    void seedModel(const ModelRow& row, const std::vector<std::string>& tables = {});
    void registerModel(const std::string& name, const std::string& algorithm,
                       const std::string& miningFunction,
                       const std::vector<std::string>& tables = {});
    bool modelExists(const std::string& name);
    std::vector<ModelRow> models();

    // Plain SQL on the data file, outside any ODBC connection.
    void exec(const std::string& sql);
    std::vector<Row> query(const std::string& sql);

    const std::string& controlFile() const { return control_->path(); }
    const std::string& dataFile() const { return dataFile_; }

private:
    struct sqlite3* data();

    std::unique_ptr<crvsim::control::ControlFile> control_;
    std::unique_ptr<crvsim::control::RoundTripCounter> trips_;
    std::string dataFile_;
    struct sqlite3* db_ = nullptr;
};

struct SimOptions {
    std::int64_t latencyUs = 0;  // per round trip
    std::string password;        // when set, connecting needs it
    bool control = true;         // false: no control file, log or counter (cheapest)
};

// A simulator DSN on fresh data and control files.
class SimDatabase {
public:
    static SimDatabase create(const std::string& dsn, Kind kind,
                              SimVersion version = SimVersion::NoTable(), SimOptions options = {});

    const std::string& dsn() const { return dsn_; }
    Kind kind() const { return kind_; }
    const std::string& dataFile() const { return dataFile_; }
    SimControl& control();
    // "DSN=<dsn>;UID=<user>;PWD=<password>"
    std::string connectionString(const std::string& user = "tester") const;

private:
    SimDatabase() = default;
    std::string dsn_;
    Kind kind_ = Kind::Corvane;
    std::string dataFile_;
    std::string controlFile_;
    std::string password_;
    std::shared_ptr<SimControl> control_;
};

// A DSN of Debian's SQLite ODBC driver on a fresh database file (for comparing drivers).
// Empty when that driver is not installed.
std::string createSqliteOdbcDsn(const std::string& dsn);

// Registers a procedure with the loaded driver (test-only procedures defined in test code).
void registerProcedure(const crvsim::ProcedureDef& def);

}  // namespace sim
