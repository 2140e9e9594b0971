/*
 * Frames a clustering build around one output table whose name lives in the object. The model step
 * draws that name, lets the derived class make its call, and then runs the closing step, where the
 * name is still available to the summary and PMML writers.
 */
#include "builders/cluster_builder.h"

#include "frame/cluster_summary.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {
constexpr std::int64_t kFixedSeed = 12345;
}

unsigned ClusterBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

unsigned ClusterBuilderPeer::BuildModel(BuildState& build) {
    // Must precede CallBuildProcedure, because RunClusterCall registers whatever name is held
    // here.
    outTable = connection.connection.getUniqueTableName();
    const unsigned rc = CallBuildProcedure(connection, build.inputTable, build.collector);
    if (rc != Status::Ok) {
        return rc;
    }
    return EndStep(connection, build.status);
}

unsigned ClusterBuilderPeer::EndStep(CorvaneConnection&, int*) {
    return Status::Ok;
}

void ClusterBuilderPeer::AddRandomSeed(odbc::StoredProcedureSQLHelper& call) const {
    // The clustering families read the same two keys.
    if (GetBoolSetting(SettingKeys::KM_replicateResult)) {
        call.addParameter("randseed", GetStringSetting(SettingKeys::KM_randomSeed));
    } else {
        // Without replication the seed is still sent, as a fixed number.
        call.addParameter("randseed", kFixedSeed);
    }
}

unsigned ClusterBuilderPeer::RunClusterCall(CorvaneConnection& conn,
                                            odbc::GarbageCollector& collector,
                                            const odbc::StoredProcedureSQLHelper& call) {
    // Registered first, so a table left by a call that fails midway is still known to the
    // collector.
    collector.addTable(outTable);
    return RunBuildCall(conn, call.getText());
}

unsigned ClusterBuilderPeer::ExportModelPMML(CorvaneConnection& conn, int* status) {
    return clustering::ExportModelPMML(*this, conn, status, outTable);
}

unsigned ClusterBuilderPeer::WriteClusterSummary(CorvaneConnection& conn, int* status) {
    return clustering::WriteClusterSummary(*this, conn, status, outTable);
}
