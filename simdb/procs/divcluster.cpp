// DIVCLUSTER: divisive (top-down) clustering over every column of a table but its key, stored
// as a binary tree of nodes with centres.
//
//   CALL crv..DIVCLUSTER('model=M,intable=I,outtable=O,id=K,distance=D,maxiter=10,maxdepth=3,
//                         minsplit=5,randseed=12345')
//
// The same name on both kinds. The root (node 1, depth 0) holds every complete row. Breadth
// first, a leaf of depth below maxdepth with at least max(minsplit, 2) rows is split by 2-means
// (k-means++ seeds of one generator seeded with randseed, at most maxiter Lloyd rounds) into
// the nodes 2n and 2n + 1; a split that leaves one side empty (all its rows alike) is not made.
// Every node's centre is the mean of its rows. O gets (key named like K, CLUSTER_ID the leaf,
// DISTANCE to the leaf's centre) per training row; rows with a NULL are left out. A 2-means
// that does not converge within maxiter rounds keeps its last split and the call ends with a
// warning.
//
// PREDICT_DIVCLUSTER assigns the rows of a table to a node of a stored model by descending from
// the root to the nearer child (2n on equal distances) down to a leaf or to depth `level`:
//
//   CALL crv..PREDICT_DIVCLUSTER('model=M,intable=I,outtable=O,id=K,distance=D,level=L')
//
// An empty distance means the model's, an empty level the leaves. O gets ID, CLUSTER_ID (the
// node), DISTANCE; NULL inputs give NULLs.
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/cluster_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/random.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kBadParameter = 2801;
constexpr std::int32_t kModelExists = 2802;
constexpr std::int32_t kNoTable = 2803;
constexpr std::int32_t kNoColumn = 2804;
constexpr std::int32_t kNotNumeric = 2805;
constexpr std::int32_t kOutputExists = 2806;
constexpr std::int32_t kNoModel = 2807;
constexpr std::int32_t kNotConverged = 2808;

constexpr const char* kAlgorithm = "DIVCLUSTER";
// Node numbers double with each level; deeper trees would overflow them.
constexpr std::int64_t kDeepest = 62;

std::string InfoTable(const std::string& model) {
    return modelTableName(model, "DIVCLUSTER");
}
std::string NodeTable(const std::string& model) {
    return modelTableName(model, "NODES");
}
std::string CentreTable(const std::string& model) {
    return modelTableName(model, "CENTERS");
}
std::string CovarianceTable(const std::string& model) {
    return modelTableName(model, "COVARIANCE");
}

SqlError BadParameter(const std::string& name, const std::string& what) {
    return SqlError("22023", "parameter '" + name + "' " + what, kBadParameter);
}

const ClusterCodes kCodes{kBadParameter, kModelExists,  kNoTable, kNoColumn,
                          kNotNumeric,   kOutputExists, kNoModel};

struct Node {
    std::int64_t id = 1;
    std::int64_t depth = 0;
    bool leaf = true;
    std::vector<std::size_t> rows;  // indexes into the training rows
    std::vector<double> centre;
};

// The stored tree: the measure, the input columns and the nodes by number.
struct Tree {
    ClusterModel metric;  // distance, columns, inverse covariance; no centres
    std::map<std::int64_t, Node> nodes;

    double distanceTo(const std::vector<double>& x, const Node& node) const {
        return clusterDistance(metric.distance, x, node.centre, metric.inverseCovariance);
    }
    // The node reached from the root by the nearer child, down to a leaf or `level`.
    const Node& descend(const std::vector<double>& x, std::int64_t level) const {
        const Node* node = &nodes.at(1);
        while (!node->leaf && node->depth < level) {
            const Node& left = nodes.at(2 * node->id);
            const Node& right = nodes.at(2 * node->id + 1);
            node = distanceTo(x, right) < distanceTo(x, left) ? &right : &left;
        }
        return *node;
    }
};

