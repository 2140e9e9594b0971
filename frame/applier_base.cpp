/*
 * Holds the state of one scoring run and the steps that appliers share around it. For an
 * execution, OpenRun creates the connection and the collector, NextRecord fetches rows through the
 * cursor into the data helper, GetRecordValue reads them from there, and ReleaseRun takes
 * everything down. For SQL generation, PrepareGeneration checks the upstream document and
 * connects, and the small element helpers then rewrite it. The cursor and the collector depend on
 * the connection, so the order of release matters, and a cancel may arrive from another thread at
 * any point.
 */
#include "frame/applier_base.h"

#include <set>
#include <utility>

#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

// Elements and attributes of the SQL-generation document.
const char* const kProperties = "Properties";
const char* const kStatement = "Statement";
const char* const kSql = "Sql";
const char* const kBindings = "Bindings";
const char* const kPreSql = "PreSql";
const char* const kPostSql = "PostSql";
const char* const kExecute = "Execute";
const char* const kValidate = "Validate";
const char* const kDatasourceName = "datasourceName";
const char* const kUserName = "userName";
const char* const kPasswordKey = "passwordKey";

}  // namespace

CorvaneApplierPeer::CorvaneApplierPeer(QXContext* context, QXHost* host)
    : CorvanePeer(context, host) {}

CorvaneApplierPeer::~CorvaneApplierPeer() {
    ReleaseRun();
}

// Releasing first keeps at most one run alive. The connection is published before anyone connects
// it, so a cancel can find it from the start. The returned reference is good until the next
// ReleaseRun.
CorvaneConnection& CorvaneApplierPeer::StartRun() {
    ReleaseRun();
    connection = std::make_unique<CorvaneConnection>();
    cancelTarget.Publish(connection->connection);
    return *connection;
}

void CorvaneApplierPeer::ReleaseRun() {
    // Withdrawn before anything is destroyed, so that a cancel from another thread cannot reach a
    // connection that is going away.
    cancelTarget.Withdraw();
    // The collector drops its tables through the connection, so the order
    // matters: cursor, collector, connection.
    cursor.reset();
    collector.reset();
    connection.reset();
}

unsigned CorvaneApplierPeer::EndExecution(int* status) {
    // The host's end of execution runs while the connection still exists; its result is kept
    // across the release, which has none of its own.
    const unsigned rc = ZVPeer::EndExecution(status);
    ReleaseRun();
    return rc;
}

unsigned CorvaneApplierPeer::CancelExecution(int*) {
    cancelTarget.Cancel();
    return Status::Ok;
}

unsigned CorvaneApplierPeer::NextRecord(int*) {
    // No cursor means no run with a result, for instance after ReleaseRun. The host sees an
    // ordinary end of data and not an error.
    if (cursor == nullptr) {
        return Status::NoMoreRecords;
    }
    if (WasCancelled()) {
        return Status::Cancelled;
    }
    DataHelper* record = GetDataHelper();
    if (record == nullptr) {
        return Status::NoMoreRecords;
    }
    // The row is written into the same data helper that GetRecordValue reads, with columnTypes
    // giving the storage of each column. The codes must therefore match the columns of the cursor.
    const odbc::Diagnostic d = cursor->fetch(columnTypes, *record);
    if (!d.ok) {
        CollectError(Msg::FetchFailed);
        ReportOdbcError(d);
        return Status::Failed;
    }
    // Warnings are reported, but the row still counts.
    if (d.warnings) {
        ReportOdbcWarning(d);
    }
    return d.row ? Status::Ok : Status::NoMoreRecords;
}

unsigned CorvaneApplierPeer::GetRecordValue(std::size_t index, void** value, std::size_t* size,
                                            int* status) {
    DataHelper* record = GetDataHelper();
    // The number of type codes serves as the number of result columns: with 5 codes, indexes 0 to
    // 4 are read and 5 gives the null value.
    if (index < columnTypes.size() && record != nullptr) {
        return record->getRecordValue(index, value, size, status);
    }
    if (value != nullptr) {
        *value = nullptr;
    }
    if (size != nullptr) {
        *size = 0;
    }
    return Status::Ok;
}

unsigned CorvaneApplierPeer::BuildColumnList(int* status, std::vector<odbc::ColumnInfo>& columns) {
    XMLDocument dataModel;
    const unsigned rc = ReadInputDataModel(status, dataModel);
    if (rc != Status::Ok) {
        CollectError(Msg::DataModelUnreadable);
        return rc;
    }
    const bool everyField = GetBoolSetting(SettingKeys::ExtendDataModel);
    // A set, so an ID field that is also listed as an input field is still uploaded once. The
    // order of the columns comes from the data model loop below, not from this set.
    std::set<std::string> wanted;
    if (!everyField) {
        wanted.insert(GetStringSetting(SettingKeys::IDField));
        std::vector<std::string> inputFields;
        settings.GetSettingValByName(SettingKeys::InputFieldList, inputFields);
        wanted.insert(inputFields.begin(), inputFields.end());
    }
    XMLElementIterator fields = dataModel.getElement("Fields").getElements("Field");
    while (fields.hasMore()) {
        XMLElement field = fields.next();
        odbc::ColumnInfo column = MakeColumnInfo(field);
        if (everyField || wanted.count(field.getAttribute("name")) != 0) {
            columns.push_back(std::move(column));
        }
    }
    return Status::Ok;
}

