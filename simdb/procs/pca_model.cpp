/*
 * Moves a PcaModel between memory and its four tables, and does the arithmetic that projects a row
 * with it. Saving drops and rebuilds the tables, numbering columns and components from 1; loading
 * uses those numbers to restore the vector positions. Scoring takes two steps: standardise turns
 * raw values into z, and score multiplies z by one component's loadings. Both pair values with
 * columns purely by position, so callers must pass values in the order of the model's columns.
 */
#include "simdb/procs/pca_model.h"

#include <sqlite3.h>

#include "simdb/procedure.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/sqlite_util.h"

namespace crvsim {

namespace {

// Saving, loading and pcaModelTables all take their names from these four helpers, so a changed
// suffix stays consistent within the code but no longer finds tables saved earlier.
std::string InfoTable(const std::string& name) {
    return modelTableName(name, "PCA");
}
std::string ColumnTable(const std::string& name) {
    return modelTableName(name, "PCA_COLUMNS");
}
std::string ComponentTable(const std::string& name) {
    return modelTableName(name, "PCA_COMPONENTS");
}
std::string LoadingTable(const std::string& name) {
    return modelTableName(name, "PCA_LOADINGS");
}

}  // namespace

// PCA calls this while fitting, before any component exists, so it may depend only on the two
// switches and the columns. The result is as long as the input; values beyond the model's columns
// stay 0.
std::vector<double> PcaModel::standardise(const std::vector<double>& values) const {
    std::vector<double> z(values.size());
    for (std::size_t i = 0; i < values.size() && i < columns.size(); ++i) {
        double v = values[i];
        // The mean must go before the division. With mean 10 and deviation 2, the value 14 becomes
        // 2 when both switches are on, 4 when only centered and 7 when only scaled.
        if (centered)
            v -= columns[i].mean;
        // A zero deviation would give infinity or NaN here; PCA refuses constant columns when
        // scaling, so the models it computes have none.
        if (scaled)
            v /= columns[i].deviation;
        z[i] = v;
    }
    return z;
}

double PcaModel::score(const std::vector<double>& z, std::size_t index) const {
    // An index past the last component throws std::out_of_range. For z = (2, 1) and loadings (0.6,
    // 0.8) the score is 1.2 + 0.8 = 2.
    const std::vector<double>& loadings = components.at(index).loadings;
    double sum = 0.0;
    for (std::size_t i = 0; i < z.size() && i < loadings.size(); ++i)
        sum += z[i] * loadings[i];
    return sum;
}

std::vector<std::string> pcaModelTables(const std::string& name) {
    return {InfoTable(name), ColumnTable(name), ComponentTable(name), LoadingTable(name)};
}

// Opens no transaction itself: the old tables are dropped first, so a failure further down loses
// them unless the caller's transaction rolls back.
void savePcaModel(sqlite3* db, const PcaModel& model) {
    for (const std::string& table : pcaModelTables(model.name))
        exec(db, "DROP TABLE IF EXISTS " + quoteIdentifier(table));
    const std::string info = quoteIdentifier(InfoTable(model.name));
    const std::string columns = quoteIdentifier(ColumnTable(model.name));
    const std::string components = quoteIdentifier(ComponentTable(model.name));
    const std::string loadings = quoteIdentifier(LoadingTable(model.name));
    exec(db, "CREATE TABLE " + info +
                 " (IDCOLUMN TEXT, CENTERED INTEGER, SCALED INTEGER, ROWS INTEGER)");
    exec(db, "CREATE TABLE " + columns +
                 " (SEQ INTEGER, COLUMN_NAME TEXT, MEAN DOUBLE, DEVIATION DOUBLE)");
    exec(db, "CREATE TABLE " + components +
                 " (COMPONENT INTEGER, EIGENVALUE DOUBLE, PROPORTION DOUBLE)");
    exec(db, "CREATE TABLE " + loadings + " (COMPONENT INTEGER, COLUMN_NAME TEXT, LOADING DOUBLE)");
    Statement(db, "INSERT INTO " + info + " VALUES (?, ?, ?, ?)")
        .bind(1, std::string_view(model.idColumn))
        .bind(2, std::int64_t{model.centered ? 1 : 0})
        .bind(3, std::int64_t{model.scaled ? 1 : 0})
        .bind(4, model.rows)
        .step();
    Statement column(db, "INSERT INTO " + columns + " VALUES (?, ?, ?, ?)");
    for (std::size_t i = 0; i < model.columns.size(); ++i) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset; on
        // the first pass the reset changes nothing.
        column.reset();
        column.bind(1, static_cast<std::int64_t>(i + 1))
            .bind(2, std::string_view(model.columns[i].name))
            .bind(3, model.columns[i].mean)
            .bind(4, model.columns[i].deviation)
            .step();
    }
    Statement component(db, "INSERT INTO " + components + " VALUES (?, ?, ?)");
    Statement loading(db, "INSERT INTO " + loadings + " VALUES (?, ?, ?)");
    for (std::size_t c = 0; c < model.components.size(); ++c) {
        const auto number = static_cast<std::int64_t>(c + 1);
        component.reset();
        component.bind(1, number)
            .bind(2, model.components[c].eigenvalue)
            .bind(3, model.components[c].proportion)
            .step();
        // Two components over three columns give six rows. They carry the column's name rather
        // than its SEQ, so names must be unique within a model for loading to match them up.
        for (std::size_t i = 0; i < model.columns.size(); ++i) {
            loading.reset();
            loading.bind(1, number)
                .bind(2, std::string_view(model.columns[i].name))
                .bind(3, model.components[c].loadings.at(i))
                .step();
        }
    }
}

