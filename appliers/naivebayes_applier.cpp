/*
 * Builds the SQL with which a stored naive Bayes model classifies rows, and describes the columns
 * that come back. FormOutputNames sets the output field names first; the data model, the result
 * columns and the remembered outputs then read them. One setting, read anew through
 * WithProbabilities at each step, decides whether a second table takes part in the run. That
 * table's name travels in run.extraTables from AfterResultTableNamed to the CREATE TABLE, the
 * scoring call, the join and the drop, so they work on the same table.
 */
#include "appliers/naivebayes_applier.h"

#include "frame/procedure_text.h"
#include "frame/setting_keys.h"

namespace {
constexpr const char* kProbabilityTable = "probability";
constexpr const char* kResultAlias = "T1";
constexpr const char* kProbabilityAlias = "T2";
constexpr int kRealStorage = 2;
}  // namespace

NaivebayesApplierPeer::NaivebayesApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

bool NaivebayesApplierPeer::WithProbabilities() const {
    return GetBoolSetting(SettingKeys::NB_computeAssignedClassProbabilities);
}

void NaivebayesApplierPeer::FormOutputNames(int scoringGroup) {
    const std::string target = GetStringSetting(SettingKeys::TargetField);
    predictedFieldName = MakeOutputFieldName("$I", scoringGroup, target);
    // Cleared first, so that names formed earlier with the switch on do not survive once it is
    // off; RememberedOutputs then returns them as empty strings.
    probabilityFieldName.clear();
    logProbabilityFieldName.clear();
    if (WithProbabilities()) {
        probabilityFieldName = MakeOutputFieldName("$IP", scoringGroup, target);
        logProbabilityFieldName = MakeOutputFieldName("$ILP", scoringGroup, target);
    }
}

// The order is class, probability, log-probability, the same as in ResultColumns; change both
// together.
std::vector<ScoringApplierPeer::OutputField> NaivebayesApplierPeer::DataModelFields() const {
    std::vector<OutputField> fields = {
        {predictedFieldName, GetStringSetting(SettingKeys::TargetStorage)}};
    if (WithProbabilities()) {
        fields.push_back({probabilityFieldName, XMLEntities::Real});
        fields.push_back({logProbabilityFieldName, XMLEntities::Real});
    }
    return fields;
}

std::vector<ScoringApplierPeer::ResultColumn> NaivebayesApplierPeer::ResultColumns(
    const CorvaneConnection&) const {
    ResultColumn predicted;
    predicted.column = "CLASS";
    predicted.outputName = predictedFieldName;
    predicted.storage =
        static_cast<std::uint32_t>(StorageFromName(GetStringSetting(SettingKeys::TargetStorage)));
    std::vector<ResultColumn> columns = {predicted};
    if (WithProbabilities()) {
        ResultColumn probability;
        probability.column = "PROB";
        probability.outputName = probabilityFieldName;
        probability.storage = kRealStorage;
        // PROB and LNPROB exist only in the probability table, so these two columns carry its
        // alias, while the predicted class leaves the table unset.
        probability.table = kProbabilityAlias;
        // The copy carries over the real storage and the T2 alias; only the column and the output
        // name differ.
        ResultColumn logProbability = probability;
        logProbability.column = "LNPROB";
        logProbability.outputName = logProbabilityFieldName;
        columns.push_back(probability);
        columns.push_back(logProbability);
    }
    return columns;
}

std::vector<std::string> NaivebayesApplierPeer::RememberedOutputs() const {
    return {predictedFieldName, probabilityFieldName, logProbabilityFieldName};
}

std::string NaivebayesApplierPeer::ResultTableAlias() const {
    return kResultAlias;
}

void NaivebayesApplierPeer::AddResultJoins(ScoringRun& run, odbc::SelectSQLHelper& select) {
    if (!WithProbabilities()) {
        return;
    }
    // Matching on ID alone would pair a result row with every class row its ID has in the
    // probability table; CLASS narrows that to the predicted class. Since this is an inner join, a
    // result row without a match drops out. at() throws if AfterResultTableNamed has not entered
    // the name.
    select.addInnerJoinTable(run.extraTables.at(kProbabilityTable), kProbabilityAlias);
    select.addOnCondition(kResultAlias, "ID", kProbabilityAlias, "ID");
    select.addOnCondition(kResultAlias, "CLASS", kProbabilityAlias, "CLASS");
}

