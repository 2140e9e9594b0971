// GROW_REGTREE and PRUNE_REGTREE: a regression tree grown by the tree engine (tree_engine.h)
// with the squared-error criterion and pruned with the rows of another table.
//
//   CALL crv..GROW_REGTREE('model=M,intable=I,id=K,target=Y,minimprove=0.0,minsplit=0,
//                           maxdepth=0[,statistics=S]')
//   CALL crv..PRUNE_REGTREE('model=M,valtable=V,id=K,target=Y,qmeasure=mse')
//   (TELM.GROW_REGTREE and TELM.PRUNE_REGTREE on the Lomba kind)
//
// The inputs are every column of I but K and Y, read as for the decision tree (tree_input.h). Y
// must be numeric; rows with a NULL target are left out. A split is chosen by the largest
// decrease of the rows' variance (the squared-error reduction per row); a node stays a leaf
// below minsplit rows (0 means 2), at depth maxdepth (0: no limit) or when no split decreases
// the variance by more than minimprove. Every node keeps its rows' mean (its prediction) and
// population variance. statistics as GROW_DECTREE takes it. Pruning is reduced-error pruning on
// the squared ("mse", also when empty) or absolute ("mae") errors of V's rows against the node
// means: bottom up, a split whose subtree errs at least as much as its node alone becomes a leaf.
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/regtree_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/tree_engine.h"
#include "simdb/procs/tree_input.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Native codes of the procedures' own errors.
constexpr std::int32_t kBadParameter = 2201;
constexpr std::int32_t kModelExists = 2202;
constexpr std::int32_t kNoTable = 2203;
constexpr std::int32_t kNoColumn = 2204;
constexpr std::int32_t kNotNumeric = 2205;
constexpr std::int32_t kNoRows = 2206;
constexpr std::int32_t kNoModel = 2207;

// The variance of the targets behind sums (w, w*d, w*d*d).
tree::Criterion VarianceCriterion() {
    tree::Criterion c;
    c.size = 3;
    c.weight = [](const tree::Stats& s) { return s[0]; };
    c.impurity = [](const tree::Stats& s) {
        if (s[0] <= 0.0)
            return 0.0;
        const double m = s[1] / s[0];
        return std::max(0.0, s[2] / s[0] - m * m);
    };
    // Text values in the order of their rows' mean.
    c.orderKey = [](const tree::Stats& value, const tree::Stats&) {
        return value[0] > 0.0 ? value[1] / value[0] : 0.0;
    };
    return c;
}

const TableColumn& TargetColumn(const std::vector<TableColumn>& columns, const Parameters& params) {
    const std::string target = params.identifier("target");
    if (target.empty())
        throw tree::badParameter("target", "the target column is empty", kBadParameter);
    return findColumn(columns, target, "target", kNoColumn);
}

void GrowRegtree(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    const Parameters& params = ctx.params();
    ensureCatalogue(db);

    RegtreeModel model;
    model.name = params.identifier("model");
    if (model.name.empty())
        throw tree::badParameter("model", "the model name is empty", kBadParameter);
    model.statistics = tree::statisticsParameter(ctx, kBadParameter);
    const tree::GrowLimits limits = tree::readGrowLimits(params, kBadParameter);
    if (modelExists(db, model.name))
        throw SqlError("42S01", "model " + quoteIdentifier(model.name) + " already exists",
                       kModelExists);

    const std::string table = params.identifier("intable");
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    const TableColumn& id = findColumn(columns, params.identifier("id"), "id", kNoColumn);
    const TableColumn& target = TargetColumn(columns, params);
    if (sameName(id.name, target.name))
        throw tree::badParameter("target", "the target column is the id column", kBadParameter);
    model.idColumn = id.name;
    model.target = target.name;
    tree::Input input = tree::readInput(db, table, columns, id, target, std::nullopt);
    if (tree::textDeclared(target.type) || !input.allNumberTargets)
        throw tree::badParameter("target",
                                 "the target column " + quoteIdentifier(target.name) +
                                     " is not numeric",
                                 kNotNumeric);
    if (input.rows.empty())
        throw SqlError("22000",
                       "parameter 'intable': " + quoteIdentifier(table) +
                           " has no row with a value in the target column " +
                           quoteIdentifier(target.name),
                       kNoRows);

    std::vector<double> targets;
    double sum = 0.0;
    for (const tree::InputRow& r : input.rows) {
        const auto* i = std::get_if<std::int64_t>(&r.target);
        targets.push_back(i ? static_cast<double>(*i) : std::get<double>(r.target));
        sum += targets.back();
    }
    model.center = sum / static_cast<double>(targets.size());
    tree::Dataset& data = input.data;
    for (const tree::Feature& f : data.features)
        model.features.push_back({f.name, f.numeric, {}});
    for (double y : targets)
        data.stats.push_back(regtreeStats(y, model.center));

    model.tree = tree::grow(data, VarianceCriterion(), limits);
    saveRegtreeModel(db, model);
    registerModel(db, model.name, kRegtreeAlgorithm, "REGRESSION",
                  regtreeModelTables(model.name), ctx.user());
}

