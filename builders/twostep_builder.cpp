/*
 * Trains a two-step clustering model with one procedure call whose parameters depend on the
 * database kind. CheckConnection turns down a Corvane package that is too old, CallBuildProcedure
 * composes the call and passes it to RunClusterCall, and EndStep exports the model. The
 * surrounding sequence comes from the cluster builder base.
 */
#include "builders/twostep_builder.h"

#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

unsigned TwostepBuilderPeer::CheckConnection(int*) {
    // The kind is tested first: the Lomba kind reads no version.
    if (!connection.isLomba && !connection.CorvaneVersionAtLeast(3.0)) {
        CollectError(Msg::TwostepNeedsVersion, {"3.0", connection.versionText});
        return Status::Failed;
    }
    return Status::Ok;
}

unsigned TwostepBuilderPeer::EndStep(CorvaneConnection& conn, int* status) {
    return ExportModelPMML(conn, status);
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
        // outTable is read here and not set, so it must already hold its name when this method is
        // called.
        call.addParameter("outtable", db.quoteTableIdentifier(outTable));
    }
    call.addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("distance",
                      db.quoteNameIdentifier(GetStringSetting(SettingKeys::TS2_distanceMeasure)));
    // Exactly one of the two is sent: a fixed number of clusters as "k", or an upper limit as
    // "maxk".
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
        // This method receives no host status, so the warning gets a local one, and the build goes
        // on without the statistics.
        CollectMsgs(Msg::Warning, Msg::TwostepStatisticsIgnored, {""}, &ownStatus);
    }
    AddRandomSeed(call);
    return RunClusterCall(conn, collector, call);
}
