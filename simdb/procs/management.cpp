// Model management of the package: MODEL_EXISTS, DROP_MODEL and
// DROP_ALL_MODELS, on both database kinds.
#include <sqlite3.h>

#include <string>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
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
    if (!dropModel(ctx.db(), model)) {
        throw SqlError("42S02", "model " + quoteIdentifier(model) + " does not exist");
    }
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

}  // namespace
}  // namespace crvsim
