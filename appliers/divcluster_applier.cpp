#include "appliers/divcluster_applier.h"

#include "frame/setting_keys.h"

namespace {
constexpr std::uint32_t kIntegerStorage = 1;
constexpr std::uint32_t kRealStorage = 2;
constexpr const char* kLabel = "Div-Cluster";
}  // namespace

DivClusterApplierPeer::DivClusterApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

void DivClusterApplierPeer::FormOutputNames(int scoringGroup) {
    clusterFieldName = MakeOutputFieldName("$DC", scoringGroup, kLabel);
    distanceFieldName = MakeOutputFieldName("$DCD", scoringGroup, kLabel);
}

std::vector<ScoringApplierPeer::OutputField> DivClusterApplierPeer::DataModelFields() const {
    return {{clusterFieldName, XMLEntities::Integer}, {distanceFieldName, XMLEntities::Real}};
}

std::vector<ScoringApplierPeer::ResultColumn> DivClusterApplierPeer::ResultColumns(
    const CorvaneConnection&) const {
    ResultColumn cluster;
    cluster.column = "CLUSTER_ID";
    cluster.outputName = clusterFieldName;
    cluster.storage = kIntegerStorage;
    ResultColumn distance;
    distance.column = "DISTANCE";
    distance.outputName = distanceFieldName;
    distance.storage = kRealStorage;
    return {cluster, distance};
}

std::vector<std::string> DivClusterApplierPeer::RememberedOutputs() const {
    return {clusterFieldName, distanceFieldName};
}

std::string DivClusterApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_DIVCLUSTER", CorvaneConnection::Naming::CorvaneOnBoth));
    // Distance and level are written as call values, so neither can add a parameter.
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(run.inputObject))
        .addParameter("outtable", db.quoteTableIdentifier(run.resultTable))
        .addParameter("id", db.quoteColumnIdentifier(run.idField))
        .addParameter("distance", GetStringSetting(SettingKeys::KM_distanceMeasure))
        .addParameter("level", GetStringSetting(SettingKeys::DC_level));
    return call.getText();
}

std::string DivClusterApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                       const std::string& outTable) {
    const int keyStorage = StorageFromName(GetStringSetting(SettingKeys::IDStorage));
    const std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo(KeyColumn(conn), keyStorage, 1),
        odbc::ColumnInfo("CLUSTER_ID", static_cast<int>(kIntegerStorage), 0),
        odbc::ColumnInfo("DISTANCE", static_cast<int>(kRealStorage), 0),
    };
    return conn.connection.createTableSQL(outTable, columns);
}
