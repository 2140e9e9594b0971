// Scores data with a K-means model stored by the K-means builder: two output fields, the
// number of the nearest cluster and the distance to its centre.
#pragma once

#include <string>
#include <vector>

#include "frame/applier_design.h"

class KMeansApplierPeer : public ScoringApplierPeer {
public:
    KMeansApplierPeer(QXContext* context, QXHost* host);

    // The PREDICT_KMEANS call; the distance is passed to the old package only, and a distance
    // given on the Lomba kind is dropped with warning 125.
    std::string BuildPredictCall(ScoringRun& run) override;
    // CREATE TABLE of the result table: ID, CLUSTER_ID, DISTANCE.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;

private:
    std::string clusterFieldName;   // output field of the cluster number
    std::string distanceFieldName;  // output field of the distance
};
