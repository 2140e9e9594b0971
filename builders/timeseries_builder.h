// "timeseriesbuilder": models a target field over a time field, per series of
// a by field when one is given, with crv..TIMESERIES. The procedure keeps the
// forecasts (and interpolated values) with the model, where the time-series
// applier reads them; nothing is read back here.
#pragma once

#include <string>

#include "frame/builder_base.h"

class TimeseriesBuilderPeer : public CorvaneBuilderPeer {
public:
    // The builder base with the host interface of qx_initialise; no ID field
    // in the column list, "TimeField" and "ByField" after the input fields.
    explicit TimeseriesBuilderPeer(QXContext* context);

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // Composes and runs the TIMESERIES call over `inputTable` (already
    // quoted). 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable);

protected:
    // An empty "TargetField" is refused with 111 [""]: the series needs a
    // value to model.
    unsigned AdjustColumnList(BuildState& build) override;
    // Records are uploaded; the input's SQL becomes a view on both kinds.
    unsigned BringInput(BuildState& build) override;
    unsigned BuildModel(BuildState& build) override;
};
