/*
 * Holds the Bayesian network's state type, its prediction and its storage in three SQL tables. SQL
 * values become BnetState objects through bnetStateOf, and the rest of the model refers to them by
 * their position in a node's state list, with -1 for a missing or unknown value. That position
 * must survive saving and loading, since it indexes the probability tables and settles ties in
 * predict. saveBnetModel writes nodes, states and probabilities; loadBnetModel reads them in the
 * same order, because each step needs the sizes set by the one before.
 */
#include "simdb/procs/bnet_model.h"

#include <cmath>
#include <map>

#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/sqlite_util.h"

namespace crvsim {

namespace {

// Saving, loading and bnetModelTables take their names from these three helpers, so a changed
// suffix stays consistent among them but no longer finds models stored earlier.
std::string NodesTable(const std::string& name) {
    return modelTableName(name, "BN_NODES");
}
std::string StatesTable(const std::string& name) {
    return modelTableName(name, "BN_STATES");
}
std::string CptTable(const std::string& name) {
    return modelTableName(name, "BN_CPT");
}

// Binds with the state's own type, so that bnetStateOf reads back an equal state: the text "1" and
// the integer 1 remain different.
void BindState(Statement& statement, int index, const BnetState& state) {
    if (state.isText) {
        statement.bind(index, std::string_view(state.text));
    } else {
        statement.bind(index, state.integer);
    }
}

}  // namespace

// Puts integers before text, integers by value and text by its characters: 2, 10, "1", "b". Grow's
// sets take their order from this, and so it decides which state is the lower one in a tie.
bool BnetState::operator<(const BnetState& o) const {
    if (isText != o.isText) {
        return !isText;
    }
    return isText ? text < o.text : integer < o.integer;
}

bool BnetState::operator==(const BnetState& o) const {
    return isText == o.isText && (isText ? text == o.text : integer == o.integer);
}

Value BnetState::value() const {
    return isText ? Value(text) : Value(integer);
}

std::string BnetState::display() const {
    return isText ? text : std::to_string(integer);
}

// Learning, prediction and loading all convert through here, so a value gets the same state in
// each. An empty result means NULL or a number that is not discrete; only a caller that passes
// fractional can tell the two apart.
std::optional<BnetState> bnetStateOf(sqlite3_stmt* row, int index, bool* fractional) {
    if (fractional != nullptr) {
        *fractional = false;
    }
    BnetState state;
    switch (sqlite3_column_type(row, index)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            state.integer = sqlite3_column_int64(row, index);
            return state;
        case SQLITE_FLOAT: {
            const double v = sqlite3_column_double(row, index);
            // Whole floats count as integers, so 3.0 and 3 are one state. The limit lies just
            // under 2^53 (about 9.007e15), up to which a double holds every integer exactly, and
            // it keeps the cast within range. Infinities, NaN and larger numbers are treated like
            // fractions.
            if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) {
                state.integer = static_cast<std::int64_t>(v);
                return state;
            }
            if (fractional != nullptr) {
                *fractional = true;
            }
            return std::nullopt;
        }
        default: {
            const unsigned char* text = sqlite3_column_text(row, index);
            state.isText = true;
            // The length is asked for after the text, because fetching the text may convert the
            // value and change its byte count. Using the length also keeps embedded zero bytes.
            state.text.assign(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(row, index)));
            return state;
        }
    }
}

int BnetNode::indexOf(const BnetState& state) const {
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] == state) {
            return static_cast<int>(i);
        }
    }
    // A value not among the node's states gets the same -1 that marks missing evidence, so predict
    // sums it out.
    return -1;
}

