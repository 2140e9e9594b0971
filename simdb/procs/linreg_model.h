// The stored form of a linear-regression model inside the simulator's
// database, shared by LINEAR_REGRESSION (which fits and saves it) and
// PREDICT_LINEAR_REGRESSION (which loads it to score).
//
// A model named M lives in two package tables:
//   CRV_META_<H>_LINREG        one row: TARGET, IDCOLUMN, INTERCEPT (0/1), INTERCEPT_VALUE
//   CRV_META_<H>_COEFFICIENTS  one row per input column: SEQ, COLUMN_NAME, COEFFICIENT
// named by modelTableName (shared/model_tables.h), so "m" and "M" keep tables of their own.
// Column names are plain names.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace crvsim {

struct LinregCoefficient {
    std::string column;  // input column name
    double value = 0.0;
};

struct LinregModel {
    std::string name;                             // model name
    std::string target;                           // target column
    std::string idColumn;                         // key column of the training input
    bool intercept = true;                        // fitted with an intercept term
    double interceptValue = 0.0;                  // 0 when fitted without one
    std::vector<LinregCoefficient> coefficients;  // in input column order

    // intercept + sum of coefficient * value, values in coefficient order.
    double predict(const std::vector<double>& values) const;
};

// The package tables of model `name`, in the order in which they are created.
std::vector<std::string> linregModelTables(const std::string& name);

// Writes `model`, replacing an earlier model of the same name. False (with
// `error` set when given) when SQLite refuses a statement; nothing is left
// half-written then.
bool saveLinregModel(sqlite3* db, const LinregModel& model, std::string* error = nullptr);

// The model stored under `name`, or nothing when there is none.
std::optional<LinregModel> loadLinregModel(sqlite3* db, const std::string& name);

// Removes the package tables of model `name` (absent ones are ignored).
void dropLinregModel(sqlite3* db, const std::string& name);

}  // namespace crvsim
