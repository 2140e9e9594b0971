// SELECT, CALL, CREATE VIEW/TABLE AS and INSERT texts.
#include "odbc/sqlhelpers.h"

#include <cmath>

#include "internal.h"
#include "odbc/connection.h"

namespace odbc {

namespace {

// Accepts ASCII letters, digits and underscore, with no digit in front, so t1 and _x pass while
// 1t, my table and the empty string fail. The explicit ranges keep the answer independent of the
// locale, and any byte of a non-ASCII character fails.
bool plainIdentifier(const std::string& text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) {
        return false;
    }
    for (char c : text) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Appends one whole clause or nothing at all. The keyword brings its own spaces, so " WHERE " with
// items x and y and separator " AND " gives " WHERE x AND y". Because an empty list adds not even
// the keyword, getText can call this for each optional clause without testing first.
void appendList(std::string& text, const char* keyword, const std::vector<std::string>& items,
                const char* separator) {
    if (items.empty()) {
        return;
    }
    text += keyword;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += items[i];
    }
}

}  // namespace

// ---------------------------------------------------------------- SELECT

SelectSQLHelper::SelectSQLHelper(const Connection& connection) : connection(connection) {}

std::string SelectSQLHelper::quote(const std::string& name) const {
    return connection.quoteColumnIdentifier(name);
}

// Both the places that declare an alias and those that refer to it go through here, so the two
// spellings match. This matters on databases that fold the case of unquoted names: quoting an
// alias in only one of the two places could make them differ.
std::string SelectSQLHelper::tableReference(const std::string& alias) const {
    return plainIdentifier(alias) ? alias : connection.quoteNameIdentifier(alias);
}

// An empty table alias means an unqualified column. The column part is quoted in either case,
// while the alias is quoted only when it is not a plain identifier.
std::string SelectSQLHelper::columnReference(const std::string& tableAlias,
                                             const std::string& column) const {
    if (tableAlias.empty()) {
        return quote(column);
    }
    return tableReference(tableAlias) + "." + quote(column);
}

SelectSQLHelper& SelectSQLHelper::addColumn(const std::string& column, const std::string& alias) {
    return addColumn("", column, alias);
}

// The AS alias goes through quote, the column quoting, and not through tableReference, so it is
// quoted by the same rule as real column names. An empty alias leaves out the AS part.
SelectSQLHelper& SelectSQLHelper::addColumn(const std::string& tableAlias,
                                            const std::string& column, const std::string& alias) {
    std::string item = columnReference(tableAlias, column);
    if (!alias.empty()) {
        item += " AS " + quote(alias);
    }
    columns.push_back(std::move(item));
    return *this;
}

// The star is stored as an ordinary list item, so it can stand beside other columns and is not
// quoted.
SelectSQLHelper& SelectSQLHelper::addAllColumns() {
    columns.emplace_back("*");
    return *this;
}

// The expression goes into the select list exactly as given; only the alias is quoted. Names
// inside the expression must therefore already be in their final SQL form.
SelectSQLHelper& SelectSQLHelper::addExpression(const std::string& expression,
                                                const std::string& alias) {
    std::string item = expression;
    if (!alias.empty()) {
        item += " AS " + quote(alias);
    }
    columns.push_back(std::move(item));
    return *this;
}

SelectSQLHelper& SelectSQLHelper::addFromTable(const std::string& table, const std::string& alias) {
    std::string item = connection.quoteTableIdentifier(table);
    if (!alias.empty()) {
        item += " " + tableReference(alias);
    }
    sources.push_back(std::move(item));
    return *this;
}

// The text is wrapped in parentheses here, so the caller passes the bare SELECT. It joins the same
// list as plain tables and is separated from them by commas.
SelectSQLHelper& SelectSQLHelper::addFromSubQuery(const std::string& text,
                                                  const std::string& alias) {
    std::string item = "(" + text + ")";
    if (!alias.empty()) {
        item += " " + tableReference(alias);
    }
    sources.push_back(std::move(item));
    return *this;
}

SelectSQLHelper& SelectSQLHelper::addStringAsSubSelect(const std::string& text) {
    sources.push_back("(" + text + ")");
    return *this;
}

// The new join starts with no conditions and becomes the target of the addOnCondition calls that
// follow. Joins are written after all the comma-separated sources, whatever the order of the
// calls.
SelectSQLHelper& SelectSQLHelper::addInnerJoinTable(const std::string& table,
                                                    const std::string& alias) {
    std::string text = "INNER JOIN " + connection.quoteTableIdentifier(table);
    if (!alias.empty()) {
        text += " " + tableReference(alias);
    }
    joins.push_back(Join{std::move(text), {}});
    return *this;
}

SelectSQLHelper& SelectSQLHelper::addOuterJoinTable(const std::string& table,
                                                    const std::string& alias) {
    std::string text = "LEFT OUTER JOIN " + connection.quoteTableIdentifier(table);
    if (!alias.empty()) {
        text += " " + tableReference(alias);
    }
    joins.push_back(Join{std::move(text), {}});
    return *this;
}

