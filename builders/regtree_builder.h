// "regtreebuilder": trains a regression tree inside the database with
// GROW_REGTREE and PRUNE_REGTREE. The pruning rows are split off the training
// data, taken from another table, or are the training data themselves; the
// host receives the printed model or its PMML export as "modelFile".
#pragma once

#include <string>
#include <vector>

#include "frame/builder_base.h"

class RegtreeBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // The pruning table by "pruningMethod"; a split replaces `inputTable` by
    // its growing part. 0; 1 after 114; 12.
    unsigned PreparePruningTables(CorvaneConnection& conn, std::string& inputTable,
                                  std::string& pruningTable, odbc::GarbageCollector& collector,
                                  const std::vector<odbc::ColumnInfo>& columns);
    // GROW_REGTREE and PRUNE_REGTREE. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable);
    unsigned CallPruneProcedure(CorvaneConnection& conn, const std::string& pruningTable);

    // The model's description for the host.
    unsigned WriteModelText(CorvaneConnection& conn, int* status);
    unsigned ExportModelPMML(CorvaneConnection& conn, int* status);

protected:
    unsigned BuildModel(BuildState& build) override;
};
