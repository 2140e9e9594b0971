// Upload and read-back of 100,000 rows of five mixed columns against the
// simulator, at a round-trip latency of 0 and of 200 microseconds:
//   - Layer*: through odbc::Insert (parameter arrays) and odbc::Select's typed
//     fetch (row arrays);
//   - Plain*: a plain ODBC loop over the same driver that sends one row per
//     execute and reads one row per fetch;
//   - Sqlite*: the storage engine's floor, in-process and without ODBC: a
//     prepared INSERT of the same rows in one transaction, and a
//     sqlite3_step loop reading them.
// Counters: rows per second and round trips per 1,000 rows (the simulator's
// own count of executes and fetches). After the runs a table of ratios is
// printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "odbc/odbc.h"
#include "qxcomserv.h"
#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

constexpr int rowCount = 100000;

// The order is a contract: layerUpload sets values by these positions, 0 to 4, and the SQLite
// table and the plain loop's parameters follow the same sequence. A column added or moved here has
// to be changed in those places too.
const std::vector<odbc::ColumnInfo>& columns() {
    static const std::vector<odbc::ColumnInfo> list = {
        {"ID", odbc::StorageInteger, 0},      {"NAME", odbc::StorageString, 24},
        {"AMOUNT", odbc::StorageReal, 0},     {"DAY", odbc::StorageDate, 0},
        {"STAMP", odbc::StorageTimestamp, 0},
    };
    return list;
}

// Passed to the fetch of BM_LayerFetch with one entry for each of the five entries of columns(),
// so the two lists have to keep the same length.
const std::vector<std::uint32_t> codes = {1, 0, 2, 3, 5};

std::string nameOf(int i) {
    return "customer-" + std::to_string(i);
}

// Throws on failure, and nothing in this program catches it, so a failed database call ends the
// run instead of leaving a figure for work that was not done.
void check(const odbc::Diagnostic& d, const char* what) {
    if (!d.ok) {
        throw std::runtime_error(std::string(what) + ": [" + d.state + "] " + d.message);
    }
}

// The same for raw ODBC calls. It has to run straight after the call it checks, because the next
// call on a handle discards the diagnostics of the one before.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    if (!simodbc::ok(rc)) {
        std::string text = what;
        for (const simodbc::Diag& d : simodbc::diagnostics(type, handle)) {
            text += ": [" + d.state + "] " + d.message;
        }
        throw std::runtime_error(text);
    }
}

void layerUpload(odbc::Connection& c, const std::string& table) {
    odbc::Insert insert(c, odbc::InsertSQLHelper(c, table).addColumns(columns()).getText(),
                        columns());
    for (int i = 0; i < rowCount; ++i) {
        insert.setInteger(0, i);
        insert.setString(1, nameOf(i));
        insert.setReal(2, i * 0.25);
        // Days cycle through 18000 to 18999. sqliteUpload writes the same numbers as text, counted
        // from 1970-01-01, so 18000 is 2019-04-14 there.
        insert.setDate(3, 18000 + i % 1000);
        insert.setDatetime(4, 1.6e9 + i);
        check(insert.insert(true), "insert");
    }
    // Rows are gathered into parameter arrays, so the last rows may still be waiting when the loop
    // ends. Without the flush the upload could end short, and its errors would go unseen.
    check(insert.flush(), "flush");
}

// A simulator data source per latency, with a table that holds the rows for
// the read benchmarks.
struct Source {
    sim::SimDatabase db;
    std::string readTable;
};

