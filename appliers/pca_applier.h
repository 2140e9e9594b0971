// "pcaapplier": projects rows onto the principal components of a model
// stored by the principal-components builder. One output field per
// component, PC1 to PCn of the result, named from the model name and the
// component number wherever they are needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/applier_design.h"

class PCAApplierPeer : public ScoringApplierPeer {
public:
    PCAApplierPeer(QXContext* context, QXHost* host);

    // A "pcNumber" above kMaxComponents is refused before anything else
    // (1 after 240002 ["pcNumber", value]); otherwise as the design says.
    unsigned GetDataModel(int index, char* buffer, std::size_t size, std::size_t* needed,
                          int* status) override;
    unsigned GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                              int* status) override;
    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // The PROJECT_PCA call that projects the run's input object into its
    // result table.
    std::string BuildPredictCall(ScoringRun& run) override;
    // CREATE TABLE of the result table: ID, then PC1 to PCn.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

    // modelName, "-", the component number.
    std::string MakeComponentName(int component) const;
    // PC1 to PCn of `tableAlias` (none when empty), each named by the column
    // of the last binding whose field is the component's output name, else
    // by that output name.
    void AddComponentColumns(odbc::SelectSQLHelper& select, const std::string& tableAlias,
                             const XMLElement* bindings) const;

    // Far beyond any real model: a larger "pcNumber" would only grow the
    // data model and the selects until memory runs out.
    static constexpr std::int32_t kMaxComponents = 100000;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;
    void BuildFinalSelect(ScoringRun& run, XMLElement& bindings,
                          odbc::SelectSQLHelper& select) override;
    void BuildResultSelect(ScoringRun& run, const std::vector<odbc::ColumnInfo>& uploaded,
                           odbc::SelectSQLHelper& select) override;

private:
    std::string OutputName(int component) const;
    // 0, or 1 after 240002 when "pcNumber" is above kMaxComponents.
    unsigned RefuseTooManyComponents();

    std::int32_t componentCount = 0;  // "pcNumber"
    std::int32_t scoringGroup = 0;    // "ScoringGroup"
    std::string modelName;            // "tableName"
    std::string fieldPrefix;          // "$F"
};
