#include "frame/applier_base.h"

#include <set>
#include <utility>

#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

CorvaneApplierPeer::CorvaneApplierPeer(QXContext* context, QXHost* host)
    : CorvanePeer(context, host) {}

CorvaneApplierPeer::~CorvaneApplierPeer() {
    ReleaseRun();
}

CorvaneConnection& CorvaneApplierPeer::StartRun() {
    ReleaseRun();
    connection = std::make_unique<CorvaneConnection>();
    cancelTarget.Publish(connection->connection);
    return *connection;
}

void CorvaneApplierPeer::ReleaseRun() {
    cancelTarget.Withdraw();
    // The collector drops its tables through the connection, so the order
    // matters: cursor, collector, connection.
    cursor.reset();
    collector.reset();
    connection.reset();
}

unsigned CorvaneApplierPeer::EndExecution(int* status) {
    const unsigned rc = ZVPeer::EndExecution(status);
    ReleaseRun();
    return rc;
}

unsigned CorvaneApplierPeer::CancelExecution(int*) {
    cancelTarget.Cancel();
    return Status::Ok;
}

unsigned CorvaneApplierPeer::NextRecord(int*) {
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
    const odbc::Diagnostic d = cursor->fetch(columnTypes, *record);
    if (!d.ok) {
        CollectError(Msg::FetchFailed);
        ReportOdbcError(d);
        return Status::Failed;
    }
    if (d.warnings) {
        ReportOdbcWarning(d);
    }
    return d.row ? Status::Ok : Status::NoMoreRecords;
}

unsigned CorvaneApplierPeer::GetRecordValue(std::size_t index, void** value, std::size_t* size,
                                            int* status) {
    DataHelper* record = GetDataHelper();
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
