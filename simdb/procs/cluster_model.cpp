/*
 * Holds the shared machinery of the centre-based clustering procedures: checking a build's
 * parameters, choosing seeds and refining centres, saving and loading the model, scoring rows and
 * exporting PMML. A build goes from prepareClusterBuild through readClusterRows, centre fitting
 * such as plusPlusSeeds and lloydRounds, and saveClusterBuild; scoring starts from a model loaded
 * by requireClusterModel and runs through scoreClusterRows. ClusterModel is the state passed
 * between these steps, and its distance and inverse covariance decide what nearest means in
 * training and scoring alike. Clusters are indexed from 0 in memory and numbered from 1 in the
 * tables and in PMML, so conversions sit at those borders.
 */
#include "simdb/procs/cluster_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "simdb/catalogue.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/linalg.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/shared/values.h"
#include "simdb/procs/tree_engine.h"
#include "simdb/sqlite_util.h"

namespace crvsim {

namespace {

// Folds only the ASCII letters, independent of the locale, so the bytes of a UTF-8 text outside A
// to Z pass through unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The table with a single row of model settings; loadClusterModel reads it first because it names
// the cluster table and the distance that the later reads depend on.
std::string InfoTable(const std::string& model) {
    return modelTableName(model, "CLUSTERING");
}
std::string CentreTable(const std::string& model) {
    return modelTableName(model, "CENTERS");
}
// Despite the name, the cells kept here are those of the inverse covariance, ready for use in
// clusterDistance without solving anything again at load time.
std::string CovarianceTable(const std::string& model) {
    return modelTableName(model, "COVARIANCE");
}

}  // namespace

// Matches the text without regard to letter case, and takes an empty text as euclidean. The error
// quotes the text as the caller wrote it, not the lowered copy. loadClusterModel also uses this to
// read back the stored name, so each name written by clusterDistanceName must stay accepted here.
ClusterDistance parseClusterDistance(const std::string& text, const char* parameter,
                                     std::int32_t native) {
    const std::string d = Lower(text);
    if (d.empty() || d == "euclidean")
        return ClusterDistance::Euclidean;
    if (d == "manhattan")
        return ClusterDistance::Manhattan;
    if (d == "canberra")
        return ClusterDistance::Canberra;
    if (d == "maximum")
        return ClusterDistance::Maximum;
    if (d == "mahalanobis")
        return ClusterDistance::Mahalanobis;
    throw SqlError(
        "22023",
        "parameter '" + std::string(parameter) + "': unknown distance " + quoteLiteral(text),
        native);
}

// These spellings are stored in the info table and parsed again on load, so changing one makes
// models that were already saved unreadable unless parseClusterDistance keeps the old spelling
// too.
const char* clusterDistanceName(ClusterDistance d) {
    switch (d) {
        case ClusterDistance::Euclidean:
            return "euclidean";
        case ClusterDistance::Manhattan:
            return "manhattan";
        case ClusterDistance::Canberra:
            return "canberra";
        case ClusterDistance::Maximum:
            return "maximum";
        case ClusterDistance::Mahalanobis:
            return "mahalanobis";
    }
    return "euclidean";
}

// Picks the table and column names by package kind first, then by version. For a model M this
// gives M_CLUSTERS for Lomba, plain M for an old version of another kind, and CRV_META_M_CLUSTERS
// otherwise. The chosen names are saved with the model, so loading needs neither the kind nor the
// version.
ClusterTableForm clusterTableForm(Kind kind, const PackageVersion& version,
                                  const std::string& model) {
    if (kind == Kind::Lomba)
        return {model + "_CLUSTERS", "CLUSTERID", "SIZE"};
    if (version.old())
        return {model, "CLUSTER_ID", "CLUSTER_SIZE"};
    return {"CRV_META_" + model + "_CLUSTERS", "CLUSTERID", "SIZE"};
}

// Both vectors must have the same length p, as only the first one's size is read. The inverse is a
// p by p matrix laid out row by row; it is read for Mahalanobis alone and may be empty for the
// other distances.
double clusterDistance(ClusterDistance d, const std::vector<double>& a,
                       const std::vector<double>& b, const std::vector<double>& inverse) {
    double sum = 0.0;
    const std::size_t p = a.size();
    switch (d) {
        case ClusterDistance::Euclidean:
            for (std::size_t j = 0; j < p; ++j)
                sum += (a[j] - b[j]) * (a[j] - b[j]);
            return std::sqrt(sum);
        case ClusterDistance::Manhattan:
            for (std::size_t j = 0; j < p; ++j)
                sum += std::fabs(a[j] - b[j]);
            return sum;
        case ClusterDistance::Canberra:
            for (std::size_t j = 0; j < p; ++j) {
                // A coordinate that is zero on both sides would divide 0 by 0, so it adds nothing.
                // For (1, 0) against (3, 0) the first term is 2 / 4 and the second is skipped,
                // giving 0.5.
                const double denominator = std::fabs(a[j]) + std::fabs(b[j]);
                if (denominator > 0.0)
                    sum += std::fabs(a[j] - b[j]) / denominator;
            }
            return sum;
        case ClusterDistance::Maximum:
            for (std::size_t j = 0; j < p; ++j)
                sum = std::max(sum, std::fabs(a[j] - b[j]));
            return sum;
        case ClusterDistance::Mahalanobis:
            // Sums the quadratic form of the difference with the inverse covariance. With the
            // identity as inverse it equals the Euclidean distance: a difference of (3, 4) sums to
            // 25 and returns 5.
            for (std::size_t r = 0; r < p; ++r)
                for (std::size_t c = 0; c < p; ++c)
                    sum += (a[r] - b[r]) * inverse[r * p + c] * (a[c] - b[c]);
            // Rounding can leave the sum slightly below zero for nearly equal points; the clamp
            // keeps the square root from returning NaN, which would lose each comparison in
            // nearest.
            return std::sqrt(std::max(sum, 0.0));
    }
    // Reached only by a value outside the listed enumerators, since each case above returns.
    return 0.0;
}

double ClusterModel::distanceTo(const std::vector<double>& x, std::size_t cluster) const {
    return clusterDistance(distance, x, centres[cluster], inverseCovariance);
}

// Scans the centres in order and replaces the best only on a strictly smaller distance, so a tie
// goes to the lower index. Without centres it returns index 0 with an infinite distance, and that
// index must then not be used.
std::pair<std::size_t, double> ClusterModel::nearest(const std::vector<double>& x) const {
    std::size_t best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < centres.size(); ++c) {
        const double d = distanceTo(x, c);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return {best, bestDistance};
}

// The one list of tables that saveClusterModel both drops and registers. The cluster table's name
// comes from the model itself, so clusterTable has to be filled in before this is called.
std::vector<std::string> clusterModelTables(const ClusterModel& model) {
    std::vector<std::string> tables = {InfoTable(model.name), CentreTable(model.name),
                                       model.clusterTable.table};
    if (model.distance == ClusterDistance::Mahalanobis)
        tables.push_back(CovarianceTable(model.name));
    return tables;
}

// Rewrites the model's tables from scratch and then registers the model. The extra tables are
// neither created nor dropped here; they are only added to the registered list, so the caller must
// have written them already. No transaction is opened here.
void saveClusterModel(sqlite3* db, const ClusterModel& model, const std::string& owner,
                      const std::vector<std::string>& extraTables) {
    for (const std::string& table : clusterModelTables(model))
        exec(db, "DROP TABLE IF EXISTS " + quoteIdentifier(table));
    const std::string info = quoteIdentifier(InfoTable(model.name));
    exec(db, "CREATE TABLE " + info +
                 " (IDCOLUMN TEXT, DISTANCE TEXT, CLUSTERTABLE TEXT, KEYCOLUMN TEXT, "
                 "SIZECOLUMN TEXT)");
    Statement(db, "INSERT INTO " + info + " VALUES (?, ?, ?, ?, ?)")
        .bind(1, std::string_view(model.idColumn))
        .bind(2, std::string_view(clusterDistanceName(model.distance)))
        .bind(3, std::string_view(model.clusterTable.table))
        .bind(4, std::string_view(model.clusterTable.keyColumn))
        .bind(5, std::string_view(model.clusterTable.sizeColumn))
        .step();
    const std::string centres = quoteIdentifier(CentreTable(model.name));
    exec(db, "CREATE TABLE " + centres +
                 " (CLUSTERID INTEGER, SEQ INTEGER, COLUMN_NAME TEXT, VALUE DOUBLE)");
    Statement insert(db, "INSERT INTO " + centres + " VALUES (?, ?, ?, ?)");
    // One row per cluster and column. Cluster numbers start at 1 while SEQ starts at 0, and
    // loadClusterModel undoes exactly this shift; the column name is repeated for each cluster.
    for (std::size_t c = 0; c < model.centres.size(); ++c)
        for (std::size_t j = 0; j < model.columns.size(); ++j) {
            // SQLite accepts no new bindings on a statement that has been stepped until it is
            // reset, so the reset has to come before the binds in each pass.
            insert.reset();
            insert.bind(1, static_cast<std::int64_t>(c + 1))
                .bind(2, static_cast<std::int64_t>(j))
                .bind(3, std::string_view(model.columns[j]))
                .bind(4, model.centres[c][j])
                .step();
        }
    const ClusterTableForm& form = model.clusterTable;
    exec(db, "CREATE TABLE " + quoteIdentifier(form.table) + " (" +
                 quoteIdentifier(form.keyColumn) + " INTEGER, " + quoteIdentifier(form.sizeColumn) +
                 " INTEGER)");
    Statement sizes(db, "INSERT INTO " + quoteIdentifier(form.table) + " VALUES (?, ?)");
    // Row c of the sizes belongs to centre c, so the keys here are the same 1-based numbers as in
    // the centre table.
    for (std::size_t c = 0; c < model.sizes.size(); ++c) {
        sizes.reset();
        sizes.bind(1, static_cast<std::int64_t>(c + 1)).bind(2, model.sizes[c]).step();
    }
    if (model.distance == ClusterDistance::Mahalanobis) {
        const std::string covariance = quoteIdentifier(CovarianceTable(model.name));
        exec(db, "CREATE TABLE " + covariance + " (ROWNO INTEGER, COLNO INTEGER, VALUE DOUBLE)");
        Statement cell(db, "INSERT INTO " + covariance + " VALUES (?, ?, ?)");
        const std::size_t p = model.columns.size();
        for (std::size_t r = 0; r < p; ++r)
            for (std::size_t c = 0; c < p; ++c) {
                cell.reset();
                cell.bind(1, static_cast<std::int64_t>(r))
                    .bind(2, static_cast<std::int64_t>(c))
                    .bind(3, model.inverseCovariance[r * p + c])
                    .step();
            }
    }
    // Registration comes last, when the tables it lists have been created.
    std::vector<std::string> tables = clusterModelTables(model);
    tables.insert(tables.end(), extraTables.begin(), extraTables.end());
    registerModel(db, model.name, model.algorithm, "CLUSTERING", tables, owner);
}

// Rebuilds the model from its tables. An unregistered name, a missing info or centre table, or an
// info table without a row gives nothing, which requireClusterModel turns into an error; an
// unknown stored distance throws instead.
std::optional<ClusterModel> loadClusterModel(sqlite3* db, const std::string& name) {
    const std::optional<std::string> algorithm = modelAlgorithm(db, name);
    if (!algorithm || !tableExists(db, InfoTable(name)) || !tableExists(db, CentreTable(name)))
        return std::nullopt;
    ClusterModel model;
    model.name = name;
    model.algorithm = *algorithm;
    Statement info(db, "SELECT IDCOLUMN, DISTANCE, CLUSTERTABLE, KEYCOLUMN, SIZECOLUMN FROM " +
                           quoteIdentifier(InfoTable(name)));
    if (!info.step())
        return std::nullopt;
    model.idColumn = info.text(0);
    model.distance = parseClusterDistance(info.text(1), "distance", 0);
    model.clusterTable = {info.text(2), info.text(3), info.text(4)};
    // The order matters: column names are appended as rows arrive, so SEQ order is what keeps
    // columns[j] matched with value j of each centre.
    Statement centres(db, "SELECT CLUSTERID, SEQ, COLUMN_NAME, VALUE FROM " +
                              quoteIdentifier(CentreTable(name)) + " ORDER BY CLUSTERID, SEQ");
    while (centres.step()) {
        const auto cluster = static_cast<std::size_t>(centres.integer(0));
        const auto seq = static_cast<std::size_t>(centres.integer(1));
        // Each cluster repeats the same column names, so they are taken from cluster 1 alone;
        // taking them from all clusters would list each column once per cluster.
        if (cluster == 1)
            model.columns.push_back(centres.text(2));
        if (model.centres.size() < cluster)
            model.centres.resize(cluster);
        // The centre grows to hold position seq and never shrinks. With SEQ 0, 1, 2 its size goes
        // 1, 2, 3.
        model.centres[cluster - 1].resize(std::max(model.centres[cluster - 1].size(), seq + 1));
        model.centres[cluster - 1][seq] = sqlite3_column_double(centres.get(), 3);
    }
    // Must follow the centre loop, because the matrix width p is the number of columns collected
    // there and the cell index ROWNO * p + COLNO depends on it.
    if (model.distance == ClusterDistance::Mahalanobis) {
        const std::size_t p = model.columns.size();
        model.inverseCovariance.assign(p * p, 0.0);
        Statement cells(
            db, "SELECT ROWNO, COLNO, VALUE FROM " + quoteIdentifier(CovarianceTable(name)));
        while (cells.step())
            model.inverseCovariance[static_cast<std::size_t>(cells.integer(0)) * p +
                                    static_cast<std::size_t>(cells.integer(1))] =
                sqlite3_column_double(cells.get(), 2);
    }
    // The sizes are optional: a cluster table that is gone does not prevent loading, since
    // assigning rows needs only the centres.
    if (tableExists(db, model.clusterTable.table)) {
        Statement sizes(db, "SELECT " + quoteIdentifier(model.clusterTable.sizeColumn) + " FROM " +
                                quoteIdentifier(model.clusterTable.table) + " ORDER BY " +
                                quoteIdentifier(model.clusterTable.keyColumn));
        while (sizes.step())
            model.sizes.push_back(sizes.integer(0));
    }
    // Makes sizes exactly as long as centres, padding with 0, so clusterPmml can index both with
    // the same c.
    model.sizes.resize(model.centres.size(), 0);
    return model;
}

// Checks in order the empty name, the unknown name, the wrong algorithm and the missing tables, so
// the message names the first thing that fails. The empty name is reported as a bad parameter; the
// other three share the state 42S02.
ClusterModel requireClusterModel(sqlite3* db, const std::string& name, const std::string& algorithm,
                                 std::int32_t native) {
    if (name.empty())
        throw SqlError("22023", "parameter 'model' is empty", native);
    const std::optional<std::string> found = modelAlgorithm(db, name);
    if (!found)
        throw SqlError("42S02", "no model named " + quoteIdentifier(name), native);
    if (*found != algorithm)
        throw SqlError("42S02",
                       "model " + quoteIdentifier(name) + " is a " + *found + " model, not a " +
                           algorithm + " model",
                       native);
    std::optional<ClusterModel> model = loadClusterModel(db, name);
    if (!model)
        throw SqlError("42S02", "the tables of model " + quoteIdentifier(name) + " are missing",
                       native);
    return *model;
}

// Reads the id and the given columns into two parallel lists, where keys[r] belongs to values[r].
// A row lacking a number in one of the columns is left out of both, so training never sees it.
ClusterRows readClusterRows(sqlite3* db, const std::string& table, const std::string& id,
                            const std::vector<std::string>& columns, bool byId,
                            std::int32_t native) {
    std::string select = quoteIdentifier(id);
    for (const std::string& column : columns)
        select += ", " + quoteIdentifier(column);
    // Sorting by the id makes the row order independent of how the table is stored. Order matters
    // to steps that pick rows by index, such as the seeding.
    Statement rows(
        db, "SELECT " + select + " FROM " + quoteIdentifier(table) + (byId ? " ORDER BY 1" : ""));
    ClusterRows out;
    // This buffer is reused for each row. An incomplete row leaves a mix of new and old numbers in
    // it, which does no harm because only complete rows are copied out.
    std::vector<double> row(columns.size());
    while (rows.step()) {
        bool complete = true;
        for (std::size_t j = 0; j < columns.size(); ++j) {
            // The offset of 1 skips the id, which is column 0 of the select.
            const std::optional<double> v =
                numericValue(rows.get(), static_cast<int>(j) + 1, columns[j], native);
            if (!v)
                complete = false;
            else
                row[j] = *v;
        }
        if (complete) {
            out.keys.push_back(rows.value(0));
            out.values.push_back(row);
        }
    }
    return out;
}

// Computes the sample covariance of the columns and inverts it by solving one linear system per
// column. For one column holding 1 and 3 the mean is 2, the covariance (1 + 1) / 1 = 2 and the
// inverse 0.5. No rows give an empty result.
std::vector<double> inverseCovariance(const std::vector<std::vector<double>>& rows,
                                      std::int32_t native) {
    const std::size_t n = rows.size();
    const std::size_t p = rows.empty() ? 0 : rows[0].size();
    std::vector<double> mean(p, 0.0);
    for (const auto& row : rows)
        for (std::size_t j = 0; j < p; ++j)
            mean[j] += row[j] / static_cast<double>(n);
    Matrix cov(p);
    for (const auto& row : rows)
        for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = 0; b < p; ++b)
                cov(a, b) += (row[a] - mean[a]) * (row[b] - mean[b]) /
                             static_cast<double>(n > 1 ? n - 1 : 1);
    std::vector<double> inverse(p * p, 0.0);
    for (std::size_t c = 0; c < p; ++c) {
        // Solving against the unit vector c yields column c of the inverse, which is why the
        // result is written down the rows at a fixed c.
        std::vector<double> unit(p, 0.0);
        unit[c] = 1.0;
        const std::optional<std::vector<double>> column = solveDirect(cov, unit);
        if (!column)
            throw SqlError("22000",
                           "the covariance of the input columns is singular; the mahalanobis "
                           "distance is not defined",
                           native);
        for (std::size_t r = 0; r < p; ++r)
            inverse[r * p + c] = (*column)[r];
    }
    return inverse;
}

