// The printed text and the PMML of a decision tree, registered for the generic print, read-back
// and export procedures, and the old package's own names for them:
//   CALL crv..PRINT_DECTREE('model=M')                               (one text column TEXT)
//   CALL crv..PMML_DECTREE('model=M,target=Y,outtable=O')           (O: PMML, PMML_SEQ_ID)
// The PMML is a PMML 4.4 TreeModel: a split's children carry a SimplePredicate (lessOrEqual,
// greaterThan) or a SimpleSetPredicate (isIn, isNotIn) on the split column, a row without a
// value follows the node's defaultChild, and each node carries its class as score and its
// weighted class counts as ScoreDistribution.
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/dectree_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/tree_forms.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Gets the model in two steps, each with its own refusal: the catalogue's algorithm is compared
// first, so a model of another kind fails with 22023 naming what it is, and only then are the
// tree's tables read, where an empty result becomes 42S02. Printing, PMML and both old-package
// procedures go through here.
DectreeModel LoadModel(sqlite3* db, const std::string& name) {
    const std::string algorithm = requireModelAlgorithm(db, name);
    if (algorithm != kDectreeAlgorithm)
        throw SqlError("22023", "parameter 'model': the model " + quoteIdentifier(name) + " is a " +
                                    algorithm + " model, not a decision tree");
    std::optional<DectreeModel> model = loadDectreeModel(db, name);
    if (!model)
        throw SqlError("42S02", "the tables of model " + quoteIdentifier(name) + " are missing");
    // The move is needed because *model is an lvalue inside the optional; without it the whole
    // tree would be copied.
    return std::move(*model);
}

// GROW_DECTREE puts each row's weight into the slot of its class, so this sum is the node's total
// weight. It equals the number of rows only when the weights make it so.
double Total(const tree::Node& n) {
    double w = 0.0;
    for (double x : n.stats)
        w += x;
    return w;
}

std::vector<std::string> PrintTree(ProcedureContext& ctx, const std::string& name) {
    const DectreeModel model = LoadModel(ctx.db(), name);
    std::vector<std::string> lines;
    lines.push_back("Decision tree " + quoteIdentifier(model.name) + ": target " +
                    quoteIdentifier(model.target) + " (" + model.targetType + "), eval " +
                    model.eval + ", " + std::to_string(model.tree.nodes.size()) + " nodes");
    for (const tree::Node& n : model.tree.nodes) {
        // Two spaces per level: a node at depth 3 is indented by six.
        std::string line(static_cast<std::size_t>(n.depth) * 2, ' ');
        line += "node " + std::to_string(n.id) + ": " + tree::conditionText(model.features, model.tree, n) + "; " +
                (n.split ? "split" : "leaf") + "; class " + model.score(n) + "; rows " +
                std::to_string(n.records) + ", weight " + tree::exactText(Total(n)) + ";";
        // Slot c of stats belongs to classes[c], so the two must keep the same order and length;
        // at() throws if a node has fewer counts than the model has classes.
        for (std::size_t c = 0; c < model.classes.size(); ++c)
            line += " " + model.classes[c] + "=" + tree::exactText(n.stats.at(c));
        lines.push_back(std::move(line));
    }
    return lines;
}

// Appends the node and, by recursion, its subtree to out. The children are written before the
// closing tag, so the nesting of the elements is the tree itself, and the recursion goes as deep
// as the tree.
void WriteNode(const DectreeModel& model, const tree::Node& n, std::string& out) {
    const std::string indent(static_cast<std::size_t>(n.depth) * 2 + 4, ' ');
    const double total = Total(n);
    out += indent + "<Node id=\"" + std::to_string(n.id) + "\" score=\"" + xmlText(model.score(n)) +
           "\" recordCount=\"" + tree::exactText(total) + "\"";
    // Only a split has children to default to. With left 2, right 3 and missingLeft false, the
    // attribute names node 3.
    if (n.split)
        out += " defaultChild=\"" + std::to_string(n.split->missingLeft ? n.left : n.right) + "\"";
    out += ">\n" + indent + "  " + tree::pmmlPredicate(model.features, model.tree, n) + "\n";
    for (std::size_t c = 0; c < model.classes.size(); ++c) {
        const double count = n.stats.at(c);
        // Counts of 2 and 6 give probabilities 0.25 and 0.75. A node with no weight gets 0 for
        // every class, as 0/0 would put a NaN into the document.
        out += indent + "  <ScoreDistribution value=\"" + xmlText(model.classes[c]) +
               "\" recordCount=\"" + tree::exactText(count) + "\" probability=\"" +
               tree::exactText(total > 0.0 ? count / total : 0.0) + "\"/>\n";
    }
    if (n.split) {
        // left and right are node ids, not positions, and must both be present in the tree,
        // because the result of find is dereferenced directly.
        WriteNode(model, *model.tree.find(n.left), out);
        WriteNode(model, *model.tree.find(n.right), out);
    }
    out += indent + "</Node>\n";
}

