// The connection: connect, statements, identifier quoting, unique names,
// CREATE TABLE texts and cancel.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <vector>

#include "internal.h"
#include "odbc/connection.h"

namespace odbc {

namespace {

// A connection-string value: as it is when it holds no character that the
// syntax gives a meaning to, else in braces with "}" doubled. Plain values are
// not braced because some drivers (psqlODBC) keep the braces of a DSN or UID
// as part of the name.
std::string braced(const std::string& value) {
    if (value.find_first_of(";{}[](),?*=!@ \t") == std::string::npos) {
        return value;
    }
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') {
            out += '}';
        }
    }
    out += '}';
    return out;
}

// Overwrites a text that held a secret before its memory is released.
void wipe(std::string& text) {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        p[i] = '\0';
    }
    text.clear();
}

bool containsNoCase(const std::string& text, const std::string& word) {
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

SQLSMALLINT shortLength(const std::string& text) {
    return static_cast<SQLSMALLINT>(std::min<std::size_t>(text.size(), 32767));
}

// The part of a unique name that tells this process from every other: random
// bits mixed with the process id and the clock, drawn anew in a forked child.
class NameSource {
public:
    std::string next(const char* prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        const pid_t pid = getpid();
        if (pid != owner) {
            owner = pid;
            tag = drawTag(pid);
            counter = 0;
        }
        std::string name = prefix;
        name += base36(tag, 12);
        name += '_';
        name += base36(counter++, 1);
        return name;
    }

private:
    static std::uint64_t drawTag(pid_t pid) {
        std::uint64_t bits = 0;
        try {
            std::random_device device;
            bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        } catch (...) {
            // No random source: the process id and the clock alone.
        }
        const auto now =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        bits ^= now * 0x9E3779B97F4A7C15ULL;
        bits ^= static_cast<std::uint64_t>(pid) << 40 | static_cast<std::uint64_t>(pid) >> 24;
        return bits & ((std::uint64_t{1} << 62) - 1);  // 12 base-36 digits
    }

    static std::string base36(std::uint64_t value, std::size_t minDigits) {
        static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string out;
        do {
            out += digits[value % 36];
            value /= 36;
        } while (value != 0 || out.size() < minDigits);
        std::reverse(out.begin(), out.end());
        return out;
    }

    std::mutex mutex;
    pid_t owner = 0;
    std::uint64_t tag = 0;
    std::uint64_t counter = 0;
};

NameSource& nameSource() {
    static NameSource source;
    return source;
}

std::string quoted(const std::string& name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string sqlType(const ColumnInfo& column) {
    switch (column.storage) {
        case StorageString:
            return "VARCHAR(" + std::to_string(textColumnWidth(column)) + ")";
        case StorageInteger:
            return "BIGINT";
        case StorageReal:
            return "DOUBLE PRECISION";
        case StorageDate:
            return "DATE";
        case StorageTime:
            return "TIME";
        case StorageTimestamp:
            return "TIMESTAMP";
        default:
            return "VARCHAR(" + std::to_string(textColumnWidth(column)) + ")";
    }
}

// A password cut by a driver or driver manager before it is echoed is cut
// after hundreds of bytes; a message cut inside the password ends with
// its prefix.
constexpr std::size_t cutPrefixAnywhere = 16;
constexpr std::size_t cutPrefixAtEnd = 4;

// ASCII letters folded whatever the process's locale.
int foldCase(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

}  // namespace

void Connection::Impl::mask(std::string& text) const {
    if (secret.empty() || text.empty()) {
        return;
    }
    // Z-array of password + separator + text, letter case folded: for each
    // position of the text, the length of the longest prefix of the password
    // that starts there (never more than the whole password: the separator
    // matches nothing).
    std::vector<int> folded;
    folded.reserve(secret.size() + 1 + text.size());
    for (char c : secret) {
        folded.push_back(foldCase(c));
    }
    folded.push_back(-1);
    for (char c : text) {
        folded.push_back(foldCase(c));
    }
    const std::size_t n = folded.size();
    std::vector<std::size_t> z(n, 0);
    for (std::size_t i = 1, left = 0, right = 0; i < n; ++i) {
        if (i < right) {
            z[i] = std::min(right - i, z[i - left]);
        }
        while (i + z[i] < n && folded[z[i]] == folded[i + z[i]]) {
            ++z[i];
        }
        if (i + z[i] > right) {
            left = i;
            right = i + z[i];
        }
    }
    volatile int* copy = folded.data();
    for (std::size_t i = 0; i < secret.size(); ++i) {
        copy[i] = 0;
    }

    std::string out;
    out.reserve(text.size());
    const std::size_t offset = secret.size() + 1;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = z[offset + i];
        const bool masked = length == secret.size() || length >= cutPrefixAnywhere ||
                            (length >= cutPrefixAtEnd && i + length == text.size());
        if (masked) {
            out += "***";
            i += length;
        } else {
            out += text[i++];
        }
    }
    text = std::move(out);
}

void Connection::Impl::forgetSecret() {
    wipe(secret);
}

Connection::Connection() : impl(std::make_unique<Impl>()) {}

Connection::~Connection() {
    disconnect();
    if (impl->env != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, impl->env);
    }
}

