// Scores data with a divisive-clustering model stored by the divisive-clustering builder: two
// output fields, the number of the node reached (a leaf, or a node of the level asked for) and
// the distance to its centre.
#pragma once

#include <string>
#include <vector>

#include "frame/applier_design.h"

class DivClusterApplierPeer : public ScoringApplierPeer {
public:
    DivClusterApplierPeer(QXContext* context, QXHost* host);

    // The PREDICT_DIVCLUSTER call, "crv.." on both kinds; distance and level always, as the
    // settings hold them.
    std::string BuildPredictCall(ScoringRun& run) override;
    // CREATE TABLE of the result table: ID, CLUSTER_ID, DISTANCE.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;

private:
    std::string clusterFieldName;   // output field of the node number
    std::string distanceFieldName;  // output field of the distance
};
