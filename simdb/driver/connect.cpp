// The simulator driver (ANSI ODBC entry points): connecting, connection attributes, driver
// information and transactions.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "catalogue.h"
#include "driver/driver.h"
#include "dsn_keys.h"
#include "handles.h"
#include "router.h"
#include "sqlite_util.h"
#include "sqltext.h"

using namespace crvsim;
using namespace crvsim::driver;

namespace crvsim::driver {
namespace {

// Opens and closes the SQLite file behind a connection handle and answers what applications ask or
// set on that handle. SQLConnect and SQLDriverConnect both end in connect, which takes settings
// from the connection string first and from odbc.ini second, and fills the Dbc once the file is
// ready. Commits and rollbacks reach SQLite through endTran or by switching autocommit on; both
// ways buffer the live results of the statements first. The entry points run their bodies through
// guarded, so the helpers report errors by throwing.
std::string profile(const std::string& dsn, const char* key) {
    // libodbcinst reads the ini files through static buffers of its own, so
    // connects on several threads take turns here.
    static std::mutex profileMutex;
    std::lock_guard lock(profileMutex);
    char buf[4096];
    // Starts as an empty text, so that the strlen below finds a terminator even if the call writes
    // nothing.
    buf[0] = '\0';
    int n = SQLGetPrivateProfileString(dsn.c_str(), key, "", buf, sizeof buf, "odbc.ini");
    if (n <= 0)
        return {};
    // Takes the smaller of the reported count and the text up to its terminator: a count of 10
    // with abc in the buffer gives abc.
    return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), std::strlen(buf)));
}

using Attributes = std::map<std::string, std::string>;  // keys in lower case

// Walks the key=value pairs from left to right; i stands at the start of the next pair. Keys lose
// surrounding blanks and go to lower case, values keep their case and blanks. From
// DSN=a;PWD={x;y}}z} it makes dsn = a and pwd = x;y}z. A remainder without an equals sign ends the
// loop and is dropped.
Attributes parseConnectionString(const std::string& s) {
    Attributes out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t eq = s.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string key = s.substr(i, eq - i);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front())))
            key.erase(0, 1);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
            key.pop_back();
        std::size_t v = eq + 1;
        std::string value;
        // A value in braces may hold semicolons, and a doubled closing brace inside it stands for
        // one. Hence the scan goes character by character instead of jumping to the next
        // semicolon.
        if (v < s.size() && s[v] == '{') {
            std::size_t close = v + 1;
            while (close < s.size()) {
                if (s[close] == '}') {
                    // Both braces of a pair are skipped together, or the second would be taken for
                    // the end of the value.
                    if (close + 1 < s.size() && s[close + 1] == '}') {
                        value += '}';
                        close += 2;
                        continue;
                    }
                    break;
                }
                value += s[close++];
            }
            // The search starts at the closing brace, so a semicolon inside the value does not end
            // the pair.
            i = s.find(';', close);
            i = i == std::string::npos ? s.size() : i + 1;
        } else {
            std::size_t semi = s.find(';', v);
            value = s.substr(v, semi == std::string::npos ? std::string::npos : semi - v);
            i = semi == std::string::npos ? s.size() : semi + 1;
        }
        out[lower(key)] = value;
    }
    return out;
}

// Looks a setting up in the connection string and, when the key is absent there, in the section of
// the data source. A key present with an empty value counts as found, so it hides the entry in
// odbc.ini. Without a data source name the string is the one source.
std::string attr(const Attributes& a, const std::string& dsn, const char* key) {
    auto it = a.find(lower(key));
    if (it != a.end())
        return it->second;
    return dsn.empty() ? std::string() : profile(dsn, key);
}

// Joins the process id and a counter shared by the whole process, for example 4711:1 and then
// 4711:2. The atomic increment keeps two threads that connect at once from getting the same
// number.
std::string nextConnectionId() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + ":" + std::to_string(++counter);
}

}  // namespace

