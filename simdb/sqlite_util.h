// Small RAII helpers over the SQLite C API.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "procedure.h"

namespace crvsim {

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
    Statement& operator=(Statement&& o) noexcept;

    sqlite3_stmt* get() const { return stmt_; }
    Statement& bind(int i, std::string_view text);
    Statement& bind(int i, std::int64_t v);
    Statement& bind(int i, double v);
    Statement& bindNull(int i);
    Statement& bind(int i, const Value& v);
    // Steps once: true on a row, false when done; throws SqlError on an error.
    bool step();
    void reset();
    std::string text(int col) const;
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    Value value(int col) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs statements without results; throws SqlError on failure.
void exec(sqlite3* db, const std::string& sql);

// A SqlError for the connection's last error.
SqlError sqliteError(sqlite3* db, int rc);

// "name" with embedded double quotes doubled.
std::string quoteIdentifier(std::string_view name);
// 'text' with embedded single quotes doubled.
std::string quoteLiteral(std::string_view text);

}  // namespace crvsim
