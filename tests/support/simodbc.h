// Plain ODBC handles for tests that talk to a driver through the driver manager without the
// odbc:: layer (the simulator's own tests).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <vector>

namespace simodbc {

struct Diag {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

// All diagnostic records of a handle.
std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE handle);

class Env {
public:
    Env();
    ~Env();
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    SQLHENV get() const { return h_; }

private:
    SQLHENV h_ = SQL_NULL_HENV;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SQLRETURN connect(const std::string& dsn, const std::string& user = "tester",
                      const std::string& password = "");
    SQLRETURN driverConnect(const std::string& connectionString);
    // Connects or fails the test.
    void open(const std::string& dsn, const std::string& user = "tester",
              const std::string& password = "");
    SQLHDBC get() const { return h_; }
    std::vector<Diag> diags() const { return diagnostics(SQL_HANDLE_DBC, h_); }
    std::string info(SQLUSMALLINT type);
    SQLRETURN setAutocommit(bool on);
    SQLRETURN commit();
    SQLRETURN rollback();

private:
    Env env_;
    SQLHDBC h_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

class Statement {
public:
    explicit Statement(Connection& c);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT get() const { return h_; }
    SQLRETURN exec(const std::string& sql);
    SQLRETURN prepare(const std::string& sql);
    SQLRETURN execute();
    std::vector<Diag> diags() const { return diagnostics(SQL_HANDLE_STMT, h_); }
    // The first diagnostic record (empty when there is none).
    Diag diag() const;
    // All remaining rows, every column read as text with SQLGetData.
    std::vector<Row> rows();
    SQLSMALLINT columnCount();
    std::string columnName(SQLUSMALLINT col);
    void close() { SQLFreeStmt(h_, SQL_CLOSE); }

private:
    SQLHSTMT h_ = SQL_NULL_HSTMT;
};

// Runs a statement and answers its rows; fails the test when it does not succeed.
std::vector<Row> query(Connection& c, const std::string& sql);
// Runs a statement; fails the test when it does not succeed.
void run(Connection& c, const std::string& sql);

inline bool ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

}  // namespace simodbc
