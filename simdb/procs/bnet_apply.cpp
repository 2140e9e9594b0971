// TBNet_Apply: predicts one variable of a stored Bayesian network for every
// row of a table.
//
//   CALL crv..TBNet_Apply('intable=I,model=M,target=T,id=K,outtable=O,type=best')
//   (crv.. on both kinds)
//
// O gets one row per row of I: the key, in a column named like K and declared
// like I's key, and the most probable state of T given the row's other
// variables of the network, by exact inference on the tree. A NULL or a value
// the network never saw is summed out; the row's own T is not used; equal
// probabilities go to the lower state. The prediction column is named T_pred
// on the old package (Corvane kind without version row), T_PRED elsewhere.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/bnet_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/output.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kBadParameter = 2501;
constexpr std::int32_t kNoModel = 2502;
constexpr std::int32_t kNoTable = 2503;
constexpr std::int32_t kTableExists = 2504;
constexpr std::int32_t kNoColumn = 2505;

void Apply(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);
    const std::string modelName = params.identifier("model");
    const std::string inTable = params.identifier("intable");
    const std::string target = params.identifier("target");
    const std::string idColumn = params.identifier("id");
    const std::string outTable = params.identifier("outtable");
    const std::string type = params.text("type");

    if (modelName.empty()) {
        throw SqlError("22023", "parameter 'model' is empty", kBadParameter);
    }
    const std::optional<std::string> algorithm = modelAlgorithm(db, modelName);
    if (!algorithm) {
        throw SqlError("42S02", "no model named " + quoteIdentifier(modelName), kNoModel);
    }
    if (*algorithm != "BAYESNET") {
        throw SqlError("22023",
                       "model " + quoteIdentifier(modelName) + " is a " + *algorithm +
                           " model, not a Bayesian network",
                       kBadParameter);
    }
    const std::optional<BnetModel> model = loadBnetModel(db, modelName);
    if (!model) {
        throw SqlError("42S02",
                       "the tables of model " + quoteIdentifier(modelName) + " are missing",
                       kNoModel);
    }
    if (type != "best") {
        throw SqlError("22023", "parameter 'type' (" + type + ") must be best", kBadParameter);
    }
    const int targetNode = model->find(target);
    if (targetNode < 0) {
        throw SqlError("22023",
                       "parameter 'target' (" + target + ") is no variable of model " +
                           quoteIdentifier(modelName),
                       kBadParameter);
    }
    if (!tableExists(db, inTable)) {
        throw SqlError("42S02", "input table " + inTable + " does not exist", kNoTable);
    }
    if (tableExists(db, outTable)) {
        throw SqlError("42S01", "output table " + outTable + " already exists", kTableExists);
    }
    const std::vector<TableColumn> inputs = tableColumns(db, inTable, kNoTable);
    const TableColumn& key = findColumn(inputs, idColumn, "id", kNoColumn);
    // The other variables, read by position; the target's own value is not read.
    std::vector<int> readNodes;
    std::string select = quoteIdentifier(key.name);
    for (std::size_t i = 0; i < model->nodes.size(); ++i) {
        if (static_cast<int>(i) == targetNode) {
            continue;
        }
        const TableColumn& column =
            findColumn(inputs, model->nodes[i].column, "model variable", kNoColumn);
        select += ", " + quoteIdentifier(column.name);
        readNodes.push_back(static_cast<int>(i));
    }

    const BnetNode& predicted = model->nodes[static_cast<std::size_t>(targetNode)];
    bool integerStates = true;
    for (const BnetState& state : predicted.states) {
        integerStates = integerStates && !state.isText;
    }
    const std::string suffix =
        ctx.kind() == Kind::Corvane && ctx.version().old() ? "_pred" : "_PRED";
    createTable(db, outTable,
                {{outputKeyName(KeyNaming::LikeInput, ctx.kind(), idColumn), key.type},
                 {target + suffix, integerStates ? "BIGINT" : "TEXT"}});

    Statement rows(db, "SELECT " + select + " FROM " + quoteIdentifier(inTable));
    Statement insert = insertInto(db, outTable, 2);
    std::vector<int> evidence(model->nodes.size(), -1);
    while (rows.step()) {
        for (std::size_t k = 0; k < readNodes.size(); ++k) {
            const std::size_t node = static_cast<std::size_t>(readNodes[k]);
            const std::optional<BnetState> state =
                bnetStateOf(rows.get(), static_cast<int>(k) + 1, nullptr);
            evidence[node] = state ? model->nodes[node].indexOf(*state) : -1;
        }
        const int best = model->predict(targetNode, evidence);
        insert.reset();
        insert.bind(1, rows.value(0));
        insert.bind(2, predicted.states[static_cast<std::size_t>(best)].value());
        insert.step();
    }
}

const Registrar kApply({
    .names = {{"crv..TBNet_Apply", Kinds::Both}},
    .parameters = {{"intable", Need::Required},
                   {"model", Need::Required},
                   {"target", Need::Required},
                   {"id", Need::Required},
                   {"outtable", Need::Required},
                   {"type", Need::Required}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = Apply,
});

}  // namespace
}  // namespace crvsim
