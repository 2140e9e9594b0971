/*
 * Builds a decision tree in four stages that hand table names on through the build state. The
 * settings are checked first, then the input and an optional weights table are made, then the
 * pruning data is chosen or split off, and finally the tree is grown, pruned and described. The
 * weights table has two shapes: class weights keyed by class, or record weights keyed by ID when a
 * weight field is set, with any class weights multiplied in. An empty table name means no weights,
 * and the procedure calls then leave that parameter out.
 */
#include "builders/dectree_builder.h"

#include <map>
#include <optional>

#include "frame/build_steps.h"
#include "frame/class_weights.h"
#include "frame/messages.h"
#include "frame/model_readback.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

// Roles of the build's further tables (BuildState::tables).
const std::string kWeights = "weights";
// These two roles are filled by BeforeModelDrop and read by BuildModel; the weights role is set in
// BringInput and may be replaced by the split.
const std::string kPruning = "pruning";
const std::string kPruningWeights = "pruningWeights";

const std::string kStatement = "Statement";
// T0 is the input rows and T1 the class weights in the record-weights SELECT; the expression there
// spells out both aliases, so they must match the ones given to the FROM and JOIN parts.
const std::string kSubQueryAlias = "T0";
const std::string kClassAlias = "T1";
const std::string kPartitionTrainingData = "partitionTrainingData";
const std::string kUseOtherTable = "useOtherTable";

// The column list is the ID field, the target field, then the inputs.
const odbc::ColumnInfo& IdColumn(const std::vector<odbc::ColumnInfo>& columns) {
    // Access by at() throws on a list that is too short instead of reading past its end. The
    // position is the contract here: inserting or removing a leading column would shift both
    // roles.
    return columns.at(0);
}
const odbc::ColumnInfo& TargetColumn(const std::vector<odbc::ColumnInfo>& columns) {
    return columns.at(1);
}

}  // namespace

unsigned DectreeBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

// The leading :: reaches the free function of the same name; without it the member would hide that
// function.
void DectreeBuilderPeer::GetClassWeights(std::vector<ZVXML_930::ZVSettings>& entries) const {
    ::GetClassWeights(settings, entries);
}

unsigned DectreeBuilderPeer::AdjustColumnList(BuildState& build) {
    // Everything a build needs is checked here, before anything is made.
    const std::string target = GetStringSetting(SettingKeys::TargetField);
    // Tested before the class values, since that check already reads the target column's storage
    // type from the column list.
    if (target.empty()) {
        CollectError(Msg::TargetFieldMissing, {target});
        return Status::Failed;
    }
    std::vector<ZVXML_930::ZVSettings> classWeights;
    GetClassWeights(classWeights);
    // The class values are checked against the target's storage type, the same type later used to
    // match them with the records.
    if (!CheckClassValues(*this, classWeights, TargetColumn(build.columns).storage)) {
        return Status::Failed;
    }
    const std::string weightField = GetStringSetting(SettingKeys::DT_WeightField);
    if (weightField.empty()) {
        return Status::Ok;
    }
    odbc::ColumnInfo weightColumn;
    const unsigned rc =
        LookUpWeightField(build.status, weightField, Msg::WeightFieldNotNumeric, weightColumn);
    // For record input the successful lookup is enough, because the weight is then read from each
    // record by position and no SQL bindings are involved.
    if (rc != Status::Ok || inputAsRecords) {
        return rc;
    }
    // Input as SQL: the weight field and every column must be carried by
    // the input's statement.
    std::map<std::string, std::string> bindings;
    ReadBindings(inputSqlGeneration.getElement(kStatement), bindings);
    // The weight field is listed separately because it need not be among the build columns.
    // BuildRecordWeightsSQL later fetches bindings with at(), which throws on a missing name, so a
    // gap has to be reported here.
    std::vector<std::string> needed{weightField};
    for (const odbc::ColumnInfo& column : build.columns) {
        needed.push_back(column.name);
    }
    return CheckFieldsBound(*this, needed, bindings) ? Status::Ok : Status::Failed;
}

