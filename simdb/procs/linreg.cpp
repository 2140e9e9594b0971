// LINEAR_REGRESSION: fits a linear regression of a table's target column on
// its numeric input columns by ordinary least squares and stores the model.
//
//   Old package (no version row):
//     CALL crv..LINEAR_REGRESSION('nominalCols=A;B,intable=I,id=K,target=Y,model=M,
//                                  includeIntercept=TRUE,calculateDiagnostics=FALSE,
//                                  useSVDSolver=FALSE')
//   Versioned package and the Lomba kind (TELM.LINEAR_REGRESSION):
//     the same with incolumn in place of nominalCols and intercept in place of
//     includeIntercept.
//
// The input columns are every column of I except K, Y and the nominal ones,
// which are named, checked and left out of the fit. Rows with a NULL in Y or
// in an input column are left out. With useSVDSolver a rank-deficient input
// gets the minimum-norm solution; without it such an input fails. The model
// is stored in its package tables (linreg_model.h) and entered in the
// catalogue; a model of that name must not exist yet.
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/linreg_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/linalg.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Native codes of the procedure's own errors.
constexpr std::int32_t kBadParameter = 2001;
constexpr std::int32_t kModelExists = 2002;
constexpr std::int32_t kNoTable = 2003;
constexpr std::int32_t kNoColumn = 2004;
constexpr std::int32_t kNotNumeric = 2005;
constexpr std::int32_t kTooFewRows = 2006;
constexpr std::int32_t kSingular = 2007;

struct Fit {
    std::vector<std::string> inputs;  // input column names, in table order
    bool intercept = true;
    bool useSVD = false;
};

// Least squares over the rows of `table`: the intercept (when asked for)
// first, then one coefficient per input column.
std::vector<double> FitTable(sqlite3* db, const std::string& table, const std::string& target,
                             const Fit& fit) {
    std::string columns = quoteIdentifier(target);
    for (const std::string& input : fit.inputs) {
        columns += ", " + quoteIdentifier(input);
    }
    Statement rows(db, "SELECT " + columns + " FROM " + quoteIdentifier(table));

    const std::size_t offset = fit.intercept ? 1 : 0;
    const std::size_t k = fit.inputs.size() + offset;
    // The normal equations, accumulated row by row.
    Matrix xtx(k);
    std::vector<double> xty(k, 0.0);
    std::vector<double> x(k, 1.0);
    std::size_t used = 0;
    while (rows.step()) {
        const std::optional<double> y = numericValue(rows.get(), 0, target, kNotNumeric);
        bool complete = y.has_value();
        for (std::size_t i = 0; i < fit.inputs.size(); ++i) {
            const std::optional<double> value =
                numericValue(rows.get(), static_cast<int>(i) + 1, fit.inputs[i], kNotNumeric);
            if (!value) {
                complete = false;
            } else {
                x[i + offset] = *value;
            }
        }
        if (!complete) {
            continue;
        }
        ++used;
        for (std::size_t r = 0; r < k; ++r) {
            xty[r] += x[r] * *y;
            for (std::size_t c = 0; c < k; ++c) {
                xtx(r, c) += x[r] * x[c];
            }
        }
    }
    if (used == 0 || (!fit.useSVD && used < k)) {
        throw SqlError("22000",
                       "too few complete rows (" + std::to_string(used) + ") for " +
                           std::to_string(k) + " coefficients",
                       kTooFewRows);
    }
    if (fit.useSVD) {
        return solveMinimumNorm(std::move(xtx), xty);
    }
    std::optional<std::vector<double>> solved = solveDirect(std::move(xtx), std::move(xty));
    if (!solved) {
        throw SqlError("22000", "the input columns are linearly dependent", kSingular);
    }
    return *solved;
}

