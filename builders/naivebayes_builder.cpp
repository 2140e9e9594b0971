/*
 * Trains a naive Bayes classifier in the database and then reads the stored model back as PMML for
 * the host. The two steps share only the connection and the model name in the settings, so the
 * call must succeed before the read-back has a model to fetch.
 */
#include "builders/naivebayes_builder.h"

#include "frame/model_readback.h"
#include "frame/setting_keys.h"

unsigned NaivebayesBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

unsigned NaivebayesBuilderPeer::BuildModel(BuildState& build) {
    const unsigned rc = CallBuildProcedure(connection, build.inputTable);
    // A failed call ends the build with its own code, and no read-back is tried.
    if (rc != 0) {
        return rc;
    }
    return FetchModelPMML(connection, build.collector, build.status);
}

unsigned NaivebayesBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                                   const std::string& inputTable) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("NAIVEBAYES", CorvaneConnection::Naming::ByKind));
    // The model name is quoted as a name, the id and target as columns. No list of input columns
    // is passed, so the procedure is told only these two column roles.
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)));
    return RunBuildCall(conn, call.getText());
}

unsigned NaivebayesBuilderPeer::FetchModelPMML(CorvaneConnection& conn,
                                               odbc::GarbageCollector& collector, int* status) {
    // The old package's own read-back takes no target.
    return readback::FetchModelPMML(*this, conn, collector, status,
                                    readback::PmmlReadBack(conn, "PMML_NAIVEBAYES", false),
                                    std::string(), "modelFile");
}
