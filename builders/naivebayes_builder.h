// "naivebayesbuilder": trains a naive Bayes classifier inside the database
// with NAIVEBAYES and reads the model back as PMML into "modelFile".
#pragma once

#include <string>

#include "frame/builder_base.h"

class NaivebayesBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // Composes and runs the NAIVEBAYES call. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable);
    // The PMML of the model into container "modelFile": PMML_NAIVEBAYES on
    // the old package, else PMML_MODEL. 0 (also after warning 117) or the
    // container write's result.
    unsigned FetchModelPMML(CorvaneConnection& conn, odbc::GarbageCollector& collector,
                            int* status);

protected:
    unsigned BuildModel(BuildState& build) override;
};
