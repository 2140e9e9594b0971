/*
 * Scores records in the database, either by rewriting the host's SQL-generation document or by
 * uploading the records and calling the procedure directly. Both paths fill a ScoringRun with the
 * input object, key field and result table, then hand it to the virtual hooks that supply the
 * scoring call, columns and joins. Names must be in the run before the text that uses them is
 * built, so the order of steps in the two Unguarded methods matters. The two select builders read
 * the same settings and column list, and their column names must agree with the aliases used here.
 */
#include "frame/applier_design.h"

#include <exception>
#include <memory>
#include <utility>

#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

// Elements and attributes of the SQL-generation document.
const char* const kStatement = "Statement";
const char* const kSql = "Sql";
const char* const kBindings = "Bindings";
const char* const kBinding = "Binding";
const char* const kFieldName = "fieldName";
const char* const kUnquotedColumnName = "unquotedColumnName";

// ResultColumn::table in the header defaults to the same text as kResultAlias, so a change to
// either alias has to be made in both places.
const char* const kInputAlias = "T0";
const char* const kResultAlias = "T1";

}  // namespace

// Looks the name up with find, so a miss adds no entry to the map. An empty answer means that no
// binding gave an alias, and BuildFinalSelect then falls back to the output name.
std::string ScoringApplierPeer::ScoringRun::Alias(const std::string& name) const {
    const auto found = aliases.find(name);
    return found != aliases.end() ? found->second : std::string();
}

ScoringApplierPeer::ScoringApplierPeer(QXContext* context, QXHost* host)
    : CorvaneApplierPeer(context, host) {}

// ---------------------------------------------------------------------------
// Configuration and output data model

int ScoringApplierPeer::ScoringGroupSetting() const {
    // This 0 is the group used whenever the lookup leaves the variable untouched.
    int group = 0;
    settings.GetSettingValByName(SettingKeys::ScoringGroup, group);
    return group;
}

unsigned ScoringApplierPeer::Configure(int* status) {
    const unsigned rc = CorvanePeer::Configure(status);
    // Runs after the base call because the group is read from the settings, and runs whatever code
    // the base answered.
    FormOutputNames(ScoringGroupSetting());
    return rc;
}

unsigned ScoringApplierPeer::GetDataModel(int, char* buffer, std::size_t size, std::size_t* needed,
                                          int* status) {
    return Guarded([&] { return GetDataModelUnguarded(buffer, size, needed, status); });
}

unsigned ScoringApplierPeer::GetDataModelUnguarded(char* buffer, std::size_t size,
                                                   std::size_t* needed, int* status) {
    XMLDocument document;
    XMLElement fields;
    // Decides what the output fields are appended to: the input's own field list, or a new list
    // that holds just the key.
    if (GetBoolSetting(SettingKeys::ExtendDataModel)) {
        const unsigned rc = ReadInputDataModel(status, document);
        if (rc != Status::Ok) {
            return rc;
        }
        fields = document.getElement(XMLElements::Fields);
    } else {
        document = HostHelper::createNew(XMLElements::DataModel);
        fields = document.getRootElement().addElement(XMLElements::Fields);
        XMLElement key = fields.addElement(XMLElements::Field);
        key.addAttribute(XMLAttributes::Name, GetStringSetting(SettingKeys::IDField));
        key.addAttribute(XMLAttributes::Storage, GetStringSetting(SettingKeys::IDStorage));
    }
    // Output fields go after the fields already present, in the order DataModelFields gives them.
    for (const OutputField& output : DataModelFields()) {
        XMLElement field = fields.addElement(XMLElements::Field);
        field.addAttribute(XMLAttributes::Name, output.name);
        field.addAttribute(XMLAttributes::Storage, output.storage);
    }
    // Counted from the finished list because an extended model already holds an unknown number of
    // input fields. Three input fields and two outputs give 5; the key and two outputs give 3.
    // Child elements with another name are passed over.
    std::int64_t count = 0;
    for (XMLElementIterator all = fields.getChildElements(); all.hasMore();) {
        if (all.next().getName() == XMLElements::Field) {
            ++count;
        }
    }
    fields.addAttribute(XMLAttributes::Count, count);
    return ZVQX_930::AnswerText(document.doc2string(), buffer, size, needed);
}

