#include "appliers/twostep_applier.h"

#include "frame/setting_keys.h"

namespace {
constexpr std::uint32_t kIntegerStorage = 1;
constexpr std::uint32_t kRealStorage = 2;
}  // namespace

TwostepApplierPeer::TwostepApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

void TwostepApplierPeer::FormOutputNames(int scoringGroup) {
    clusterFieldName = MakeOutputFieldName("$TS", scoringGroup, "Twostep");
    distanceFieldName = MakeOutputFieldName("$TSP", scoringGroup, "Twostep");
}

std::vector<ScoringApplierPeer::OutputField> TwostepApplierPeer::DataModelFields() const {
    return {{clusterFieldName, XMLEntities::Integer}, {distanceFieldName, XMLEntities::Real}};
}

std::string TwostepApplierPeer::KeyColumn(const CorvaneConnection& conn) const {
    return conn.isLomba ? GetStringSetting(SettingKeys::IDField) : "ID";
}

std::vector<ScoringApplierPeer::ResultColumn> TwostepApplierPeer::ResultColumns(
    const CorvaneConnection& conn) const {
    ResultColumn cluster;
    cluster.column = "CLUSTER_ID";
    cluster.outputName = clusterFieldName;
    cluster.storage = kIntegerStorage;
    ResultColumn distance;
    distance.column = "DISTANCE";
    distance.outputName = distanceFieldName;
    distance.storage = kRealStorage;
    if (conn.isLomba) {
        // The data model declares the distance field, so the generated statement names it too.
        distance.expression = "NULL";
    }
    return {cluster, distance};
}

std::vector<std::string> TwostepApplierPeer::RememberedOutputs() const {
    return {clusterFieldName, distanceFieldName};
}

InputForm TwostepApplierPeer::InputObjectForm(const CorvaneConnection& conn) const {
    return conn.isLomba ? InputForm::Table : InputForm::View;
}

std::string TwostepApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_TWOSTEP", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(run.inputObject))
        .addParameter("outtable", db.quoteTableIdentifier(run.resultTable))
        .addParameter("id", db.quoteColumnIdentifier(run.idField));
    return call.getText();
}

std::string TwostepApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                    const std::string& outTable) {
    const int keyStorage = StorageFromName(GetStringSetting(SettingKeys::IDStorage));
    std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo(KeyColumn(conn), keyStorage, 1),
        odbc::ColumnInfo("CLUSTER_ID", static_cast<int>(kIntegerStorage), 0),
    };
    if (!conn.isLomba) {
        columns.emplace_back("DISTANCE", static_cast<int>(kRealStorage), 0);
    }
    return conn.connection.createTableSQL(outTable, columns);
}
