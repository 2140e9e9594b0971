// "pcabuilder": computes a principal-components model inside the database
// with PCA over the columns of its input.
#pragma once

#include <string>

#include "frame/builder_base.h"

class PCABuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // Composes and runs the PCA call. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                odbc::GarbageCollector& collector);

protected:
    unsigned BuildModel(BuildState& build) override;
};
