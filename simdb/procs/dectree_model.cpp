/*
 * Turns a decision-tree model into rows of two SQLite tables and back. Saving writes the one-row
 * description itself and leaves the nodes to tree::saveNodes, handing it callbacks that fill and
 * read the columns only this kind of tree has. Loading goes the other way and must restore the
 * features before the nodes, because tree::loadNodes takes them as an argument. Only the class
 * counts of a node are read back; its weight and predicted class are derived from them.
 */
#include "simdb/procs/dectree_model.h"

#include <sqlite3.h>

#include <cstdlib>

#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/tree_store.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

std::string TreeTable(const std::string& name) {
    return modelTableName(name, "TREE");
}

std::string NodesTable(const std::string& name) {
    return modelTableName(name, "NODES");
}

// Text that strtod cannot parse becomes 0.0 rather than an error.
std::vector<double> Numbers(const std::vector<std::string>& texts) {
    std::vector<double> out;
    for (const std::string& t : texts)
        out.push_back(std::strtod(t.c_str(), nullptr));
    return out;
}

}  // namespace

const std::string& DectreeModel::score(const tree::Node& node) const {
    std::size_t best = 0;
    // The strict comparison keeps the earlier class on a tie: counts {3, 5, 5} give index 1. Both
    // bounds matter, since a node with fewer counts than there are classes must not be read past
    // its end. With no classes at all, at() throws.
    for (std::size_t c = 1; c < classes.size() && c < node.stats.size(); ++c)
        if (node.stats[c] > node.stats[best])
            best = c;
    return classes.at(best);
}

std::vector<std::string> dectreeModelTables(const std::string& name) {
    return {TreeTable(name), NodesTable(name)};
}

namespace {

// The decision tree's own node columns: the weight, the predicted class and the weighted count of
// each class.
tree::NodeColumns DectreeNodeColumns(const DectreeModel& model) {
    tree::NodeColumns own;
    own.declaration = ", WEIGHT REAL, SCORE TEXT, CLASS_WEIGHTS TEXT";
    own.names = "CLASS_WEIGHTS";
    own.count = 3;
    // The callback holds the model by reference, so the model must outlive the returned columns.
    // Counts {2.5, 1} are stored as weight 3.5, the first class as score, and the two counts as an
    // encoded list.
    own.bind = [&model](Statement& insert, int first, const tree::Node& n) {
        double weight = 0.0;
        std::vector<std::string> counts;
        for (double w : n.stats) {
            weight += w;
            counts.push_back(tree::exactText(w));
        }
        insert.bind(first, weight)
            .bind(first + 1, std::string_view(model.score(n)))
            .bind(first + 2, std::string_view(tree::encodeList(counts)));
    };
    own.stats = [](const Statement& nodes, int first) {
        return Numbers(tree::decodeList(nodes.text(first)));
    };
    return own;
}

}  // namespace

void saveDectreeModel(sqlite3* db, const DectreeModel& model) {
    const std::string info = quoteIdentifier(TreeTable(model.name));
    exec(db, "DROP TABLE IF EXISTS " + info);
    exec(db, "CREATE TABLE " + info +
                 " (TARGET TEXT, TARGET_TYPE TEXT, ID_COLUMN TEXT, EVAL TEXT, STATISTICS TEXT,"
                 " CLASSES TEXT, INPUTS TEXT, INPUT_KINDS TEXT)");
    std::string inputs;
    std::string kinds;
    tree::encodeFeatures(model.features, inputs, kinds);
    Statement(db, "INSERT INTO " + info + " VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, std::string_view(model.target))
        .bind(2, std::string_view(model.targetType))
        .bind(3, std::string_view(model.idColumn))
        .bind(4, std::string_view(model.eval))
        .bind(5, std::string_view(model.statistics))
        .bind(6, std::string_view(tree::encodeList(model.classes)))
        .bind(7, std::string_view(inputs))
        .bind(8, std::string_view(kinds))
        .step();
    tree::saveNodes(db, NodesTable(model.name), model.features, model.tree,
                    DectreeNodeColumns(model));
}

std::optional<DectreeModel> loadDectreeModel(sqlite3* db, const std::string& name) {
    // Both tables are checked before either is queried, so a half-present model counts as absent.
    // An existing but empty description table gives the same result further down.
    if (!tableExists(db, TreeTable(name)) || !tableExists(db, NodesTable(name)))
        return std::nullopt;
    DectreeModel model;
    model.name = name;
    Statement info(db,
                   "SELECT TARGET, TARGET_TYPE, ID_COLUMN, EVAL, STATISTICS, CLASSES, INPUTS,"
                   " INPUT_KINDS FROM " +
                       quoteIdentifier(TreeTable(name)));
    if (!info.step())
        return std::nullopt;
    model.target = info.text(0);
    model.targetType = info.text(1);
    model.idColumn = info.text(2);
    model.eval = info.text(3);
    model.statistics = info.text(4);
    model.classes = tree::decodeList(info.text(5));
    model.features = tree::decodeFeatures(info.text(6), info.text(7));
    model.tree = tree::loadNodes(db, NodesTable(name), model.features, DectreeNodeColumns(model));
    return model;
}

}  // namespace crvsim
