// KMEANS: Lloyd's K-means over every column of a table but its key, stored as a model.
//
//   CALL crv..KMEANS('model=M,intable=I,outtable=O,id=K,distance=D,k=3,maxiter=10,
//                     randseed=12345[,statistics=S][,idbased=true]')
//   CALL TELM.KMEANS(...)    the Lomba kind: distance euclidean only
//
// "statistics" is a parameter from package 2.0 and on the Lomba kind, "idbased" from 3.0 and on
// the Lomba kind. The seeds are k-means++ draws of the seeded generator over the rows in stored
// order (ascending key with idbased true). Rounds assign each row to its nearest centre (the
// first of equal ones) and move every centre to the mean of its rows (an emptied cluster keeps
// its centre) until no assignment changes; after maxiter rounds the call ends with a warning.
// O gets (key named like K, CLUSTER_ID 1..k, DISTANCE) per training row; rows with a NULL are
// left out. Statistics "all" or "values:N" (N >= 1, Lomba kind) also store per-cluster column
// statistics; "" and "none" store none.
//
// PREDICT_KMEANS assigns the rows of a table to the nearest centre of a stored model:
//
//   CALL crv..PREDICT_KMEANS('model=M,intable=I,outtable=O,id=K[,distance=D]')
//
// "distance" is a parameter of the old package only; empty means the model's. O gets ID,
// CLUSTER_ID, DISTANCE; NULL inputs give NULLs.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/cluster_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/random.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kBadParameter = 2601;
constexpr std::int32_t kModelExists = 2602;
constexpr std::int32_t kNoTable = 2603;
constexpr std::int32_t kNoColumn = 2604;
constexpr std::int32_t kNotNumeric = 2605;
constexpr std::int32_t kOutputExists = 2606;
constexpr std::int32_t kNoModel = 2607;
constexpr std::int32_t kNotConverged = 2608;

constexpr const char* kAlgorithm = "KMEANS";

const ClusterCodes kCodes{kBadParameter, kModelExists,  kNoTable, kNoColumn,
                          kNotNumeric,   kOutputExists, kNoModel};

void KMeans(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ClusterBuild build = prepareClusterBuild(ctx, kAlgorithm, true, kCodes);
    ClusterModel& model = build.model;
    model.distance = parseClusterDistance(params.optionalText("distance").value_or(""), "distance",
                                          kBadParameter);
    if (ctx.kind() == Kind::Lomba && model.distance != ClusterDistance::Euclidean)
        throw SqlError("22023", "parameter 'distance': only euclidean is offered", kBadParameter);
    const auto k = static_cast<std::size_t>(integerAtLeast(params, "k", 1, kBadParameter));
    const std::int64_t maxiter = integerAtLeast(params, "maxiter", 1, kBadParameter);
    const std::int64_t seed = params.integer("randseed");
    const bool statistics = clusterStatisticsWanted(params.optionalText("statistics").value_or(""),
                                                    ctx.kind(), kBadParameter);
    const bool byId = params.optionalBoolean("idbased").value_or(false);

    const ClusterRows rows =
        readClusterRows(db, build.inTable, model.idColumn, model.columns, byId, kNotNumeric);
    const std::size_t n = rows.values.size();
    if (k > n)
        throw SqlError("22023",
                       "parameter 'k' (" + std::to_string(k) + ") exceeds the " +
                           std::to_string(n) + " complete rows",
                       kBadParameter);
    if (model.distance == ClusterDistance::Mahalanobis)
        model.inverseCovariance = inverseCovariance(rows.values, kBadParameter);

    Random random(static_cast<std::uint64_t>(seed));
    model.centres = plusPlusSeeds(model, rows.values, k, random);
    std::vector<std::size_t> assignment;
    const bool converged = lloydRounds(model, rows.values, maxiter, assignment);
    if (!converged)
        ctx.warn("01000",
                 "K-means did not converge within maxiter=" + std::to_string(maxiter) + " rounds",
                 kNotConverged);

    writeClusterAssignments(db, build, rows, assignment);
    saveClusterBuild(db, model, ctx.user(), rows, assignment, statistics);
}

void PredictKMeans(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    ClusterModel model =
        requireClusterModel(ctx.db(), params.identifier("model"), kAlgorithm, kNoModel);
    model.distance = scoringDistance(params.optionalText("distance").value_or(""), model.distance,
                                     kBadParameter);
    scoreClusterRows(ctx, model, KeyNaming::Id, true, kCodes);
}

bool Before20(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && !version.atLeast(2.0);
}
bool From20To30(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && version.atLeast(2.0) && !version.atLeast(3.0);
}
bool From30(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && version.atLeast(3.0);
}

std::vector<ParameterSpec> KMeansParameters(bool statistics, bool idbased) {
    std::vector<ParameterSpec> specs = {{"model", Need::Required},    {"intable", Need::Required},
                                        {"outtable", Need::Required}, {"id", Need::Required},
                                        {"distance", Need::Optional}, {"k", Need::Required},
                                        {"maxiter", Need::Required},  {"randseed", Need::Required}};
    if (statistics)
        specs.push_back({"statistics", Need::Optional});
    if (idbased)
        specs.push_back({"idbased", Need::Optional});
    return specs;
}

const Registrar kOld({
    .names = {{"crv..KMEANS", Kinds::Corvane}},
    .parameters = KMeansParameters(false, false),
    .anyParameters = false,
    .form = Form::Call,
    .accepts = Before20,
    .run = KMeans,
});
const Registrar kWithStatistics({
    .names = {{"crv..KMEANS", Kinds::Corvane}},
    .parameters = KMeansParameters(true, false),
    .anyParameters = false,
    .form = Form::Call,
    .accepts = From20To30,
    .run = KMeans,
});
const Registrar kCurrent({
    .names = {{"crv..KMEANS", Kinds::Corvane}},
    .parameters = KMeansParameters(true, true),
    .anyParameters = false,
    .form = Form::Call,
    .accepts = From30,
    .run = KMeans,
});
const Registrar kLomba({
    .names = {{"TELM.KMEANS", Kinds::Lomba}},
    .parameters = KMeansParameters(true, true),
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = KMeans,
});

bool OldPackage(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && version.old();
}

const Registrar kPredictOld({
    .names = {{"crv..PREDICT_KMEANS", Kinds::Corvane}},
    .parameters = clusterScoringParameters({{"distance", Need::Optional}}),
    .anyParameters = false,
    .form = Form::Call,
    .accepts = OldPackage,
    .run = PredictKMeans,
});
const Registrar kPredict({
    .names = {{"crv..PREDICT_KMEANS", Kinds::Corvane}, {"TELM.PREDICT_KMEANS", Kinds::Lomba}},
    .parameters = clusterScoringParameters(),
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = PredictKMeans,
});

const ModelFormsRegistrar kForms(clusterModelForms(kAlgorithm, kNoModel));

}  // namespace
}  // namespace crvsim
