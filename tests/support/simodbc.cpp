/*
 * Wraps ODBC environment, connection and statement handles for tests and turns diagnostics and
 * results into plain C++ values. A Connection owns its own Env, and a Statement is allocated on a
 * Connection that must outlive it. The thin calls hand back the raw return code, while open(),
 * rows(), query() and run() record a non-fatal test failure instead, so the test carries on after
 * them. Diagnostics belong to a handle and are replaced by its next ODBC call, so they are read
 * straight after the call that failed.
 */
#include "support/simodbc.h"

#include <gtest/gtest.h>

#include "support/simenv.h"

namespace simodbc {

std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<Diag> out;
    // Diagnostic records count from 1; asking for one past the last returns SQL_NO_DATA, which
    // ends the loop.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[4096] = {};
        SQLSMALLINT len = 0;
        SQLRETURN rc =
            SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &len);
        if (!ok(rc))
            break;
        out.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(message)});
    }
    return out;
}

Env::Env() {
    // Must come before the first ODBC call, because it points the driver manager at the test's own
    // ini files.
    sim::SimEnvironment::get();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_);
    // The version has to be declared before a connection handle can be allocated on this
    // environment.
    SQLSetEnvAttr(h_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
}

Env::~Env() {
    SQLFreeHandle(SQL_HANDLE_ENV, h_);
}

Connection::Connection() {
    SQLAllocHandle(SQL_HANDLE_DBC, env_.get(), &h_);
}

Connection::~Connection() {
    // A connected handle cannot be freed, so disconnect first. env_ is a member and is destroyed
    // after this body, once its connection handle is gone.
    if (connected_)
        SQLDisconnect(h_);
    SQLFreeHandle(SQL_HANDLE_DBC, h_);
}

SQLRETURN Connection::connect(const std::string& dsn, const std::string& user,
                              const std::string& password) {
    SQLRETURN rc = SQLConnect(h_, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)user.c_str(), SQL_NTS,
                              (SQLCHAR*)password.c_str(), SQL_NTS);
    // A connect with a warning counts as connected too, so the destructor disconnects it.
    connected_ = ok(rc);
    return rc;
}

SQLRETURN Connection::driverConnect(const std::string& connectionString) {
    SQLCHAR out[1024];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLDriverConnect(h_, nullptr, (SQLCHAR*)connectionString.c_str(), SQL_NTS, out,
                                    sizeof out, &len, SQL_DRIVER_NOPROMPT);
    connected_ = ok(rc);
    return rc;
}

void Connection::open(const std::string& dsn, const std::string& user,
                      const std::string& password) {
    SQLRETURN rc = connect(dsn, user, password);
    if (!ok(rc)) {
        auto d = diags();
        ADD_FAILURE() << "connect to " << dsn
                      << " failed: " << (d.empty() ? "" : d[0].state + " " + d[0].message);
    }
}

std::string Connection::info(SQLUSMALLINT type) {
    char buf[512] = {};
    SQLSMALLINT len = 0;
    SQLGetInfo(h_, type, buf, sizeof buf, &len);
    return buf;
}

SQLRETURN Connection::setAutocommit(bool on) {
    // The attribute is an integer passed in the pointer argument itself, hence the widening to
    // SQLULEN before the cast.
    return SQLSetConnectAttr(h_, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(
                                 static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                             SQL_IS_UINTEGER);
}

SQLRETURN Connection::commit() {
    return SQLEndTran(SQL_HANDLE_DBC, h_, SQL_COMMIT);
}
SQLRETURN Connection::rollback() {
    return SQLEndTran(SQL_HANDLE_DBC, h_, SQL_ROLLBACK);
}

Statement::Statement(Connection& c) {
    SQLAllocHandle(SQL_HANDLE_STMT, c.get(), &h_);
}

Statement::~Statement() {
    SQLFreeHandle(SQL_HANDLE_STMT, h_);
}

SQLRETURN Statement::exec(const std::string& sql) {
    return SQLExecDirect(h_, (SQLCHAR*)sql.c_str(), static_cast<SQLINTEGER>(sql.size()));
}

SQLRETURN Statement::prepare(const std::string& sql) {
    return SQLPrepare(h_, (SQLCHAR*)sql.c_str(), static_cast<SQLINTEGER>(sql.size()));
}

SQLRETURN Statement::execute() {
    return SQLExecute(h_);
}

Diag Statement::diag() const {
    auto d = diags();
    return d.empty() ? Diag{} : d.front();
}

SQLSMALLINT Statement::columnCount() {
    SQLSMALLINT n = 0;
    SQLNumResultCols(h_, &n);
    return n;
}

// Columns count from 1; a failed describe gives an empty name.
std::string Statement::columnName(SQLUSMALLINT col) {
    SQLCHAR name[256] = {};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(h_, col, name, sizeof name, &len, &type, &size, &digits, &nullable);
    return reinterpret_cast<char*>(name);
}

std::vector<Row> Statement::rows() {
    std::vector<Row> out;
    SQLSMALLINT n = columnCount();
    for (;;) {
        SQLRETURN rc = SQLFetch(h_);
        if (rc == SQL_NO_DATA)
            break;
        if (!ok(rc)) {
            ADD_FAILURE() << "fetch failed: " << diag().state << " " << diag().message;
            break;
        }
        Row row;
        for (SQLUSMALLINT c = 1; c <= n; ++c) {
            std::string value;
            bool isNull = false;
            // Long values arrive in pieces of at most 255 characters plus a terminator. A
            // 600-character value takes three calls (255, 255, 90): the first two return
            // SQL_SUCCESS_WITH_INFO for truncation, the last SQL_SUCCESS, which ends the loop.
            for (;;) {
                char buf[256];
                SQLLEN ind = 0;
                rc = SQLGetData(h_, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                if (rc == SQL_NO_DATA)
                    break;
                if (!ok(rc)) {
                    ADD_FAILURE() << "SQLGetData failed: " << diag().state << " " << diag().message;
                    break;
                }
                if (ind == SQL_NULL_DATA) {
                    isNull = true;
                    break;
                }
                value += buf;
                if (rc == SQL_SUCCESS)
                    break;
            }
            // NULL becomes an empty optional, while an empty string stays a present, zero-length
            // value.
            if (isNull)
                row.emplace_back();
            else
                row.emplace_back(value);
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Row> query(Connection& c, const std::string& sql) {
    Statement s(c);
    SQLRETURN rc = s.exec(sql);
    if (!ok(rc)) {
        ADD_FAILURE() << sql << " failed: " << s.diag().state << " " << s.diag().message;
        return {};
    }
    return s.rows();
}

void run(Connection& c, const std::string& sql) {
    Statement s(c);
    SQLRETURN rc = s.exec(sql);
    // SQL_NO_DATA is accepted because ODBC 3 returns it for an UPDATE or DELETE that touches no
    // rows.
    if (!ok(rc) && rc != SQL_NO_DATA)
        ADD_FAILURE() << sql << " failed: " << s.diag().state << " " << s.diag().message;
}

}  // namespace simodbc
