/*
 * Scores rows with PREDICT_GLM and reads one prediction back from a result table made of the key
 * and PRED. FormOutputNames stores the output name that the data model, the result columns and the
 * remembered outputs later use, so it comes first. The storage of the prediction is taken from the
 * same setting when the table is defined and when the column is described.
 */
#include "appliers/glm_applier.h"

#include "frame/setting_keys.h"

// Shared by ResultColumns and BuildOutputTableSQL, so the column cannot be renamed in one and
// missed in the other. As a static std::string it should not be read from static initialisers of
// other source files, whose order is not fixed.
const std::string GLMApplierPeer::kPredictionColumn = "PRED";

GLMApplierPeer::GLMApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

void GLMApplierPeer::FormOutputNames(int scoringGroup) {
    predictedFieldName =
        MakeOutputFieldName("$GLM", scoringGroup, GetStringSetting(SettingKeys::TargetField));
}

std::vector<ScoringApplierPeer::OutputField> GLMApplierPeer::DataModelFields() const {
    // The storage text as the settings hold it (empty when absent).
    return {{predictedFieldName, GetStringSetting(SettingKeys::TargetStorage)}};
}

std::string GLMApplierPeer::KeyColumn(const CorvaneConnection&) const {
    // The created table uses this name for its key, so with an "IDField" of "CUST" the result
    // table has the columns CUST and PRED.
    return GetStringSetting(SettingKeys::IDField);
}

std::vector<ScoringApplierPeer::ResultColumn> GLMApplierPeer::ResultColumns(
    const CorvaneConnection&) const {
    ResultColumn prediction;
    prediction.column = kPredictionColumn;
    prediction.outputName = predictedFieldName;
    prediction.storage =
        static_cast<std::uint32_t>(StorageFromName(GetStringSetting(SettingKeys::TargetStorage)));
    prediction.namedOnExecution = true;
    return {prediction};
}

std::vector<std::string> GLMApplierPeer::RememberedOutputs() const {
    return {predictedFieldName};
}

InputForm GLMApplierPeer::InputObjectForm(const CorvaneConnection&) const {
    // Fixed for this applier: no setting is consulted, unlike the decision tree, where
    // "useDeterministicData" takes part in the choice.
    return InputForm::ViewOnCorvane;
}

std::string GLMApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    // Upper case on both kinds.
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_GLM", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)));
    call.addParameter("intable", db.quoteTableIdentifier(run.inputObject));
    call.addParameter("id", db.quoteColumnIdentifier(run.idField));
    call.addParameter("outtable", db.quoteTableIdentifier(run.resultTable));
    return call.getText();
}

std::string GLMApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                const std::string& outTable) {
    const std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo(KeyColumn(conn), StorageFromName(GetStringSetting(SettingKeys::IDStorage)),
                         1),
        odbc::ColumnInfo(kPredictionColumn,
                         StorageFromName(GetStringSetting(SettingKeys::TargetStorage)), 1),
    };
    return conn.connection.createTableSQL(outTable, columns);
}
