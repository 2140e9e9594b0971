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

#include <string>
#include <vector>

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
};

// A bool setting as a procedure parameter.
inline const char* SwitchText(bool value) {
    return value ? "TRUE" : "FALSE";
}
