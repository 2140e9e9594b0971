// The model description of the clustering builders: the model's PMML from the export select or,
// in its place, a plain-text summary of the cluster sizes and mean distances. Each clustering
// builder calls these from thin members of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/corvane_connection.h"

class CorvaneBuilderPeer;

namespace clustering {

// The summary of the model "tableName" and the build's output table `outTable` (CLUSTER_ID,
// DISTANCE per training record), written as container "modelFile". The cluster sizes come from
// the model's cluster table: "<model>" (CLUSTER_ID, CLUSTER_SIZE) without a version row,
// "CRV_META_<model>_CLUSTERS" with one, "<model>_CLUSTERS" on the Lomba kind (CLUSTERID, SIZE).
// A failing totals or per-cluster query is reported as warning 116 naming the query and leaves
// its lines out ("NULL" totals, no cluster lines). 0 or the container write's result; 1 after
// 107 and 100 when a value cannot be read or is NULL.
unsigned WriteClusterSummary(CorvaneBuilderPeer& peer, CorvaneConnection& conn, int* status,
                             const std::string& outTable);

// The export select ("select", lower case, on both kinds) written as "modelFile"; when it fails,
// the summary above instead, whose result is answered.
unsigned ExportModelPMML(CorvaneBuilderPeer& peer, CorvaneConnection& conn, int* status,
                         const std::string& outTable);

// The summary text from the totals and the per-cluster rows; numbers ignore the locale.
struct ClusterLine {
    std::int64_t id = 0;
    std::int64_t size = 0;
    double meanDistance = 0.0;
};
std::string SummaryText(std::int64_t min, std::int64_t max, std::int64_t sum,
                        const std::vector<ClusterLine>& clusters);

}  // namespace clustering
