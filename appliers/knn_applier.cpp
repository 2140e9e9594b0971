/*
 * Classifies rows with PREDICT_KNN, optionally weighted by class. Both paths first check the
 * weights, then prepare a weights table, then build the call: execution creates the table
 * directly, while SQL generation writes the statements that create, fill and later drop it. The
 * table's name travels between the steps in the run's extraTables entry, where an empty name means
 * that no weights apply. FormOutputNames must have run before the output field or result column is
 * asked for.
 */
#include "appliers/knn_applier.h"

#include "frame/class_weights.h"
#include "frame/procedure_text.h"
#include "frame/setting_keys.h"
#include "frame/sql_literals.h"

namespace {
// The key of the extraTables entry. The preparing steps write it, and the call builder and the
// drop step read it, so they must all use this constant.
constexpr const char* kWeightsTable = "weights";
}  // namespace

KNNApplierPeer::KNNApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

std::uint32_t KNNApplierPeer::TargetStorage() const {
    return static_cast<std::uint32_t>(
        StorageFromName(GetStringSetting(SettingKeys::TargetStorage)));
}

void KNNApplierPeer::FormOutputNames(int scoringGroup) {
    predictedFieldName =
        MakeOutputFieldName("$KNN", scoringGroup, GetStringSetting(SettingKeys::TargetField));
}

std::vector<ScoringApplierPeer::OutputField> KNNApplierPeer::DataModelFields() const {
    return {{predictedFieldName, GetStringSetting(SettingKeys::TargetStorage)}};
}

std::vector<ScoringApplierPeer::ResultColumn> KNNApplierPeer::ResultColumns(
    const CorvaneConnection&) const {
    ResultColumn predicted;
    predicted.column = "CLASS";
    predicted.outputName = predictedFieldName;
    predicted.storage = TargetStorage();
    return {predicted};
}

std::vector<std::string> KNNApplierPeer::RememberedOutputs() const {
    return {predictedFieldName};
}

// The leading :: below is needed: without it the name would resolve to this member, which hides
// the free function of the same name.
void KNNApplierPeer::GetClassWeights(std::vector<ZVXML_930::ZVSettings>& entries) const {
    ::GetClassWeights(Settings(), entries);
}

unsigned KNNApplierPeer::CheckWeights(bool generation) {
    std::vector<ZVXML_930::ZVSettings> entries;
    GetClassWeights(entries);
    // Only generation has to write each weight as SQL text, so only there is an unwritable weight
    // refused. Messages count from one: the entry at index 2 is reported as "class weight 3".
    if (generation) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!WeightLiteral(ClassWeight(entries[i]).Probability())) {
                CollectError(Status::InternalFailure, {"class weight " + std::to_string(i + 1) +
                                                       ": \"probability\" is not a finite number"});
                return Status::Failed;
            }
        }
    }
    // Runs in both modes, since a class value that does not fit the target's storage cannot be
    // matched with the predicted classes either way.
    return CheckClassValues(*this, entries, TargetStorage()) ? Status::Ok : Status::Failed;
}

unsigned KNNApplierPeer::GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                                          int* status) {
    // Checked before the base class starts, so a refused weight yields no partial SQL. On that
    // early return this method has not touched buffer, needed or status.
    const unsigned rc = Guarded([&] { return CheckWeights(true); });
    if (rc != Status::Ok) {
        return rc;
    }
    return ScoringApplierPeer::GetSQLGeneration(buffer, size, needed, status);
}

unsigned KNNApplierPeer::CreateWeightsTable(CorvaneConnection& conn, std::string& weightsTable) {
    std::vector<ZVXML_930::ZVSettings> entries;
    GetClassWeights(entries);
    // Without entries weightsTable keeps the value it came with, which is empty for a fresh
    // extraTables entry, and the call then omits the parameter.
    if (entries.empty()) {
        return Status::Ok;
    }
    // The name is set before the table is made, so after a failure a non-empty name does not prove
    // that the table exists; go by the return code.
    weightsTable = conn.connection.getUniqueViewName();
    const odbc::ColumnInfo target("CLASS", TargetStorage(), classColumnWidth);
    return CreateClassWeightsTable(*this, conn, *collector, weightsTable, target, entries);
}

