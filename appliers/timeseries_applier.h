// "timeseriesapplier": delivers the forecasts a time-series model keeps in
// its CRV_META_<model>_FORECAST table, on request with the history of its own
// input and the interpolated values of CRV_META_<model>_INTERPOLATED, in one
// UNION query. No scoring procedure, no result table, no key field: the
// input is read only for the history.
#pragma once

#include <cstddef>
#include <string>

#include "frame/applier_base.h"

class TimeseriesApplierPeer : public CorvaneApplierPeer {
public:
    // The applier base with the host interface of qx_initialise.
    explicit TimeseriesApplierPeer(QXContext* context);

    // The base configuration, then the output names, whatever its result.
    unsigned Configure(int* status) override;
    // TSID, TIME, HISTORY (with history), the interpolated field (with
    // history and interpolation), the forecast field.
    unsigned GetDataModel(int input, char* buffer, std::size_t size, std::size_t* needed,
                          int* status) override;
    // Replaces the host's SELECT by the forecast query; with history a view
    // over the upstream select is created before it and dropped after it.
    unsigned GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                              int* status) override;
    // Uploads the input (with history only, kept until EndExecution) and opens
    // the forecast query as the result cursor.
    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // The forecast query over the history table `historyTable` (already
    // quoted; not read without history).
    std::string BuildForecastSQL(CorvaneConnection& conn, const std::string& historyTable) const;

private:
    unsigned GetDataModelUnguarded(char* buffer, std::size_t size, std::size_t* needed);
    unsigned GetSQLGenerationUnguarded(char* buffer, std::size_t size, std::size_t* needed,
                                       int* status);
    unsigned ExecuteStepUnguarded(QXIterator* input, int* status);
    // With history: 0 when `carried` holds the target, time and (non-empty)
    // by fields; else 111 [target] or 110 [field] and 1.
    template <class Carried>
    unsigned CheckHistoryFields(Carried&& carried);
    bool WithHistory() const;
    bool WithInterpolation() const;

    std::string forecastFieldName;
    std::string interpolatedFieldName;
    std::string targetField;
    std::string timeField;
    std::string byField;
};
