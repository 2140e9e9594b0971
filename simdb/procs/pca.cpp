// PCA: computes the principal components of a table's numeric columns and
// stores them as a model.
//
//   CALL crv..PCA('model=M,intable=I,id=K,centerData=TRUE,scaleData=FALSE,
//                  forceEigensolve=FALSE')
//   CALL TELM.PCA(...)    the same on the Lomba kind
//
// The inputs are every column of I but K; each must hold numbers (a text
// that does not read as one fails with 22018 naming the column). Rows with a
// NULL are left out; at least two must remain. A row x becomes
// z = (x - mean, when centerData) / (deviation, when scaleData), the
// deviation being the standard deviation with n - 1; a constant column
// cannot be scaled. The components are those of C = Z'Z / (n - 1): with
// forceEigensolve the eigen-decomposition of C, otherwise the singular values
// of Z (eigenvalue = singular value squared / (n - 1)); both give the same
// model to rounding. Components run by descending eigenvalue and are signed
// so that the loading of the largest magnitude is positive (the first of
// them on a tie). The switches are optional and FALSE when absent.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/pca_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/linalg.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Native codes of the procedure's own errors.
constexpr std::int32_t kBadParameter = 2201;
constexpr std::int32_t kModelExists = 2202;
constexpr std::int32_t kNoTable = 2203;
constexpr std::int32_t kNoColumn = 2204;
constexpr std::int32_t kNotNumeric = 2205;
constexpr std::int32_t kTooFewRows = 2206;
constexpr std::int32_t kConstant = 2207;

// Magnitudes this close to the largest count as a tie for the sign rule, so
// that both solvers sign a component alike.
constexpr double kSignTie = 1e-9;

// The complete rows of the input columns, one vector per row.
std::vector<std::vector<double>> ReadRows(sqlite3* db, const std::string& table,
                                          const std::vector<std::string>& inputs) {
    std::string columns;
    for (const std::string& input : inputs)
        columns += (columns.empty() ? "" : ", ") + quoteIdentifier(input);
    Statement rows(db, "SELECT " + columns + " FROM " + quoteIdentifier(table));
    std::vector<std::vector<double>> out;
    std::vector<double> row(inputs.size());
    while (rows.step()) {
        bool complete = true;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::optional<double> value =
                numericValue(rows.get(), static_cast<int>(i), inputs[i], kNotNumeric);
            if (!value)
                complete = false;
            else
                row[i] = *value;
        }
        if (complete)
            out.push_back(row);
    }
    return out;
}

// Flips the signs of `loadings` unless its largest-magnitude entry (the
// first of equal ones) is positive.
void Orient(std::vector<double>& loadings) {
    double largest = 0.0;
    for (double l : loadings)
        largest = std::max(largest, std::fabs(l));
    for (double l : loadings) {
        if (std::fabs(l) >= largest * (1.0 - kSignTie)) {
            if (l < 0)
                for (double& x : loadings)
                    x = -x;
            return;
        }
    }
}

void Pca(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);

    const std::string modelName = params.identifier("model");
    const std::string table = params.identifier("intable");
    const bool center = params.optionalBoolean("centerData").value_or(false);
    const bool scale = params.optionalBoolean("scaleData").value_or(false);
    const bool eigensolve = params.optionalBoolean("forceEigensolve").value_or(false);
    if (modelName.empty())
        throw SqlError("22023", "parameter 'model' is empty", kBadParameter);
    if (modelExists(db, modelName))
        throw SqlError("42S01", "model " + quoteIdentifier(modelName) + " already exists",
                       kModelExists);

    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    PcaModel model;
    model.name = modelName;
    model.idColumn = findColumn(columns, params.identifier("id"), "id", kNoColumn).name;
    model.centered = center;
    model.scaled = scale;
    std::vector<std::string> inputs;
    for (const TableColumn& column : columns)
        if (column.name != model.idColumn)
            inputs.push_back(column.name);
    if (inputs.empty())
        throw SqlError("22023", "parameter 'intable': no input column besides the id column",
                       kBadParameter);

    const std::vector<std::vector<double>> rows = ReadRows(db, table, inputs);
    const std::size_t n = rows.size();
    const std::size_t p = inputs.size();
    if (n < 2)
        throw SqlError("22000",
                       "too few complete rows (" + std::to_string(n) + "); at least 2 are needed",
                       kTooFewRows);
    const double dof = static_cast<double>(n - 1);
    for (std::size_t j = 0; j < p; ++j) {
        double mean = 0.0;
        for (const auto& row : rows)
            mean += row[j];
        mean /= static_cast<double>(n);
        double squares = 0.0;
        for (const auto& row : rows)
            squares += (row[j] - mean) * (row[j] - mean);
        const double deviation = std::sqrt(squares / dof);
        if (scale && !(deviation > 0.0))
            throw SqlError(
                "22000",
                "column " + quoteIdentifier(inputs[j]) + " is constant and cannot be scaled",
                kConstant);
        model.columns.push_back({inputs[j], mean, deviation});
    }
    model.rows = static_cast<std::int64_t>(n);

    Matrix z(n, p);
    for (std::size_t r = 0; r < n; ++r) {
        const std::vector<double> standard = model.standardise(rows[r]);
        for (std::size_t j = 0; j < p; ++j)
            z(r, j) = standard[j];
    }
    std::vector<double> values(p);
    Matrix vectors(p);
    if (eigensolve) {
        Matrix c(p);
        for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = 0; b < p; ++b) {
                double sum = 0.0;
                for (std::size_t r = 0; r < n; ++r)
                    sum += z(r, a) * z(r, b);
                c(a, b) = sum / dof;
            }
        SymmetricEigen eigen = symmetricEigen(std::move(c));
        values = eigen.values;
        vectors = std::move(eigen.vectors);
    } else {
        SingularValues svd = singularValues(std::move(z));
        for (std::size_t j = 0; j < p; ++j)
            values[j] = svd.values[j] * svd.values[j] / dof;
        vectors = std::move(svd.vectors);
    }

    std::vector<std::size_t> order(p);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
    double total = 0.0;
    for (double v : values)
        total += std::max(v, 0.0);
    for (std::size_t k : order) {
        PcaComponent component;
        component.eigenvalue = std::max(values[k], 0.0);  // rounding may dip below zero
        component.proportion = total > 0.0 ? component.eigenvalue / total : 0.0;
        for (std::size_t j = 0; j < p; ++j)
            component.loadings.push_back(vectors(j, k));
        Orient(component.loadings);
        model.components.push_back(std::move(component));
    }

    // The call's own transaction keeps the tables and the entry together.
    savePcaModel(db, model);
    registerModel(db, modelName, "PCA", "TRANSFORMATION", pcaModelTables(modelName), ctx.user());
}

const Registrar kPca({
    .names = {{"crv..PCA", Kinds::Corvane}, {"TELM.PCA", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"centerData", Need::Optional},
                   {"scaleData", Need::Optional},
                   {"forceEigensolve", Need::Optional}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = Pca,
});

}  // namespace
}  // namespace crvsim
