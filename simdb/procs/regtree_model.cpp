/*
 * Stores a regression tree in two tables, reads it back, and derives each node's mean and variance
 * from three sums. One row's share of those sums comes from regtreeStats, and the sums mean
 * nothing without the centre they were taken about, so the centre is saved in the settings row.
 * Saving and loading pass the same node-column description to the tree store, which keeps the two
 * layouts in step.
 */
#include "simdb/procs/regtree_model.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>

#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/tree_store.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

std::string TreeTable(const std::string& name) {
    return modelTableName(name, "RTREE");
}

std::string NodesTable(const std::string& name) {
    return modelTableName(name, "RNODES");
}

// The bind function holds `model` by reference, so the returned object must not outlive it. The
// stats function captures nothing, which lets loadRegtreeModel pass a model that is still being
// filled.
tree::NodeColumns RegtreeNodeColumns(const RegtreeModel& model) {
    tree::NodeColumns own;
    own.declaration = ", WEIGHT REAL, MEAN REAL, VARIANCE REAL, SUMS TEXT";
    // Four values are written per node but only SUMS is read back. The other three are derived
    // from it, so changing MEAN in the table does not change a loaded model.
    own.names = "SUMS";
    own.count = 4;
    own.bind = [&model](Statement& insert, int first, const tree::Node& n) {
        std::vector<std::string> sums;
        for (double s : n.stats)
            sums.push_back(tree::exactText(s));
        insert.bind(first, n.stats.at(0))
            .bind(first + 1, model.mean(n))
            .bind(first + 2, model.variance(n))
            .bind(first + 3, std::string_view(tree::encodeList(sums)));
    };
    own.stats = [](const Statement& nodes, int first) {
        tree::Stats s;
        for (const std::string& t : tree::decodeList(nodes.text(first)))
            s.push_back(std::strtod(t.c_str(), nullptr));
        // Pads or cuts the list to exactly three entries, which mean and variance index with at().
        // A list with no entries becomes weight 0.
        s.resize(3, 0.0);
        return s;
    };
    return own;
}

}  // namespace

// With centre 10 and targets 12 and 16 the sums are 2, 8 and 40, so the mean is 10 + 8/2 = 14. A
// node without weight answers the centre instead of dividing by zero.
double RegtreeModel::mean(const tree::Node& node) const {
    const double w = node.stats.at(0);
    return w > 0.0 ? center + node.stats.at(1) / w : center;
}

double RegtreeModel::variance(const tree::Node& node) const {
    const double w = node.stats.at(0);
    if (w <= 0.0)
        return 0.0;
    const double m = node.stats.at(1) / w;
    // Shifting the targets does not alter their variance, so the centre is not needed: sums 2, 8
    // and 40 give 40/2 - 4*4 = 4. Rounding can push the difference just below zero, hence the
    // clamp.
    return std::max(0.0, node.stats.at(2) / w - m * m);
}

tree::Stats regtreeStats(double y, double center) {
    // Squaring deviations instead of raw targets keeps the later subtraction accurate when targets
    // are large but close together.
    const double d = y - center;
    return {1.0, d, d * d};
}

std::vector<std::string> regtreeModelTables(const std::string& name) {
    return {TreeTable(name), NodesTable(name)};
}

// Drops and recreates the settings table, so a second save under the same name replaces the first.
void saveRegtreeModel(sqlite3* db, const RegtreeModel& model) {
    const std::string info = quoteIdentifier(TreeTable(model.name));
    exec(db, "DROP TABLE IF EXISTS " + info);
    exec(db, "CREATE TABLE " + info +
                 " (TARGET TEXT, ID_COLUMN TEXT, STATISTICS TEXT, CENTER REAL, INPUTS TEXT,"
                 " INPUT_KINDS TEXT)");
    std::string inputs;
    std::string kinds;
    tree::encodeFeatures(model.features, inputs, kinds);
    // The insert names no columns, so the bind order must follow the CREATE TABLE above.
    Statement(db, "INSERT INTO " + info + " VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, std::string_view(model.target))
        .bind(2, std::string_view(model.idColumn))
        .bind(3, std::string_view(model.statistics))
        .bind(4, model.center)
        .bind(5, std::string_view(inputs))
        .bind(6, std::string_view(kinds))
        .step();
    tree::saveNodes(db, NodesTable(model.name), model.features, model.tree,
                    RegtreeNodeColumns(model));
}

std::optional<RegtreeModel> loadRegtreeModel(sqlite3* db, const std::string& name) {
    // A missing table is reported as an empty result, not an error; the caller decides what to
    // raise.
    if (!tableExists(db, TreeTable(name)) || !tableExists(db, NodesTable(name)))
        return std::nullopt;
    RegtreeModel model;
    model.name = name;
    Statement info(db, "SELECT TARGET, ID_COLUMN, STATISTICS, CENTER, INPUTS, INPUT_KINDS FROM " +
                           quoteIdentifier(TreeTable(name)));
    if (!info.step())
        return std::nullopt;
    model.target = info.text(0);
    model.idColumn = info.text(1);
    model.statistics = info.text(2);
    model.center = sqlite3_column_double(info.get(), 3);
    // The features must be decoded first, because loading the nodes takes them as input.
    model.features = tree::decodeFeatures(info.text(4), info.text(5));
    model.tree = tree::loadNodes(db, NodesTable(name), model.features, RegtreeNodeColumns(model));
    return model;
}

}  // namespace crvsim
