/*
 * Builds a time-series model with a single procedure call whose parameter list is assembled from
 * the settings. The constructor sets the flags that shape the column list, AdjustColumnList checks
 * the target, BringInput provides a table or view, and BuildModel passes its quoted name to
 * CallBuildProcedure. Much of that last method decides what to leave out: a choice that needs no
 * parameter is skipped rather than sent with a placeholder. No model text or PMML is fetched after
 * the call, so its result is the result of BuildModel.
 */
#include "builders/timeseries_builder.h"

#include "frame/library.h"
#include "frame/messages.h"
#include "frame/qualifier.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

// One bounded ARIMA order: parameter name, value key, relation key.
struct OrderBound {
    const char* parameter;
    // Both references are to setting keys, not to setting values; the loop over the bounds looks
    // the values up.
    const std::string& value;
    const std::string& relation;
};

}  // namespace

TimeseriesBuilderPeer::TimeseriesBuilderPeer(QXContext* context)
    : CorvaneBuilderPeer(context, Library::Host()) {
    skipIdField = true;
    withTimeFields = true;
}

unsigned TimeseriesBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

// The column list itself is left unchanged; this hook serves to refuse the build when no target is
// set.
unsigned TimeseriesBuilderPeer::AdjustColumnList(BuildState&) {
    if (GetStringSetting(SettingKeys::TargetField).empty()) {
        CollectError(Msg::TargetFieldMissing, {""});
        return Status::Failed;
    }
    return Status::Ok;
}

unsigned TimeseriesBuilderPeer::BringInput(BuildState& build) {
    if (inputAsRecords) {
        return CorvaneBuilderPeer::BringInput(build);
    }
    // The name is stored in the build state before the view is made, because BuildModel reads it
    // from there.
    build.inputTable = connection.connection.getUniqueViewName();
    return MaterializeInputView(connection, build.collector, build.columns, build.inputTable,
                                InputForm::View);
}

unsigned TimeseriesBuilderPeer::BuildModel(BuildState& build) {
    // The collector keeps the name as created; the procedure reads the fixed one.
    const std::string fixed = FixQualifier(build.inputTable);
    // Quoted here because CallBuildProcedure puts inputTable into the call unchanged; an unquoted
    // name must not be passed to it.
    return CallBuildProcedure(connection, connection.connection.quoteColumnIdentifier(fixed));
}

unsigned TimeseriesBuilderPeer::CallBuildProcedure(CorvaneConnection& conn,
                                                   const std::string& inputTable) {
    odbc::Connection& db = conn.connection;
    auto column = [&](const std::string& key) {
        return db.quoteColumnIdentifier(GetStringSetting(key));
    };
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("TIMESERIES", CorvaneConnection::Naming::CorvaneOnBoth));
    call.addParameter("model", column(SettingKeys::tableName))
        .addParameter("intable", inputTable)
        .addParameter("time", column(SettingKeys::TS_TimeField))
        .addParameter("target", column(SettingKeys::TargetField));
    if (!GetStringSetting(SettingKeys::TS_ByField).empty()) {
        call.addParameter("by", column(SettingKeys::TS_ByField));
    }

    const std::string algorithm = GetStringSetting(SettingKeys::TS_algorithmName);
    // These two algorithms take no further parameters of their own. In particular, the trend and
    // seasonality settings are not read for them.
    if (algorithm == "spectralanalysis" || algorithm == "seasonaltrenddecomposition") {
        call.addParameter("algorithm", algorithm);
    } else if (algorithm == "arima") {
        call.addParameter("algorithm", algorithm);
        // Order bounds are sent for this one setting value; with any other, "arima" goes out
        // without them.
        if (GetStringSetting(SettingKeys::TS_arimaSet) == "SP") {
            // With value "2", relation "lesseq" sends p with "<=" and "2", "less" sends "<" and
            // "2", and any other relation sends the bare "2".
            const OrderBound bounds[] = {
                {"p", SettingKeys::TS_pValue, SettingKeys::TS_pName},
                {"d", SettingKeys::TS_dValue, SettingKeys::TS_dName},
                {"q", SettingKeys::TS_qValue, SettingKeys::TS_qName},
                {"SP", SettingKeys::TS_spValue, SettingKeys::TS_spName},
                {"SD", SettingKeys::TS_sdValue, SettingKeys::TS_sdName},
                {"SQ", SettingKeys::TS_sqValue, SettingKeys::TS_sqName},
            };
            for (const OrderBound& bound : bounds) {
                const std::string value = GetStringSetting(bound.value);
                // The value is compared as text and before the relation is read, so "0" drops the
                // parameter even when the relation is "less".
                if (value == "0") {
                    continue;  // order 0: nothing passed
                }
                const std::string relation = GetStringSetting(bound.relation);
                if (relation == "lesseq") {
                    call.addParameter(bound.parameter, "<=", value);
                } else if (relation == "less") {
                    call.addParameter(bound.parameter, "<", value);
                } else {
                    call.addParameter(bound.parameter, value);
                }
            }
        }
    } else {
        // Every other choice: no algorithm, but a trend and a seasonality.
        const std::string trend = GetStringSetting(SettingKeys::TS_trendName);
        // "SD" as a setting value means that the parameter is left out, here and in the tests
        // below. It is unrelated to the ARIMA parameter called "SD" above.
        if (trend != "SD") {
            call.addParameter("trend", trend);
        }
        const std::string seasonality = GetStringSetting(SettingKeys::TS_seasonalityName);
        if (seasonality != "SD") {
            call.addParameter("seasonality", seasonality);
        }
    }

    const std::string interpolation = GetStringSetting(SettingKeys::TS_interpolationMethod);
    // "linear" is expressed by sending no interpolation parameter.
    if (interpolation != "linear") {
        call.addParameter("interpolationmethod", interpolation);
    }
    // The two ends are independent: either may be empty, and then just the other one is sent.
    if (GetStringSetting(SettingKeys::TS_timeRange) != "SD") {
        const std::string from = GetStringSetting(SettingKeys::TS_ParsedForFrom);
        if (!from.empty()) {
            call.addParameter("from", from);
        }
        const std::string to = GetStringSetting(SettingKeys::TS_ParsedForTo);
        if (!to.empty()) {
            call.addParameter("to", to);
        }
    }
    // Period and forecast settings are ignored for spectral analysis, even when the advanced set
    // is chosen.
    if (GetStringSetting(SettingKeys::TS_advancedSet) != "SD" && algorithm != "spectralanalysis") {
        const double period = GetDoubleSetting(SettingKeys::TS_Period);
        // A negative period stands for none and takes its unit with it: -1 sends neither
        // parameter, 0 sends both.
        if (period >= 0.0) {
            call.addParameter("period", period);
            call.addParameter("unit", GetStringSetting(SettingKeys::TS_unitName));
        }
        // Horizon and explicit times exclude each other. An empty horizon sends neither; it does
        // not fall back to the times.
        if (GetStringSetting(SettingKeys::TS_useforecastMethod) == "forecasthorizon") {
            const std::string horizon = GetStringSetting(SettingKeys::TS_ParsedForecast);
            if (!horizon.empty()) {
                call.addParameter("forecasthorizon", horizon);
            }
        } else {
            call.addParameter("forecasttimes", GetStringSetting(SettingKeys::TS_ParsedForFields));
        }
    }
    return RunBuildCall(conn, call.getText());
}
