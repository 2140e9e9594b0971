// TBNet_Grow: learns a Bayesian network over discrete columns as a Chow-Liu
// tree and stores it.
//
//   Old package (Corvane kind without version row):
//     CALL crv..TBNet_Grow('intable=I,varlist="A";"B",model=M,baseidx=0,samplesize=0,talk=FALSE')
//   Every other package, the Lomba kind too (still crv..):
//     the same with incolumn in place of varlist.
//
// The listed columns are discrete variables whose states are their integer or
// text values (a fractional number is refused). Pairwise mutual information is
// estimated from a sample of samplesize rows drawn with a fixed seed (0, or at
// least the row count: every row), from the rows where both values are not
// NULL. The maximum spanning tree of it (Kruskal; equal weights by list
// order of the pair) is rooted at the baseidx-th variable (0-based), edges
// pointing away from the root. The probability tables come from every row,
// add-one smoothed, NULLs not counted. talk=TRUE adds one warning (01000)
// listing the edges.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/bnet_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/random.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kBadParameter = 2401;
constexpr std::int32_t kModelExists = 2402;
constexpr std::int32_t kNoTable = 2403;
constexpr std::int32_t kNoColumn = 2404;
constexpr std::int32_t kNotDiscrete = 2405;
constexpr std::int32_t kNoValue = 2406;
// Being constant, this seed makes repeated calls with the same rows in the same order and the same
// samplesize draw the same sample. Another value could select other rows and so change the learned
// tree.
constexpr std::uint64_t kSampleSeed = 20061;

// Mutual information of variables a and b over `sample` (natural log).
double MutualInformation(const std::vector<std::vector<int>>& rows,
                         const std::vector<std::size_t>& sample, std::size_t a, std::size_t sa,
                         std::size_t b, std::size_t sb) {
    // A flat sa by sb table of pair counts: with sb = 3, the pair x = 1, y = 2 lands in cell 1 * 3
    // + 2 = 5.
    std::vector<double> joint(sa * sb, 0.0);
    std::vector<double> pa(sa, 0.0);
    std::vector<double> pb(sb, 0.0);
    double n = 0.0;
    for (std::size_t r : sample) {
        const int x = rows[r][a];
        const int y = rows[r][b];
        // A negative state stands for NULL. Skipping the row before any counter moves keeps joint,
        // pa, pb and n on the same set of rows, which the ratio below depends on.
        if (x < 0 || y < 0) {
            continue;
        }
        joint[static_cast<std::size_t>(x) * sb + static_cast<std::size_t>(y)] += 1.0;
        pa[static_cast<std::size_t>(x)] += 1.0;
        pb[static_cast<std::size_t>(y)] += 1.0;
        n += 1.0;
    }
    double mi = 0.0;
    for (std::size_t x = 0; x < sa; ++x) {
        for (std::size_t y = 0; y < sb; ++y) {
            const double c = joint[x * sb + y];
            // Empty cells contribute nothing and would ask for log(0). A positive c also implies
            // that pa[x], pb[y] and n are positive, so a pair of columns that never hold values
            // together yields 0 without a division by zero.
            if (c > 0.0) {
                // Works on counts rather than probabilities. Four rows, two of (0,0) and two of
                // (1,1), give twice 2/4 * log(2 * 4 / (2 * 2)), which is log 2, about 0.693.
                // Independent columns give log(1) = 0.
                mi += c / n * std::log(c * n / (pa[x] * pb[y]));
            }
        }
    }
    return mi;
}

// A candidate link between two variables. It has no direction yet; that comes from the walk away
// from the root, after the tree is chosen.
struct Edge {
    std::size_t a, b;  // list positions, a < b
    long long weight;  // mutual information on a grid of 1e-12, so rounding cannot reorder ties
};

// Finds the representative of v's component in the union-find forest and shortens the path on the
// way. With the chain 0 -> 1 -> 2 -> 3, looking up 0 points it at 2 and returns 3. An element is a
// representative when it is its own parent.
std::size_t FindRoot(std::vector<std::size_t>& up, std::size_t v) {
    while (up[v] != v) {
        up[v] = up[up[v]];
        v = up[v];
    }
    return v;
}