// Leaves the input table's name in the build state and the weights table's name, possibly empty,
// under its role. Records are uploaded; SQL input is materialized in the database.
unsigned DectreeBuilderPeer::BringInput(BuildState& build) {
    CorvaneConnection& conn = connection;
    odbc::Connection& db = conn.connection;
    const std::string weightField = GetStringSetting(SettingKeys::DT_WeightField);
    std::vector<ZVXML_930::ZVSettings> classWeights;
    GetClassWeights(classWeights);
    std::string weightsTable;
    unsigned rc = Status::Ok;

    if (inputAsRecords) {
        if (!weightField.empty()) {
            std::map<std::string, odbc::ColumnInfo> fields;
            rc = ReadFieldColumns(build.status, fields);
            if (rc != Status::Ok) {
                return rc;
            }
            // The class weights go along as a list, not as a table: they are multiplied into each
            // record's weight during the upload, so no class-weights table is made on this path.
            rc = UploadRecordsWithWeights(conn, build.inputTable, fields.at(weightField),
                                          weightsTable, classWeights, build.collector,
                                          build.columns, build.input);
        } else {
            // With no weight field the weights table, if there is one, holds one weight per class
            // and does not depend on the records.
            rc = CreateWeightsTable(conn, weightsTable, TargetColumn(build.columns),
                                    build.collector);
            if (rc == Status::Ok) {
                rc = UploadTrainingData(conn, build.inputTable, build.collector, build.columns,
                                        build.input);
            }
        }
        // Stored even when empty, which is how CallBuildProcedure learns that there are no
        // weights.
        build.tables[kWeights] = weightsTable;
        return rc;
    }

    // With deterministic data the input's SQL may be evaluated twice, once for the input and once
    // for the weights, so no snapshot is taken.
    const bool det = GetBoolSetting(SettingKeys::DT_useDeterministicData);
    std::string snapshotTable;
    if (!det && !weightField.empty()) {
        // The record weights are selected from a snapshot of the input, so
        // that they and the input rows come from the same reading.
        snapshotTable = db.getUniqueViewName();
        // The input's statements have to run before its columns are materialized, and the snapshot
        // has to exist before both the input table and the weights are selected from it.
        rc = RunInputStatements(conn, build.collector);
        if (rc == Status::Ok) {
            rc = MaterializeStatementColumns(conn, build.collector, snapshotTable);
        }
        if (rc != Status::Ok) {
            return rc;
        }
    }
    build.inputTable = db.getUniqueViewName();
    // Once a snapshot exists the input rows are copied from it; going back to the input's SQL
    // could give rows that differ from those the weights were taken from.
    rc = snapshotTable.empty()
             ? MaterializeInputView(conn, build.collector, build.columns, build.inputTable,
                                    DeterministicForm(det))
             : CopyTableAs(conn, build.collector, build.columns, build.inputTable, snapshotTable);
    if (rc != Status::Ok) {
        return rc;
    }
    // Has to come before the record weights, whose SELECT joins this table. Without kept class
    // weights the name stays empty.
    rc = CreateWeightsTable(conn, weightsTable, TargetColumn(build.columns), build.collector);
    if (rc != Status::Ok) {
        return rc;
    }
    if (!weightField.empty()) {
        // weightsTable goes in as the class-weights table and comes out as the new record-weights
        // object, which is the one registered and created below.
        const std::string text =
            BuildRecordWeightsSQL(conn, weightsTable, IdColumn(build.columns), weightField,
                                  TargetColumn(build.columns), !classWeights.empty(),
                                  snapshotTable);
        // An empty text means that the training partition filter could not be applied.
        if (text.empty()) {
            return Status::Failed;
        }
        // Registration precedes the DDL, so the collector knows the name even if the statement
        // fails after creating something.
        RegisterInputObject(build.collector, weightsTable, det && !conn.isLomba);
        if (ReportStep(db.executeDDL(text), Msg::InputViewFailed) != Status::Ok) {
            return Status::Failed;
        }
    }
    build.tables[kWeights] = weightsTable;
    return Status::Ok;
}