std::string TreePmml(ProcedureContext& ctx, const std::string& name) {
    const DectreeModel model = LoadModel(ctx.db(), name);
    // Any stored type other than INTEGER or REAL, TEXT included, is declared as string.
    const std::string targetType = model.targetType == "INTEGER" ? "integer"
                                   : model.targetType == "REAL"  ? "double"
                                                                 : "string";
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PMML version=\"4.4\" xmlns=\"http://www.dmg.org/PMML-4_4\">\n"
        "  <Header description=\"decision tree\"/>\n";
    // The extra one is the target, which is not among the features: four inputs give 5 fields.
    out +=
        "  <DataDictionary numberOfFields=\"" + std::to_string(model.features.size() + 1) + "\">\n";
    // Each alternative closes the optype value and opens the dataType one; the literal after it
    // supplies the last quote.
    for (const tree::Feature& f : model.features)
        out += "    <DataField name=\"" + xmlText(f.name) + "\" optype=\"" +
               (f.numeric ? "continuous\" dataType=\"double" : "categorical\" dataType=\"string") +
               "\"/>\n";
    // The target stays categorical even with a number type, since its values are class labels to
    // choose from, not quantities.
    out += "    <DataField name=\"" + xmlText(model.target) + "\" optype=\"categorical\" dataType=\"" +
           targetType + "\">\n";
    for (const std::string& c : model.classes)
        out += "      <Value value=\"" + xmlText(c) + "\"/>\n";
    out += "    </DataField>\n  </DataDictionary>\n";
    // The defaultChild strategy is what makes the attribute written by WriteNode take effect, and
    // binarySplit holds because a split has exactly two children.
    out += "  <TreeModel modelName=\"" + xmlText(model.name) +
           "\" functionName=\"classification\" splitCharacteristic=\"binarySplit\""
           " missingValueStrategy=\"defaultChild\" noTrueChildStrategy=\"returnLastPrediction\">\n"
           "    <MiningSchema>\n";
    for (const tree::Feature& f : model.features)
        out += "      <MiningField name=\"" + xmlText(f.name) + "\"/>\n";
    out += "      <MiningField name=\"" + xmlText(model.target) +
           "\" usageType=\"target\"/>\n"
           "    </MiningSchema>\n";
    // The first stored node is taken as the root, so the order of nodes matters here; the others
    // are reached through it.
    if (!model.tree.nodes.empty())
        WriteNode(model, model.tree.nodes.front(), out);
    out += "  </TreeModel>\n</PMML>\n";
    return out;
}

// The old package: no version row on the Corvane kind.
bool OldPackage(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && version.old();
}

// The target parameter selects nothing: it must match the stored target, letting a call that names
// the wrong column fail with 22023 before the output step starts.
void PmmlDectree(ProcedureContext& ctx) {
    const std::string name = ctx.params().identifier("model");
    const DectreeModel model = LoadModel(ctx.db(), name);
    const std::string target = ctx.params().identifier("target");
    if (!sameName(target, model.target))
        throw SqlError("22023", "parameter 'target': " + quoteIdentifier(target) +
                                    " is not the target " + quoteIdentifier(model.target) +
                                    " of model " + quoteIdentifier(name));
    pmmlTableProcedure(ctx, PmmlTableLayout{"PMML_SEQ_ID", false});
}

// Keyed by the same algorithm constant that LoadModel compares with.
const ModelFormsRegistrar kForms({
    .algorithm = kDectreeAlgorithm,
    .print = PrintTree,
    .pmml = TreePmml,
});

const Registrar kPrintDectree({
    .names = {{"crv..PRINT_DECTREE", Kinds::Corvane}},
    .parameters = {{"model", Need::Required}},
    .accepts = OldPackage,
    .run =
        [](ProcedureContext& ctx) {
            // The result is dropped on purpose; the call is made for its refusals, so that a model
            // that is not a decision tree is turned away before the generic printing runs.
            LoadModel(ctx.db(), ctx.params().identifier("model"));
            printModelProcedure(ctx);
        },
});

const Registrar kPmmlDectree({
    .names = {{"crv..PMML_DECTREE", Kinds::Corvane}},
    .parameters = {{"model", Need::Required},
                   {"target", Need::Required},
                   {"outtable", Need::Required}},
    .accepts = OldPackage,
    .run = PmmlDectree,
});

}  // namespace
}  // namespace crvsim
