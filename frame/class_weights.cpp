/*
 * Reads the class weights from the settings and offers them in two forms: a database table and an
 * in-memory lookup for single records. GetClassWeights gathers the entries, and CheckClassValues
 * should pass before they are used, since an unreadable class would become a NULL row in the table
 * and be skipped by the lookup. All of these read a class through ClassWeight::ReadValue, so the
 * target's storage code decides its type in the same way everywhere. The last two functions check
 * and read numeric fields of a record.
 */
#include "frame/class_weights.h"

#include "frame/corvane_peer.h"
#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"
#include "qxcomserv.h"

namespace {

const std::string kValue = "value";
const std::string kProbability = "probability";

}  // namespace

double ClassWeight::Probability() const {
    // An entry without "probability" keeps this 0.0, which is not 1.0, so Kept retains it with
    // weight zero.
    double probability = 0.0;
    entry.GetSettingValByName(kProbability, probability);
    return probability;
}

bool ClassWeight::ReadValue(std::uint32_t storage, Value& out) const {
    // Callers reuse one Value across a loop; the reset keeps a class of the previous entry from
    // showing through.
    out = Value{};
    switch (storage) {
        case odbc::StorageString:
            out.hasValue = entry.GetSettingValByName(kValue, out.text);
            return out.hasValue;
        case odbc::StorageInteger:
            out.hasValue = entry.GetSettingValByName(kValue, out.integer);
            return out.hasValue;
        case odbc::StorageReal:
        // Dates, times and timestamps arrive as doubles too; FillClassWeightsTable picks the
        // binding that fits the storage.
        case odbc::StorageDate:
        case odbc::StorageTime:
        case odbc::StorageTimestamp:
            out.hasValue = entry.GetSettingValByName(kValue, out.real);
            return out.hasValue;
        default:
            // True without a value: the check passes, the table gets NULL and the lookup leaves
            // the entry out.
            return true;
    }
}

void GetClassWeights(const ZVXML_930::ZVSettings& settings,
                     std::vector<ZVXML_930::ZVSettings>& entries) {
    // Read into a list of its own, so that what the caller already has in entries stays. With
    // weights 1.0, 2.5 and 0.0 the last two are appended.
    std::vector<ZVXML_930::ZVSettings> listed;
    settings.GetSettingValByName(SettingKeys::DT_weights, listed);
    for (const ZVXML_930::ZVSettings& entry : listed) {
        if (ClassWeight(entry).Kept()) {
            entries.push_back(entry);
        }
    }
}

bool CheckClassValues(CorvanePeer& peer, const std::vector<ZVXML_930::ZVSettings>& entries,
                      std::uint32_t storage) {
    ClassWeight::Value value;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!ClassWeight(entries[i]).ReadValue(storage, value)) {
            // A class that cannot be read would otherwise weigh a default
            // class (an empty text, 0) that the user never named.
            peer.CollectError(Status::InternalFailure,
                              {"class weight " + std::to_string(i + 1) +
                               ": its value does not read as a value of the target field"});
            return false;
        }
    }
    return true;
}

unsigned CreateClassWeightsTable(CorvanePeer& peer, CorvaneConnection& conn,
                                 odbc::GarbageCollector& collector, const std::string& table,
                                 const odbc::ColumnInfo& targetColumn,
                                 const std::vector<ZVXML_930::ZVSettings>& entries) {
    odbc::Connection& db = conn.connection;
    const std::vector<odbc::ColumnInfo> columns{
        odbc::ColumnInfo("CLASS", targetColumn.storage, targetColumn.width),
        odbc::ColumnInfo("WEIGHT", odbc::StorageReal, 0)};
    // Registered first, so the table is also dropped when filling it fails or is cancelled.
    collector.addTable(table);
    if (peer.ReportStep(db.executeDDL(db.createTableSQL(table, columns)),
                        Msg::WeightsTableFailed) != Status::Ok) {
        return Status::Failed;
    }
    return FillClassWeightsTable(peer, conn, table, targetColumn, entries);
}

