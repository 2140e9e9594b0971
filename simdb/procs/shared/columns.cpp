/*
 * Answers questions about tables and columns from SQLite's own schema and statement metadata.
 * tableColumns builds the list that lookupColumn and findColumn search, both matching through
 * sameName; a failed lookup is a null pointer in the first and an SqlError in the second.
 */
#include "simdb/procs/shared/columns.h"

#include <algorithm>

#include "simdb/procedure.h"
#include "simdb/sqlite_util.h"

namespace crvsim {

// The length test comes first because the comparison covers a.size() bytes of both views, which
// need not end in a null.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sqlite3_strnicmp(a.data(), b.data(),
                                                    static_cast<int>(a.size())) == 0;
}

bool tableExists(sqlite3* db, const std::string& table) {
    Statement query(
        db,
        "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE");
    query.bind(1, std::string_view(table));
    return query.step();
}

std::vector<TableColumn> tableColumns(sqlite3* db, const std::string& table,
                                      std::int32_t native) {
    if (!tableExists(db, table))
        throw SqlError("42S02", "table " + quoteIdentifier(table) + " does not exist", native);
    // The statement is prepared but not stepped: the column names and types are known without
    // reading a row, for views as well.
    Statement select(db, "SELECT * FROM " + quoteIdentifier(table));
    std::vector<TableColumn> columns;
    for (int i = 0; i < sqlite3_column_count(select.get()); ++i) {
        const char* type = sqlite3_column_decltype(select.get(), i);
        columns.push_back({sqlite3_column_name(select.get(), i), type ? type : ""});
    }
    return columns;
}

const TableColumn* lookupColumn(const std::vector<TableColumn>& columns, std::string_view name) {
    auto found = std::find_if(columns.begin(), columns.end(),
                              [&](const TableColumn& c) { return sameName(c.name, name); });
    // The pointer leads into the caller's vector and is valid only while that vector lives
    // unchanged.
    return found == columns.end() ? nullptr : &*found;
}

const TableColumn& findColumn(const std::vector<TableColumn>& columns, const std::string& name,
                              const char* role, std::int32_t native) {
    const TableColumn* found = lookupColumn(columns, name);
    if (!found)
        throw SqlError("42S22",
                       std::string(role) + " column " + quoteIdentifier(name) + " not found",
                       native);
    return *found;
}

}  // namespace crvsim
