// Scores data with a K-means model stored by the K-means builder: two output fields, the
// number of the nearest cluster and the distance to its centre.
#pragma once

#include <string>

#include "appliers/cluster_applier.h"

class KMeansApplierPeer : public ClusterApplierPeer {
public:
    KMeansApplierPeer(QXContext* context, QXHost* host);

    // The PREDICT_KMEANS call; the distance is passed to the old package only, and a distance
    // given on the Lomba kind is dropped with warning 125.
    std::string BuildPredictCall(ScoringRun& run) override;
};