// Conditions attach to the join added last, so call order matters: join A, c1, join B, c2, c3
// gives A ON c1 and B ON c2 AND c3. Adding both joins first would put all three conditions on B.
SelectSQLHelper& SelectSQLHelper::addOnCondition(const std::string& leftAlias,
                                                 const std::string& leftColumn,
                                                 const std::string& rightAlias,
                                                 const std::string& rightColumn) {
    std::string condition =
        columnReference(leftAlias, leftColumn) + " = " + columnReference(rightAlias, rightColumn);
    if (joins.empty()) {
        // An ON condition without a join still restricts the rows.
        conditions.push_back(std::move(condition));
    } else {
        joins.back().conditions.push_back(std::move(condition));
    }
    return *this;
}

// The third argument is a value here and becomes a string literal. The overload with four strings
// compares two columns instead and quotes its last argument as a name.
SelectSQLHelper& SelectSQLHelper::addWhereCondition(const std::string& tableAlias,
                                                    const std::string& column,
                                                    const std::string& value) {
    conditions.push_back(columnReference(tableAlias, column) + " = " + sqlStringLiteral(value));
    return *this;
}

SelectSQLHelper& SelectSQLHelper::addWhereCondition(const std::string& tableAlias,
                                                    const std::string& column, std::int64_t value) {
    conditions.push_back(columnReference(tableAlias, column) + " = " + formatInteger(value));
    return *this;
}

SelectSQLHelper& SelectSQLHelper::addWhereCondition(const std::string& tableAlias,
                                                    const std::string& column, double value,
                                                    std::uint32_t storage) {
    // NULL is the fallback for NaN, infinity and values that fail the date or time conversion. The
    // condition is then still valid SQL, but in standard SQL a comparison with = NULL is true for
    // no row.
    std::string literal = "NULL";
    if (std::isfinite(value)) {
        literal = formatDouble(value);
        // The storage code decides how the number is read: date, time and timestamp columns need
        // their own literal form, and any other code keeps the plain number from formatDouble.
        if (storage == StorageDate) {
            SQL_DATE_STRUCT date{};
            literal = toDate(value, date) ? dateLiteral(date) : "NULL";
        } else if (storage == StorageTime) {
            SQL_TIME_STRUCT time{};
            literal = toTime(value, time) ? timeLiteral(time) : "NULL";
        } else if (storage == StorageTimestamp) {
            SQL_TIMESTAMP_STRUCT timestamp{};
            literal = toTimestamp(value, timestamp) ? timestampLiteral(timestamp) : "NULL";
        }
    }
    conditions.push_back(columnReference(tableAlias, column) + " = " + literal);
    return *this;
}

SelectSQLHelper& SelectSQLHelper::addWhereCondition(const std::string& leftAlias,
                                                    const std::string& leftColumn,
                                                    const std::string& rightAlias,
                                                    const std::string& rightColumn) {
    conditions.push_back(columnReference(leftAlias, leftColumn) + " = " +
                         columnReference(rightAlias, rightColumn));
    return *this;
}

SelectSQLHelper& SelectSQLHelper::addGroupByColumn(const std::string& column) {
    return addGroupByColumn("", column);
}

SelectSQLHelper& SelectSQLHelper::addGroupByColumn(const std::string& tableAlias,
                                                   const std::string& column) {
    groupBy.push_back(columnReference(tableAlias, column));
    return *this;
}

// Sort order follows the order of the calls, the first column being the main key. Ascending adds
// no keyword, as it is the SQL default.
SelectSQLHelper& SelectSQLHelper::addOrderByColumn(const std::string& column, bool descending) {
    return addOrderByColumn("", column, descending);
}

SelectSQLHelper& SelectSQLHelper::addOrderByColumn(const std::string& tableAlias,
                                                   const std::string& column, bool descending) {
    orderBy.push_back(columnReference(tableAlias, column) + (descending ? " DESC" : ""));
    return *this;
}

// Builds the text afresh from the lists and changes nothing, so it can be called repeatedly and
// between additions. The clauses come out in the order SQL demands, so columns, conditions and
// sort keys may be added in any order relative to each other.
std::string SelectSQLHelper::getText() const {
    std::string text = "SELECT";
    appendList(text, " ", columns, ", ");
    if (!sources.empty() || !joins.empty()) {
        text += " FROM";
        appendList(text, " ", sources, ", ");
        for (const Join& join : joins) {
            text += ' ';
            text += join.text;
            // A join without conditions gets no ON at all, since appendList skips empty lists.
            appendList(text, " ON ", join.conditions, " AND ");
        }
    }
    appendList(text, " WHERE ", conditions, " AND ");
    appendList(text, " GROUP BY ", groupBy, ", ");
    appendList(text, " ORDER BY ", orderBy, ", ");
    return text;
}

