/*
 * Wraps SQLite calls so that failures become SqlError with an SQLSTATE. A Statement is prepared,
 * bound, stepped and read by column, then reset for another round, and it owns its handle
 * throughout. sqliteError builds the error from the return code and the connection's message, so
 * it must run before another call on that connection replaces the message. The quote functions
 * serve names and values that are written into SQL text instead of being bound.
 */
#include "sqlite_util.h"

#include <optional>

#include "sqltext.h"

namespace crvsim {

namespace {

// A failed length check of a character column (see addLengthChecks): 22001 naming the column.
std::optional<SqlError> lengthError(const std::string& message, int rc) {
    static const std::string failed = "CHECK constraint failed: " + std::string(lengthCheckPrefix);
    if (message.rfind(failed, 0) != 0)
        return std::nullopt;
    // The constraint name carries the limit and the column. With 10 "a""b" left after the prefix,
    // the first blank splits off the limit 10 and the column is read as a"b.
    std::string rest = message.substr(failed.size());
    std::size_t blank = rest.find(' ');
    if (blank == std::string::npos)
        return std::nullopt;
    std::string column = rest.substr(blank + 1);
    if (column.size() >= 2 && column.front() == '"' && column.back() == '"') {
        std::string unquoted;
        for (std::size_t i = 1; i + 1 < column.size(); ++i) {
            unquoted += column[i];
            // The first quote of a doubled pair has been copied, so the second is stepped over.
            if (column[i] == '"' && column[i + 1] == '"')
                ++i;
        }
        column = unquoted;
    }
    return SqlError("22001", "string data, right truncation: column " + column + " holds at most " +
                                 rest.substr(0, blank) + " characters",
                    rc);
}

}  // namespace

SqlError sqliteError(sqlite3* db, int rc) {
    // The low byte is the primary code: an extended 2067 (unique constraint) gives 2067 & 255 =
    // 19, SQLITE_CONSTRAINT. The full rc still goes into the error.
    int primary = rc & 0xff;
    // Must come before the general mapping, which would report the same failure as 23000.
    if (primary == SQLITE_CONSTRAINT && db)
        if (auto e = lengthError(sqlite3_errmsg(db), rc))
            return *e;
    std::string state = "HY000";
    if (primary == SQLITE_INTERRUPT) {
        state = "HY008";
    } else if (primary == SQLITE_CONSTRAINT) {
        state = "23000";
    } else if (primary == SQLITE_ERROR) {
        // SQLite has one code for all these cases, so only its message tells them apart. Without a
        // connection the text is empty and the state becomes 42000.
        std::string msg = db ? sqlite3_errmsg(db) : "";
        if (msg.rfind("no such table", 0) == 0 || msg.rfind("no such view", 0) == 0)
            state = "42S02";
        else if (msg.rfind("no such column", 0) == 0)
            state = "42S22";
        else if (msg.find("already exists") != std::string::npos)
            state = "42S01";
        else
            state = "42000";
    }
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (primary == SQLITE_INTERRUPT)
        message = "operation cancelled";
    return SqlError(state, message, rc);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // Compiles only the first statement in sql, since no tail pointer is asked for. The length is
    // passed along, so the view need not end in a zero byte.
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        throw sqliteError(db, rc);
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        // The old statement is freed first and the source nulled afterwards, so each handle is
        // finalized by one object.
        sqlite3_finalize(stmt_);
        db_ = o.db_;
        stmt_ = o.stmt_;
        o.stmt_ = nullptr;
    }
    return *this;
}

Statement& Statement::bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end right after the call.
    // Parameter numbers start at 1, column numbers at 0.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
}
Statement& Statement::bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
}
Statement& Statement::bindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
}
Statement& Statement::bind(int i, const Value& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return bind(i, *n);
    if (const auto* d = std::get_if<double>(&v))
        return bind(i, *d);
    if (const auto* s = std::get_if<std::string>(&v))
        return bind(i, std::string_view(*s));
    return bindNull(i);
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw sqliteError(db_, rc);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bindings; once cleared, a parameter that is not bound again reads as
    // NULL.
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int col) const {
    // The text is fetched before its length, since the fetch may convert the value and change the
    // byte count. A NULL column gives an empty string, so isNull is needed to tell the two apart.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
}

Value Statement::value(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_NULL:
            return Value();
        case SQLITE_INTEGER:
            return Value(sqlite3_column_int64(stmt_, col));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt_, col));
        // Text and blobs both end up here, as strings.
        default:
            return Value(text(col));
    }
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // This copy of the message is released unused, as sqliteError reads the text from the
        // connection.
        sqlite3_free(err);
        throw sqliteError(db, rc);
    }
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string quoteLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace crvsim
