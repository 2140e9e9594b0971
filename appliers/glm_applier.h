// Scores data with a generalized linear model stored by the GLM builder: one
// output field, the prediction, in the result column PRED; the result table's
// key column is named like the input's key field; the scoring input made
// during SQL generation is a table on the Lomba kind and a view on Corvane.
#pragma once

#include <string>
#include <vector>

#include "frame/applier_design.h"

class GLMApplierPeer : public ScoringApplierPeer {
public:
    GLMApplierPeer(QXContext* context, QXHost* host);

    // The name of the prediction column of the result table.
    static const std::string kPredictionColumn;  // "PRED"

    // PREDICT_GLM (model, intable, id, outtable).
    std::string BuildPredictCall(ScoringRun& run) override;
    // CREATE TABLE of the result table: the key field ("IDStorage"), PRED
    // ("TargetStorage").
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    // "IDField" on both kinds.
    std::string KeyColumn(const CorvaneConnection& conn) const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;
    // A view on the Corvane kind, a table on Lomba.
    InputForm InputObjectForm(const CorvaneConnection& conn) const override;

private:
    std::string predictedFieldName;  // output field of the prediction
};
