// The input documents of a component, the column descriptions made from the
// input data model, and its partitions.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "frame/corvane_peer.h"
#include "frame/messages.h"
#include "frame/status.h"
#include "odbc/columninfo.h"

namespace {

// Element and attribute names of the input data model.
const char* const kFields = "Fields";
const char* const kField = "Field";
const char* const kValues = "Values";
const char* const kValue = "Value";
const char* const kName = "name";
const char* const kStorage = "storage";
const char* const kMeasure = "measure";
const char* const kRole = "role";
const char* const kPartitionRole = "partition";
const char* const kValueAttribute = "value";
const char* const kDefinePartition = "definePartition";

constexpr int kStringStorage = 0;
constexpr int kIntegerStorage = 1;
constexpr int kOtherStorage = 6;
constexpr std::size_t kUnreadableValueListWidth = 256;

// The whole text read as a number of type T (no blanks, no sign "+", a
// finite value); false when it does not read so.
template <typename T>
bool ReadWhole(const std::string& text, T& value) {
    T read{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, read);
    if (text.empty() || error != std::errc() || stop != end) {
        return false;
    }
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(read)) {
            return false;
        }
    }
    value = read;
    return true;
}

// Whether a marking value reads as its field's storage: any text for a
// string field, a 64-bit integer for an integer field, a number otherwise.
bool ReadPartitionValue(PartitionDefinition& partition) {
    if (partition.storage == kStringStorage) {
        return true;
    }
    if (partition.storage == kIntegerStorage) {
        return ReadWhole(partition.valueText, partition.valueInteger);
    }
    return ReadWhole(partition.valueText, partition.valueReal);
}

}  // namespace

unsigned CorvanePeer::ReadInputDataModel(int* status, XMLDocument& document) {
    QXContext* context = GetQXContextHandle();
    if (context == nullptr || context->getInputDataModel == nullptr) {
        return Status::Failed;
    }
    std::string text;
    const unsigned rc = ReadHostText(
        [&](char* buffer, std::size_t size, std::size_t* needed) {
            return context->getInputDataModel(context->handle, 0, buffer, size, needed, status);
        },
        text);
    if (rc == Status::Ok) {
        document = HostHelper::createFromContents(text);
    }
    return rc;
}

unsigned CorvanePeer::ReadInputSqlGeneration(int* status, XMLDocument& document) {
    QXContext* context = GetQXContextHandle();
    if (context == nullptr || context->getInputSqlGeneration == nullptr) {
        return Status::Failed;
    }
    std::string text;
    const unsigned rc = ReadHostText(
        [&](char* buffer, std::size_t size, std::size_t* needed) {
            return context->getInputSqlGeneration(context->handle, 0, buffer, size, needed, status);
        },
        text);
    if (rc == Status::Ok) {
        document = HostHelper::createFromContents(text);
    }
    return rc;
}

int CorvanePeer::StorageFromName(const std::string& storage) {
    static const char* const kNames[] = {"string", "integer", "real", "date", "time", "timestamp"};
    for (int code = 0; code < static_cast<int>(std::size(kNames)); ++code) {
        if (storage == kNames[code]) {
            return code;
        }
    }
    return kOtherStorage;
}

int CorvanePeer::MeasureFromName(const std::string& measure) {
    static const char* const kNames[] = {"nominal", "flag", "ordinal", "continuous"};
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i) {
        if (measure == kNames[i]) {
            return i + 1;
        }
    }
    return 0;
}

odbc::ColumnInfo CorvanePeer::MakeColumnInfo(XMLElement field) {
    const std::string name = field.getAttribute(kName);
    const int storage = StorageFromName(field.getAttribute(kStorage));
    const std::string measureName = field.getAttribute(kMeasure);

    std::size_t width = 0;
    if (storage == kStringStorage) {
        try {
            XMLElementIterator values = field.getElement(kValues).getElements(kValue);
            while (values.hasMore()) {
                const std::size_t length = values.next().getAttribute(kValueAttribute).size();
                if (length > width) {
                    width = length;
                }
            }
        } catch (const XMLException&) {
            width = kUnreadableValueListWidth;
            int ownStatus = 0;
            CollectMsgs(Msg::Warning, Msg::ValueListUnreadable, {name}, &ownStatus);
        }
    }
    return odbc::ColumnInfo(name, static_cast<std::uint32_t>(storage),
                            static_cast<std::uint32_t>(MeasureFromName(measureName)),
                            static_cast<std::uint32_t>(width));
}