// Writes one row per cluster and input column, replacing a table of that name. The assignment must
// hold one 0-based cluster index per row. The rows are scanned again for each cluster and column,
// so the cost grows with clusters times columns times rows.
void writeClusterStatistics(sqlite3* db, const std::string& table, const ClusterModel& model,
                            const std::vector<std::vector<double>>& rows,
                            const std::vector<std::size_t>& assignment) {
    exec(db, "DROP TABLE IF EXISTS " + quoteIdentifier(table));
    exec(db, "CREATE TABLE " + quoteIdentifier(table) +
                 " (CLUSTERID INTEGER, COLUMN_NAME TEXT, COUNT INTEGER, MEAN DOUBLE, "
                 "MINIMUM DOUBLE, MAXIMUM DOUBLE, VARIANCE DOUBLE)");
    Statement insert(db, "INSERT INTO " + quoteIdentifier(table) + " VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (std::size_t c = 0; c < model.centres.size(); ++c)
        for (std::size_t j = 0; j < model.columns.size(); ++j) {
            std::int64_t count = 0;
            double sum = 0.0, squares = 0.0;
            // The infinities are replaced by the first value met; they are never written, because
            // a cluster without rows stores NULL instead.
            double low = std::numeric_limits<double>::infinity(), high = -low;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (assignment[r] != c)
                    continue;
                ++count;
                sum += rows[r][j];
                squares += rows[r][j] * rows[r][j];
                low = std::min(low, rows[r][j]);
                high = std::max(high, rows[r][j]);
            }
            insert.reset();
            insert.bind(1, static_cast<std::int64_t>(c + 1))
                .bind(2, std::string_view(model.columns[j]))
                .bind(3, count);
            if (count == 0) {
                insert.bindNull(4).bindNull(5).bindNull(6).bindNull(7);
            } else {
                const double mean = sum / static_cast<double>(count);
                insert.bind(4, mean).bind(5, low).bind(6, high);
                // The variance comes from the running sums. For 1, 2 and 6 the sum is 9, the mean
                // 3 and the squares 41, so it is (41 - 3 * 9) / 2 = 7. Rounding could push a
                // nearly constant column just below zero, hence the clamp. A single row has no
                // sample variance and gets NULL.
                if (count > 1)
                    insert.bind(7, std::max(0.0, (squares - count * mean * mean) /
                                                     static_cast<double>(count - 1)));
                else
                    insert.bindNull(7);
            }
            insert.step();
        }
}

