/*
 * Builds a plain-text description of a cluster model from two queries and writes it as a container
 * file. WriteClusterSummary first fetches the smallest, largest and total cluster size, then one
 * row per cluster that pairs its size with the mean distance computed from the build's output
 * table, and hands both results to SummaryText. A failed query is reported and costs its own part
 * of the text, while a value that cannot be read or is NULL ends the call before the file is
 * written. ExportModelPMML hands this summary to the PMML export as its fallback.
 */
#include "frame/cluster_summary.h"

#include <charconv>
#include <vector>

#include "frame/builder_base.h"
#include "frame/messages.h"
#include "frame/model_readback.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace clustering {

namespace {

// printf's "%.<decimals>f" without the locale's decimal separator.
std::string Fixed(double value, int decimals) {
    char buffer[64];
    // to_chars writes no terminating null, so the string is built from the range up to end. A
    // value too long for the buffer makes it fail, and the text then shows NULL.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer, end) : std::string("NULL");
}

// A count with its percentage of the total: 25 of 200 gives "25(12.5%)". The sum must not be 0,
// which SummaryText checks before calling.
std::string Share(std::int64_t value, std::int64_t sum) {
    return std::to_string(value) + "(" +
           Fixed(static_cast<double>(value) / static_cast<double>(sum) * 100.0, 1) + "%)";
}

unsigned ReadFailed(CorvaneBuilderPeer& peer, const odbc::Diagnostic& d) {
    peer.CollectError(Msg::ModelReadBackFailed);
    return peer.ReportOdbcError(d);
}

// Reads one integer or real column: true when read; else false with `rc` the step's result
// (107 and 100).
template <typename T>
bool Read(CorvaneBuilderPeer& peer, odbc::Select& select, std::size_t column, T& value,
          unsigned& rc) {
    bool isNull = false;
    odbc::Diagnostic d;
    if constexpr (std::is_same_v<T, double>)
        d = select.getReal(column, value, &isNull);
    else
        d = select.getInteger(column, value, &isNull);
    if (!d.ok || isNull) {
        // A NULL comes with a successful diagnostic, so a failed one is built here to give the
        // error message a state and a text.
        rc = ReadFailed(peer, d.ok ? odbc::Diagnostic::failure("22002", "the value is NULL") : d);
        return false;
    }
    if (d.warnings)
        peer.ReportOdbcWarning(d);
    return true;
}

}  // namespace

std::string SummaryText(std::int64_t min, std::int64_t max, std::int64_t sum,
                        const std::vector<ClusterLine>& clusters) {
    std::string text = "Summary Statistics\n";
    text += "Size of the Smallest Cluster\t\t";
    text += sum <= 0 ? "NULL" : Share(min, sum);
    text += "\nSize of the Largest Cluster\t\t";
    text += sum <= 0 ? "NULL" : Share(max, sum);
    text += "\nRatio of Sizes (Largest to Smallest)\t";
    // The smallest size is the divisor, so 0 has to be caught first. Sizes 90 and 20 give "4.5".
    text += min <= 0 ? "NULL" : Fixed(static_cast<double>(max) / static_cast<double>(min), 1);
    text += "\n\n";
    text += "Clustering Summary\nCluster ID\t# of Records\tMean Distance";
    for (const ClusterLine& line : clusters) {
        // Two tabs follow the size because the heading "# of Records" is wider than one 8-column
        // tab stop. For "Cluster 1" and 250 the size starts at column 16 and the distance at 32,
        // as in the heading line.
        text += "\nCluster " + std::to_string(line.id) + "\t" + std::to_string(line.size) +
                "\t\t" + Fixed(line.meanDistance, 6);
    }
    return text;
}

