// Preparing a build's input inside the database: the column list, the input
// statement's bindings, table parameters, pre- and post-statements, the
// training-partition filter, the input view or table, and the replacement of
// an existing model.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "frame/builder_base.h"
#include "frame/class_weights.h"
#include "frame/input_form.h"
#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

const std::string kStatement = "Statement";
const std::string kSql = "Sql";
const std::string kBindings = "Bindings";
const std::string kBinding = "Binding";
const std::string kFieldName = "fieldName";
const std::string kUnquotedColumnName = "unquotedColumnName";
const std::string kPreSql = "PreSql";
const std::string kPostSql = "PostSql";
const std::string kExecute = "Execute";
const std::string kTableParameters = "TableParameters";
const std::string kTableParameter = "TableParameter";
const std::string kName = "name";
const std::string kValue = "value";
const std::string kSubQueryAlias = "T0";

using ColumnMap = std::map<std::string, odbc::ColumnInfo>;
using Bindings = std::map<std::string, std::string>;

// Appends the column of field `name`, or collects `code` with the name.
bool AppendField(CorvanePeer& peer, const ColumnMap& fields, const std::string& name, int code,
                 std::vector<odbc::ColumnInfo>& columns) {
    const auto found = fields.find(name);
    if (found == fields.end()) {
        peer.CollectError(code, {name});
        return false;
    }
    columns.push_back(found->second);
    return true;
}

// The column of the input's SQL that carries field `name`, or null.
const std::string* BoundColumn(const Bindings& bindings, const std::string& name) {
    const auto found = bindings.find(name);
    return found != bindings.end() ? &found->second : nullptr;
}

// A table parameter's value is placed as a quoted identifier wherever its
// placeholder stands, also inside a string literal or a comment of the
// input's statements. A value that could end such a literal or comment (a
// single quote, a comment delimiter, a NUL or another control character)
// names no table: refused with 104 naming the parameter, before anything runs.
bool CheckTableParameters(CorvanePeer& peer, XMLElement statement) {
    XMLElementIterator it = statement.getElement(kTableParameters).getElements(kTableParameter);
    while (it.hasMore()) {
        const XMLElement parameter = it.next();
        const std::string name = parameter.getAttribute(kName);
        const std::string value = parameter.getAttribute(kValue);
        const bool unsafe = std::any_of(value.begin(), value.end(),
                                        [](char c) {
                                            const auto u = static_cast<unsigned char>(c);
                                            return c == '\'' || u < 0x20 || u == 0x7F;
                                        }) ||
                            value.find("/*") != std::string::npos ||
                            value.find("*/") != std::string::npos;
        if (!name.empty() && unsafe) {
            peer.CollectError(Msg::InputViewFailed, {name});
            return false;
        }
    }
    return true;
}

}  // namespace

