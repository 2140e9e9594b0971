// PROJECT_PCA: projects the rows of a table onto the first components of a
// stored principal-components model.
//
//   CALL crv..PROJECT_PCA('model=M,intable=I,outtable=O,ID=K,pcNumber=3')
//   CALL TELM.PROJECT_PCA(...)    the same on the Lomba kind
//
// O gets one row per row of I: the key in column ID (declared like K), then
// PC1 to PCn, n = pcNumber, each the row standardised by the model's means,
// deviations and switches times the component's loadings; NULL when one of
// the model's columns is NULL in the row. pcNumber 0 gives the key alone; a
// negative one, or one above the model's components, is refused.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/pca_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kNoModel = 2301;
constexpr std::int32_t kNoTable = 2302;
constexpr std::int32_t kOutputExists = 2303;
constexpr std::int32_t kBadParameter = 2304;
constexpr std::int32_t kNoColumn = 2305;
constexpr std::int32_t kNotNumeric = 2306;

void ProjectPca(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    const std::string modelName = params.identifier("model");
    const std::string inTable = params.identifier("intable");
    const std::string outTable = params.identifier("outtable");
    const std::string idColumn = params.identifier("ID");
    const std::int64_t count = params.integer("pcNumber");

    if (modelName.empty())
        throw SqlError("22023", "parameter 'model' is empty", kBadParameter);
    const std::optional<std::string> algorithm = modelAlgorithm(db, modelName);
    if (!algorithm)
        throw SqlError("42S02", "no model named " + quoteIdentifier(modelName), kNoModel);
    if (*algorithm != "PCA")
        throw SqlError("42S02",
                       "model " + quoteIdentifier(modelName) + " is a " + *algorithm +
                           " model, not a principal-components model",
                       kNoModel);
    const std::optional<PcaModel> model = loadPcaModel(db, modelName);
    if (!model)
        throw SqlError("42S02",
                       "the tables of model " + quoteIdentifier(modelName) + " are missing",
                       kNoModel);
    const std::vector<TableColumn> inputs = tableColumns(db, inTable, kNoTable);
    if (tableExists(db, outTable))
        throw SqlError("42S01", "output table " + quoteIdentifier(outTable) + " already exists",
                       kOutputExists);
    if (count < 0 || static_cast<std::uint64_t>(count) > model->components.size())
        throw SqlError("22023",
                       "parameter 'pcNumber' (" + std::to_string(count) +
                           ") must lie between 0 and the " +
                           std::to_string(model->components.size()) + " components of model " +
                           quoteIdentifier(modelName),
                       kBadParameter);
    const TableColumn& key = findColumn(inputs, idColumn, "ID", kNoColumn);
    std::string select = quoteIdentifier(key.name);
    for (const PcaColumn& column : model->columns)
        select += ", " + quoteIdentifier(findColumn(inputs, column.name, "model", kNoColumn).name);

    const auto n = static_cast<std::size_t>(count);
    std::vector<TableColumn> out = {{"ID", key.type}};
    for (std::size_t i = 1; i <= n; ++i)
        out.push_back({"PC" + std::to_string(i), "DOUBLE"});
    createTable(db, outTable, out);

    Statement rows(db, "SELECT " + select + " FROM " + quoteIdentifier(inTable));
    Statement insert = insertInto(db, outTable, n + 1);
    std::vector<double> values(model->columns.size());
    while (rows.step()) {
        insert.reset();
        insert.bind(1, rows.value(0));
        bool complete = true;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::optional<double> value = numericValue(rows.get(), static_cast<int>(i) + 1,
                                                             model->columns[i].name, kNotNumeric);
            if (!value)
                complete = false;
            else
                values[i] = *value;
        }
        const std::vector<double> z = model->standardise(values);
        for (std::size_t c = 0; c < n; ++c) {
            if (complete)
                insert.bind(static_cast<int>(c) + 2, model->score(z, c));
            else
                insert.bindNull(static_cast<int>(c) + 2);
        }
        insert.step();
    }
}

const Registrar kProjectPca({
    .names = {{"crv..PROJECT_PCA", Kinds::Corvane}, {"TELM.PROJECT_PCA", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"outtable", Need::Required},
                   {"ID", Need::Required},
                   {"pcNumber", Need::Required}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = ProjectPca,
});

}  // namespace
}  // namespace crvsim
