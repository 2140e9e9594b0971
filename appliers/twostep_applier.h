// Scores data with a two-step clustering model stored by the two-step builder: two output
// fields, the number of the nearest cluster and the distance to its centre. The Lomba package
// answers the cluster only: its result table is keyed by the "IDField" name, and the distance
// field stays empty there.
#pragma once

#include <string>

#include "appliers/cluster_applier.h"

class TwostepApplierPeer : public ClusterApplierPeer {
public:
    TwostepApplierPeer(QXContext* context, QXHost* host);

    // The PREDICT_TWOSTEP call: model, intable, outtable, id.
    std::string BuildPredictCall(ScoringRun& run) override;

protected:
    // "ID"; on the Lomba kind the "IDField" text.
    std::string KeyColumn(const CorvaneConnection& conn) const override;
    // Not on the Lomba kind.
    bool HasDistanceColumn(const CorvaneConnection& conn) const override;
    // A view; a table on the Lomba kind.
    InputForm InputObjectForm(const CorvaneConnection& conn) const override;
};
