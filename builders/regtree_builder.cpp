/*
 * Trains a regression tree inside the database with two procedure calls, grow and then prune, and
 * gives the host a description of the result. ExecuteStep hands control to the shared build
 * sequence, while BuildModel holds the part particular to this model: choose the pruning rows,
 * grow, prune, export. It stops at the first result that is not Ok. The two calls are tied
 * together by the model name, which both read from the settings, so the prune call works on the
 * tree that the grow call stored under it.
 */
#include "builders/regtree_builder.h"

#include <optional>

#include "frame/build_steps.h"
#include "frame/messages.h"
#include "frame/model_readback.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

const std::string kPartitionTrainingData = "partitionTrainingData";
const std::string kUseOtherTable = "useOtherTable";

}  // namespace

unsigned RegtreeBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

unsigned RegtreeBuilderPeer::BuildModel(BuildState& build) {
    CorvaneConnection& conn = connection;
    // The pruning data are prepared once the replaced model is gone.
    std::string pruningTable;
    // build.inputTable goes in by reference. After a split it names the growing part, so the grow
    // call below must come after this one or it would train on the pruning rows too.
    unsigned rc =
        PreparePruningTables(conn, build.inputTable, pruningTable, build.collector, build.columns);
    if (rc != Status::Ok) {
        return rc;
    }
    rc = CallBuildProcedure(conn, build.inputTable);
    if (rc != Status::Ok) {
        return rc;
    }
    rc = CallPruneProcedure(conn, pruningTable);
    if (rc != Status::Ok) {
        return rc;
    }
    // The package version decides the form of the result: 3.0 or later gets the PMML export, an
    // older one the printed text.
    return conn.PackageAtLeast(3.0) ? ExportModelPMML(conn, build.status)
                                    : WriteModelText(conn, build.status);
}

unsigned RegtreeBuilderPeer::PreparePruningTables(CorvaneConnection& conn, std::string& inputTable,
                                                  std::string& pruningTable,
                                                  odbc::GarbageCollector& collector,
                                                  const std::vector<odbc::ColumnInfo>& columns) {
    odbc::Connection& db = conn.connection;
    // Compared whole and with its letter case.
    const std::string method = GetStringSetting(SettingKeys::RT_pruningMethod);
    if (method == kPartitionTrainingData) {
        // The setting is a percentage and the split takes a fraction: 30 becomes 0.3.
        const double fraction = GetDoubleSetting(SettingKeys::RT_pruningPercentage) / 100.0;
        std::optional<double> seed;
        if (GetBoolSetting(SettingKeys::RT_replicateResult)) {
            // The seed stays unset unless a repeatable result is asked for, so the split can tell
            // "no seed" from a seed of 0.
            seed = GetDoubleSetting(SettingKeys::RT_pruningSeed);
        }
        // The tree grows on "testtable" and is pruned with "traintable"; both
        // are registered just before the split, which may leave them behind
        // when it fails.
        const std::string source = inputTable;
        // inputTable refers to the caller's name and is overwritten here. The copy in `source`
        // keeps the original table readable for the split.
        inputTable = db.getUniqueTableName();
        pruningTable = db.getUniqueTableName();
        // at(0) throws on an empty column list, so the caller must pass at least one column.
        if (RunSplitData(*this, conn, collector, source, columns.at(0).name,
                         {inputTable, pruningTable}, fraction, seed, SplitOrder::TestFirst,
                         [this](const odbc::Diagnostic& d) { ReportOdbcWarning(d); }) !=
            Status::Ok) {
            return Status::Failed;
        }
    } else if (method == kUseOtherTable) {
        // Taken as written; quoted where it is passed.
        pruningTable = GetStringSetting(SettingKeys::RT_pruningTable);
    } else {
        // Any other method, including one that differs in letter case, ends here: the tree is
        // pruned with the rows it was grown on.
        pruningTable = inputTable;
    }
    // A cancel that arrived during the preparation is answered here, before the grow call starts.
    return WasCancelled() ? Status::Cancelled : Status::Ok;
}

unsigned RegtreeBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                                const std::string& inputTable) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("GROW_REGTREE", CorvaneConnection::Naming::ByKind));
    // The three numbers start at 0, so each has a defined value even if its lookup stores nothing.
    std::int64_t minsplit = 0;
    std::int64_t maxdepth = 0;
    std::int64_t valuesN = 0;
    settings.GetSettingValByName(SettingKeys::RT_minsplit, minsplit);
    settings.GetSettingValByName(SettingKeys::RT_maxdepth, maxdepth);
    settings.GetSettingValByName(SettingKeys::RT_valuesN, valuesN);
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)))
        .addParameter("minimprove", GetDoubleSetting(SettingKeys::RT_minimprove))
        .addParameter("minsplit", minsplit)
        .addParameter("maxdepth", maxdepth);
    AddStatistics(*this, conn, call, GetStringSetting(SettingKeys::RT_statistics), valuesN, 3.0,
                  Msg::RegtreeValuesReplaced);
    return RunBuildCall(conn, call.getText());
}

unsigned RegtreeBuilderPeer::CallPruneProcedure(CorvaneConnection& conn,
                                                const std::string& pruningTable) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PRUNE_REGTREE", CorvaneConnection::Naming::ByKind));
    // Generated and user-written pruning table names both arrive unquoted and are quoted here.
    // Quoting them earlier as well would quote them twice.
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("valtable", db.quoteTableIdentifier(pruningTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)))
        .addParameter("qmeasure", GetStringSetting(SettingKeys::RT_pruningMeasure));
    return RunBuildCall(conn, call.getText());
}

unsigned RegtreeBuilderPeer::WriteModelText(CorvaneConnection& conn, int* status) {
    return readback::WriteModelText(*this, conn, status,
                                    readback::PrintProcedure(conn, "PRINT_REGTREE"));
}

unsigned RegtreeBuilderPeer::ExportModelPMML(CorvaneConnection& conn, int* status) {
    // The export select is in lower case on both kinds; a failed export is
    // replaced by the model text, whose own failure does not fail the build.
    return readback::ExportModelPMML(
        *this, conn, status,
        readback::ExportSelectText(conn, GetStringSetting(SettingKeys::tableName), false), [&] {
            WriteModelText(conn, status);
            return Status::Ok;
        });
}
