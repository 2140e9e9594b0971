// Class weights and record weights of the tree builders (and the class
// weights of the K-nearest-neighbours applier): the entries of the list
// setting "weights", the table of class weights handed to the package, the
// lookup of a record's class weight, and the numeric read of a weight field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/corvane_connection.h"
#include "odbc/odbc.h"
#include "zvsettings.h"

class CorvanePeer;
class DataHelper;

// One entry of "weights": "value", the class as a value of the target field
// (read by the target's storage code: text for 0, a 64-bit integer for 1, a
// double for 2 to 5; no class value for any other code), and "probability",
// the class's weight (absent: 0.0).
class ClassWeight {
public:
    explicit ClassWeight(const ZVXML_930::ZVSettings& entry) : entry(entry) {}

    double Probability() const;
    // An entry of weight 1.0 exactly changes nothing and is dropped; every
    // other value is kept, NaN included.
    bool Kept() const { return Probability() != 1.0; }

    // The class value by storage code. False when "value" is absent or does
    // not read as that storage; true, with `hasValue` false, for a storage
    // code that has no class value.
    struct Value {
        bool hasValue = false;
        std::string text;
        std::int64_t integer = 0;
        double real = 0.0;
    };
    bool ReadValue(std::uint32_t storage, Value& out) const;

private:
    const ZVXML_930::ZVSettings& entry;
};

// Appends the kept entries of "weights" of `settings`, in list order (a
// class named twice included).
void GetClassWeights(const ZVXML_930::ZVSettings& settings,
                     std::vector<ZVXML_930::ZVSettings>& entries);

// Collects 240002 naming the first entry whose class value does not read by
// `storage` and answers false; true when every entry reads.
bool CheckClassValues(CorvanePeer& peer, const std::vector<ZVXML_930::ZVSettings>& entries,
                      std::uint32_t storage);

// Creates `table` with CLASS (the target's storage and width) and WEIGHT
// (real), registered with `collector` just before its creation, and fills it
// (FillClassWeightsTable). 0; 1 after 105 and 100; 12 when the host
// cancelled while it was filled.
unsigned CreateClassWeightsTable(CorvanePeer& peer, CorvaneConnection& conn,
                                 odbc::GarbageCollector& collector, const std::string& table,
                                 const odbc::ColumnInfo& targetColumn,
                                 const std::vector<ZVXML_930::ZVSettings>& entries);
// One row per entry, in order: the class bound by the target's storage code
// (NULL for a code without class value), the weight as a real; each row is
// sent at once (insert(false)), the cancel flag polled after each, and the
// rows committed at the end. 0; 1 after 105 and 100; 12 (rows not
// committed).
unsigned FillClassWeightsTable(CorvanePeer& peer, CorvaneConnection& conn,
                               const std::string& table, const odbc::ColumnInfo& targetColumn,
                               const std::vector<ZVXML_930::ZVSettings>& entries);

// Class -> weight, for the record loop; of a class named twice the later
// entry counts. Built for the target's storage code (no lookup for codes
// without class value).
class ClassWeightLookup {
public:
    ClassWeightLookup(const std::vector<ZVXML_930::ZVSettings>& entries, std::uint32_t storage);
    bool Empty() const { return texts.empty() && integers.empty() && reals.empty(); }
    // The weight of the current record's class, read from field `index`;
    // false for a NULL class or a class without weight. Raises
    // DataHelperException when the host cannot deliver the value.
    bool Find(DataHelper* record, std::size_t index, double& weight) const;

private:
    std::uint32_t storage;
    std::map<std::string, double> texts;
    std::map<std::int64_t, double> integers;
    std::map<double, double> reals;
};

// A weight field must hold numbers: integer or real storage. Otherwise
// `errorCode` [field name] is collected and false answered.
bool CheckNumericField(CorvanePeer& peer, const odbc::ColumnInfo& column, int errorCode);
// The value of a numeric field of the current record by its storage, an
// integer converted to a double; false for NULL. Raises DataHelperException
// when the host cannot deliver the value or it is not 8 bytes wide.
bool ReadNumericField(DataHelper* record, std::size_t index, std::uint32_t storage,
                      double& value);
