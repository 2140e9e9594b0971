#include "appliers/divcluster_applier.h"

#include "frame/setting_keys.h"

DivClusterApplierPeer::DivClusterApplierPeer(QXContext* context, QXHost* host)
    : ClusterApplierPeer(context, host, "$DC", "$DCD", "Div-Cluster") {}

std::string DivClusterApplierPeer::BuildPredictCall(ScoringRun& run) {
    // Distance and level are written as call values, so neither can add a parameter.
    return PredictCall(run, "PREDICT_DIVCLUSTER", CorvaneConnection::Naming::CorvaneOnBoth)
        .addParameter("distance", GetStringSetting(SettingKeys::KM_distanceMeasure))
        .addParameter("level", GetStringSetting(SettingKeys::DC_level))
        .getText();
}
