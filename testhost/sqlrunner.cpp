#include "testhost/sqlrunner.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "qxcomserv.h"

namespace testhost {

namespace {

// The first diagnostic record of a handle: "[state] message".
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
        return "[?????] no diagnostic";
    }
    return "[" + std::string(reinterpret_cast<char*>(state)) + "] " +
           std::string(reinterpret_cast<char*>(message));
}

class StatementHandle {
public:
    explicit StatementHandle(SQLHDBC connection) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle))) {
            handle = SQL_NULL_HSTMT;
        }
    }
    ~StatementHandle() {
        if (handle != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, handle);
        }
    }
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    SQLHSTMT get() const { return handle; }

private:
    SQLHSTMT handle = SQL_NULL_HSTMT;
};

bool IsReal(SQLSMALLINT type) {
    return type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL;
}

bool IsInteger(SQLSMALLINT type) {
    return type == SQL_BIGINT || type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT;
}

// Column `column` (from 1) of the current row.
bool ReadValue(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type, SqlValue& value,
               std::string& error) {
    SQLLEN indicator = 0;
    if (IsReal(type)) {
        double number = 0.0;
        if (!SQL_SUCCEEDED(SQLGetData(statement, column, SQL_C_DOUBLE, &number, 0, &indicator))) {
            error = Diagnostic(SQL_HANDLE_STMT, statement);
            return false;
        }
        if (indicator == SQL_NULL_DATA) {
            value.reset();
            return true;
        }
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", number);
        value = text;
        return true;
    }
    if (IsInteger(type)) {
        SQLBIGINT number = 0;
        if (!SQL_SUCCEEDED(SQLGetData(statement, column, SQL_C_SBIGINT, &number, 0, &indicator))) {
            error = Diagnostic(SQL_HANDLE_STMT, statement);
            return false;
        }
        if (indicator == SQL_NULL_DATA) {
            value.reset();
        } else {
            value = std::to_string(static_cast<long long>(number));
        }
        return true;
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const SQLRETURN rc =
            SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            error = Diagnostic(SQL_HANDLE_STMT, statement);
            return false;
        }
        if (indicator == SQL_NULL_DATA) {
            value.reset();
            return true;
        }
        const bool truncated =
            indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer);
        text.append(buffer, truncated ? sizeof buffer - 1 : static_cast<std::size_t>(indicator));
        if (rc == SQL_SUCCESS) {
            break;
        }
    }
    value = text;
    return true;
}

std::string Section(const char* phase, const std::string& sql, const std::string& error) {
    return std::string(phase) + ": " + sql + ": " + error;
}

}  // namespace

SqlRunner::SqlRunner(const std::string& dataSource, const std::string& user,
                     const std::string& password) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        throw std::runtime_error("SqlRunner: no ODBC environment");
    }
    environment = env;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw std::runtime_error("SqlRunner: no ODBC connection handle");
    }
    const SQLRETURN rc =
        SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dataSource.c_str())), SQL_NTS,
                   reinterpret_cast<SQLCHAR*>(const_cast<char*>(user.c_str())), SQL_NTS,
                   reinterpret_cast<SQLCHAR*>(const_cast<char*>(password.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        const std::string error = Diagnostic(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw std::runtime_error("SqlRunner: cannot connect to " + dataSource + ": " + error);
    }
    connection = dbc;
}

SqlRunner::~SqlRunner() {
    SQLDisconnect(static_cast<SQLHDBC>(connection));
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(connection));
    SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(environment));
}

