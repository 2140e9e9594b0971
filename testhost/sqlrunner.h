// Runs a component's SQL-generation answer the way the host runs it: the
// statements of every "PreSql" element, then the SELECT of "Sql" with all
// its rows, then the statements of every "PostSql" element, over a plain
// ODBC connection of its own.
//
//   SqlRunner runner("crvsim_dsn", "user", "secret");
//   SqlRunResult result = runner.run(component.getSQLGeneration().text);
//   ASSERT_TRUE(result.ok) << result.error;
//   // result.columns, result.rows
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testhost {

// Which children of "PreSql" and "PostSql" a run executes: "Execute" for a
// run that delivers rows, "Validate" for a run that only checks the
// statement (an element without that child contributes nothing).
enum class SqlRunMode { Execute, Validate };

// A value of a result row: NULL, or its text. Doubles are written with 17
// significant digits, so that reading the text back gives the same double.
using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

struct SqlRows {
    std::vector<std::string> columns;
    std::vector<SqlRow> rows;
};

struct SqlRunResult : SqlRows {
    bool ok = true;
    // The first failure: "<PreSql|Sql|PostSql>: <statement>: [<state>] <message>".
    std::string error;
    // Every statement sent, in order (the SELECT included).
    std::vector<std::string> statements;
};

class SqlRunner {
public:
    // Connects; throws std::runtime_error when that fails.
    SqlRunner(const std::string& dataSource, const std::string& user, const std::string& password);
    ~SqlRunner();
    SqlRunner(const SqlRunner&) = delete;
    SqlRunner& operator=(const SqlRunner&) = delete;

    // Runs the statements of an SQL-generation document. After a failure of
    // a "PreSql" statement or of the SELECT, the "PostSql" statements still
    // run (as a host cleans up); their failures are reported too, when
    // nothing failed before. Throws std::runtime_error when the text does
    // not parse or has no "Statement" or "Sql".
    SqlRunResult run(const std::string& document, SqlRunMode mode = SqlRunMode::Execute);

    // One statement; throws std::runtime_error with the diagnostic on failure.
    void execute(const std::string& sql);
    // One query and all its rows; throws std::runtime_error on failure.
    SqlRows query(const std::string& sql);

private:
    // Runs `sql`; on failure answers false with the diagnostic in `error`.
    bool run(const std::string& sql, SqlRows* rows, std::string& error);

    void* environment = nullptr;
    void* connection = nullptr;
};

// The value as a double (throws std::invalid_argument for NULL or a text
// that is not fully a number).
double asDouble(const SqlValue& value);

}  // namespace testhost