// Builds the document by appending text. It needs a value in sizes for each centre, which a loaded
// model has. Names go through xmlText because they may hold characters that XML reserves.
std::string clusterPmml(const ClusterModel& model) {
    std::string measure;
    switch (model.distance) {
        case ClusterDistance::Euclidean:
            measure = "<euclidean/>";
            break;
        case ClusterDistance::Manhattan:
            measure = "<cityBlock/>";
            break;
        case ClusterDistance::Maximum:
            measure = "<chebychev/>";
            break;
        // Canberra and Mahalanobis end here; the error is thrown before any of the document is
        // built.
        default:
            throw SqlError("22023", "model " + quoteIdentifier(model.name) + " uses the " +
                                        clusterDistanceName(model.distance) +
                                        " distance, which PMML cannot state");
    }
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PMML version=\"4.4\" xmlns=\"http://www.dmg.org/PMML-4_4\">\n"
        "  <DataDictionary numberOfFields=\"" +
        std::to_string(model.columns.size()) + "\">\n";
    for (const std::string& column : model.columns)
        out += "    <DataField name=\"" + xmlText(column) +
               "\" optype=\"continuous\" dataType=\"double\"/>\n";
    out += "  </DataDictionary>\n  <ClusteringModel modelName=\"" + xmlText(model.name) +
           "\" functionName=\"clustering\" algorithmName=\"" + xmlText(model.algorithm) +
           "\" modelClass=\"centerBased\" numberOfClusters=\"" +
           std::to_string(model.centres.size()) + "\">\n    <MiningSchema>\n";
    for (const std::string& column : model.columns)
        out += "      <MiningField name=\"" + xmlText(column) + "\"/>\n";
    out += "    </MiningSchema>\n    <ComparisonMeasure kind=\"distance\">" + measure +
           "</ComparisonMeasure>\n";
    for (const std::string& column : model.columns)
        out += "    <ClusteringField field=\"" + xmlText(column) + "\"/>\n";
    for (std::size_t c = 0; c < model.centres.size(); ++c) {
        out += "    <Cluster id=\"" + std::to_string(c + 1) + "\" size=\"" +
               std::to_string(model.sizes[c]) + "\">\n      <Array n=\"" +
               std::to_string(model.columns.size()) + "\" type=\"real\">";
        // The values follow the order of the ClusteringField elements written above, which is how
        // a reader matches them to columns.
        for (std::size_t j = 0; j < model.columns.size(); ++j)
            out += (j ? " " : "") + tree::exactText(model.centres[c][j]);
        out += "</Array>\n    </Cluster>\n";
    }
    out += "  </ClusteringModel>\n</PMML>\n";
    return out;
}