int BnetModel::find(const std::string& column) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (sameName(nodes[i].column, column)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Tries each state of the target as if observed and returns the index of the one with the largest
// joint probability with the evidence. Evidence holds one state index per node, or -1. The nodes
// must form one tree with a single negative parent, as Grow builds it, and the target needs at
// least one state.
int BnetModel::predict(int target, const std::vector<int>& evidence) const {
    const std::size_t n = nodes.size();
    std::vector<std::vector<int>> children(n);
    int root = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (nodes[i].parent < 0) {
            root = static_cast<int>(i);
        } else {
            children[static_cast<std::size_t>(nodes[i].parent)].push_back(static_cast<int>(i));
        }
    }
    // Root first, every parent before its children.
    std::vector<int> order = {root};
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (int child : children[static_cast<std::size_t>(order[i])]) {
            order.push_back(child);
        }
    }

    // A working copy, since the target's slot is overwritten for each candidate; whatever the
    // caller put there has no effect. Missing trailing entries count as unobserved.
    std::vector<int> observed = evidence;
    observed.resize(n, -1);
    const std::size_t targetIndex = static_cast<std::size_t>(target);
    int best = 0;
    // Starts below any probability, so state 0 is accepted even with a joint of 0. Together with
    // the strict comparison below, this leaves ties with the lower index.
    double bestJoint = -1.0;
    std::vector<std::vector<double>> lambda(n);
    for (std::size_t t = 0; t < nodes[targetIndex].states.size(); ++t) {
        observed[targetIndex] = static_cast<int>(t);
        // Upward pass: lambda[v][x] = P(evidence below v | v = x).
        for (std::size_t k = order.size(); k-- > 0;) {
            // Walking the order backwards means the lambda of every child is already computed for
            // this candidate when its parent needs it.
            const std::size_t v = static_cast<std::size_t>(order[k]);
            const BnetNode& node = nodes[v];
            std::vector<double>& l = lambda[v];
            // An unobserved leaf keeps 1 for all its states, so its parent's sum is just a table
            // row adding up to 1: that is how a missing value drops out.
            l.assign(node.states.size(), 1.0);
            for (std::size_t x = 0; x < l.size(); ++x) {
                if (observed[v] >= 0 && observed[v] != static_cast<int>(x)) {
                    l[x] = 0.0;
                    continue;
                }
                for (int c : children[v]) {
                    const std::size_t ci = static_cast<std::size_t>(c);
                    double sum = 0.0;
                    for (std::size_t y = 0; y < nodes[ci].states.size(); ++y) {
                        // The row is this node's state x, the column the child's state y. Let a
                        // root have priors 0.6 and 0.4 and its child rows (0.9, 0.1) and (0.2,
                        // 0.8). With the child observed in state 1, the sums are 0.1 and 0.8, the
                        // joints 0.06 and 0.32, and root state 1 wins.
                        sum += nodes[ci].cpt[x][y] * lambda[ci][y];
                    }
                    l[x] *= sum;
                }
            }
        }
        const std::size_t r = static_cast<std::size_t>(root);
        double joint = 0.0;
        for (std::size_t x = 0; x < nodes[r].states.size(); ++x) {
            // This is the joint with the evidence, not a conditional probability. Normalising
            // would divide all candidates by the same number and leave the winner unchanged.
            joint += nodes[r].cpt[0][x] * lambda[r][x];
        }
        if (joint > bestJoint) {
            bestJoint = joint;
            best = static_cast<int>(t);
        }
    }
    return best;
}

std::vector<std::string> bnetModelTables(const std::string& name) {
    return {NodesTable(name), StatesTable(name), CptTable(name)};
}

// Replaces any tables of the same names. Each cpt must have one row per parent state, or a single
// one for the root, and one column per own state, because the loops index the state lists by these
// positions.
void saveBnetModel(sqlite3* db, const BnetModel& model) {
    const std::string nodes = quoteIdentifier(NodesTable(model.name));
    const std::string states = quoteIdentifier(StatesTable(model.name));
    const std::string cpt = quoteIdentifier(CptTable(model.name));
    for (const std::string& table : {nodes, states, cpt}) {
        exec(db, "DROP TABLE IF EXISTS " + table);
    }
    // STATE and PARENT_STATE have no declared type, so integers stay integers.
    exec(db, "CREATE TABLE " + nodes + " (NODE_ID INTEGER, COLUMN_NAME TEXT, PARENT_ID INTEGER)");
    exec(db, "CREATE TABLE " + states + " (NODE_ID INTEGER, STATE)");
    exec(db, "CREATE TABLE " + cpt +
                 " (NODE_ID INTEGER, STATE, PARENT_STATE, PROBABILITY DOUBLE PRECISION)");
    Statement insertNode(db, "INSERT INTO " + nodes + " VALUES (?, ?, ?)");
    Statement insertState(db, "INSERT INTO " + states + " VALUES (?, ?)");
    Statement insertCpt(db, "INSERT INTO " + cpt + " VALUES (?, ?, ?, ?)");
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        const BnetNode& node = model.nodes[i];
        const auto id = static_cast<std::int64_t>(i);
        insertNode.reset();
        insertNode.bind(1, id).bind(2, std::string_view(node.column));
        if (node.parent < 0) {
            insertNode.bindNull(3);
        } else {
            insertNode.bind(3, std::int64_t{node.parent});
        }
        insertNode.step();
        // The table has no column for a state's position; the insertion order carries it, and
        // loading restores it by rowid.
        for (const BnetState& state : node.states) {
            insertState.reset();
            insertState.bind(1, id);
            BindState(insertState, 2, state);
            insertState.step();
        }
        for (std::size_t p = 0; p < node.cpt.size(); ++p) {
            for (std::size_t s = 0; s < node.states.size(); ++s) {
                insertCpt.reset();
                insertCpt.bind(1, id);
                BindState(insertCpt, 2, node.states[s]);
                // The root's single row has no parent state to name, so PARENT_STATE is NULL.
                // Elsewhere the state's value is stored, not its index.
                if (node.parent < 0) {
                    insertCpt.bindNull(3);
                } else {
                    BindState(insertCpt, 3,
                              model.nodes[static_cast<std::size_t>(node.parent)].states[p]);
                }
                insertCpt.bind(4, node.cpt[p][s]);
                insertCpt.step();
            }
        }
    }
}

