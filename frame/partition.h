// The partition (training, testing or validation) that the input data model
// defines: the partition field and the value that marks the partition.
#pragma once

#include <cstdint>
#include <string>

struct PartitionDefinition {
    bool defined = false;
    std::int32_t fieldIndex = -1;  // position of the partition field among the input fields
    std::string fieldName;
    std::int32_t storage = 6;  // storage code of the partition field
    std::string valueText;     // the marking value as the data model gives it
    double valueReal = 0.0;    // the value as a number, for storages other than string and integer
    std::int64_t valueInteger = 0;  // the value as an integer, for integer storage
};