unsigned WriteClusterSummary(CorvaneBuilderPeer& peer, CorvaneConnection& conn, int* status,
                             const std::string& outTable) {
    odbc::Connection& db = conn.connection;
    const std::string model = peer.GetStringSetting(SettingKeys::tableName);
    const bool old = conn.noVersion;
    // The missing version row is tested first; Connect leaves noVersion false on the Lomba kind.
    // For a model "KM" the table is "KM", "KM_CLUSTERS" or "CRV_META_KM_CLUSTERS".
    const std::string clusterTable =
        old ? model : conn.isLomba ? model + "_CLUSTERS" : "CRV_META_" + model + "_CLUSTERS";
    const std::string sizeColumn = old ? "cluster_size" : "SIZE";

    // These zeros stay when the totals query fails or yields no row, and SummaryText prints them
    // as NULL.
    std::int64_t min = 0, max = 0, sum = 0;
    const std::string totals = "SELECT MIN(" + sizeColumn + ") AS \"min\", MAX(" + sizeColumn +
                               ") AS \"max\", SUM(" + sizeColumn + ") AS \"sum\" FROM " +
                               db.quoteNameIdentifier(clusterTable);
    {
        odbc::Select select(db, totals);
        const odbc::Diagnostic d = select.fetch();
        if (!d.ok) {
            peer.ReportCleanupFailure(totals, d);
        } else {
            if (d.warnings)
                peer.ReportOdbcWarning(d);
            if (d.row) {
                unsigned rc = Status::Ok;
                // MIN, MAX and SUM over an empty table still yield one row, filled with NULLs, so
                // an empty cluster table ends here with an error. Reading stops at the first
                // column that fails, so one failure is reported.
                if (!Read(peer, select, 0, min, rc) || !Read(peer, select, 1, max, rc) ||
                    !Read(peer, select, 2, sum, rc))
                    return rc;
            }
        }
    }

    odbc::SelectSQLHelper inner(db);
    inner.addColumn("T0", "CLUSTER_ID", "CLUSTER_ID")
        .addExpression("AVG(DISTANCE)", "MEAN")
        .addFromTable(outTable, "T0")
        .addGroupByColumn("T0", "CLUSTER_ID");
    odbc::SelectSQLHelper outer(db);
    // The average is taken per cluster in the subquery before the sizes are joined, so the outer
    // query needs no grouping. A cluster without records in the output table finds no partner and
    // gets no line.
    outer.addColumn("T0", "CLUSTER_ID", "CLUSTER_ID")
        .addColumn("T1", old ? "CLUSTER_SIZE" : "SIZE", "CLUSTER_SIZE")
        .addColumn("T0", "MEAN", "MEAN")
        .addFromSubQuery(inner.getText(), "T0")
        .addFromTable(clusterTable, "T1")
        .addWhereCondition("T0", "CLUSTER_ID", "T1", old ? "CLUSTER_ID" : "CLUSTERID")
        .addOrderByColumn("CLUSTER_ID", false);
    std::vector<ClusterLine> lines;
    {
        odbc::Select select(db, outer);
        for (;;) {
            const odbc::Diagnostic d = select.fetch();
            // A fetch that fails midway ends the loop without failing the call; rows already read
            // stay in the summary.
            if (!d.ok) {
                peer.ReportCleanupFailure(outer.getText(), d);
                break;
            }
            if (d.warnings)
                peer.ReportOdbcWarning(d);
            if (!d.row)
                break;
            ClusterLine line;
            unsigned rc = Status::Ok;
            if (!Read(peer, select, 0, line.id, rc) || !Read(peer, select, 1, line.size, rc) ||
                !Read(peer, select, 2, line.meanDistance, rc))
                return rc;
            lines.push_back(line);
        }
    }
    return peer.WriteContainerFile(status, "modelFile", SummaryText(min, max, sum, lines));
}

unsigned ExportModelPMML(CorvaneBuilderPeer& peer, CorvaneConnection& conn, int* status,
                         const std::string& outTable) {
    // The lambda holds references to this call's arguments, so it must not be kept beyond the
    // call.
    return readback::ExportModelPMML(
        peer, conn, status,
        readback::ExportSelectText(conn, peer.GetStringSetting(SettingKeys::tableName), false),
        [&] { return WriteClusterSummary(peer, conn, status, outTable); });
}

}  // namespace clustering