unsigned CorvaneBuilderPeer::ReadFieldColumns(int* status,
                                              std::map<std::string, odbc::ColumnInfo>& fields) {
    XMLDocument dataModel;
    const unsigned rc = ReadInputDataModel(status, dataModel);
    if (rc != Status::Ok) {
        CollectError(Msg::DataModelUnreadable);
        return rc;
    }
    XMLElementIterator it =
        dataModel.getElement(XMLElements::Fields).getElements(XMLElements::Field);
    while (it.hasMore()) {
        XMLElement field = it.next();
        fields.insert_or_assign(field.getAttribute(XMLAttributes::Name), MakeColumnInfo(field));
    }
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::LookUpWeightField(int* status, const std::string& name,
                                               int notNumericCode, odbc::ColumnInfo& column) {
    ColumnMap fields;
    const unsigned rc = ReadFieldColumns(status, fields);
    if (rc != Status::Ok) {
        return rc;
    }
    const auto found = fields.find(name);
    if (found == fields.end()) {
        CollectError(Msg::InputFieldMissing, {name});
        return Status::Failed;
    }
    if (inputAsRecords && !CheckNumericField(*this, found->second, notNumericCode)) {
        return Status::Failed;
    }
    column = found->second;
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::BuildColumnList(int* status, std::vector<odbc::ColumnInfo>& columns) {
    ColumnMap fields;
    const unsigned rc = ReadFieldColumns(status, fields);
    if (rc != Status::Ok) {
        return rc;
    }

    if (!skipIdField && !AppendField(*this, fields, GetStringSetting(SettingKeys::IDField),
                                     Msg::IdFieldMissing, columns)) {
        return Status::Failed;
    }
    // A target that is not an input field is refused also when the target
    // check is skipped: every column of the list must name an input field.
    const std::string target = GetStringSetting(SettingKeys::TargetField);
    if (!target.empty() && !AppendField(*this, fields, target, Msg::TargetFieldMissing, columns)) {
        return Status::Failed;
    }
    std::vector<std::string> inputFields;
    settings.GetSettingValByName(SettingKeys::InputFieldList, inputFields);
    for (const std::string& name : inputFields) {
        if (!AppendField(*this, fields, name, Msg::InputFieldMissing, columns)) {
            return Status::Failed;
        }
    }
    if (withTimeFields) {
        if (!AppendField(*this, fields, GetStringSetting(SettingKeys::TS_TimeField),
                         Msg::IdFieldMissing, columns)) {
            return Status::Failed;
        }
        const std::string byField = GetStringSetting(SettingKeys::TS_ByField);
        if (!byField.empty() &&
            !AppendField(*this, fields, byField, Msg::IdFieldMissing, columns)) {
            return Status::Failed;
        }
    }
    return Status::Ok;
}

void CorvaneBuilderPeer::ReadBindings(XMLElement statement, Bindings& bindings) {
    XMLElementIterator it = statement.getElement(kBindings).getElements(kBinding);
    while (it.hasMore()) {
        const XMLElement binding = it.next();
        bindings.insert_or_assign(binding.getAttribute(kFieldName),
                                  binding.getAttribute(kUnquotedColumnName));
    }
}

std::string CorvaneBuilderPeer::GetElementText(XMLElement element) {
    std::string text;
    XMLTextIterator sections = element.getTextSections();
    while (sections.hasMore()) {
        text += sections.next();
    }
    return text;
}

std::string CorvaneBuilderPeer::GetSqlText(XMLElement statement) {
    return GetElementText(statement.getElement(kSql));
}

void CorvaneBuilderPeer::SubstituteTableParameters(CorvaneConnection& conn, XMLElement statement,
                                                   std::string& sql) {
    // Placeholder -> quoted table. A later parameter of the same name changes
    // nothing, and an empty placeholder stands for nothing.
    std::vector<std::pair<std::string, std::string>> parameters;
    XMLElementIterator it = statement.getElement(kTableParameters).getElements(kTableParameter);
    while (it.hasMore()) {
        const XMLElement parameter = it.next();
        std::string name = parameter.getAttribute(kName);
        if (name.empty() || std::any_of(parameters.begin(), parameters.end(),
                                        [&](const auto& known) { return known.first == name; })) {
            continue;
        }
        parameters.emplace_back(
            std::move(name), conn.connection.quoteTableIdentifier(parameter.getAttribute(kValue)));
    }
    // One pass over the original text: at each position the longest
    // placeholder found there is replaced, and what a replacement put in is
    // never searched again, so no value can bring in another placeholder.
    std::string out;
    out.reserve(sql.size());
    std::size_t position = 0;
    while (position < sql.size()) {
        const std::pair<std::string, std::string>* match = nullptr;
        for (const auto& parameter : parameters) {
            if ((match == nullptr || parameter.first.size() > match->first.size()) &&
                sql.compare(position, parameter.first.size(), parameter.first) == 0) {
                match = &parameter;
            }
        }
        if (match != nullptr) {
            out += match->second;
            position += match->first.size();
        } else {
            out += sql[position++];
        }
    }
    sql = std::move(out);
}

unsigned CorvaneBuilderPeer::ApplyTrainingPartitionFilter(CorvaneConnection& conn, std::string& sql,
                                                          Bindings& bindings) {
    const PartitionDefinition partition = GetTrainingPartition();
    if (!partition.defined) {
        return Status::Ok;
    }
    if (CheckPartition(partition) != Status::Ok) {
        return Status::Failed;
    }
    const std::string* column = BoundColumn(bindings, partition.fieldName);
    if (column == nullptr) {
        CollectError(Msg::InputFieldMissing, {partition.fieldName});
        return Status::Failed;
    }
    odbc::SelectSQLHelper select(conn.connection);
    select.addAllColumns().addFromSubQuery(sql, kSubQueryAlias);
    switch (partition.storage) {
        case 0:
            select.addWhereCondition(kSubQueryAlias, *column, partition.valueText);
            break;
        case 1:
            select.addWhereCondition(kSubQueryAlias, *column, partition.valueInteger);
            break;
        default:
            select.addWhereCondition(kSubQueryAlias, *column, partition.valueReal,
                                     static_cast<std::uint32_t>(partition.storage));
            break;
    }
    sql = select.getText();
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::MaterializeInputView(CorvaneConnection& conn,
                                                  odbc::GarbageCollector& collector,
                                                  const std::vector<odbc::ColumnInfo>& columns,
                                                  const std::string& name, InputForm form) {
    const XMLElement statement = inputSqlGeneration.getElement(kStatement);
    Bindings bindings;
    ReadBindings(statement, bindings);
    // Every column must be carried by the input's SQL and every table
    // parameter must name a table; checked before any statement of the input
    // runs or is registered to run.
    if (!CheckTableParameters(*this, statement)) {
        return Status::Failed;
    }
    std::vector<std::string> fields;
    fields.reserve(columns.size());
    for (const odbc::ColumnInfo& column : columns) {
        fields.push_back(column.name);
    }
    if (!CheckFieldsBound(*this, fields, bindings)) {
        return Status::Failed;
    }

    if (RunInputStatements(conn, collector) != Status::Ok) {
        return Status::Failed;
    }

    std::string sql = GetSqlText(statement);
    SubstituteTableParameters(conn, statement, sql);
    if (ApplyTrainingPartitionFilter(conn, sql, bindings) != Status::Ok) {
        return Status::Failed;
    }
    odbc::SelectSQLHelper select(conn.connection);
    for (const odbc::ColumnInfo& column : columns) {
        select.addColumn(bindings.at(column.name), column.name);
    }
    select.addFromSubQuery(sql, kSubQueryAlias);

    const InputObjectText object = CreateInputObjectSQL(conn, name, select.getText(), form);
    // Registered before it is made: whatever a failed or cancelled create
    // leaves is dropped too.
    RegisterInputObject(collector, name, object.isView);
    if (ReportStep(conn.connection.executeDDL(object.createText), Msg::InputViewFailed) !=
        Status::Ok) {
        return Status::Failed;
    }
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::RunInputStatements(CorvaneConnection& conn,
                                                odbc::GarbageCollector& collector) {
    const XMLElement statement = inputSqlGeneration.getElement(kStatement);
    if (!CheckTableParameters(*this, statement)) {
        return Status::Failed;
    }
    // The post-statements are registered before anything runs, so that they
    // run at clean-up whatever fails later.
    XMLElementIterator post = statement.getElements(kPostSql);
    while (post.hasMore()) {
        std::string text = GetElementText(post.next().getElement(kExecute));
        SubstituteTableParameters(conn, statement, text);
        collector.addPostSQL(text);
    }
    XMLElementIterator pre = statement.getElements(kPreSql);
    while (pre.hasMore()) {
        std::string text = GetElementText(pre.next().getElement(kExecute));
        SubstituteTableParameters(conn, statement, text);
        if (ReportStep(conn.connection.executeDDL(text), Msg::InputViewFailed) != Status::Ok) {
            return Status::Failed;
        }
    }
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::MaterializeStatementColumns(CorvaneConnection& conn,
                                                         odbc::GarbageCollector& collector,
                                                         const std::string& tableName) {
    const XMLElement statement = inputSqlGeneration.getElement(kStatement);
    Bindings bindings;
    ReadBindings(statement, bindings);
    if (!CheckTableParameters(*this, statement)) {
        return Status::Failed;
    }
    std::string sql = GetSqlText(statement);
    SubstituteTableParameters(conn, statement, sql);
    if (ApplyTrainingPartitionFilter(conn, sql, bindings) != Status::Ok) {
        return Status::Failed;
    }
    odbc::SelectSQLHelper select(conn.connection);
    for (const auto& [fieldName, columnName] : bindings) {
        select.addColumn(columnName, fieldName);
    }
    select.addFromSubQuery(sql, kSubQueryAlias);

    collector.addTable(tableName);
    if (ReportStep(conn.connection.executeDDL(
                       CreateInputObjectSQL(conn, tableName, select.getText(), InputForm::Table)
                           .createText),
                   Msg::InputViewFailed) != Status::Ok) {
        return Status::Failed;
    }
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::CopyTableAs(CorvaneConnection& conn, odbc::GarbageCollector& collector,
                                         const std::vector<odbc::ColumnInfo>& columns,
                                         const std::string& newName,
                                         const std::string& sourceTable) {
    if (sourceTable.empty()) {
        return Status::Ok;
    }
    odbc::SelectSQLHelper select(conn.connection);
    for (const odbc::ColumnInfo& column : columns) {
        select.addColumn(kSubQueryAlias, column.name, column.name);
    }
    select.addFromSubQuery("SELECT * FROM " + conn.connection.quoteTableIdentifier(sourceTable),
                           kSubQueryAlias);

    collector.addTable(newName);
    if (ReportStep(
            conn.connection.executeDDL(
                CreateInputObjectSQL(conn, newName, select.getText(), InputForm::Table).createText),
            Msg::InputViewFailed) != Status::Ok) {
        return Status::Failed;
    }
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::DropExistingModel(CorvaneConnection& conn) {
    if (!GetBoolSetting(SettingKeys::replaceExisting)) {
        return Status::Ok;
    }
    const std::string model =
        conn.connection.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName));
    std::string answer;
    {
        odbc::StoredProcedureSQLHelper exists(
            conn.ProcedureName("MODEL_EXISTS", CorvaneConnection::Naming::ByKind));
        exists.addParameter("model", model);
        odbc::Select select(conn.connection, exists.getText());
        const odbc::Diagnostic d = select.fetch();
        if (!d.ok) {
            ReportOdbcError(d);
            return Status::Failed;
        }
        if (!d.row) {
            return Status::Ok;
        }
        if (d.warnings) {
            ReportOdbcWarning(d);
        }
        select.getString(0, answer);
    }
    if (answer != "t" && answer != "T") {
        return Status::Ok;
    }
    odbc::StoredProcedureSQLHelper drop(
        conn.ProcedureName("DROP_MODEL", CorvaneConnection::Naming::ByKind));
    drop.addParameter("model", model);
    if (ReportStep(conn.connection.executeDDL(drop.getText()), 0) != Status::Ok) {
        return Status::Failed;
    }
    return Status::Ok;
}