std::vector<double> MeanOf(const std::vector<std::vector<double>>& values,
                           const std::vector<std::size_t>& rows, std::size_t p) {
    std::vector<double> sum(p, 0.0);
    for (std::size_t r : rows)
        for (std::size_t j = 0; j < p; ++j)
            sum[j] += values[r][j];
    for (double& v : sum)
        v /= static_cast<double>(rows.size());
    return sum;
}

void SaveTree(sqlite3* db, const std::string& name, const Tree& tree, const std::string& owner) {
    std::vector<std::string> tables = {InfoTable(name), NodeTable(name), CentreTable(name)};
    if (tree.metric.distance == ClusterDistance::Mahalanobis)
        tables.push_back(CovarianceTable(name));
    for (const std::string& table : tables)
        exec(db, "DROP TABLE IF EXISTS " + quoteIdentifier(table));

    exec(db,
         "CREATE TABLE " + quoteIdentifier(InfoTable(name)) + " (IDCOLUMN TEXT, DISTANCE TEXT)");
    Statement(db, "INSERT INTO " + quoteIdentifier(InfoTable(name)) + " VALUES (?, ?)")
        .bind(1, std::string_view(tree.metric.idColumn))
        .bind(2, std::string_view(clusterDistanceName(tree.metric.distance)))
        .step();

    exec(db, "CREATE TABLE " + quoteIdentifier(NodeTable(name)) +
                 " (NODEID INTEGER, PARENT INTEGER, DEPTH INTEGER, SIZE INTEGER, LEAF INTEGER)");
    exec(db, "CREATE TABLE " + quoteIdentifier(CentreTable(name)) +
                 " (CLUSTERID INTEGER, SEQ INTEGER, COLUMN_NAME TEXT, VALUE DOUBLE)");
    Statement node(db,
                   "INSERT INTO " + quoteIdentifier(NodeTable(name)) + " VALUES (?, ?, ?, ?, ?)");
    Statement centre(db,
                     "INSERT INTO " + quoteIdentifier(CentreTable(name)) + " VALUES (?, ?, ?, ?)");
    const std::vector<std::string>& columns = tree.metric.columns;
    for (const auto& [id, n] : tree.nodes) {
        node.reset();
        node.bind(1, id);
        if (id == 1)
            node.bindNull(2);
        else
            node.bind(2, id / 2);
        node.bind(3, n.depth)
            .bind(4, static_cast<std::int64_t>(n.rows.size()))
            .bind(5, static_cast<std::int64_t>(n.leaf ? 1 : 0))
            .step();
        for (std::size_t j = 0; j < columns.size(); ++j) {
            centre.reset();
            centre.bind(1, id)
                .bind(2, static_cast<std::int64_t>(j))
                .bind(3, std::string_view(columns[j]))
                .bind(4, n.centre[j])
                .step();
        }
    }
    if (tree.metric.distance == ClusterDistance::Mahalanobis) {
        exec(db, "CREATE TABLE " + quoteIdentifier(CovarianceTable(name)) +
                     " (ROWNO INTEGER, COLNO INTEGER, VALUE DOUBLE)");
        Statement cell(
            db, "INSERT INTO " + quoteIdentifier(CovarianceTable(name)) + " VALUES (?, ?, ?)");
        const std::size_t p = columns.size();
        for (std::size_t r = 0; r < p; ++r)
            for (std::size_t c = 0; c < p; ++c) {
                cell.reset();
                cell.bind(1, static_cast<std::int64_t>(r))
                    .bind(2, static_cast<std::int64_t>(c))
                    .bind(3, tree.metric.inverseCovariance[r * p + c])
                    .step();
            }
    }
    registerModel(db, name, kAlgorithm, "CLUSTERING", tables, owner);
}

