#include "builders/divcluster_builder.h"

#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {
constexpr std::int64_t kFixedSeed = 12345;
}

unsigned DivClusterBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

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
    build.inputTable = connection.connection.getUniqueViewName();
    return CreateInputView(connection, build.collector, build.columns, build.inputTable);
}

unsigned DivClusterBuilderPeer::BuildModel(BuildState& build) {
    outTable = connection.connection.getUniqueTableName();
    return CallBuildProcedure(connection, build.inputTable, build.collector);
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
    std::int64_t minsplit = 0;
    settings.GetSettingValByName(SettingKeys::DC_minsplit, minsplit);
    call.addParameter("minsplit", minsplit);
    if (GetBoolSetting(SettingKeys::KM_replicateResult)) {
        call.addParameter("randseed", GetStringSetting(SettingKeys::KM_randomSeed));
    } else {
        call.addParameter("randseed", kFixedSeed);
    }
    collector.addTable(outTable);
    return RunBuildCall(conn, call.getText());
}
