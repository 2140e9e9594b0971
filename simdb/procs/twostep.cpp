// TWOSTEP: two-step clustering over every column of a table but its key, stored as a model.
//
//   CALL crv..TWOSTEP('model=M,intable=I,outtable=O,id=K,distance=D,k=3|maxk=8,statistics=S,
//                      randseed=12345')       package 3.0 and on
//   CALL TELM.TWOSTEP('model=M,intable=I,id=K,distance=D,k=3|maxk=8,randseed=12345')
//
// First step: the rows in ascending key order, shuffled by randseed, each open a sub-cluster;
// while more than 64 exist, the two whose means are nearest (euclidean; the first such pair)
// merge. Second step: Ward's agglomeration of the sub-clusters, always merging the pair whose
// merge raises the within-cluster sum of squares least (the first of equal ones), down to k; or,
// with maxk, down to the k in 2..maxk after which the next merge's cost rises most relative to
// the merge before it. The centres are the means of the merged clusters; every row then goes to
// its nearest centre (the first of equal ones), which gives the sizes. The distance is euclidean
// only. O gets (key named like K, CLUSTER_ID 1..k, DISTANCE) per training row; rows with a NULL
// are left out. Statistics "all" also store per-cluster column statistics; "" and "none" none.
//
// PREDICT_TWOSTEP assigns the rows of a table to the nearest centre of a stored model:
//
//   CALL crv..PREDICT_TWOSTEP('model=M,intable=I,outtable=O,id=K')   O: ID, CLUSTER_ID, DISTANCE
//   CALL TELM.PREDICT_TWOSTEP(...)                                 O: K, CLUSTER_ID
//
// NULL inputs give NULLs.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/cluster_model.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/shared/random.h"

namespace crvsim {
namespace {

constexpr std::int32_t kBadParameter = 2651;
constexpr std::int32_t kModelExists = 2652;
constexpr std::int32_t kNoTable = 2653;
constexpr std::int32_t kNoColumn = 2654;
constexpr std::int32_t kNotNumeric = 2655;
constexpr std::int32_t kOutputExists = 2656;
constexpr std::int32_t kNoModel = 2657;

const ClusterCodes kCodes{kBadParameter, kModelExists,  kNoTable, kNoColumn,
                          kNotNumeric,   kOutputExists, kNoModel};

constexpr const char* kAlgorithm = "TWOSTEP";
constexpr std::size_t kSubClusters = 64;

// A cluster of rows by its size and mean.
struct Group {
    std::int64_t count = 0;
    std::vector<double> mean;
};

double SquaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j)
        sum += (a[j] - b[j]) * (a[j] - b[j]);
    return sum;
}

// The increase of the within-cluster sum of squares when a and b merge.
double WardCost(const Group& a, const Group& b) {
    const double na = static_cast<double>(a.count), nb = static_cast<double>(b.count);
    return na * nb / (na + nb) * SquaredDistance(a.mean, b.mean);
}

// Merges groups[j] into groups[i] (i < j), which keeps its place.
void Merge(std::vector<Group>& groups, std::size_t i, std::size_t j) {
    Group& a = groups[i];
    const Group& b = groups[j];
    const double total = static_cast<double>(a.count + b.count);
    for (std::size_t c = 0; c < a.mean.size(); ++c)
        a.mean[c] =
            (a.mean[c] * static_cast<double>(a.count) + b.mean[c] * static_cast<double>(b.count)) /
            total;
    a.count += b.count;
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j));
}

// The pair with the least `cost`, the first of equal ones, and that cost.
template <typename Cost>
std::pair<std::pair<std::size_t, std::size_t>, double> Cheapest(const std::vector<Group>& groups,
                                                                Cost cost) {
    std::pair<std::size_t, std::size_t> best{0, 1};
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < groups.size(); ++i)
        for (std::size_t j = i + 1; j < groups.size(); ++j) {
            const double c = cost(groups[i], groups[j]);
            if (c < least) {
                least = c;
                best = {i, j};
            }
        }
    return {best, least};
}

// The first step: the sub-clusters of the rows in the order given.
std::vector<Group> SubClusters(const std::vector<std::vector<double>>& rows,
                               const std::vector<std::size_t>& order) {
    std::vector<Group> groups;
    for (std::size_t r : order) {
        groups.push_back({1, rows[r]});
        while (groups.size() > kSubClusters) {
            const auto [pair, cost] = Cheapest(groups, [](const Group& a, const Group& b) {
                return SquaredDistance(a.mean, b.mean);
            });
            Merge(groups, pair.first, pair.second);
        }
    }
    return groups;
}

// Ward's merges of `groups` down to `target`; the cost of each merge in order.
std::vector<double> Ward(std::vector<Group>& groups, std::size_t target) {
    std::vector<double> costs;
    while (groups.size() > target) {
        const auto [pair, cost] = Cheapest(groups, WardCost);
        costs.push_back(cost);
        Merge(groups, pair.first, pair.second);
    }
    return costs;
}

