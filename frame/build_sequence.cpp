// The build sequence shared by every builder and the tail of every build or
// prune procedure call.
#include "frame/build_sequence.h"

#include "frame/builder_base.h"
#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

unsigned CorvaneBuilderPeer::RunBuildSequence(QXIterator* input, QXProgress* progress,
                                              int* status) {
    SetProgress(progress);
    const CancelPublication cancellable(cancelTarget, connection.connection);
    try {
        unsigned rc = SaveInputDataModel(status);
        if (rc != Status::Ok) {
            return rc;
        }
        std::string dataSource;
        std::string user;
        std::string password;
        rc = GetConnectionInfo(dataSource, user, password);
        if (rc != Status::Ok) {
            return rc;
        }
        rc = ConnectReporting(connection, dataSource, user, password);
        if (rc != Status::Ok) {
            return rc;
        }
        if (WasCancelled()) {
            return Status::Cancelled;
        }
        rc = CheckConnection(status);
        if (rc != Status::Ok) {
            return rc;
        }

        // Drops what the build registers with it on every way out, an
        // exception included; a drop that fails is reported as a warning.
        ShieldedCollector collector(cancelTarget, connection.connection, CleanupReporter());
        BuildState build(input, status, collector.get());

        rc = BuildColumnList(status, build.columns);
        if (rc != Status::Ok) {
            return rc;
        }
        rc = AdjustColumnList(build);
        if (rc != Status::Ok) {
            return rc;
        }
        rc = BringInput(build);
        if (rc != Status::Ok) {
            return rc;
        }
        rc = BeforeModelDrop(build);
        if (rc != Status::Ok) {
            return rc;
        }
        rc = DropExistingModel(connection);
        if (rc != Status::Ok) {
            return rc;
        }
        newModelBuilt = false;
        rc = BuildModel(build);
        if (rc != Status::Ok && newModelBuilt) {
            // A build that fails or is cancelled after one of its calls made
            // the model (a failed prune, a model text that cannot be read)
            // leaves no model behind, so that the next build of the same name
            // needs no "replaceExisting".
            DropNewModel(connection);
        }
        return rc;
    } catch (...) {
        // A record the host could not deliver, or an input document that does
        // not parse: collected, and the collector still drops what it holds.
        CollectException();
        return Status::Failed;
    }
}

unsigned CorvaneBuilderPeer::BringInput(BuildState& build) {
    if (inputAsRecords) {
        return UploadTrainingData(connection, build.inputTable, build.collector, build.columns,
                                  build.input);
    }
    build.inputTable = connection.connection.getUniqueViewName();
    return MaterializeInputView(connection, build.collector, build.columns, build.inputTable,
                                InputForm::ViewOnCorvane);
}

unsigned CorvaneBuilderPeer::RunBuildCall(CorvaneConnection& conn, const std::string& callText) {
    const odbc::Diagnostic d = conn.connection.executeDDL(callText);
    if (!d.ok) {
        ReportBuildFailure(d);
        return Status::Failed;
    }
    newModelBuilt = true;
    if (d.warnings) {
        WarnBuildDiagnostic(d);
    }
    return WasCancelled() ? Status::Cancelled : Status::Ok;
}

void CorvaneBuilderPeer::DropNewModel(CorvaneConnection& conn) {
    // A late cancel must not stop this drop.
    const CancelShield shield(cancelTarget);
    odbc::StoredProcedureSQLHelper drop(
        conn.ProcedureName("DROP_MODEL", CorvaneConnection::Naming::ByKind));
    drop.addParameter(
        "model", conn.connection.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)));
    const std::string text = drop.getText();
    const odbc::Diagnostic d = conn.connection.executeDDL(text);
    if (!d.ok) {
        ReportCleanupFailure(text, d);
    }
}
