// "regtreeapplier": scores data with a regression tree stored by the
// regression-tree builder: the predicted value and, with the setting
// "computeVariance", the variance of the prediction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/applier_design.h"

class RegtreeApplierPeer : public ScoringApplierPeer {
public:
    RegtreeApplierPeer(QXContext* context, QXHost* host);

    // PREDICT_REGTREE: model, intable, id, outtable, var.
    std::string BuildPredictCall(ScoringRun& run) override;
    // The result table: ID, CLASS and, with the switch, VAR.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;

private:
    // The switch, read anew at each use.
    bool Variance() const;
    // The storage code of a storage setting's text.
    std::uint32_t Storage(const std::string& key) const;

    std::string predictedFieldName;  // output field of the predicted value
    std::string varianceFieldName;   // output field of its variance
};
