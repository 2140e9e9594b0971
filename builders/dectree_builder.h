// "dectreebuilder": trains a classification tree inside the database with
// GROW_DECTREE and PRUNE_DECTREE. Classes and records may carry weights (a
// table handed to both procedures), the pruning rows may be split off the
// training data, and the host receives the printed model or its PMML export
// as "modelFile" and the model's PMML as "pmml".
#pragma once

#include <string>
#include <vector>

#include "frame/builder_base.h"
#include "zvsettings.h"

class DectreeBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // The kept entries of "weights", in list order.
    void GetClassWeights(std::vector<ZVXML_930::ZVSettings>& entries) const;
    // Makes and fills the class-weights table and sets `weightsTable` to it;
    // nothing without kept entries. 0; 1 after 105; 12.
    unsigned CreateWeightsTable(CorvaneConnection& conn, std::string& weightsTable,
                                const odbc::ColumnInfo& targetColumn,
                                odbc::GarbageCollector& collector);
    // Uploads the training records into a new input table and the combined
    // weight of every record whose weight is not 1.0 into a new
    // record-weights table (ID, WEIGHT). 0; 1 after 105 or 103; 102 and the
    // read's result; 12.
    unsigned UploadRecordsWithWeights(CorvaneConnection& conn, std::string& inputTable,
                                      const odbc::ColumnInfo& weightColumn,
                                      std::string& weightsTable,
                                      const std::vector<ZVXML_930::ZVSettings>& classWeights,
                                      odbc::GarbageCollector& collector,
                                      const std::vector<odbc::ColumnInfo>& columns,
                                      QXIterator* input);
    // The CREATE text of the record-weights object over the input's SQL (or
    // the snapshot table when one is given). On entry `weightsTable` names
    // the class-weights table (empty without class weights); on return the
    // new object.
    std::string BuildRecordWeightsSQL(CorvaneConnection& conn, std::string& weightsTable,
                                      const odbc::ColumnInfo& idColumn,
                                      const std::string& weightField,
                                      const odbc::ColumnInfo& targetColumn, bool haveClassWeights,
                                      const std::string& snapshotTable);
    // The pruning data by "pruningMethod". 0; 1 after 114; 12.
    unsigned PreparePruningTables(CorvaneConnection& conn, std::string& inputTable,
                                  std::string& weightsTable, std::string& pruningTable,
                                  std::string& pruningWeightsTable,
                                  odbc::GarbageCollector& collector,
                                  const std::vector<odbc::ColumnInfo>& columns);
    // GROW_DECTREE and PRUNE_DECTREE. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                const std::string& weightsTable);
    unsigned CallPruneProcedure(CorvaneConnection& conn, const std::string& pruningTable,
                                const std::string& pruningWeightsTable);

    // The model's description for the host.
    unsigned WriteModelText(CorvaneConnection& conn, int* status);
    unsigned ExportModelPMML(CorvaneConnection& conn, int* status);
    unsigned FetchModelPMML(CorvaneConnection& conn, const odbc::ColumnInfo& targetColumn,
                            odbc::GarbageCollector& collector, int* status);

protected:
    unsigned AdjustColumnList(BuildState& build) override;
    unsigned BringInput(BuildState& build) override;
    unsigned BeforeModelDrop(BuildState& build) override;
    unsigned BuildModel(BuildState& build) override;
};
