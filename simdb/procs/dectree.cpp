// GROW_DECTREE and PRUNE_DECTREE: a classification tree grown by the tree engine
// (tree_engine.h) over a table and pruned with the rows of another.
//
//   CALL crv..GROW_DECTREE('model=M,intable=I,id=K,target=Y[,weights=W],eval=entropy,
//                           minimprove=0.0,minsplit=0,maxdepth=0[,statistics=S]')
//   CALL crv..PRUNE_DECTREE('model=M,valtable=V,id=K,target=Y,qmeasure=accuracy[,weights=W]')
//   (TELM.GROW_DECTREE and TELM.PRUNE_DECTREE on the Lomba kind)
//
// The inputs are every column of I but K and Y: a column declared with a text type, or holding
// any value that is not a number, splits by value sets; the others split at thresholds. Rows
// with a NULL target are left out. eval is "entropy" (also when empty) or "gini". A node stays a
// leaf below minsplit rows (0 means 2), at depth maxdepth (0: no limit) or when no split
// decreases the impurity by more than minimprove. W has the columns CLASS and WEIGHT (a weight
// per class) or ID and WEIGHT (a weight per record, matched on K); a row or class W does not
// name, and a NULL weight, count 1.0. statistics: refused by the Corvane package before 3.0;
// "", "all" or "none" from 3.0 on; on the Lomba kind also "values:N" with N at least 1.
// Pruning is reduced-error pruning on the weighted misclassifications of V's rows ("accuracy",
// also when empty): bottom up, a split whose subtree errs at least as much as its node alone
// becomes a leaf.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/dectree_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/values.h"
#include "simdb/procs/tree_engine.h"
#include "simdb/procs/tree_input.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Native codes of the procedures' own errors.
constexpr std::int32_t kBadParameter = 2101;
constexpr std::int32_t kModelExists = 2102;
constexpr std::int32_t kNoTable = 2103;
constexpr std::int32_t kNoColumn = 2104;
constexpr std::int32_t kNotNumeric = 2105;
constexpr std::int32_t kNoRows = 2106;
constexpr std::int32_t kNoModel = 2107;

SqlError BadParameter(const std::string& name, const std::string& why) {
    return tree::badParameter(name, why, kBadParameter);
}

void CheckModelName(const std::string& model) {
    if (model.empty())
        throw BadParameter("model", "the model name is empty");
}

// The impurity of weighted class counts.
tree::Criterion ClassCriterion(const std::string& eval, std::size_t classes) {
    tree::Criterion c;
    c.size = classes;
    c.weight = [](const tree::Stats& s) {
        double w = 0.0;
        for (double x : s)
            w += x;
        return w;
    };
    const bool gini = eval == "gini";
    c.impurity = [gini](const tree::Stats& s) {
        double total = 0.0;
        for (double x : s)
            total += x;
        if (total <= 0.0)
            return 0.0;
        double sum = 0.0;
        for (double x : s) {
            const double p = x / total;
            if (gini)
                sum += p * p;
            else if (p > 0.0)
                sum -= p * std::log2(p);
        }
        return gini ? 1.0 - sum : sum;
    };
    c.orderKey = [](const tree::Stats& value, const tree::Stats& node) {
        std::size_t heaviest = 0;
        for (std::size_t i = 1; i < node.size(); ++i)
            if (node[i] > node[heaviest])
                heaviest = i;
        double total = 0.0;
        for (double x : value)
            total += x;
        return total > 0.0 ? value[heaviest] / total : 0.0;
    };
    return c;
}

std::string EvalParameter(const Parameters& params) {
    const std::string eval = params.optionalText("eval").value_or("");
    if (eval.empty() || sameName(eval, "entropy"))
        return "entropy";
    if (sameName(eval, "gini"))
        return "gini";
    throw BadParameter("eval", "'" + eval + "' is neither entropy nor gini");
}

void GrowDectree(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    const Parameters& params = ctx.params();
    ensureCatalogue(db);

    DectreeModel model;
    model.name = params.identifier("model");
    CheckModelName(model.name);
    model.eval = EvalParameter(params);
    model.statistics = tree::statisticsParameter(ctx, kBadParameter);
    const tree::GrowLimits limits = tree::readGrowLimits(params, kBadParameter);
    if (modelExists(db, model.name))
        throw SqlError("42S01", "model " + quoteIdentifier(model.name) + " already exists",
                       kModelExists);

    const std::string table = params.identifier("intable");
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    const TableColumn& id = findColumn(columns, params.identifier("id"), "id", kNoColumn);
    const TableColumn& target =
        findColumn(columns, params.identifier("target"), "target", kNoColumn);
    if (sameName(id.name, target.name))
        throw BadParameter("target", "the target column is the id column");
    model.idColumn = id.name;
    model.target = target.name;
    const std::optional<tree::Weights> weights =
        tree::readWeights(db, params, "weights", kBadParameter);
    tree::Input input = tree::readInput(db, table, columns, id, target, weights);
    if (input.rows.empty())
        throw SqlError("22000",
                       "parameter 'intable': " + quoteIdentifier(table) +
                           " has no row with a value in the target column " +
                           quoteIdentifier(target.name),
                       kNoRows);
    model.targetType = tree::textDeclared(target.type) || !input.allNumberTargets ? "TEXT"
                       : input.allIntegerTargets                                  ? "INTEGER"
                                                                                  : "REAL";

    // Classes in order: by value for a number target, by text otherwise.
    for (const tree::InputRow& r : input.rows)
        model.classes.push_back(tree::keyText(r.target));
    const bool numericClasses = model.numericTarget();
    std::sort(model.classes.begin(), model.classes.end(),
              [&](const std::string& a, const std::string& b) {
                  return numericClasses
                             ? std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr)
                             : a < b;
              });
    model.classes.erase(std::unique(model.classes.begin(), model.classes.end()),
                        model.classes.end());
    std::map<std::string, std::size_t> classIndex;
    for (std::size_t c = 0; c < model.classes.size(); ++c)
        classIndex[model.classes[c]] = c;

    tree::Dataset& data = input.data;
    for (const tree::Feature& f : data.features)
        model.features.push_back({f.name, f.numeric, {}});
    for (const tree::InputRow& r : input.rows) {
        tree::Stats s(model.classes.size(), 0.0);
        s[classIndex[tree::keyText(r.target)]] = r.weight;
        data.stats.push_back(std::move(s));
    }

    model.tree = tree::grow(data, ClassCriterion(model.eval, model.classes.size()), limits);
    saveDectreeModel(db, model);
    registerModel(db, model.name, kDectreeAlgorithm, "CLASSIFICATION",
                  dectreeModelTables(model.name), ctx.user());
}

