// Tables and columns as the procedures see them: existence, column lists with declared types,
// and lookup by name with letter case aside, as SQLite matches names.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crvsim {

struct TableColumn {
    std::string name;
    std::string type;  // the declared type; empty when there is none (a view's expression)
};

// The same name for SQLite: equal but for the letter case of ASCII letters.
bool sameName(std::string_view a, std::string_view b);

// A table or view of that name exists (letter case aside).
bool tableExists(sqlite3* db, const std::string& table);

// The columns of a table or view, in order; 42S02 with `native` when there is no such object.
std::vector<TableColumn> tableColumns(sqlite3* db, const std::string& table,
                                      std::int32_t native = 0);

// The column of `columns` named `name` (letter case aside), or null.
const TableColumn* lookupColumn(const std::vector<TableColumn>& columns, std::string_view name);

// The column of `columns` named `name` (letter case aside); 42S22 "<role> column "name" not
// found" with `native` when there is none.
const TableColumn& findColumn(const std::vector<TableColumn>& columns, const std::string& name,
                              const char* role, std::int32_t native = 0);

}  // namespace crvsim
