// Builders of SQL statement texts.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "odbc/columninfo.h"

namespace odbc {

class Connection;

// Composes a SELECT text.
//
//   SELECT <columns> FROM <sources> <joins> WHERE <conditions>
//          GROUP BY <columns> ORDER BY <columns>
//
// Each clause appears only when something was added to it; the text of an
// empty helper is exactly "SELECT". Column and table names and column aliases
// are quoted with the connection's identifier quoting; table aliases (T0, T1,
// T2) are written as given when they are plain identifiers (letters, digits,
// underscores, not starting with a digit) and quoted otherwise; expressions
// and sub-queries are written as given. An empty column alias gives no AS.
// Columns, sources and group and order entries are separated by ", ",
// conditions are joined with " AND ".
class SelectSQLHelper {
public:
    explicit SelectSQLHelper(const Connection& connection);

    // "<column>" [AS "<alias>"]
    SelectSQLHelper& addColumn(const std::string& column, const std::string& alias);
    // <tableAlias>."<column>" [AS "<alias>"]
    SelectSQLHelper& addColumn(const std::string& tableAlias, const std::string& column,
                               const std::string& alias);
    // *
    SelectSQLHelper& addAllColumns();
    // <expression> [AS "<alias>"]
    SelectSQLHelper& addExpression(const std::string& expression, const std::string& alias);

    // FROM "<table>" [<alias>]
    SelectSQLHelper& addFromTable(const std::string& table, const std::string& alias = "");
    // FROM (<text>) <alias>
    SelectSQLHelper& addFromSubQuery(const std::string& text, const std::string& alias);
    // FROM (<text>), an unnamed sub-select
    SelectSQLHelper& addStringAsSubSelect(const std::string& text);
    // INNER JOIN "<table>" <alias>, LEFT OUTER JOIN "<table>" <alias>; the join
    // follows the sources added so far.
    SelectSQLHelper& addInnerJoinTable(const std::string& table, const std::string& alias);
    SelectSQLHelper& addOuterJoinTable(const std::string& table, const std::string& alias);
    // ON <leftAlias>."<leftColumn>" = <rightAlias>."<rightColumn>", for the
    // join added last; several are joined with AND.
    SelectSQLHelper& addOnCondition(const std::string& leftAlias, const std::string& leftColumn,
                                    const std::string& rightAlias, const std::string& rightColumn);

    // WHERE <tableAlias>."<column>" = <literal>. An empty table alias leaves
    // out the "<alias>." part.
    //   text: '<value>' with single quotes doubled;
    //   integer: decimal;
    //   double, by storage code: 3 date {d 'YYYY-MM-DD'}, 4 time
    //   {t 'HH:MM:SS'}, 5 timestamp {ts 'YYYY-MM-DD HH:MM:SS[.ffffff]'} (the
    //   ODBC escapes, which the driver translates), any other code the
    //   shortest decimal form that reads back exactly; a value that is not
    //   finite gives NULL (which equals nothing).
    SelectSQLHelper& addWhereCondition(const std::string& tableAlias, const std::string& column,
                                       const std::string& value);
    SelectSQLHelper& addWhereCondition(const std::string& tableAlias, const std::string& column,
                                       std::int64_t value);
    SelectSQLHelper& addWhereCondition(const std::string& tableAlias, const std::string& column,
                                       double value, std::uint32_t storage);
    // WHERE <leftAlias>."<leftColumn>" = <rightAlias>."<rightColumn>"
    SelectSQLHelper& addWhereCondition(const std::string& leftAlias, const std::string& leftColumn,
                                       const std::string& rightAlias,
                                       const std::string& rightColumn);

    // GROUP BY [<tableAlias>.]"<column>"
    SelectSQLHelper& addGroupByColumn(const std::string& column);
    SelectSQLHelper& addGroupByColumn(const std::string& tableAlias, const std::string& column);
    // ORDER BY [<tableAlias>.]"<column>" [DESC]
    SelectSQLHelper& addOrderByColumn(const std::string& column, bool descending = false);
    SelectSQLHelper& addOrderByColumn(const std::string& tableAlias, const std::string& column,
                                      bool descending);
    // Two texts would silently pick the (column, descending) form.
    SelectSQLHelper& addOrderByColumn(const std::string&, const char*) = delete;

    std::string getText() const;

private:
    struct Join {
        std::string text;                     // "INNER JOIN "T" T1"
        std::vector<std::string> conditions;  // ON conditions
    };
    std::string tableReference(const std::string& alias) const;
    std::string columnReference(const std::string& tableAlias, const std::string& column) const;
    std::string quote(const std::string& name) const;

