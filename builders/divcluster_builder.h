// "divclusterbuilder": trains a divisive (top-down) clustering model inside the database with
// DIVCLUSTER. The model stays in the database for the divisive-clustering applier; the host
// gets no model text.
#pragma once

#include <string>
#include <vector>

#include "builders/cluster_builder.h"

class DivClusterBuilderPeer : public ClusterBuilderPeer {
public:
    using ClusterBuilderPeer::ClusterBuilderPeer;

    // The input view `viewName` over the input's SQL, a view on both kinds: the input's
    // post-statements registered, its pre-statements run, the training partition selected and
    // `columns` under their field names. 0, or 1 after 104 (or 112 for a column without
    // binding, before any pre-statement runs).
    virtual unsigned CreateInputView(CorvaneConnection& conn, odbc::GarbageCollector& collector,
                                     const std::vector<odbc::ColumnInfo>& columns,
                                     const std::string& viewName);

    // Composes and runs the DIVCLUSTER call into `outTable`, registered with `collector` just
    // before the call. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                odbc::GarbageCollector& collector) override;

protected:
    // Records are uploaded; the input's SQL goes through CreateInputView.
    unsigned BringInput(BuildState& build) override;
};
