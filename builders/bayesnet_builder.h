// "bayesnetbuilder": learns a Bayesian network inside the database with
// TBNet_Grow over the columns of its input; a leading ID column is dropped.
#pragma once

#include <string>
#include <vector>

#include "frame/builder_base.h"

class BayesnetBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // Composes and runs the TBNet_Grow call over `columns`. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                const std::vector<odbc::ColumnInfo>& columns);

protected:
    // Removes the first column when it is named exactly like "IDField".
    unsigned AdjustColumnList(BuildState& build) override;
    unsigned BuildModel(BuildState& build) override;
};