// The stored tree of a scoring call: 42S02 when there is none or it is not a divisive model.
Tree LoadTree(sqlite3* db, const std::string& name) {
    if (name.empty())
        throw BadParameter("model", "is empty");
    const std::optional<std::string> found = modelAlgorithm(db, name);
    if (!found)
        throw SqlError("42S02", "no model named " + quoteIdentifier(name), kNoModel);
    if (*found != kAlgorithm)
        throw SqlError("42S02",
                       "model " + quoteIdentifier(name) + " is a " + *found + " model, not a " +
                           kAlgorithm + " model",
                       kNoModel);
    for (const std::string& table : {InfoTable(name), NodeTable(name), CentreTable(name)})
        if (!tableExists(db, table))
            throw SqlError("42S02", "the tables of model " + quoteIdentifier(name) + " are missing",
                           kNoModel);
    Tree tree;
    Statement info(db, "SELECT IDCOLUMN, DISTANCE FROM " + quoteIdentifier(InfoTable(name)));
    if (info.step()) {
        tree.metric.idColumn = info.text(0);
        tree.metric.distance = parseClusterDistance(info.text(1), "distance", kNoModel);
    }
    Statement nodes(db, "SELECT NODEID, DEPTH, LEAF FROM " + quoteIdentifier(NodeTable(name)));
    while (nodes.step()) {
        Node& node = tree.nodes[nodes.integer(0)];
        node.id = nodes.integer(0);
        node.depth = nodes.integer(1);
        node.leaf = nodes.integer(2) != 0;
    }
    Statement centres(db, "SELECT CLUSTERID, SEQ, COLUMN_NAME, VALUE FROM " +
                              quoteIdentifier(CentreTable(name)) + " ORDER BY CLUSTERID, SEQ");
    while (centres.step()) {
        const std::int64_t id = centres.integer(0);
        if (id == 1)
            tree.metric.columns.push_back(centres.text(2));
        tree.nodes[id].centre.push_back(sqlite3_column_double(centres.get(), 3));
    }
    if (!tree.nodes.count(1))
        throw SqlError("42S02", "model " + quoteIdentifier(name) + " has no root node", kNoModel);
    if (tree.metric.distance == ClusterDistance::Mahalanobis) {
        const std::size_t p = tree.metric.columns.size();
        tree.metric.inverseCovariance.assign(p * p, 0.0);
        Statement cells(
            db, "SELECT ROWNO, COLNO, VALUE FROM " + quoteIdentifier(CovarianceTable(name)));
        while (cells.step())
            tree.metric.inverseCovariance[static_cast<std::size_t>(cells.integer(0)) * p +
                                          static_cast<std::size_t>(cells.integer(1))] =
                sqlite3_column_double(cells.get(), 2);
    }
    return tree;
}

