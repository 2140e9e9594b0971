/*
 * Stores a nearest-neighbour model in the database through a single stored-procedure call.
 * ExecuteStep enters the shared build sequence, and BuildModel makes the call on the input table
 * named in the build state. Nothing is read back afterwards, so the call's result is the result of
 * the model build.
 */
#include "builders/knn_builder.h"

#include <cstdint>

#include "frame/setting_keys.h"

namespace {
// The seed passed when the settings ask for no replicable result.
constexpr std::int64_t kDefaultSeed = 12345;
}  // namespace

unsigned KNNBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

unsigned KNNBuilderPeer::BuildModel(BuildState& build) {
    return CallBuildProcedure(connection, build.inputTable);
}

unsigned KNNBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                            const std::string& inputTable) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("KNN", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)));
    // Off the Lomba kind the size and seed settings are not even read, so they have no effect
    // there.
    if (conn.isLomba) {
        std::int64_t maxSize = 0;
        settings.GetSettingValByName(SettingKeys::KNNB_maxSize, maxSize);
        // On this kind randseed is sent in either case: as the setting's text when a replicable
        // result is asked for, otherwise as the number 12345.
        call.addParameter("maxsize", maxSize);
        // The seed of the settings goes in raw, an absent one as an empty text.
        if (GetBoolSetting(SettingKeys::KNNB_replicateResult)) {
            call.addParameter("randseed", GetStringSetting(SettingKeys::KNNB_randomSeed));
        } else {
            call.addParameter("randseed", kDefaultSeed);
        }
    }
    return RunBuildCall(conn, call.getText());
}
