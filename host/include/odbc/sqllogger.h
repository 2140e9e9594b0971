// Receives the text of every statement a connection runs.
#pragma once

#include <string>

namespace odbc {

class SQLLogger {
public:
    // May throw, so that a component whose destruction fails can say so.
    virtual ~SQLLogger() noexcept(false) = default;
    virtual void LogSQL(const std::string& sql) = 0;
};

}  // namespace odbc
