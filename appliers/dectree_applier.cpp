/*
 * Scores rows with PREDICT_DECTREE, which delivers a class and, if asked, its probability. One
 * boolean setting decides whether the probability exists, and it is consulted separately for the
 * output names, the data model, the result columns, the call and the result table. These places
 * must agree, so the setting has to stay the same from FormOutputNames until the results are read.
 */
#include "appliers/dectree_applier.h"

#include "frame/procedure_text.h"
#include "frame/setting_keys.h"

namespace {
constexpr std::uint32_t kRealStorage = 2;
}

DectreeApplierPeer::DectreeApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

std::uint32_t DectreeApplierPeer::Storage(const std::string& key) const {
    return static_cast<std::uint32_t>(StorageFromName(GetStringSetting(key)));
}

// Turning the setting on after FormOutputNames has run would make ResultColumns describe PROB with
// an empty or earlier output name.
bool DectreeApplierPeer::Probabilities() const {
    return GetBoolSetting(SettingKeys::DT_computeAssignedClassProbabilities);
}

void DectreeApplierPeer::FormOutputNames(int scoringGroup) {
    const std::string target = GetStringSetting(SettingKeys::TargetField);
    predictedFieldName = MakeOutputFieldName("$I", scoringGroup, target);
    // Without the switch the probability's name keeps what it held.
    if (Probabilities()) {
        probabilityFieldName = MakeOutputFieldName("$IP", scoringGroup, target);
    }
}

std::vector<ScoringApplierPeer::OutputField> DectreeApplierPeer::DataModelFields() const {
    std::vector<OutputField> fields = {
        {predictedFieldName, GetStringSetting(SettingKeys::TargetStorage)}};
    // With the switch off the model gains one field, with it on two, and the class comes first as
    // it does in ResultColumns.
    if (Probabilities()) {
        fields.push_back({probabilityFieldName, XMLEntities::Real});
    }
    return fields;
}

std::vector<ScoringApplierPeer::ResultColumn> DectreeApplierPeer::ResultColumns(
    const CorvaneConnection&) const {
    std::vector<ResultColumn> columns;
    ResultColumn predicted;
    // CLASS, like PROB below, is a fixed name that must match the column made in
    // BuildOutputTableSQL; the target's own name appears just in the output field.
    predicted.column = "CLASS";
    predicted.outputName = predictedFieldName;
    predicted.storage = Storage(SettingKeys::TargetStorage);
    columns.push_back(predicted);
    if (Probabilities()) {
        ResultColumn probability;
        probability.column = "PROB";
        probability.outputName = probabilityFieldName;
        probability.storage = kRealStorage;
        columns.push_back(probability);
    }
    return columns;
}

std::vector<std::string> DectreeApplierPeer::RememberedOutputs() const {
    // Both names are handed over whatever the switch says. The second is empty as long as
    // FormOutputNames has not run with the switch on.
    return {predictedFieldName, probabilityFieldName};
}

InputForm DectreeApplierPeer::InputObjectForm(const CorvaneConnection&) const {
    return DeterministicForm(GetBoolSetting(SettingKeys::DT_useDeterministicData));
}

std::string DectreeApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_DECTREE", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)));
    call.addParameter("intable", db.quoteTableIdentifier(run.inputObject));
    call.addParameter("id", db.quoteColumnIdentifier(run.idField));
    call.addParameter("outtable", db.quoteTableIdentifier(run.resultTable));
    // Sent in both states, not just when on, so the call states explicitly whether a probability
    // is wanted.
    call.addParameter("prob", SwitchText(Probabilities()));
    return call.getText();
}

std::string DectreeApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                    const std::string& outTable) {
    // The key column is literally "ID" whatever the input calls its key; the input's own key name
    // goes into the call through run.idField.
    std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo("ID", Storage(SettingKeys::IDStorage), 1),
        odbc::ColumnInfo("CLASS", Storage(SettingKeys::TargetStorage), 1),
    };
    if (Probabilities()) {
        columns.emplace_back("PROB", kRealStorage, 0);
    }
    return conn.connection.createTableSQL(outTable, columns);
}
