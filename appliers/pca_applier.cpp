/*
 * Projects rows onto a stored model's principal components and returns one real column per
 * component. FormOutputNames copies the settings into members, and the other methods loop from 1
 * to componentCount, so the data model, the result table and both selects agree in number and
 * order. The three entry points check that count before handing over to the base class. Output
 * names are not stored but rebuilt by OutputName on each use, which is why the component columns
 * are added to the selects here.
 */
#include "appliers/pca_applier.h"

#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {
constexpr std::uint32_t kRealStorage = 2;
}

PCAApplierPeer::PCAApplierPeer(QXContext* context, QXHost* host)
    : ScoringApplierPeer(context, host) {}

void PCAApplierPeer::FormOutputNames(int group) {
    scoringGroup = group;
    // Starts at 0, so a lookup that leaves it untouched gives no components: the loops below then
    // do nothing and the count check passes.
    int count = 0;
    settings.GetSettingValByName(SettingKeys::PCA_pcNumber, count);
    componentCount = count;
    modelName = GetStringSetting(SettingKeys::tableName);
    fieldPrefix = "$F";
}

std::string PCAApplierPeer::MakeComponentName(int component) const {
    // Model "M" and component 3 give "M-3"; OutputName then adds the prefix and the scoring group.
    return modelName + "-" + std::to_string(component);
}

std::string PCAApplierPeer::OutputName(int component) const {
    return MakeOutputFieldName(fieldPrefix, scoringGroup, MakeComponentName(component));
}

unsigned PCAApplierPeer::RefuseTooManyComponents() {
    // The limit itself is allowed: 100000 passes, 100001 is refused. Zero and negative counts pass
    // as well and yield no component columns.
    if (componentCount <= kMaxComponents) {
        return Status::Ok;
    }
    CollectError(Status::InternalFailure,
                 {SettingKeys::PCA_pcNumber, std::to_string(componentCount)});
    return Status::Failed;
}

unsigned PCAApplierPeer::GetDataModel(int index, char* buffer, std::size_t size,
                                      std::size_t* needed, int* status) {
    // Has to come before the base call, which asks DataModelFields for a field per component.
    if (RefuseTooManyComponents() != Status::Ok) {
        return Status::Failed;
    }
    return ScoringApplierPeer::GetDataModel(index, buffer, size, needed, status);
}

unsigned PCAApplierPeer::GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                                          int* status) {
    if (RefuseTooManyComponents() != Status::Ok) {
        return Status::Failed;
    }
    return ScoringApplierPeer::GetSQLGeneration(buffer, size, needed, status);
}

unsigned PCAApplierPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    if (RefuseTooManyComponents() != Status::Ok) {
        // The base step is not reached on this path, so the progress object is set here before
        // returning.
        SetProgress(progress);
        return Status::Failed;
    }
    return ScoringApplierPeer::ExecuteStep(input, progress, status);
}

std::vector<ScoringApplierPeer::OutputField> PCAApplierPeer::DataModelFields() const {
    std::vector<OutputField> fields;
    for (int i = 1; i <= componentCount; ++i) {
        fields.push_back({OutputName(i), XMLEntities::Real});
    }
    return fields;
}

// The component columns are added by AddComponentColumns in both selects,
// not through the design's result columns and remembered outputs.
std::vector<ScoringApplierPeer::ResultColumn> PCAApplierPeer::ResultColumns(
    const CorvaneConnection&) const {
    return {};
}

std::vector<std::string> PCAApplierPeer::RememberedOutputs() const {
    return {};
}

void PCAApplierPeer::AddComponentColumns(odbc::SelectSQLHelper& select,
                                         const std::string& tableAlias,
                                         const XMLElement* bindings) const {
    // The bindings are scanned once per component, so the work grows with components times
    // bindings.
    for (int i = 1; i <= componentCount; ++i) {
        const std::string column = "PC" + std::to_string(i);
        const std::string name = OutputName(i);
        std::string alias;
        if (bindings != nullptr) {
            // Every binding is looked at: the last one of that field wins.
            for (XMLElementIterator it = bindings->getElements("Binding"); it.hasMore();) {
                const XMLElement binding = it.next();
                if (binding.getAttribute("fieldName") == name) {
                    // A later match overwrites an earlier one, even with an empty name; in that
                    // case the column falls back to the output name below.
                    alias = binding.getAttribute("unquotedColumnName");
                }
            }
        }
        const std::string& newName = alias.empty() ? name : alias;
        if (tableAlias.empty()) {
            select.addColumn(column, newName);
        } else {
            select.addColumn(tableAlias, column, newName);
        }
    }
}

void PCAApplierPeer::BuildFinalSelect(ScoringRun& run, XMLElement& bindings,
                                      odbc::SelectSQLHelper& select) {
    // The base select comes first, so the component columns follow the ones it adds.
    ScoringApplierPeer::BuildFinalSelect(run, bindings, select);
    AddComponentColumns(select, ResultTableAlias(), &bindings);
}

void PCAApplierPeer::BuildResultSelect(ScoringRun& run,
                                       const std::vector<odbc::ColumnInfo>& uploaded,
                                       odbc::SelectSQLHelper& select) {
    ScoringApplierPeer::BuildResultSelect(run, uploaded, select);
    AddComponentColumns(select, ResultTableAlias(), nullptr);
    for (int i = 1; i <= componentCount; ++i) {
        // Each component column needs its type at the same position as in the select. Both are
        // appended after the base call and in the same count, so a column added to one must be
        // added to the other.
        columnTypes.push_back(kRealStorage);
    }
}

std::string PCAApplierPeer::BuildPredictCall(ScoringRun& run) {
    CorvaneConnection& conn = run.connection;
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("PROJECT_PCA", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", db.quoteNameIdentifier(modelName))
        .addParameter("intable", db.quoteTableIdentifier(run.inputObject))
        .addParameter("outtable", db.quoteTableIdentifier(run.resultTable))
        // Upper case, after outtable.
        .addParameter("ID", db.quoteColumnIdentifier(run.idField))
        .addParameter("pcNumber", static_cast<std::int64_t>(componentCount));
    return call.getText();
}

std::string PCAApplierPeer::BuildOutputTableSQL(CorvaneConnection& conn,
                                                const std::string& outTable) {
    // The key column's name depends on the connection, so it comes from KeyColumn. With a count of
    // 3 the table has four columns: the key, PC1, PC2 and PC3.
    std::vector<odbc::ColumnInfo> columns = {odbc::ColumnInfo(
        KeyColumn(conn), StorageFromName(GetStringSetting(SettingKeys::IDStorage)), 1)};
    for (int i = 1; i <= componentCount; ++i) {
        columns.emplace_back("PC" + std::to_string(i), static_cast<int>(kRealStorage), 0);
    }
    return conn.connection.createTableSQL(outTable, columns);
}
