// Receives the text of every statement a connection runs.
#pragma once

#include <string>

namespace odbc {

class SQLLogger {
public:
    virtual ~SQLLogger() = default;
    virtual void LogSQL(const std::string& sql) = 0;
};

}  // namespace odbc
