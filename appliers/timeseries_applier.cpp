/*
 * Returns a time-series model's stored forecast, optionally joined by the historical input rows
 * and the interpolated values. No scoring procedure is called: BuildForecastSQL reads the model's
 * own tables and adds the other parts with UNION. That query is used in two ways, placed in the
 * host's statement by GetSQLGeneration or opened as a cursor by ExecuteStep. With history on, the
 * first reads the input through a temporary view, the second through an uploaded table. Configure
 * must run first, as it fills the field names that both use.
 */
#include "appliers/timeseries_applier.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/input_form.h"
#include "frame/library.h"
#include "frame/messages.h"
#include "frame/qualifier.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

const char* const kStatement = "Statement";
const char* const kSql = "Sql";
const char* const kBindings = "Bindings";
const char* const kBinding = "Binding";
const char* const kFieldName = "fieldName";
const char* const kUnquotedColumnName = "unquotedColumnName";

// Forecasts and interpolated values are fractional whatever the target's
// storage: they are declared and fetched as real.
constexpr std::uint32_t kRealStorage = 2;

}  // namespace

TimeseriesApplierPeer::TimeseriesApplierPeer(QXContext* context)
    : CorvaneApplierPeer(context, Library::Host()) {}

bool TimeseriesApplierPeer::WithHistory() const {
    return GetBoolSetting(SettingKeys::TSA_includeHistorical);
}

bool TimeseriesApplierPeer::WithInterpolation() const {
    // Interpolation counts only together with history: with includeHistorical off,
    // includeInterpolated has no effect.
    return WithHistory() && GetBoolSetting(SettingKeys::TSA_includeInterpolated);
}