// ---------------------------------------------------------------------------
// Default variation points

std::string ScoringApplierPeer::KeyColumn(const CorvaneConnection&) const {
    return "ID";
}

InputForm ScoringApplierPeer::InputObjectForm(const CorvaneConnection&) const {
    return InputForm::View;
}

// Both select builders branch on whether this is empty. With "ExtendDataModel" it must name an
// alias, since the join condition refers to the result table through it, and it has to match the
// table given in ResultColumns.
std::string ScoringApplierPeer::ResultTableAlias() const {
    return GetBoolSetting(SettingKeys::ExtendDataModel) ? kResultAlias : "";
}

// The hooks from here on have empty defaults, so an applier overrides just those it needs.
void ScoringApplierPeer::AddResultJoins(ScoringRun&, odbc::SelectSQLHelper&) {}

void ScoringApplierPeer::GenerationBeforeScoring(ScoringRun&, XMLElement&, XMLElement&) {}
void ScoringApplierPeer::GenerationAfterScoring(ScoringRun&, XMLElement&, XMLElement&) {}
void ScoringApplierPeer::GenerationAppendPostSql(ScoringRun&, XMLElement&) {}
void ScoringApplierPeer::AfterResultTableNamed(ScoringRun&) {}
unsigned ScoringApplierPeer::ExecutionBeforeScoring(ScoringRun&) {
    return Status::Ok;
}
void ScoringApplierPeer::ExecutionAfterScoring(ScoringRun&) {}

// Builds one of three shapes: input joined to results, results under an alias, or results read
// without any alias. Columns are renamed to the aliases the host's bindings used, so the
// surrounding statement still finds them.
void ScoringApplierPeer::BuildFinalSelect(ScoringRun& run, XMLElement& bindings,
                                          odbc::SelectSQLHelper& select) {
    CorvaneConnection& conn = run.connection;
    const std::vector<ResultColumn> results = ResultColumns(conn);
    const std::string alias = ResultTableAlias();
    auto outputAlias = [&](const ResultColumn& result) {
        // This local alias hides the table alias of the enclosing method. If a binding gave output
        // "score" the column alias "C3", the result column is selected as C3; without such a
        // binding it is selected as score.
        const std::string alias = run.Alias(result.outputName);
        return alias.empty() ? result.outputName : alias;
    };
    // A result column read from its table (or, without a table alias, by its
    // name alone), or its expression.
    auto addResult = [&](const ResultColumn& result, bool qualified) {
        // An expression wins over the column, whether or not a table alias is in use.
        if (!result.expression.empty()) {
            select.addExpression(result.expression, outputAlias(result));
        } else if (qualified) {
            select.addColumn(result.table, result.column, outputAlias(result));
        } else {
            select.addColumn(result.column, outputAlias(result));
        }
    };
    if (GetBoolSetting(SettingKeys::ExtendDataModel)) {
        // The view exposes columns under their field names, so this loop maps them back: a binding
        // of field "Age" to column "C1" selects T0's Age as C1. The key comes through here as
        // well, which is why keyAlias is not used in this branch.
        for (XMLElementIterator it = bindings.getElements(kBinding); it.hasMore();) {
            const XMLElement binding = it.next();
            select.addColumn(kInputAlias, binding.getAttribute(kFieldName),
                             binding.getAttribute(kUnquotedColumnName));
        }
        for (const ResultColumn& result : results) {
            addResult(result, true);
        }
        select.addFromTable(run.inputObject, kInputAlias);
        // An inner join keeps just the input rows that have a result row with the same key.
        select.addInnerJoinTable(run.resultTable, alias);
        select.addOnCondition(kInputAlias, run.idField, alias, KeyColumn(conn));
    } else if (!alias.empty()) {
        // The result table has its own name for the key, so it is renamed to the alias found in
        // the key's binding.
        select.addColumn(alias, KeyColumn(conn), run.keyAlias);
        for (const ResultColumn& result : results) {
            addResult(result, true);
        }
        select.addFromTable(run.resultTable, alias);
    } else {
        select.addColumn(KeyColumn(conn), run.keyAlias);
        for (const ResultColumn& result : results) {
            addResult(result, false);
        }
        select.addFromTable(run.resultTable);
    }
    // Added last because further joins can refer to the tables already placed in the FROM clause.
    AddResultJoins(run, select);
}

