// Upload and read-back of 100,000 rows of five mixed columns against the
// simulator, at a round-trip latency of 0 and of 200 microseconds:
//   - Layer*: through odbc::Insert (parameter arrays) and odbc::Select's typed
//     fetch (row arrays);
//   - Plain*: a plain ODBC loop over the same driver that sends one row per
//     execute and reads one row per fetch.
// Counters: rows per second and round trips per 1,000 rows (the simulator's
// own count of executes and fetches).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "odbc/odbc.h"
#include "qxcomserv.h"
#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

constexpr int rowCount = 100000;

const std::vector<odbc::ColumnInfo>& columns() {
    static const std::vector<odbc::ColumnInfo> list = {
        {"ID", odbc::StorageInteger, 0},      {"NAME", odbc::StorageString, 24},
        {"AMOUNT", odbc::StorageReal, 0},     {"DAY", odbc::StorageDate, 0},
        {"STAMP", odbc::StorageTimestamp, 0},
    };
    return list;
}

const std::vector<std::uint32_t> codes = {1, 0, 2, 3, 5};

std::string nameOf(int i) {
    return "customer-" + std::to_string(i);
}

void check(const odbc::Diagnostic& d, const char* what) {
    if (!d.ok) {
        throw std::runtime_error(std::string(what) + ": [" + d.state + "] " + d.message);
    }
}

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
        insert.setDate(3, 18000 + i % 1000);
        insert.setDatetime(4, 1.6e9 + i);
        check(insert.insert(true), "insert");
    }
    check(insert.flush(), "flush");
}

// A simulator data source per latency, with a table that holds the rows for
// the read benchmarks.
struct Source {
    sim::SimDatabase db;
    std::string readTable;
};

Source& source(std::int64_t latencyUs) {
    static std::map<std::int64_t, std::unique_ptr<Source>> sources;
    std::unique_ptr<Source>& slot = sources[latencyUs];
    if (!slot) {
        sim::SimOptions options;
        options.latencyUs = latencyUs;
        sim::SimDatabase db =
            sim::SimDatabase::create("bench_latency_" + std::to_string(latencyUs),
                                     sim::Kind::Corvane, sim::SimVersion::NoTable(), options);
        db.control().setLogging(false);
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
    explicit TripCount(Source& s) : source(s) {}
    void start() { before = source.db.control().roundTrips(); }
    void stop() { total += source.db.control().roundTrips() - before; }
    void report(benchmark::State& state) const {
        const double rows = static_cast<double>(rowCount) * static_cast<double>(state.iterations());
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
    Source& s = source(state.range(0));
    odbc::Connection c;
    check(c.connect(s.db.dsn(), "bench", "", ""), "connect");
    TripCount trips(s);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string table = c.getUniqueTableName();
        check(c.executeDDL(c.createTableSQL(table, columns())), "create");
        trips.start();
        state.ResumeTiming();
        upload(s, c, table);
        state.PauseTiming();
        trips.stop();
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
        simodbc::Connection plain;
        check(plain.connect(s.db.dsn(), "bench", ""), SQL_HANDLE_DBC, plain.get(), "connect");
        simodbc::Statement st(plain);
        const std::string text = odbc::InsertSQLHelper(c, table).addColumns(columns()).getText();
        check(st.prepare(text), SQL_HANDLE_STMT, st.get(), "prepare");
        SQLBIGINT id = 0;
        char name[32];
        SQLLEN nameLength = 0;
        double amount = 0;
        SQL_DATE_STRUCT day{};
        SQL_TIMESTAMP_STRUCT stamp{};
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
            std::memcpy(name, n.c_str(), n.size() + 1);
            nameLength = static_cast<SQLLEN>(n.size());
            amount = i * 0.25;
            day = {2019, static_cast<SQLUSMALLINT>(1 + i / 28 % 12),
                   static_cast<SQLUSMALLINT>(1 + i % 28)};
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
    Source& s = source(state.range(0));
    const std::string text = "SELECT * FROM \"" + s.readTable + "\"";
    TripCount trips(s);
    for (auto _ : state) {
        trips.start();
        const int rows = read(s, text);
        trips.stop();
        if (rows != rowCount) {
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
        DataHelper out(nullptr, true);
        int rows = 0;
        for (;;) {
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
            SQLGetData(st.get(), 1, SQL_C_SBIGINT, &id, 0, &ind[0]);
            SQLGetData(st.get(), 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
            SQLGetData(st.get(), 3, SQL_C_DOUBLE, &amount, 0, &ind[2]);
            SQLGetData(st.get(), 4, SQL_C_TYPE_DATE, &day, 0, &ind[3]);
            SQLGetData(st.get(), 5, SQL_C_TYPE_TIMESTAMP, &stamp, 0, &ind[4]);
            out.resetRecord(5);
            out.setInteger(0, id);
            out.setString(1, name);
            out.setReal(2, amount);
            out.setReal(3, day.day);
            out.setReal(4, stamp.second);
            ++rows;
        }
    });
}

void latencies(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(200)->ArgName("latency_us")->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_LayerUpload)->Apply(latencies);
BENCHMARK(BM_PlainUpload)->Apply(latencies);
BENCHMARK(BM_LayerFetch)->Apply(latencies);
BENCHMARK(BM_PlainFetch)->Apply(latencies);

}  // namespace

BENCHMARK_MAIN();
