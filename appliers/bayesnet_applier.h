// Predicts the target field with a Bayesian network stored by the
// Bayesian-network builder: one output field, the most probable state.
#pragma once

#include <string>
#include <vector>

#include "frame/applier_design.h"

class BayesnetApplierPeer : public ScoringApplierPeer {
public:
    BayesnetApplierPeer(QXContext* context, QXHost* host);

    // The TBNet_Apply call that scores the run's input object into its
    // result table.
    std::string BuildPredictCall(ScoringRun& run) override;
    // CREATE TABLE of the result table: the key named like "IDField", then
    // the prediction column (ResultColumnName for `conn`).
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

    // The prediction column for the connection in use: the target field
    // followed by "_pred" on the old package, by "_PRED" otherwise.
    std::string ResultColumnName(const CorvaneConnection& conn) const;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    // The key column is named like "IDField".
    std::string KeyColumn(const CorvaneConnection& conn) const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;

private:
    std::string predictedFieldName;  // output field of the prediction
};
