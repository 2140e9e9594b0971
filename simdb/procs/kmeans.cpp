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

std::int64_t PositiveInteger(const Parameters& params, const char* name) {
    const std::int64_t v = params.integer(name);
    if (v < 1)
        throw SqlError("22023",
                       "parameter '" + std::string(name) + "' must be at least 1, not " +
                           std::to_string(v),
                       kBadParameter);
    return v;
}

// True when per-cluster statistics are asked for; refuses an unknown value.
bool WantsStatistics(const std::string& value, Kind kind) {
    std::string s;
    for (char c : value)
        s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (s.empty() || s == "none")
        return false;
    if (s == "all")
        return true;
    if (kind == Kind::Lomba && s.rfind("values:", 0) == 0) {
        const std::string n = s.substr(7);
        char* end = nullptr;
        const long long count = std::strtoll(n.c_str(), &end, 10);
        if (!n.empty() && *end == '\0' && count >= 1)
            return true;
    }
    throw SqlError("22023", "parameter 'statistics': unknown value " + quoteLiteral(value),
                   kBadParameter);
}

void KMeans(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);
    const std::string modelName = params.identifier("model");
    const std::string inTable = params.identifier("intable");
    const std::string outTable = params.identifier("outtable");
    if (modelName.empty())
        throw SqlError("22023", "parameter 'model' is empty", kBadParameter);
    if (modelExists(db, modelName))
        throw SqlError("42S01", "model " + quoteIdentifier(modelName) + " already exists",
                       kModelExists);
    const std::vector<TableColumn> columns = tableColumns(db, inTable, kNoTable);
    if (outTable.empty() || tableExists(db, outTable))
        throw SqlError("42S01", "parameter 'outtable': table " + quoteIdentifier(outTable) +
                                    " already exists or is not named",
                       kOutputExists);

    ClusterModel model;
    model.name = modelName;
    model.algorithm = kAlgorithm;
    model.clusterTable = clusterTableForm(ctx.kind(), ctx.version(), modelName);
    if (tableExists(db, model.clusterTable.table))
        throw SqlError("42S01", "table " + quoteIdentifier(model.clusterTable.table) +
                                    " of model " + quoteIdentifier(modelName) + " already exists",
                       kModelExists);
    const TableColumn& key = findColumn(columns, params.identifier("id"), "id", kNoColumn);
    model.idColumn = key.name;
    model.distance =
        parseClusterDistance(params.optionalText("distance").value_or(""), "distance",
                             kBadParameter);
    if (ctx.kind() == Kind::Lomba && model.distance != ClusterDistance::Euclidean)
        throw SqlError("22023", "parameter 'distance': only euclidean is offered",
                       kBadParameter);
    for (const TableColumn& column : columns)
        if (column.name != model.idColumn)
            model.columns.push_back(column.name);
    if (model.columns.empty())
        throw SqlError("22023", "parameter 'intable': no input column besides the id column",
                       kBadParameter);
    const auto k = static_cast<std::size_t>(PositiveInteger(params, "k"));
    const std::int64_t maxiter = PositiveInteger(params, "maxiter");
    const std::int64_t seed = params.integer("randseed");
    const bool statistics =
        WantsStatistics(params.optionalText("statistics").value_or(""), ctx.kind());
    const bool byId = params.optionalBoolean("idbased").value_or(false);

    const ClusterRows rows =
        readClusterRows(db, inTable, model.idColumn, model.columns, byId, kNotNumeric);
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

    createTable(db, outTable,
                {{model.idColumn, key.type}, {"CLUSTER_ID", "INTEGER"}, {"DISTANCE", "DOUBLE"}});
    Statement insert = insertInto(db, outTable, 3);
    for (std::size_t r = 0; r < n; ++r) {
        insert.reset();
        insert.bind(1, rows.keys[r])
            .bind(2, static_cast<std::int64_t>(assignment[r] + 1))
            .bind(3, model.distanceTo(rows.values[r], assignment[r]))
            .step();
    }
    std::vector<std::string> extra;
    if (statistics) {
        extra.push_back(modelTableName(modelName, "STATISTICS"));
        writeClusterStatistics(db, extra.back(), model, rows.values, assignment);
    }
    saveClusterModel(db, model, ctx.user(), extra);
}

void PredictKMeans(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ClusterModel model =
        requireClusterModel(db, params.identifier("model"), kAlgorithm, kNoModel);
    const std::string inTable = params.identifier("intable");
    const std::string outTable = params.identifier("outtable");
    const std::vector<TableColumn> inputs = tableColumns(db, inTable, kNoTable);
    if (outTable.empty() || tableExists(db, outTable))
        throw SqlError("42S01", "parameter 'outtable': table " + quoteIdentifier(outTable) +
                                    " already exists or is not named",
                       kOutputExists);
    const std::string distance = params.optionalText("distance").value_or("");
    if (!distance.empty()) {
        const ClusterDistance d = parseClusterDistance(distance, "distance", kBadParameter);
        if (d == ClusterDistance::Mahalanobis && model.distance != d)
            throw SqlError("22023",
                           "parameter 'distance': mahalanobis needs a model trained with it",
                           kBadParameter);
        model.distance = d;
    }
    const TableColumn& key = findColumn(inputs, params.identifier("id"), "id", kNoColumn);
    std::string select = quoteIdentifier(key.name);
    for (const std::string& column : model.columns)
        select += ", " + quoteIdentifier(findColumn(inputs, column, "model", kNoColumn).name);
    createTable(db, outTable, {{"ID", key.type}, {"CLUSTER_ID", "INTEGER"}, {"DISTANCE", "DOUBLE"}});
    Statement rows(db, "SELECT " + select + " FROM " + quoteIdentifier(inTable));
    Statement insert = insertInto(db, outTable, 3);
    std::vector<double> x(model.columns.size());
    while (rows.step()) {
        bool complete = true;
        for (std::size_t j = 0; j < x.size(); ++j) {
            const std::optional<double> v =
                numericValue(rows.get(), static_cast<int>(j) + 1, model.columns[j], kNotNumeric);
            if (!v)
                complete = false;
            else
                x[j] = *v;
        }
        insert.reset();
        insert.bind(1, rows.value(0));
        if (complete) {
            const auto [cluster, d] = model.nearest(x);
            insert.bind(2, static_cast<std::int64_t>(cluster + 1)).bind(3, d);
        } else {
            insert.bindNull(2).bindNull(3);
        }
        insert.step();
    }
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
    std::vector<ParameterSpec> specs = {{"model", Need::Required},   {"intable", Need::Required},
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
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"outtable", Need::Required},
                   {"id", Need::Required},
                   {"distance", Need::Optional}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = OldPackage,
    .run = PredictKMeans,
});
const Registrar kPredict({
    .names = {{"crv..PREDICT_KMEANS", Kinds::Corvane}, {"TELM.PREDICT_KMEANS", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"outtable", Need::Required},
                   {"id", Need::Required}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = nullptr,
    .run = PredictKMeans,
});

const ModelFormsRegistrar kForms({
    .algorithm = kAlgorithm,
    .print = {},
    .pmml = [](ProcedureContext& ctx, const std::string& name) {
        return clusterPmml(requireClusterModel(ctx.db(), name, kAlgorithm, kNoModel));
    },
});

}  // namespace
}  // namespace crvsim
