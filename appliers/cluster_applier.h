// The shape the clustering appliers share: two output fields, the number of the cluster a row
// is assigned to and its distance to that cluster's centre, read from a result table of the key,
// CLUSTER_ID and DISTANCE. Each applier names its fields and composes its scoring call.
#pragma once

#include <string>
#include <vector>

#include "frame/applier_design.h"

class ClusterApplierPeer : public ScoringApplierPeer {
public:
    // The output fields are named from `clusterPrefix` and `distancePrefix` with `label`.
    ClusterApplierPeer(QXContext* context, QXHost* host, const char* clusterPrefix,
                       const char* distancePrefix, const char* label);

    // CREATE TABLE of the result table: the key, CLUSTER_ID and, where the package writes it,
    // DISTANCE.
    std::string BuildOutputTableSQL(CorvaneConnection& conn, const std::string& outTable) override;

protected:
    void FormOutputNames(int scoringGroup) override;
    std::vector<OutputField> DataModelFields() const override;
    // CLUSTER_ID and DISTANCE; without a distance column the generated statement carries NULL
    // under the distance field's alias and the execution select leaves it out (so the field
    // reads as null).
    std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const override;
    std::vector<std::string> RememberedOutputs() const override;
    // Whether the scoring procedure writes DISTANCE on this connection. Default: yes.
    virtual bool HasDistanceColumn(const CorvaneConnection& conn) const;
    // The scoring call `procedure` (named by `naming`) with the parameters every clustering
    // applier passes first: model, intable, outtable, id.
    odbc::StoredProcedureSQLHelper PredictCall(ScoringRun& run, const char* procedure,
                                               CorvaneConnection::Naming naming) const;

    std::string clusterFieldName;   // output field of the cluster number
    std::string distanceFieldName;  // output field of the distance

private:
    const char* clusterPrefix;
    const char* distancePrefix;
    const char* label;
};
