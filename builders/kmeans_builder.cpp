/*
 * Trains a K-means model through one stored-procedure call built from the settings, and supplies
 * the end step that hands over either PMML or a cluster summary. Package version and database kind
 * decide which parameters the call carries and which of the two results is produced.
 */
#include "builders/kmeans_builder.h"

#include "frame/build_steps.h"
#include "frame/messages.h"
#include "frame/setting_keys.h"

unsigned KMeansBuilderPeer::EndStep(CorvaneConnection& conn, int* status) {
    return conn.PackageAtLeast(3.0) ? ExportModelPMML(conn, status)
                                    : WriteClusterSummary(conn, status);
}

unsigned KMeansBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                               const std::string& inputTable,
                                               odbc::GarbageCollector& collector) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("KMEANS", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("outtable", db.quoteTableIdentifier(outTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)));
    const std::string distance = GetStringSetting(SettingKeys::KM_distanceMeasure);
    // The Corvane kind gets the distance as set. On the Lomba kind "canberra", for example, leads
    // to a warning and is sent as "euclidean", while a value outside the four listed ones adds no
    // distance parameter at all and gives no warning.
    if (!conn.isLomba) {
        call.addParameter("distance", db.quoteNameIdentifier(distance));
    } else if (distance == "manhattan" || distance == "canberra" || distance == "maximum" ||
               distance == "mahalanobis") {
        // The Lomba package measures euclidean distances only.
        int ownStatus = 0;
        CollectMsgs(Msg::Warning, Msg::KMeansDistanceReplaced, {""}, &ownStatus);
        call.addParameter("distance", db.quoteNameIdentifier("euclidean"));
    }
    call.addParameter("k", GetStringSetting(SettingKeys::KM_numClusters))
        .addParameter("maxiter", GetStringSetting(SettingKeys::KM_maxIterations));
    // The count starts at 0 in case the lookup leaves it untouched. AddStatistics is handed the
    // call itself, so it has to come before RunClusterCall, which receives the composed call.
    std::int64_t valuesN = 0;
    settings.GetSettingValByName(SettingKeys::KM_valuesN, valuesN);
    AddStatistics(*this, conn, call, GetStringSetting(SettingKeys::KM_statistics), valuesN, 2.0,
                  Msg::KMeansValuesReplaced);
    AddRandomSeed(call);
    // Both the setting and package 3.0 are needed; otherwise the parameter is left out rather than
    // sent as "false".
    if (GetBoolSetting(SettingKeys::KM_replicateResult) && conn.PackageAtLeast(3.0)) {
        call.addParameter("idbased", "true");
    }
    return RunClusterCall(conn, collector, call);
}
