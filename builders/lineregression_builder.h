// "lineregressionbuilder": trains a linear regression inside the database
// with LINEAR_REGRESSION; string-typed columns go to it as nominal columns.
#pragma once

#include <string>
#include <vector>

#include "frame/builder_base.h"

class LineregressionBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // The string-typed columns, column-quoted, in list order, joined by ";".
    static std::string MakeNominalColumnList(CorvaneConnection& conn,
                                             std::vector<odbc::ColumnInfo> columns);
    // Composes and runs the LINEAR_REGRESSION call. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                const std::string& nominalColumns);

protected:
    unsigned BuildModel(BuildState& build) override;
};
