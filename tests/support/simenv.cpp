/*
 * Gives each test process its own ODBC configuration and the means to steer simulator databases.
 * SimEnvironment keeps the ini files in a directory named by the pid and points the driver manager
 * there through environment variables, so get() must run before a test connects.
 * SimDatabase::create adds a source and, if asked, a SimControl. That control works through two
 * files it shares with the source: the control file for rules, log and round trips, and the SQLite
 * data file for tables and models.
 */
#include "support/simenv.h"

#include <dlfcn.h>
#include <odbcinst.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "simdb/catalogue.h"
#include "simdb/dsn_keys.h"
#include "simdb/sqlite_util.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// Guards the source map, odbc.ini and the path counter. It is not recursive, so code that holds it
// must not call addDsn, removeDsn or freshPath.
std::mutex& envMutex() {
    static std::mutex m;
    return m;
}

// Writes a file through a temporary name, so a reader never sees half of it.
void writeFile(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        // The block ends the stream's life, which flushes and closes the file before it is
        // renamed.
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + tmp);
    }
    // Both names lie in one directory, so the rename replaces an existing target in a single step.
    fs::rename(tmp, path);
}

}  // namespace

// The result goes into the source's VersionForm key, so these spellings are part of what the
// driver reads.
const char* SimVersion::formName() const {
    switch (form_) {
        case crvsim::VersionForm::Text:
            return "Text";
        case crvsim::VersionForm::Null:
            return "Null";
        case crvsim::VersionForm::NoRow:
            return "NoRow";
        case crvsim::VersionForm::NoTable:
            return "NoTable";
    }
    return "NoTable";
}

// ---------------------------------------------------------------------------------------------

SimEnvironment& SimEnvironment::get() {
    static SimEnvironment env;
    return env;
}

// Directories come first, then both ini files, and the variables last, so they name files that
// already exist.
SimEnvironment::SimEnvironment() {
    fs::path base = fs::path(TEST_BUILD_DIR) / "simenv";
    fs::create_directories(base);
    // Directories of test processes that are gone.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        // Only names made of digits are taken for pids; other entries are left alone.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        // Signal 0 sends nothing and only tests for the process. ESRCH means it is gone; with
        // EPERM it exists under another user, so its directory stays.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ec);
    }
    dir_ = (base / std::to_string(::getpid())).string();
    // A directory with our own pid is a leftover of an earlier process. The loop above spared it,
    // because that pid is alive again: it is ours.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The section names CRVSIM and SQLITE are what callers pass to addDsn as the driver. In
    // unixODBC, Threading=0 turns off the driver manager's own serialising of calls, so a cancel
    // from another thread need not wait for a running statement.
    std::string inst =
        "[CRVSIM]\nDescription=Corvane/Lomba simulator\nDriver=" + std::string(CRVSIM_DRIVER_PATH) +
        "\nThreading=0\n\n";
    if (hasSqliteOdbc())
        inst += "[SQLITE]\nDescription=SQLite ODBC\nDriver=" + std::string(SQLITEODBC_DRIVER_PATH) +
                "\nThreading=0\n\n";
    writeFile(dir_ + "/odbcinst.ini", inst);
    // No sources exist yet; this puts an empty odbc.ini in place.
    writeOdbcIni();
    // ODBCSYSINI is the directory in which ODBCINSTINI is looked up, hence the bare file name
    // there; ODBCINI takes a full path.
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
}

SimEnvironment::~SimEnvironment() {
    std::error_code ignored;
    // The overload with an error code is used because an exception must not leave a destructor.
    fs::remove_all(dir_, ignored);
}

bool SimEnvironment::hasSqliteOdbc() const {
    std::string p = SQLITEODBC_DRIVER_PATH;
    return !p.empty() && fs::exists(p);
}

// Takes no lock: addDsn and removeDsn already hold envMutex, and the constructor runs alone. The
// file is rebuilt whole from dsns_, so a removed source disappears by not being written.
void SimEnvironment::writeOdbcIni() {
    std::string text;
    for (const auto& [name, entry] : dsns_) {
        text += "[" + name + "]\nDriver=" + entry.first + "\n";
        for (const auto& [k, v] : entry.second)
            text += k + "=" + v + "\n";
        text += "\n";
    }
    writeFile(dir_ + "/odbc.ini", text);
    // libodbcinst caches what it read from the ini files until something is written through
    // it; writing one key back with its own value makes the driver see the new entries.
    if (!dsns_.empty()) {
        // Any entry serves, since its value does not change; the first one is simply at hand.
        const auto& [name, entry] = *dsns_.begin();
        SQLWritePrivateProfileString(name.c_str(), "Driver", entry.first.c_str(), "odbc.ini");
    }
}

