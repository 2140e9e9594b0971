/*
 * Puts parameters onto stored-procedure calls and runs the one that splits a table. AddStatistics
 * only appends to the call it is given, so its caller still has to execute that call. RunSplitData
 * builds its own call, hands both output tables to the collector and executes the call on the
 * builder's connection.
 */
#include "frame/build_steps.h"

#include "frame/corvane_peer.h"
#include "frame/messages.h"
#include "frame/status.h"

namespace {

const std::string kStatistics = "statistics";
const std::string kValues = "values";

}  // namespace

void AddStatistics(CorvanePeer& peer, const CorvaneConnection& conn,
                   odbc::StoredProcedureSQLHelper& call, const std::string& statistics,
                   std::int64_t valuesN, double gateVersion, int valuesWarning) {
    if (conn.CorvaneVersionAtLeast(gateVersion)) {
        if (statistics == kValues) {
            int ownStatus = 0;
            // The warning gets a local status word, so nothing written there reaches the caller.
            peer.CollectMsgs(Msg::Warning, valuesWarning, {""}, &ownStatus);
            call.addParameter(kStatistics, "all");
        } else {
            call.addParameter(kStatistics, statistics);
        }
    }
    if (conn.isLomba) {
        // With valuesN 12 the text "values" goes out as "values:12", while "all" goes out
        // unchanged.
        call.addParameter(kStatistics, statistics == kValues
                                           ? kValues + ":" + std::to_string(valuesN)
                                           : statistics);
    }
}

unsigned RunSplitData(CorvanePeer& peer, CorvaneConnection& conn,
                      odbc::GarbageCollector& collector, const std::string& intable,
                      const std::string& idColumn, const SplitTables& parts, double fraction,
                      std::optional<double> seed, SplitOrder order,
                      const std::function<void(const odbc::Diagnostic&)>& warn) {
    odbc::Connection& db = conn.connection;
    odbc::StoredProcedureSQLHelper call(
        conn.ProcedureName("SPLIT_DATA", CorvaneConnection::Naming::ByKind));
    call.addParameter("intable", db.quoteTableIdentifier(intable))
        .addParameter("id", db.quoteColumnIdentifier(idColumn));
    if (order == SplitOrder::TrainFirst) {
        call.addParameter("traintable", db.quoteTableIdentifier(parts.trainTable))
            .addParameter("testtable", db.quoteTableIdentifier(parts.testTable));
    } else {
        call.addParameter("testtable", db.quoteTableIdentifier(parts.testTable))
            .addParameter("traintable", db.quoteTableIdentifier(parts.trainTable));
    }
    call.addParameter("fraction", fraction);
    // The optional is tested, not the number in it, so a seed of 0.0 is still sent.
    if (seed) {
        call.addParameter("seed", *seed);
    }

    // Registered before the call runs, so that a table left behind by a failed call is dropped as
    // well.
    collector.addTable(parts.testTable);
    collector.addTable(parts.trainTable);
    const odbc::Diagnostic d = db.executeDDL(call.getText());
    if (!d.ok) {
        peer.CollectError(Msg::SplitFailed);
        peer.ReportOdbcError(d);
        return Status::Failed;
    }
    // An empty std::function throws when called, so a caller without a warning handler is tested
    // for here.
    if (d.warnings && warn) {
        warn(d);
    }
    return Status::Ok;
}
