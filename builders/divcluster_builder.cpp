/*
 * Trains a top-down clustering model by turning the step's settings into one stored-procedure call
 * and running it in the database. Input given as SQL is first wrapped in a view under a fresh
 * unique name, while record input takes the base class's route. The build procedure then reads
 * whatever table name it is handed, so it does not need to know which route was taken.
 */
#include "builders/divcluster_builder.h"

#include "frame/setting_keys.h"

unsigned DivClusterBuilderPeer::CreateInputView(CorvaneConnection& conn,
                                                odbc::GarbageCollector& collector,
                                                const std::vector<odbc::ColumnInfo>& columns,
                                                const std::string& viewName) {
    return MaterializeInputView(conn, collector, columns, viewName, InputForm::View);
}

unsigned DivClusterBuilderPeer::BringInput(BuildState& build) {
    if (inputAsRecords) {
        return CorvaneBuilderPeer::BringInput(build);
    }
    // The name goes into the build state before the view exists, because CreateInputView is given
    // it from there; it stays set even when the creation returns nonzero.
    build.inputTable = connection.connection.getUniqueViewName();
    return CreateInputView(connection, build.collector, build.columns, build.inputTable);
}

unsigned DivClusterBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                                   const std::string& inputTable,
                                                   odbc::GarbageCollector& collector) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("DIVCLUSTER", CorvaneConnection::Naming::CorvaneOnBoth));
    // The raw settings are still written as call values, so none can add a parameter.
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("outtable", db.quoteTableIdentifier(outTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("distance", GetStringSetting(SettingKeys::KM_distanceMeasure))
        .addParameter("maxiter", GetStringSetting(SettingKeys::KM_maxIterations))
        .addParameter("maxdepth", GetStringSetting(SettingKeys::DC_maxdepth));
    // Read into an integer that starts at 0, so the parameter is passed as a number, whereas
    // maxiter and maxdepth go in as the setting's text.
    std::int64_t minsplit = 0;
    settings.GetSettingValByName(SettingKeys::DC_minsplit, minsplit);
    call.addParameter("minsplit", minsplit);
    AddRandomSeed(call);
    return RunClusterCall(conn, collector, call);
}
