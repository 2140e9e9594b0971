// Copies the host's input records into a table of the component's database.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/class_weights.h"
#include "frame/corvane_connection.h"
#include "frame/corvane_peer.h"
#include "frame/messages.h"
#include "frame/status.h"
#include "odbc/odbc.h"

unsigned CorvanePeer::UploadTrainingData(CorvaneConnection& conn, std::string& tableName,
                                         odbc::GarbageCollector& collector,
                                         const std::vector<odbc::ColumnInfo>& columns,
                                         QXIterator* input, const RecordHook& perRecord) {
    return UploadRecords(conn, tableName, collector, columns, input, UploadScope::TrainingPartition,
                         perRecord);
}

unsigned CorvanePeer::UploadRecords(CorvaneConnection& conn, std::string& tableName,
                                    odbc::GarbageCollector& collector,
                                    const std::vector<odbc::ColumnInfo>& columns, QXIterator* input,
                                    UploadScope scope, const RecordHook& perRecord) {
    odbc::Connection& connection = conn.connection;
    tableName = connection.getUniqueTableName();

    // A record is copied when it lies in one of these; an undefined partition
    // holds every record, so appliers filter only when all three are defined.
    // A marking value that does not read is refused before anything is made.
    std::vector<PartitionDefinition> partitions{GetTrainingPartition()};
    if (scope == UploadScope::AnyPartition) {
        partitions.push_back(GetTestingPartition());
        partitions.push_back(GetValidationPartition());
    }
    for (const PartitionDefinition& partition : partitions) {
        if (CheckPartition(partition) != Status::Ok) {
            return Status::Failed;
        }
    }

    // Registered before it is made: whatever a failed or cancelled create
    // leaves is dropped too.
    collector.addTable(tableName);
    if (ReportStep(connection.executeDDL(connection.createTableSQL(tableName, columns)),
                   Msg::UploadFailed) != Status::Ok) {
        return Status::Failed;
    }

    odbc::InsertSQLHelper insertText(connection, tableName);
    insertText.addColumns(columns);

    std::vector<std::int64_t> positions;
    std::vector<std::uint32_t> fieldStorage;
    int ownStatus = 0;
    const unsigned mapped = MapColumnsToFieldIndices(&ownStatus, columns, positions, &fieldStorage);
    if (mapped != Status::Ok) {
        return mapped;
    }

    odbc::Insert insert(connection, insertText.getText(), columns);

    SetDataHelper(new DataHelper(input, true));
    DataHelper* record = GetDataHelper();

    while (record->nextRecord()) {
        bool wanted = false;
        for (const PartitionDefinition& partition : partitions) {
            if (RowInPartition(partition, record)) {
                wanted = true;
                break;
            }
        }
        if (wanted) {
            const unsigned inserted =
                InsertInputRecord(record, insert, columns, positions, &fieldStorage);
            if (inserted != Status::Ok) {
                return inserted;
            }
            if (perRecord) {
                const unsigned hooked = perRecord(record);
                if (hooked != Status::Ok) {
                    return hooked;
                }
            }
        }
        if (WasCancelled()) {
            return Status::Cancelled;
        }
    }

    // Rows are queued in batches; the last ones are sent here.
    return ReportStep(insert.flush(), Msg::UploadFailed);
}

namespace {

// Characters of a UTF-8 text: the bytes that do not continue a character.
std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

}  // namespace

unsigned CorvanePeer::InsertInputRecord(DataHelper* record, odbc::Insert& insert,
                                        const std::vector<odbc::ColumnInfo>& columns,
                                        const std::vector<std::int64_t>& fieldIndex,
                                        const std::vector<std::uint32_t>* fieldStorage) {
    std::string text;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto field = static_cast<std::size_t>(fieldIndex.at(i));
        switch (columns[i].storage) {
            case odbc::StorageString: {
                bool isNull = false;
                record->getInputStringValue(field, text, isNull);
                if (isNull) {
                    insert.setNull(i);
                    break;
                }
                // A text longer than its column would be refused by the
                // database; say which field and by how much.
                const std::size_t length = CharacterCount(text);
                const std::uint32_t declared = odbc::textColumnWidth(columns[i]);
                if (length > declared) {
                    return ReportStep(
                        odbc::Diagnostic::failure(
                            "22001", "string data, right truncation: a text of field " +
                                         columns[i].name + " has " + std::to_string(length) +
                                         " characters; its column holds at most " +
                                         std::to_string(declared)),
                        Msg::UploadFailed);
                }
                insert.setString(i, text);
                break;
            }
            case odbc::StorageInteger: {
                std::int64_t value = 0;
                if (record->getInputInteger(field, value)) {
                    insert.setInteger(i, value);
                } else {
                    insert.setNull(i);
                }
                break;
            }
            case odbc::StorageReal:
            case odbc::StorageDate:
            case odbc::StorageTime:
            case odbc::StorageTimestamp: {
                double value = 0.0;
                // An integer field read as real would give its raw bytes.
                const std::uint32_t source =
                    fieldStorage != nullptr ? fieldStorage->at(i) : columns[i].storage;
                const bool numeric =
                    columns[i].storage == odbc::StorageReal && source == odbc::StorageInteger;
                if (!(numeric ? ReadNumericField(record, field, source, value)
                              : record->getInputReal(field, value))) {
                    insert.setNull(i);
                } else if (columns[i].storage == odbc::StorageReal) {
                    insert.setReal(i, value);
                } else if (columns[i].storage == odbc::StorageDate) {
                    insert.setDate(i, value);
                } else if (columns[i].storage == odbc::StorageTime) {
                    insert.setTime(i, value);
                } else {
                    insert.setDatetime(i, value);
                }
                break;
            }
            default:
                insert.setNull(i);
                break;
        }
    }
    // A failed bind is answered again by insert, so its diagnostic is not
    // looked at here.
    return ReportStep(insert.insert(true), Msg::UploadFailed);
}