unsigned DectreeBuilderPeer::CreateWeightsTable(CorvaneConnection& conn, std::string& weightsTable,
                                                const odbc::ColumnInfo& targetColumn,
                                                odbc::GarbageCollector& collector) {
    std::vector<ZVXML_930::ZVSettings> kept;
    GetClassWeights(kept);
    // Success with the name untouched: callers pass an empty string and take it, still empty, as
    // having no class weights.
    if (kept.empty()) {
        return Status::Ok;
    }
    weightsTable = conn.connection.getUniqueViewName();
    return CreateClassWeightsTable(*this, conn, collector, weightsTable, targetColumn, kept);
}

// Reads the input once and writes two tables from it: the training rows, and through a callback
// the weight rows. Class weights are folded in here, so the result replaces a class-weights table.
unsigned DectreeBuilderPeer::UploadRecordsWithWeights(
    CorvaneConnection& conn, std::string& inputTable, const odbc::ColumnInfo& weightColumn,
    std::string& weightsTable, const std::vector<ZVXML_930::ZVSettings>& classWeights,
    odbc::GarbageCollector& collector, const std::vector<odbc::ColumnInfo>& columns,
    QXIterator* input) {
    odbc::Connection& db = conn.connection;
    const odbc::ColumnInfo& idColumn = IdColumn(columns);
    const odbc::ColumnInfo& targetColumn = TargetColumn(columns);

    // Where the record's ID, weight and class are read.
    std::vector<std::int64_t> positions;
    int ownStatus = 0;
    unsigned rc =
        MapColumnsToFieldIndices(&ownStatus, {idColumn, weightColumn, targetColumn}, positions);
    if (rc != Status::Ok) {
        return rc;
    }
    const auto idPosition = static_cast<std::size_t>(positions[0]);
    const auto weightPosition = static_cast<std::size_t>(positions[1]);
    const auto targetPosition = static_cast<std::size_t>(positions[2]);

    weightsTable = db.getUniqueViewName();
    // The ID keeps the input's storage type and width so that weight rows can be matched to their
    // records. The column order is also the parameter order of the insert: 0 for ID, 1 for WEIGHT.
    const std::vector<odbc::ColumnInfo> weightColumns{
        odbc::ColumnInfo("ID", idColumn.storage, idColumn.width),
        odbc::ColumnInfo("WEIGHT", odbc::StorageReal, 0)};
    collector.addTable(weightsTable);
    if (ReportStep(db.executeDDL(db.createTableSQL(weightsTable, weightColumns)),
                   Msg::WeightsTableFailed) != Status::Ok) {
        return Status::Failed;
    }
    odbc::InsertSQLHelper insertText(db, weightsTable);
    insertText.addColumns(weightColumns);
    odbc::Insert weights(db, insertText.getText(), weightColumns);

    const ClassWeightLookup classes(classWeights, targetColumn.storage);
    // Computes record weight times class factor and queues a row unless the product is exactly
    // 1.0. A weight of 2.5 with factor 2.0 writes 5.0; 0.5 with factor 2.0 gives 1.0 and writes
    // nothing; a NULL weight with factor 3.0 writes 3.0. The lambda captures by reference, so it
    // must not outlive this function.
    const auto perRecord = [&](DataHelper* record) -> unsigned {
        double weight = 1.0;
        if (!ReadNumericField(record, weightPosition, weightColumn.storage, weight)) {
            weight = 1.0;  // NULL counts as 1.0
        }
        double factor = 1.0;
        // A class without an entry leaves the record's own weight unchanged.
        if (classes.Find(record, targetPosition, factor)) {
            weight *= factor;
        }
        if (weight == 1.0) {  // NaN is written
            return Status::Ok;
        }
        // The ID is read and bound by its storage type; a NULL ID is written as NULL in each case.
        switch (idColumn.storage) {
            case odbc::StorageString: {
                std::string text;
                bool isNull = false;
                record->getInputStringValue(idPosition, text, isNull);
                isNull ? weights.setNull(0) : weights.setString(0, text);
                break;
            }
            case odbc::StorageInteger: {
                std::int64_t value = 0;
                record->getInputInteger(idPosition, value) ? weights.setInteger(0, value)
                                                           : weights.setNull(0);
                break;
            }
            case odbc::StorageReal:
            case odbc::StorageDate:
            case odbc::StorageTime:
            case odbc::StorageTimestamp: {
                // Dates, times and timestamps are read as doubles like plain reals; only the
                // setter differs, so that the value is bound with the column's own type.
                double value = 0.0;
                if (!record->getInputReal(idPosition, value)) {
                    weights.setNull(0);
                } else if (idColumn.storage == odbc::StorageReal) {
                    weights.setReal(0, value);
                } else if (idColumn.storage == odbc::StorageDate) {
                    weights.setDate(0, value);
                } else if (idColumn.storage == odbc::StorageTime) {
                    weights.setTime(0, value);
                } else {
                    weights.setDatetime(0, value);
                }
                break;
            }
            // An ID of another storage type is not read at all: the row gets its weight with a
            // NULL ID.
            default:
                weights.setNull(0);
                break;
        }
        weights.setReal(1, weight);
        return ReportStep(weights.insert(true), Msg::WeightsTableFailed);
    };
    // The callback's return value lets a failed weight insert be reported from within the upload.
    rc = UploadTrainingData(conn, inputTable, collector, columns, input, perRecord);
    if (rc != Status::Ok) {
        return rc;
    }
    // The weight rows still queued go now.
    return ReportStep(weights.flush(), Msg::WeightsTableFailed);
}

