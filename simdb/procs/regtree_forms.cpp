// The printed text and the PMML of a regression tree, registered for the generic print,
// read-back and export procedures, and the old package's own print procedure:
//   CALL crv..PRINT_REGTREE('model=M')                               (one text column TEXT)
// The PMML is a PMML 4.4 TreeModel with functionName "regression": each node carries its rows'
// mean as score and its row count as recordCount; the predicates and the missing-value rule are
// the decision tree's.
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/regtree_model.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/tree_forms.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Reads the catalogue before the tables so that failures stay apart: an unknown name ends in 42S02
// from requireModelAlgorithm, a model of another algorithm in 22023, and a catalogued tree whose
// tables or settings row cannot be found in the second 42S02.
RegtreeModel LoadModel(sqlite3* db, const std::string& name) {
    const std::string algorithm = requireModelAlgorithm(db, name);
    if (algorithm != kRegtreeAlgorithm)
        throw SqlError("22023", "parameter 'model': the model " + quoteIdentifier(name) + " is a " +
                                    algorithm + " model, not a regression tree");
    std::optional<RegtreeModel> model = loadRegtreeModel(db, name);
    if (!model)
        throw SqlError("42S02", "the tables of model " + quoteIdentifier(name) + " are missing");
    // The optional's content is an lvalue, so without the move the whole tree would be copied.
    return std::move(*model);
}

// Walks the node vector in its stored order instead of following child links, so the indentation
// alone shows the nesting.
std::vector<std::string> PrintTree(ProcedureContext& ctx, const std::string& name) {
    const RegtreeModel model = LoadModel(ctx.db(), name);
    std::vector<std::string> lines;
    lines.push_back("Regression tree " + quoteIdentifier(model.name) + ": target " +
                    quoteIdentifier(model.target) + ", " +
                    std::to_string(model.tree.nodes.size()) + " nodes");
    for (const tree::Node& n : model.tree.nodes) {
        // Two spaces per level: a node at depth 3 is indented by 6.
        std::string line(static_cast<std::size_t>(n.depth) * 2, ' ');
        line += "node " + std::to_string(n.id) + ": " +
                tree::conditionText(model.features, model.tree, n) + "; " +
                (n.split ? "split" : "leaf") + "; mean " + tree::exactText(model.mean(n)) +
                "; variance " + tree::exactText(model.variance(n)) + "; rows " +
                std::to_string(n.records);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Appends one node and, by recursion, its whole subtree to `out`. The children are written before
// the closing tag because PMML expresses the tree by nesting Node elements.
void WriteNode(const RegtreeModel& model, const tree::Node& n, std::string& out) {
    // The root, at depth 0, starts at 4 spaces because it sits inside TreeModel, itself indented
    // by 2; a node at depth 2 gets 8.
    const std::string indent(static_cast<std::size_t>(n.depth) * 2 + 4, ' ');
    out += indent + "<Node id=\"" + std::to_string(n.id) + "\" score=\"" +
           tree::exactText(model.mean(n)) + "\" recordCount=\"" + std::to_string(n.records) +
           "\"";
    // Names the child that takes rows with a missing split value. With left 2, right 3 and
    // missingLeft false this writes 3. It has effect through the missingValueStrategy that
    // TreePmml sets.
    if (n.split)
        out += " defaultChild=\"" + std::to_string(n.split->missingLeft ? n.left : n.right) + "\"";
    // PMML wants a node's predicate ahead of its child nodes, so this must stay before the
    // recursion.
    out += ">\n" + indent + "  " + tree::pmmlPredicate(model.features, model.tree, n) + "\n";
    if (n.split) {
        // Both child ids of a split must be present in the tree, as the lookup's result is used
        // directly.
        WriteNode(model, *model.tree.find(n.left), out);
        WriteNode(model, *model.tree.find(n.right), out);
    }
    out += indent + "</Node>\n";
}

std::string TreePmml(ProcedureContext& ctx, const std::string& name) {
    const RegtreeModel model = LoadModel(ctx.db(), name);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PMML version=\"4.4\" xmlns=\"http://www.dmg.org/PMML-4_4\">\n"
        "  <Header description=\"regression tree\"/>\n";
    // The extra field is the target: 4 inputs give 5.
    out +=
        "  <DataDictionary numberOfFields=\"" + std::to_string(model.features.size() + 1) + "\">\n";
    // Each alternative closes the optype value and opens dataType, so the two attributes cannot
    // disagree.
    for (const tree::Feature& f : model.features)
        out += "    <DataField name=\"" + xmlText(f.name) + "\" optype=\"" +
               (f.numeric ? "continuous\" dataType=\"double" : "categorical\" dataType=\"string") +
               "\"/>\n";
    out += "    <DataField name=\"" + xmlText(model.target) +
           "\" optype=\"continuous\" dataType=\"double\"/>\n  </DataDictionary>\n";
    // With returnLastPrediction, a row that matches no child gets the score of the last node
    // reached, which is why inner nodes carry a score too.
    out += "  <TreeModel modelName=\"" + xmlText(model.name) +
           "\" functionName=\"regression\" splitCharacteristic=\"binarySplit\""
           " missingValueStrategy=\"defaultChild\" noTrueChildStrategy=\"returnLastPrediction\">\n"
           "    <MiningSchema>\n";
    for (const tree::Feature& f : model.features)
        out += "      <MiningField name=\"" + xmlText(f.name) + "\"/>\n";
    // Only the target states its usage; the inputs rely on PMML's default, active.
    out += "      <MiningField name=\"" + xmlText(model.target) +
           "\" usageType=\"target\"/>\n"
           "    </MiningSchema>\n";
    // The first stored node is taken as the root. A tree with no nodes yields a TreeModel without
    // a Node, since front() needs an element.
    if (!model.tree.nodes.empty())
        WriteNode(model, model.tree.nodes.front(), out);
    out += "  </TreeModel>\n</PMML>\n";
    return out;
}

// Registers both functions during static initialization, after which printModel and modelPmml find
// them under this algorithm.
const ModelFormsRegistrar kForms({
    .algorithm = kRegtreeAlgorithm,
    .print = PrintTree,
    .pmml = TreePmml,
});

// The old package (no version row on the Corvane kind) prints regression trees by this name.
const Registrar kPrintRegtree({
    .names = {{"crv..PRINT_REGTREE", Kinds::Corvane}},
    .parameters = {{"model", Need::Required}},
    .accepts = [](Kind kind,
                  const PackageVersion& version) { return kind == Kind::Corvane && version.old(); },
    .run =
        [](ProcedureContext& ctx) {
            // Called for its checks alone. The generic body prints a model of whichever algorithm
            // has a printed form, so this call is what makes the procedure refuse, say, a decision
            // tree with 22023.
            LoadModel(ctx.db(), ctx.params().identifier("model"));
            printModelProcedure(ctx);
        },
});

}  // namespace
}  // namespace crvsim