Diagnostic Connection::connect(const std::string& dataSource, const std::string& user,
                               const std::string& password, const std::string& attributes) {
    disconnect();
    if (impl->env == SQL_NULL_HENV) {
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &impl->env);
        if (!SQL_SUCCEEDED(rc)) {
            impl->env = SQL_NULL_HENV;
            return failure("HY001", "no ODBC environment could be allocated");
        }
        rc = SQLSetEnvAttr(impl->env, SQL_ATTR_ODBC_VERSION,
                           reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(rc)) {
            Diagnostic d = diagnose(*impl, rc, SQL_HANDLE_ENV, impl->env);
            SQLFreeHandle(SQL_HANDLE_ENV, impl->env);
            impl->env = SQL_NULL_HENV;
            return d;
        }
    }
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, impl->env, &impl->dbc);
    if (!SQL_SUCCEEDED(rc)) {
        impl->dbc = SQL_NULL_HDBC;
        Diagnostic d = diagnose(*impl, rc, SQL_HANDLE_ENV, impl->env);
        return d.ok ? failure("HY001", "no connection handle could be allocated") : d;
    }

    // Known from here on, so that the connect's own diagnostic and every later
    // one of the connection are masked.
    impl->secret = password;
    if (attributes.empty()) {
        rc = SQLConnect(impl->dbc, sqlText(dataSource), shortLength(dataSource), sqlText(user),
                        shortLength(user), sqlText(password), shortLength(password));
    } else {
        std::string text = "DSN=" + braced(dataSource) + ";UID=" + braced(user) +
                           ";PWD=" + braced(password) + ";" + attributes;
        rc = SQLDriverConnect(impl->dbc, nullptr, sqlText(text), shortLength(text), nullptr, 0,
                              nullptr, SQL_DRIVER_NOPROMPT);
        wipe(text);
    }
    Diagnostic d = diagnose(*impl, rc, SQL_HANDLE_DBC, impl->dbc);
    if (!d.ok) {
        SQLFreeHandle(SQL_HANDLE_DBC, impl->dbc);
        impl->dbc = SQL_NULL_HDBC;
        impl->forgetSecret();
        return d;
    }
    impl->connected = true;

    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(impl->dbc, SQL_DBMS_NAME, name, sizeof name, &length))) {
        impl->lomba = containsNoCase(reinterpret_cast<const char*>(name), "lomba");
    }
    return d;
}

void Connection::disconnect() {
    impl->forgetSecret();
    if (impl->dbc == SQL_NULL_HDBC) {
        return;
    }
    if (impl->connected) {
        SQLEndTran(SQL_HANDLE_DBC, impl->dbc, SQL_ROLLBACK);
        SQLDisconnect(impl->dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, impl->dbc);
    impl->dbc = SQL_NULL_HDBC;
    impl->connected = false;
    impl->lomba = false;
}

bool Connection::isConnected() const {
    return impl->connected;
}

bool Connection::checkLomba() const {
    return impl->lomba;
}

Diagnostic Connection::executeDDL(const std::string& sql) {
    SQLHSTMT statement = SQL_NULL_HSTMT;
    Diagnostic d = impl->allocateStatement(statement);
    if (!d.ok) {
        return d;
    }
    impl->log(sql);
    SQLRETURN rc;
    {
        RunningCall running(*impl, statement, RunningCall::Execution);
        rc = SQLExecDirect(statement, sqlText(sql), static_cast<SQLINTEGER>(sql.size()));
    }
    d = diagnose(*impl, rc, SQL_HANDLE_STMT, statement);
    classifyCancel(*impl, d, statement);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return d;
}

std::string Connection::quoteNameIdentifier(const std::string& name) const {
    return quoted(name);
}

std::string Connection::quoteTableIdentifier(const std::string& name) const {
    return quoted(name);
}

std::string Connection::quoteColumnIdentifier(const std::string& name) const {
    return quoted(name);
}

std::string Connection::getUniqueTableName() {
    return nameSource().next("QXT_");
}

std::string Connection::getUniqueViewName() {
    return nameSource().next("QXV_");
}

std::string Connection::createTableSQL(const std::string& table,
                                       const std::vector<ColumnInfo>& columns) const {
    std::string text = "CREATE TABLE " + quoted(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += quoted(columns[i].name);
        text += ' ';
        text += sqlType(columns[i]);
    }
    text += ')';
    return text;
}

void Connection::registerSQLLogger(SQLLogger* logger) {
    impl->logger = logger;
}

bool Connection::isExecutionInProgress() const {
    return impl->running.load();
}

Diagnostic Connection::cancelCurrentExecution() {
    std::lock_guard<std::mutex> lock(impl->flightMutex);
    if (impl->inFlight == SQL_NULL_HSTMT) {
        return Diagnostic::success();
    }
    SQLRETURN rc = SQLCancel(impl->inFlight);
    if (SQL_SUCCEEDED(rc)) {
        // The call cannot finish before the lock is released, so it sees this.
        impl->cancelled.store(true);
        impl->cancelledStatement.store(impl->inFlight);
        return Diagnostic::success();
    }
    return diagnose(*impl, rc, SQL_HANDLE_STMT, impl->inFlight);
}

}  // namespace odbc
