// The shape the clustering builders share: the common build sequence, an output table of the
// build procedure (drawn after the model drop, registered just before the call), the randseed
// rule, and the model description that K-means and two-step hand over ("modelFile": the PMML
// or the cluster summary).
#pragma once

#include <string>

#include "frame/builder_base.h"

class ClusterBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // Composes and runs the family's build call on `inputTable` (RunClusterCall). 0, 1 or 12.
    virtual unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                        odbc::GarbageCollector& collector) = 0;
    unsigned ExportModelPMML(CorvaneConnection& conn, int* status);
    unsigned WriteClusterSummary(CorvaneConnection& conn, int* status);

protected:
    // Draws `outTable`, runs CallBuildProcedure and, when it succeeded, EndStep.
    unsigned BuildModel(BuildState& build) override;
    // What follows a successful call. Default: nothing (0).
    virtual unsigned EndStep(CorvaneConnection& conn, int* status);

    // "randseed": "randomSeed" as the setting holds it with "replicateResult", else 12345.
    void AddRandomSeed(odbc::StoredProcedureSQLHelper& call) const;
    // Registers `outTable` as a table with `collector`, then runs the call.
    unsigned RunClusterCall(CorvaneConnection& conn, odbc::GarbageCollector& collector,
                            const odbc::StoredProcedureSQLHelper& call);

    std::string outTable;  // the build procedure's output table, drawn after the model drop
};
