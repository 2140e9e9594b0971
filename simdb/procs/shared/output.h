// Output tables of scoring procedures: the key column first, named by the procedure's rule and
// declared like the input's key, then the procedure's own columns.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/sqlite_util.h"

namespace crvsim {

// How the key column of an output table is named.
enum class KeyNaming {
    Id,         // "ID" on both kinds
    LikeInput,  // as the id parameter names it, on both kinds
    ByKind,     // "ID" on the Corvane kind, as the id parameter on the Lomba kind
};

std::string outputKeyName(KeyNaming rule, Kind kind, const std::string& idParameter);

// Creates `table` with `columns` in order (a column without type is declared without one).
void createTable(sqlite3* db, const std::string& table, const std::vector<TableColumn>& columns);

// An INSERT of `count` values into `table`, bound by position from 1.
Statement insertInto(sqlite3* db, const std::string& table, std::size_t count);

}  // namespace crvsim
