/*
 * Holds what the clustering appliers have in common: two named output fields, the table their
 * results land in, and the opening parameters of the scoring call. A derived applier passes its
 * prefixes and label to the constructor, then extends the helper returned by PredictCall and takes
 * the text from it. FormOutputNames must run before the fields or columns are asked for, since
 * they read the two names it stores. HasDistanceColumn steers both the table definition and the
 * column description, so overriding it changes them together.
 */
#include "appliers/cluster_applier.h"

#include "frame/setting_keys.h"

namespace {
// These codes pair with XMLEntities::Integer and XMLEntities::Real in DataModelFields, so a change
// of type has to be made in both places.
constexpr std::uint32_t kIntegerStorage = 1;
constexpr std::uint32_t kRealStorage = 2;
}  // namespace

// The three texts are kept as bare pointers, not copied, so they must outlive the applier. The
// string literals passed by the derived appliers do.
ClusterApplierPeer::ClusterApplierPeer(QXContext* context, QXHost* host,
                                       const char* clusterPrefix, const char* distancePrefix,
                                       const char* label)
    : ScoringApplierPeer(context, host),
      clusterPrefix(clusterPrefix),
      distancePrefix(distancePrefix),
      label(label) {}

void ClusterApplierPeer::FormOutputNames(int scoringGroup) {
    // The label stands where the predicting appliers put the target field, as no target is
    // involved here.
    clusterFieldName = MakeOutputFieldName(clusterPrefix, scoringGroup, label);
    distanceFieldName = MakeOutputFieldName(distancePrefix, scoringGroup, label);
}

std::vector<ScoringApplierPeer::OutputField> ClusterApplierPeer::DataModelFields() const {
    return {{clusterFieldName, XMLEntities::Integer}, {distanceFieldName, XMLEntities::Real}};
}

bool ClusterApplierPeer::HasDistanceColumn(const CorvaneConnection&) const {
    return true;
}

std::vector<ScoringApplierPeer::ResultColumn> ClusterApplierPeer::ResultColumns(
    const CorvaneConnection& conn) const {
    ResultColumn cluster;
    cluster.column = "CLUSTER_ID";
    cluster.outputName = clusterFieldName;
    cluster.storage = kIntegerStorage;
    ResultColumn distance;
    distance.column = "DISTANCE";
    distance.outputName = distanceFieldName;
    distance.storage = kRealStorage;
    if (!HasDistanceColumn(conn)) {
        // The data model declares the distance field, so the generated statement names it too.
        distance.expression = "NULL";
    }
    return {cluster, distance};
}

// Returned by value and not yet turned into text, so that a derived applier can append its own
// parameters before calling getText.
odbc::StoredProcedureSQLHelper ClusterApplierPeer::PredictCall(
    ScoringRun& run, const char* procedure, CorvaneConnection::Naming naming) const {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(conn.ProcedureName(procedure, naming));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(run.inputObject))
        .addParameter("outtable", db.quoteTableIdentifier(run.resultTable))
        .addParameter("id", db.quoteColumnIdentifier(run.idField));
    return call;
}

std::vector<std::string> ClusterApplierPeer::RememberedOutputs() const {
    return {clusterFieldName, distanceFieldName};
}

std::string ClusterApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                    const std::string& outTable) {
    const int keyStorage = StorageFromName(GetStringSetting(SettingKeys::IDStorage));
    std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo(KeyColumn(conn), keyStorage, 1),
        odbc::ColumnInfo("CLUSTER_ID", static_cast<int>(kIntegerStorage), 0),
    };
    // The same test as in ResultColumns. When it is false the table has just the key and
    // CLUSTER_ID, and DISTANCE must not be read from it.
    if (HasDistanceColumn(conn)) {
        columns.emplace_back("DISTANCE", static_cast<int>(kRealStorage), 0);
    }
    return conn.connection.createTableSQL(outTable, columns);
}
