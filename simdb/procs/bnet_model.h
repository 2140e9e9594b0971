// The stored form of a Bayesian network (a tree over discrete variables)
// inside the simulator's database, shared by TBNet_Grow (which learns and
// saves it) and TBNet_Apply (which loads it to predict).
//
// A model named M lives in three package tables, named by modelTableName:
//   CRV_META_<H>_BN_NODES   NODE_ID, COLUMN_NAME, PARENT_ID (NULL for the root)
//   CRV_META_<H>_BN_STATES  NODE_ID, STATE (integer or text, in state order)
//   CRV_META_<H>_BN_CPT     NODE_ID, STATE, PARENT_STATE (NULL for the root), PROBABILITY
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simdb/procedure.h"

namespace crvsim {

// One value of a discrete variable: an integer or a text. Integers come
// before texts; integers in numeric order, texts by their bytes.
struct BnetState {
    bool isText = false;
    std::int64_t integer = 0;
    std::string text;

    bool operator<(const BnetState& o) const;
    bool operator==(const BnetState& o) const;
    Value value() const;
    std::string display() const;
};

// The state of column `index` of `row`: nothing for NULL; an integer or an
// integer-valued real gives an integer state, a text a text state. A
// fractional real gives nothing with `fractional` set.
std::optional<BnetState> bnetStateOf(sqlite3_stmt* row, int index, bool* fractional);

struct BnetNode {
    std::string column;
    int parent = -1;                // node index, -1 for the root
    std::vector<BnetState> states;  // in state order
    // P(state | parent state): cpt[parentState][state]; one row for the root.
    std::vector<std::vector<double>> cpt;

    // Index of `state` among the node's states, or -1 when unseen.
    int indexOf(const BnetState& state) const;
};

struct BnetModel {
    std::string name;
    std::vector<BnetNode> nodes;  // in the order of the variable list

    // Index of the node whose column is `column` (letter case aside), or -1.
    int find(const std::string& column) const;
    // The most probable state of node `target` given `evidence` (a state
    // index per node, -1 when not observed; the target's own entry is
    // ignored), by exact inference on the tree; ties to the lower state.
    int predict(int target, const std::vector<int>& evidence) const;
};

std::vector<std::string> bnetModelTables(const std::string& name);

// Writes the tables of `model` (the caller holds the transaction).
void saveBnetModel(sqlite3* db, const BnetModel& model);

// The network stored under `name`; nothing when its tables are missing.
std::optional<BnetModel> loadBnetModel(sqlite3* db, const std::string& name);

}  // namespace crvsim
