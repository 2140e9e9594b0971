// The stored form of a centre-based clustering model (K-means; two-step and divisive clustering
// keep the same centre table): the distance, the input columns, the centres with their sizes and,
// for the Mahalanobis distance, the inverse of the training covariance.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/random.h"

namespace crvsim {

enum class ClusterDistance { Euclidean, Manhattan, Canberra, Maximum, Mahalanobis };

// "euclidean" (also the empty text), "manhattan", "canberra", "maximum", "mahalanobis", letter
// case aside; anything else fails with 22023 naming `parameter`.
ClusterDistance parseClusterDistance(const std::string& text, const char* parameter,
                                     std::int32_t native);
const char* clusterDistanceName(ClusterDistance d);

// Where the host reads the cluster sizes: the old package (Corvane, no version row) under the
// model's own name with CLUSTER_ID, CLUSTER_SIZE; a version row (NULL included)
// "CRV_META_<M>_CLUSTERS", the Lomba kind "<M>_CLUSTERS", both with CLUSTERID, SIZE.
struct ClusterTableForm {
    std::string table;
    std::string keyColumn;
    std::string sizeColumn;
};
ClusterTableForm clusterTableForm(Kind kind, const PackageVersion& version,
                                  const std::string& model);

struct ClusterModel {
    std::string name;
    std::string algorithm;  // the catalogue's ALGORITHM
    std::string idColumn;
    ClusterDistance distance = ClusterDistance::Euclidean;
    std::vector<std::string> columns;
    std::vector<std::vector<double>> centres;  // one per cluster, numbered from 1
    std::vector<std::int64_t> sizes;
    std::vector<double> inverseCovariance;  // columns x columns, Mahalanobis only
    ClusterTableForm clusterTable;

