/*
 * Stores a linear regression model as two tables, one with a single row of general facts and one
 * with a row per coefficient, and reads, applies and drops it again. Saving runs inside a
 * savepoint, so a failed save leaves an earlier model of that name as it was. Coefficients are
 * numbered on saving and loaded in that order, because prediction matches them to input values by
 * position alone.
 */
#include "simdb/procs/linreg_model.h"

#include <sqlite3.h>

#include "simdb/procedure.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/sqlite_util.h"

namespace crvsim {

namespace {

std::string InfoTable(const std::string& name) {
    return modelTableName(name, "LINREG");
}

std::string CoefficientTable(const std::string& name) {
    return modelTableName(name, "COEFFICIENTS");
}

// Replaces a model of the same name. It does not undo its own work when a statement fails, so it
// has to run inside the savepoint of saveLinregModel.
void WriteModel(sqlite3* db, const LinregModel& model) {
    const std::string info = quoteIdentifier(InfoTable(model.name));
    const std::string coefficients = quoteIdentifier(CoefficientTable(model.name));
    exec(db, "DROP TABLE IF EXISTS " + info);
    exec(db, "DROP TABLE IF EXISTS " + coefficients);
    exec(db, "CREATE TABLE " + info +
                 " (TARGET TEXT, IDCOLUMN TEXT, INTERCEPT INTEGER, INTERCEPT_VALUE REAL)");
    exec(db,
         "CREATE TABLE " + coefficients + " (SEQ INTEGER, COLUMN_NAME TEXT, COEFFICIENT REAL)");
    Statement(db, "INSERT INTO " + info + " VALUES (?, ?, ?, ?)")
        .bind(1, std::string_view(model.target))
        .bind(2, std::string_view(model.idColumn))
        .bind(3, std::int64_t{model.intercept ? 1 : 0})
        .bind(4, model.interceptValue)
        .step();
    Statement insert(db, "INSERT INTO " + coefficients + " VALUES (?, ?, ?)");
    for (std::size_t i = 0; i < model.coefficients.size(); ++i) {
        insert.reset();
        insert.bind(1, static_cast<std::int64_t>(i))
            .bind(2, std::string_view(model.coefficients[i].column))
            .bind(3, model.coefficients[i].value)
            .step();
    }
}

}  // namespace

// Values must come in coefficient order. With intercept 1.5, coefficients 2 and -1 and values 3
// and 4 the result is 1.5 + 6 - 4 = 3.5. If the lengths differ, the surplus on either side is
// ignored.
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
    try {
        exec(db, "SAVEPOINT linreg_model");
    } catch (const SqlError& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return false;
    }
    try {
        WriteModel(db, model);
        exec(db, "RELEASE linreg_model");
        return true;
    } catch (const SqlError& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE is needed
        // to close it. The result is not checked, and the error reported stays the one that caused
        // the rollback.
        sqlite3_exec(db, "ROLLBACK TO linreg_model; RELEASE linreg_model", nullptr, nullptr,
                     nullptr);
        return false;
    }
}

std::optional<LinregModel> loadLinregModel(sqlite3* db, const std::string& name) {
    LinregModel model;
    model.name = name;
    try {
        Statement info(db, "SELECT TARGET, IDCOLUMN, INTERCEPT, INTERCEPT_VALUE FROM " +
                               quoteIdentifier(InfoTable(name)));
        if (!info.step()) {
            return std::nullopt;
        }
        model.target = info.text(0);
        model.idColumn = info.text(1);
        model.intercept = info.integer(2) != 0;
        model.interceptValue = sqlite3_column_double(info.get(), 3);
        Statement rows(db, "SELECT COLUMN_NAME, COEFFICIENT FROM " +
                               quoteIdentifier(CoefficientTable(name)) + " ORDER BY SEQ");
        while (rows.step()) {
            model.coefficients.push_back(
                {rows.text(0), sqlite3_column_double(rows.get(), 1)});
        }
    } catch (const SqlError&) {
        // A failing query, such as one on a table that does not exist, gives the same empty result
        // as a missing info row.
        return std::nullopt;
    }
    return model;
}

void dropLinregModel(sqlite3* db, const std::string& name) {
    for (const std::string& table : linregModelTables(name)) {
        // The result is ignored, so a failure on one table does not stop the other from being
        // dropped.
        sqlite3_exec(db, ("DROP TABLE IF EXISTS " + quoteIdentifier(table)).c_str(), nullptr,
                     nullptr, nullptr);
    }
}

}  // namespace crvsim