unsigned CorvanePeer::MapColumnsToFieldIndices(int* status,
                                               const std::vector<odbc::ColumnInfo>& columns,
                                               std::vector<std::int64_t>& fieldIndex,
                                               std::vector<std::uint32_t>* fieldStorage) {
    XMLDocument dataModel;
    const unsigned rc = ReadInputDataModel(status, dataModel);
    if (rc != Status::Ok) {
        CollectError(Msg::DataModelUnreadable);
        return rc;
    }
    std::unordered_map<std::string, std::int64_t> positions;
    std::unordered_map<std::string, std::uint32_t> storages;
    std::int64_t position = 0;
    XMLElementIterator fields = dataModel.getElement(kFields).getElements(kField);
    while (fields.hasMore()) {
        const XMLElement field = fields.next();
        const std::string name = field.getAttribute(kName);
        positions[name] = position++;
        storages[name] = static_cast<std::uint32_t>(StorageFromName(field.getAttribute(kStorage)));
    }
    // A column appended by name (a weight field) may name no field: refused,
    // rather than read from field 0.
    std::vector<std::int64_t> found;
    found.reserve(columns.size());
    for (const odbc::ColumnInfo& column : columns) {
        const auto position = positions.find(column.name);
        if (position == positions.end()) {
            CollectError(Msg::InputFieldMissing, {column.name});
            return Status::Failed;
        }
        found.push_back(position->second);
    }
    fieldIndex.insert(fieldIndex.end(), found.begin(), found.end());
    if (fieldStorage != nullptr) {
        for (const odbc::ColumnInfo& column : columns) {
            fieldStorage->push_back(storages.at(column.name));
        }
    }
    return Status::Ok;
}

PartitionDefinition CorvanePeer::FindPartition(const std::string& definePartition) {
    PartitionDefinition partition;
    XMLDocument dataModel;
    int ownStatus = 0;
    if (ReadInputDataModel(&ownStatus, dataModel) != Status::Ok) {
        return partition;
    }
    std::int32_t position = 0;
    XMLElementIterator fields = dataModel.getElement(kFields).getElements(kField);
    for (; fields.hasMore(); ++position) {
        const XMLElement field = fields.next();
        if (field.getAttribute(kRole) != kPartitionRole) {
            continue;
        }
        XMLElementIterator values = field.getElement(kValues).getElements(kValue);
        while (values.hasMore()) {
            const XMLElement value = values.next();
            if (value.getAttribute(kDefinePartition) != definePartition) {
                continue;
            }
            partition.fieldIndex = position;
            partition.fieldName = field.getAttribute(kName);
            partition.storage = StorageFromName(field.getAttribute(kStorage));
            partition.valueText = value.getAttribute(kValueAttribute);
            // A value that does not read leaves the number 0; CheckPartition
            // refuses such a partition before it is used.
            ReadPartitionValue(partition);
            partition.defined = true;
            return partition;
        }
    }
    return partition;
}

PartitionDefinition CorvanePeer::GetTrainingPartition() {
    return FindPartition("training");
}

PartitionDefinition CorvanePeer::GetTestingPartition() {
    return FindPartition("testing");
}

PartitionDefinition CorvanePeer::GetValidationPartition() {
    return FindPartition("validation");
}

unsigned CorvanePeer::CheckPartition(const PartitionDefinition& partition) {
    PartitionDefinition read = partition;
    if (!partition.defined || ReadPartitionValue(read)) {
        return Status::Ok;
    }
    CollectError(Msg::DataModelUnreadable, {partition.fieldName, partition.valueText});
    return Status::Failed;
}

bool CorvanePeer::RowInPartition(const PartitionDefinition& partition, DataHelper* record) {
    if (!partition.defined) {
        return true;
    }
    const auto index = static_cast<std::size_t>(partition.fieldIndex);
    if (partition.storage == kStringStorage) {
        std::string text;
        bool isNull = false;
        record->getInputStringValue(index, text, isNull);
        return !isNull && text == partition.valueText;
    }
    if (partition.storage == kIntegerStorage) {
        std::int64_t value = 0;
        return record->getInputInteger(index, value) && value == partition.valueInteger;
    }
    double value = 0.0;
    // NaN compares unequal to everything, itself included.
    return record->getInputReal(index, value) && value == partition.valueReal;
}