    double distanceTo(const std::vector<double>& x, std::size_t cluster) const;
    // The nearest centre (the first of equal ones) and its distance.
    std::pair<std::size_t, double> nearest(const std::vector<double>& x) const;
};

double clusterDistance(ClusterDistance d, const std::vector<double>& a,
                       const std::vector<double>& b, const std::vector<double>& inverseCovariance);

// Writes the model's tables (replacing tables of those names) and registers the model.
void saveClusterModel(sqlite3* db, const ClusterModel& model, const std::string& owner,
                      const std::vector<std::string>& extraTables);
// The tables saveClusterModel writes.
std::vector<std::string> clusterModelTables(const ClusterModel& model);
std::optional<ClusterModel> loadClusterModel(sqlite3* db, const std::string& name);

// The model of a scoring call: 42S02 when there is none or it is not of `algorithm`.
ClusterModel requireClusterModel(sqlite3* db, const std::string& name, const std::string& algorithm,
                                 std::int32_t native);

// The complete rows of `columns` of `table` with their keys, in stored order or, with
// `byId`, by ascending key. A text that does not read as a number fails with 22018.
struct ClusterRows {
    std::vector<Value> keys;
    std::vector<std::vector<double>> values;
};
ClusterRows readClusterRows(sqlite3* db, const std::string& table, const std::string& id,
                            const std::vector<std::string>& columns, bool byId,
                            std::int32_t native);

// The inverse of the covariance (n - 1) of `rows`; 22000 when it is singular.
std::vector<double> inverseCovariance(const std::vector<std::vector<double>>& rows,
                                      std::int32_t native);

// Per-cluster statistics of the training rows into "<table>" (CLUSTERID, COLUMN_NAME, COUNT,
// MEAN, MINIMUM, MAXIMUM, VARIANCE).
void writeClusterStatistics(sqlite3* db, const std::string& table, const ClusterModel& model,
                            const std::vector<std::vector<double>>& rows,
                            const std::vector<std::size_t>& assignment);

// The PMML ClusteringModel of a centre model; 22023 for a distance PMML cannot state.
std::string clusterPmml(const ClusterModel& model);

// The model forms of a centre model stored under `algorithm`: no printed form, its PMML
// ClusteringModel (a missing or foreign model is 42S02 with `noModel`).
ModelForms clusterModelForms(const std::string& algorithm, std::int32_t noModel);

// ---- The steps every clustering build and scoring share ----

// Native codes of a family's refusals.
struct ClusterCodes {
    std::int32_t badParameter;
    std::int32_t modelExists;
    std::int32_t noTable;
    std::int32_t noColumn;
    std::int32_t notNumeric;
    std::int32_t outputExists;
    std::int32_t noModel;
};

// An integer parameter of at least `least`; 22023 naming it otherwise (22018 when not an
// integer).
std::int64_t integerAtLeast(const Parameters& params, const char* name, std::int64_t least,
                            std::int32_t native);

// True when per-cluster statistics are asked for: "" and "none" no, "all" yes, on the Lomba kind
// also "values:N" (N >= 1), letter case aside; anything else is 22023 naming "statistics".
bool clusterStatisticsWanted(const std::string& value, Kind kind, std::int32_t native);

// What a build reads before it fits: the model "model" (not yet known, nor its cluster table),
// the input "intable" and its "id" column, every other column an input; "outtable" not yet a
// table (when `withOutTable`; else none is named); with `withClusterTable`, the model's cluster
// table not yet a table either. Refusals as the family's codes say.
struct ClusterBuild {
    ClusterModel model;  // name, algorithm, idColumn, columns (and clusterTable) set
    std::string inTable;
    std::string outTable;
    TableColumn key;  // the input's id column
};
ClusterBuild prepareClusterBuild(ProcedureContext& ctx, const std::string& algorithm,
                                 bool withOutTable, const ClusterCodes& codes,
                                 bool withClusterTable = true);

// 42S01 with `native` unless `table` is named and not yet a table.
void refuseTakenOutput(sqlite3* db, const std::string& table, std::int32_t native);

// Where a row goes: the number of its cluster (from 1, or a node's number) and its distance to
// that centre.
using ClusterPlace = std::pair<std::int64_t, double>;

// The end of a build: the per-cluster statistics of the training rows when `statistics` (as
// "CRV_META_<H>_STATISTICS"), then the model with its tables.
void saveClusterBuild(sqlite3* db, const ClusterModel& model, const std::string& owner,
                      const ClusterRows& rows, const std::vector<std::size_t>& assignment,
                      bool statistics);

// The build's output table: the key (named and declared as the input's), CLUSTER_ID and
// DISTANCE of `place` of each training row (by its index in `rows`).
void writeClusterAssignments(sqlite3* db, const ClusterBuild& build, const ClusterRows& rows,
                             const std::function<ClusterPlace(std::size_t row)>& place);
// The same for rows assigned to the centres of `build.model` (CLUSTER_ID from 1).
void writeClusterAssignments(sqlite3* db, const ClusterBuild& build, const ClusterRows& rows,
                             const std::vector<std::size_t>& assignment);

// The parameters every clustering scoring call takes (model, intable, outtable, id, all
// required), then `more`.
std::vector<ParameterSpec> clusterScoringParameters(std::vector<ParameterSpec> more = {});

// The distance a scoring call measures with: "distance" as given, or empty the one the model
// was trained with; mahalanobis only for a model trained with it (22023 with `native`).
ClusterDistance scoringDistance(const std::string& text, ClusterDistance trained,
                                std::int32_t native);

// Scoring: every row of "intable" into "outtable" (not yet a table) with its key named by
// `keyNaming`, CLUSTER_ID and, `withDistance`, DISTANCE of the `place` of its values of
// `columns`; NULLs for a row with a NULL input.
void scoreClusterRows(ProcedureContext& ctx, const std::vector<std::string>& columns,
                      const std::function<ClusterPlace(const std::vector<double>& x)>& place,
                      KeyNaming keyNaming, bool withDistance, const ClusterCodes& codes);
// The same by the nearest centre of `model`.
void scoreClusterRows(ProcedureContext& ctx, const ClusterModel& model, KeyNaming keyNaming,
                      bool withDistance, const ClusterCodes& codes);
// k-means++ seeds: the first row drawn uniformly, each further one with probability in
// proportion to its squared distance (by `model`'s measure) to the nearest seed so far.
std::vector<std::vector<double>> plusPlusSeeds(const ClusterModel& model,
                                               const std::vector<std::vector<double>>& rows,
                                               std::size_t k, Random& random);

// Lloyd rounds from `model.centres`: each row to its nearest centre (the first of equal ones),
// each centre to the mean of its rows (an emptied one keeps its place), until no assignment
// changes or `maxiter` (at least 1) rounds passed. Leaves the rows' clusters in `assignment` and
// the sizes in `model.sizes`; true when it converged.
bool lloydRounds(ClusterModel& model, const std::vector<std::vector<double>>& rows,
                 std::int64_t maxiter, std::vector<std::size_t>& assignment);

}  // namespace crvsim
