// Scores data with a two-step clustering model stored by the two-step builder: two output
// fields, the number of the nearest cluster and the distance to its centre. The Lomba package
// answers the cluster only: its result table is keyed by the "IDField" name, and the distance
// field stays empty there.
#pragma once

#include <string>
#include <vector>

#include "frame/applier_design.h"

class TwostepApplierPeer : public ScoringApplierPeer {
public:
    TwostepApplierPeer(QXContext* context, QXHost* host);

    // The PREDICT_TWOSTEP call: model, intable, outtable, id.
    std::string BuildPredictCall(ScoringRun& run) override;
    // CREATE TABLE of the result table: ID, CLUSTER_ID, DISTANCE; on the Lomba kind the key
    // named by "IDField" and CLUSTER_ID.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    std::string KeyColumn(const CorvaneConnection& conn) const override;
    // CLUSTER_ID and DISTANCE; on the Lomba kind CLUSTER_ID, and NULL for the distance in the
    // generated statement.
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;
    // A view; a table on the Lomba kind.
    InputForm InputObjectForm(const CorvaneConnection& conn) const override;

private:
    std::string clusterFieldName;   // output field of the cluster number
    std::string distanceFieldName;  // output field of the distance
};
