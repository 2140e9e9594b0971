// "twostepbuilder": trains a two-step clustering model inside the database with TWOSTEP (package
// 3.0 and on, or the Lomba kind) and hands the host its PMML, or the cluster summary when the
// export fails, as "modelFile".
#pragma once

#include <string>

#include "builders/cluster_builder.h"

class TwostepBuilderPeer : public ClusterBuilderPeer {
public:
    using ClusterBuilderPeer::ClusterBuilderPeer;

    // Composes and runs the TWOSTEP call, into `outTable` on the Corvane kind; `outTable` is
    // registered with `collector` just before the call on both kinds. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                odbc::GarbageCollector& collector) override;

protected:
    // On the Corvane kind a package without a known version of at least 3.0 has no TWOSTEP:
    // 124 ["3.0", version text] and 1, before anything is created.
    unsigned CheckConnection(int* status) override;
    // The export, whatever the package version.
    unsigned EndStep(CorvaneConnection& conn, int* status) override;
};
