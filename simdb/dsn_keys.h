// Names of the simulator's DSN keys (odbc.ini) and their values.
#pragma once

namespace crvsim::keys {

inline constexpr const char* Database = "Database";        // the SQLite data file
inline constexpr const char* Kind = "Kind";                // "Corvane" or "Lomba"
inline constexpr const char* Version = "Version";          // package version text
inline constexpr const char* VersionForm = "VersionForm";  // "Text", "Null", "NoRow", "NoTable"
inline constexpr const char* Latency = "Latency";          // microseconds per round trip
inline constexpr const char* Control = "Control";          // control file for tests
inline constexpr const char* Password = "Password";        // when set, connect must give it

}  // namespace crvsim::keys