void NaivebayesApplierPeer::AfterResultTableNamed(ScoringRun& run) {
    // Drawn whether or not it is used, so the names drawn do not depend on
    // the setting.
    run.extraTables[kProbabilityTable] = run.connection.connection.getUniqueTableName();
}

void NaivebayesApplierPeer::GenerationAfterScoring(ScoringRun& run, XMLElement& statement,
                                                   XMLElement& sql) {
    if (!WithProbabilities()) {
        return;
    }
    // In an execute run the scoring call writes the table itself.
    XMLElement pre = InsertPreSql(statement, sql);
    AddValidate(pre,
                BuildOutputTableSQL(run.connection, run.extraTables.at(kProbabilityTable), true));
}

void NaivebayesApplierPeer::GenerationAppendPostSql(ScoringRun& run, XMLElement& statement) {
    if (!WithProbabilities()) {
        return;
    }
    XMLElement post = AppendPostSql(statement);
    // One text serves both modes: in an execute run it drops the table the scoring call wrote, in
    // a validate run the one created by GenerationAfterScoring.
    const std::string drop = "DROP TABLE " + run.connection.connection.quoteTableIdentifier(
                                                 run.extraTables.at(kProbabilityTable));
    AddExecuteValidate(post, drop, drop);
}

unsigned NaivebayesApplierPeer::ExecutionBeforeScoring(ScoringRun& run) {
    // A name is drawn in every run, but the call makes the table only with the switch on, so only
    // then is there a table to register.
    if (WithProbabilities()) {
        collector->addTable(run.extraTables.at(kProbabilityTable));
    }
    return Status::Ok;
}

std::string NaivebayesApplierPeer::BuildPredictCall(ScoringRun& run) {
    // The map lookup happens even when probabilities are off, and at() throws for a missing key.
    // It works because AfterResultTableNamed enters the name regardless of the setting.
    return BuildPredictCall(run.connection, run.resultTable, run.extraTables.at(kProbabilityTable),
                            run.inputObject, run.idField);
}

std::string NaivebayesApplierPeer::BuildPredictCall(CorvaneConnection& conn,
                                                    const std::string& outTable,
                                                    const std::string& probTable,
                                                    const std::string& inTable,
                                                    const std::string& idField) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PREDICT_NAIVEBAYES", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        .addParameter("intable", db.quoteTableIdentifier(inTable))
        .addParameter("id", db.quoteColumnIdentifier(idField))
        .addParameter("outtable", db.quoteTableIdentifier(outTable));
    if (WithProbabilities()) {
        call.addParameter("outtableProb", db.quoteTableIdentifier(probTable));
    }
    // With the setting off the parameter is left out, not sent as false.
    if (GetBoolSetting(SettingKeys::NB_mestimation)) {
        call.addParameter("mestimation", Switch::LowerTrue);
    }
    return call.getText();
}

std::string NaivebayesApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                       const std::string& outTable) {
    // False even when probabilities are asked for: PROB and LNPROB belong to the second table,
    // which GenerationAfterScoring creates with the other overload.
    return BuildOutputTableSQL(conn, outTable, false);
}

std::string NaivebayesApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                       const std::string& table,
                                                       bool withProbabilities) {
    // ResultColumns and AddResultJoins refer to these columns by the same literal names, so a
    // rename has to be made in all three places.
    std::vector<odbc::ColumnInfo> columns = {
        odbc::ColumnInfo("ID", StorageFromName(GetStringSetting(SettingKeys::IDStorage)), 1),
        odbc::ColumnInfo("CLASS", StorageFromName(GetStringSetting(SettingKeys::TargetStorage)), 1),
    };
    if (withProbabilities) {
        columns.emplace_back("PROB", kRealStorage, 0);
        columns.emplace_back("LNPROB", kRealStorage, 0);
    }
    return conn.connection.createTableSQL(table, columns);
}