// Creates the database of a latency on first use and returns the same one afterwards. The first
// call also uploads the 100,000 rows of the read table, so callers fetch the source before their
// timed loop starts.
Source& source(std::int64_t latencyUs) {
    static std::map<std::int64_t, std::unique_ptr<Source>> sources;
    // A reference into the map, so filling the slot below stores the source. The reference
    // returned at the end stays valid when another latency is added, because the Source lives on
    // the heap behind its pointer.
    std::unique_ptr<Source>& slot = sources[latencyUs];
    if (!slot) {
        sim::SimOptions options;
        options.latencyUs = latencyUs;
        sim::SimDatabase db =
            sim::SimDatabase::create("bench_latency_" + std::to_string(latencyUs),
                                     sim::Kind::Corvane, sim::SimVersion::NoTable(), options);
        db.control().setLogging(false);
        // The slot is filled before the table exists because the connection below takes its data
        // source name from the stored database.
        slot = std::make_unique<Source>(Source{std::move(db), ""});
        odbc::Connection c;
        check(c.connect(slot->db.dsn(), "bench", "", ""), "connect");
        slot->readTable = c.getUniqueTableName();
        check(c.executeDDL(c.createTableSQL(slot->readTable, columns())), "create");
        layerUpload(c, slot->readTable);
    }
    return *slot;
}

// Counts the round trips of the timed part of each iteration.
class TripCount {
public:
    // The simulator's counter belongs to the whole database and keeps running, so start() takes a
    // reading and stop() adds the difference. The two have to be called in pairs around the part
    // that counts; trips outside a pair, such as creating and dropping tables, are left out.
    explicit TripCount(Source& s) : source(s) {}
    void start() { before = source.db.control().roundTrips(); }
    void stop() { total += source.db.control().roundTrips() - before; }
    void report(benchmark::State& state) const {
        const double rows = static_cast<double>(rowCount) * static_cast<double>(state.iterations());
        // kIsRate makes the library divide the row total by the elapsed time, whereas the trip
        // counter below is a finished value. For example, 300 trips over 3 iterations are 300 *
        // 1000 / 300000 = 1 trip per 1,000 rows.
        state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
        state.counters["trips_per_1000_rows"] =
            benchmark::Counter(static_cast<double>(total) * 1000.0 / rows);
    }

private:
    Source& source;
    std::uint64_t before = 0;
    std::uint64_t total = 0;
};

// ---------------------------------------------------------------- uploads

template <typename Upload>
void runUpload(benchmark::State& state, Upload upload) {
    // Times only the upload callable: each iteration gets a fresh table, made and dropped while
    // the clock is paused. The connection used for that is opened before the loop, and so is the
    // source, whose first use is slow.
    Source& s = source(state.range(0));
    odbc::Connection c;
    check(c.connect(s.db.dsn(), "bench", "", ""), "connect");
    TripCount trips(s);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string table = c.getUniqueTableName();
        check(c.executeDDL(c.createTableSQL(table, columns())), "create");
        // The count starts after the CREATE and stops before the DROP, so neither statement shows
        // up in the trips per 1,000 rows.
        trips.start();
        state.ResumeTiming();
        upload(s, c, table);
        state.PauseTiming();
        trips.stop();
        // Dropping the table keeps the database from growing by 100,000 rows with each iteration,
        // which could make later iterations differ from earlier ones.
        check(c.executeDDL("DROP TABLE " + c.quoteTableIdentifier(table)), "drop");
        state.ResumeTiming();
    }
    trips.report(state);
}

void BM_LayerUpload(benchmark::State& state) {
    runUpload(state, [](Source&, odbc::Connection& c, const std::string& table) {
        layerUpload(c, table);
    });
}

