// "naivebayesapplier": classifies rows with a naive Bayes model stored by the
// naive Bayes builder. The predicted class, and with
// "computeAssignedClassProbabilities" its probability and log-probability,
// read from the probability table that the scoring call writes besides the
// result table (joined as T2 on ID and CLASS).
#pragma once

#include <string>
#include <vector>

#include "frame/applier_design.h"

class NaivebayesApplierPeer : public ScoringApplierPeer {
public:
    NaivebayesApplierPeer(QXContext* context, QXHost* host);

    // The PREDICT_NAIVEBAYES call; the probability table goes in as
    // outtableProb only when probabilities are asked for.
    std::string BuildPredictCall(ScoringRun& run) override;
    std::string BuildPredictCall(CorvaneConnection& conn, const std::string& outTable,
                                 const std::string& probTable, const std::string& inTable,
                                 const std::string& idField);
    // CREATE TABLE of the result table (ID, CLASS) or, with
    // `withProbabilities`, of the probability table (ID, CLASS, PROB, LNPROB).
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& table,
                                    bool withProbabilities);

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;
    // "T1" in both selects, with or without "ExtendDataModel".
    std::string ResultTableAlias() const override;
    void AddResultJoins(ScoringRun& run, odbc::SelectSQLHelper& select) override;
    // The probability table's name is drawn right after the result table's.
    void AfterResultTableNamed(ScoringRun& run) override;
    void GenerationAfterScoring(ScoringRun& run, XMLElement& statement, XMLElement& sql) override;
    void GenerationAppendPostSql(ScoringRun& run, XMLElement& statement) override;
    // Registers the probability table just before the call that makes it.
    unsigned ExecutionBeforeScoring(ScoringRun& run) override;

private:
    bool WithProbabilities() const;

    std::string predictedFieldName;
    std::string probabilityFieldName;
    std::string logProbabilityFieldName;
};
