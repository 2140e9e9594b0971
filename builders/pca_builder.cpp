/*
 * Trains a principal component model in the database through one stored-procedure call. The shared
 * build sequence is entered from ExecuteStep, and BuildModel passes on the input table and
 * collector from the build state. The call's result is returned unchanged, and no model is read
 * back.
 */
#include "builders/pca_builder.h"

#include "frame/setting_keys.h"

unsigned PCABuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

unsigned PCABuilderPeer::BuildModel(BuildState& build) {
    return CallBuildProcedure(connection, build.inputTable, build.collector);
}

// The procedure makes no table of the build's own, so nothing further is
// registered with the collector.
unsigned PCABuilderPeer::CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                            odbc::GarbageCollector&) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PCA", CorvaneConnection::Naming::ByKind));
    // There is no target parameter, as principal components are found without one. The three
    // switches are sent whether on or off, so the procedure's own defaults for them do not come
    // into play.
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("centerData", SwitchText(GetBoolSetting(SettingKeys::PCA_centerData)))
        .addParameter("scaleData", SwitchText(GetBoolSetting(SettingKeys::PCA_scaleData)))
        .addParameter("forceEigensolve",
                      SwitchText(GetBoolSetting(SettingKeys::PCA_forceEigensolve)));
    return RunBuildCall(conn, call.getText());
}
