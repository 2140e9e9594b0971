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
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/linreg_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kNotNumeric = 2104;

void Score(sqlite3* db, const LinregModel& model, const std::string& inTable,
           const std::string& idColumn, const std::string& outTable, const std::string& keyColumn) {
    // A missing key column fails in the select below, as SQLite reports it.
    const std::vector<TableColumn> inputs = tableColumns(db, inTable);
    const TableColumn* key = lookupColumn(inputs, idColumn);
    const std::string keyType = key ? key->type : std::string();
    createTable(db, outTable, {{keyColumn, keyType}, {model.target, "DOUBLE PRECISION"}});

    std::string columns = quoteIdentifier(idColumn);
    for (const LinregCoefficient& coefficient : model.coefficients) {
        columns += ", " + quoteIdentifier(coefficient.column);
    }
    Statement rows(db, "SELECT " + columns + " FROM " + quoteIdentifier(inTable));
    Statement insert = insertInto(db, outTable, 2);
    std::vector<double> values(model.coefficients.size());
    while (rows.step()) {
        insert.reset();
        insert.bind(1, rows.value(0));
        bool complete = true;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::optional<double> value = numericValue(
                rows.get(), static_cast<int>(i) + 1, model.coefficients[i].column, kNotNumeric);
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

void PredictLinearRegression(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    const std::string modelName = params.identifier("model");
    const std::string inTable = params.identifier("intable");
    const std::string idColumn = params.identifier("id");
    const std::string outTable = params.identifier("outtable");
    sqlite3* db = ctx.db();

    const std::optional<LinregModel> model = loadLinregModel(db, modelName);
    if (!model) {
        throw SqlError("42S02", "no linear-regression model named " + modelName, 2101);
    }
    if (!tableExists(db, inTable)) {
        throw SqlError("42S02", "input table " + inTable + " does not exist", 2102);
    }
    if (tableExists(db, outTable)) {
        throw SqlError("42S01", "output table " + outTable + " already exists", 2103);
    }
    const std::string keyColumn = outputKeyName(KeyNaming::ByKind, ctx.kind(), idColumn);

    // All or nothing by the call's own transaction: a failure leaves no
    // half-filled output table (unless the control switch keeps it).
    Score(db, *model, inTable, idColumn, outTable, keyColumn);
}

const Registrar kPredictLinearRegression({
    .names = {{"crv..PREDICT_LINEAR_REGRESSION", Kinds::Corvane},
              {"TELM.PREDICT_LINEAR_REGRESSION", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"outtable", Need::Required}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = PredictLinearRegression,
});

}  // namespace
}  // namespace crvsim
