// "dectreeapplier": scores data with a decision tree stored by the
// decision-tree builder: the predicted class and, with the setting
// "computeAssignedClassProbabilities", the probability of that class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/applier_design.h"

class DectreeApplierPeer : public ScoringApplierPeer {
public:
    DectreeApplierPeer(QXContext* context, QXHost* host);

    // PREDICT_DECTREE: model, intable, id, outtable, prob.
    std::string BuildPredictCall(ScoringRun& run) override;
    // The result table: ID, CLASS and, with the switch, PROB.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;
    // A view only on the Corvane kind with "useDeterministicData", else a table.
    InputForm InputObjectForm(const CorvaneConnection& conn) const override;

private:
    // The switch, read anew at each use.
    bool Probabilities() const;
    // The storage code of a storage setting's text.
    std::uint32_t Storage(const std::string& key) const;

    std::string predictedFieldName;    // output field of the predicted class
    std::string probabilityFieldName;  // output field of its probability
};
