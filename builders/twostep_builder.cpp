#include "builders/twostep_builder.h"

#include "frame/cluster_summary.h"
#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {
constexpr std::int64_t kFixedSeed = 12345;
}

unsigned TwostepBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

unsigned TwostepBuilderPeer::CheckConnection(int*) {
    // The kind is tested first: the Lomba kind reads no version.
    if (!connection.isLomba && !connection.CorvaneVersionAtLeast(3.0)) {
        CollectError(Msg::TwostepNeedsVersion, {"3.0", connection.versionText});
        return Status::Failed;
    }
    return Status::Ok;
}

unsigned TwostepBuilderPeer::BuildModel(BuildState& build) {
    CorvaneConnection& conn = connection;
    outTable = conn.connection.getUniqueTableName();
    const unsigned rc = CallBuildProcedure(conn, build.inputTable, build.collector);
    if (rc != Status::Ok) {
        return rc;
    }
    return ExportModelPMML(conn, build.status);
}

unsigned TwostepBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                                const std::string& inputTable,
                                                odbc::GarbageCollector& collector) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("TWOSTEP", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inputTable));
    // The Lomba package keeps no per-record output.
    if (!conn.isLomba) {
        call.addParameter("outtable", db.quoteTableIdentifier(outTable));
    }
    call.addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("distance",
                      db.quoteNameIdentifier(GetStringSetting(SettingKeys::TS2_distanceMeasure)));
    if (GetStringSetting(SettingKeys::TS2_selectClusterNumberMethod) == "setClusterNumber") {
        call.addParameter("k", GetStringSetting(SettingKeys::TS2_numClusters));
    } else {
        call.addParameter("maxk", GetStringSetting(SettingKeys::TS2_maxNumClusters));
    }
    const std::string statistics = GetStringSetting(SettingKeys::TS2_statistics);
    if (!conn.isLomba) {
        call.addParameter("statistics", statistics);
    } else if (!statistics.empty()) {
        // The Lomba package keeps no per-cluster statistics.
        int ownStatus = 0;
        CollectMsgs(Msg::Warning, Msg::TwostepStatisticsIgnored, {""}, &ownStatus);
    }
    if (GetBoolSetting(SettingKeys::TS2_replicateResult)) {
        call.addParameter("randseed", GetStringSetting(SettingKeys::TS2_randomSeed));
    } else {
        call.addParameter("randseed", kFixedSeed);
    }
    collector.addTable(outTable);
    return RunBuildCall(conn, call.getText());
}

unsigned TwostepBuilderPeer::ExportModelPMML(CorvaneConnection& conn, int* status) {
    return clustering::ExportModelPMML(*this, conn, status, outTable);
}

unsigned TwostepBuilderPeer::WriteClusterSummary(CorvaneConnection& conn, int* status) {
    return clustering::WriteClusterSummary(*this, conn, status, outTable);
}
