// A database connection over the ODBC driver manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "odbc/columninfo.h"
#include "odbc/diagnostic.h"
#include "odbc/sqllogger.h"

namespace odbc {

class Select;
class Insert;

// One ODBC connection. Every operation returns its outcome and never throws
// (allocation failure aside). Every statement text the connection runs is
// handed to the registered SQL logger; the connect call, the password and the
// connection string never are.
//
// Select and Insert objects made over a connection must be destroyed before
// the connection is destroyed or connected anew.
//
// isExecutionInProgress and cancelCurrentExecution may be called from another
// thread while a statement or a fetch runs on the connection; every other
// operation is called from one thread at a time.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to a data source; an earlier connection of this object is closed
    // first. With empty attributes the data source, user and password are
    // passed as they are (SQLConnect); otherwise a connection string is made of
    // DSN, UID and PWD (braced with "}" doubled where they hold a character
    // of the connection-string syntax) followed by the attributes.
    Diagnostic connect(const std::string& dataSource, const std::string& user,
                       const std::string& password, const std::string& attributes);
    // Closes the connection (rolling back an open transaction); harmless when
    // not connected.
    void disconnect();
    bool isConnected() const;

    // True when the database is of the Lomba kind (its DBMS name, learnt when
    // connecting, contains "Lomba", whatever the case).
    bool checkLomba() const;

    // Runs any statement text. SQL_NO_DATA (a statement touching no rows) is ok.
    Diagnostic executeDDL(const std::string& sql);

    // A name in double quotes with embedded double quotes doubled and case
    // kept; the empty name gives "". The three give the same text.
    std::string quoteNameIdentifier(const std::string& name) const;
    std::string quoteTableIdentifier(const std::string& name) const;
    std::string quoteColumnIdentifier(const std::string& name) const;

    // A fresh name on every call, across connections and processes: upper
    // case letters, digits and underscores, at most 30 characters. Table
    // names start with "QXT_", view names with "QXV_".
    std::string getUniqueTableName();
    std::string getUniqueViewName();

    // CREATE TABLE text: string columns VARCHAR(n) with n = textColumnWidth
    // (the width, at least 256; 4000 without a width); integer BIGINT; real
    // DOUBLE PRECISION; date DATE; time TIME; timestamp TIMESTAMP; any other
    // code VARCHAR(256) (such columns only ever hold NULL).
    std::string createTableSQL(const std::string& table,
                               const std::vector<ColumnInfo>& columns) const;

    // Later statements go to this logger (null: none). It may be registered
    // before connecting. Not owned.
    void registerSQLLogger(SQLLogger* logger);

    // True while a statement, a fetch or an insert batch runs on the connection.
    bool isExecutionInProgress() const;
    // Asks the driver to stop the running statement; the running call then
    // fails with its own diagnostic. Ok and without effect when nothing runs.
    Diagnostic cancelCurrentExecution();

    struct Impl;  // defined in the library's sources

private:
    friend class Select;
    friend class Insert;
    std::unique_ptr<Impl> impl;
};

}  // namespace odbc