// Releases what a connection holds in SQLite, then its control objects; the Dbc itself stays.
// Prepared statements go first, because sqlite3_close_v2 keeps the database open in the background
// until the last of them is finalized. With no database open the middle part is skipped.
void closeDatabase(Dbc* d) {
    for (Stmt* s : d->stmts) {
        closeCursor(s);
        finalizeVm(s);
    }
    if (d->db) {
        // Autocommit off in SQLite means that a transaction is open. It is rolled back, so work
        // not committed before the disconnect is lost.
        if (!sqlite3_get_autocommit(d->db))
            sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(d->db);
        d->db = nullptr;
    }
    d->control.reset();
    d->trips.reset();
}

namespace {

// Gives the first argument unless it is null, else the second: NVL(NULL, 5) is 5 and NVL(3, 5) is
// 3. Reading argv[1] relies on the registration in connect, which fixes the count at two
// arguments.
void nvlFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

// Works in a fixed order: read the settings, load the control file and fire its connect rule,
// compare the password, open and set up the file, fill the Dbc. A failure on the way throws while
// d->db is still null, so the handle does not count as connected.
SQLRETURN connect(Dbc* d, const std::string& dsn, const Attributes& a, const std::string& user,
                  const std::string& password) {
    if (d->db)
        fail("08002", "connection already open");
    std::string file = attr(a, dsn, keys::Database);
    if (file.empty())
        fail("08001", "data source " + dsn + " names no Database file");
    std::string kind = attr(a, dsn, keys::Kind);
    Kind k;
    if (kind == "Corvane")
        k = Kind::Corvane;
    else if (kind == "Lomba")
        k = Kind::Lomba;
    else
        fail("08001", "data source " + dsn + " has Kind '" + kind + "', not Corvane or Lomba");
    PackageVersion version;
    std::string versionText = attr(a, dsn, keys::Version);
    std::string form = attr(a, dsn, keys::VersionForm);
    // Without a VersionForm the version text decides: a text gives VersionForm::Text, none gives
    // NoTable. A form that is named is taken as it is.
    if (form.empty())
        version.form = versionText.empty() ? VersionForm::NoTable : VersionForm::Text;
    else if (form == "Text")
        version.form = VersionForm::Text;
    else if (form == "Null")
        version.form = VersionForm::Null;
    else if (form == "NoRow")
        version.form = VersionForm::NoRow;
    else if (form == "NoTable")
        version.form = VersionForm::NoTable;
    else
        fail("08001", "data source " + dsn + " has VersionForm '" + form +
                          "', not Text, Null, NoRow or NoTable");
    version.text = versionText;
    std::string latency = attr(a, dsn, keys::Latency);
    std::int64_t latencyUs = latency.empty() ? 0 : std::strtoll(latency.c_str(), nullptr, 10);
    std::string expected = attr(a, dsn, keys::Password);
    std::string controlPath = attr(a, dsn, keys::Control);

    // Both objects stay in local pointers until the set-up has succeeded, so a throw on the way
    // destroys them and leaves the Dbc's own members alone.
    std::unique_ptr<control::ControlFile> controlFile;
    std::unique_ptr<control::RoundTripCounter> trips;
    if (!controlPath.empty()) {
        controlFile = std::make_unique<control::ControlFile>(controlPath);
        trips = std::make_unique<control::RoundTripCounter>(controlPath);
    }
    std::optional<control::Rule> rule;
    if (controlFile) {
        // Fired before the password check and before the file is touched, so a rule can hold up or
        // refuse a connect that would have failed later. The delay applies whichever action the
        // rule has.
        rule = controlFile->fire(control::Match::Connect, dsn, "");
        if (rule && rule->delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(rule->delayMs));
    }
    // A rule without a state of its own falls back to 08001, the ODBC state for a connection that
    // cannot be established.
    if (rule && rule->action == control::Action::Fail)
        throw SqlError(rule->state.empty() ? "08001" : rule->state, rule->message, rule->native);
    if (!expected.empty() && password != expected)
        fail("28000", "authorization refused for user " + user);

    sqlite3* db = nullptr;
    // Without SQLite's connection mutex: the driver serialises the calls on a connection itself
    // (Dbc::callMutex, taken by every entry point that reaches SQLite), and SQLCancel, the one
    // call that may come from another thread meanwhile, only sets the atomic interrupt flag that
    // the progress and busy handlers read; it calls no SQLite function.
    int rc =
        sqlite3_open_v2(file.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails; it carries the message and has
    // to be closed. It is null when memory ran out, and then the text comes from the result code
    // and closing does nothing.
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // Closed after the message was copied into msg, because the memory of that text belongs to
        // the handle.
        sqlite3_close(db);
        fail("08001", "cannot open data file " + file + ": " + msg);
    }
    // The set-up can meet another connection's lock where SQLite answers "database is locked"
    // without asking the busy handler (the journal-mode switch of a file another connection
    // writes); every step of it may run again, so it is retried until the lock wait runs out.
    const auto openedAt = std::chrono::steady_clock::now();
    for (;;) {
        try {
            // Comes first, so that the statements below already wait through busyHandler when they
            // meet a lock.
            sqlite3_busy_handler(db, busyHandler, d);
            // With both switches at 0, SQLite refuses a double-quoted word that matches no column
            // instead of reading it as a string. A misspelt quoted name becomes an error in
            // queries and in schema statements alike.
            sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
            sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
            // Keeps the plain result codes, which the comparison with SQLITE_BUSY below needs; an
            // extended code would be a different number.
            sqlite3_extended_result_codes(db, 0);
            // Write-ahead logging lets readers go on while another connection writes. The mode is
            // stored in the file, so later connects find it set.
            exec(db, "PRAGMA journal_mode=WAL");
            // SQLite then does not wait for the disk: a commit outlives a crash of the process,
            // but a power loss can cost it.
            exec(db, "PRAGMA synchronous=OFF");
            sqlite3_create_function(db, "NVL", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    nvlFunction, nullptr, nullptr);
            ensureCatalogue(db);
            break;
        } catch (...) {
            // Goes round again while the failure is a lock, the interrupt flag is clear and
            // kLockWait has not run out. The clock started before the first pass, so the passes
            // share one limit.
            if (sqlite3_errcode(db) == SQLITE_BUSY && !d->interrupt &&
                std::chrono::steady_clock::now() - openedAt < kLockWait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // d->db is not set yet, so closeDatabase would not find this handle; it has to be
            // closed here before the error travels on.
            sqlite3_close(db);
            throw;
        }
    }
    // SQLite calls this handler about once per 1000 virtual machine steps of a running statement,
    // which lets a cancel take effect. It gets d as a bare pointer, as the busy handler does, so
    // the Dbc has to outlive the database handle.
    sqlite3_progress_handler(db, 1000, progressHandler, d);
    // From here on the connection counts as open, because the other functions test d->db for that.
    d->db = db;
    d->dsn = dsn;
    d->user = user;
    d->dataFile = file;
    d->kind = k;
    d->version = version;
    d->latencyUs = latencyUs;
    // Both flags have to be read before controlFile is moved away below, which leaves the local
    // pointer null. Without a control file they are false.
    d->logging = controlFile && controlFile->logging();
    d->keepPartial = controlFile && controlFile->keepPartialOutput();
    d->control = std::move(controlFile);
    d->trips = std::move(trips);
    d->connectionId = nextConnectionId();
    d->autocommit = true;
    // The warning is added once the connection is complete, since it accompanies a successful
    // connect. 01000 is the ODBC state for a general warning.
    if (rule && rule->action == control::Action::Warn)
        addDiag(d, rule->state.empty() ? "01000" : rule->state, rule->message, rule->native);
    return SQL_SUCCESS;
}

// Ends the open transaction, if there is one. SQLite reports autocommit as on when no transaction
// is running; commit and rollback then have nothing to do and succeed. A completion other than
// SQL_COMMIT rolls back.
SQLRETURN endTran(Dbc* d, SQLSMALLINT completion) {
    if (!d->db)
        fail("08003", "connection not open");
    if (sqlite3_get_autocommit(d->db))
        return SQL_SUCCESS;
    // A cancel left over from an earlier call could otherwise stop the COMMIT through the handlers
    // that read this flag.
    d->interrupt = false;
    // Results still being stepped are buffered before the transaction ends, so that their
    // remaining rows can be fetched afterwards. numericInfo promises this to applications with
    // SQL_CB_PRESERVE for commit and rollback.
    for (Stmt* s : d->stmts)
        bufferLiveResult(s);
    exec(d->db, completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK");
    return SQL_SUCCESS;
}

// Decides which way SQLGetInfo goes, and so whether the caller's buffer receives text or a number.
// A text type missing here falls through to numericInfo, and if that does not know it either the
// call ends with HY096. A type added here also needs a look at stringInfo, whose default answer is
// Y.
bool isStringInfo(SQLUSMALLINT type) {
    switch (type) {
        case SQL_DRIVER_NAME:
        case SQL_DRIVER_VER:
        case SQL_DRIVER_ODBC_VER:
        case SQL_ODBC_VER:
        case SQL_DBMS_NAME:
        case SQL_DBMS_VER:
        case SQL_DATA_SOURCE_NAME:
        case SQL_SERVER_NAME:
        case SQL_DATABASE_NAME:
        case SQL_USER_NAME:
        case SQL_IDENTIFIER_QUOTE_CHAR:
        case SQL_SEARCH_PATTERN_ESCAPE:
        case SQL_CATALOG_NAME_SEPARATOR:
        case SQL_CATALOG_TERM:
        case SQL_SCHEMA_TERM:
        case SQL_TABLE_TERM:
        case SQL_PROCEDURE_TERM:
        case SQL_DATA_SOURCE_READ_ONLY:
        case SQL_ACCESSIBLE_TABLES:
        case SQL_ACCESSIBLE_PROCEDURES:
        case SQL_PROCEDURES:
        case SQL_CATALOG_NAME:
        case SQL_COLUMN_ALIAS:
        case SQL_EXPRESSIONS_IN_ORDERBY:
        case SQL_MULT_RESULT_SETS:
        case SQL_MULTIPLE_ACTIVE_TXN:
        case SQL_NEED_LONG_DATA_LEN:
        case SQL_ORDER_BY_COLUMNS_IN_SELECT:
        case SQL_OUTER_JOINS:
        case SQL_ROW_UPDATES:
        case SQL_SPECIAL_CHARACTERS:
        case SQL_KEYWORDS:
        case SQL_LIKE_ESCAPE_CLAUSE:
        case SQL_INTEGRITY:
        case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
        case SQL_DESCRIBE_PARAMETER:
        case SQL_COLLATION_SEQ:
            return true;
        default:
            return false;
    }
}

// Expects a type that isStringInfo accepted. Names and texts come first, then the yes-or-no
// answers: the N group is listed, and the rest, such as SQL_OUTER_JOINS or SQL_COLUMN_ALIAS, falls
// to the default Y.
std::string stringInfo(Dbc* d, SQLUSMALLINT type) {
    switch (type) {
        case SQL_DRIVER_NAME:
            return "libcrvsim.so";
        case SQL_DRIVER_VER:
            return "01.00.0000";
        case SQL_DRIVER_ODBC_VER:
        case SQL_ODBC_VER:
            return "03.52";
        case SQL_DBMS_NAME:
            return kindName(d->kind);
        case SQL_DBMS_VER:
            // The configured text counts for the form Text; under the other forms it is ignored
            // and the zero version is reported.
            return d->version.form == VersionForm::Text ? d->version.text : "00.00.0000";
        case SQL_DATA_SOURCE_NAME:
        case SQL_SERVER_NAME:
            return d->dsn;
        case SQL_DATABASE_NAME:
            return d->dataFile;
        case SQL_USER_NAME:
            return d->user;
        case SQL_IDENTIFIER_QUOTE_CHAR:
            return "\"";
        case SQL_SEARCH_PATTERN_ESCAPE:
            return "\\";
        case SQL_CATALOG_NAME_SEPARATOR:
            return ".";
        case SQL_CATALOG_TERM:
            return "";
        case SQL_SCHEMA_TERM:
            return "schema";
        case SQL_TABLE_TERM:
            return "table";
        case SQL_PROCEDURE_TERM:
            return "procedure";
        case SQL_KEYWORDS:
        case SQL_SPECIAL_CHARACTERS:
        case SQL_COLLATION_SEQ:
            return "";
        case SQL_DATA_SOURCE_READ_ONLY:
        case SQL_ACCESSIBLE_TABLES:
        case SQL_CATALOG_NAME:
        case SQL_MULT_RESULT_SETS:
        case SQL_NEED_LONG_DATA_LEN:
        case SQL_ORDER_BY_COLUMNS_IN_SELECT:
        case SQL_ROW_UPDATES:
        case SQL_INTEGRITY:
        case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
        case SQL_DESCRIBE_PARAMETER:
            return "N";
        default:
            return "Y";
    }
}

// Looks up a numeric answer and reports its width through small: true for a 16-bit value, false
// for a 32-bit one. The flag starts as false, so the case of a 16-bit type has to set it. Returns
// false for a type it does not know and leaves v as it was.
bool numericInfo(Dbc* d, SQLUSMALLINT type, SQLUINTEGER& v, bool& small) {
    (void)d;
    small = false;
    switch (type) {
        case SQL_CURSOR_COMMIT_BEHAVIOR:
        case SQL_CURSOR_ROLLBACK_BEHAVIOR:
            small = true;
            v = SQL_CB_PRESERVE;
            return true;
        case SQL_TXN_CAPABLE:
            small = true;
            v = SQL_TC_ALL;
            return true;
        case SQL_MAX_CONCURRENT_ACTIVITIES:
        case SQL_MAX_DRIVER_CONNECTIONS:
        case SQL_ACTIVE_ENVIRONMENTS:
            small = true;
            // Zero stands for no limit or an unknown one in ODBC, here and for the maximum sizes
            // further down.
            v = 0;
            return true;
        case SQL_MAX_IDENTIFIER_LEN:
        case SQL_MAX_COLUMN_NAME_LEN:
        case SQL_MAX_TABLE_NAME_LEN:
        case SQL_MAX_SCHEMA_NAME_LEN:
        case SQL_MAX_CATALOG_NAME_LEN:
        case SQL_MAX_CURSOR_NAME_LEN:
        case SQL_MAX_PROCEDURE_NAME_LEN:
            small = true;
            v = 128;
            return true;
        case SQL_IDENTIFIER_CASE:
        case SQL_QUOTED_IDENTIFIER_CASE:
            small = true;
            v = SQL_IC_MIXED;
            return true;
        case SQL_NULL_COLLATION:
            small = true;
            // Nulls sort below other values, as SQLite orders them: first in an ascending sort.
            v = SQL_NC_LOW;
            return true;
        case SQL_CONCAT_NULL_BEHAVIOR:
            small = true;
            v = SQL_CB_NULL;
            return true;
        case SQL_NON_NULLABLE_COLUMNS:
            small = true;
            v = SQL_NNC_NON_NULL;
            return true;
        case SQL_CORRELATION_NAME:
            small = true;
            v = SQL_CN_ANY;
            return true;
        case SQL_GROUP_BY:
            small = true;
            v = SQL_GB_NO_RELATION;
            return true;
        case SQL_FILE_USAGE:
            small = true;
            v = SQL_FILE_NOT_SUPPORTED;
            return true;
        case SQL_DEFAULT_TXN_ISOLATION:
            // SQLite transactions are serializable, so this is the default and also the single
            // level offered below.
            v = SQL_TXN_SERIALIZABLE;
            return true;
        case SQL_TXN_ISOLATION_OPTION:
            v = SQL_TXN_SERIALIZABLE;
            return true;
        case SQL_GETDATA_EXTENSIONS:
            v = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
            return true;
        case SQL_SCROLL_OPTIONS:
            // One forward-only cursor is offered; the zero masks for static, dynamic and keyset
            // cursors below have to agree with this.
            v = SQL_SO_FORWARD_ONLY;
            return true;
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
            v = SQL_CA1_NEXT;
            return true;
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
            v = SQL_CA2_READ_ONLY_CONCURRENCY;
            return true;
        case SQL_STATIC_CURSOR_ATTRIBUTES1:
        case SQL_STATIC_CURSOR_ATTRIBUTES2:
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
        case SQL_KEYSET_CURSOR_ATTRIBUTES1:
        case SQL_KEYSET_CURSOR_ATTRIBUTES2:
            v = 0;
            return true;
        case SQL_PARAM_ARRAY_ROW_COUNTS:
            v = SQL_PARC_BATCH;
            return true;
        case SQL_PARAM_ARRAY_SELECTS:
            v = SQL_PAS_NO_SELECT;
            return true;
        case SQL_ASYNC_MODE:
            v = SQL_AM_NONE;
            return true;
        case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
            v = 0;
            return true;
        case SQL_BATCH_SUPPORT:
        case SQL_BATCH_ROW_COUNT:
            v = 0;
            return true;
        case SQL_BOOKMARK_PERSISTENCE:
        case SQL_STATIC_SENSITIVITY:
        case SQL_LOCK_TYPES:
        case SQL_POS_OPERATIONS:
        case SQL_POSITIONED_STATEMENTS:
        case SQL_TIMEDATE_ADD_INTERVALS:
        case SQL_TIMEDATE_DIFF_INTERVALS:
            v = 0;
            return true;
        case SQL_ODBC_INTERFACE_CONFORMANCE:
            v = SQL_OIC_CORE;
            return true;
        case SQL_SQL_CONFORMANCE:
            v = SQL_SC_SQL92_ENTRY;
            return true;
        case SQL_CATALOG_USAGE:
        case SQL_SCHEMA_USAGE:
            v = 0;
            return true;
        case SQL_CONVERT_FUNCTIONS:
        case SQL_NUMERIC_FUNCTIONS:
        case SQL_STRING_FUNCTIONS:
        case SQL_SYSTEM_FUNCTIONS:
        case SQL_TIMEDATE_FUNCTIONS:
            v = 0;
            return true;
        case SQL_MAX_ROW_SIZE:
        case SQL_MAX_STATEMENT_LEN:
        case SQL_MAX_CHAR_LITERAL_LEN:
        case SQL_MAX_BINARY_LITERAL_LEN:
        case SQL_MAX_INDEX_SIZE:
            v = 0;
            return true;
        case SQL_MAX_COLUMNS_IN_SELECT:
        case SQL_MAX_COLUMNS_IN_TABLE:
        case SQL_MAX_COLUMNS_IN_GROUP_BY:
        case SQL_MAX_COLUMNS_IN_ORDER_BY:
        case SQL_MAX_COLUMNS_IN_INDEX:
        case SQL_MAX_TABLES_IN_SELECT:
            small = true;
            v = 0;
            return true;
        default:
            return false;
    }
}

}  // namespace
}  // namespace crvsim::driver

extern "C" {

// The empty attribute set makes connect take its settings from the odbc.ini section that server
// names; user and password come from the arguments.
SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR* server, SQLSMALLINT serverLen, SQLCHAR* user,
                             SQLSMALLINT userLen, SQLCHAR* auth, SQLSMALLINT authLen) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        return connect(d, textArg(server, serverLen), {}, textArg(user, userLen),
                       textArg(auth, authLen));
    });
}

