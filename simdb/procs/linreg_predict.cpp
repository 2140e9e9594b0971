// PREDICT_LINEAR_REGRESSION: scores a table with a stored linear-regression
// model into a new table.
//
//   CALL crv..PREDICT_LINEAR_REGRESSION('model=M,intable=I,id=K,outtable=O')
//   CALL TELM.PREDICT_LINEAR_REGRESSION(...)    the same on the Lomba kind
//
// O gets one row per row of I: the key and the fitted linear function of the
// model's input columns (NULL when one of them is NULL). Its key column is
// named ID on the Corvane kind and like K on the Lomba kind; the prediction
// column is named like the model's target. A text in an input column that
// does not read as a number is refused (22018), as the build refuses it.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/linreg_model.h"
#include "simdb/sqlite_util.h"

namespace {

constexpr std::int32_t kNotNumeric = 2104;

// The declared type of `column` in `table`; empty when the table has no such
// column (SQLite then gives the column no affinity).
std::string DeclaredType(sqlite3* db, const std::string& table, const std::string& column) {
    crvsim::Statement info(db, "PRAGMA table_info(" + crvsim::quoteIdentifier(table) + ")");
    while (info.step()) {
        if (info.text(1) == column) {
            return info.text(2);
        }
    }
    return "";
}

bool TableExists(sqlite3* db, const std::string& name) {
    crvsim::Statement query(
        db, "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?");
    query.bind(1, std::string_view(name));
    return query.step();
}

void Score(sqlite3* db, const simdb::LinregModel& model, const std::string& inTable,
           const std::string& idColumn, const std::string& outTable, const std::string& keyColumn) {
    using crvsim::quoteIdentifier;
    std::string keyType = DeclaredType(db, inTable, idColumn);
    crvsim::exec(db, "CREATE TABLE " + quoteIdentifier(outTable) + " (" +
                         quoteIdentifier(keyColumn) + (keyType.empty() ? "" : " " + keyType) +
                         ", " + quoteIdentifier(model.target) + " DOUBLE PRECISION)");

    std::string columns = quoteIdentifier(idColumn);
    for (const simdb::LinregCoefficient& coefficient : model.coefficients) {
        columns += ", " + quoteIdentifier(coefficient.column);
    }
    crvsim::Statement rows(db, "SELECT " + columns + " FROM " + quoteIdentifier(inTable));
    crvsim::Statement insert(db, "INSERT INTO " + quoteIdentifier(outTable) + " VALUES (?, ?)");
    std::vector<double> values(model.coefficients.size());
    while (rows.step()) {
        insert.reset();
        insert.bind(1, rows.value(0));
        bool complete = true;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::optional<double> value =
                simdb::numericValue(rows.get(), static_cast<int>(i) + 1,
                                    model.coefficients[i].column, kNotNumeric);
            if (!value) {
                complete = false;
            } else {
                values[i] = *value;
            }
        }
        if (complete) {
            insert.bind(2, model.predict(values));
        } else {
            insert.bindNull(2);
        }
        insert.step();
    }
}

void PredictLinearRegression(crvsim::ProcedureContext& ctx) {
    const crvsim::Parameters& params = ctx.params();
    const std::string modelName = params.identifier("model");
    const std::string inTable = params.identifier("intable");
    const std::string idColumn = params.identifier("id");
    const std::string outTable = params.identifier("outtable");
    sqlite3* db = ctx.db();

    const std::optional<simdb::LinregModel> model = simdb::loadLinregModel(db, modelName);
    if (!model) {
        throw crvsim::SqlError("42S02", "no linear-regression model named " + modelName, 2101);
    }
    if (!TableExists(db, inTable)) {
        throw crvsim::SqlError("42S02", "input table " + inTable + " does not exist", 2102);
    }
    if (TableExists(db, outTable)) {
        throw crvsim::SqlError("42S01", "output table " + outTable + " already exists", 2103);
    }
    const std::string keyColumn = ctx.kind() == crvsim::Kind::Lomba ? idColumn : "ID";

    // All or nothing by the call's own transaction: a failure leaves no
    // half-filled output table (unless the control switch keeps it).
    Score(db, *model, inTable, idColumn, outTable, keyColumn);
}

const crvsim::Registrar kPredictLinearRegression({
    .names = {{"crv..PREDICT_LINEAR_REGRESSION", crvsim::Kinds::Corvane},
              {"TELM.PREDICT_LINEAR_REGRESSION", crvsim::Kinds::Lomba}},
    .parameters = {{"model", crvsim::Need::Required},
                   {"intable", crvsim::Need::Required},
                   {"id", crvsim::Need::Required},
                   {"outtable", crvsim::Need::Required}},
    .anyParameters = false,
    .form = crvsim::Form::Call,
    .accepts = nullptr,
    .run = PredictLinearRegression,
});

}  // namespace