bool SqlRunner::run(const std::string& sql, SqlRows* rows, std::string& error) {
    StatementHandle statement(static_cast<SQLHDBC>(connection));
    if (statement.get() == SQL_NULL_HSTMT) {
        error = Diagnostic(SQL_HANDLE_DBC, static_cast<SQLHDBC>(connection));
        return false;
    }
    const SQLRETURN rc = SQLExecDirect(
        statement.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        error = Diagnostic(SQL_HANDLE_STMT, statement.get());
        return false;
    }
    if (rows == nullptr) {
        return true;
    }
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement.get(), &count))) {
        error = Diagnostic(SQL_HANDLE_STMT, statement.get());
        return false;
    }
    std::vector<SQLSMALLINT> types(static_cast<std::size_t>(count));
    rows->columns.clear();
    for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLCHAR name[256] = {0};
        SQLSMALLINT nameLength = 0, decimals = 0, nullable = 0;
        SQLULEN columnSize = 0;
        if (!SQL_SUCCEEDED(SQLDescribeCol(
                statement.get(), static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLength,
                &types[static_cast<std::size_t>(i)], &columnSize, &decimals, &nullable))) {
            error = Diagnostic(SQL_HANDLE_STMT, statement.get());
            return false;
        }
        rows->columns.emplace_back(reinterpret_cast<char*>(name));
    }
    for (;;) {
        const SQLRETURN fetched = SQLFetch(statement.get());
        if (fetched == SQL_NO_DATA) {
            break;
        }
        if (!SQL_SUCCEEDED(fetched)) {
            error = Diagnostic(SQL_HANDLE_STMT, statement.get());
            return false;
        }
        SqlRow row(static_cast<std::size_t>(count));
        for (SQLSMALLINT i = 0; i < count; ++i) {
            const auto index = static_cast<std::size_t>(i);
            if (!ReadValue(statement.get(), static_cast<SQLUSMALLINT>(i + 1), types[index],
                           row[index], error)) {
                return false;
            }
        }
        rows->rows.push_back(std::move(row));
    }
    return true;
}

void SqlRunner::execute(const std::string& sql) {
    std::string error;
    if (!run(sql, nullptr, error)) {
        throw std::runtime_error(sql + ": " + error);
    }
}

SqlRows SqlRunner::query(const std::string& sql) {
    SqlRows rows;
    std::string error;
    if (!run(sql, &rows, error)) {
        throw std::runtime_error(sql + ": " + error);
    }
    return rows;
}

SqlRunResult SqlRunner::run(const std::string& document, SqlRunMode mode) {
    XMLDocument parsed;
    try {
        parsed = HostHelper::createFromContents(document);
    } catch (const XMLException& e) {
        throw std::runtime_error(std::string("SqlRunner: the answer does not parse: ") + e.what());
    }
    const XMLElement statement = parsed.getElement("Statement");
    if (!statement.isValid() || !statement.getElement("Sql").isValid()) {
        throw std::runtime_error("SqlRunner: the answer has no Statement or no Sql");
    }
    const std::string child = mode == SqlRunMode::Execute ? "Execute" : "Validate";
    std::vector<std::string> pre, post;
    std::string select;
    for (XMLElementIterator it = statement.getChildElements(); it.hasMore();) {
        const XMLElement element = it.next();
        const std::string name = element.getName();
        if (name == "PreSql" || name == "PostSql") {
            for (XMLElementIterator inner = element.getChildElements(); inner.hasMore();) {
                const XMLElement part = inner.next();
                if (part.getName() == child) {
                    (name == "PreSql" ? pre : post).push_back(part.getText());
                }
            }
        } else if (name == "Sql") {
            select = element.getText();
        }
    }

    SqlRunResult result;
    std::string error;
    auto fail = [&](const char* phase, const std::string& sql) {
        if (result.ok) {
            result.ok = false;
            result.error = Section(phase, sql, error);
        }
    };
    bool preparedAll = true;
    for (const std::string& sql : pre) {
        result.statements.push_back(sql);
        if (!run(sql, nullptr, error)) {
            fail("PreSql", sql);
            preparedAll = false;
            break;
        }
    }
    if (preparedAll) {
        result.statements.push_back(select);
        SqlRows rows;
        if (run(select, &rows, error)) {
            result.columns = std::move(rows.columns);
            result.rows = std::move(rows.rows);
        } else {
            fail("Sql", select);
        }
    }
    for (const std::string& sql : post) {
        result.statements.push_back(sql);
        if (!run(sql, nullptr, error)) {
            fail("PostSql", sql);
        }
    }
    return result;
}

double asDouble(const SqlValue& value) {
    if (!value) {
        throw std::invalid_argument("NULL is not a number");
    }
    char* end = nullptr;
    const double number = std::strtod(value->c_str(), &end);
    if (value->empty() || *end != '\0') {
        throw std::invalid_argument("'" + *value + "' is not a number");
    }
    return number;
}

}  // namespace testhost