// The window handle and the completion mode are not used, so no dialog is shown and the string has
// to carry what the connect needs. A string without DSN works if it holds the settings itself,
// since attr then leaves odbc.ini out. When connect throws, no completed string is written.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR* in, SQLSMALLINT inLen,
                                   SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLen,
                                   SQLUSMALLINT) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        std::string text = textArg(in, inLen);
        Attributes a = parseConnectionString(text);
        std::string dsn = a.count("dsn") ? a["dsn"] : std::string();
        std::string user = a.count("uid") ? a["uid"] : std::string();
        std::string password = a.count("pwd") ? a["pwd"] : std::string();
        SQLRETURN rc = connect(d, dsn, a, user, password);
        // The completed connection string, without the password.
        std::string completed;
        for (const auto& [key, value] : a)
            if (key != "pwd") {
                // A value with a semicolon or a brace goes back into braces with its closing
                // braces doubled, so that parseConnectionString reads the same value again: x;y}z
                // becomes {x;y}}z}.
                bool brace = value.find_first_of(";{}") != std::string::npos;
                std::string v = value;
                if (brace) {
                    v.clear();
                    for (char c : value)
                        v += c == '}' ? std::string("}}") : std::string(1, c);
                    v = "{" + v + "}";
                }
                completed += key + "=" + v + ";";
            }
        copyOutWarn(d, completed, out, outMax, outLen);
        return rc;
    });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        // Walks a copy of the set, so that freeStmt can take a handle out of d->stmts without
        // upsetting the loop.
        for (Stmt* s : std::vector<Stmt*>(d->stmts.begin(), d->stmts.end()))
            freeStmt(s);
        closeDatabase(d);
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        // The values used here are integers passed in the pointer argument itself, so the pointer
        // is not followed.
        auto n = reinterpret_cast<SQLULEN>(value);
        switch (attribute) {
            case SQL_ATTR_AUTOCOMMIT: {
                bool on = n == SQL_AUTOCOMMIT_ON;
                // Switching autocommit on commits an open transaction, as ODBC asks, with live
                // results buffered first as in endTran. Switching it on twice or before the
                // connect sets the flag alone. Switching it off starts no transaction here; it
                // records the mode.
                if (on && !d->autocommit && d->db && !sqlite3_get_autocommit(d->db)) {
                    for (Stmt* s : d->stmts)
                        bufferLiveResult(s);
                    exec(d->db, "COMMIT");
                }
                // Set after the COMMIT, so a commit that throws leaves the connection in manual
                // mode.
                d->autocommit = on;
                return SQL_SUCCESS;
            }
            // Accepted without effect, so that applications which set these routinely can go on.
            // SQLGetConnectAttr does not give the values back: the isolation level, for instance,
            // reads as serializable whatever was set.
            case SQL_ATTR_LOGIN_TIMEOUT:
            case SQL_ATTR_CONNECTION_TIMEOUT:
            case SQL_ATTR_TXN_ISOLATION:
            case SQL_ATTR_ACCESS_MODE:
            case SQL_ATTR_QUIET_MODE:
            case SQL_ATTR_PACKET_SIZE:
            case SQL_ATTR_ODBC_CURSORS:
            case SQL_ATTR_TRACE:
            case SQL_ATTR_METADATA_ID:
            case SQL_ATTR_ASYNC_ENABLE:
                return SQL_SUCCESS;
            default:
                fail("HYC00",
                     "connection attribute " + std::to_string(attribute) + " is not supported");
        }
    });
}

