// Outcome of one database operation.
#pragma once

#include <cstdint>
#include <string>

namespace odbc {

struct Diagnostic {
    bool ok = true;           // the operation succeeded
    bool warnings = false;    // it succeeded with information (SQL_SUCCESS_WITH_INFO)
    bool row = false;         // a fetch delivered a row
    std::string state;        // SQL state of the first diagnostic record
    std::string message;      // its message text
    std::int32_t native = 0;  // its native error code

    static Diagnostic success() { return Diagnostic{}; }
    static Diagnostic failure(std::string state, std::string message, std::int32_t native = 0) {
        Diagnostic d;
        d.ok = false;
        d.state = std::move(state);
        d.message = std::move(message);
        d.native = native;
        return d;
    }
};

}  // namespace odbc