// The bound is inclusive: with a least of 1, the value 1 passes and 0 is refused.
std::int64_t integerAtLeast(const Parameters& params, const char* name, std::int64_t least,
                            std::int32_t native) {
    const std::int64_t v = params.integer(name);
    if (v < least)
        throw SqlError("22023",
                       "parameter '" + std::string(name) + "' must be at least " +
                           std::to_string(least) + ", not " + std::to_string(v),
                       native);
    return v;
}

bool clusterStatisticsWanted(const std::string& value, Kind kind, std::int32_t native) {
    const std::string s = Lower(value);
    if (s.empty() || s == "none")
        return false;
    if (s == "all")
        return true;
    // Only the Lomba kind takes the form with a count. For "values:5" the text after the
    // seven-character prefix is "5", which parses to its end and is at least 1; "values:",
    // "values:0" and "values:5x" fall through to the error. The count is only checked here, and
    // the caller learns just that statistics are wanted.
    if (kind == Kind::Lomba && s.rfind("values:", 0) == 0) {
        const std::string n = s.substr(7);
        char* end = nullptr;
        const long long count = std::strtoll(n.c_str(), &end, 10);
        if (!n.empty() && *end == '\0' && count >= 1)
            return true;
    }
    throw SqlError("22023", "parameter 'statistics': unknown value " + quoteLiteral(value), native);
}

