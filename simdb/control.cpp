/*
 * Stores rules, the statement log and settings in SQLite, and keeps a round-trip count in a mapped
 * file. addRule writes a rule with its columns and cells; fire later selects candidates by phase,
 * tests them with matches, counts the hit and loads the first rule that fires through loadRule.
 * append writes what log reads back. Several connections may share the file, so a rule or a call
 * with parameters is written in one transaction, and the UPDATE of the hit count, not the earlier
 * SELECT, decides who fires.
 */
#include "control.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "sqlite_util.h"

namespace crvsim::control {

namespace {

// Opening an existing file keeps its contents. AUTOINCREMENT keeps ids from being reused after
// clearRules or clearLog, so an old id never names a newer rule. The value column of rule_cells
// has no type, so SQLite stores numbers and text as they were bound.
const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS rules(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  match TEXT NOT NULL,
  pattern TEXT NOT NULL,
  action TEXT NOT NULL,
  state TEXT,
  native INTEGER NOT NULL DEFAULT 0,
  message TEXT,
  delay_ms INTEGER NOT NULL DEFAULT 0,
  at_fetch INTEGER NOT NULL DEFAULT 0,
  after_run INTEGER NOT NULL DEFAULT 0,
  skip INTEGER NOT NULL DEFAULT 0,
  times INTEGER,
  hits INTEGER NOT NULL DEFAULT 0,
  acted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS rule_columns(rule INTEGER, position INTEGER, name TEXT, type TEXT);
CREATE TABLE IF NOT EXISTS rule_cells(rule INTEGER, row INTEGER, position INTEGER, value);
CREATE TABLE IF NOT EXISTS statements(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, connection TEXT, sql TEXT, procedure TEXT);
CREATE TABLE IF NOT EXISTS statement_params(
  seq INTEGER, position INTEGER, name TEXT, relation TEXT, value TEXT);
CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value);
)";

const char* typeName(ColumnType t) {
    switch (t) {
        case ColumnType::Integer:
            return "integer";
        case ColumnType::Real:
            return "real";
        case ColumnType::Text:
            return "text";
    }
    return "text";
}

ColumnType typeFromName(const std::string& s) {
    if (s == "integer")
        return ColumnType::Integer;
    if (s == "real")
        return ColumnType::Real;
    return ColumnType::Text;
}

// "substring" and unknown text both end in Substring, so a new kind needs a line here as well as
// in matchName.
Match matchFromName(const std::string& s) {
    if (s == "regex")
        return Match::Regex;
    if (s == "procedure")
        return Match::Procedure;
    if (s == "connect")
        return Match::Connect;
    return Match::Substring;
}

Action actionFromName(const std::string& s) {
    if (s == "fail")
        return Action::Fail;
    if (s == "warn")
        return Action::Warn;
    if (s == "rows")
        return Action::Rows;
    return Action::None;
}

// Inverts relationText by trying each relation, so the spelling lives in one place. Unknown text
// gives Eq.
Relation relationFromText(const std::string& s) {
    for (Relation r :
         {Relation::Eq, Relation::Le, Relation::Ge, Relation::Lt, Relation::Gt, Relation::Ne})
        if (s == relationText(r))
            return r;
    return Relation::Eq;
}

// The size test comes first because this form of std::equal reads as many characters from b as a
// has. The casts matter since tolower is undefined for negative char values.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "crv..X" -> "X", "TELM.X" -> "X".
std::string bareName(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

const char* matchName(Match m) {
    switch (m) {
        case Match::Substring:
            return "substring";
        case Match::Regex:
            return "regex";
        case Match::Procedure:
            return "procedure";
        case Match::Connect:
            return "connect";
    }
    return "substring";
}

const char* actionName(Action a) {
    switch (a) {
        case Action::None:
            return "none";
        case Action::Fail:
            return "fail";
        case Action::Warn:
            return "warn";
        case Action::Rows:
            return "rows";
    }
    return "none";
}

ControlFile::ControlFile(const std::string& path) : path_(path) {
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a handle even when opening fails. Its error text is copied into
    // the exception before the handle is closed.
    if (rc != SQLITE_OK) {
        SqlError e("08001", "cannot open control file " + path + ": " +
                                (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
        sqlite3_close(db_);
        db_ = nullptr;
        throw e;
    }
    // Waits up to 10 seconds for another connection's lock. Set before the statements below, as
    // they can already meet one.
    sqlite3_busy_timeout(db_, 10000);
    try {
        exec(db_, "PRAGMA journal_mode=WAL");
        exec(db_, "PRAGMA synchronous=OFF");
        exec(db_, kSchema);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the handle is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

ControlFile::~ControlFile() {
    // The cached statements go first: as members they would be destroyed only after this body, and
    // sqlite3_close refuses to close a connection with statements left.
    candidates_.reset();
    candidatesAfter_.reset();
    hit_.reset();
    insertStatement_.reset();
    insertParam_.reset();
    sqlite3_close(db_);
}

// Prepares the statement on first use and resets it afterwards. sql is ignored once the slot is
// filled, so a slot must always be passed the same text.
Statement& ControlFile::cached(std::unique_ptr<Statement>& slot, const char* sql) {
    if (!slot)
        slot = std::make_unique<Statement>(db_, sql);
    else
        slot->reset();
    return *slot;
}

std::int64_t ControlFile::addRule(const Rule& rule) {
    // Takes the write lock at once and hides the rule until COMMIT, so no other connection can
    // fire it without its rows.
    exec(db_, "BEGIN IMMEDIATE");
    try {
        Statement s(db_,
                    "INSERT INTO rules(match, pattern, action, state, native, message, delay_ms, "
                    "at_fetch, skip, times, after_run) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
        s.bind(1, std::string_view(matchName(rule.match)))
            .bind(2, std::string_view(rule.pattern))
            .bind(3, std::string_view(actionName(rule.action)))
            .bind(4, std::string_view(rule.state))
            .bind(5, static_cast<std::int64_t>(rule.native))
            .bind(6, std::string_view(rule.message))
            .bind(7, rule.delayMs)
            .bind(8, static_cast<std::int64_t>(rule.atFetch))
            .bind(9, static_cast<std::int64_t>(rule.skip));
        if (rule.times)
            s.bind(10, static_cast<std::int64_t>(*rule.times));
        else
            s.bindNull(10);
        s.bind(11, static_cast<std::int64_t>(rule.afterRun ? 1 : 0));
        s.step();
        // Read before the inserts below, which change the last row id.
        std::int64_t id = sqlite3_last_insert_rowid(db_);
        Statement col(db_, "INSERT INTO rule_columns VALUES (?,?,?,?)");
        for (std::size_t i = 0; i < rule.rows.columns.size(); ++i) {
            col.reset();
            col.bind(1, id)
                .bind(2, static_cast<std::int64_t>(i))
                .bind(3, std::string_view(rule.rows.columns[i].name))
                .bind(4, std::string_view(typeName(rule.rows.columns[i].type)));
            col.step();
        }
        Statement cell(db_, "INSERT INTO rule_cells VALUES (?,?,?,?)");
        for (std::size_t r = 0; r < rule.rows.rows.size(); ++r) {
            for (std::size_t c = 0; c < rule.rows.rows[r].size(); ++c) {
                cell.reset();
                cell.bind(1, id)
                    .bind(2, static_cast<std::int64_t>(r))
                    .bind(3, static_cast<std::int64_t>(c))
                    .bind(4, rule.rows.rows[r][c]);
                cell.step();
            }
        }
        exec(db_, "COMMIT");
        return id;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void ControlFile::clearRules() {
    exec(db_,
         "BEGIN IMMEDIATE; DELETE FROM rules; DELETE FROM rule_columns; "
         "DELETE FROM rule_cells; COMMIT");
}

std::vector<LoggedStatement> ControlFile::log() {
    std::vector<LoggedStatement> out;
    // One snapshot for both SELECTs: a clearLog between them would otherwise leave calls without
    // their parameters.
    exec(db_, "BEGIN");
    try {
        Statement s(db_, "SELECT seq, connection, sql, procedure FROM statements ORDER BY seq");
        while (s.step()) {
            LoggedStatement l;
            l.seq = s.integer(0);
            l.connection = s.text(1);
            l.sql = s.text(2);
            l.procedure = s.text(3);
            out.push_back(std::move(l));
        }
        Statement p(db_,
                    "SELECT seq, name, relation, value FROM statement_params "
                    "ORDER BY seq, position");
        // Merges two lists sorted by seq in one forward pass. With statements 4 and 7 and a
        // parameter of seq 7, at moves from 0 to 1. Parameters with no statement are skipped.
        std::size_t at = 0;
        while (p.step()) {
            std::int64_t seq = p.integer(0);
            while (at < out.size() && out[at].seq < seq)
                ++at;
            if (at < out.size() && out[at].seq == seq)
                out[at].params.push_back({p.text(1), relationFromText(p.text(2)), p.text(3)});
        }
        exec(db_, "COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return out;
}

void ControlFile::clearLog() {
    exec(db_, "BEGIN IMMEDIATE; DELETE FROM statements; DELETE FROM statement_params; COMMIT");
}

void ControlFile::setLogging(bool on) {
    Statement s(db_, "INSERT OR REPLACE INTO settings VALUES ('log', ?)");
    s.bind(1, static_cast<std::int64_t>(on ? 1 : 0));
    s.step();
}

bool ControlFile::logging() {
    Statement s(db_, "SELECT value FROM settings WHERE name = 'log'");
    // Logging is on until setLogging(false) stores a 0.
    return !s.step() || s.integer(0) != 0;
}

void ControlFile::setKeepPartialOutput(bool on) {
    Statement s(db_, "INSERT OR REPLACE INTO settings VALUES ('keep_partial', ?)");
    s.bind(1, static_cast<std::int64_t>(on ? 1 : 0));
    s.step();
}

bool ControlFile::keepPartialOutput() {
    Statement s(db_, "SELECT value FROM settings WHERE name = 'keep_partial'");
    // Off until a nonzero value is stored, the opposite default to logging.
    return s.step() && s.integer(0) != 0;
}

std::int64_t ControlFile::hits(std::int64_t rule) {
    Statement s(db_, "SELECT hits FROM rules WHERE id = ?");
    s.bind(1, rule);
    return s.step() ? s.integer(0) : 0;
}

// Separate from hits: fire does not change this count, so the caller must report it.
void ControlFile::acted(std::int64_t rule) {
    Statement s(db_, "UPDATE rules SET acted = acted + 1 WHERE id = ?");
    s.bind(1, rule);
    s.step();
}

std::int64_t ControlFile::actedAtFetch(std::int64_t rule) {
    Statement s(db_, "SELECT acted FROM rules WHERE id = ?");
    s.bind(1, rule);
    return s.step() ? s.integer(0) : 0;
}

bool ControlFile::matches(Match match, const std::string& pattern, Match kind,
                          const std::string& text, const std::string& procedure) {
    // Connect rules see only connects, and the other rules never do. Beyond that, kind makes no
    // difference: a substring rule also matches the text of a procedure call.
    if ((match == Match::Connect) != (kind == Match::Connect))
        return false;
    switch (match) {
        case Match::Substring:
            // An empty pattern is found at position 0 and so matches every text.
            return text.find(pattern) != std::string::npos;
        case Match::Regex: {
            // Compiled patterns are kept for the life of the object. One that does not compile
            // matches nothing instead of failing the statement.
            auto it = regexes_.find(pattern);
            if (it == regexes_.end()) {
                try {
                    it = regexes_.emplace(pattern, std::regex(pattern)).first;
                } catch (const std::regex_error&) {
                    return false;
                }
            }
            return std::regex_search(text, it->second);
        }
        case Match::Procedure:
            // Plain statements have an empty procedure name and never match here. A call of
            // "crv..X" matches the patterns "crv..x" and "x".
            return !procedure.empty() &&
                   (equalsNoCase(procedure, pattern) || equalsNoCase(bareName(procedure), pattern));
        case Match::Connect:
            return pattern.empty() || equalsNoCase(pattern, text);
    }
    return false;
}

// A matching rule gets a hit whether it is skipped or fires, and the search stops at the first
// that fires, so later rules are not counted. With skip 2 and times 1, hits 1 and 2 pass and hit 3
// fires; then hits < 3 is false and the rule is no longer a candidate.
std::optional<Rule> ControlFile::fire(Match kind, const std::string& text,
                                      const std::string& procedure, bool afterRun) {
    struct Candidate {
        std::int64_t id;
        Match match;
        std::string pattern;
        std::int64_t skip;
        std::optional<std::int64_t> times;
    };
    // Reads all candidates before the first UPDATE. Stepping the SELECT to its end closes its
    // read, so the updates do not start from an old snapshot.
    std::vector<Candidate> candidates;
    {
        Statement& s = cached(afterRun ? candidatesAfter_ : candidates_,
                              afterRun ? "SELECT id, match, pattern, skip, times FROM rules "
                                         "WHERE after_run = 1 AND (times IS NULL OR "
                                         "hits < skip + times) ORDER BY id"
                                       : "SELECT id, match, pattern, skip, times FROM rules "
                                         "WHERE after_run = 0 AND (times IS NULL OR "
                                         "hits < skip + times) ORDER BY id");
        while (s.step()) {
            Candidate c{s.integer(0), matchFromName(s.text(1)), s.text(2), s.integer(3),
                        std::nullopt};
            if (!s.isNull(4))
                c.times = s.integer(4);
            candidates.push_back(std::move(c));
        }
    }
    for (const auto& c : candidates) {
        if (!matches(c.match, c.pattern, kind, text, procedure))
            continue;
        // Adding and reading back in one statement gives each connection its own number, even when
        // two match at the same moment.
        Statement& u = cached(hit_, "UPDATE rules SET hits = hits + 1 WHERE id = ? RETURNING hits");
        u.bind(1, c.id);
        // No row comes back when the rule was deleted after the SELECT.
        if (!u.step())
            continue;
        std::int64_t hits = u.integer(0);
        // Autocommit ends the write only when the statement has run to its end, so step past the
        // returned row.
        while (u.step()) {
        }
        u.reset();
        // Tested again with the new count: another connection may have used up the last firing
        // since the SELECT.
        if (hits > c.skip && (!c.times || hits <= c.skip + *c.times))
            return loadRule(c.id);
    }
    return std::nullopt;
}

Rule ControlFile::loadRule(std::int64_t id) {
    Rule r;
    Statement s(db_,
                "SELECT match, pattern, action, state, native, message, delay_ms, at_fetch, "
                "skip, times, after_run FROM rules WHERE id = ?");
    s.bind(1, id);
    // A rule deleted after its hit was counted gives a default Rule: id 0, action None, no delay.
    if (!s.step())
        return r;
    r.id = id;
    r.match = matchFromName(s.text(0));
    r.pattern = s.text(1);
    r.action = actionFromName(s.text(2));
    r.state = s.text(3);
    r.native = static_cast<std::int32_t>(s.integer(4));
    r.message = s.text(5);
    r.delayMs = s.integer(6);
    r.atFetch = static_cast<int>(s.integer(7));
    r.skip = static_cast<int>(s.integer(8));
    if (!s.isNull(9))
        r.times = static_cast<int>(s.integer(9));
    r.afterRun = s.integer(10) != 0;
    if (r.action == Action::Rows) {
        Statement c(db_, "SELECT name, type FROM rule_columns WHERE rule = ? ORDER BY position");
        c.bind(1, id);
        while (c.step())
            r.rows.columns.push_back({c.text(0), typeFromName(c.text(1))});
        Statement v(db_,
                    "SELECT row, position, value FROM rule_cells WHERE rule = ? "
                    "ORDER BY row, position");
        v.bind(1, id);
        while (v.step()) {
            auto row = static_cast<std::size_t>(v.integer(0));
            auto pos = static_cast<std::size_t>(v.integer(1));
            // Cells come sorted by row, so the table grows as they arrive. A row with a cell is
            // widened to the column count, and a cell beyond that is dropped.
            if (row >= r.rows.rows.size())
                r.rows.rows.resize(row + 1);
            auto& cells = r.rows.rows[row];
            if (cells.size() < r.rows.columns.size())
                cells.resize(r.rows.columns.size());
            if (pos < cells.size())
                cells[pos] = v.value(2);
        }
    }
    return r;
}

// Does not look at the logging setting; that is left to the caller.
void ControlFile::append(const std::string& connection, const std::string& sql,
                         const std::string& procedure, const std::vector<Parameter>& params) {
    // A lone INSERT commits by itself. With parameters, the transaction keeps a reader from seeing
    // a call without them or with only some.
    bool batch = !params.empty();
    if (batch)
        exec(db_, "BEGIN IMMEDIATE");
    try {
        Statement& s = cached(insertStatement_,
                              "INSERT INTO statements(connection, sql, procedure) VALUES (?,?,?)");
        s.bind(1, std::string_view(connection))
            .bind(2, std::string_view(sql))
            .bind(3, std::string_view(procedure));
        s.step();
        // Taken per connection, so other writers cannot disturb it; the parameter inserts below
        // would, hence the copy.
        std::int64_t seq = sqlite3_last_insert_rowid(db_);
        if (batch) {
            Statement& p = cached(insertParam_, "INSERT INTO statement_params VALUES (?,?,?,?,?)");
            for (std::size_t i = 0; i < params.size(); ++i) {
                p.reset();
                p.bind(1, seq)
                    .bind(2, static_cast<std::int64_t>(i))
                    .bind(3, std::string_view(params[i].name))
                    .bind(4, std::string_view(relationText(params[i].relation)))
                    .bind(5, std::string_view(params[i].value));
                p.step();
            }
            exec(db_, "COMMIT");
        }
    } catch (...) {
        if (batch)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

RoundTripCounter::RoundTripCounter(const std::string& controlPath) {
    std::string path = controlPath + ".trips";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw SqlError("08001", "cannot open counter file " + path + ": " + std::strerror(errno));
    // Gives a new file its 8 zero bytes, so counting starts at 0; a file already of that size
    // keeps its count. Touching a mapping of an empty file would raise SIGBUS.
    if (::ftruncate(fd, static_cast<off_t>(sizeof(std::uint64_t))) != 0) {
        ::close(fd);
        throw SqlError("08001", "cannot size counter file " + path);
    }
    // MAP_SHARED makes the adds visible to other processes that map the file. The mapping stays
    // valid after the descriptor is closed.
    void* p = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        throw SqlError("08001", "cannot map counter file " + path);
    word_ = static_cast<std::uint64_t*>(p);
}

RoundTripCounter::~RoundTripCounter() {
    ::munmap(word_, sizeof(std::uint64_t));
}

}  // namespace crvsim::control
