/*
 * Adds to the shared clustering applier the K-means output names and a PREDICT_KMEANS call that
 * extends the four common parameters with a distance where needed.
 */
#include "appliers/kmeans_applier.h"

#include "frame/messages.h"
#include "frame/setting_keys.h"

KMeansApplierPeer::KMeansApplierPeer(QXContext* context, QXHost* host)
    : ClusterApplierPeer(context, host, "$KM", "$KMD", "K-Means") {}

std::string KMeansApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::StoredProcedureSQLHelper call =
        PredictCall(run, "PREDICT_KMEANS", CorvaneConnection::Naming::ByKind);
    const std::string distance = GetStringSetting(SettingKeys::KM_distanceMeasure);
    // Only the old package takes a distance at scoring; the others score with the model's.
    if (conn.noVersion)
        call.addParameter("distance", conn.connection.quoteNameIdentifier(distance));
    // Tested apart from noVersion above. The warning's status goes into a local variable that is
    // not read again, so it does not change the call text returned.
    if (conn.isLomba && !distance.empty()) {
        int ownStatus = 0;
        CollectMsgs(Msg::Warning, Msg::KMeansDistanceIgnored, {""}, &ownStatus);
    }
    return call.getText();
}
