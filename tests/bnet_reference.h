// Independent reference computations for the Bayesian-network tests: a
// small discrete data set, mutual information and the best tree found by
// trying every rooted tree, the stored network read back with plain SQL,
// and predictions by brute-force enumeration of its joint distribution.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/simenv.h"

namespace bnetref {

// A discrete value: integers before texts, integers by value, texts by bytes.
struct State {
    bool text = false;
    std::int64_t integer = 0;
    std::string s;
    bool operator<(const State& o) const {
        if (text != o.text)
            return !text;
        return text ? s < o.s : integer < o.integer;
    }
    bool operator==(const State& o) const {
        return text == o.text && (text ? s == o.s : integer == o.integer);
    }
    std::string sql() const { return text ? "'" + s + "'" : std::to_string(integer); }
    std::string cell() const { return text ? s : std::to_string(integer); }
};
inline State Int(std::int64_t v) {
    return State{false, v, {}};
}
inline State Text(const std::string& v) {
    return State{true, 0, v};
}
using Value = std::optional<State>;

// Variables A (text x/y/z), B (0..2, follows A), C (0/1, follows B), D (text
// p/q, loosely follows A), with a few NULLs; K is the key.
struct DataRow {
    std::int64_t key;
    std::vector<Value> values;  // A, B, C, D
};
inline const std::vector<std::string> kVariables = {"A", "B", "C", "D"};

inline std::vector<DataRow> Data(int count = 60) {
    std::uint32_t seed = 12345;
    auto draw = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(n));
    };
    const char* as[] = {"x", "y", "z"};
    std::vector<DataRow> rows;
    for (int i = 0; i < count; ++i) {
        const int a = draw(3);
        const int b = draw(10) < 8 ? a : draw(3);
        const int c = draw(20) < 17 ? b % 2 : draw(2);
        const bool p = a == 0 ? draw(10) < 7 : draw(10) < 4;
        DataRow row{100 + i, {Text(as[a]), Int(b), Int(c), Text(p ? "p" : "q")}};
        if (i % 13 == 5)
            row.values[0].reset();
        if (i % 11 == 3)
            row.values[2].reset();
        rows.push_back(row);
    }
    return rows;
}

// Mutual information of variables a and b over the rows where both are set.
inline double MutualInformation(const std::vector<DataRow>& rows, std::size_t a, std::size_t b) {
    std::map<State, double> pa, pb;
    std::map<std::pair<State, State>, double> joint;
    double n = 0;
    for (const DataRow& row : rows) {
        if (!row.values[a] || !row.values[b])
            continue;
        pa[*row.values[a]] += 1;
        pb[*row.values[b]] += 1;
        joint[{*row.values[a], *row.values[b]}] += 1;
        n += 1;
    }
    double mi = 0;
    for (const auto& [pair, count] : joint) {
        mi += count / n * std::log((count / n) / ((pa[pair.first] / n) * (pb[pair.second] / n)));
    }
    return mi;
}

// The rooted tree (parent per variable, -1 at the root) with the largest
// total mutual information, found by trying every parent choice; `margin`
// is how far the next best tree falls behind.
inline std::vector<int> BestTree(const std::vector<DataRow>& rows, std::size_t variables, int root,
                                 double* margin) {
    std::vector<std::vector<double>> mi(variables, std::vector<double>(variables, 0));
    for (std::size_t a = 0; a < variables; ++a)
        for (std::size_t b = 0; b < variables; ++b)
            if (a != b)
                mi[a][b] = MutualInformation(rows, a, b);
    std::vector<int> parent(variables, 0), best;
    double bestScore = -1, second = -1;
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < variables; ++i)
        combinations *= variables;
    for (std::size_t code = 0; code < combinations; ++code) {
        std::size_t rest = code;
        bool valid = true;
        for (std::size_t v = 0; v < variables; ++v) {
            parent[v] = static_cast<int>(rest % variables);
            rest /= variables;
            if (static_cast<int>(v) == root) {
                valid = valid && parent[v] == 0;  // each tree once
                parent[v] = -1;
            } else if (parent[v] == static_cast<int>(v))
                valid = false;
        }
        if (!valid)
            continue;
        double score = 0;
        for (std::size_t v = 0; v < variables && valid; ++v) {
            // Every variable reaches the root.
            int at = static_cast<int>(v);
            for (std::size_t steps = 0; at != root; ++steps) {
                if (steps > variables) {
                    valid = false;
                    break;
                }
                at = parent[static_cast<std::size_t>(at)];
            }
            if (parent[v] >= 0)
                score += mi[v][static_cast<std::size_t>(parent[v])];
        }
        if (!valid)
            continue;
        if (score > bestScore) {
            second = bestScore;
            bestScore = score;
            best = parent;
        } else if (score > second) {
            second = score;
        }
    }
    *margin = bestScore - second;
    return best;
}