std::string KNNApplierPeer::GenerateWeightsTableSQL(CorvaneConnection& conn, XMLElement& preSql) {
    std::vector<ZVXML_930::ZVSettings> entries;
    GetClassWeights(entries);
    // The empty name returned here later suppresses both the "weights" parameter and the DROP
    // statement.
    if (entries.empty()) {
        return std::string();
    }
    odbc::Connection& db = conn.connection;
    const std::string name = db.getUniqueTableName();
    const std::uint32_t storage = TargetStorage();
    const std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo("CLASS", storage, classColumnWidth),
        odbc::ColumnInfo("WEIGHT", odbc::StorageReal, 0)};
    const std::string create = db.createTableSQL(name, columns);
    // The CREATE has to be added before the loop, because the inserts that follow name this table.
    AddExecuteValidate(preSql, create, create);
    for (const ZVXML_930::ZVSettings& entry : entries) {
        const ClassWeight weight(entry);
        // The class as the execution path binds it: text, integer, a
        // double for the real and the time storages, NULL otherwise.
        ClassWeight::Value value;
        weight.ReadValue(storage, value);
        // Stays NULL when the class gave no value. With integer storage a class read as 7 is
        // written as 7, while text goes through SqlStringLiteral so that it arrives as a string
        // literal.
        std::string classText = "NULL";
        if (value.hasValue) {
            if (storage == odbc::StorageString) {
                classText = SqlStringLiteral(value.text);
            } else if (storage == odbc::StorageInteger) {
                classText = std::to_string(value.integer);
            } else {
                // Every storage other than string and integer ends up here, so value.real must be
                // the member that ReadValue fills for them.
                classText = ExactDoubleText(value.real);
            }
        }
        // On the way through GetSQLGeneration, CheckWeights(true) has already refused weights
        // without SQL text, so the NULL fallback for the weight matters only when this method is
        // called directly.
        const std::string insert = "INSERT INTO " + db.quoteTableIdentifier(name) +
                                   " (\"CLASS\", \"WEIGHT\") VALUES (" + classText + "," +
                                   WeightLiteral(weight.Probability()).value_or("NULL") + ")";
        AddExecuteValidate(preSql, insert, insert);
    }
    return name;
}

void KNNApplierPeer::GenerationBeforeScoring(ScoringRun& run, XMLElement& statement,
                                             XMLElement& sql) {
    // Always there, empty without weights.
    XMLElement pre = InsertPreSql(statement, sql);
    // Stored even when empty, which replaces any name left in the entry.
    run.extraTables[kWeightsTable] = GenerateWeightsTableSQL(run.connection, pre);
}

void KNNApplierPeer::GenerationAppendPostSql(ScoringRun& run, XMLElement& statement) {
    // The index operator adds an empty entry if there is none, so a run without weights takes the
    // early return and gets no post-scoring section from here.
    const std::string& weights = run.extraTables[kWeightsTable];
    if (weights.empty()) {
        return;
    }
    XMLElement post = AppendPostSql(statement);
    const std::string drop =
        "DROP TABLE " + run.connection.connection.quoteTableIdentifier(weights);
    AddExecuteValidate(post, drop, drop);
}

unsigned KNNApplierPeer::ExecutionBeforeScoring(ScoringRun& run) {
    // Comes before the table is created, so a bad class value stops the run without leaving a
    // table behind.
    const unsigned rc = CheckWeights(false);
    if (rc != Status::Ok) {
        return rc;
    }
    // The map entry is passed by reference, and CreateWeightsTable writes the name straight into
    // the place where BuildPredictCall looks for it.
    return CreateWeightsTable(run.connection, run.extraTables[kWeightsTable]);
}

std::string KNNApplierPeer::BuildPredictCall(ScoringRun& run) {
    // This must follow the preparing step of either path; before it the entry is empty and the
    // call would score without weights.
    return BuildPredictCall(run.connection, run.resultTable, run.inputObject, run.idField,
                            run.extraTables[kWeightsTable]);
}

std::string KNNApplierPeer::BuildPredictCall(CorvaneConnection& conn, const std::string& outTable,
                                             const std::string& inTable, const std::string& idField,
                                             const std::string& weightsTable) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_KNN", CorvaneConnection::Naming::ByKind));
    // Starts at 0 so that a defined number is sent even if the lookup leaves it untouched; the
    // lookup's result is not examined.
    std::int64_t k = 0;
    Settings().GetSettingValByName(SettingKeys::KNN_numNN, k);
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inTable))
        .addParameter("outtable", db.quoteTableIdentifier(outTable))
        .addParameter("id", db.quoteColumnIdentifier(idField))
        .addParameter("target",
                      db.quoteColumnIdentifier(GetStringSetting(SettingKeys::TargetField)))
        .addParameter("distance", GetStringSetting(SettingKeys::KNN_distanceMeasure))
        .addParameter("k", k)
        .addParameter("stand", SwitchText(GetBoolSetting(SettingKeys::KNN_standardizedMeasure)))
        .addParameter("fast", SwitchText(GetBoolSetting(SettingKeys::KNN_useCoresets)));
    // Left out altogether when there is no table, instead of being sent with an empty name.
    if (!weightsTable.empty()) {
        call.addParameter("weights", db.quoteTableIdentifier(weightsTable));
    }
    return call.getText();
}

std::string KNNApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                const std::string& outTable) {
    const std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo("ID", StorageFromName(GetStringSetting(SettingKeys::IDStorage)), 1),
        odbc::ColumnInfo("CLASS", TargetStorage(), 1),
    };
    return conn.connection.createTableSQL(outTable, columns);
}