std::optional<BnetModel> loadBnetModel(sqlite3* db, const std::string& name) {
    const std::string nodes = NodesTable(name);
    const std::string states = StatesTable(name);
    const std::string cpt = CptTable(name);
    if (!tableExists(db, nodes) || !tableExists(db, states) || !tableExists(db, cpt)) {
        return std::nullopt;
    }
    BnetModel model;
    model.name = name;
    // A node's position in the vector serves as its id, and PARENT_ID refers to it. Sorting
    // restores the positions, given ids that run from 0 without gaps, as saveBnetModel writes
    // them.
    Statement readNodes(db, "SELECT NODE_ID, COLUMN_NAME, PARENT_ID FROM " +
                                quoteIdentifier(nodes) + " ORDER BY NODE_ID");
    while (readNodes.step()) {
        BnetNode node;
        node.column = readNodes.text(1);
        node.parent = readNodes.isNull(2) ? -1 : static_cast<int>(readNodes.integer(2));
        model.nodes.push_back(std::move(node));
    }
    Statement readStates(
        db, "SELECT NODE_ID, STATE FROM " + quoteIdentifier(states) + " ORDER BY NODE_ID, rowid");
    while (readStates.step()) {
        const std::size_t id = static_cast<std::size_t>(readStates.integer(0));
        const std::optional<BnetState> state = bnetStateOf(readStates.get(), 1, nullptr);
        if (id < model.nodes.size() && state) {
            model.nodes[id].states.push_back(*state);
        }
    }
    // Needs a separate pass after all states are read, because the number of rows depends on the
    // parent's states and a parent may come later in the list than its child. Entries without a
    // stored row stay 0.
    for (BnetNode& node : model.nodes) {
        const std::size_t rows =
            node.parent < 0 ? 1 : model.nodes[static_cast<std::size_t>(node.parent)].states.size();
        node.cpt.assign(rows, std::vector<double>(node.states.size(), 0.0));
    }
    Statement readCpt(
        db, "SELECT NODE_ID, STATE, PARENT_STATE, PROBABILITY FROM " + quoteIdentifier(cpt));
    // No ordering is needed here: each row finds its cell through its state values.
    while (readCpt.step()) {
        const std::size_t id = static_cast<std::size_t>(readCpt.integer(0));
        if (id >= model.nodes.size()) {
            continue;
        }
        BnetNode& node = model.nodes[id];
        const std::optional<BnetState> state = bnetStateOf(readCpt.get(), 1, nullptr);
        const std::optional<BnetState> parentState = bnetStateOf(readCpt.get(), 2, nullptr);
        const int s = state ? node.indexOf(*state) : -1;
        // The root always uses row 0 and ignores PARENT_STATE. For other nodes a NULL or unknown
        // parent state gives -1, and the row is skipped below.
        int p = 0;
        if (node.parent >= 0) {
            p = parentState
                    ? model.nodes[static_cast<std::size_t>(node.parent)].indexOf(*parentState)
                    : -1;
        }
        if (s >= 0 && p >= 0) {
            node.cpt[static_cast<std::size_t>(p)][static_cast<std::size_t>(s)] =
                sqlite3_column_double(readCpt.get(), 3);
        }
    }
    return model;
}

}  // namespace crvsim