void LinearRegression(ProcedureContext& ctx, bool oldPackage) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);

    const std::string modelName = params.identifier("model");
    const std::string table = params.identifier("intable");
    const std::vector<std::string> nominal =
        params.optionalIdentifiers(oldPackage ? "nominalCols" : "incolumn");
    Fit fit;
    fit.intercept =
        params.optionalBoolean(oldPackage ? "includeIntercept" : "intercept").value_or(true);
    params.optionalBoolean("calculateDiagnostics");  // checked; no diagnostics are kept
    fit.useSVD = params.optionalBoolean("useSVDSolver").value_or(false);
    if (modelName.empty()) {
        throw SqlError("22023", "parameter 'model' is empty", kBadParameter);
    }
    if (modelExists(db, modelName)) {
        throw SqlError("42S01", "model " + quoteIdentifier(modelName) + " already exists",
                       kModelExists);
    }

    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    LinregModel model;
    model.name = modelName;
    model.idColumn = findColumn(columns, params.identifier("id"), "id", kNoColumn).name;
    model.target = findColumn(columns, params.identifier("target"), "target", kNoColumn).name;
    model.intercept = fit.intercept;
    std::vector<std::string> left = {model.idColumn, model.target};
    for (const std::string& name : nominal) {
        const std::string& column = findColumn(columns, name, "nominal", kNoColumn).name;
        if (column == model.target) {
            throw SqlError("22023",
                           "the target column " + quoteIdentifier(column) + " cannot be nominal",
                           kBadParameter);
        }
        left.push_back(column);
    }
    for (const TableColumn& column : columns) {
        if (std::find(left.begin(), left.end(), column.name) == left.end()) {
            fit.inputs.push_back(column.name);
        }
    }

    const std::vector<double> solution = FitTable(db, table, model.target, fit);
    const std::size_t offset = fit.intercept ? 1 : 0;
    model.interceptValue = fit.intercept ? solution[0] : 0.0;
    for (std::size_t i = 0; i < fit.inputs.size(); ++i) {
        model.coefficients.push_back({fit.inputs[i], solution[i + offset]});
    }

    // The model and its catalogue entry go in together or not at all.
    exec(db, "SAVEPOINT crv_linear_regression");
    try {
        std::string error;
        if (!saveLinregModel(db, model, &error)) {
            throw SqlError("HY000", "storing the model failed: " + error);
        }
        registerModel(db, modelName, "LINEAR_REGRESSION", "REGRESSION",
                      linregModelTables(modelName), ctx.user());
        exec(db, "RELEASE crv_linear_regression");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK TO crv_linear_regression; RELEASE crv_linear_regression",
                     nullptr, nullptr, nullptr);
        throw;
    }
}

// The old package is the Corvane kind without a version row.
bool IsOldPackage(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && version.old();
}

const Registrar kOldPackage({
    .names = {{"crv..LINEAR_REGRESSION", Kinds::Corvane}},
    .parameters = {{"nominalCols", Need::Optional},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"target", Need::Required},
                   {"model", Need::Required},
                   {"includeIntercept", Need::Optional},
                   {"calculateDiagnostics", Need::Optional},
                   {"useSVDSolver", Need::Optional}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = IsOldPackage,
    .run = [](ProcedureContext& ctx) { LinearRegression(ctx, true); },
});

const Registrar kVersionedPackage({
    .names = {{"crv..LINEAR_REGRESSION", Kinds::Corvane}, {"TELM.LINEAR_REGRESSION", Kinds::Lomba}},
    .parameters = {{"incolumn", Need::Optional},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"target", Need::Required},
                   {"model", Need::Required},
                   {"intercept", Need::Optional},
                   {"calculateDiagnostics", Need::Optional},
                   {"useSVDSolver", Need::Optional}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = [](Kind kind,
                  const PackageVersion& version) { return !IsOldPackage(kind, version); },
    .run = [](ProcedureContext& ctx) { LinearRegression(ctx, false); },
});

}  // namespace
}  // namespace crvsim
