/*
 * Learns the network with one stored procedure call inside the common build sequence. The column
 * adjustment edits the list held in the build state, and the model step later turns that same list
 * into the procedure's column argument. An input table must therefore be in place before the model
 * step runs.
 */
#include "builders/bayesnet_builder.h"

#include "frame/setting_keys.h"
#include "frame/status.h"

unsigned BayesnetBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

unsigned BayesnetBuilderPeer::AdjustColumnList(BuildState& build) {
    // Only the first column is compared: an ID field further on stays a variable.
    if (!build.columns.empty() &&
        build.columns.front().name == GetStringSetting(SettingKeys::IDField)) {
        // The list is changed in place, so BuildModel no longer sees the ID column.
        build.columns.erase(build.columns.begin());
    }
    return Status::Ok;
}

unsigned BayesnetBuilderPeer::BuildModel(BuildState& build) {
    return CallBuildProcedure(connection, build.inputTable, build.columns);
}

unsigned BayesnetBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                                 const std::string& inputTable,
                                                 const std::vector<odbc::ColumnInfo>& columns) {
    odbc::Connection& db = conn.connection;
    std::string list;
    for (const odbc::ColumnInfo& column : columns) {
        // The separator goes before each name but the first: columns A and B give quoted A, a
        // semicolon, quoted B, with none trailing.
        if (!list.empty()) {
            list += ";";
        }
        list += db.quoteColumnIdentifier(column.name);
    }
    // Both start at 0, so the call has defined values even if a lookup leaves them untouched.
    int baseidx = 0;
    int samplesize = 0;
    settings.GetSettingValByName(SettingKeys::BN_baseidx, baseidx);
    settings.GetSettingValByName(SettingKeys::BN_samplesize, samplesize);
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("TBNet_Grow", CorvaneConnection::Naming::CorvaneOnBoth));
    call.addParameter("intable", db.quoteTableIdentifier(inputTable))
        // The old package names the list varlist; the list goes also when empty.
        .addParameter(conn.noVersion ? "varlist" : "incolumn", list)
        .addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("baseidx", baseidx)
        .addParameter("samplesize", samplesize)
        .addParameter("talk", SwitchText(GetBoolSetting(SettingKeys::BN_additionalInfo)));
    return RunBuildCall(conn, call.getText());
}
