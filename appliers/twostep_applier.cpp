/*
 * Adapts the shared cluster applier to the two-step model: the hooks for key column, distance
 * column and input form all branch on the connection's isLomba flag, while the predict call names
 * PREDICT_TWOSTEP for either kind and leaves the naming to ByKind.
 */
#include "appliers/twostep_applier.h"

#include "frame/setting_keys.h"

TwostepApplierPeer::TwostepApplierPeer(QXContext* context, QXHost* host)
    : ClusterApplierPeer(context, host, "$TS", "$TSP", "Twostep") {}

std::string TwostepApplierPeer::KeyColumn(const CorvaneConnection& conn) const {
    return conn.isLomba ? GetStringSetting(SettingKeys::IDField) : "ID";
}

bool TwostepApplierPeer::HasDistanceColumn(const CorvaneConnection& conn) const {
    return !conn.isLomba;
}

InputForm TwostepApplierPeer::InputObjectForm(const CorvaneConnection& conn) const {
    return conn.isLomba ? InputForm::Table : InputForm::View;
}

std::string TwostepApplierPeer::BuildPredictCall(ScoringRun& run) {
    return PredictCall(run, "PREDICT_TWOSTEP", CorvaneConnection::Naming::ByKind).getText();
}
