/*
 * Trains a linear regression in the database through one stored-procedure call. BuildModel first
 * picks the string columns out of the build's column list and joins them into one text, then
 * passes that text and the input table to the call. No model is read back here, so the call's
 * result ends the build.
 */
#include "builders/lineregression_builder.h"

#include "frame/setting_keys.h"

unsigned LineregressionBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress,
                                                int* status) {
    return RunBuildSequence(input, progress, status);
}

unsigned LineregressionBuilderPeer::BuildModel(BuildState& build) {
    return CallBuildProcedure(connection, build.inputTable,
                              MakeNominalColumnList(connection, build.columns));
}

std::string LineregressionBuilderPeer::MakeNominalColumnList(
    CorvaneConnection& conn, std::vector<odbc::ColumnInfo> columns) {
    std::string list;
    for (const odbc::ColumnInfo& column : columns) {
        // Storage alone decides, not the measure: a category coded as numbers is not listed. Of
        // the columns a (string), b (real) and c (string), the list holds the quoted a and c with
        // ";" between them.
        if (column.storage != odbc::StorageString) {
            continue;
        }
        if (!list.empty()) {
            list += ";";
        }
        list += conn.connection.quoteColumnIdentifier(column.name);
    }
    return list;
}

unsigned LineregressionBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                                       const std::string& inputTable,
                                                       const std::string& nominalColumns) {
    odbc::Connection& db = conn.connection;
    // The old package names two parameters differently.
    const bool old = conn.noVersion;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("LINEAR_REGRESSION", CorvaneConnection::Naming::ByKind));
    // Without string columns the parameter is left out entirely instead of being sent empty.
    if (!nominalColumns.empty()) {
        call.addParameter(old ? "nominalCols" : "incolumn", nominalColumns);
    }
    // Only the nominal-column and intercept parameters change their names with the package; the
    // others are sent under the same name to both. A new parameter that the old package calls
    // something else needs the same choice on `old`.
    call.addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)))
        // The model name is quoted as a column, as the applier quotes it.
        .addParameter("model", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter(old ? "includeIntercept" : "intercept",
                      SwitchText(GetBoolSetting(SettingKeys::LR_includeIntercept)))
        .addParameter("calculateDiagnostics",
                      SwitchText(GetBoolSetting(SettingKeys::LR_calculateDiagnostics)))
        .addParameter("useSVDSolver", SwitchText(GetBoolSetting(SettingKeys::LR_useSVDSolver)));
    return RunBuildCall(conn, call.getText());
}
