// Reading the input of the tree procedures: the rows of a table with a target value, the input
// columns as the tree engine takes them, and a weights table.
//
// The inputs are every column but the id and the target. A column declared with a text type, or
// holding any value that is not a number, is a text column (split by value sets); the others are
// number columns (split at thresholds). Rows with a NULL target are left out.
#pragma once

#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/tree_engine.h"

namespace crvsim::tree {

// The text by which a class or key value is compared: integers and integral reals in decimal,
// other reals exactly (exactText), texts as they are.
std::string keyText(const Value& v);

// A declared type with SQLite's text affinity.
bool textDeclared(const std::string& type);

// A weights table: a weight per class (columns CLASS, WEIGHT) or per record (ID, WEIGHT, matched
// on the id value). A later row for the same key wins; NULL keys are ignored; a NULL weight, or a
// class or record the table does not name, counts 1.0.
struct Weights {
    bool byClass = false;
    std::map<std::string, double> byKey;
    double of(const std::string& id, const std::string& cls) const;
};

// The table named by the optional parameter `parameter`; nothing when it is absent. Refused: a
// missing table (42S02) or WEIGHT column (42S22), neither or both of CLASS and ID, a negative or
// non-finite weight (22023), each naming the parameter.
std::optional<Weights> readWeights(sqlite3* db, const Parameters& params,
                                   const std::string& parameter, std::int32_t native);

struct InputRow {
    Value target;    // never NULL
    std::string id;  // keyText of the id value
    double weight = 1.0;
};

struct Input {
    std::vector<InputRow> rows;
    Dataset data;  // features and columns; stats left empty for the family to fill
    bool allIntegerTargets = true;
    bool allNumberTargets = true;
};

// Reads `table` (its columns as given) with `id` and `target` among them.
Input readInput(sqlite3* db, const std::string& table, const std::vector<TableColumn>& columns,
                const TableColumn& id, const TableColumn& target,
                const std::optional<Weights>& weights);

}  // namespace crvsim::tree
