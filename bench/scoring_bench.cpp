// Scoring on execution: 100,000 records uploaded into the simulator, scored
// with a linear-regression model, and every result record read back through
// the host's record protocol (nextRecord and getRecordValue per column).
//
// Counters: rows per second, and round trips to the database per 1,000 rows,
// for the execution step (the upload dominates it) and for reading the
// result. Argument: the simulator's latency per round trip in microseconds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;

namespace {

constexpr std::size_t kRows = 100000;
constexpr std::size_t kTrainingRows = 2000;

// Builds the same rows on each call, in the field order of InputModel. The target is linear in x1
// and x2 plus a small term of 0 to 0.04, so a linear model fits closely but not exactly. For i =
// 7: x1 = 1, x2 = 217 % 53 = 5, y = 1.5 + 2 - 1.25 + 0.02 = 2.27, with CUSTNO 8.
std::vector<Row> MakeRows(std::size_t count) {
    std::vector<Row> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x1 = static_cast<double>(i % 97) / 7.0;
        const auto x2 = static_cast<std::int64_t>((i * 31) % 53);
        const double y =
            1.5 + 2.0 * x1 - 0.25 * static_cast<double>(x2) + static_cast<double>(i % 5) / 100.0;
        rows.push_back({static_cast<std::int64_t>(i + 1), x1, x2, y});
    }
    return rows;
}

DataModel InputModel() {
    return DataModel()
        .field("CUSTNO", "integer", "continuous")
        .field("x1", "real", "continuous")
        .field("x2", "integer", "continuous")
        .field("y", "real", "continuous");
}

// One simulator data source per latency, with its model, made once.
struct Setup {
    // Trains the model through the builder component and leaves it in the database under
    // "bench_lr", the name the applier asks for. A failure throws with the builder's messages, as
    // there would be nothing to score with.
    explicit Setup(std::int64_t latencyUs)
        : dsn("SCOREBENCH" + std::to_string(latencyUs)),
          db(sim::SimDatabase::create(dsn, sim::Kind::Corvane, sim::SimVersion("3.0.2"),
                                      sim::SimOptions{latencyUs, "", true})) {
        db.control().setLogging(false);
        TestComponent builder(host);
        builder.setParameters(Settings()
                                  .setBool("moveDatatoConnection", true)
                                  .nested("DBDescriptor", Descriptor())
                                  .set("tableName", "bench_lr")
                                  .set("TargetField", "y")
                                  .set("IDField", "CUSTNO")
                                  .list("InputFieldList", {"x1", "x2"})
                                  .setBool("includeIntercept", true));
        builder.setInputDataModel(InputModel());
        builder.setRecords(MakeRows(kTrainingRows));
        // Each step runs only if the one before returned 0, so the messages in the exception come
        // from the first step that failed.
        if (builder.create("lineregressionbuilder").result != 0 ||
            builder.configure().result != 0 || builder.beginExecution().result != 0) {
            throw std::runtime_error("the model could not be built: " +
                                     describe(builder.getMessages().messages));
        }
        builder.endExecution();
    }

    // Used by the builder and the applier alike, so both reach the same data source.
    Settings Descriptor() const {
        return Settings().set("datasourceName", dsn).set("userName", "bench").set("password", "");
    }

    TestHost host;
    // Has to stay declared before db: members are initialised in declaration order, and db is
    // created from this name.
    std::string dsn;
    sim::SimDatabase db;
};

Setup& SetupFor(std::int64_t latencyUs) {
    static std::map<std::int64_t, std::unique_ptr<Setup>> setups;
    // A reference to the map's entry. If the constructor throws, the entry stays null and the next
    // call tries again.
    auto& setup = setups[latencyUs];
    if (!setup) {
        setup = std::make_unique<Setup>(latencyUs);
    }
    return *setup;
}

void BM_ScoreOnExecution(benchmark::State& state) {
    Setup& setup = SetupFor(state.range(0));
    // Made once and shared by both latencies, outside the timed loop.
    static const std::vector<Row> rows = MakeRows(kRows);

    TestComponent applier(setup.host);
    applier.setParameters(Settings()
                              .setBool("moveDatatoConnection", true)
                              .nested("DBDescriptor", setup.Descriptor())
                              .set("tableName", "bench_lr")
                              .set("TargetField", "y")
                              .set("IDField", "CUSTNO")
                              .set("IDStorage", "integer")
                              .list("InputFieldList", {"x1", "x2"}));
    applier.setInputDataModel(InputModel());
    applier.setRecords(rows);
    // The applier is created and configured once; the iterations repeat only execution, reading
    // and endExecution.
    if (applier.create("lineregressionapplier").result != 0 || applier.configure().result != 0) {
        state.SkipWithError("the applier could not be made");
        return;
    }
    const std::size_t columns = 2;

    std::uint64_t executeTrips = 0;
    std::uint64_t fetchTrips = 0;
    std::size_t delivered = 0;
    for (auto _ : state) {
        // With the counter back at zero, its value after beginExecution is the cost of the
        // execution step alone, and the growth after that belongs to reading.
        setup.db.control().resetRoundTrips();
        if (applier.beginExecution().result != 0) {
            state.SkipWithError(describe(applier.getMessages().messages).c_str());
            return;
        }
        const std::uint64_t afterExecute = setup.db.control().roundTrips();
        std::size_t read = 0;
        // Any result other than 0 ends the loop, an error as well as the end of the data. The row
        // count check further down tells the two apart.
        while (applier.nextRecord().result == 0) {
            for (std::size_t c = 0; c < columns; ++c) {
                benchmark::DoNotOptimize(applier.getRecordValue(c));
            }
            ++read;
        }
        fetchTrips += setup.db.control().roundTrips() - afterExecute;
        executeTrips += afterExecute;
        delivered += read;
        // Part of the measured time, but its round trips are in neither counter, because both were
        // read before it.
        applier.endExecution();
        if (read != kRows) {
            state.SkipWithError("not every row came back");
            return;
        }
    }
    // The rows of all iterations together: 3 iterations give 300000, so 600 trips would show as 2
    // per 1,000 rows.
    const double perThousand = 1000.0 / static_cast<double>(delivered);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["execute_trips_per_1000"] = static_cast<double>(executeTrips) * perThousand;
    state.counters["fetch_trips_per_1000"] = static_cast<double>(fetchTrips) * perThousand;
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}

// The iteration count is fixed at 3, so the library does not repeat the whole scoring to find one.
BENCHMARK(BM_ScoreOnExecution)
    ->ArgName("latency_us")
    ->Arg(0)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