std::string DectreeBuilderPeer::BuildRecordWeightsSQL(CorvaneConnection& conn,
                                                      std::string& weightsTable,
                                                      const odbc::ColumnInfo& idColumn,
                                                      const std::string& weightField,
                                                      const odbc::ColumnInfo& targetColumn,
                                                      bool haveClassWeights,
                                                      const std::string& snapshotTable) {
    odbc::Connection& db = conn.connection;
    const XMLElement statement = inputSqlGeneration.getElement(kStatement);
    std::map<std::string, std::string> bindings;
    ReadBindings(statement, bindings);
    // The incoming name is saved before it is overwritten, because the join below still needs the
    // class-weights table.
    const std::string classTable = weightsTable;
    weightsTable = db.getUniqueViewName();

    const bool det = GetBoolSetting(SettingKeys::DT_useDeterministicData);
    std::string src;
    if (snapshotTable.empty()) {
        // The input's own statement is made usable as a subquery: table parameters are filled in
        // first, then the filter that keeps the training partition is applied using the bindings.
        src = GetSqlText(statement);
        SubstituteTableParameters(conn, statement, src);
        if (ApplyTrainingPartitionFilter(conn, src, bindings) != Status::Ok) {
            return std::string();
        }
    } else {
        // The snapshot is read whole, with no parameter substitution or partition filter applied
        // at this point.
        src = odbc::SelectSQLHelper(db).getText() + " * FROM " +
              db.quoteColumnIdentifier(snapshotTable);
    }
    // The column carrying a field in `src`: its binding over the input's SQL,
    // its own name in the snapshot.
    const auto c = [&](const std::string& field) {
        return snapshotTable.empty() ? bindings.at(field) : field;
    };

    odbc::SelectSQLHelper select(db);
    if (haveClassWeights) {
        // The outer join keeps records whose class has no weight entry, and NVL then counts the
        // factor as 1.0. A record weight of 2.0 gives 6.0 for a class weighted 3.0, and stays 2.0
        // for a class without an entry. An inner join would lose those records.
        select.addColumn(kSubQueryAlias, c(idColumn.name), "ID")
            .addExpression(kSubQueryAlias + "." + db.quoteColumnIdentifier(c(weightField)) +
                               "*NVL(" + kClassAlias + ".WEIGHT,1.0)",
                           "WEIGHT")
            .addFromSubQuery(src, kSubQueryAlias)
            .addOuterJoinTable(classTable, kClassAlias)
            .addOnCondition(kSubQueryAlias, c(targetColumn.name), kClassAlias, "CLASS");
    } else if (snapshotTable.empty()) {
        // Without class weights the field is taken as it is. Unlike the upload path, each source
        // row gets a weight row here, including those with weight 1.0.
        select.addColumn(c(idColumn.name), "ID")
            .addColumn(c(weightField), "WEIGHT")
            .addFromSubQuery(src, kSubQueryAlias);
    } else {
        select.addColumn(kSubQueryAlias, idColumn.name, "ID")
            .addColumn(kSubQueryAlias, weightField, "WEIGHT")
            .addFromSubQuery(src, kSubQueryAlias);
    }
    return BuildCreateAsSelectSQL(conn, weightsTable, select.getText(), det);
}