std::optional<PcaModel> loadPcaModel(sqlite3* db, const std::string& name) {
    PcaModel model;
    model.name = name;
    try {
        Statement info(
            db, "SELECT IDCOLUMN, CENTERED, SCALED, ROWS FROM " + quoteIdentifier(InfoTable(name)));
        if (!info.step())
            return std::nullopt;
        model.idColumn = info.text(0);
        model.centered = info.integer(1) != 0;
        model.scaled = info.integer(2) != 0;
        model.rows = info.integer(3);
        Statement columns(db, "SELECT COLUMN_NAME, MEAN, DEVIATION FROM " +
                                  quoteIdentifier(ColumnTable(name)) + " ORDER BY SEQ");
        while (columns.step()) {
            model.columns.push_back({columns.text(0), sqlite3_column_double(columns.get(), 1),
                                     sqlite3_column_double(columns.get(), 2)});
        }
        Statement components(db, "SELECT EIGENVALUE, PROPORTION FROM " +
                                     quoteIdentifier(ComponentTable(name)) + " ORDER BY COMPONENT");
        while (components.step()) {
            // The columns must already be loaded, as their number sizes the zero-filled loadings;
            // a loading without a stored row therefore reads as 0.
            model.components.push_back({sqlite3_column_double(components.get(), 0),
                                        sqlite3_column_double(components.get(), 1),
                                        std::vector<double>(model.columns.size(), 0.0)});
        }
        // The join turns each column name back into its SEQ, which gives the position, so the rows
        // may arrive in any order.
        Statement loadings(db, "SELECT L.COMPONENT, C.SEQ, L.LOADING FROM " +
                                   quoteIdentifier(LoadingTable(name)) + " L JOIN " +
                                   quoteIdentifier(ColumnTable(name)) +
                                   " C ON C.COLUMN_NAME = L.COLUMN_NAME");
        while (loadings.step()) {
            const std::int64_t component = loadings.integer(0);
            const std::int64_t seq = loadings.integer(1);
            // Both numbers become vector indexes, so rows outside the loaded ranges are skipped.
            // COMPONENT 2 with SEQ 3 fills components[1].loadings[2].
            if (component < 1 || seq < 1 ||
                static_cast<std::size_t>(component) > model.components.size() ||
                static_cast<std::size_t>(seq) > model.columns.size())
                continue;
            model.components[static_cast<std::size_t>(component - 1)]
                .loadings[static_cast<std::size_t>(seq - 1)] =
                sqlite3_column_double(loadings.get(), 2);
        }
    } catch (const SqlError&) {
        // Any SqlError raised while reading ends here, not just one for a missing table, and a
        // partly filled model is discarded.
        return std::nullopt;
    }
    return model;
}

}  // namespace crvsim
