// Model management of the package, on both database kinds: MODEL_EXISTS, DROP_MODEL,
// DROP_ALL_MODELS, and the procedures that answer for any model by its algorithm (printing,
// PMML read-back, PMML export; shared/model_forms.h).
#include <sqlite3.h>

#include <string>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// One row of one column: "t" when the model is in the catalogue, else "f".
void modelExistsProc(ProcedureContext& ctx) {
    const std::string model = ctx.params().identifier("model");
    ctx.setResult(ResultSet::single("EXISTS", modelExists(ctx.db(), model) ? "t" : "f"));
}

// Removes the model with every package table that belongs to it.
void dropModelProc(ProcedureContext& ctx) {
    const std::string model = ctx.params().identifier("model");
    requireModelAlgorithm(ctx.db(), model);
    dropModel(ctx.db(), model);
}

// Removes every model; none at all is fine.
void dropAllModelsProc(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    exec(db, "SAVEPOINT crv_drop_all");
    try {
        for (const std::string& model : modelNames(db)) {
            dropModel(db, model);
        }
        exec(db, "RELEASE crv_drop_all");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK TO crv_drop_all; RELEASE crv_drop_all", nullptr, nullptr,
                     nullptr);
        throw;
    }
}

// The generic print and read-back procedures belong to the packages with a version row; the
// old package has a procedure of its own per algorithm. The export function came with 3.0.
bool hasVersionRow(Kind kind, const PackageVersion& version) {
    return kind == Kind::Lomba || !version.old();
}

bool exportsPmml(Kind kind, const PackageVersion& version) {
    return kind == Kind::Lomba || version.atLeast(3.0);
}

const Registrar modelExistsReg({
    .names = {{"crv..MODEL_EXISTS", Kinds::Corvane}, {"TELM.MODEL_EXISTS", Kinds::Lomba}},
    .parameters = {{"model", Need::Required}},
    .run = modelExistsProc,
});

const Registrar dropModelReg({
    .names = {{"crv..DROP_MODEL", Kinds::Corvane}, {"TELM.DROP_MODEL", Kinds::Lomba}},
    .parameters = {{"model", Need::Required}},
    .run = dropModelProc,
});

const Registrar dropAllModelsReg({
    .names = {{"crv..DROP_ALL_MODELS", Kinds::Corvane}, {"TELM.DROP_ALL_MODELS", Kinds::Lomba}},
    .parameters = {},
    .run = dropAllModelsProc,
});

const Registrar printModelReg({
    .names = {{"crv..PRINT_MODEL", Kinds::Corvane}, {"TELM.PRINT_MODEL", Kinds::Lomba}},
    .parameters = {{"model", Need::Required}},
    .accepts = hasVersionRow,
    .run = printModelProcedure,
});

const Registrar pmmlModelReg({
    .names = {{"crv..PMML_MODEL", Kinds::Corvane}, {"TELM.PMML_MODEL", Kinds::Lomba}},
    .parameters = {{"model", Need::Required}, {"outtable", Need::Required}},
    .accepts = hasVersionRow,
    .run = [](ProcedureContext& ctx) { pmmlTableProcedure(ctx, PmmlTableLayout{}); },
});

const Registrar exportPmmlReg({
    .names = {{"crv..export_pmml", Kinds::Corvane}, {"TELM.EXPORT_PMML", Kinds::Lomba}},
    .parameters = {{"model", Need::Required}, {"type", Need::Required}},
    .form = Form::Function,
    .accepts = exportsPmml,
    .run = exportPmmlProcedure,
});

}  // namespace
}  // namespace crvsim
