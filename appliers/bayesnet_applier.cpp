/*
 * Scores rows through the stored procedure TBNet_Apply and describes its single prediction column
 * to the base applier. FormOutputNames has to run first, because the data model, the result
 * columns and the remembered outputs all read the name it leaves in predictedFieldName.
 * ResultColumnName supplies the column name both for the CREATE TABLE text and for reading the
 * result back, so the two agree for a given connection.
 */
#include "appliers/bayesnet_applier.h"

#include "frame/setting_keys.h"

BayesnetApplierPeer::BayesnetApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

void BayesnetApplierPeer::FormOutputNames(int scoringGroup) {
    predictedFieldName =
        MakeOutputFieldName("$BN", scoringGroup, GetStringSetting(SettingKeys::TargetField));
}

std::vector<ScoringApplierPeer::OutputField> BayesnetApplierPeer::DataModelFields() const {
    return {{predictedFieldName, GetStringSetting(SettingKeys::TargetStorage)}};
}

std::string BayesnetApplierPeer::ResultColumnName(const CorvaneConnection& conn) const {
    // A target field "Risk" gives "Risk_pred" when noVersion is set and "Risk_PRED" otherwise. The
    // case matters wherever the name is quoted, so other code should call this method instead of
    // building the name itself.
    return GetStringSetting(SettingKeys::TargetField) + (conn.noVersion ? "_pred" : "_PRED");
}

std::string BayesnetApplierPeer::KeyColumn(const CorvaneConnection&) const {
    return GetStringSetting(SettingKeys::IDField);
}

std::vector<ScoringApplierPeer::ResultColumn> BayesnetApplierPeer::ResultColumns(
    const CorvaneConnection& conn) const {
    ResultColumn prediction;
    prediction.column = ResultColumnName(conn);
    prediction.outputName = predictedFieldName;
    // The setting holds the storage as text. BuildOutputTableSQL converts the same setting, so the
    // type read back follows the type the column was created with.
    prediction.storage =
        static_cast<std::uint32_t>(StorageFromName(GetStringSetting(SettingKeys::TargetStorage)));
    return {prediction};
}

std::vector<std::string> BayesnetApplierPeer::RememberedOutputs() const {
    return {predictedFieldName};
}

std::string BayesnetApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("TBNet_Apply", CorvaneConnection::Naming::CorvaneOnBoth));
    // Each name is quoted by its role: table, model name or column. Only the prediction type is
    // passed on just as the setting holds it.
    call.addParameter("intable", db.quoteTableIdentifier(run.inputObject))
        .addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)))
        .addParameter("id", db.quoteColumnIdentifier(run.idField))
        .addParameter("outtable", db.quoteTableIdentifier(run.resultTable))
        .addParameter("type", GetStringSetting(SettingKeys::BN_prediction));
    return call.getText();
}

std::string BayesnetApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                     const std::string& outTable) {
    const std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo(KeyColumn(conn), StorageFromName(GetStringSetting(SettingKeys::IDStorage)),
                         1),
        odbc::ColumnInfo(ResultColumnName(conn),
                         StorageFromName(GetStringSetting(SettingKeys::TargetStorage)), 1),
    };
    return conn.connection.createTableSQL(outTable, columns);
}
