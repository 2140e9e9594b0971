// The simulator's Bayesian-network procedures called directly: the tree
// against the test's own mutual information, the probability tables against
// its own counts, predictions against brute-force enumeration of the stored
// network, and every refusal leaving nothing behind.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bnet_reference.h"
#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using bnetref::DataRow;
using bnetref::State;
using bnetref::Value;

// Calls TBNet_Grow and TBNet_Apply in the simulator over ODBC and compares what they store and
// return with results the test works out on its own. Each test runs once per package in kPackages.
// The fixture creates a database, opens `conn` for the calls and loads the reference rows into
// table T; Grow builds a parameter string, Call runs it, and db->control() reads the tables and
// models back. A model has to be grown before LoadNet or TBNet_Apply can use it, so each test
// grows its own.
struct Package {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
    bool old;  // the old package: varlist, "_pred"
};

const Package kPackages[] = {
    {"Corvane", sim::Kind::Corvane, "3.0.2", false},
    {"CorvaneNoRow", sim::Kind::Corvane, sim::SimVersion::NoRow(), true},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null(), false},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable(), false},
};

void PrintTo(const Package& package, std::ostream* out) {
    *out << package.name;
}

class SimdbBnet : public ::testing::TestWithParam<Package> {
protected:
    void SetUp() override {
        // Numbers the databases, so two tests for the same package in one process don't share a
        // name.
        static int counter = 0;
        db.emplace(sim::SimDatabase::create(
            std::string("SIM_BN_") + GetParam().name + std::to_string(++counter), GetParam().kind,
            GetParam().version));
        conn = std::make_unique<simodbc::Connection>();
        conn->open(db->dsn());
        data = bnetref::Data();
        Table("T", data);
    }
    // Closes the connection while the database it was opened on still exists.
    void TearDown() override { conn.reset(); }

    // The name of the column-list parameter depends on the package. The other name is refused,
    // which the refusal test checks with state 42000.
    const char* List() const { return GetParam().old ? "varlist" : "incolumn"; }

    void Table(const std::string& name, const std::vector<DataRow>& rows) {
        db->control().exec("CREATE TABLE " + name +
                           " (K INTEGER, A VARCHAR(8), B INTEGER, C INTEGER, D VARCHAR(8))");
        for (const DataRow& row : rows) {
            std::string values = std::to_string(row.key);
            // An empty Value becomes an SQL NULL; a filled one supplies its own SQL text.
            for (const Value& v : row.values)
                values += ", " + (v ? v->sql() : "NULL");
            db->control().exec("INSERT INTO " + name + " VALUES (" + values + ")");
        }
    }

    // The call's diagnostics: empty when it succeeded without a word.
    struct Outcome {
        bool ok;
        std::vector<simodbc::Diag> diags;
    };
    // The parameters go inside a single-quoted SQL literal, so `params` must not contain a single
    // quote. Column and model names use double quotes for that reason.
    Outcome Call(const std::string& procedure, const std::string& params) {
        simodbc::Statement s(*conn);
        const SQLRETURN rc = s.exec("CALL crv.." + procedure + "('" + params + "')");
        // The diagnostics are copied out before the statement goes out of scope. A call that
        // succeeds with a warning has ok set and diags filled.
        return {simodbc::ok(rc), s.diags()};
    }
    // Grow("net", "baseidx=0") gives intable=T,incolumn="A";"B";"C";"D",model="net",baseidx=0,
    // with varlist in place of incolumn for the old package. `rest` follows a comma, so callers
    // pass at least one parameter.
    std::string Grow(const std::string& model, const std::string& rest) {
        return "intable=T," + std::string(List()) + "=\"A\";\"B\";\"C\";\"D\",model=\"" + model +
               "\"," + rest;
    }

    std::optional<sim::SimDatabase> db;
    std::unique_ptr<simodbc::Connection> conn;
    std::vector<DataRow> data;
};

