// "kmeansbuilder": trains a K-means model inside the database with KMEANS and hands the host its
// PMML, or the cluster summary where the package cannot export it, as "modelFile".
#pragma once

#include <string>

#include "builders/cluster_builder.h"

class KMeansBuilderPeer : public ClusterBuilderPeer {
public:
    using ClusterBuilderPeer::ClusterBuilderPeer;

    // Composes and runs the KMEANS call into `outTable`, registered with `collector` just
    // before the call. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                odbc::GarbageCollector& collector) override;

protected:
    // From package 3.0 (and on the Lomba kind) the export, else the summary.
    unsigned EndStep(CorvaneConnection& conn, int* status) override;
};
