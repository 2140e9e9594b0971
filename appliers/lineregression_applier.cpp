/*
 * Scores rows with PREDICT_LINEAR_REGRESSION and reads back one real-valued prediction.
 * FormOutputNames stores the target's name as well as the output name, and both the result table
 * and the column description take their prediction column from that stored target. It therefore
 * has to run before either of them is built.
 */
#include "appliers/lineregression_applier.h"

#include "frame/setting_keys.h"

namespace {
constexpr std::uint32_t kRealStorage = 2;
}

LineregressionApplierPeer::LineregressionApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

void LineregressionApplierPeer::FormOutputNames(int scoringGroup) {
    // Kept as a member because the result column bears the target's own name; an empty value here
    // would leave that column unnamed.
    targetFieldName = GetStringSetting(SettingKeys::TargetField);
    predictedFieldName = MakeOutputFieldName("$LR", scoringGroup, targetFieldName);
}

std::vector<ScoringApplierPeer::OutputField> LineregressionApplierPeer::DataModelFields() const {
    // Real whatever the target's storage is: "TargetStorage" is not consulted here, and the column
    // description and the table use kRealStorage to match.
    return {{predictedFieldName, XMLEntities::Real}};
}

std::string LineregressionApplierPeer::KeyColumn(const CorvaneConnection& conn) const {
    // With an "IDField" of "CUST" the key column is CUST on the Lomba kind and ID on the other.
    return conn.isLomba ? GetStringSetting(SettingKeys::IDField) : std::string("ID");
}

std::vector<ScoringApplierPeer::ResultColumn> LineregressionApplierPeer::ResultColumns(
    const CorvaneConnection&) const {
    ResultColumn prediction;
    // The column in the result table has the target's name, while the stream sees the name formed
    // with the "$LR" prefix.
    prediction.column = targetFieldName;
    prediction.outputName = predictedFieldName;
    prediction.storage = kRealStorage;
    prediction.namedOnExecution = true;
    return {prediction};
}

std::vector<std::string> LineregressionApplierPeer::RememberedOutputs() const {
    return {predictedFieldName};
}

std::string LineregressionApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    // Prefix by kind.
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_LINEAR_REGRESSION", CorvaneConnection::Naming::ByKind));
    // The model name goes in as a column identifier, as the builder passes it.
    call.addParameter("model", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::tableName)));
    call.addParameter("intable", db.quoteTableIdentifier(run.inputObject));
    call.addParameter("id", db.quoteColumnIdentifier(run.idField));
    call.addParameter("outtable", db.quoteTableIdentifier(run.resultTable));
    return call.getText();
}

std::string LineregressionApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                           const std::string& outTable) {
    const int keyStorage = StorageFromName(GetStringSetting(SettingKeys::IDStorage));
    // The key goes through KeyColumn so that its name follows the connection's kind. Its storage
    // comes from "IDStorage" on both kinds.
    const std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo(KeyColumn(conn), keyStorage, 1),
        odbc::ColumnInfo(targetFieldName, static_cast<int>(kRealStorage), 0),
    };
    return conn.connection.createTableSQL(outTable, columns);
}
