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
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/linreg_model.h"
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

// A square matrix, row by row.
class Matrix {
public:
    explicit Matrix(std::size_t n) : size(n), cells(n * n, 0.0) {}
    std::size_t rows() const { return size; }
    double& operator()(std::size_t r, std::size_t c) { return cells[r * size + c]; }
    void swapRows(std::size_t a, std::size_t b) {
        for (std::size_t c = 0; c < size; ++c) {
            std::swap(cells[a * size + c], cells[b * size + c]);
        }
    }

private:
    std::size_t size;
    std::vector<double> cells;
};

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The columns of a table or view, in order.
std::vector<std::string> TableColumns(sqlite3* db, const std::string& table) {
    Statement query(
        db,
        "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE");
    query.bind(1, std::string_view(table));
    if (!query.step()) {
        throw SqlError("42S02", "table " + quoteIdentifier(table) + " does not exist", kNoTable);
    }
    Statement select(db, "SELECT * FROM " + quoteIdentifier(table));
    std::vector<std::string> columns;
    for (int i = 0; i < sqlite3_column_count(select.get()); ++i) {
        columns.emplace_back(sqlite3_column_name(select.get(), i));
    }
    return columns;
}

// The column of `columns` named `name` (letter case aside, as SQLite matches).
const std::string& FindColumn(const std::vector<std::string>& columns, const std::string& name,
                              const char* role) {
    for (const std::string& column : columns) {
        if (SameName(column, name)) {
            return column;
        }
    }
    throw SqlError("42S22", std::string(role) + " column " + quoteIdentifier(name) + " not found",
                   kNoColumn);
}

std::optional<double> NumericValue(sqlite3_stmt* row, int index, const std::string& column) {
    return simdb::numericValue(row, index, column, kNotNumeric);
}

// Solves a * x = b by Gaussian elimination with partial pivoting; nothing
// when a is singular (relative to its own scale).
std::optional<std::vector<double>> SolveDirect(Matrix a, std::vector<double> b) {
    const std::size_t n = b.size();
    double scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        scale = std::max(scale, std::fabs(a(i, i)));
    }
    const double tolerance = std::max(scale, 1.0) * 1e-12;
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r) {
            if (std::fabs(a(r, col)) > std::fabs(a(pivot, col))) {
                pivot = r;
            }
        }
        if (std::fabs(a(pivot, col)) <= tolerance) {
            return std::nullopt;
        }
        a.swapRows(col, pivot);
        std::swap(b[col], b[pivot]);
        for (std::size_t r = col + 1; r < n; ++r) {
            const double factor = a(r, col) / a(col, col);
            for (std::size_t c = col; c < n; ++c) {
                a(r, c) -= factor * a(col, c);
            }
            b[r] -= factor * b[col];
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (std::size_t c = i + 1; c < n; ++c) {
            sum -= a(i, c) * x[c];
        }
        x[i] = sum / a(i, i);
    }
    return x;
}

// The minimum-norm solution of a * x = b for a symmetric positive
// semi-definite a, through its eigen-decomposition (cyclic Jacobi): the
// normal-equation form of solving by singular values.
std::vector<double> SolveBySingularValues(Matrix a, const std::vector<double>& b) {
    const std::size_t n = b.size();
    Matrix v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v(i, i) = 1.0;
    }
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                off += a(p, q) * a(p, q);
            }
        }
        if (off < 1e-30) {
            break;
        }
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                if (a(p, q) == 0.0) {
                    continue;
                }
                const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    const double akp = a(k, p);
                    const double akq = a(k, q);
                    a(k, p) = c * akp - s * akq;
                    a(k, q) = s * akp + c * akq;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double apk = a(p, k);
                    const double aqk = a(q, k);
                    a(p, k) = c * apk - s * aqk;
                    a(q, k) = s * apk + c * aqk;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double vkp = v(k, p);
                    const double vkq = v(k, q);
                    v(k, p) = c * vkp - s * vkq;
                    v(k, q) = s * vkp + c * vkq;
                }
            }
        }
    }
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        largest = std::max(largest, std::fabs(a(i, i)));
    }
    const double cutoff = largest * static_cast<double>(n) * 1e-12;
    std::vector<double> x(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        if (std::fabs(a(j, j)) <= cutoff) {
            continue;  // a direction the data do not determine
        }
        double projection = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            projection += v(k, j) * b[k];
        }
        projection /= a(j, j);
        for (std::size_t k = 0; k < n; ++k) {
            x[k] += v(k, j) * projection;
        }
    }
    return x;
}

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
        const std::optional<double> y = NumericValue(rows.get(), 0, target);
        bool complete = y.has_value();
        for (std::size_t i = 0; i < fit.inputs.size(); ++i) {
            const std::optional<double> value =
                NumericValue(rows.get(), static_cast<int>(i) + 1, fit.inputs[i]);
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
        return SolveBySingularValues(std::move(xtx), xty);
    }
    std::optional<std::vector<double>> solved = SolveDirect(std::move(xtx), std::move(xty));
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

    const std::vector<std::string> columns = TableColumns(db, table);
    simdb::LinregModel model;
    model.name = modelName;
    model.idColumn = FindColumn(columns, params.identifier("id"), "id");
    model.target = FindColumn(columns, params.identifier("target"), "target");
    model.intercept = fit.intercept;
    std::vector<std::string> left = {model.idColumn, model.target};
    for (const std::string& name : nominal) {
        const std::string& column = FindColumn(columns, name, "nominal");
        if (column == model.target) {
            throw SqlError("22023",
                           "the target column " + quoteIdentifier(column) + " cannot be nominal",
                           kBadParameter);
        }
        left.push_back(column);
    }
    for (const std::string& column : columns) {
        if (std::find(left.begin(), left.end(), column) == left.end()) {
            fit.inputs.push_back(column);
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
        if (!simdb::saveLinregModel(db, model, &error)) {
            throw SqlError("HY000", "storing the model failed: " + error);
        }
        registerModel(db, modelName, "LINEAR_REGRESSION", "REGRESSION",
                      simdb::linregModelTables(modelName), ctx.user());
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