RegtreeModel RequireRegtree(sqlite3* db, const std::string& name) {
    tree::requireTreeAlgorithm(db, name, kRegtreeAlgorithm, "a regression tree", kNoModel);
    std::optional<RegtreeModel> model = loadRegtreeModel(db, name);
    if (!model)
        throw SqlError("42S02", "the tables of model " + quoteIdentifier(name) + " are missing",
                       kNoModel);
    return std::move(*model);
}

void PruneRegtree(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    const Parameters& params = ctx.params();
    RegtreeModel model = RequireRegtree(db, params.identifier("model"));
    const std::string measure = params.optionalText("qmeasure").value_or("");
    const bool absolute = sameName(measure, "mae");
    if (!measure.empty() && !absolute && !sameName(measure, "mse"))
        throw tree::badParameter("qmeasure", "'" + measure + "' is neither mse nor mae",
                                 kBadParameter);

    const std::string table = params.identifier("valtable");
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    const TableColumn& id = findColumn(columns, params.identifier("id"), "id", kNoColumn);
    const TableColumn& target = TargetColumn(columns, params);

    // Only the split columns must be there.
    std::vector<tree::Feature> needed;
    for (const tree::Node& n : model.tree.nodes) {
        if (!n.split)
            continue;
        const tree::Feature& f = model.features.at(n.split->feature);
        bool known = false;
        for (const tree::Feature& k : needed)
            known = known || k.name == f.name;
        if (!known)
            needed.push_back(f);
    }
    std::map<std::int64_t, double> errors;
    tree::RowReader read(db, table, columns, {&id, &target}, needed, kNotNumeric);
    while (read.step()) {
        const std::optional<double> y = read.number(1);
        if (!y)
            continue;
        for (std::int64_t node : tree::route(
                 model.tree, [&](const std::string& name, bool numeric) {
                     return read.cell(name, numeric);
                 },
                 model.features)) {
            const double e = *y - model.mean(*model.tree.find(node));
            errors[node] += absolute ? std::fabs(e) : e * e;
        }
    }
    tree::prune(model.tree, [&](std::int64_t node) {
        auto e = errors.find(node);
        return e == errors.end() ? 0.0 : e->second;
    });
    saveRegtreeModel(db, model);
}

const std::vector<ParameterSpec> kGrowParameters = {
    {"model", Need::Required},      {"intable", Need::Required},  {"id", Need::Required},
    {"target", Need::Required},     {"minimprove", Need::Optional}, {"minsplit", Need::Optional},
    {"maxdepth", Need::Optional},
};

const tree::GrowRegistrar kGrow("GROW_REGTREE", kGrowParameters, GrowRegtree);

const Registrar kPrune({
    .names = {{"crv..PRUNE_REGTREE", Kinds::Corvane}, {"TELM.PRUNE_REGTREE", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"valtable", Need::Required},
                   {"id", Need::Required},
                   {"target", Need::Required},
                   {"qmeasure", Need::Optional}},
    .run = PruneRegtree,
});

}  // namespace
}  // namespace crvsim
