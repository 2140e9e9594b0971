// The stored form of a principal-components model inside the simulator's
// database, shared by PCA (which computes and saves it) and PROJECT_PCA
// (which loads it to project rows).
//
// A model named M lives in four package tables, named by modelTableName
// (shared/model_tables.h):
//   CRV_META_<H>_PCA             one row: IDCOLUMN, CENTERED (0/1), SCALED (0/1), ROWS
//   CRV_META_<H>_PCA_COLUMNS     one row per input column: SEQ, COLUMN_NAME, MEAN, DEVIATION
//   CRV_META_<H>_PCA_COMPONENTS  one row per component: COMPONENT (from 1), EIGENVALUE,
//                                PROPORTION
//   CRV_META_<H>_PCA_LOADINGS    one row per component and column: COMPONENT, COLUMN_NAME,
//                                LOADING
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace crvsim {

struct PcaColumn {
    std::string name;
    double mean = 0.0;       // over the rows used
    double deviation = 0.0;  // standard deviation about the mean, n - 1
};

struct PcaComponent {
    double eigenvalue = 0.0;
    double proportion = 0.0;       // of the sum of all eigenvalues
    std::vector<double> loadings;  // one per column, in column order
};

struct PcaModel {
    std::string name;
    std::string idColumn;  // key column of the training input
    bool centered = false;
    bool scaled = false;
    std::int64_t rows = 0;  // rows the model was computed from
    std::vector<PcaColumn> columns;
    std::vector<PcaComponent> components;  // by descending eigenvalue

    // The row's values standardised as in training: minus the mean when
    // centered, divided by the deviation when scaled.
    std::vector<double> standardise(const std::vector<double>& values) const;
    // Component `index` (from 0) of standardised values.
    double score(const std::vector<double>& z, std::size_t index) const;
};

// The package tables of model `name`, in the order in which they are created.
std::vector<std::string> pcaModelTables(const std::string& name);

// Writes `model`'s tables (replacing tables of that name); throws SqlError.
void savePcaModel(sqlite3* db, const PcaModel& model);

// The model stored under `name`, or nothing when its tables are missing.
std::optional<PcaModel> loadPcaModel(sqlite3* db, const std::string& name);

}  // namespace crvsim
