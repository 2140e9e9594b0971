// State of one build, handed to the variation points of the build sequence
// (CorvaneBuilderPeer::RunBuildSequence), and the value forms of build
// procedure parameters.
//
// The sequence, in order; a step that answers non-zero ends the build:
//   keep the progress channel; save the input data model; get the connection
//   data; register as SQL logger; connect; poll cancel; CheckConnection;
//   make the collector; build the column list; AdjustColumnList; BringInput;
//   BeforeModelDrop; drop an existing model; BuildModel.
// The collector drops everything registered with it when the build ends,
// whatever the outcome.
//
// Host-layer exceptions raised during a build (a record the host cannot
// deliver, a document that does not parse) end the build with 1 and one
// collected error (CorvanePeer::CollectException).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "frame/procedure_text.h"
#include "odbc/odbc.h"
#include "qx_host.h"

struct BuildState {
    BuildState(QXIterator* input, int* status, odbc::GarbageCollector& collector)
        : input(input), status(status), collector(collector) {}

    QXIterator* input;  // the host's records (may be null)
    int* status;        // the status word of the running export
    odbc::GarbageCollector& collector;
    std::vector<odbc::ColumnInfo> columns;  // the column list
    std::string inputTable;                 // the uploaded table or the input view

    // Further tables and views of this build by role ("weights", "pruning",
    // "out", ...): drawn by one hook, read by a later one, gone with the
    // state, so no name outlives its build. Registering each with the
    // collector just before the statement that creates it stays the
    // drawer's task.
    std::map<std::string, std::string> tables;
    // A fresh table name for `role` (a view name with `view`), kept in
    // `tables` and answered.
    const std::string& DrawName(odbc::Connection& connection, const std::string& role,
                                bool view = false) {
        std::string& name = tables[role];
        name = view ? connection.getUniqueViewName() : connection.getUniqueTableName();
        return name;
    }
    // The name drawn for `role`, or empty when none was.
    std::string Table(const std::string& role) const {
        const auto found = tables.find(role);
        return found != tables.end() ? found->second : std::string();
    }
};
