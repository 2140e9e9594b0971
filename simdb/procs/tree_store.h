// The stored form of a grown tree's nodes, shared by the tree families' model tables.
//
// One row per node in preorder: NODE_ID, PARENT_ID (0 for the root), DEPTH, SPLIT_COLUMN (NULL
// for a leaf), SPLIT_KIND (LE: number <= THRESHOLD goes left; IN: a value of SPLIT_VALUES goes
// left), THRESHOLD, SPLIT_VALUES, LEFT_ID, RIGHT_ID, MISSING_ID (the child a row without a value
// follows), RECORDS, then the family's own columns (what a node predicts and its statistics).
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "simdb/procs/tree_engine.h"
#include "simdb/sqlite_util.h"

namespace crvsim::tree {

// A family's own node columns: their declaration (", NAME TYPE, ..."), their names for the
// select, their count, how a node's values are bound (from position `first`) and how a node's
// statistics are read back (from column `first`).
struct NodeColumns {
    std::string declaration;
    std::string names;
    int count = 0;
    std::function<void(Statement&, int first, const Node&)> bind{};
    std::function<Stats(const Statement&, int first)> stats{};
};

// Creates `table` (dropping an earlier one) and writes `nodes` into it.
void saveNodes(sqlite3* db, const std::string& table, const std::vector<Feature>& features,
               const Tree& tree, const NodeColumns& own);

// The tree stored in `table`, splits resolved against `features`.
Tree loadNodes(sqlite3* db, const std::string& table, const std::vector<Feature>& features,
               const NodeColumns& own);

// The input columns as the INPUTS and INPUT_KINDS texts of a model's table, and back.
void encodeFeatures(const std::vector<Feature>& features, std::string& inputs, std::string& kinds);
std::vector<Feature> decodeFeatures(const std::string& inputs, const std::string& kinds);

}  // namespace crvsim::tree