void BM_PlainUpload(benchmark::State& state) {
    runUpload(state, [](Source& s, odbc::Connection& c, const std::string& table) {
        // Connecting and preparing happen inside the timed part here, once per 100,000 rows, while
        // the layer's upload uses the connection that runUpload opened beforehand.
        simodbc::Connection plain;
        check(plain.connect(s.db.dsn(), "bench", ""), SQL_HANDLE_DBC, plain.get(), "connect");
        simodbc::Statement st(plain);
        const std::string text = odbc::InsertSQLHelper(c, table).addColumns(columns()).getText();
        check(st.prepare(text), SQL_HANDLE_STMT, st.get(), "prepare");
        // ODBC reads bound parameters at execute time, not at bind time. These variables therefore
        // have to outlive the loop and be overwritten in place; binding once is then enough for
        // all rows.
        SQLBIGINT id = 0;
        char name[32];
        SQLLEN nameLength = 0;
        double amount = 0;
        SQL_DATE_STRUCT day{};
        SQL_TIMESTAMP_STRUCT stamp{};
        // A null length pointer tells the driver that the value is not NULL and has its type's
        // fixed size. Only the name, whose length varies, needs an indicator.
        SQLBindParameter(st.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &id, 0,
                         nullptr);
        SQLBindParameter(st.get(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 31, 0, name,
                         sizeof name, &nameLength);
        SQLBindParameter(st.get(), 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &amount, 0,
                         nullptr);
        SQLBindParameter(st.get(), 4, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day,
                         0, nullptr);
        SQLBindParameter(st.get(), 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26,
                         6, &stamp, 0, nullptr);
        for (int i = 0; i < rowCount; ++i) {
            id = i;
            const std::string n = nameOf(i);
            // Copies the terminator too, although nameLength already gives the driver the length
            // without it. The longest name, "customer-99999", takes 15 bytes with its terminator
            // and fits the 32.
            std::memcpy(name, n.c_str(), n.size() + 1);
            nameLength = static_cast<SQLLEN>(n.size());
            amount = i * 0.25;
            // Days stop at 28, so any month gives a valid date. Row 0 is 2019-01-01, row 28 is
            // 2019-02-01, row 335 is 2019-12-28, and row 336 starts again at 2019-01-01.
            day = {2019, static_cast<SQLUSMALLINT>(1 + i / 28 % 12),
                   static_cast<SQLUSMALLINT>(1 + i % 28)};
            // The row number read as seconds of one day: row 3661 gives 01:01:01, and row 86400
            // wraps to 00:00:00, so the fields stay in range for all 100,000 rows.
            stamp = {2020,
                     9,
                     13,
                     static_cast<SQLUSMALLINT>(i / 3600 % 24),
                     static_cast<SQLUSMALLINT>(i / 60 % 60),
                     static_cast<SQLUSMALLINT>(i % 60),
                     0};
            check(st.execute(), SQL_HANDLE_STMT, st.get(), "execute");
        }
    });
}

// ---------------------------------------------------------------- reads

template <typename Read>
void runRead(benchmark::State& state, Read read) {
    // Runs the whole query once per iteration through the read callable, which returns the number
    // of rows it saw. Opening the statement is part of the measured time; opening the connection
    // is not, since both callers do that beforehand.
    Source& s = source(state.range(0));
    const std::string text = "SELECT * FROM \"" + s.readTable + "\"";
    TripCount trips(s);
    for (auto _ : state) {
        trips.start();
        const int rows = read(s, text);
        trips.stop();
        if (rows != rowCount) {
            // The library expects the loop to be left after SkipWithError, hence the break. A
            // short read is reported as an error instead of passing as a fast run.
            state.SkipWithError("not every row was read");
            break;
        }
    }
    trips.report(state);
}

void BM_LayerFetch(benchmark::State& state) {
    odbc::Connection c;
    check(c.connect(source(state.range(0)).db.dsn(), "bench", "", ""), "connect");
    runRead(state, [&c](Source&, const std::string& text) {
        odbc::Select select(c, text);
        DataHelper out(nullptr, true);
        int rows = 0;
        for (;;) {
            // The end of the result is not an error: the diagnostic is then ok but has no row, so
            // the check comes first and the row test second.
            odbc::Diagnostic d = select.fetch(codes, out);
            check(d, "fetch");
            if (!d.row) {
                return rows;
            }
            ++rows;
        }
    });
}

void BM_PlainFetch(benchmark::State& state) {
    simodbc::Connection plain;
    check(plain.connect(source(state.range(0)).db.dsn(), "bench", ""), SQL_HANDLE_DBC, plain.get(),
          "connect");
    runRead(state, [&plain](Source&, const std::string& text) {
        simodbc::Statement st(plain);
        check(st.exec(text), SQL_HANDLE_STMT, st.get(), "execute");
        // Values go into the same kind of record as in BM_LayerFetch, so the cost of storing them
        // falls on both sides of the comparison.
        DataHelper out(nullptr, true);
        int rows = 0;
        for (;;) {
            // No row array is set on the statement, so each fetch delivers a single row; this is
            // what the layer's row arrays are compared with.
            SQLRETURN rc = SQLFetch(st.get());
            if (rc == SQL_NO_DATA) {
                return rows;
            }
            check(rc, SQL_HANDLE_STMT, st.get(), "fetch");
            SQLBIGINT id = 0;
            char name[64];
            double amount = 0;
            SQL_DATE_STRUCT day{};
            SQL_TIMESTAMP_STRUCT stamp{};
            SQLLEN ind[5];
            // The columns are read in ascending order, the only order ODBC guarantees for
            // SQLGetData without driver extensions.
            SQLGetData(st.get(), 1, SQL_C_SBIGINT, &id, 0, &ind[0]);
            SQLGetData(st.get(), 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
            SQLGetData(st.get(), 3, SQL_C_DOUBLE, &amount, 0, &ind[2]);
            SQLGetData(st.get(), 4, SQL_C_TYPE_DATE, &day, 0, &ind[3]);
            SQLGetData(st.get(), 5, SQL_C_TYPE_TIMESTAMP, &stamp, 0, &ind[4]);
            out.resetRecord(5);
            out.setInteger(0, id);
            out.setString(1, name);
            out.setReal(2, amount);
            // Only the day of the month and the second are stored, as plain numbers. runRead
            // checks just the row count, so the contents of the record do not affect the result.
            out.setReal(3, day.day);
            out.setReal(4, stamp.second);
            ++rows;
        }
    });
}

// ---------------------------------------------------------------- SQLite floor

// The simulator keeps dates and timestamps as ISO texts; the floor writes
// them the same way, with the cheapest formatting.
void digits(char* at, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Turns days since 1970-01-01 into a Gregorian date without loops or library calls. Years are
// counted from 1 March, which puts the leap day at the end of a year, and 146097 is the number of
// days in 400 years. For 18000 the shifted count is 737468, era 5, day 6983 of the era, year 19,
// day 44 of that year, hence 2019-04-14. The division truncates, so the shifted count must not be
// negative.
void civil(std::int64_t days, unsigned& y, unsigned& m, unsigned& d) {
    days += 719468;
    const std::int64_t era = days / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months are numbered from March, so 0 to 9 become March to December and 10 and 11 become
    // January and February. Those last two belong to the next calendar year, which the next line
    // adds.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<unsigned>(static_cast<std::int64_t>(yoe) + era * 400) + (m <= 2);
}

// "YYYY-MM-DD" into at[0..9].
void dateText(char* at, std::int64_t days) {
    // Four digits are written for the year, so the result is right for years 0 to 9999. The ten
    // characters are not terminated.
    unsigned y, m, d;
    civil(days, y, m, d);
    digits(at, y, 4);
    at[4] = '-';
    digits(at + 5, m, 2);
    at[7] = '-';
    digits(at + 8, d, 2);
}

// "YYYY-MM-DD HH:MM:SS" into at[0..18].
void timestampText(char* at, std::int64_t seconds) {
    // Seconds since 1970 with no time zone applied; they must not be negative, because the
    // remainder is taken as unsigned. 1600000000 gives day 18518 and 44800 seconds, hence
    // "2020-09-13 12:26:40".
    dateText(at, seconds / 86400);
    const auto s = static_cast<unsigned>(seconds % 86400);
    at[10] = ' ';
    digits(at + 11, s / 3600, 2);
    at[13] = ':';
    digits(at + 14, s / 60 % 60, 2);
    at[16] = ':';
    digits(at + 17, s % 60, 2);
}

// Three codes count as success because a finished INSERT returns SQLITE_DONE and a step with a
// result returns SQLITE_ROW, neither of which equals SQLITE_OK.
void sqliteCheck(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

// Owns the database handle. sqlite3_close refuses while a prepared statement is open, so the
// functions below finalize their statements before this object goes away.
struct SqliteFile {
    sqlite3* db = nullptr;
    explicit SqliteFile(const std::string& path) {
        sqliteCheck(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                    nullptr),
                    db, "open");
        // As the simulator opens its files.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=OFF");
    }
    ~SqliteFile() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        sqliteCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
    }
};

// SQLite does not enforce the length of 24, and ISO texts in the DATE and TIMESTAMP columns stay
// text because they do not read as numbers. BM_SqliteStep relies on that when it reads them as
// text.
const char* const sqliteTable =
    "(\"ID\" BIGINT, \"NAME\" VARCHAR(24), \"AMOUNT\" DOUBLE PRECISION, \"DAY\" DATE, "
    "\"STAMP\" TIMESTAMP)";

void sqliteUpload(SqliteFile& f, const std::string& table) {
    sqlite3_stmt* st = nullptr;
    const std::string text = "INSERT INTO " + table +
                             " (\"ID\", \"NAME\", \"AMOUNT\", \"DAY\", \"STAMP\") "
                             "VALUES (?, ?, ?, ?, ?)";
    sqliteCheck(sqlite3_prepare_v2(f.db, text.c_str(), -1, &st, nullptr), f.db, "prepare");
    // One transaction around all rows. Without it SQLite would commit after each INSERT, and the
    // figure would measure commits rather than storage.
    f.exec("BEGIN");
    // Exactly as long as the texts, with no room for a terminator, so the binds below pass sizeof
    // as the length.
    char day[10];
    char stamp[19];
    for (int i = 0; i < rowCount; ++i) {
        const std::string n = nameOf(i);
        dateText(day, 18000 + i % 1000);
        timestampText(stamp, static_cast<std::int64_t>(1.6e9) + i);
        sqlite3_bind_int64(st, 1, i);
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying. The string and both
        // buffers must stay unchanged until the step has run, and the next pass binds again before
        // it steps.
        sqlite3_bind_text(st, 2, n.data(), static_cast<int>(n.size()), SQLITE_STATIC);
        sqlite3_bind_double(st, 3, i * 0.25);
        sqlite3_bind_text(st, 4, day, sizeof day, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, stamp, sizeof stamp, SQLITE_STATIC);
        sqliteCheck(sqlite3_step(st), f.db, "step");
        // A statement has to be reset before new values can be bound to it; binding after a step
        // without a reset fails.
        sqlite3_reset(st);
    }
    f.exec("COMMIT");
    sqlite3_finalize(st);
}

void BM_SqliteInsert(benchmark::State& state) {
    SqliteFile f(sim::SimEnvironment::get().freshPath("bench_floor", ".db"));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new name per iteration, "T0", "T1" and so on, within one file that is opened before
        // the clock starts.
        const std::string table = "\"T" + std::to_string(n++) + "\"";
        f.exec("CREATE TABLE " + table + " " + sqliteTable);
        state.ResumeTiming();
        sqliteUpload(f, table);
        state.PauseTiming();
        f.exec("DROP TABLE " + table);
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(
        static_cast<double>(rowCount) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_SqliteStep(benchmark::State& state) {
    SqliteFile f(sim::SimEnvironment::get().freshPath("bench_floor", ".db"));
    f.exec(std::string("CREATE TABLE \"R\" ") + sqliteTable);
    // The table is filled once, before the loop, so only preparing, stepping and finalizing are
    // timed.
    sqliteUpload(f, "\"R\"");
    std::size_t sink = 0;
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqliteCheck(sqlite3_prepare_v2(f.db, "SELECT * FROM \"R\"", -1, &st, nullptr), f.db,
                    "prepare");
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Each column is touched and added to sink, which DoNotOptimize uses after the loop,
            // so the compiler cannot drop the reads.
            sink += static_cast<std::size_t>(sqlite3_column_int64(st, 0));
            sink += static_cast<std::size_t>(sqlite3_column_bytes(st, 1)) +
                    (sqlite3_column_text(st, 1) != nullptr);
            sink += static_cast<std::size_t>(sqlite3_column_double(st, 2));
            sink += static_cast<std::size_t>(sqlite3_column_text(st, 3)[0]);
            sink += static_cast<std::size_t>(sqlite3_column_text(st, 4)[0]);
            ++rows;
        }
        sqlite3_finalize(st);
        if (rows != rowCount) {
            state.SkipWithError("not every row was read");
            break;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.counters["rows_per_s"] = benchmark::Counter(
        static_cast<double>(rowCount) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------- ratios

// Prints the console report and keeps each run's rows per second and round
// trips per 1,000 rows, for the table of ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Collects the figures while the console output goes on as usual. Aggregates such as means
    // over repetitions are skipped, and so are runs without measured time, which would divide by
    // zero. With repetitions the last one overwrites the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.real_accumulated_time <= 0) {
                continue;
            }
            // The key is the function name, a slash and the arguments, as in
            // "BM_LayerUpload/latency_us:0". A benchmark without arguments keeps the bare slash,
            // "BM_SqliteInsert/", and printRatios looks it up in that form.
            Figures& f = figures[run.run_name.function_name + "/" + run.run_name.args];
            // The accumulated time covers all iterations, so the rows are multiplied by them too:
            // 4 iterations in 2 seconds give 400000 / 2 = 200000 rows per second.
            f.rowsPerSecond = static_cast<double>(rowCount) * static_cast<double>(run.iterations) /
                              run.real_accumulated_time;
            const auto trips = run.counters.find("trips_per_1000_rows");
            // -1 marks a benchmark without a trip counter, such as the SQLite ones; printRatios
            // then leaves that column out.
            f.trips = trips == run.counters.end() ? -1.0 : trips->second.value;
        }
    }

    void printRatios() const {
        std::printf("\nrows per second and ratios (one run, %d rows each):\n", rowCount);
        for (const auto& [name, f] : figures) {
            std::printf("  %-28s %12.0f rows/s", name.c_str(), f.rowsPerSecond);
            if (f.trips >= 0) {
                std::printf("  %8.3f round trips / 1,000 rows", f.trips);
            }
            std::printf("\n");
        }
        ratio("upload: SQLite floor / layer at 0 us (slower by)", "BM_SqliteInsert/",
              "BM_LayerUpload/latency_us:0");
        ratio("fetch:  SQLite floor / layer at 0 us (slower by)", "BM_SqliteStep/",
              "BM_LayerFetch/latency_us:0");
        // These texts must match the arguments registered in latencies(), since the keys are built
        // from them. A latency missing from either list just prints no ratio.
        for (const char* latency : {"0", "200"}) {
            const std::string arg = std::string("/latency_us:") + latency;
            ratio("upload: layer / row at a time at " + std::string(latency) + " us",
                  "BM_LayerUpload" + arg, "BM_PlainUpload" + arg);
            ratio("fetch:  layer / row at a time at " + std::string(latency) + " us",
                  "BM_LayerFetch" + arg, "BM_PlainFetch" + arg);
        }
    }

private:
    struct Figures {
        double rowsPerSecond = 0;
        double trips = -1;
    };
    // Prints over divided by under: 400000 against 50000 rows per second shows as 8.00x. When
    // either run is absent, for example through a benchmark filter, the line is left out.
    void ratio(const std::string& what, const std::string& over, const std::string& under) const {
        const auto a = figures.find(over);
        const auto b = figures.find(under);
        if (a == figures.end() || b == figures.end() || b->second.rowsPerSecond <= 0) {
            return;
        }
        std::printf("  %-52s %8.2fx\n", what.c_str(),
                    a->second.rowsPerSecond / b->second.rowsPerSecond);
    }
    std::map<std::string, Figures> figures;
};

// The argument name becomes part of the keys that printRatios looks up. Real time is used because
// waiting for a round trip need not show up as CPU time.
void latencies(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(200)->ArgName("latency_us")->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_LayerUpload)->Apply(latencies);
BENCHMARK(BM_PlainUpload)->Apply(latencies);
BENCHMARK(BM_LayerFetch)->Apply(latencies);
BENCHMARK(BM_PlainFetch)->Apply(latencies);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; whatever is left is an error, so a mistyped flag
    // stops the program before the long runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    // The reporter has to be passed in explicitly to collect the figures, and the ratios can be
    // printed only once all runs have ended.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