// Since an existing table is refused, naming the input table as the output is refused as well, and
// scoring cannot write into the table it is reading.
void refuseTakenOutput(sqlite3* db, const std::string& table, std::int32_t native) {
    if (table.empty() || tableExists(db, table))
        throw SqlError("42S01",
                       "parameter 'outtable': table " + quoteIdentifier(table) +
                           " already exists or is not named",
                       native);
}

// Validates the parameters and fills in the names of a new build, reading no data rows. The order
// of the checks decides which error a call with several mistakes reports. The distance, centres
// and sizes are left for the caller to set, and so is clusterTable when withClusterTable is false.
ClusterBuild prepareClusterBuild(ProcedureContext& ctx, const std::string& algorithm,
                                 bool withOutTable, const ClusterCodes& codes,
                                 bool withClusterTable) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);
    ClusterBuild build;
    ClusterModel& model = build.model;
    model.name = params.identifier("model");
    model.algorithm = algorithm;
    build.inTable = params.identifier("intable");
    if (model.name.empty())
        throw SqlError("22023", "parameter 'model' is empty", codes.badParameter);
    if (modelExists(db, model.name))
        throw SqlError("42S01", "model " + quoteIdentifier(model.name) + " already exists",
                       codes.modelExists);
    const std::vector<TableColumn> columns = tableColumns(db, build.inTable, codes.noTable);
    if (withOutTable) {
        build.outTable = params.identifier("outtable");
        refuseTakenOutput(db, build.outTable, codes.outputExists);
    }
    if (withClusterTable) {
        model.clusterTable = clusterTableForm(ctx.kind(), ctx.version(), model.name);
        if (tableExists(db, model.clusterTable.table))
            throw SqlError("42S01",
                           "table " + quoteIdentifier(model.clusterTable.table) + " of model " +
                               quoteIdentifier(model.name) + " already exists",
                           codes.modelExists);
    }
    // The id is kept as findColumn returns it, not as the caller typed it, so the exact comparison
    // below leaves that column out of the inputs.
    build.key = findColumn(columns, params.identifier("id"), "id", codes.noColumn);
    model.idColumn = build.key.name;
    // All the other columns of the table become inputs, in table order; that order is the
    // coordinate order of the centres from here on.
    for (const TableColumn& column : columns)
        if (column.name != model.idColumn)
            model.columns.push_back(column.name);
    if (model.columns.empty())
        throw SqlError("22023", "parameter 'intable': no input column besides the id column",
                       codes.badParameter);
    return build;
}