unsigned FillClassWeightsTable(CorvanePeer& peer, CorvaneConnection& conn,
                               const std::string& table, const odbc::ColumnInfo& targetColumn,
                               const std::vector<ZVXML_930::ZVSettings>& entries) {
    odbc::Connection& db = conn.connection;
    // Must stay the same as the columns in CreateClassWeightsTable; the indexes 0 and 1 used for
    // binding below follow this order.
    const std::vector<odbc::ColumnInfo> columns{
        odbc::ColumnInfo("CLASS", targetColumn.storage, targetColumn.width),
        odbc::ColumnInfo("WEIGHT", odbc::StorageReal, 0)};
    odbc::InsertSQLHelper text(db, table);
    text.addColumns(columns);
    odbc::Insert insert(db, text.getText(), columns);
    ClassWeight::Value value;
    for (const ZVXML_930::ZVSettings& entry : entries) {
        const ClassWeight weight(entry);
        weight.ReadValue(targetColumn.storage, value);
        if (!value.hasValue) {
            insert.setNull(0);
        } else {
            switch (targetColumn.storage) {
                case odbc::StorageString:
                    insert.setString(0, value.text);
                    break;
                case odbc::StorageInteger:
                    insert.setInteger(0, value.integer);
                    break;
                case odbc::StorageReal:
                    insert.setReal(0, value.real);
                    break;
                case odbc::StorageDate:
                    insert.setDate(0, value.real);
                    break;
                case odbc::StorageTime:
                    insert.setTime(0, value.real);
                    break;
                // Only timestamps get here: ReadValue sets hasValue for six storage codes, and the
                // other five have their own case.
                default:
                    insert.setDatetime(0, value.real);
                    break;
            }
        }
        insert.setReal(1, weight.Probability());
        if (peer.ReportStep(insert.insert(false), Msg::WeightsTableFailed) != Status::Ok) {
            return Status::Failed;
        }
        if (peer.WasCancelled()) {
            return Status::Cancelled;
        }
    }
    // With no entries the loop sends nothing and only this commit runs.
    return peer.ReportStep(insert.commit(), Msg::WeightsTableFailed);
}

ClassWeightLookup::ClassWeightLookup(const std::vector<ZVXML_930::ZVSettings>& entries,
                                     std::uint32_t storage)
    : storage(storage) {
    // For text and integer classes the real member stays 0.0, so the NaN test below affects only
    // classes read as doubles. A NaN key would also break the ordering that std::map relies on.
    ClassWeight::Value value;
    for (const ZVXML_930::ZVSettings& entry : entries) {
        const ClassWeight weight(entry);
        // A NaN class equals no value of the target.
        if (!weight.ReadValue(storage, value) || !value.hasValue || value.real != value.real) {
            continue;
        }
        if (storage == odbc::StorageString) {
            // For class "a" listed with 2.0 and then 5.0, the map ends up holding 5.0.
            texts.insert_or_assign(value.text, weight.Probability());
        } else if (storage == odbc::StorageInteger) {
            integers.insert_or_assign(value.integer, weight.Probability());
        } else {
            reals.insert_or_assign(value.real, weight.Probability());
        }
    }
}

bool ClassWeightLookup::Find(DataHelper* record, std::size_t index, double& weight) const {
    // Returns before the record is touched. This also stops storage codes without a class value,
    // whose maps stay empty, from reaching the read as a double below. The weight is left
    // unchanged whenever the answer is false.
    if (Empty()) {
        return false;
    }
    if (storage == odbc::StorageString) {
        std::string text;
        bool isNull = false;
        record->getInputStringValue(index, text, isNull);
        // The null flag is tested before the text, so a NULL class cannot match an entry whose
        // class is an empty text.
        const auto found = isNull ? texts.end() : texts.find(text);
        if (found == texts.end()) {
            return false;
        }
        weight = found->second;
        return true;
    }
    if (storage == odbc::StorageInteger) {
        std::int64_t value = 0;
        if (!record->getInputInteger(index, value)) {
            return false;
        }
        const auto found = integers.find(value);
        if (found == integers.end()) {
            return false;
        }
        weight = found->second;
        return true;
    }
    double value = 0.0;
    // NaN must not reach find: it compares as neither less nor greater than any key, so the map
    // would take its smallest key for a match.
    if (!record->getInputReal(index, value) || value != value) {
        return false;
    }
    // Doubles match only when exactly equal; a record value computed as 0.1 + 0.2 does not find
    // the class 0.3.
    const auto found = reals.find(value);
    if (found == reals.end()) {
        return false;
    }
    weight = found->second;
    return true;
}

bool CheckNumericField(CorvanePeer& peer, const odbc::ColumnInfo& column, int errorCode) {
    // Dates and times are refused as well, although the lookup above reads them as doubles.
    if (column.storage == odbc::StorageInteger || column.storage == odbc::StorageReal) {
        return true;
    }
    peer.CollectError(errorCode, {column.name});
    return false;
}

bool ReadNumericField(DataHelper* record, std::size_t index, std::uint32_t storage,
                      double& value) {
    // Every storage other than integer is read as a double, so CheckNumericField has to turn other
    // fields away beforehand.
    if (storage == odbc::StorageInteger) {
        std::int64_t integer = 0;
        if (!record->getInputInteger(index, integer)) {
            return false;
        }
        // Integers beyond 2 to the power 53 may be rounded: 9007199254740993 becomes
        // 9007199254740992.
        value = static_cast<double>(integer);
        return true;
    }
    return record->getInputReal(index, value);
}