// Adds one storage code to columnTypes for each column it selects, in the same order. An override
// must keep the two in step, or the values after a gap would be fetched with the wrong type.
void ScoringApplierPeer::BuildResultSelect(ScoringRun& run,
                                           const std::vector<odbc::ColumnInfo>& uploaded,
                                           odbc::SelectSQLHelper& select) {
    CorvaneConnection& conn = run.connection;
    const std::vector<ResultColumn> results = ResultColumns(conn);
    const std::string alias = ResultTableAlias();
    auto newName = [](const ResultColumn& result) {
        return result.namedOnExecution ? result.outputName : std::string();
    };
    if (GetBoolSetting(SettingKeys::ExtendDataModel)) {
        for (const odbc::ColumnInfo& column : uploaded) {
            select.addColumn(kInputAlias, column.name, "");
            columnTypes.push_back(static_cast<std::uint32_t>(column.storage));
        }
        for (const ResultColumn& result : results) {
            // Skips the column and its storage code together. With two uploaded columns and three
            // results, the last an expression, the select has four columns and columnTypes has
            // four entries.
            if (!result.expression.empty()) {
                continue;
            }
            select.addColumn(result.table, result.column, newName(result));
            columnTypes.push_back(result.storage);
        }
        select.addFromTable(run.inputObject, kInputAlias);
        select.addInnerJoinTable(run.resultTable, alias);
        select.addOnCondition(kInputAlias, run.idField, alias, KeyColumn(conn));
    } else {
        if (alias.empty()) {
            select.addColumn(KeyColumn(conn), "");
        } else {
            select.addColumn(alias, KeyColumn(conn), "");
        }
        // The uploaded columns are not part of this select, so the key's type is taken from the
        // setting.
        columnTypes.push_back(
            static_cast<std::uint32_t>(StorageFromName(GetStringSetting(SettingKeys::IDStorage))));
        for (const ResultColumn& result : results) {
            if (!result.expression.empty()) {
                continue;
            }
            if (alias.empty()) {
                select.addColumn(result.column, newName(result));
            } else {
                select.addColumn(result.table, result.column, newName(result));
            }
            columnTypes.push_back(result.storage);
        }
        select.addFromTable(run.resultTable, alias);
    }
    AddResultJoins(run, select);
}

// ---------------------------------------------------------------------------
// Scoring inside the host's statement

unsigned ScoringApplierPeer::GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                                              int* status) {
    return Guarded([&] { return GetSQLGenerationUnguarded(buffer, size, needed, status); });
}