// The k in 2..maxk before the largest relative rise of the merge cost, from the costs of the
// merges of `m` groups down to one (costs[i] takes m - i groups to m - i - 1).
std::size_t ChosenK(const std::vector<double>& costs, std::size_t m, std::size_t maxk) {
    const std::size_t top = std::min(maxk, m);
    auto mergeFrom = [&](std::size_t k) { return costs[m - k]; };  // k groups to k - 1
    std::size_t best = 2;
    double bestRise = -1.0;
    for (std::size_t k = 2; k <= top && k < m; ++k) {
        const double next = mergeFrom(k), before = mergeFrom(k + 1);
        const double rise = before > 0.0 ? next / before
                            : next > 0.0 ? std::numeric_limits<double>::infinity()
                                         : 1.0;
        if (rise > bestRise) {
            bestRise = rise;
            best = k;
        }
    }
    return best;
}

void Twostep(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    const bool lomba = ctx.kind() == Kind::Lomba;
    ClusterBuild build = prepareClusterBuild(ctx, kAlgorithm, !lomba, kCodes);
    ClusterModel& model = build.model;
    model.distance = parseClusterDistance(params.optionalText("distance").value_or(""), "distance",
                                          kBadParameter);
    if (model.distance != ClusterDistance::Euclidean)
        throw SqlError("22023", "parameter 'distance': only euclidean is offered", kBadParameter);
    if (params.has("k") == params.has("maxk"))
        throw SqlError("22023", "exactly one of the parameters 'k' and 'maxk' is needed",
                       kBadParameter);
    // The one given of the two; the other stays 0.
    const auto k = static_cast<std::size_t>(
        params.has("k") ? integerAtLeast(params, "k", 1, kBadParameter) : 0);
    const auto maxk = static_cast<std::size_t>(
        params.has("maxk") ? integerAtLeast(params, "maxk", 2, kBadParameter) : 0);
    const std::int64_t seed = params.integer("randseed");
    const bool statistics = clusterStatisticsWanted(params.optionalText("statistics").value_or(""),
                                                    ctx.kind(), kBadParameter);

    const ClusterRows rows =
        readClusterRows(db, build.inTable, model.idColumn, model.columns, true, kNotNumeric);
    const std::size_t n = rows.values.size();
    if (k > std::min(n, kSubClusters))
        throw SqlError("22023",
                       "parameter 'k' (" + std::to_string(k) + ") exceeds the " +
                           (n <= kSubClusters ? std::to_string(n) + " complete rows"
                                              : std::to_string(kSubClusters) + " sub-clusters"),
                       kBadParameter);
    if (maxk != 0 && n < 2)
        throw SqlError(
            "22023",
            "parameter 'maxk': " + std::to_string(n) + " complete rows cannot make two clusters",
            kBadParameter);

    std::vector<std::size_t> order(n);
    for (std::size_t r = 0; r < n; ++r)
        order[r] = r;
    Random random(static_cast<std::uint64_t>(seed));
    random.shuffle(order);
    const std::vector<Group> subClusters = SubClusters(rows.values, order);

    std::vector<Group> groups = subClusters;
    std::size_t target = k;
    if (maxk != 0) {
        std::vector<Group> all = subClusters;
        target = ChosenK(Ward(all, 1), subClusters.size(), maxk);
    }
    Ward(groups, target);

    for (const Group& g : groups)
        model.centres.push_back(g.mean);
    model.sizes.assign(groups.size(), 0);
    std::vector<std::size_t> assignment(n);
    for (std::size_t r = 0; r < n; ++r) {
        assignment[r] = model.nearest(rows.values[r]).first;
        ++model.sizes[assignment[r]];
    }

    if (!lomba)
        writeClusterAssignments(db, build, rows, assignment);
    saveClusterBuild(db, model, ctx.user(), rows, assignment, statistics);
}

void PredictTwostep(ProcedureContext& ctx) {
    const ClusterModel model =
        requireClusterModel(ctx.db(), ctx.params().identifier("model"), kAlgorithm, kNoModel);
    const bool lomba = ctx.kind() == Kind::Lomba;
    scoreClusterRows(ctx, model, KeyNaming::ByKind, !lomba, kCodes);
}

bool From30(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && version.atLeast(3.0);
}

const Registrar kCorvane({
    .names = {{"crv..TWOSTEP", Kinds::Corvane}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"outtable", Need::Required},
                   {"id", Need::Required},
                   {"distance", Need::Optional},
                   {"k", Need::Optional},
                   {"maxk", Need::Optional},
                   {"statistics", Need::Optional},
                   {"randseed", Need::Required}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = From30,
    .run = Twostep,
});
const Registrar kLomba({
    .names = {{"TELM.TWOSTEP", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"distance", Need::Optional},
                   {"k", Need::Optional},
                   {"maxk", Need::Optional},
                   {"randseed", Need::Required}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = Twostep,
});

const Registrar kPredict({
    .names = {{"crv..PREDICT_TWOSTEP", Kinds::Corvane}, {"TELM.PREDICT_TWOSTEP", Kinds::Lomba}},
    .parameters = clusterScoringParameters(),
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = PredictTwostep,
});

const ModelFormsRegistrar kForms(clusterModelForms(kAlgorithm, kNoModel));

}  // namespace
}  // namespace crvsim
