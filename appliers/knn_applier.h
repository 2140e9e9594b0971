// "knnapplier": classifies rows with a nearest-neighbour model stored by the
// nearest-neighbour builder. One output, the predicted class; the list
// setting "weights" becomes a class-weights table handed to the scoring call,
// made by inserts on execution and by statements of the SQL-generation
// answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/applier_design.h"

class KNNApplierPeer : public ScoringApplierPeer {
public:
    KNNApplierPeer(QXContext* context, QXHost* host);

    // A weight without SQL text (NaN, infinite) or a class value that does
    // not read as the target's storage is refused (240002) before anything
    // else.
    unsigned GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                              int* status) override;

    std::string BuildPredictCall(ScoringRun& run) override;
    // The PREDICT_KNN call; "weights" only when `weightsTable` is not empty.
    std::string BuildPredictCall(CorvaneConnection& conn, const std::string& outTable,
                                 const std::string& inTable, const std::string& idField,
                                 const std::string& weightsTable);
    // CREATE TABLE of the result table: ID, CLASS.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

    // The entries of "weights" whose weight is not 1.0, in list order.
    void GetClassWeights(std::vector<ZVXML_930::ZVSettings>& entries) const;
    // Execution: makes and fills the class-weights table (registered with the
    // run's collector) and names it in `weightsTable`; without entries
    // nothing. 0, 1 or 12.
    unsigned CreateWeightsTable(CorvaneConnection& conn, std::string& weightsTable);
    // SQL generation: the statements that make and fill the class-weights
    // table, added to `preSql`; its name, or empty without entries.
    std::string GenerateWeightsTableSQL(CorvaneConnection& conn, XMLElement& preSql);

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;
    void GenerationBeforeScoring(ScoringRun& run, XMLElement& statement, XMLElement& sql) override;
    void GenerationAppendPostSql(ScoringRun& run, XMLElement& statement) override;
    unsigned ExecutionBeforeScoring(ScoringRun& run) override;

private:
    std::uint32_t TargetStorage() const;
    // 0, or 1 after 240002 for the first entry the SQL text cannot carry
    // (`generation`) or whose class does not read as the target's storage.
    unsigned CheckWeights(bool generation);

    std::string predictedFieldName;
    const std::uint32_t classColumnWidth = 256;
};
