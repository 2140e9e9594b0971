/*
 * Names the key column of an output table and builds the SQL that creates and fills such a table,
 * quoting each identifier on the way in.
 */
#include "simdb/procs/shared/output.h"

namespace crvsim {

std::string outputKeyName(KeyNaming rule, Kind kind, const std::string& idParameter) {
    switch (rule) {
        case KeyNaming::Id:
            return "ID";
        case KeyNaming::LikeInput:
            return idParameter;
        case KeyNaming::ByKind:
            return kind == Kind::Lomba ? idParameter : "ID";
    }
    // Reached only by a value outside the enumerators.
    return "ID";
}

void createTable(sqlite3* db, const std::string& table, const std::vector<TableColumn>& columns) {
    std::string definitions;
    for (const TableColumn& column : columns) {
        if (!definitions.empty())
            definitions += ", ";
        definitions += quoteIdentifier(column.name);
        if (!column.type.empty())
            definitions += " " + column.type;
    }
    // One prepared statement: a declared type copied from another table runs nothing else.
    Statement(db, "CREATE TABLE " + quoteIdentifier(table) + " (" + definitions + ")").step();
}

// A count of 3 gives VALUES (?, ?, ?). No column list is written, so count must equal the table's
// number of columns.
Statement insertInto(sqlite3* db, const std::string& table, std::size_t count) {
    std::string marks;
    for (std::size_t i = 0; i < count; ++i)
        marks += i == 0 ? "?" : ", ?";
    return Statement(db, "INSERT INTO " + quoteIdentifier(table) + " VALUES (" + marks + ")");
}

}  // namespace crvsim