unsigned DectreeBuilderPeer::BeforeModelDrop(BuildState& build) {
    // Worked on as a copy, because the split may replace the name. The input table is passed by
    // reference straight from the build state, so after a split BuildModel grows the tree on the
    // new table.
    std::string weightsTable = build.Table(kWeights);
    std::string pruningTable;
    std::string pruningWeightsTable;
    const unsigned rc =
        PreparePruningTables(connection, build.inputTable, weightsTable, pruningTable,
                             pruningWeightsTable, build.collector, build.columns);
    build.tables[kWeights] = weightsTable;
    build.tables[kPruning] = pruningTable;
    build.tables[kPruningWeights] = pruningWeightsTable;
    return rc;
}

unsigned DectreeBuilderPeer::PreparePruningTables(CorvaneConnection& conn, std::string& inputTable,
                                                  std::string& weightsTable,
                                                  std::string& pruningTable,
                                                  std::string& pruningWeightsTable,
                                                  odbc::GarbageCollector& collector,
                                                  const std::vector<odbc::ColumnInfo>& columns) {
    odbc::Connection& db = conn.connection;
    const std::string method = GetStringSetting(SettingKeys::DT_pruningMethod);
    if (method == kPartitionTrainingData) {
        // The setting is a percentage: 70 becomes 0.7.
        const double fraction = GetDoubleSetting(SettingKeys::DT_pruningPercentage) / 100.0;
        // Stays without a value unless results are to be replicated. The same seed and fraction go
        // to the split of the weights below.
        std::optional<double> seed;
        if (GetBoolSetting(SettingKeys::DT_replicateResult)) {
            seed = GetDoubleSetting(SettingKeys::DT_pruningSeed);
        }
        const auto warn = [this](const odbc::Diagnostic& d) { WarnSplitDiagnostic(d); };

        // The tree grows on "testtable" and is pruned with "traintable".
        const std::string source = inputTable;
        inputTable = db.getUniqueTableName();
        pruningTable = db.getUniqueTableName();
        if (RunSplitData(*this, conn, collector, source, IdColumn(columns).name,
                         {inputTable, pruningTable}, fraction, seed, SplitOrder::TrainFirst,
                         warn) != Status::Ok) {
            return Status::Failed;
        }
        // Tests the setting and not the table name, since only record weights are keyed by ID and
        // can be split by it.
        if (!GetStringSetting(SettingKeys::DT_WeightField).empty()) {
            // The record weights follow their records; their key column is ID.
            const std::string weightsSource = weightsTable;
            weightsTable = db.getUniqueTableName();
            pruningWeightsTable = db.getUniqueViewName();
            if (RunSplitData(*this, conn, collector, weightsSource, "ID",
                             {weightsTable, pruningWeightsTable}, fraction, seed,
                             SplitOrder::TrainFirst, warn) != Status::Ok) {
                return Status::Failed;
            }
        } else {
            // Weights per class, or none, apply equally to both parts, so growing and pruning
            // share the one table.
            pruningWeightsTable = weightsTable;
        }
    } else if (method == kUseOtherTable) {
        pruningTable = GetStringSetting(SettingKeys::DT_valTable);
        // The other table brings no weights of its own, so PRUNE_DECTREE is called without that
        // parameter.
        pruningWeightsTable.clear();
    } else {
        // With neither of the two methods the tree is pruned on the same rows and weights it was
        // grown on.
        pruningTable = inputTable;
        pruningWeightsTable = weightsTable;
    }
    // The last chance to stop in this step, before the existing model is dropped; a split that has
    // failed returned earlier.
    return WasCancelled() ? Status::Cancelled : Status::Ok;
}

