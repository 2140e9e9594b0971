/*
 * Scores rows with a stored regression tree and describes the predicted value and, on request, its
 * variance. FormOutputNames has to run before the data model, the result columns or the remembered
 * outputs are asked for, since they read the names it sets. The variance switch is tested
 * separately in each method, so the call, the table layout and the selected columns match only
 * while the setting stays the same during a run.
 */
#include "appliers/regtree_applier.h"

#include "frame/procedure_text.h"
#include "frame/setting_keys.h"

namespace {
constexpr std::uint32_t kRealStorage = 2;
// The result table's column names.
const std::string kIdColumn = "ID";
// Holds the predicted value, although this is a regression and the name says class.
const std::string kClassColumn = "CLASS";
const std::string kVarColumn = "VAR";
}  // namespace

RegtreeApplierPeer::RegtreeApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

std::uint32_t RegtreeApplierPeer::Storage(const std::string& key) const {
    return static_cast<std::uint32_t>(StorageFromName(GetStringSetting(key)));
}

bool RegtreeApplierPeer::Variance() const {
    return GetBoolSetting(SettingKeys::RT_computeVariance);
}

void RegtreeApplierPeer::FormOutputNames(int scoringGroup) {
    const std::string target = GetStringSetting(SettingKeys::TargetField);
    predictedFieldName = MakeOutputFieldName("$I", scoringGroup, target);
    // Without the switch the variance's name keeps what it held.
    if (Variance()) {
        varianceFieldName = MakeOutputFieldName("$IV", scoringGroup, target);
    }
}

// Value first, then variance, in the same order as ResultColumns.
std::vector<ScoringApplierPeer::OutputField> RegtreeApplierPeer::DataModelFields() const {
    std::vector<OutputField> fields = {
        {predictedFieldName, GetStringSetting(SettingKeys::TargetStorage)}};
    if (Variance()) {
        fields.push_back({varianceFieldName, XMLEntities::Real});
    }
    return fields;
}

std::vector<ScoringApplierPeer::ResultColumn> RegtreeApplierPeer::ResultColumns(
    const CorvaneConnection&) const {
    std::vector<ResultColumn> columns;
    ResultColumn predicted;
    predicted.column = kClassColumn;
    predicted.outputName = predictedFieldName;
    // The prediction takes the target field's own storage, while the variance is real whatever the
    // target is.
    predicted.storage = Storage(SettingKeys::TargetStorage);
    columns.push_back(predicted);
    if (Variance()) {
        ResultColumn variance;
        variance.column = kVarColumn;
        variance.outputName = varianceFieldName;
        variance.storage = kRealStorage;
        columns.push_back(variance);
    }
    return columns;
}

std::vector<std::string> RegtreeApplierPeer::RememberedOutputs() const {
    // The variance name is returned with the switch off too; it is empty if it was never formed.
    return {predictedFieldName, varianceFieldName};
}

std::string RegtreeApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_REGTREE", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)));
    call.addParameter("intable", db.quoteTableIdentifier(run.inputObject));
    call.addParameter("id", db.quoteColumnIdentifier(run.idField));
    call.addParameter("outtable", db.quoteTableIdentifier(run.resultTable));
    // Sent in both cases, as on or off text, unlike an optional parameter that is left out. The
    // VAR column in BuildOutputTableSQL hangs on the same switch.
    call.addParameter("var", SwitchText(Variance()));
    return call.getText();
}

std::string RegtreeApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                    const std::string& outTable) {
    // ResultColumns selects CLASS and VAR through the same constants, so a rename there reaches
    // both the table and the selects.
    std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo(kIdColumn, Storage(SettingKeys::IDStorage), 1),
        odbc::ColumnInfo(kClassColumn, Storage(SettingKeys::TargetStorage), 0),
    };
    if (Variance()) {
        columns.emplace_back(kVarColumn, kRealStorage, 0);
    }
    return conn.connection.createTableSQL(outTable, columns);
}