// Runs both variants of the procedure; oldPackage changes nothing but the name of the list
// parameter, in the lookup and in messages. The parameters and the table's values are checked
// before the model's tables are written.
void Grow(ProcedureContext& ctx, bool oldPackage) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);
    const char* listName = oldPackage ? "varlist" : "incolumn";

    const std::string modelName = params.identifier("model");
    const std::string table = params.identifier("intable");
    const std::vector<std::string> listed = params.identifiers(listName);
    const std::int64_t baseidx = params.optionalInteger("baseidx").value_or(0);
    const std::int64_t samplesize = params.optionalInteger("samplesize").value_or(0);
    const bool talk = params.optionalBoolean("talk").value_or(false);
    if (modelName.empty()) {
        throw SqlError("22023", "parameter 'model' is empty", kBadParameter);
    }
    // Has to come before saving, because saveBnetModel drops tables of the same names and would
    // otherwise replace those of a registered model.
    if (modelExists(db, modelName)) {
        throw SqlError("42S01", "model " + quoteIdentifier(modelName) + " already exists",
                       kModelExists);
    }
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    if (listed.empty()) {
        throw SqlError("22023", std::string("parameter '") + listName + "' lists no column",
                       kBadParameter);
    }
    std::vector<std::string> names;
    for (const std::string& name : listed) {
        const std::string& column = findColumn(columns, name, listName, kNoColumn).name;
        for (const std::string& seen : names) {
            // Compares the names found in the table, not the spellings given in the list, so a
            // column listed in two spellings that resolve to it is still caught. A duplicate would
            // become two nodes with identical values.
            if (sameName(seen, column)) {
                throw SqlError("22023",
                               std::string("parameter '") + listName + "' lists column " +
                                   quoteIdentifier(column) + " twice",
                               kBadParameter);
            }
        }
        names.push_back(column);
    }
    const std::size_t n = names.size();
    // The sign is tested first because a negative number cast to unsigned would turn into a huge
    // one. For three columns 0, 1 and 2 pass. The list is not empty at this point, so the default
    // of 0 is valid.
    if (baseidx < 0 || static_cast<std::uint64_t>(baseidx) >= n) {
        throw SqlError("22023",
                       "parameter 'baseidx' (" + std::to_string(baseidx) +
                           ") is outside the list of " + std::to_string(n) + " columns",
                       kBadParameter);
    }
    if (samplesize < 0) {
        throw SqlError("22023",
                       "parameter 'samplesize' (" + std::to_string(samplesize) + ") is negative",
                       kBadParameter);
    }

    // Every row's values, then their states in state order.
    std::string select;
    // Selecting in the order of names makes result column i, node i and names[i] the same variable
    // throughout.
    for (const std::string& name : names) {
        select += (select.empty() ? "" : ", ") + quoteIdentifier(name);
    }
    Statement read(db, "SELECT " + select + " FROM " + quoteIdentifier(table));
    std::vector<std::vector<std::optional<BnetState>>> values;
    // Sets remove duplicates and sort by BnetState::operator<, so a state's index depends on the
    // values present and not on the order in which rows arrive.
    std::vector<std::set<BnetState>> seen(n);
    while (read.step()) {
        std::vector<std::optional<BnetState>> row(n);
        for (std::size_t i = 0; i < n; ++i) {
            bool fractional = false;
            row[i] = bnetStateOf(read.get(), static_cast<int>(i), &fractional);
            // A float such as 2.0 has already become the integer state 2; 2.5 stops the call here.
            // Without the flag it would look like a NULL and be silently left out.
            if (fractional) {
                throw SqlError("22018",
                               "column " + quoteIdentifier(names[i]) + " holds the value " +
                                   read.text(static_cast<int>(i)) + ", which is no discrete state",
                               kNotDiscrete);
            }
            if (row[i]) {
                seen[i].insert(*row[i]);
            }
        }
        values.push_back(std::move(row));
    }
    BnetModel model;
    model.name = modelName;
    model.nodes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Also reached when the table has no rows. Past this point each variable has at least one
        // state, so the smoothing divisor below cannot be zero.
        if (seen[i].empty()) {
            throw SqlError("22000", "column " + quoteIdentifier(names[i]) + " holds no value",
                           kNoValue);
        }
        model.nodes[i].column = names[i];
        model.nodes[i].states.assign(seen[i].begin(), seen[i].end());
    }
    // State indexes replace the values, with -1 left in place for NULL. The lookup finds every
    // other value, since the state lists were built from these same rows.
    std::vector<std::vector<int>> rows(values.size(), std::vector<int>(n, -1));
    for (std::size_t r = 0; r < values.size(); ++r) {
        for (std::size_t i = 0; i < n; ++i) {
            if (values[r][i]) {
                rows[r][i] = model.nodes[i].indexOf(*values[r][i]);
            }
        }
    }

    // The sample for the mutual information.
    std::vector<std::size_t> sample(rows.size());
    std::iota(sample.begin(), sample.end(), std::size_t{0});
    // The sample influences only which edges are chosen; states and probabilities still use all
    // rows. Shuffling all row numbers and keeping the first samplesize draws without repetition.
    if (samplesize > 0 && static_cast<std::uint64_t>(samplesize) < rows.size()) {
        Random random(kSampleSeed);
        random.shuffle(sample);
        sample.resize(static_cast<std::size_t>(samplesize));
        std::sort(sample.begin(), sample.end());
    }

    // Maximum spanning tree.
    std::vector<Edge> edges;
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            const double mi = MutualInformation(rows, sample, a, model.nodes[a].states.size(), b,
                                                model.nodes[b].states.size());
            edges.push_back({a, b, std::llround(mi * 1e12)});
        }
    }
    // Stability settles ties: pairs were generated as (0,1), (0,2), (1,2), and equal weights stay
    // in that order. If all three weigh the same, the first two are accepted and (1,2) is rejected
    // as a cycle.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& x, const Edge& y) { return x.weight > y.weight; });
    std::vector<std::size_t> up(n);
    std::iota(up.begin(), up.end(), std::size_t{0});
    std::vector<std::vector<std::size_t>> adjacent(n);
    for (const Edge& edge : edges) {
        const std::size_t ra = FindRoot(up, edge.a);
        const std::size_t rb = FindRoot(up, edge.b);
        // Equal representatives mean the two variables are already connected, so this edge would
        // close a cycle. As there is a candidate for every pair, even at weight 0, the accepted
        // edges connect all n variables with n - 1 links.
        if (ra != rb) {
            up[ra] = rb;
            adjacent[edge.a].push_back(edge.b);
            adjacent[edge.b].push_back(edge.a);
        }
    }
    // Edges away from the root, in breadth-first order.
    const std::size_t root = static_cast<std::size_t>(baseidx);
    std::vector<bool> placed(n, false);
    std::vector<std::size_t> order = {root};
    placed[root] = true;
    std::string listing;
    // The vector doubles as the queue: it grows inside the loop, and its size is read again on
    // each turn.
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t v = order[k];
        // Neighbours were added in order of weight. Sorting lists siblings by list position; it
        // affects the edge listing but not the parents, which the tree and its root already
        // determine.
        std::sort(adjacent[v].begin(), adjacent[v].end());
        for (std::size_t w : adjacent[v]) {
            if (!placed[w]) {
                placed[w] = true;
                // The root is never assigned a parent here, and the code below recognises it by a
                // negative one.
                model.nodes[w].parent = static_cast<int>(v);
                order.push_back(w);
                listing += (listing.empty() ? "" : ", ") + names[v] + " -> " + names[w];
            }
        }
    }

    // Probability tables from every row, add-one smoothed.
    for (std::size_t i = 0; i < n; ++i) {
        BnetNode& node = model.nodes[i];
        const std::size_t states = node.states.size();
        // The root has no parent to condition on, so its table has a single row, number 0. Other
        // nodes get one row per parent state, indexed [parent state][own state].
        const std::size_t parents =
            node.parent < 0 ? 1 : model.nodes[static_cast<std::size_t>(node.parent)].states.size();
        std::vector<std::vector<double>> counts(parents, std::vector<double>(states, 0.0));
        for (const std::vector<int>& row : rows) {
            const int x = row[i];
            const int p = node.parent < 0 ? 0 : row[static_cast<std::size_t>(node.parent)];
            // A row counts only when both the node and its parent have a value; a NULL elsewhere
            // in the row does not matter.
            if (x >= 0 && p >= 0) {
                counts[static_cast<std::size_t>(p)][static_cast<std::size_t>(x)] += 1.0;
            }
        }
        node.cpt = counts;
        for (std::size_t p = 0; p < parents; ++p) {
            const double total = std::accumulate(counts[p].begin(), counts[p].end(), 0.0);
            for (std::size_t x = 0; x < states; ++x) {
                // Counts 3 and 1 become 4/6 and 2/6. A parent state never seen together with a
                // value of this node has total 0 and gets the uniform 1/2 each. No entry is zero,
                // so a combination absent from the table does not rule out a state in predict.
                node.cpt[p][x] = (counts[p][x] + 1.0) / (total + static_cast<double>(states));
            }
        }
    }

    // The router's transaction keeps the tables and the entry together.
    saveBnetModel(db, model);
    // Records the names from bnetModelTables, the same ones saveBnetModel has just created.
    registerModel(db, modelName, "BAYESNET", "CLASSIFICATION", bnetModelTables(modelName),
                  ctx.user());
    if (talk) {
        ctx.warn("01000", "network " + modelName + ": " + (listing.empty() ? "no edges" : listing),
                 0);
    }
}