unsigned DectreeBuilderPeer::BuildModel(BuildState& build) {
    CorvaneConnection& conn = connection;
    // The order is fixed: pruning works on the model that growing has stored under the same name,
    // and the descriptions are read only after pruning, so they show the final tree. Each step
    // runs only if the one before succeeded.
    unsigned rc = CallBuildProcedure(conn, build.inputTable, build.Table(kWeights));
    if (rc != Status::Ok) {
        return rc;
    }
    rc = CallPruneProcedure(conn, build.Table(kPruning), build.Table(kPruningWeights));
    if (rc != Status::Ok) {
        return rc;
    }
    // Packages from 3.0 on deliver the PMML export; older ones get the printed text.
    rc = conn.PackageAtLeast(3.0) ? ExportModelPMML(conn, build.status)
                                  : WriteModelText(conn, build.status);
    if (rc != Status::Ok) {
        return rc;
    }
    // Its result is the result of the build, so a failure here fails the step even though the
    // model already exists.
    return FetchModelPMML(conn, TargetColumn(build.columns), build.collector, build.status);
}

unsigned DectreeBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                                const std::string& inputTable,
                                                const std::string& weightsTable) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("GROW_DECTREE", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)));
    // The parameter is left out entirely when there are no weights; an empty name is not passed.
    if (!weightsTable.empty()) {
        call.addParameter("weights", db.quoteTableIdentifier(weightsTable));
    }
    // Starting at 0 gives the call defined values should a lookup leave a variable as it is.
    std::int64_t minsplit = 0;
    std::int64_t maxdepth = 0;
    std::int64_t valuesN = 0;
    settings.GetSettingValByName(SettingKeys::DT_minsplit, minsplit);
    settings.GetSettingValByName(SettingKeys::DT_maxdepth, maxdepth);
    settings.GetSettingValByName(SettingKeys::DT_valuesN, valuesN);
    call.addParameter("eval", GetStringSetting(SettingKeys::DT_eval))
        .addParameter("minimprove", GetDoubleSetting(SettingKeys::DT_minimprove))
        .addParameter("minsplit", minsplit)
        .addParameter("maxdepth", maxdepth);
    // valuesN is not sent by this method itself; it is handed over together with the statistics
    // setting, so both are settled in one place.
    AddStatistics(*this, conn, call, GetStringSetting(SettingKeys::DT_statistics), valuesN, 3.0,
                  Msg::DectreeValuesReplaced);
    return RunBuildCall(conn, call.getText());
}

unsigned DectreeBuilderPeer::CallPruneProcedure(CorvaneConnection& conn,
                                                const std::string& pruningTable,
                                                const std::string& pruningWeightsTable) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PRUNE_DECTREE", CorvaneConnection::Naming::ByKind));
    // The model name comes from the same setting as in the grow call, which is what ties the two
    // calls to one tree. The ID and target columns also carry the same names, so a separate
    // validation table needs columns with those names.
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("valtable", db.quoteTableIdentifier(pruningTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)))
        .addParameter("qmeasure", GetStringSetting(SettingKeys::DT_pruningMeasure));
    if (!pruningWeightsTable.empty()) {
        call.addParameter("weights", db.quoteTableIdentifier(pruningWeightsTable));
    }
    return RunBuildCall(conn, call.getText());
}

unsigned DectreeBuilderPeer::WriteModelText(CorvaneConnection& conn, int* status) {
    return readback::WriteModelText(*this, conn, status,
                                    readback::PrintProcedure(conn, "PRINT_DECTREE"));
}

unsigned DectreeBuilderPeer::ExportModelPMML(CorvaneConnection& conn, int* status) {
    // A failed export is replaced by the model text, whose own failure does
    // not fail the build.
    return readback::ExportModelPMML(
        *this, conn, status,
        readback::ExportSelectText(conn, GetStringSetting(SettingKeys::tableName), true), [&] {
            // The result is dropped on purpose, so BuildModel goes on to FetchModelPMML even when
            // neither the export nor the text could be written.
            WriteModelText(conn, status);
            return Status::Ok;
        });
}

unsigned DectreeBuilderPeer::FetchModelPMML(CorvaneConnection& conn,
                                            const odbc::ColumnInfo& targetColumn,
                                            odbc::GarbageCollector& collector, int* status) {
    // The target column's name goes along with the request, and the document is delivered under
    // the key "pmml", apart from the "modelFile" description.
    return readback::FetchModelPMML(*this, conn, collector, status,
                                    readback::PmmlReadBack(conn, "PMML_DECTREE", true),
                                    targetColumn.name, "pmml");
}