// Writes one output row for each row that was read, so rows dropped by readClusterRows as
// incomplete do not appear. The callback gets the row's index and must return the cluster number
// as it is to be stored, already counted from 1.
void writeClusterAssignments(sqlite3* db, const ClusterBuild& build, const ClusterRows& rows,
                             const std::function<ClusterPlace(std::size_t row)>& place) {
    createTable(db, build.outTable,
                {{build.model.idColumn, build.key.type},
                 {"CLUSTER_ID", "INTEGER"},
                 {"DISTANCE", "DOUBLE"}});
    Statement insert = insertInto(db, build.outTable, 3);
    for (std::size_t r = 0; r < rows.values.size(); ++r) {
        const auto [cluster, distance] = place(r);
        insert.reset();
        insert.bind(1, rows.keys[r]).bind(2, cluster).bind(3, distance).step();
    }
}

// The distance is measured to the model's centres as they stand now, so this should run once the
// centres are final.
void writeClusterAssignments(sqlite3* db, const ClusterBuild& build, const ClusterRows& rows,
                             const std::vector<std::size_t>& assignment) {
    writeClusterAssignments(db, build, rows, [&](std::size_t r) {
        return ClusterPlace{static_cast<std::int64_t>(assignment[r] + 1),
                            build.model.distanceTo(rows.values[r], assignment[r])};
    });
}

