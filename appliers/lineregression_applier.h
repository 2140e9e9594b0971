// Scores data with a linear-regression model stored by the linear-regression
// builder: one output field, the predicted value of the target field.
#pragma once

#include <string>
#include <vector>

#include "frame/applier_design.h"

class LineregressionApplierPeer : public ScoringApplierPeer {
public:
    LineregressionApplierPeer(QXContext* context, QXHost* host);

    // The PREDICT_LINEAR_REGRESSION call that scores the run's input object
    // into its result table.
    std::string BuildPredictCall(ScoringRun& run) override;
    // CREATE TABLE of the result table: the key, then the prediction column
    // named like the target field.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    // "ID" on the Corvane kind, the key field's name on the Lomba kind.
    std::string KeyColumn(const CorvaneConnection& conn) const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;

private:
    std::string predictedFieldName;  // output field of the prediction
    std::string targetFieldName;     // prediction column of the result table
};