// Answers from the state of the Dbc or with constants. The numeric answers share the 32-bit write
// at the end, while the catalogue name is text and returns from inside the switch.
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER bufLen, SQLINTEGER* length) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        SQLUINTEGER v = 0;
        switch (attribute) {
            case SQL_ATTR_AUTOCOMMIT:
                v = d->autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
                break;
            case SQL_ATTR_CONNECTION_DEAD:
                v = d->db ? SQL_CD_FALSE : SQL_CD_TRUE;
                break;
            case SQL_ATTR_TXN_ISOLATION:
                v = SQL_TXN_SERIALIZABLE;
                break;
            case SQL_ATTR_ACCESS_MODE:
                v = SQL_MODE_READ_WRITE;
                break;
            case SQL_ATTR_LOGIN_TIMEOUT:
            case SQL_ATTR_CONNECTION_TIMEOUT:
            case SQL_ATTR_ASYNC_ENABLE:
            case SQL_ATTR_METADATA_ID:
                v = 0;
                break;
            case SQL_ATTR_CURRENT_CATALOG: {
                copyOut(std::string(), value, bufLen, length);
                return SQL_SUCCESS;
            }
            default:
                fail("HYC00",
                     "connection attribute " + std::to_string(attribute) + " is not supported");
        }
        if (value)
            *static_cast<SQLUINTEGER*>(value) = v;
        if (length)
            *length = sizeof v;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                             SQLSMALLINT* length) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        if (isStringInfo(type)) {
            copyOutWarn(d, stringInfo(d, type), value, bufLen, length);
            return SQL_SUCCESS;
        }
        SQLUINTEGER v = 0;
        bool small = false;
        if (!numericInfo(d, type, v, small))
            fail("HY096", "information type " + std::to_string(type) + " is not supported");
        // ODBC fixes the width per information type. Four bytes written for a 16-bit type would
        // overwrite what follows the caller's variable, and two bytes for a 32-bit type would
        // leave half of it unset.
        if (small) {
            if (value)
                *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v);
            if (length)
                *length = sizeof(SQLUSMALLINT);
        } else {
            if (value)
                *static_cast<SQLUINTEGER*>(value) = v;
            if (length)
                *length = sizeof(SQLUINTEGER);
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT id, SQLUSMALLINT* supported) {
    // Kept by hand: an entry point added to the driver has to be added here too, or applications
    // that ask first will not use it. The three forms of answer below are built from this one
    // list.
    static const SQLUSMALLINT ours[] = {
        SQL_API_SQLALLOCHANDLE,   SQL_API_SQLFREEHANDLE,     SQL_API_SQLSETENVATTR,
        SQL_API_SQLGETENVATTR,    SQL_API_SQLCONNECT,        SQL_API_SQLDRIVERCONNECT,
        SQL_API_SQLDISCONNECT,    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETCONNECTATTR,
        SQL_API_SQLGETINFO,       SQL_API_SQLGETFUNCTIONS,   SQL_API_SQLSETSTMTATTR,
        SQL_API_SQLGETSTMTATTR,   SQL_API_SQLPREPARE,        SQL_API_SQLEXECUTE,
        SQL_API_SQLEXECDIRECT,    SQL_API_SQLBINDPARAMETER,  SQL_API_SQLNUMPARAMS,
        SQL_API_SQLDESCRIBEPARAM, SQL_API_SQLNUMRESULTCOLS,  SQL_API_SQLDESCRIBECOL,
        SQL_API_SQLCOLATTRIBUTE,  SQL_API_SQLBINDCOL,        SQL_API_SQLFETCH,
        SQL_API_SQLFETCHSCROLL,   SQL_API_SQLGETDATA,        SQL_API_SQLROWCOUNT,
        SQL_API_SQLMORERESULTS,   SQL_API_SQLFREESTMT,       SQL_API_SQLCLOSECURSOR,
        SQL_API_SQLCANCEL,        SQL_API_SQLENDTRAN,        SQL_API_SQLGETDIAGREC,
        SQL_API_SQLGETDIAGFIELD,  SQL_API_SQLGETTYPEINFO,
    };
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        if (!supported)
            return SQL_SUCCESS;
        if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
            std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
            // Sets one bit per function in an array of 16-bit words: the word is the id divided by
            // 16, the bit is the remainder. SQLAllocHandle has the id 1001 and lands in word 62,
            // bit 9, since 62 * 16 + 9 = 1001.
            for (SQLUSMALLINT f : ours)
                supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xF));
        } else if (id == SQL_API_ALL_FUNCTIONS) {
            // The older form is an array of 100 flags indexed by the id. Functions with ids from
            // 1000 up do not fit and are left out, or they would be written past the caller's
            // array.
            std::fill(supported, supported + 100, 0);
            for (SQLUSMALLINT f : ours)
                if (f < 100)
                    supported[f] = SQL_TRUE;
        } else {
            *supported = std::find(std::begin(ours), std::end(ours), id) != std::end(ours)
                             ? SQL_TRUE
                             : SQL_FALSE;
        }
        return SQL_SUCCESS;
    });
}

// Takes a connection or an environment; another handle type gives SQL_ERROR. For an environment
// the open connections are ended one after the other, so they do not commit as one unit.
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
    if (type == SQL_HANDLE_DBC) {
        Dbc* d = asDbc(handle);
        return guarded(d, [&]() -> SQLRETURN { return endTran(d, completion); });
    }
    if (type == SQL_HANDLE_ENV) {
        Env* e = asEnv(handle);
        return guarded(e, [&]() -> SQLRETURN {
            for (Dbc* d : e->dbcs)
                if (d->db) {
                    // guarded was given the environment here, so the connection's own lock is
                    // taken by hand before SQLite is used on it. It is held for one connection at
                    // a time.
                    std::lock_guard lock(d->callMutex);
                    endTran(d, completion);
                }
            return SQL_SUCCESS;
        });
    }
    return SQL_ERROR;
}

}  // extern "C"
