#include "simdb/procs/linreg_model.h"

#include <sqlite3.h>

#include <cstdlib>

#include "simdb/procedure.h"

namespace simdb {

namespace {

std::string QuoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// The model name's bytes in upper-case hexadecimal: distinct names give distinct texts, which
// letter case cannot make equal.
std::string StorageId(const std::string& name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string id;
    for (unsigned char c : name) {
        id += digits[c >> 4];
        id += digits[c & 0x0f];
    }
    return id;
}

std::string InfoTable(const std::string& name) {
    return "CRV_META_" + StorageId(name) + "_LINREG";
}

std::string CoefficientTable(const std::string& name) {
    return "CRV_META_" + StorageId(name) + "_COEFFICIENTS";
}

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt; }
    explicit operator bool() const { return stmt != nullptr; }

private:
    sqlite3_stmt* stmt = nullptr;
};

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

bool Exec(sqlite3* db, const std::string& sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        if (error != nullptr) {
            *error = message != nullptr ? message : "statement failed";
        }
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

bool WriteModel(sqlite3* db, const LinregModel& model, std::string* error) {
    const std::string info = QuoteIdentifier(InfoTable(model.name));
    const std::string coefficients = QuoteIdentifier(CoefficientTable(model.name));
    if (!Exec(db, "DROP TABLE IF EXISTS " + info, error) ||
        !Exec(db, "DROP TABLE IF EXISTS " + coefficients, error) ||
        !Exec(db,
              "CREATE TABLE " + info +
                  " (TARGET TEXT, IDCOLUMN TEXT, INTERCEPT INTEGER, INTERCEPT_VALUE REAL)",
              error) ||
        !Exec(db,
              "CREATE TABLE " + coefficients + " (SEQ INTEGER, COLUMN_NAME TEXT, COEFFICIENT REAL)",
              error)) {
        return false;
    }
    {
        Statement insert(db, "INSERT INTO " + info + " VALUES (?, ?, ?, ?)");
        if (!insert || !BindText(insert.get(), 1, model.target) ||
            !BindText(insert.get(), 2, model.idColumn) ||
            sqlite3_bind_int(insert.get(), 3, model.intercept ? 1 : 0) != SQLITE_OK ||
            sqlite3_bind_double(insert.get(), 4, model.interceptValue) != SQLITE_OK ||
            sqlite3_step(insert.get()) != SQLITE_DONE) {
            if (error != nullptr) {
                *error = sqlite3_errmsg(db);
            }
            return false;
        }
    }
    Statement insert(db, "INSERT INTO " + coefficients + " VALUES (?, ?, ?)");
    if (!insert) {
        if (error != nullptr) {
            *error = sqlite3_errmsg(db);
        }
        return false;
    }
    for (std::size_t i = 0; i < model.coefficients.size(); ++i) {
        sqlite3_reset(insert.get());
        if (sqlite3_bind_int64(insert.get(), 1, static_cast<sqlite3_int64>(i)) != SQLITE_OK ||
            !BindText(insert.get(), 2, model.coefficients[i].column) ||
            sqlite3_bind_double(insert.get(), 3, model.coefficients[i].value) != SQLITE_OK ||
            sqlite3_step(insert.get()) != SQLITE_DONE) {
            if (error != nullptr) {
                *error = sqlite3_errmsg(db);
            }
            return false;
        }
    }
    return true;
}

}  // namespace

double LinregModel::predict(const std::vector<double>& values) const {
    double sum = intercept ? interceptValue : 0.0;
    for (std::size_t i = 0; i < coefficients.size() && i < values.size(); ++i) {
        sum += coefficients[i].value * values[i];
    }
    return sum;
}

std::vector<std::string> linregModelTables(const std::string& name) {
    return {InfoTable(name), CoefficientTable(name)};
}

bool saveLinregModel(sqlite3* db, const LinregModel& model, std::string* error) {
    // A savepoint nests inside a transaction the caller may hold.
    if (!Exec(db, "SAVEPOINT linreg_model", error)) {
        return false;
    }
    if (!WriteModel(db, model, error)) {
        Exec(db, "ROLLBACK TO linreg_model", nullptr);
        Exec(db, "RELEASE linreg_model", nullptr);
        return false;
    }
    return Exec(db, "RELEASE linreg_model", error);
}

std::optional<LinregModel> loadLinregModel(sqlite3* db, const std::string& name) {
    LinregModel model;
    model.name = name;
    {
        Statement select(db, "SELECT TARGET, IDCOLUMN, INTERCEPT, INTERCEPT_VALUE FROM " +
                                 QuoteIdentifier(InfoTable(name)));
        if (!select || sqlite3_step(select.get()) != SQLITE_ROW) {
            return std::nullopt;
        }
        model.target = ColumnText(select.get(), 0);
        model.idColumn = ColumnText(select.get(), 1);
        model.intercept = sqlite3_column_int(select.get(), 2) != 0;
        model.interceptValue = sqlite3_column_double(select.get(), 3);
    }
    Statement select(db, "SELECT COLUMN_NAME, COEFFICIENT FROM " +
                             QuoteIdentifier(CoefficientTable(name)) + " ORDER BY SEQ");
    if (!select) {
        return std::nullopt;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        model.coefficients.push_back(
            {ColumnText(select.get(), 0), sqlite3_column_double(select.get(), 1)});
    }
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return model;
}

std::optional<double> numericValue(sqlite3_stmt* row, int index, const std::string& column,
                                   std::int32_t native) {
    std::string shown;
    switch (sqlite3_column_type(row, index)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return sqlite3_column_double(row, index);
        case SQLITE_TEXT: {
            shown = ColumnText(row, index);
            char* end = nullptr;
            const double value = std::strtod(shown.c_str(), &end);
            if (!shown.empty() && *end == '\0') {
                return value;
            }
            break;
        }
        default:
            shown = "(binary)";
            break;
    }
    throw crvsim::SqlError("22018",
                           "column " + QuoteIdentifier(column) + " holds '" + shown +
                               "', which is not numeric",
                           native);
}

void dropLinregModel(sqlite3* db, const std::string& name) {
    for (const std::string& table : linregModelTables(name)) {
        Exec(db, "DROP TABLE IF EXISTS " + QuoteIdentifier(table), nullptr);
    }
}

}  // namespace simdb
