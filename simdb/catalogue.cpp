/*
 * Keeps the list of models and their tables inside the SQLite data file. ensureCatalogue must have
 * run before the functions that read or write model rows, since they name the tables directly.
 * registerModel and dropModel change both tables under a savepoint, so an exception leaves neither
 * half done. isPackageObject answers even without a catalogue.
 */
#include "catalogue.h"

#include <ctime>

#include "sqlite_util.h"

namespace crvsim {

namespace {

// SQLite object names ignore ASCII letter case, so the lookup does too; a plain = would miss
// "crv_models".
bool objectExists(sqlite3* db, const std::string& name) {
    Statement s(db, "SELECT 1 FROM sqlite_master WHERE name = ? COLLATE NOCASE");
    s.bind(1, std::string_view(name));
    return s.step();
}

// Empty when no such object exists, which dropModel takes as nothing to drop.
std::string objectType(sqlite3* db, const std::string& name) {
    Statement s(db, "SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE");
    s.bind(1, std::string_view(name));
    return s.step() ? s.text(0) : std::string();
}

std::string nowUtc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

void ensureCatalogue(sqlite3* db) {
    // Checks the view and one table; the IF NOT EXISTS clauses below then fill in whichever object
    // is absent.
    if (objectExists(db, kModelsView) && objectExists(db, kModelTablesTable))
        return;
    exec(db,
         "CREATE TABLE IF NOT EXISTS CRV_MODELS(MODELNAME TEXT PRIMARY KEY, OWNER TEXT, "
         "CREATED TEXT, STATE TEXT, MININGFUNCTION TEXT, ALGORITHM TEXT);"
         "CREATE TABLE IF NOT EXISTS CRV_MODEL_TABLES(MODELNAME TEXT NOT NULL, "
         "TABLENAME TEXT NOT NULL, PRIMARY KEY(MODELNAME, TABLENAME));"
         "CREATE VIEW IF NOT EXISTS V_CRV_MODELS AS SELECT MODELNAME, OWNER, CREATED, STATE, "
         "MININGFUNCTION, ALGORITHM FROM CRV_MODELS;");
}

void registerModel(sqlite3* db, const std::string& name, const std::string& algorithm,
                   const std::string& miningFunction, const std::vector<std::string>& tables,
                   const std::string& owner) {
    // A savepoint, unlike BEGIN, also works inside a transaction the caller has open.
    exec(db, "SAVEPOINT crv_register");
    try {
        // The old table list goes first; otherwise a model registered again with fewer tables
        // would keep the names it no longer has.
        Statement del(db, "DELETE FROM CRV_MODEL_TABLES WHERE MODELNAME = ?");
        del.bind(1, std::string_view(name));
        del.step();
        Statement ins(db, "INSERT OR REPLACE INTO CRV_MODELS VALUES (?,?,?,?,?,?)");
        ins.bind(1, std::string_view(name))
            .bind(2, std::string_view(owner))
            .bind(3, std::string_view(nowUtc()))
            .bind(4, std::string_view("VALID"))
            .bind(5, std::string_view(miningFunction))
            .bind(6, std::string_view(algorithm));
        ins.step();
        // OR IGNORE lets a table listed twice count once.
        Statement t(db, "INSERT OR IGNORE INTO CRV_MODEL_TABLES VALUES (?,?)");
        for (const auto& table : tables) {
            t.reset();
            t.bind(1, std::string_view(name)).bind(2, std::string_view(table));
            t.step();
        }
        exec(db, "RELEASE crv_register");
    } catch (...) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow. The
        // result is ignored so that the first error is the one rethrown.
        sqlite3_exec(db, "ROLLBACK TO crv_register; RELEASE crv_register", nullptr, nullptr,
                     nullptr);
        throw;
    }
}

bool modelExists(sqlite3* db, const std::string& name) {
    Statement s(db, "SELECT 1 FROM CRV_MODELS WHERE MODELNAME = ?");
    s.bind(1, std::string_view(name));
    return s.step();
}

std::optional<std::string> modelAlgorithm(sqlite3* db, const std::string& name) {
    Statement s(db, "SELECT ALGORITHM FROM CRV_MODELS WHERE MODELNAME = ?");
    s.bind(1, std::string_view(name));
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

std::vector<std::string> modelTables(sqlite3* db, const std::string& name) {
    std::vector<std::string> out;
    // The rowid order gives the tables in the order registerModel inserted them.
    Statement s(db, "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = ? ORDER BY rowid");
    s.bind(1, std::string_view(name));
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

bool dropModel(sqlite3* db, const std::string& name) {
    if (!modelExists(db, name))
        return false;
    exec(db, "SAVEPOINT crv_drop");
    try {
        // modelTables returns a finished list, so its SELECT is no longer open when DROP runs;
        // SQLite refuses to drop a table while a read is in progress.
        for (const auto& table : modelTables(db, name)) {
            // The object may be gone or be a view; other types are left alone, and their
            // registration is still removed below.
            std::string type = objectType(db, table);
            if (type == "table")
                exec(db, "DROP TABLE " + quoteIdentifier(table));
            else if (type == "view")
                exec(db, "DROP VIEW " + quoteIdentifier(table));
        }
        Statement t(db, "DELETE FROM CRV_MODEL_TABLES WHERE MODELNAME = ?");
        t.bind(1, std::string_view(name));
        t.step();
        Statement m(db, "DELETE FROM CRV_MODELS WHERE MODELNAME = ?");
        m.bind(1, std::string_view(name));
        m.step();
        exec(db, "RELEASE crv_drop");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK TO crv_drop; RELEASE crv_drop", nullptr, nullptr, nullptr);
        throw;
    }
    return true;
}

std::vector<std::string> modelNames(sqlite3* db) {
    std::vector<std::string> out;
    Statement s(db, "SELECT MODELNAME FROM CRV_MODELS ORDER BY MODELNAME");
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

bool isPackageObject(sqlite3* db, const std::string& name) {
    // The catalogue's own names count even before the objects are created.
    for (const char* own : {kModelsTable, kModelTablesTable, kModelsView})
        if (sqlite3_stricmp(name.c_str(), own) == 0)
            return true;
    // Without this test the SELECT would fail on a data file that has no catalogue.
    if (!objectExists(db, kModelTablesTable))
        return false;
    Statement s(db, "SELECT 1 FROM CRV_MODEL_TABLES WHERE TABLENAME = ? COLLATE NOCASE");
    s.bind(1, std::string_view(name));
    return s.step();
}

}  // namespace crvsim