// The network as stored, read with plain SQL.
struct Net {
    std::vector<std::string> columns;
    std::vector<int> parent;
    std::vector<std::vector<State>> states;
    // P(state | parent state) by node: (parent state index or 0, state index).
    std::vector<std::map<std::pair<int, int>, double>> cpt;

    int IndexOf(std::size_t node, const Value& v) const {
        if (!v)
            return -1;
        for (std::size_t i = 0; i < states[node].size(); ++i)
            if (states[node][i] == *v)
                return static_cast<int>(i);
        return -1;
    }
};

inline State FromCells(const sim::Cell& type, const sim::Cell& value) {
    return type.value_or("") == "integer" ? Int(std::stoll(value.value_or("0")))
                                          : Text(value.value_or(""));
}

inline Net LoadNet(sim::SimControl& control, const std::string& model) {
    std::map<std::string, std::string> tables;
    for (const sim::Row& row : control.query(
             "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" + model + "'")) {
        const std::string name = row[0].value_or("");
        for (const char* suffix : {"_BN_NODES", "_BN_STATES", "_BN_CPT"})
            if (name.ends_with(suffix))
                tables[suffix] = "\"" + name + "\"";
    }
    Net net;
    if (tables.size() != 3) {
        ADD_FAILURE() << "model " << model << " lists " << tables.size() << " network tables";
        return net;
    }
    for (const sim::Row& row : control.query("SELECT COLUMN_NAME, PARENT_ID FROM " +
                                             tables["_BN_NODES"] + " ORDER BY NODE_ID")) {
        net.columns.push_back(row[0].value_or(""));
        net.parent.push_back(row[1] ? std::stoi(*row[1]) : -1);
    }
    net.states.resize(net.columns.size());
    net.cpt.resize(net.columns.size());
    for (const sim::Row& row : control.query("SELECT NODE_ID, typeof(STATE), STATE FROM " +
                                             tables["_BN_STATES"] + " ORDER BY NODE_ID, rowid"))
        net.states.at(std::stoul(*row[0])).push_back(FromCells(row[1], row[2]));
    for (const sim::Row& row :
         control.query("SELECT NODE_ID, typeof(STATE), STATE, typeof(PARENT_STATE), PARENT_STATE, "
                       "PROBABILITY FROM " +
                       tables["_BN_CPT"])) {
        const std::size_t node = std::stoul(*row[0]);
        const int s = net.IndexOf(node, FromCells(row[1], row[2]));
        int p = 0;
        if (net.parent[node] >= 0)
            p = net.IndexOf(static_cast<std::size_t>(net.parent[node]), FromCells(row[3], row[4]));
        net.cpt[node][{p, s}] = std::stod(row[5].value_or("0"));
    }
    return net;
}

// P(target = t, evidence) for every state t, by summing the joint
// distribution over every assignment of all variables; evidence is a value
// per node (NULL or a state the network never saw: not observed).
inline std::vector<double> BruteForce(const Net& net, std::size_t target,
                                      const std::vector<Value>& evidence) {
    const std::size_t n = net.columns.size();
    std::vector<int> observed(n, -1);
    for (std::size_t v = 0; v < n; ++v)
        if (v != target)
            observed[v] = net.IndexOf(v, evidence[v]);
    std::vector<double> scores(net.states[target].size(), 0);
    std::vector<int> x(n, 0);
    for (;;) {
        bool consistent = true;
        for (std::size_t v = 0; v < n; ++v)
            if (observed[v] >= 0 && observed[v] != x[v])
                consistent = false;
        if (consistent) {
            double p = 1;
            for (std::size_t v = 0; v < n; ++v) {
                const int ps = net.parent[v] < 0 ? 0 : x[static_cast<std::size_t>(net.parent[v])];
                p *= net.cpt[v].at({ps, x[v]});
            }
            scores[static_cast<std::size_t>(x[target])] += p;
        }
        std::size_t v = 0;
        while (v < n && ++x[v] == static_cast<int>(net.states[v].size()))
            x[v++] = 0;
        if (v == n)
            break;
    }
    return scores;
}

// The predicted state: the most probable, the lower one on a tie (equal to
// rounding).
inline State Predict(const Net& net, std::size_t target, const std::vector<Value>& evidence) {
    const std::vector<double> scores = BruteForce(net, target, evidence);
    std::size_t best = 0;
    for (std::size_t t = 1; t < scores.size(); ++t)
        if (scores[t] > scores[best] * (1 + 1e-12))
            best = t;
    return net.states[target][best];
}

}  // namespace bnetref