std::string CorvaneApplierPeer::MakeOutputFieldName(const std::string& prefix, int scoringGroup,
                                                    const std::string& name) {
    // Prefix "P", group 2 and name "score" give "P2-score"; with group 0 the result is "P-score".
    std::string result = prefix;
    if (scoringGroup > 0) {
        result += std::to_string(scoringGroup);
    }
    result += "-";
    result += name;
    return result;
}

unsigned CorvaneApplierPeer::UploadInputData(CorvaneConnection& conn, std::string& tableName,
                                             odbc::GarbageCollector& collector,
                                             const std::vector<odbc::ColumnInfo>& columns,
                                             QXIterator* input) {
    return UploadRecords(conn, tableName, collector, columns, input, UploadScope::AnyPartition);
}

// ---------------------------------------------------------------------------
// SQL generation scaffolding

std::string CorvaneApplierPeer::TakeUpstreamSelect(XMLElement& sql) {
    // The sections are joined without a separator. Each is deleted after its text is copied, which
    // leaves "Sql" free of old text for the rewritten statement.
    std::string text;
    XMLTextIterator sections = sql.getTextSections();
    while (sections.hasMore()) {
        text += sections.next();
        sections.deleteCurrentItem();
    }
    return text;
}

XMLElement CorvaneApplierPeer::InsertPreSql(XMLElement& statement, XMLElement& sql) {
    return statement.insertElementBefore(kPreSql, sql);
}

XMLElement CorvaneApplierPeer::AppendPostSql(XMLElement& statement) {
    return statement.addElement(kPostSql);
}

void CorvaneApplierPeer::AddExecute(XMLElement& element, const std::string& execute,
                                    bool alsoValidate) {
    element.addElement(kExecute).addText(execute);
    if (alsoValidate) {
        element.addElement(kValidate).addText(execute);
    }
}

void CorvaneApplierPeer::AddValidate(XMLElement& element, const std::string& validate) {
    element.addElement(kValidate).addText(validate);
}

void CorvaneApplierPeer::AddExecuteValidate(XMLElement& element, const std::string& execute,
                                            const std::string& validate) {
    element.addElement(kExecute).addText(execute);
    element.addElement(kValidate).addText(validate);
}

unsigned CorvaneApplierPeer::PrepareGeneration(int* status, XMLDocument& document,
                                               CorvaneConnection& conn) {
    unsigned rc = ReadInputSqlGeneration(status, document);
    if (rc != Status::Ok) {
        return rc;
    }
    // The rewrite needs all four elements; an input without one of them is
    // refused rather than rewritten into a statement that cannot run.
    const XMLElement properties = document.getElement(kProperties);
    const XMLElement statement = document.getElement(kStatement);
    // The tests run from the outside in: the children of "Statement" are looked up once it is
    // known to exist, and the message names the first element found missing.
    const char* missing = !properties.isValid()                        ? kProperties
                          : !statement.isValid()                       ? kStatement
                          : !statement.getElement(kSql).isValid()      ? kSql
                          : !statement.getElement(kBindings).isValid() ? kBindings
                                                                       : nullptr;
    if (missing != nullptr) {
        CollectError(Status::InternalFailure,
                     {std::string("the input's SQL-generation document has no \"") + missing +
                      "\" element"});
        return Status::Failed;
    }

    const std::string dataSource = properties.getAttribute(kDatasourceName);
    const std::string user = properties.getAttribute(kUserName);
    std::string password;
    // With this setting the applier's own connection data must match the source and user of the
    // input. The same source with another user already answers NoSqlGeneration, since one
    // statement could not then serve both.
    if (GetBoolSetting(SettingKeys::moveDatatoConnection)) {
        std::string ownSource, ownUser;
        rc = GetConnectionInfo(ownSource, ownUser, password);
        if (rc != Status::Ok) {
            return rc;
        }
        if (dataSource != ownSource || user != ownUser) {
            return Status::NoSqlGeneration;
        }
    } else {
        // The document carries a key and not the password itself, so the password is looked up
        // before connecting.
        rc = LookupPassword(properties.getAttribute(kPasswordKey), password);
        if (rc != Status::Ok) {
            return rc;
        }
    }

    return ConnectReporting(conn, dataSource, user, password);
}

// ---------------------------------------------------------------------------
// Execution scaffolding

unsigned CorvaneApplierPeer::OpenRun(CorvaneConnection*& conn) {
    // A run the host did not end is released before the next one starts,
    // also when this one then fails.
    ReleaseRun();
    if (!GetBoolSetting(SettingKeys::moveDatatoConnection)) {
        CollectError(Msg::ConnectionDataMissing);
        return Status::Failed;
    }
    std::string dataSource, user, password;
    unsigned rc = GetConnectionInfo(dataSource, user, password);
    if (rc != Status::Ok) {
        return rc;
    }
    // conn is set before the connect, so it is non-null even when that fails; callers may use it
    // as a working connection only after Ok. A failed run stays in place until the next OpenRun,
    // EndExecution or the destructor releases it.
    conn = &StartRun();
    rc = ConnectReporting(*conn, dataSource, user, password);
    if (rc != Status::Ok) {
        return rc;
    }
    // Catches a cancel that came in while connecting, before the caller starts its first
    // statement.
    if (WasCancelled()) {
        return Status::Cancelled;
    }
    // Created last, once the connection is usable, because the collector drops its tables through
    // it.
    collector = std::make_unique<odbc::GarbageCollector>(conn->connection, CleanupReporter());
    return Status::Ok;
}
