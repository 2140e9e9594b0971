// "knnbuilder": stores a nearest-neighbour model inside the database with
// KNN; the host gets nothing beyond the input data model.
#pragma once

#include <string>

#include "frame/builder_base.h"

class KNNBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // Composes and runs the KNN call; maxsize and randseed on the Lomba kind
    // only. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable);

protected:
    unsigned BuildModel(BuildState& build) override;
};
