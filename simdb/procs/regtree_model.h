// The stored form of a regression-tree model, shared by GROW_REGTREE, PRUNE_REGTREE,
// PREDICT_REGTREE and its printer and PMML writer.
//
// A model named M lives in two package tables, named by modelTableName:
//   CRV_META_<H>_RTREE  one row: TARGET, ID_COLUMN, STATISTICS, CENTER (the training targets'
//                       mean, which the node sums are taken about), INPUTS and INPUT_KINDS
//   CRV_META_<H>_RNODES the nodes (tree_store.h), then WEIGHT (rows), MEAN, VARIANCE (the
//                       population variance of the node's training targets) and SUMS (the
//                       engine's statistics: w, w*(y-CENTER), w*(y-CENTER)^2)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "simdb/procs/tree_engine.h"

struct sqlite3;

namespace crvsim {

inline constexpr const char* kRegtreeAlgorithm = "REGRESSION_TREE";

struct RegtreeModel {
    std::string name;
    std::string target;
    std::string idColumn;
    std::string statistics;               // as passed to the grow procedure
    double center = 0.0;                  // the node sums are taken about this value
    std::vector<tree::Feature> features;  // the input columns (categories not kept)
    tree::Tree tree;

    // The mean and the population variance of a node's training targets.
    double mean(const tree::Node& node) const;
    double variance(const tree::Node& node) const;
};

// The engine's statistics of one row with target `y` about `center`.
tree::Stats regtreeStats(double y, double center);

std::vector<std::string> regtreeModelTables(const std::string& name);

void saveRegtreeModel(sqlite3* db, const RegtreeModel& model);

std::optional<RegtreeModel> loadRegtreeModel(sqlite3* db, const std::string& name);

}  // namespace crvsim
