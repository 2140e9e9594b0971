// The stored form of a decision-tree model, shared by GROW_DECTREE (which grows and saves it),
// PRUNE_DECTREE (which loads, prunes and saves it again) and its printer and PMML writer.
//
// A model named M lives in two package tables, named by modelTableName:
//   CRV_META_<H>_TREE   one row: TARGET, TARGET_TYPE (INTEGER, REAL or TEXT), ID_COLUMN, EVAL,
//                       STATISTICS, CLASSES (the classes in order), INPUTS and INPUT_KINDS (the
//                       input columns and N for a number column, T for a text column)
//   CRV_META_<H>_NODES  one row per node in preorder: NODE_ID, PARENT_ID (0 for the root),
//                       DEPTH, SPLIT_COLUMN (NULL for a leaf), SPLIT_KIND (LE: number <=
//                       THRESHOLD goes left; IN: a value of SPLIT_VALUES goes left), THRESHOLD,
//                       SPLIT_VALUES, LEFT_ID, RIGHT_ID, MISSING_ID (the child a row without a
//                       value follows), RECORDS, WEIGHT, SCORE (the predicted class),
//                       CLASS_WEIGHTS (the weighted count of each class, in CLASSES order)
// Lists are kept as encodeList texts, numbers as exactText texts where they are in a list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "simdb/procs/tree_engine.h"

struct sqlite3;

namespace crvsim {

inline constexpr const char* kDectreeAlgorithm = "DECISION_TREE";

struct DectreeModel {
    std::string name;
    std::string target;
    std::string targetType;  // INTEGER, REAL or TEXT
    std::string idColumn;
    std::string eval;                     // entropy or gini
    std::string statistics;               // as passed to the grow procedure
    std::vector<std::string> classes;     // in class order (numeric for number targets)
    std::vector<tree::Feature> features;  // the input columns (categories not kept)
    tree::Tree tree;                      // node statistics: weighted count per class

    bool numericTarget() const { return targetType != "TEXT"; }
    // The heaviest class of a node; ties go to the first (smallest) class.
    const std::string& score(const tree::Node& node) const;
};

// The package tables of model `name`.
std::vector<std::string> dectreeModelTables(const std::string& name);

// Writes `model`'s tables, replacing those of an earlier model of the same name.
void saveDectreeModel(sqlite3* db, const DectreeModel& model);

// The model stored under `name`; nothing when its tables are missing.
std::optional<DectreeModel> loadDectreeModel(sqlite3* db, const std::string& name);

}  // namespace crvsim