DectreeModel RequireDectree(sqlite3* db, const std::string& name) {
    tree::requireTreeAlgorithm(db, name, kDectreeAlgorithm, "a decision tree", kNoModel);
    std::optional<DectreeModel> model = loadDectreeModel(db, name);
    if (!model)
        throw SqlError("42S02", "the tables of model " + quoteIdentifier(name) + " are missing",
                       kNoModel);
    return std::move(*model);
}

void PruneDectree(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    const Parameters& params = ctx.params();
    DectreeModel model = RequireDectree(db, params.identifier("model"));
    const std::string measure = params.optionalText("qmeasure").value_or("");
    if (!measure.empty() && !sameName(measure, "accuracy"))
        throw BadParameter("qmeasure", "'" + measure + "' is not accuracy");

    const std::string table = params.identifier("valtable");
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    const TableColumn& id = findColumn(columns, params.identifier("id"), "id", kNoColumn);
    const TableColumn& target =
        findColumn(columns, params.identifier("target"), "target", kNoColumn);
    const std::optional<tree::Weights> weights =
        tree::readWeights(db, params, "weights", kBadParameter);

    // The split columns, read by position.
    std::vector<std::string> needed;
    for (const tree::Node& n : model.tree.nodes) {
        if (!n.split)
            continue;
        const std::string& name = model.features.at(n.split->feature).name;
        if (std::find(needed.begin(), needed.end(), name) == needed.end())
            needed.push_back(name);
    }
    std::string select = quoteIdentifier(id.name) + ", " + quoteIdentifier(target.name);
    std::vector<std::string> found;
    for (const std::string& name : needed) {
        found.push_back(findColumn(columns, name, "input", kNoColumn).name);
        select += ", " + quoteIdentifier(found.back());
    }

    std::map<std::int64_t, double> errors;
    Statement read(db, "SELECT " + select + " FROM " + quoteIdentifier(table));
    while (read.step()) {
        const Value cls = read.value(1);
        if (std::holds_alternative<std::monostate>(cls))
            continue;
        const std::string actual = tree::keyText(cls);
        const double weight = weights ? weights->of(tree::keyText(read.value(0)), actual) : 1.0;
        auto cell = [&](const std::string& name, bool isNumber) {
            const auto at = std::find(needed.begin(), needed.end(), name) - needed.begin();
            const int column = static_cast<int>(at) + 2;
            tree::Cell c;
            const Value v = read.value(column);
            if (std::holds_alternative<std::monostate>(v))
                return c;
            c.missing = false;
            if (isNumber)
                c.number = *numericValue(read.get(), column, found[static_cast<std::size_t>(at)],
                                         kNotNumeric);
            else
                c.text = tree::keyText(v);
            return c;
        };
        for (std::int64_t node : tree::route(model.tree, cell, model.features)) {
            if (model.score(*model.tree.find(node)) != actual)
                errors[node] += weight;
        }
    }
    tree::prune(model.tree, [&](std::int64_t node) {
        auto e = errors.find(node);
        return e == errors.end() ? 0.0 : e->second;
    });
    saveDectreeModel(db, model);
}

const std::vector<ParameterSpec> kGrowParameters = {
    {"model", Need::Required},      {"intable", Need::Required},  {"id", Need::Required},
    {"target", Need::Required},     {"weights", Need::Optional},  {"eval", Need::Optional},
    {"minimprove", Need::Optional}, {"minsplit", Need::Optional}, {"maxdepth", Need::Optional},
};

const tree::GrowRegistrar kGrow("GROW_DECTREE", kGrowParameters, GrowDectree);

const Registrar kPrune({
    .names = {{"crv..PRUNE_DECTREE", Kinds::Corvane}, {"TELM.PRUNE_DECTREE", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"valtable", Need::Required},
                   {"id", Need::Required},
                   {"target", Need::Required},
                   {"qmeasure", Need::Optional},
                   {"weights", Need::Optional}},
    .run = PruneDectree,
});

}  // namespace
}  // namespace crvsim
