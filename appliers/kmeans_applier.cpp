#include "appliers/kmeans_applier.h"

#include "frame/messages.h"
#include "frame/setting_keys.h"

namespace {
constexpr std::uint32_t kIntegerStorage = 1;
constexpr std::uint32_t kRealStorage = 2;
}  // namespace

KMeansApplierPeer::KMeansApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

void KMeansApplierPeer::FormOutputNames(int scoringGroup) {
    clusterFieldName = MakeOutputFieldName("$KM", scoringGroup, "K-Means");
    distanceFieldName = MakeOutputFieldName("$KMD", scoringGroup, "K-Means");
}

std::vector<ScoringApplierPeer::OutputField> KMeansApplierPeer::DataModelFields() const {
    return {{clusterFieldName, XMLEntities::Integer}, {distanceFieldName, XMLEntities::Real}};
}

std::vector<ScoringApplierPeer::ResultColumn> KMeansApplierPeer::ResultColumns(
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

std::vector<std::string> KMeansApplierPeer::RememberedOutputs() const {
    return {clusterFieldName, distanceFieldName};
}

std::string KMeansApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_KMEANS", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)));
    call.addParameter("intable", db.quoteTableIdentifier(run.inputObject));
    call.addParameter("outtable", db.quoteTableIdentifier(run.resultTable));
    call.addParameter("id", db.quoteColumnIdentifier(run.idField));
    const std::string distance = GetStringSetting(SettingKeys::KM_distanceMeasure);
    // Only the old package takes a distance at scoring; the others score with the model's.
    if (conn.noVersion)
        call.addParameter("distance", db.quoteNameIdentifier(distance));
    if (conn.isLomba && !distance.empty()) {
        int ownStatus = 0;
        CollectMsgs(Msg::Warning, Msg::KMeansDistanceIgnored, {""}, &ownStatus);
    }
    return call.getText();
}

std::string KMeansApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                   const std::string& outTable) {
    const int keyStorage = StorageFromName(GetStringSetting(SettingKeys::IDStorage));
    const std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo(KeyColumn(conn), keyStorage, 1),
        odbc::ColumnInfo("CLUSTER_ID", static_cast<int>(kIntegerStorage), 0),
        odbc::ColumnInfo("DISTANCE", static_cast<int>(kRealStorage), 0),
    };
    return conn.connection.createTableSQL(outTable, columns);
}