    const Connection& connection;
    std::vector<std::string> columns;
    std::vector<std::string> sources;
    std::vector<Join> joins;
    std::vector<std::string> conditions;
    std::vector<std::string> groupBy;
    std::vector<std::string> orderBy;
};

// Composes a procedure call with named parameters:
//
//   CALL <procedure>('<parameters>')
//
// The procedure name is written as given. <parameters> is the parameters in
// the order added, separated by ",", each "<name><relation><value>" (the
// relation is "=" except for the three-text form). After composing, every
// single quote of <parameters> is doubled, so the whole list is one SQL string
// literal. No parameters give CALL <procedure>('').
//
// Grammar of <parameters> after the literal's quotes are undone:
//   parameters := "" | parameter ("," parameter)*
//   parameter  := name relation value
//   name       := the name as given (the callers' fixed names: letters,
//                 digits, underscores)
//   relation   := "=" | "<=" | "<" | ">=" | ">"
//   value      := any characters, where a double quote opens or closes a
//                 double-quoted part (a doubled "" inside a part stands for
//                 one double quote); "," and "=" inside a double-quoted part
//                 are plain characters. A value ends at the first "," outside
//                 a double-quoted part, or at the end. Every value holds an
//                 even number of double quotes.
//
// Values:
//   text: as given when it holds an even number of double quotes and no ","
//         or "=" outside double-quoted parts (a quoted identifier such as
//         "A,B" or a list "A";"B" stays as it is); otherwise the whole text
//         in double quotes with each of its double quotes doubled, so that
//         it is one double-quoted part (a,b gives "a,b", a"b gives "a""b").
//   integer: decimal, with "-" when negative.
//   double: the shortest form that reads back exactly, with "." as decimal
//         point whatever the locale, and ".0" appended when that form would
//         read as an integer (2 gives 2.0, 0.25 stays 0.25, 1e+100 stays);
//         inf, -inf and nan as those words.
// So no value can add, remove or change another parameter.
class StoredProcedureSQLHelper {
public:
    explicit StoredProcedureSQLHelper(std::string procedureName);

    StoredProcedureSQLHelper& addParameter(const std::string& name, const std::string& value);
    StoredProcedureSQLHelper& addParameter(const std::string& name, const char* value) {
        return addParameter(name, std::string(value));
    }
    template <std::integral T>
    requires(!std::same_as<T, bool>) StoredProcedureSQLHelper& addParameter(const std::string& name,
                                                                            T value) {
        if constexpr (std::is_signed_v<T>) {
            return addInteger(name, static_cast<std::int64_t>(value));
        } else {
            return addUnsigned(name, static_cast<std::uint64_t>(value));
        }
    }
    StoredProcedureSQLHelper& addParameter(const std::string& name, double value);
    // <name><relation><value>, for example p<=2.
    StoredProcedureSQLHelper& addParameter(const std::string& name, const std::string& relation,
                                           const std::string& value);
    // A flag has no single written form; pass its text.
    StoredProcedureSQLHelper& addParameter(const std::string& name, bool value) = delete;

    std::string getText() const;

    // The value encoding described above, for one text value.
    static std::string encodeValue(const std::string& value);

private:
    StoredProcedureSQLHelper& addInteger(const std::string& name, std::int64_t value);
    StoredProcedureSQLHelper& addUnsigned(const std::string& name, std::uint64_t value);

    std::string procedure;
    std::vector<std::string> parameters;  // "<name><relation><value>"
};

// CREATE VIEW "<name>" AS (<select>), or with the table flag
// CREATE TABLE "<name>" AS (<select>), followed by " WITH DATA" on the Lomba
// kind. The name is quoted with quoteTableIdentifier.
class CreateViewSQLHelper {
public:
    CreateViewSQLHelper(const Connection& connection, const std::string& name,
                        const std::string& select, bool asTable);
    CreateViewSQLHelper(const Connection& connection, const std::string& name,
                        const SelectSQLHelper& select, bool asTable);
    std::string getText() const { return text; }

private:
    std::string text;
};

// INSERT INTO "<table>" ("<column>", ...) VALUES (?, ...)
class InsertSQLHelper {
public:
    InsertSQLHelper(const Connection& connection, const std::string& table);
    InsertSQLHelper& addColumns(const std::vector<ColumnInfo>& columns);
    InsertSQLHelper& addColumn(const std::string& column);
    std::string getText() const;

private:
    const Connection& connection;
    std::string table;
    std::vector<std::string> columns;  // quoted
};

}  // namespace odbc
