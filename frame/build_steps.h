// Steps shared by the tree and clustering builders' procedure calls: the
// "statistics" parameter by the package's two rules, and the SPLIT_DATA call
// that splits a table into a growing and a pruning part.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "frame/corvane_connection.h"
#include "odbc/odbc.h"

class CorvanePeer;

// Adds "statistics" to `call`, the setting's text `statistics` by two rules:
//   A, on a Corvane package of at least `gateVersion`: as given, also empty;
//      "values" is not offered there: warning `valuesWarning` [""] and "all";
//   B, on the Lomba kind: as given; "values" becomes "values:<valuesN>".
// Rule A never applies on the Lomba kind, so the parameter is passed at most
// once; neither rule: no parameter.
void AddStatistics(CorvanePeer& peer, const CorvaneConnection& conn,
                   odbc::StoredProcedureSQLHelper& call, const std::string& statistics,
                   std::int64_t valuesN, double gateVersion, int valuesWarning);

// The order in which a builder names the split's two output tables.
enum class SplitOrder {
    TrainFirst,  // traintable, then testtable
    TestFirst,   // testtable, then traintable
};

// The parts of a split: the package's "testtable" (grown on) and
// "traintable" (pruned with, the given fraction of the rows).
struct SplitTables {
    std::string testTable;
    std::string trainTable;
};

// SPLIT_DATA of `intable` by `idColumn` (a column name, column-quoted here)
// into `parts` with `fraction` and, when given, `seed`. Both parts are
// registered with `collector` as tables (testtable first) just before the
// call. Failure: 114 and 100, result 1. Warnings go to `warn`. 0 or 1; the
// caller polls the cancel flag.
unsigned RunSplitData(CorvanePeer& peer, CorvaneConnection& conn,
                      odbc::GarbageCollector& collector, const std::string& intable,
                      const std::string& idColumn, const SplitTables& parts, double fraction,
                      std::optional<double> seed, SplitOrder order,
                      const std::function<void(const odbc::Diagnostic&)>& warn);
