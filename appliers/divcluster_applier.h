// Scores data with a divisive-clustering model stored by the divisive-clustering builder: two
// output fields, the number of the node reached (a leaf, or a node of the level asked for) and
// the distance to its centre.
#pragma once

#include <string>

#include "appliers/cluster_applier.h"

class DivClusterApplierPeer : public ClusterApplierPeer {
public:
    DivClusterApplierPeer(QXContext* context, QXHost* host);

    // The PREDICT_DIVCLUSTER call, "crv.." on both kinds; distance and level always, as the
    // settings hold them.
    std::string BuildPredictCall(ScoringRun& run) override;
};