unsigned ScoringApplierPeer::GetSQLGenerationUnguarded(char* buffer, std::size_t size,
                                                       std::size_t* needed, int* status) {
    XMLDocument document;
    CorvaneConnection conn;
    // Fills both the document and the connection; any other answer than Ok goes back to the host
    // unchanged.
    unsigned rc = PrepareGeneration(status, document, conn);
    if (rc != Status::Ok) {
        return rc;
    }
    XMLElement statement = document.getElement(kStatement);
    XMLElement sql = statement.getElement(kSql);
    XMLElement bindings = statement.getElement(kBindings);
    const bool extend = GetBoolSetting(SettingKeys::ExtendDataModel);

    // Read before the final select is added to this same element further down.
    const std::string upstream = TakeUpstreamSelect(sql);
    // The run keeps a reference to conn, so conn must be declared first and outlive it.
    ScoringRun run(conn);
    // Lets hooks shared by both paths, such as BuildPredictCall, tell generation from execution.
    run.generation = true;
    run.idField = GetStringSetting(SettingKeys::IDField);

    // The view over the upstream select: every bound column under its field
    // name. A binding that carries the key or an output gives that column's
    // alias in the final select; a later binding of the same field wins.
    run.inputObject = conn.connection.getUniqueViewName();
    odbc::SelectSQLHelper viewSelect(conn.connection);
    const std::vector<std::string> remembered = RememberedOutputs();
    bool keyBound = false;
    for (XMLElementIterator it = bindings.getElements(kBinding); it.hasMore();) {
        const XMLElement binding = it.next();
        const std::string field = binding.getAttribute(kFieldName);
        const std::string column = binding.getAttribute(kUnquotedColumnName);
        // Renames each bound column to its field name, so that the scoring call and the final
        // select can address the input by field.
        viewSelect.addColumn(column, field);
        if (field == run.idField) {
            run.keyAlias = column;
            keyBound = true;
            // The key's binding is not compared with the remembered outputs.
            continue;
        }
        for (const std::string& output : remembered) {
            if (field == output) {
                run.aliases[output] = column;
                break;
            }
        }
    }
    // Without the key in the view the scoring call and the final select
    // could not run.
    if (!keyBound) {
        CollectError(Msg::IdFieldMissing, {run.idField});
        return Status::Failed;
    }
    viewSelect.addFromSubQuery(upstream, kInputAlias);
    const InputObjectText input =
        CreateInputObjectSQL(conn, run.inputObject, viewSelect.getText(), InputObjectForm(conn));
    // The requested form may produce something other than a view; the same flag selects the
    // matching DROP text below.
    run.inputIsView = input.isView;
    XMLElement viewPre = InsertPreSql(statement, sql);
    AddExecute(viewPre, input.createText, extend);

    // run.resultTable is still empty here. On execution the table is named before the
    // corresponding hook, so an applier cannot rely on it in both.
    GenerationBeforeScoring(run, statement, sql);

    run.resultTable = conn.connection.getUniqueTableName();
    AfterResultTableNamed(run);
    XMLElement scoringPre = InsertPreSql(statement, sql);
    // Both texts must use the same result table name, which is why it is drawn just above.
    AddExecuteValidate(scoringPre, BuildPredictCall(run),
                       BuildOutputTableSQL(conn, run.resultTable));

    GenerationAfterScoring(run, statement, sql);

    // Built after the hooks, so that its joins can use the further tables they recorded in the
    // run.
    odbc::SelectSQLHelper finalSelect(conn.connection);
    BuildFinalSelect(run, bindings, finalSelect);
    sql.addText(finalSelect.getText());

    XMLElement viewPost = AppendPostSql(statement);
    // The drops go into elements after the statement, because the final select still reads the
    // result table and, when extending, the input object.
    AddExecute(viewPost, DropInputObjectSQL(conn, run.inputObject, input.isView), extend);
    XMLElement resultPost = AppendPostSql(statement);
    const std::string dropResult =
        "DROP TABLE " + conn.connection.quoteTableIdentifier(run.resultTable);
    AddExecuteValidate(resultPost, dropResult, dropResult);

    GenerationAppendPostSql(run, statement);

    rc = ZVQX_930::AnswerText(document.doc2string(), buffer, size, needed);
    // The return code stays BufferTooSmall; the status word, if the caller passed one, tells which
    // answer did not fit.
    if (rc == Status::BufferTooSmall && status != nullptr) {
        *status = Status::SqlGenerationTooSmall;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Scoring on execution

unsigned ScoringApplierPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    SetProgress(progress);
    return Guarded([&] { return ExecuteStepUnguarded(input, status); });
}

unsigned ScoringApplierPeer::ExecuteStepUnguarded(QXIterator* input, int* status) {
    CorvaneConnection* opened = nullptr;
    // The pointer is set by OpenRun and is dereferenced only after it answered Ok.
    unsigned rc = OpenRun(opened);
    if (rc != Status::Ok) {
        return rc;
    }
    CorvaneConnection& conn = *opened;
    // Holds what must not outlive this step: the uploaded input when the
    // result select does not read it.
    ShieldedCollector stepCollector(cancelTarget, conn.connection, CleanupReporter());

    std::vector<odbc::ColumnInfo> columns;
    rc = BuildColumnList(status, columns);
    if (rc != Status::Ok) {
        return rc;
    }
    const bool extend = GetBoolSetting(SettingKeys::ExtendDataModel);
    ScoringRun run(conn);
    // The member starts as true, but here the input is an uploaded table.
    run.inputIsView = false;
    // When extending, the open cursor joins the uploaded table after this method has returned, so
    // the table goes to the member collector instead of the step's own.
    rc = UploadInputData(conn, run.inputObject, extend ? *collector : stepCollector.get(), columns,
                         input);
    if (rc != Status::Ok) {
        return rc;
    }
    // Only the join depends on unique, non-null keys. Checking before the scoring call avoids
    // running it for input that will be refused.
    if (extend) {
        rc = CheckUploadedKeys(conn, run.inputObject);
        if (rc != Status::Ok) {
            return rc;
        }
    }

    run.resultTable = conn.connection.getUniqueTableName();
    // Set before the hooks and BuildPredictCall, which take the key field from the run.
    run.idField = GetStringSetting(SettingKeys::IDField);
    AfterResultTableNamed(run);
    rc = ExecutionBeforeScoring(run);
    if (rc != Status::Ok) {
        return rc;
    }
    // Registered before the call: a failed or cancelled call can leave its
    // table behind, and dropping a table it never made is harmless.
    collector->addTable(run.resultTable);
    const odbc::Diagnostic scored = conn.connection.executeDDL(BuildPredictCall(run));
    if (!scored.ok) {
        CollectError(Msg::ScoringFailed);
        ReportOdbcError(scored);
        return Status::Failed;
    }
    // Warnings are passed on, and the step continues.
    if (scored.warnings) {
        WarnScoringDiagnostic(scored);
    }
    // Called before the cancel poll, so further tables are registered even when the step then ends
    // as cancelled.
    ExecutionAfterScoring(run);
    if (WasCancelled()) {
        return Status::Cancelled;
    }

    // BuildResultSelect only appends, so codes left from an earlier step would shift those of this
    // one.
    columnTypes.clear();
    odbc::SelectSQLHelper select(conn.connection);
    BuildResultSelect(run, columns, select);
    // Kept in a member because records are fetched after this method has returned.
    cursor = std::make_unique<odbc::Select>(conn.connection, select);
    SetDataHelper(new DataHelper(nullptr, true));
    return Status::Ok;
}

unsigned ScoringApplierPeer::CheckUploadedKeys(CorvaneConnection& conn, const std::string& table) {
    const std::string idField = GetStringSetting(SettingKeys::IDField);
    const std::string key = conn.connection.quoteColumnIdentifier(idField);
    odbc::SelectSQLHelper select(conn.connection);
    // COUNT(DISTINCT) ignores NULLs, so this difference covers repeated and NULL keys alike. Keys
    // 1, 1, 2, NULL give 4 - 2 = 2 here and 4 - 3 = 1 in the next expression. An empty table gives
    // 0 for both and passes.
    select.addExpression("COUNT(*) - COUNT(DISTINCT " + key + ")", "");
    select.addExpression("COUNT(*) - COUNT(" + key + ")", "");
    select.addFromTable(table);
    odbc::Select counts(conn.connection, select);
    std::int64_t duplicates = 0;
    std::int64_t nulls = 0;
    const odbc::Diagnostic fetched = counts.fetch();
    // Starts as the fetch's own diagnostic, so that a failed fetch and a failed read of either
    // count end in the one error branch below.
    odbc::Diagnostic read = fetched;
    if (fetched.ok && fetched.row) {
        read = counts.getInteger(0, duplicates);
        if (read.ok) {
            read = counts.getInteger(1, nulls);
        }
    }
    if (!read.ok) {
        CollectError(Msg::ScoringFailed);
        ReportOdbcError(read);
        return Status::Failed;
    }
    if (fetched.warnings) {
        ReportOdbcWarning(fetched);
    }
    // Either count refuses the input, with the same message that generation uses for an unbound
    // key.
    if (duplicates != 0 || nulls != 0) {
        CollectError(Msg::IdFieldMissing, {idField});
        return Status::Failed;
    }
    return Status::Ok;
}