// An empty text keeps the training distance. Another distance may replace it at scoring, but
// Mahalanobis needs the inverse covariance, which only a model trained with it carries.
ClusterDistance scoringDistance(const std::string& text, ClusterDistance trained,
                                std::int32_t native) {
    if (text.empty())
        return trained;
    const ClusterDistance d = parseClusterDistance(text, "distance", native);
    if (d == ClusterDistance::Mahalanobis && trained != d)
        throw SqlError("22023", "parameter 'distance': mahalanobis needs a model trained with it",
                       native);
    return d;
}

// Scores each row of the input table straight into a new output table. Unlike the training path,
// it keeps incomplete rows and gives them a NULL cluster, so the output has as many rows as the
// input. The callback sees complete rows only and returns a 1-based cluster number.
void scoreClusterRows(ProcedureContext& ctx, const std::vector<std::string>& columns,
                      const std::function<ClusterPlace(const std::vector<double>& x)>& place,
                      KeyNaming keyNaming, bool withDistance, const ClusterCodes& codes) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    const std::string inTable = params.identifier("intable");
    const std::string outTable = params.identifier("outtable");
    const std::vector<TableColumn> inputs = tableColumns(db, inTable, codes.noTable);
    refuseTakenOutput(db, outTable, codes.outputExists);
    const std::string id = params.identifier("id");
    const TableColumn& key = findColumn(inputs, id, "id", codes.noColumn);
    // The model's columns are looked up by name and selected in the model's order, so the input
    // table may order its columns differently or have more of them; a missing one raises the
    // noColumn error.
    std::string select = quoteIdentifier(key.name);
    for (const std::string& column : columns)
        select += ", " + quoteIdentifier(findColumn(inputs, column, "model", codes.noColumn).name);
    std::vector<TableColumn> output = {{outputKeyName(keyNaming, ctx.kind(), id), key.type},
                                       {"CLUSTER_ID", "INTEGER"}};
    if (withDistance)
        output.push_back({"DISTANCE", "DOUBLE"});
    createTable(db, outTable, output);
    Statement rows(db, "SELECT " + select + " FROM " + quoteIdentifier(inTable));
    Statement insert = insertInto(db, outTable, output.size());
    std::vector<double> x(columns.size());
    while (rows.step()) {
        bool complete = true;
        for (std::size_t j = 0; j < x.size(); ++j) {
            const std::optional<double> v =
                numericValue(rows.get(), static_cast<int>(j) + 1, columns[j], codes.notNumeric);
            if (!v)
                complete = false;
            else
                x[j] = *v;
        }
        // NULLs are bound explicitly below, so an incomplete row does not depend on what the row
        // before it left bound.
        insert.reset();
        insert.bind(1, rows.value(0));
        if (complete) {
            const auto [cluster, distance] = place(x);
            insert.bind(2, cluster);
            if (withDistance)
                insert.bind(3, distance);
        } else {
            insert.bindNull(2);
            if (withDistance)
                insert.bindNull(3);
        }
        insert.step();
    }
}

void scoreClusterRows(ProcedureContext& ctx, const ClusterModel& model, KeyNaming keyNaming,
                      bool withDistance, const ClusterCodes& codes) {
    scoreClusterRows(
        ctx, model.columns,
        [&](const std::vector<double>& x) {
            const auto [cluster, distance] = model.nearest(x);
            return ClusterPlace{static_cast<std::int64_t>(cluster + 1), distance};
        },
        keyNaming, withDistance, codes);
}