// ---------------------------------------------------------------- CALL

StoredProcedureSQLHelper::StoredProcedureSQLHelper(std::string procedureName)
    : procedure(std::move(procedureName)) {}

// Makes a value fit into the comma-separated name=value list. A comma or equals sign outside
// double quotes, or an unclosed quote, forces quoting: a,b becomes "a,b" and a"b becomes "a""b". A
// value such as "a,b" that already carries its quotes passes unchanged, because its comma lies
// inside them.
std::string StoredProcedureSQLHelper::encodeValue(const std::string& value) {
    bool inside = false;
    bool separator = false;
    for (char c : value) {
        if (c == '"') {
            inside = !inside;
        } else if (!inside && (c == ',' || c == '=')) {
            separator = true;
        }
    }
    // After the loop, inside is still true only when the number of double quotes is odd.
    if (!separator && !inside) {
        return value;
    }
    std::string out = "\"";
    // Inner double quotes are doubled so that they don't end the quoted value early.
    for (char c : value) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

StoredProcedureSQLHelper& StoredProcedureSQLHelper::addParameter(const std::string& name,
                                                                 const std::string& value) {
    parameters.push_back(name + "=" + encodeValue(value));
    return *this;
}

StoredProcedureSQLHelper& StoredProcedureSQLHelper::addParameter(const std::string& name,
                                                                 double value) {
    std::string text = formatDouble(value);
    // Keeps a whole number recognisable as floating point: text 2 becomes 2.0, while 2.5 and 1e+20
    // already show it and stay as they are. Non-finite values are left out because the suffix
    // would only garble their text.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    parameters.push_back(name + "=" + text);
    return *this;
}

// The relation takes the place of the equals sign and is inserted as given, so a caller can pass
// an operator such as >=.
StoredProcedureSQLHelper& StoredProcedureSQLHelper::addParameter(const std::string& name,
                                                                 const std::string& relation,
                                                                 const std::string& value) {
    parameters.push_back(name + relation + encodeValue(value));
    return *this;
}

StoredProcedureSQLHelper& StoredProcedureSQLHelper::addInteger(const std::string& name,
                                                               std::int64_t value) {
    parameters.push_back(name + "=" + formatInteger(value));
    return *this;
}

// Kept apart from addInteger because values above the signed 64-bit maximum would not fit its
// std::int64_t parameter.
StoredProcedureSQLHelper& StoredProcedureSQLHelper::addUnsigned(const std::string& name,
                                                                std::uint64_t value) {
    parameters.push_back(name + "=" + std::to_string(value));
    return *this;
}

std::string StoredProcedureSQLHelper::getText() const {
    std::string list;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) {
            list += ',';
        }
        list += parameters[i];
    }
    // All parameters travel as one string argument. Quoting thus has two layers: encodeValue
    // protects the separators within the list, and sqlStringLiteral then turns the finished list
    // into an SQL literal. Without parameters the procedure still receives one argument, an empty
    // string.
    return "CALL " + procedure + "(" + sqlStringLiteral(list) + ")";
}

// ---------------------------------------------------------------- CREATE ... AS

CreateViewSQLHelper::CreateViewSQLHelper(const Connection& connection, const std::string& name,
                                         const std::string& select, bool asTable) {
    text = asTable ? "CREATE TABLE " : "CREATE VIEW ";
    text += connection.quoteTableIdentifier(name);
    text += " AS (";
    text += select;
    text += ")";
    // The suffix applies to tables only; a view never gets it, whatever the connection reports.
    if (asTable && connection.checkLomba()) {
        text += " WITH DATA";
    }
}

// The SELECT is rendered at this moment, so later additions to the helper don't reach the
// statement.
CreateViewSQLHelper::CreateViewSQLHelper(const Connection& connection, const std::string& name,
                                         const SelectSQLHelper& select, bool asTable)
    : CreateViewSQLHelper(connection, name, select.getText(), asTable) {}

// ---------------------------------------------------------------- INSERT

InsertSQLHelper::InsertSQLHelper(const Connection& connection, const std::string& table)
    : connection(connection), table(table) {}

InsertSQLHelper& InsertSQLHelper::addColumns(const std::vector<ColumnInfo>& list) {
    for (const ColumnInfo& column : list) {
        addColumn(column.name);
    }
    return *this;
}

InsertSQLHelper& InsertSQLHelper::addColumn(const std::string& column) {
    columns.push_back(connection.quoteColumnIdentifier(column));
    return *this;
}

// Writes one question mark per column, in the order the columns were added, so values must be
// bound in that same order. Two columns give two names and "?, ?".
std::string InsertSQLHelper::getText() const {
    std::string names;
    std::string marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            names += ", ";
            marks += ", ";
        }
        names += columns[i];
        marks += '?';
    }
    return "INSERT INTO " + connection.quoteTableIdentifier(table) + " (" + names + ") VALUES (" +
           marks + ")";
}

}  // namespace odbc
