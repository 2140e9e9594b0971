// The clustering tests' own computations: centres read back from a model's
// tables, the nearest centre by brute force, the mean of rows, and the
// cluster summary a builder writes when there is no PMML.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clustertest {

// The cells of a result row, as both the ODBC helpers and the simulator's
// control file hand them over.
using Cells = std::vector<std::optional<std::string>>;
using Query = std::function<std::vector<Cells>(const std::string& sql)>;

// A model's centres by cluster (or node), the values in SEQ order.
using Centres = std::map<std::int64_t, std::vector<double>>;

inline double Number(const std::optional<std::string>& cell) {
    return std::strtod(cell.value_or("nan").c_str(), nullptr);
}

// The first of `model`'s tables whose name ends in `suffix`.
inline std::string TableOf(const Query& query, const std::string& model,
                           const std::string& suffix) {
    for (const Cells& row :
         query("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" + model + "'"))
        if (row[0]->ends_with(suffix))
            return *row[0];
    return "<none>";
}

// The centres in `model`'s CENTERS table.
inline Centres CentresOf(const Query& query, const std::string& model) {
    Centres centres;
    for (const Cells& row : query("SELECT CLUSTERID, VALUE FROM \"" +
                                  TableOf(query, model, "CENTERS") + "\" ORDER BY CLUSTERID, SEQ"))
        centres[std::stoll(*row[0])].push_back(Number(row[1]));
    return centres;
}

// A node of a divisive-clustering tree as its model's tables hold it.
struct Node {
    std::optional<std::int64_t> parent;
    std::int64_t depth = 0;
    std::int64_t size = 0;
    bool leaf = false;
    std::vector<double> centre;
};

// `model`'s nodes by id, from its NODES and CENTERS tables.
inline std::map<std::int64_t, Node> NodesOf(const Query& query, const std::string& model) {
    std::map<std::int64_t, Node> nodes;
    for (const Cells& row : query("SELECT NODEID, PARENT, DEPTH, SIZE, LEAF FROM \"" +
                                  TableOf(query, model, "_NODES") + "\"")) {
        Node& node = nodes[std::stoll(*row[0])];
        if (row[1])
            node.parent = std::stoll(*row[1]);
        node.depth = std::stoll(*row[2]);
        node.size = std::stoll(*row[3]);
        node.leaf = std::stoll(*row[4]) != 0;
    }
    for (const auto& [id, centre] : CentresOf(query, model))
        nodes[id].centre = centre;
    return nodes;
}

// The centre nearest to (x, y) by euclidean distance, and that distance.
inline std::pair<std::int64_t, double> Nearest(const Centres& centres, double x, double y) {
    std::pair<std::int64_t, double> best{0, 1e300};
    for (const auto& [cluster, centre] : centres) {
        const double d = std::hypot(x - centre[0], y - centre[1]);
        if (d < best.second)
            best = {cluster, d};
    }
    return best;
}

// The mean of the points added.
struct Mean {
    double sx = 0, sy = 0;
    std::int64_t n = 0;

    void add(double x, double y) {
        sx += x;
        sy += y;
        ++n;
    }
    double x() const { return sx / static_cast<double>(n); }
    double y() const { return sy / static_cast<double>(n); }
};

// One record of the builder and applier tests: key, two inputs and the group
// it was placed in.
struct Sample {
    std::int64_t id;
    double x1, x2;
    int group = 0;
};

// Two groups far apart: three rows near (0, 0), five near (30, 30).
inline const std::vector<Sample> kTwoGroups = {{1, 0, 0, 0},   {2, 1, 0, 0},   {3, 0, 2, 0},
                                               {4, 30, 30, 1}, {5, 31, 30, 1}, {6, 30, 31, 1},
                                               {7, 29, 30, 1}, {8, 32, 29, 1}};

// Records to score with a model of two clusters: two groups far apart, and
// one more record, kScoringIncompleteId, given without x2.
inline const std::vector<Sample> kScoringSamples = {{11, 0.5, 1},  {12, 1.0, 0}, {13, 0, 0.5},
                                                    {14, 20, 21},  {15, 21, 20}, {16, 20.5, 19},
                                                    {17, 1.5, 1.5}};
constexpr std::int64_t kScoringIncompleteId = 18;

inline std::vector<double> GroupMean(const std::vector<Sample>& samples, int group) {
    Mean mean;
    for (const Sample& s : samples)
        if (s.group == group)
            mean.add(s.x1, s.x2);
    return {mean.x(), mean.y()};
}

// The summary a builder writes for kTwoGroups: the totals, then (when
// `clusterLines`) a line per centre with the mean distance of the group
// around it (the records within 10).
inline std::string ExpectedSummary(const Centres& centres, bool clusterLines = true) {
    std::string text =
        "Summary Statistics\nSize of the Smallest Cluster\t\t3(37.5%)\n"
        "Size of the Largest Cluster\t\t5(62.5%)\n"
        "Ratio of Sizes (Largest to Smallest)\t1.7\n\n"
        "Clustering Summary\nCluster ID\t# of Records\tMean Distance";
    if (!clusterLines)
        return text;
    for (const auto& [cluster, centre] : centres) {
        int size = 0;
        double total = 0;
        for (const Sample& s : kTwoGroups) {
            const double d = std::hypot(s.x1 - centre[0], s.x2 - centre[1]);
            if (d > 10)
                continue;
            ++size;
            total += d;
        }
        char line[96];
        std::snprintf(line, sizeof line, "\nCluster %lld\t%d\t\t%f",
                      static_cast<long long>(cluster), size, total / size);
        text += line;
    }
    return text;
}

}  // namespace clustertest