INSTANTIATE_TEST_SUITE_P(Packages, SimdbBnet, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<Package>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(SimdbBnet, TreeAndTablesMatchTheDataAndPredictionsTheEnumeratedJoint) {
    // Index 0 is the text column A and index 2 the integer column C, so the root is tried with
    // both types.
    for (const int root : {0, 2}) {
        SCOPED_TRACE("root " + std::to_string(root));
        const std::string model = "net" + std::to_string(root);
        const Outcome grown = Call("TBNet_Grow", Grow(model, "baseidx=" + std::to_string(root) +
                                                                 ",samplesize=0,talk=FALSE"));
        ASSERT_TRUE(grown.ok) << (grown.diags.empty() ? "" : grown.diags[0].message);
        EXPECT_TRUE(grown.diags.empty());
        EXPECT_EQ(db->control().query("SELECT ALGORITHM, MININGFUNCTION FROM CRV_MODELS WHERE "
                                      "MODELNAME = '" +
                                      model + "'"),
                  (std::vector<sim::Row>{{"BAYESNET", "CLASSIFICATION"}}));

        const bnetref::Net net = bnetref::LoadNet(db->control(), model);
        // With the columns in this order, one index means the same variable in parent, states, cpt
        // and a row's values.
        EXPECT_EQ(net.columns, bnetref::kVariables);
        double margin = 0;
        const std::vector<int> best = bnetref::BestTree(data, 4, root, &margin);
        // If two trees scored alike, the procedure and BestTree could each pick a different one
        // and both be right, so the comparison of parents needs a clear winner.
        ASSERT_GT(margin, 1e-6) << "the fixture must have one best tree";
        EXPECT_EQ(net.parent, best);

        // Add-one smoothed tables from every row, NULLs not counted.
        ASSERT_EQ(net.states.size(), 4u);
        // The order matters as well as the content, because the probability tables are keyed by
        // the position of a state in this list.
        EXPECT_EQ(net.states[0],
                  (std::vector<State>{bnetref::Text("x"), bnetref::Text("y"), bnetref::Text("z")}));
        EXPECT_EQ(net.states[2], (std::vector<State>{bnetref::Int(0), bnetref::Int(1)}));
        for (std::size_t v = 0; v < 4; ++v) {
            const int parent = net.parent[v];
            // The root has no parent (a negative index) and gets a single table row, p = 0. Other
            // nodes have one row per state of their parent.
            const std::size_t parents =
                parent < 0 ? 1 : net.states[static_cast<std::size_t>(parent)].size();
            for (std::size_t p = 0; p < parents; ++p) {
                double total = 0;
                std::vector<double> counts(net.states[v].size(), 0);
                for (const DataRow& row : data) {
                    const int x = net.IndexOf(v, row.values[v]);
                    const int ps = parent < 0
                                       ? 0
                                       : net.IndexOf(static_cast<std::size_t>(parent),
                                                     row.values[static_cast<std::size_t>(parent)]);
                    // A row counts only when both the node and its parent have a known state. A
                    // NULL parent gives a negative ps, which equals no p, so it is skipped here
                    // too.
                    if (x < 0 || ps != static_cast<int>(p))
                        continue;
                    counts[static_cast<std::size_t>(x)] += 1;
                    total += 1;
                }
                for (std::size_t s = 0; s < counts.size(); ++s) {
                    // With counts 2, 1 and 0 the total is 3 and the expected values are 3/6, 2/6
                    // and 1/6. A parent state without rows gives 1/3 for each of three states, not
                    // a division by zero.
                    EXPECT_NEAR(net.cpt[v].at({static_cast<int>(p), static_cast<int>(s)}),
                                (counts[s] + 1) / (total + static_cast<double>(counts.size())),
                                1e-12)
                        << "node " << v << " parent state " << p << " state " << s;
                }
            }
        }

        // Scoring rows with NULLs, unseen values (w, 7, a fraction) and the
        // target's own value set to something misleading.
        std::vector<DataRow> scored(data.begin(), data.begin() + 20);
        scored.push_back({900, {Value(), Value(), Value(), Value()}});
        scored.push_back({901, {bnetref::Text("w"), bnetref::Int(7), Value(), bnetref::Text("p")}});
        scored.push_back({902, {bnetref::Text("y"), Value(), bnetref::Int(1), Value()}});
        const std::string in = "IN" + std::to_string(root);
        Table(in, scored);
        // The fraction is written straight to the table; `scored` keeps an empty B for row 902.
        db->control().exec("UPDATE " + in + " SET B = 2.5 WHERE K = 902");
        for (const std::size_t target : {std::size_t{0}, std::size_t{2}}) {
            const std::string name = bnetref::kVariables[target];
            const std::string out = "O" + std::to_string(root) + name;
            const Outcome applied =
                Call("TBNet_Apply", "intable=" + in + ",model=\"" + model + "\",target=\"" + name +
                                        "\",id=\"K\",outtable=" + out + ",type=best");
            ASSERT_TRUE(applied.ok) << applied.diags.at(0).message;
            const std::string column = name + (GetParam().old ? "_pred" : "_PRED");
            const auto declared = db->control().query("SELECT name FROM pragma_table_info('" + out +
                                                      "') ORDER BY cid");
            // The output holds exactly the id column and the prediction, in that order. The suffix
            // is compared with its letter case, which differs between the packages.
            EXPECT_EQ(declared, (std::vector<sim::Row>{{"K"}, {column}}));
            // typeof is read along with the value so that FromCells can tell an integer prediction
            // from a text one. Sorting by K pairs output row r with scored[r], whose keys must
            // therefore ascend.
            const auto rows = db->control().query("SELECT K, typeof(\"" + column + "\"), \"" +
                                                  column + "\" FROM " + out + " ORDER BY K");
            ASSERT_EQ(rows.size(), scored.size());
            for (std::size_t r = 0; r < scored.size(); ++r) {
                std::vector<Value> evidence = scored[r].values;
                if (scored[r].key == 902)
                    evidence[1].reset();  // 2.5 is no state
                EXPECT_EQ(rows[r][0], std::to_string(scored[r].key));
                EXPECT_EQ(bnetref::FromCells(rows[r][1], rows[r][2]).cell(),
                          bnetref::Predict(net, target, evidence).cell())
                    << "row " << scored[r].key << " target " << name;
            }
        }
    }
}

TEST_P(SimdbBnet, SampleIsDrawnAlikeEveryTimeAndTalkListsTheEdges) {
    // Two models from the same 25-row sample size must get the same tree; a sample drawn
    // differently each time could change it.
    for (const char* model : {"s1", "s2"}) {
        ASSERT_TRUE(Call("TBNet_Grow", Grow(model, "baseidx=1,samplesize=25,talk=FALSE")).ok);
    }
    const bnetref::Net first = bnetref::LoadNet(db->control(), "s1");
    const bnetref::Net second = bnetref::LoadNet(db->control(), "s2");
    EXPECT_EQ(first.parent, second.parent);
    // baseidx=1 makes column 1 the root, which LoadNet reports as parent -1.
    EXPECT_EQ(first.parent[1], -1);

    // A sample at least as large as the table is the whole table.
    ASSERT_TRUE(Call("TBNet_Grow", Grow("all", "baseidx=0,samplesize=0")).ok);
    ASSERT_TRUE(Call("TBNet_Grow", Grow("big", "baseidx=0,samplesize=1000,talk=TRUE")).ok);
    EXPECT_EQ(bnetref::LoadNet(db->control(), "big").parent,
              bnetref::LoadNet(db->control(), "all").parent);

    const Outcome talked = Call("TBNet_Grow", Grow("t", "baseidx=0,samplesize=0,talk=TRUE"));
    ASSERT_TRUE(talked.ok);
    // With talk=TRUE the edges arrive as one warning on a successful call, whereas the first test
    // expects no diagnostics with talk=FALSE.
    ASSERT_EQ(talked.diags.size(), 1u);
    EXPECT_EQ(talked.diags[0].state, "01000");
    const bnetref::Net net = bnetref::LoadNet(db->control(), "t");
    for (std::size_t v = 0; v < 4; ++v) {
        // The root has no incoming edge. For the others the text runs from parent to child: if
        // parent[1] is 0, the message must contain "A -> B".
        if (net.parent[v] < 0)
            continue;
        const std::string edge =
            net.columns[static_cast<std::size_t>(net.parent[v])] + " -> " + net.columns[v];
        EXPECT_NE(talked.diags[0].message.find(edge), std::string::npos) << talked.diags[0].message;
    }
}

TEST_P(SimdbBnet, RefusalsNameTheirCauseAndLeaveNothing) {
    // This model serves the duplicate-name case and the TBNet_Apply cases that need a valid
    // network.
    ASSERT_TRUE(Call("TBNet_Grow", Grow("net", "baseidx=0")).ok);
    db->control().exec("CREATE TABLE FRAC (K INTEGER, A INTEGER, B REAL)");
    // B holds 0.5, which is not a whole number, and the refusal must name that column.
    db->control().exec("INSERT INTO FRAC VALUES (1, 1, 2.0), (2, 2, 0.5)");
    // Lacks column B, which the model "net" was grown on.
    db->control().exec("CREATE TABLE NOB (K INTEGER, A TEXT, C INTEGER, D TEXT)");
    db->control().exec("CREATE TABLE TAKEN (K INTEGER)");
    // A valid model of another algorithm: applying it must fail with the algorithm's name in the
    // message.
    db->control().seedModel({"lr", "u", "2026-01-01", "VALID", "REGRESSION", "LINEAR_REGRESSION"});
    const std::string list = List();
    const std::string other = GetParam().old ? "incolumn" : "varlist";
    struct Case {
        const char* procedure;
        std::string params;
        const char* state;
        std::string named;
    };
    // Complete except for the type, so these cases fail on the type alone.
    const std::string apply = "intable=T,model=\"net\",target=\"C\",id=\"K\",outtable=O,";
    // The TBNet_Grow cases can share the model name "m" because none of them may create it. The
    // four listed columns allow baseidx 0 to 3, so 4 and -1 lie just outside, and "A" with "a"
    // counts as the same column twice.
    const std::vector<Case> cases = {
        {"TBNet_Grow", "intable=T," + list + "=,model=\"m\"", "22023", list},
        {"TBNet_Grow", "intable=T," + other + "=\"A\",model=\"m\"", "42000", other},
        {"TBNet_Grow", "intable=T," + list + "=\"A\",model=\"\"", "22023", "model"},
        {"TBNet_Grow", Grow("net", "baseidx=0"), "42S01", "net"},
        {"TBNet_Grow", "intable=NOPE," + list + "=\"A\",model=\"m\"", "42S02", "NOPE"},
        {"TBNet_Grow", "intable=T," + list + "=\"A\";\"E\",model=\"m\"", "42S22", "E"},
        {"TBNet_Grow", "intable=T," + list + "=\"A\";\"a\",model=\"m\"", "22023", "twice"},
        {"TBNet_Grow", Grow("m", "baseidx=4"), "22023", "baseidx"},
        {"TBNet_Grow", Grow("m", "baseidx=-1"), "22023", "baseidx"},
        {"TBNet_Grow", Grow("m", "samplesize=-3"), "22023", "samplesize"},
        {"TBNet_Grow", "intable=FRAC," + list + "=\"A\";\"B\",model=\"m\"", "22018", "\"B\""},
        {"TBNet_Apply", apply + "type=", "22023", "type"},
        {"TBNet_Apply", apply + "type=all", "22023", "type"},
        {"TBNet_Apply", "intable=T,model=\"net\",target=\"E\",id=\"K\",outtable=O,type=best",
         "22023", "target"},
        {"TBNet_Apply", "intable=T,model=\"no\",target=\"C\",id=\"K\",outtable=O,type=best",
         "42S02", "no"},
        {"TBNet_Apply", "intable=T,model=\"\",target=\"C\",id=\"K\",outtable=O,type=best", "22023",
         "model"},
        {"TBNet_Apply", "intable=T,model=\"lr\",target=\"C\",id=\"K\",outtable=O,type=best",
         "22023", "LINEAR_REGRESSION"},
        {"TBNet_Apply", "intable=NOB,model=\"net\",target=\"C\",id=\"K\",outtable=O,type=best",
         "42S22", "B"},
        {"TBNet_Apply", "intable=T,model=\"net\",target=\"C\",id=\"KK\",outtable=O,type=best",
         "42S22", "KK"},
        {"TBNet_Apply", "intable=NOPE,model=\"net\",target=\"C\",id=\"K\",outtable=O,type=best",
         "42S02", "NOPE"},
        {"TBNet_Apply", "intable=T,model=\"net\",target=\"C\",id=\"K\",outtable=TAKEN,type=best",
         "42S01", "TAKEN"},
    };
    // Both snapshots are taken after the setup above, so they include "net", "lr" and the helper
    // tables.
    const auto before = db->control().objects();
    const auto models = db->control().models();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + " " + c.params);
        const Outcome outcome = Call(c.procedure, c.params);
        ASSERT_FALSE(outcome.ok);
        // Guards the diags[0] reads that follow.
        ASSERT_FALSE(outcome.diags.empty());
        EXPECT_EQ(outcome.diags[0].state, c.state);
        EXPECT_NE(outcome.diags[0].message.find(c.named), std::string::npos)
            << outcome.diags[0].message;
        // Compared after each call, so the trace names the case that left something behind.
        EXPECT_EQ(db->control().objects(), before);
        EXPECT_EQ(db->control().models(), models);
    }
}

}  // namespace