void DivCluster(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    const ClusterBuild build = prepareClusterBuild(ctx, kAlgorithm, true, kCodes, false);
    Tree tree;
    ClusterModel& metric = tree.metric;
    metric = build.model;
    metric.distance = parseClusterDistance(params.optionalText("distance").value_or(""), "distance",
                                           kBadParameter);
    const std::int64_t maxiter = integerAtLeast(params, "maxiter", 1, kBadParameter);
    const std::int64_t maxdepth = integerAtLeast(params, "maxdepth", 1, kBadParameter);
    if (maxdepth > kDeepest)
        throw BadParameter("maxdepth", "must be at most " + std::to_string(kDeepest) + ", not " +
                                           std::to_string(maxdepth));
    const std::int64_t minsplit =
        std::max<std::int64_t>(integerAtLeast(params, "minsplit", 0, kBadParameter), 2);
    const std::int64_t seed = params.integer("randseed");

    const ClusterRows rows =
        readClusterRows(db, build.inTable, metric.idColumn, metric.columns, false, kNotNumeric);
    const std::size_t n = rows.values.size();
    if (n == 0)
        throw BadParameter("intable", "has no complete row");
    if (metric.distance == ClusterDistance::Mahalanobis)
        metric.inverseCovariance = inverseCovariance(rows.values, kBadParameter);
    const std::size_t p = metric.columns.size();

    Node root;
    for (std::size_t r = 0; r < n; ++r)
        root.rows.push_back(r);
    root.centre = MeanOf(rows.values, root.rows, p);
    tree.nodes[1] = root;

    Random random(static_cast<std::uint64_t>(seed));
    std::optional<std::int64_t> unconverged;  // the first node whose 2-means did not converge
    std::deque<std::int64_t> queue = {1};
    while (!queue.empty()) {
        Node& node = tree.nodes.at(queue.front());
        queue.pop_front();
        if (node.depth >= maxdepth || static_cast<std::int64_t>(node.rows.size()) < minsplit)
            continue;
        std::vector<std::vector<double>> values;
        for (std::size_t r : node.rows)
            values.push_back(rows.values[r]);
        ClusterModel halves = metric;
        halves.centres = plusPlusSeeds(metric, values, 2, random);
        std::vector<std::size_t> side;
        const bool converged = lloydRounds(halves, values, maxiter, side);
        if (halves.sizes[0] == 0 || halves.sizes[1] == 0)
            continue;
        if (!converged && !unconverged)
            unconverged = node.id;
        for (std::size_t half = 0; half < 2; ++half) {
            Node child;
            child.id = 2 * node.id + static_cast<std::int64_t>(half);
            child.depth = node.depth + 1;
            for (std::size_t i = 0; i < side.size(); ++i)
                if (side[i] == half)
                    child.rows.push_back(node.rows[i]);
            child.centre = halves.centres[half];
            queue.push_back(child.id);
            node.leaf = false;
            tree.nodes[child.id] = std::move(child);
        }
    }
    if (unconverged)
        ctx.warn("01000",
                 "the 2-means split of node " + std::to_string(*unconverged) +
                     " did not converge within maxiter=" + std::to_string(maxiter) + " rounds",
                 kNotConverged);

    std::vector<std::int64_t> leafOf(n, 1);
    for (const auto& [id, node] : tree.nodes)
        if (node.leaf)
            for (std::size_t r : node.rows)
                leafOf[r] = id;
    writeClusterAssignments(db, build, rows, [&](std::size_t r) {
        return ClusterPlace{leafOf[r], tree.distanceTo(rows.values[r], tree.nodes.at(leafOf[r]))};
    });
    SaveTree(db, metric.name, tree, ctx.user());
}

void PredictDivCluster(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    Tree tree = LoadTree(ctx.db(), params.identifier("model"));
    tree.metric.distance = scoringDistance(params.optionalText("distance").value_or(""),
                                           tree.metric.distance, kBadParameter);
    std::int64_t level = kDeepest;
    if (!params.optionalText("level").value_or("").empty())
        level = integerAtLeast(params, "level", 0, kBadParameter);
    scoreClusterRows(
        ctx, tree.metric.columns,
        [&](const std::vector<double>& x) {
            const Node& node = tree.descend(x, level);
            return ClusterPlace{node.id, tree.distanceTo(x, node)};
        },
        KeyNaming::Id, true, kCodes);
}

const Registrar kBuild({
    .names = {{"crv..DIVCLUSTER", Kinds::Both}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"outtable", Need::Required},
                   {"id", Need::Required},
                   {"distance", Need::Optional},
                   {"maxiter", Need::Required},
                   {"maxdepth", Need::Required},
                   {"minsplit", Need::Required},
                   {"randseed", Need::Required}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = DivCluster,
});

const Registrar kPredict({
    .names = {{"crv..PREDICT_DIVCLUSTER", Kinds::Both}},
    .parameters = clusterScoringParameters({{"distance", Need::Optional},
                                            {"level", Need::Optional}}),
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = PredictDivCluster,
});

}  // namespace
}  // namespace crvsim
