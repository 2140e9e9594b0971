// PREDICT_DECTREE and PREDICT_REGTREE: score every row of a table (or view) with a stored tree
// into a new table.
//
//   CALL crv..PREDICT_DECTREE('model=M,intable=I,id=K,outtable=O,prob=TRUE')
//   CALL crv..PREDICT_REGTREE('model=M,intable=I,id=K,outtable=O,var=TRUE')
//   (TELM.PREDICT_DECTREE and TELM.PREDICT_REGTREE on the Lomba kind)
//
// O gets one row per row of I: ID (declared like K), CLASS and, only with prob (var) TRUE, PROB
// (VAR). The decision tree's CLASS is the leaf's class in the training target's type (BIGINT,
// DOUBLE PRECISION or VARCHAR(256)) and PROB the weighted share of that class in the leaf; the
// regression tree's CLASS is the leaf's mean and VAR the population variance of the leaf's
// training targets. A NULL input follows the branch the node keeps for it. Every input column of
// the model must be in I; a number column holding a text that is not a number is refused.
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/dectree_model.h"
#include "simdb/procs/regtree_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/tree_input.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kNoModel = 2301;
constexpr std::int32_t kNoTable = 2302;
constexpr std::int32_t kTableExists = 2303;
constexpr std::int32_t kNoColumn = 2304;

// Binds the values of the output columns after ID for a row that reached `leaf`.
using LeafValues = std::function<void(Statement& insert, const tree::Node& leaf)>;

// The checks and the scoring both procedures share: `outputs` are the output columns after ID.
void Score(ProcedureContext& ctx, const std::vector<tree::Feature>& features,
           const tree::Tree& tree, const std::vector<TableColumn>& outputs, const LeafValues& leaf) {
    sqlite3* db = ctx.db();
    const Parameters& params = ctx.params();
    const std::string inTable = params.identifier("intable");
    if (!tableExists(db, inTable))
        throw SqlError("42S02",
                       "parameter 'intable': table " + quoteIdentifier(inTable) +
                           " does not exist",
                       kNoTable);
    const std::vector<TableColumn> columns = tableColumns(db, inTable, kNoTable);
    const TableColumn& id = findColumn(columns, params.identifier("id"), "id", kNoColumn);
    tree::RowReader read(db, inTable, columns, {&id}, features, kNoColumn);
    const std::string outTable = params.identifier("outtable");
    if (tableExists(db, outTable))
        throw SqlError("42S01",
                       "parameter 'outtable': table " + quoteIdentifier(outTable) +
                           " already exists",
                       kTableExists);

    std::vector<TableColumn> declared = {
        {outputKeyName(KeyNaming::Id, ctx.kind(), id.name), id.type}};
    declared.insert(declared.end(), outputs.begin(), outputs.end());
    createTable(db, outTable, declared);
    Statement insert = insertInto(db, outTable, declared.size());
    while (read.step()) {
        const std::vector<std::int64_t> path = tree::route(
            tree, [&](const std::string& name, bool numeric) { return read.cell(name, numeric); },
            features);
        insert.reset();
        insert.bind(1, read.value(0));
        leaf(insert, *tree.find(path.back()));
        insert.step();
    }
}

void PredictDectree(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    const std::string name = ctx.params().identifier("model");
    tree::requireTreeAlgorithm(db, name, kDectreeAlgorithm, "a decision tree", kNoModel);
    const std::optional<DectreeModel> model = loadDectreeModel(db, name);
    if (!model)
        throw SqlError("42S02", "the tables of model " + quoteIdentifier(name) + " are missing",
                       kNoModel);
    const bool prob = ctx.params().boolean("prob");
    const std::string classType = model->targetType == "INTEGER" ? "BIGINT"
                                  : model->targetType == "REAL"  ? "DOUBLE PRECISION"
                                                                 : "VARCHAR(256)";
    std::vector<TableColumn> outputs = {{"CLASS", classType}};
    if (prob)
        outputs.push_back({"PROB", "DOUBLE PRECISION"});
    Score(ctx, model->features, model->tree, outputs,
          [&](Statement& insert, const tree::Node& leaf) {
              const std::string& cls = model->score(leaf);
              if (model->targetType == "INTEGER")
                  insert.bind(2, static_cast<std::int64_t>(std::strtoll(cls.c_str(), nullptr, 10)));
              else if (model->targetType == "REAL")
                  insert.bind(2, std::strtod(cls.c_str(), nullptr));
              else
                  insert.bind(2, std::string_view(cls));
              if (prob) {
                  double total = 0.0;
                  double share = 0.0;
                  for (std::size_t c = 0; c < leaf.stats.size(); ++c) {
                      total += leaf.stats[c];
                      if (c < model->classes.size() && model->classes[c] == cls)
                          share = leaf.stats[c];
                  }
                  insert.bind(3, total > 0.0 ? share / total : 0.0);
              }
          });
}

void PredictRegtree(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    const std::string name = ctx.params().identifier("model");
    tree::requireTreeAlgorithm(db, name, kRegtreeAlgorithm, "a regression tree", kNoModel);
    const std::optional<RegtreeModel> model = loadRegtreeModel(db, name);
    if (!model)
        throw SqlError("42S02", "the tables of model " + quoteIdentifier(name) + " are missing",
                       kNoModel);
    const bool var = ctx.params().boolean("var");
    std::vector<TableColumn> outputs = {{"CLASS", "DOUBLE PRECISION"}};
    if (var)
        outputs.push_back({"VAR", "DOUBLE PRECISION"});
    Score(ctx, model->features, model->tree, outputs,
          [&](Statement& insert, const tree::Node& leaf) {
              insert.bind(2, model->mean(leaf));
              if (var)
                  insert.bind(3, model->variance(leaf));
          });
}

const Registrar kPredictDectree({
    .names = {{"crv..PREDICT_DECTREE", Kinds::Corvane}, {"TELM.PREDICT_DECTREE", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"outtable", Need::Required},
                   {"prob", Need::Required}},
    .run = PredictDectree,
});

const Registrar kPredictRegtree({
    .names = {{"crv..PREDICT_REGTREE", Kinds::Corvane}, {"TELM.PREDICT_REGTREE", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"outtable", Need::Required},
                   {"var", Need::Required}},
    .run = PredictRegtree,
});

}  // namespace
}  // namespace crvsim
