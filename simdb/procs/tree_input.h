// Reading the input of the tree procedures: the rows of a table with a target value, the input
// columns as the tree engine takes them, and a weights table.
//
// The inputs are every column but the id and the target. A column declared with a text type, or
// holding any value that is not a number, is a text column (split by value sets); the others are
// number columns (split at thresholds). Rows with a NULL target are left out.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/tree_engine.h"
#include "simdb/sqlite_util.h"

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

// Reads the rows of a table to route them through a stored tree: the `leading` columns (an id, a
// target) and the model's input columns `inputs`, each looked up in `columns` (42S22 naming it).
class RowReader {
public:
    RowReader(sqlite3* db, const std::string& table, const std::vector<TableColumn>& columns,
              const std::vector<const TableColumn*>& leading, const std::vector<Feature>& inputs,
              std::int32_t native);
    bool step() { return read_.step(); }
    // Leading column `i` of the current row.
    Value value(int i) const { return read_.value(i); }
    // A leading column as a number (22018 naming it when it is not one); nothing when NULL.
    std::optional<double> number(int i) const;
    // The current row's value of input column `name`, as route() takes it.
    Cell cell(const std::string& name, bool numeric) const;

private:
    Statement read_;
    std::vector<std::string> leadingNames_;
    std::vector<std::string> inputNames_;  // as the model names them
    std::vector<std::string> found_;       // as the table names them
    std::int32_t native_;
};

// The grow and prune procedures' parameter checks, alike for every tree family.

// 22023 "parameter '<name>': <why>".
SqlError badParameter(const std::string& name, const std::string& why, std::int32_t native);

// minimprove (finite), minsplit and maxdepth (not negative); absent: 0.
GrowLimits readGrowLimits(const Parameters& params, std::int32_t native);

// The Corvane package before 3.0 (no version row, NULL, 2.x) has no "statistics" parameter.
bool beforeStatistics(Kind kind, const PackageVersion& version);

// Registers a tree family's grow procedure `name` (e.g. "GROW_DECTREE") in its two forms:
// "crv.." without the "statistics" parameter for the Corvane package before 3.0, and "crv.."
// and "TELM." with it for every later package.
struct GrowRegistrar {
    GrowRegistrar(const std::string& name, const std::vector<ParameterSpec>& parameters,
                  const std::function<void(ProcedureContext&)>& run);
};

// "statistics" as a grow procedure takes it: "", "all" or "none"; on the Lomba kind also
// "values:N", N at least 1. Absent: "".
std::string statisticsParameter(const ProcedureContext& ctx, std::int32_t native);

// The model `name` must exist (42S02) and be of `algorithm` (22023 naming the parameter "model"
// and what it is: "a decision tree").
void requireTreeAlgorithm(sqlite3* db, const std::string& name, const std::string& algorithm,
                          const std::string& what, std::int32_t native);

}  // namespace crvsim::tree