void SimEnvironment::addDsn(const std::string& name, const std::string& driver,
                            const std::map<std::string, std::string>& keys) {
    std::lock_guard lock(envMutex());
    // A name that is already registered gets the new driver and keys in full; old keys are not
    // merged.
    dsns_[name] = {driver, keys};
    writeOdbcIni();
}

void SimEnvironment::removeDsn(const std::string& name) {
    std::lock_guard lock(envMutex());
    dsns_.erase(name);
    writeOdbcIni();
}

// One counter serves all stems: if the first call asks for "a" and the second for "b", they get
// a-1 and b-2. Only the name is made, not the file.
std::string SimEnvironment::freshPath(const std::string& stem, const std::string& suffix) {
    std::lock_guard lock(envMutex());
    return dir_ + "/" + stem + "-" + std::to_string(++counter_) + suffix;
}

// ---------------------------------------------------------------------------------------------

SimControl::SimControl(std::string controlFile, std::string dataFile)
    : control_(std::make_unique<crvsim::control::ControlFile>(controlFile)),
      trips_(std::make_unique<crvsim::control::RoundTripCounter>(controlFile)),
      dataFile_(std::move(dataFile)) {}

SimControl::~SimControl() {
    sqlite3_close(db_);
}

// Opens the data file on first use and keeps the handle, so a control used only for rules and logs
// does not open it.
sqlite3* SimControl::data() {
    if (!db_) {
        if (sqlite3_open_v2(dataFile_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails. The message must be read
            // before the close, and the null lets a later call try again.
            std::string msg = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot open " + dataFile_ + ": " + msg);
        }
        // The timeout comes first so that the statements below already wait, up to 10 s, for a
        // lock the driver may hold.
        sqlite3_busy_timeout(db_, 10000);
        // With WAL the test can read while a connection of the driver writes.
        crvsim::exec(db_, "PRAGMA journal_mode=WAL");
        // Needed before the handle is given out: seedModel() and models() name catalogue tables
        // that a new file lacks.
        crvsim::ensureCatalogue(db_);
    }
    return db_;
}

namespace {

// Fills the parts common to all rules; the callers add what their action needs, such as a state,
// rows or a delay.
crvsim::control::Rule makeRule(const std::string& pattern, crvsim::control::Action action,
                               const SimControl::When& when) {
    crvsim::control::Rule r;
    r.match = when.match;
    r.pattern = pattern;
    r.action = action;
    r.skip = when.skip;
    r.times = when.times;
    r.atFetch = when.atFetch;
    r.afterRun = when.afterRun;
    return r;
}

}  // namespace

// The number returned identifies the rule for hits() and actedAtFetch().
std::int64_t SimControl::failOn(const std::string& pattern, const std::string& state,
                                std::int32_t native, const std::string& message, When when) {
    auto r = makeRule(pattern, crvsim::control::Action::Fail, when);
    r.state = state;
    r.native = native;
    r.message = message;
    return addRule(r);
}

std::int64_t SimControl::warnOn(const std::string& pattern, const std::string& state,
                                std::int32_t native, const std::string& message, When when) {
    auto r = makeRule(pattern, crvsim::control::Action::Warn, when);
    r.state = state;
    r.native = native;
    r.message = message;
    return addRule(r);
}

std::int64_t SimControl::answer(const std::string& pattern, crvsim::ResultSet rows, When when) {
    auto r = makeRule(pattern, crvsim::control::Action::Rows, when);
    r.rows = std::move(rows);
    return addRule(r);
}

// The action stays None, so the rule carries nothing but the wait.
std::int64_t SimControl::delay(const std::string& pattern, std::chrono::milliseconds wait,
                               When when) {
    auto r = makeRule(pattern, crvsim::control::Action::None, when);
    r.delayMs = wait.count();
    return addRule(r);
}

// Matches the connect instead of a statement; skip and times keep the defaults of When.
std::int64_t SimControl::failConnect(const std::string& state, std::int32_t native,
                                     const std::string& message) {
    When w;
    w.match = crvsim::control::Match::Connect;
    return failOn("", state, native, message, w);
}

std::int64_t SimControl::warnConnect(const std::string& state, std::int32_t native,
                                     const std::string& message) {
    When w;
    w.match = crvsim::control::Match::Connect;
    return warnOn("", state, native, message, w);
}

std::int64_t SimControl::addRule(const crvsim::control::Rule& rule) {
    return control_->addRule(rule);
}

void SimControl::clearRules() {
    control_->clearRules();
}

std::vector<crvsim::control::LoggedStatement> SimControl::log() {
    return control_->log();
}

// Fetches the log anew on each call, which AwaitStatement() relies on when it polls for a
// statement from another thread.
std::vector<std::string> SimControl::statements() {
    std::vector<std::string> out;
    for (auto& l : control_->log())
        out.push_back(std::move(l.sql));
    return out;
}

void SimControl::clearLog() {
    control_->clearLog();
}

void SimControl::setLogging(bool on) {
    control_->setLogging(on);
}

void SimControl::setKeepPartialOutput(bool on) {
    control_->setKeepPartialOutput(on);
}

std::int64_t SimControl::hits(std::int64_t rule) {
    return control_->hits(rule);
}

std::int64_t SimControl::actedAtFetch(std::int64_t rule) {
    return control_->actedAtFetch(rule);
}

std::uint64_t SimControl::roundTrips() const {
    return trips_->value();
}

void SimControl::resetRoundTrips() {
    trips_->reset();
}

// In LIKE a bare underscore matches any character. Escaped, it limits the exclusion to SQLite's
// own sqlite_ names, so a table called sqliteX is still listed.
std::vector<DbObject> SimControl::objects() {
    std::vector<DbObject> out;
    crvsim::Statement s(data(),
                        "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') "
                        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    while (s.step())
        out.push_back({s.text(0), s.text(1)});
    return out;
}

std::vector<DbObject> SimControl::userObjects() {
    std::vector<DbObject> out;
    // objects() has finished its query and returned a list of its own, so the names can be moved
    // out of it.
    for (auto& o : objects())
        if (!crvsim::isPackageObject(data(), o.name))
            out.push_back(std::move(o));
    return out;
}

bool SimControl::exists(const std::string& name) {
    // NOCASE ignores case for ASCII letters only. With no filter on type, an index or trigger of
    // that name counts too.
    crvsim::Statement s(data(), "SELECT 1 FROM sqlite_master WHERE name = ? COLLATE NOCASE");
    s.bind(1, std::string_view(name));
    return s.step();
}

void SimControl::seedModel(const ModelRow& row, const std::vector<std::string>& tables) {
    crvsim::Statement s(data(), "INSERT OR REPLACE INTO CRV_MODELS VALUES (?,?,?,?,?,?)");
    // The INSERT names no columns, so this order must match the column order of CRV_MODELS.
    const std::optional<std::string>* cells[] = {&row.name,  &row.owner,          &row.created,
                                                 &row.state, &row.miningFunction, &row.algorithm};
    for (int i = 0; i < 6; ++i) {
        // SQLite numbers parameters from 1, hence i + 1. An empty optional is stored as NULL,
        // which lets a test seed incomplete rows.
        if (*cells[i])
            s.bind(i + 1, std::string_view(**cells[i]));
        else
            s.bindNull(i + 1);
    }
    s.step();
    crvsim::Statement t(data(), "INSERT OR IGNORE INTO CRV_MODEL_TABLES VALUES (?,?)");
    for (const auto& table : tables) {
        // A statement that has been stepped must be reset before SQLite accepts new bindings.
        t.reset();
        t.bind(1, std::string_view(row.name.value_or(""))).bind(2, std::string_view(table));
        t.step();
    }
}

void SimControl::registerModel(const std::string& name, const std::string& algorithm,
                               const std::string& miningFunction,
                               const std::vector<std::string>& tables) {
    crvsim::registerModel(data(), name, algorithm, miningFunction, tables, "tester");
}

bool SimControl::modelExists(const std::string& name) {
    return crvsim::modelExists(data(), name);
}

std::vector<ModelRow> SimControl::models() {
    std::vector<ModelRow> out;
    // The indexes below follow this select list; a column added or moved here must be changed
    // there as well.
    for (const Row& r : query("SELECT MODELNAME, OWNER, CREATED, STATE, MININGFUNCTION, "
                              "ALGORITHM FROM V_CRV_MODELS ORDER BY MODELNAME"))
        out.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    return out;
}

// Goes straight to the data file and not through ODBC, so the text must be SQLite's own SQL.
void SimControl::exec(const std::string& sql) {
    crvsim::exec(data(), sql);
}

std::vector<Row> SimControl::query(const std::string& sql) {
    std::vector<Row> out;
    crvsim::Statement s(data(), sql);
    int n = sqlite3_column_count(s.get());
    while (s.step()) {
        Row row;
        for (int i = 0; i < n; ++i) {
            // NULL becomes an empty optional, which keeps it distinct from an empty text.
            if (s.isNull(i))
                row.emplace_back();
            else
                row.emplace_back(s.text(i));
        }
        out.push_back(std::move(row));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

SimDatabase SimDatabase::create(const std::string& dsn, Kind kind, SimVersion version,
                                SimOptions options) {
    SimEnvironment& env = SimEnvironment::get();
    SimDatabase db;
    db.dsn_ = dsn;
    db.kind_ = kind;
    db.dataFile_ = env.freshPath(dsn, ".db");
    db.password_ = options.password;
    std::map<std::string, std::string> keys = {
        {crvsim::keys::Database, db.dataFile_},
        {crvsim::keys::Kind, crvsim::kindName(kind)},
        {crvsim::keys::VersionForm, version.formName()},
    };
    // Only the Text form carries a version string; for the others the form alone is written.
    if (version.form() == crvsim::VersionForm::Text)
        keys[crvsim::keys::Version] = version.text();
    if (options.latencyUs > 0)
        keys[crvsim::keys::Latency] = std::to_string(options.latencyUs);
    if (!options.password.empty())
        keys[crvsim::keys::Password] = options.password;
    if (options.control) {
        db.controlFile_ = env.freshPath(dsn, ".control");
        keys[crvsim::keys::Control] = db.controlFile_;
        // Gets the same two paths as the source's keys, which is how its rules reach the driver.
        // Copies of the SimDatabase share this one control.
        db.control_ = std::make_shared<SimControl>(db.controlFile_, db.dataFile_);
    }
    // Comes last, once all keys are collected, because addDsn writes the entry out at once.
    env.addDsn(dsn, "CRVSIM", keys);
    return db;
}

SimControl& SimDatabase::control() {
    if (!control_)
        throw std::logic_error("DSN " + dsn_ + " was made without a control file");
    return *control_;
}

// For source "s", user "u" and no password this gives "DSN=s;UID=u;PWD=".
std::string SimDatabase::connectionString(const std::string& user) const {
    return "DSN=" + dsn_ + ";UID=" + user + ";PWD=" + password_;
}

// An empty name tells the caller that the SQLite driver is absent; nothing is registered then.
std::string createSqliteOdbcDsn(const std::string& dsn) {
    SimEnvironment& env = SimEnvironment::get();
    if (!env.hasSqliteOdbc())
        return {};
    std::string file = env.freshPath(dsn, ".sqlite");
    env.addDsn(dsn, "SQLITE", {{"Database", file}, {"Timeout", "5000"}});
    return dsn;
}

void registerProcedure(const crvsim::ProcedureDef& def) {
    SimEnvironment::get();
    // For a library that is already loaded, dlopen returns the same instance, so the procedure
    // reaches the copy the driver manager uses.
    void* lib = dlopen(CRVSIM_DRIVER_PATH, RTLD_NOW);
    if (!lib)
        throw std::runtime_error(std::string("cannot load the simulator: ") + dlerror());
    using Fn = void (*)(const crvsim::ProcedureDef*);
    // dlsym knows nothing of types: Fn has to agree with the exported function's real signature.
    auto fn = reinterpret_cast<Fn>(dlsym(lib, "crvsim_register_procedure"));
    if (!fn)
        throw std::runtime_error("the simulator exports no crvsim_register_procedure");
    fn(&def);
    // The handle stays open: the driver keeps the procedure for the life of the process.
}

}  // namespace sim
