// "kmeansbuilder": trains a K-means model inside the database with KMEANS and hands the host its
// PMML, or the cluster summary where the package cannot export it, as "modelFile".
#pragma once

#include <string>

#include "frame/builder_base.h"

class KMeansBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // Composes and runs the KMEANS call into `outTable`, registered with `collector` just
    // before the call. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                odbc::GarbageCollector& collector);
    unsigned ExportModelPMML(CorvaneConnection& conn, int* status);
    unsigned WriteClusterSummary(CorvaneConnection& conn, int* status);

protected:
    unsigned BuildModel(BuildState& build) override;

private:
    std::string outTable;  // the build procedure's output table, drawn after the model drop
};