// Separates the two registrations below, which share a procedure name. One accepts exactly when
// this is true and the other when it is false, so a change here moves calls between varlist and
// incolumn.
bool IsOldPackage(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && version.old();
}

const Registrar kOldPackage({
    .names = {{"crv..TBNet_Grow", Kinds::Corvane}},
    .parameters = {{"intable", Need::Required},
                   {"varlist", Need::Required},
                   {"model", Need::Required},
                   {"baseidx", Need::Optional},
                   {"samplesize", Need::Optional},
                   {"talk", Need::Optional}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = IsOldPackage,
    .run = [](ProcedureContext& ctx) { Grow(ctx, true); },
});

// Registered for both kinds because the Lomba kind always belongs here; for Corvane, the accepts
// test leaves the old package to the registration above.
const Registrar kVersionedPackage({
    .names = {{"crv..TBNet_Grow", Kinds::Both}},
    .parameters = {{"intable", Need::Required},
                   {"incolumn", Need::Required},
                   {"model", Need::Required},
                   {"baseidx", Need::Optional},
                   {"samplesize", Need::Optional},
                   {"talk", Need::Optional}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = [](Kind kind,
                  const PackageVersion& version) { return !IsOldPackage(kind, version); },
    .run = [](ProcedureContext& ctx) { Grow(ctx, false); },
});

}  // namespace
}  // namespace crvsim