// Chooses k starting centres from the rows, favouring rows far from the seeds already taken. The
// rows must not be empty, and for Mahalanobis the model's inverse covariance must already be set.
// If k exceeds the number of distinct rows, some seeds repeat.
std::vector<std::vector<double>> plusPlusSeeds(const ClusterModel& model,
                                               const std::vector<std::vector<double>>& rows,
                                               std::size_t k, Random& random) {
    std::vector<std::vector<double>> seeds;
    seeds.push_back(rows[static_cast<std::size_t>(random.below(rows.size()))]);
    std::vector<double> nearest(rows.size(), std::numeric_limits<double>::infinity());
    while (seeds.size() < k) {
        double total = 0.0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Only the newest seed is compared, because nearest already holds the smallest squared
            // distance to the earlier ones.
            const double d =
                clusterDistance(model.distance, rows[r], seeds.back(), model.inverseCovariance);
            nearest[r] = std::min(nearest[r], d * d);
            total += nearest[r];
        }
        // The last row is the fallback for when rounding in the subtractions below leaves the
        // target at or above zero to the end.
        std::size_t pick = rows.size() - 1;
        if (total > 0.0) {
            // Draws a row with probability proportional to its squared distance. With weights 0, 1
            // and 4 and a draw of 0.5 the target is 2.5, then 2.5, 1.5 and -2.5, so the third row
            // is picked. Existing seeds weigh 0 and are passed over, even when the draw is exactly
            // 0.
            double target = random.uniform() * total;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                target -= nearest[r];
                if (target < 0.0 && nearest[r] > 0.0) {
                    pick = r;
                    break;
                }
            }
        } else {
            // Each row coincides with a seed, so no weights are left to draw by and a row is
            // picked evenly.
            pick = static_cast<std::size_t>(random.below(rows.size()));
        }
        seeds.push_back(rows[pick]);
    }
    return seeds;
}

// Alternates between assigning rows to the nearest centre and moving centres to the mean of their
// rows, and returns whether a round changed nothing. From centres 1 and 2, the rows 1, 2, 9, 10
// move them to 1 and 7, then to 1.5 and 9.5, and the third round ends it. When it returns false,
// the assignment and sizes date from before the last move of the centres.
bool lloydRounds(ClusterModel& model, const std::vector<std::vector<double>>& rows,
                 std::int64_t maxiter, std::vector<std::size_t>& assignment) {
    const std::size_t n = rows.size();
    const std::size_t k = model.centres.size();
    const std::size_t p = model.columns.size();
    // The value k is no valid cluster index, so the first round always counts each row as changed.
    // It also means maxiter must be at least 1 for the assignment to be usable afterwards.
    assignment.assign(n, k);
    for (std::int64_t round = 0; round < maxiter; ++round) {
        bool changed = false;
        for (std::size_t r = 0; r < n; ++r) {
            const std::size_t c = model.nearest(rows[r]).first;
            changed = changed || c != assignment[r];
            assignment[r] = c;
        }
        std::vector<std::vector<double>> sums(k, std::vector<double>(p, 0.0));
        std::vector<std::int64_t> counts(k, 0);
        for (std::size_t r = 0; r < n; ++r) {
            ++counts[assignment[r]];
            for (std::size_t j = 0; j < p; ++j)
                sums[assignment[r]][j] += rows[r][j];
        }
        // A cluster that lost all its rows keeps its previous centre, which avoids dividing by
        // zero and keeps k fixed. The mean is used whichever distance the model has.
        for (std::size_t c = 0; c < k; ++c)
            if (counts[c] > 0)
                for (std::size_t j = 0; j < p; ++j)
                    model.centres[c][j] = sums[c][j] / static_cast<double>(counts[c]);
        model.sizes = counts;
        if (!changed)
            return true;
    }
    return false;
}

// The algorithm name and error code are captured by value because the returned function is called
// after this one has ended. The print form is left empty.
ModelForms clusterModelForms(const std::string& algorithm, std::int32_t noModel) {
    return {.algorithm = algorithm,
            .print = {},
            .pmml = [algorithm, noModel](ProcedureContext& ctx, const std::string& name) {
                return clusterPmml(requireClusterModel(ctx.db(), name, algorithm, noModel));
            }};
}

// The statistics table is written first and its name handed on, so that it is registered together
// with the model's own tables.
void saveClusterBuild(sqlite3* db, const ClusterModel& model, const std::string& owner,
                      const ClusterRows& rows, const std::vector<std::size_t>& assignment,
                      bool statistics) {
    std::vector<std::string> extra;
    if (statistics) {
        extra.push_back(modelTableName(model.name, "STATISTICS"));
        writeClusterStatistics(db, extra.back(), model, rows.values, assignment);
    }
    saveClusterModel(db, model, owner, extra);
}

// The four parameters that scoreClusterRows and the model lookup rely on come first, followed by
// those specific to the procedure.
std::vector<ParameterSpec> clusterScoringParameters(std::vector<ParameterSpec> more) {
    std::vector<ParameterSpec> specs = {{"model", Need::Required},
                                        {"intable", Need::Required},
                                        {"outtable", Need::Required},
                                        {"id", Need::Required}};
    specs.insert(specs.end(), more.begin(), more.end());
    return specs;
}

}  // namespace crvsim