unsigned TimeseriesApplierPeer::Configure(int* status) {
    // The result code is kept and returned at the end; the fields are filled in even when the base
    // configuration fails.
    const unsigned rc = CorvanePeer::Configure(status);
    targetField = GetStringSetting(SettingKeys::TargetField);
    timeField = GetStringSetting(SettingKeys::TS_TimeField);
    byField = GetStringSetting(SettingKeys::TS_ByField);
    forecastFieldName = MakeOutputFieldName("$TS", 0, "FORECAST");
    // Left unset without interpolation, so every use of this name has to be behind the same test.
    if (WithInterpolation()) {
        interpolatedFieldName = MakeOutputFieldName("$TS", 0, "INTERPOLATED");
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Output data model

unsigned TimeseriesApplierPeer::GetDataModel(int, char* buffer, std::size_t size,
                                             std::size_t* needed, int*) {
    return Guarded([&] { return GetDataModelUnguarded(buffer, size, needed); });
}

unsigned TimeseriesApplierPeer::GetDataModelUnguarded(char* buffer, std::size_t size,
                                                      std::size_t* needed) {
    XMLDocument document = HostHelper::createNew(XMLElements::DataModel);
    XMLElement fields = document.getRootElement().addElement(XMLElements::Fields);
    std::int64_t count = 0;
    // The calls below fix the order TSID, TIME, HISTORY, interpolated, forecast. BuildForecastSQL
    // and ExecuteStepUnguarded produce their columns in that order too, so a change has to be made
    // in all three.
    auto add = [&](const std::string& name, const std::string& storage) {
        XMLElement field = fields.addElement(XMLElements::Field);
        field.addAttribute(XMLAttributes::Name, name);
        field.addAttribute(XMLAttributes::Storage, storage);
        ++count;
    };
    // Without a by field there is no storage setting to go by, so the series ID is declared real,
    // as it is on execution.
    add("TSID", GetStringSetting(SettingKeys::TS_ByField).empty()
                    ? std::string(XMLEntities::Real)
                    : GetStringSetting(SettingKeys::TSA_ByStorage));
    add("TIME", GetStringSetting(SettingKeys::TSA_TimeStorage));
    if (WithHistory()) {
        add("HISTORY", GetStringSetting(SettingKeys::TargetStorage));
    }
    if (WithInterpolation()) {
        add(interpolatedFieldName, XMLEntities::Real);
    }
    add(forecastFieldName, XMLEntities::Real);
    // Added last because add() counts the fields as it goes.
    fields.addAttribute(XMLAttributes::Count, count);
    return ZVQX_930::AnswerText(document.doc2string(), buffer, size, needed);
}

// ---------------------------------------------------------------------------
// The forecast query

std::string TimeseriesApplierPeer::BuildForecastSQL(CorvaneConnection& conn,
                                                    const std::string& historyTable) const {
    // historyTable goes into the text as it stands, so the caller must pass it already quoted. It
    // is used only with history on and may otherwise name nothing.
    const odbc::Connection& db = conn.connection;
    auto q = [&](const std::string& name) { return db.quoteColumnIdentifier(name); };
    const std::string model = GetStringSetting(SettingKeys::tableName);
    const std::string forecastTable = q("CRV_META_" + model + "_FORECAST");
    const std::string forecast = q(forecastFieldName);

    if (!WithHistory()) {
        return "SELECT T0.TSID, T0.TIME, T0.FORECAST AS " + forecast + " FROM " + forecastTable +
               " T0";
    }
    const bool interpolate = WithInterpolation();
    // In a UNION the first select names the output columns, so the forecast part comes first and
    // carries the aliases. Each part must fill the same positions, with NULL where it has no
    // value: four columns with history alone, five with interpolation. UNION without ALL also
    // merges identical rows.
    std::string text = "SELECT T0.TSID, T0.TIME, NULL AS HISTORY, ";
    if (interpolate) {
        text += "NULL AS " + q(interpolatedFieldName) + ", ";
    }
    text += "T0.FORECAST AS " + forecast + " FROM " + forecastTable + " T0 ";
    text += "UNION ";
    // The later selects only fill positions; their names (FORCAST among
    // them) are not the output's.
    if (!byField.empty()) {
        text += "SELECT T1." + q(byField) + " AS TSID, T1." + q(timeField) + " AS TIME, ";
    } else {
        // With no by field the whole history is one series, and the constant 1 fills the TSID
        // position.
        text += "SELECT 1, T1." + q(timeField) + " AS TIME, ";
    }
    text += "T1." + q(targetField) + " AS HISTORY, ";
    if (interpolate) {
        text += byField.empty() ? "NULL AS INTERPOLATED, " : "NULL AS INTERPOLATED,";
    }
    text += "NULL AS FORCAST FROM " + historyTable + " T1 ";
    if (interpolate) {
        // Five columns again, with the interpolated value in fourth place. The text relies on the
        // blank that ends the history part before this UNION.
        text +=
            "UNION SELECT T2.TSID, T2.TIME, NULL AS HISTORY, T2.INTERPOLATED, NULL AS FORCAST "
            "FROM " +
            q("CRV_META_" + model + "_INTERPOLATED") + " T2 ";
    }
    return text;
}

// The caller passes the test for whether a field is available: generation looks among the
// bindings, execution among the input columns. The check stops at the first missing field, in the
// order target, time, by field, so only one error is collected. The by field is optional and is
// tested only if set; it shares its message with the time field.
template <class Carried>
unsigned TimeseriesApplierPeer::CheckHistoryFields(Carried&& carried) {
    if (!carried(targetField)) {
        CollectError(Msg::TargetFieldMissing, {targetField});
        return Status::Failed;
    }
    if (!carried(timeField)) {
        CollectError(Msg::IdFieldMissing, {timeField});
        return Status::Failed;
    }
    if (!byField.empty() && !carried(byField)) {
        CollectError(Msg::IdFieldMissing, {byField});
        return Status::Failed;
    }
    return Status::Ok;
}

// ---------------------------------------------------------------------------
// Inside the host's statement

unsigned TimeseriesApplierPeer::GetSQLGeneration(char* buffer, std::size_t size,
                                                 std::size_t* needed, int* status) {
    return Guarded([&] { return GetSQLGenerationUnguarded(buffer, size, needed, status); });
}

unsigned TimeseriesApplierPeer::GetSQLGenerationUnguarded(char* buffer, std::size_t size,
                                                          std::size_t* needed, int* status) {
    XMLDocument document;
    CorvaneConnection conn;
    unsigned rc = PrepareGeneration(status, document, conn);
    if (rc != Status::Ok) {
        return rc;
    }
    XMLElement statement = document.getElement(kStatement);
    XMLElement sql = statement.getElement(kSql);
    const XMLElement bindings = statement.getElement(kBindings);
    // Called with or without history, though only the history view uses the text. The forecast
    // query itself does not read the upstream select.
    const std::string upstream = TakeUpstreamSelect(sql);

    std::string viewName;
    if (WithHistory()) {
        odbc::SelectSQLHelper viewSelect(conn.connection);
        std::vector<std::string> bound;
        for (XMLElementIterator it = bindings.getElements(kBinding); it.hasMore();) {
            const XMLElement binding = it.next();
            bound.push_back(binding.getAttribute(kFieldName));
            // The view renames each bound column to its field name, since BuildForecastSQL
            // addresses the history columns by field name.
            viewSelect.addColumn(binding.getAttribute(kUnquotedColumnName), bound.back());
        }
        // The history part reads these columns from the view.
        rc = CheckHistoryFields([&](const std::string& field) {
            return std::find(bound.begin(), bound.end(), field) != bound.end();
        });
        // Checked before a view name is drawn or any pre-SQL is added to the statement.
        if (rc != Status::Ok) {
            return rc;
        }
        viewSelect.addFromSubQuery(upstream, "T0");
        viewName = conn.connection.getUniqueViewName();
        const InputObjectText view =
            CreateInputObjectSQL(conn, viewName, viewSelect.getText(), InputForm::View);
        XMLElement pre = InsertPreSql(statement, sql);
        AddExecute(pre, view.createText, true);
        // The view is created as drawn; the query and the drop use the fixed name.
        viewName = FixQualifier(viewName);
    }
    // Without history the name is still empty here, which does no harm because BuildForecastSQL
    // then leaves it out.
    sql.addText(BuildForecastSQL(conn, conn.connection.quoteColumnIdentifier(viewName)));
    // Creation and drop depend on the same switch, so a view made in the pre-SQL gets its drop in
    // the post-SQL.
    if (WithHistory()) {
        XMLElement post = AppendPostSql(statement);
        AddExecute(post, DropInputObjectSQL(conn, viewName, true), true);
    }

    rc = ZVQX_930::AnswerText(document.doc2string(), buffer, size, needed);
    // The caller's status gets a code of its own for this case, while the return value stays
    // BufferTooSmall. A null status is allowed.
    if (rc == Status::BufferTooSmall && status != nullptr) {
        *status = Status::SqlGenerationTooSmall;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// On execution

unsigned TimeseriesApplierPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    // Set ahead of the guarded part, so it is in place before any of the run's work starts.
    SetProgress(progress);
    return Guarded([&] { return ExecuteStepUnguarded(input, status); });
}

unsigned TimeseriesApplierPeer::ExecuteStepUnguarded(QXIterator* input, int* status) {
    CorvaneConnection* opened = nullptr;
    unsigned rc = OpenRun(opened);
    if (rc != Status::Ok) {
        return rc;
    }
    // The pointer is null until OpenRun succeeds, so it may be dereferenced only after the check
    // above.
    CorvaneConnection& conn = *opened;

    std::vector<odbc::ColumnInfo> columns;
    // The column list is built without history too, so a failure here ends the run in either case.
    rc = BuildColumnList(status, columns);
    if (rc != Status::Ok) {
        return rc;
    }
    // Filled in by the upload. Without history it stays empty, the input rows are not read, and
    // the query below does not mention it.
    std::string inputTable;
    if (WithHistory()) {
        rc = CheckHistoryFields([&](const std::string& field) {
            return std::any_of(columns.begin(), columns.end(),
                               [&](const odbc::ColumnInfo& c) { return c.name == field; });
        });
        if (rc != Status::Ok) {
            return rc;
        }
        // Into the run's collector: the result select reads the table until
        // EndExecution.
        rc = UploadInputData(conn, inputTable, *collector, columns, input);
        if (rc != Status::Ok) {
            return rc;
        }
    }
    const std::string query =
        BuildForecastSQL(conn, conn.connection.quoteColumnIdentifier(inputTable));

    // Types left from an earlier step would shift the positions. From here add() puts each column
    // and its type in together, so the two lists keep the same length and order.
    columnTypes.clear();
    odbc::SelectSQLHelper select(conn.connection);
    auto add = [&](const std::string& column, std::uint32_t storage) {
        select.addColumn(column, "");
        columnTypes.push_back(storage);
    };
    // Real without a by field, matching the data model; otherwise the type comes from the by
    // field's storage setting.
    add("TSID", byField.empty() ? kRealStorage
                                : static_cast<std::uint32_t>(StorageFromName(
                                      GetStringSetting(SettingKeys::TSA_ByStorage))));
    add("TIME", static_cast<std::uint32_t>(
                    StorageFromName(GetStringSetting(SettingKeys::TSA_TimeStorage))));
    if (WithHistory()) {
        add("HISTORY", static_cast<std::uint32_t>(
                           StorageFromName(GetStringSetting(SettingKeys::TargetStorage))));
    }
    if (WithInterpolation()) {
        add(interpolatedFieldName, kRealStorage);
    }
    add(forecastFieldName, kRealStorage);
    // The outer select picks its columns by the names that the first part of the forecast query
    // gives them, so the names passed to add() must equal those aliases.
    select.addStringAsSubSelect(query);
    // Kept in a member because the rows are fetched after this method has returned.
    cursor = std::make_unique<odbc::Select>(conn.connection, select);
    SetDataHelper(new DataHelper(nullptr, true));
    return Status::Ok;
}
