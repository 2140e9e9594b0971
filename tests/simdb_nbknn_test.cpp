// The simulator's naive Bayes and nearest-neighbour procedures called directly, checked against
// posteriors and neighbour searches computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// Supplies both the database name in Open and the test-name suffix of the suite. GoogleTest takes
// only letters, digits and underscores in that suffix, so the returned words must have no spaces
// or punctuation. Anything other than Lomba comes out as Corvane.
std::string KindName(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

// Dereferences the cell unchecked, so it must hold a value; where a NULL is expected the test asks
// has_value() instead.
double Num(const std::optional<std::string>& cell) {
    return std::strtod(cell->c_str(), nullptr);
}

// Runs each test against a fresh simulator database of the kind given as the parameter. There is
// no SetUp: a test calls Open first, because Run, Query and Call go through conn, which is null
// until then.
class SimdbNbKnn : public ::testing::TestWithParam<sim::Kind> {
protected:
    // The counter is shared by the tests of one process, so names stay distinct even when name and
    // kind recur; a first call with NB on Corvane gives SIM_NK_NBCorvane1.
    void Open(const std::string& name) {
        static int counter = 0;
        // The old connection must go before emplace destroys the database it was opened on; the
        // other order would leave it attached to a source that is gone.
        conn.reset();
        db.emplace(sim::SimDatabase::create(
            "SIM_NK_" + name + KindName(GetParam()) + std::to_string(++counter), GetParam(),
            "3.0.2"));
        conn = std::make_unique<Connection>();
        conn->open(db->dsn());
    }
    // The kinds qualify procedures differently: KNN becomes TELM.KNN on Lomba and crv..KNN on
    // Corvane.
    std::string Procedure(const std::string& name) const {
        return (GetParam() == sim::Kind::Lomba ? "TELM." : "crv..") + name;
    }
    // Returns nullopt on success and the diagnostic on failure, so ASSERT_FALSE(Call(...)) means
    // the call has to succeed. The parameter string goes as it is into a single-quoted SQL
    // literal, so it must contain no single quote.
    std::optional<simodbc::Diag> Call(const std::string& procedure, const std::string& params) {
        Statement s(*conn);
        if (simodbc::ok(s.exec("CALL " + Procedure(procedure) + "('" + params + "')")))
            return std::nullopt;
        return s.diag();
    }
    void Run(const std::string& sql) { simodbc::run(*conn, sql); }
    std::vector<Row> Query(const std::string& sql) { return simodbc::query(*conn, sql); }

    void TearDown() override { conn.reset(); }

    std::optional<sim::SimDatabase> db;
    // Declared after db, so that member destruction also closes the connection before the database
    // goes.
    std::unique_ptr<Connection> conn;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, SimdbNbKnn,
                         ::testing::Values(sim::Kind::Corvane, sim::Kind::Lomba),
                         [](const ::testing::TestParamInfo<sim::Kind>& info) {
                             return KindName(info.param);
                         });

// Training rows of the naive Bayes fixture: COLOR nominal, SIZE numeric. Green is seen only
// with class b (a zero count for a); one NULL input; one NULL target.
struct NbRow {
    int id;
    const char* color;  // null: NULL
    std::optional<double> size;
    const char* cls;  // null: NULL
};
// Class a has rows 1, 2, 3 and 7 and class b rows 4, 5 and 6, which makes the priors 4/7 and 3/7.
// The PMML literals in the test (count 4, mean 2.125) are worked out from these rows and have to
// change with them.
const NbRow kNbTraining[] = {
    {1, "red", 1.0, "a"},   {2, "red", 2.0, "a"},
    {3, "blue", 3.0, "a"},  {4, "blue", 6.0, "b"},
    {5, "blue", 7.0, "b"},  {6, "green", 8.5, "b"},
    {7, nullptr, 2.5, "a"}, {8, "red", std::nullopt, nullptr},
};
// IDs ascend in array order, because the test matches row i of a result sorted by ID with element
// i. Row 5 is where smoothing changes the answer: plain counting rules a out through its zero
// count for green and yields b, while mestimation lets the size 2.0, close to a's mean, decide for
// a.
const NbRow kNbScoring[] = {
    {1, "red", 1.5, nullptr},
    {2, "green", 7.0, nullptr},
    {3, "purple", 4.0, nullptr},          // unseen value: left out
    {4, nullptr, std::nullopt, nullptr},  // prior only
    {5, "green", 2.0, nullptr},
};

// A null pointer becomes the bare keyword NULL and other text a quoted literal, so fixture texts
// must not contain a single quote.
std::string Sql(const char* text) {
    return text ? "'" + std::string(text) + "'" : "NULL";
}
// std::to_string writes six decimals, so 8.5 is stored exactly as 8.500000. A fixture value with
// more decimals would reach the table rounded while Posteriors worked with the full one.
std::string Sql(const std::optional<double>& v) {
    return v ? std::to_string(*v) : "NULL";
}

// Normalised posteriors of classes a and b for one row, computed from the training rows.
std::map<std::string, double> Posteriors(const NbRow& row, bool mestimation) {
    std::map<std::string, double> out;
    const std::vector<std::string> classes = {"a", "b"};
    double total = 0;
    for (const NbRow& t : kNbTraining)
        total += t.cls ? 1 : 0;
    // Colour totals run over both classes and skip rows without a target or a colour: red 2, blue
    // 3, green 1, colorAll 6. The red of row 8 is not among them. The map's size, 3, later serves
    // as the number of distinct values.
    std::map<std::string, int> colorTotals;
    int colorAll = 0;
    for (const NbRow& t : kNbTraining)
        if (t.cls && t.color) {
            ++colorTotals[t.color];
            ++colorAll;
        }
    for (const std::string& c : classes) {
        double n = 0, colorCount = 0, sum = 0, count = 0;
        std::vector<double> sizes;
        for (const NbRow& t : kNbTraining) {
            if (!t.cls || c != t.cls)
                continue;
            // Rows with a NULL colour count here too, so n is 4 for class a although only three of
            // its rows have a colour. The colour share below divides by this n.
            ++n;
            if (t.color && row.color && std::string(t.color) == row.color)
                ++colorCount;
            if (t.size) {
                sizes.push_back(*t.size);
                sum += *t.size;
                ++count;
            }
        }
        double p = n / total;
        // A NULL or unseen colour such as purple adds no factor, leaving the prior and the size to
        // decide. count() does not insert, so an unseen colour cannot enlarge the map whose size
        // becomes v.
        if (row.color && colorTotals.count(row.color)) {
            const double v = static_cast<double>(colorTotals.size());
            const double share = colorTotals[row.color] / static_cast<double>(colorAll);
            // For green and class a the plain share is 0/4, which makes the whole product zero
            // whatever the size. The smoothed one is (0 + 3 * 1/6) / (4 + 3), about 0.071.
            p *= mestimation ? (colorCount + v * share) / (n + v) : colorCount / n;
        }
        if (row.size) {
            const double mean = sum / count;
            double var = 0;
            for (double s : sizes)
                var += (s - mean) * (s - mean);
            // Population variance: the divisor is the count, not the count less one. For class a
            // it is 2.1875 / 4 = 0.546875. Each class needs at least two different sizes, or the
            // density would divide by zero.
            var /= count;
            p *= std::exp(-(*row.size - mean) * (*row.size - mean) / (2 * var)) /
                 std::sqrt(2 * M_PI * var);
        }
        out[c] = p;
    }
    // Normalising needs one nonzero product. Without smoothing, red gives zero for b and green
    // gives zero for a, so the other class still keeps the sum positive.
    const double sum = out["a"] + out["b"];
    for (auto& [c, p] : out)
        p /= sum;
    return out;
}

TEST_P(SimdbNbKnn, NaiveBayesPosteriorsMatchOwnComputation) {
    Open("NB");
    Run("CREATE TABLE T_NB (ID INTEGER, COLOR VARCHAR(10), SIZE DOUBLE PRECISION, Y VARCHAR(5))");
    for (const NbRow& r : kNbTraining)
        Run("INSERT INTO T_NB VALUES (" + std::to_string(r.id) + ", " + Sql(r.color) + ", " +
            Sql(r.size) + ", " + Sql(r.cls) + ")");
    Run("CREATE TABLE T_NBIN (ID INTEGER, COLOR VARCHAR(10), SIZE DOUBLE PRECISION)");
    for (const NbRow& r : kNbScoring)
        Run("INSERT INTO T_NBIN VALUES (" + std::to_string(r.id) + ", " + Sql(r.color) + ", " +
            Sql(r.size) + ")");
    // Built from a view, as the builder's input from SQL is.
    Run("CREATE VIEW V_NB AS SELECT * FROM T_NB");
    const auto built = Call("NAIVEBAYES", "model=nb,intable=V_NB,id=ID,target=Y");
    ASSERT_FALSE(built) << built->message;

    for (const bool mestimation : {false, true}) {
        SCOPED_TRACE(mestimation ? "mestimation" : "plain");
        // Each pass writes its own tables, OP and PP and then OM and PM, since an output table
        // that already exists is refused.
        const std::string suffix = mestimation ? "M" : "P";
        const auto scored =
            Call("PREDICT_NAIVEBAYES", "model=nb,intable=T_NBIN,id=ID,outtable=O" + suffix +
                                           ",outtableProb=P" + suffix +
                                           (mestimation ? ",mestimation=true" : ""));
        ASSERT_FALSE(scored) << scored->message;
        const std::vector<Row> classes = Query("SELECT ID, CLASS FROM O" + suffix + " ORDER BY ID");
        const std::vector<Row> probs =
            Query("SELECT ID, CLASS, PROB, LNPROB FROM P" + suffix + " ORDER BY ID, CLASS");
        ASSERT_EQ(classes.size(), std::size(kNbScoring));
        ASSERT_EQ(probs.size(), 2 * std::size(kNbScoring));
        for (std::size_t i = 0; i < std::size(kNbScoring); ++i) {
            SCOPED_TRACE(i);
            const auto expected = Posteriors(kNbScoring[i], mestimation);
            const std::string best = expected.at("b") > expected.at("a") ? "b" : "a";
            EXPECT_EQ(*classes[i][1], best);
            for (int c = 0; c < 2; ++c) {
                // The result has two rows per ID, so entries 2 * i and 2 * i + 1 belong to scoring
                // row i. The expected value is looked up by the class name returned, not by
                // position.
                const Row& p = probs[2 * i + c];
                const double want = expected.at(*p[1]);
                EXPECT_NEAR(Num(p[2]), want, 1e-9);
                // A posterior of zero has no finite logarithm, so LNPROB has to be NULL. This
                // happens for class a on scoring rows 2 and 5 without mestimation.
                if (want > 0) {
                    EXPECT_NEAR(Num(p[3]), std::log(want), 1e-9);
                } else {
                    EXPECT_FALSE(p[3].has_value());
                }
            }
        }
    }
    // Without outtableProb only the result table is made.
    ASSERT_FALSE(Call("PREDICT_NAIVEBAYES", "model=nb,intable=T_NBIN,id=ID,outtable=O_ONLY"));
    EXPECT_TRUE(db->control().exists("O_ONLY"));
    // The PMML holds the counts.
    const auto pmml = Call("PMML_MODEL", "model=nb,outtable=PMML_T");
    ASSERT_FALSE(pmml) << pmml->message;
    std::string text;
    // The document may be spread over several rows, so the pieces are joined in SEQID order before
    // searching; a tag could otherwise be cut in two.
    for (const Row& r : Query("SELECT PMML FROM PMML_T ORDER BY SEQID"))
        text += *r[0];
    EXPECT_NE(text.find("<NaiveBayesModel"), std::string::npos);
    EXPECT_NE(text.find("<PairCounts value=\"green\">"), std::string::npos);
    EXPECT_NE(text.find("<TargetValueCount value=\"a\" count=\"4\"/>"), std::string::npos);
    // The mean is (1 + 2 + 3 + 2.5) / 4: row 7 counts for SIZE in spite of its NULL colour.
    EXPECT_NE(text.find("<GaussianDistribution mean=\"2.125\""), std::string::npos) << text;
}

// Training rows of the nearest-neighbour fixture: two numeric columns on different scales and
// a text column.
struct KnnRow {
    int id;
    double x;
    double z;
    const char* tag;
    const char* cls;
};
// Z runs from 10 to 90 and X only from 0 to 5, so Z dominates the distance unless the columns are
// standardised.
const KnnRow kKnnTraining[] = {
    {1, 0.0, 10, "p", "a"}, {2, 1.0, 30, "q", "a"}, {3, 2.0, 20, "p", "b"}, {4, 3.0, 90, "q", "b"},
    {5, 4.0, 50, "p", "c"}, {6, 5.0, 70, "q", "c"}, {7, 1.5, 60, "p", "b"}, {8, 4.5, 15, "q", "a"},
};
const KnnRow kKnnScoring[] = {
    {1, 0.5, 20, "p", ""}, {2, 3.5, 80, "q", ""}, {3, 2.5, 40, "p", ""}, {4, 4.8, 20, "q", ""}};

// Measures q against each training row and lets the k nearest vote by class weight; q.cls is not
// read. For the first scoring row with unscaled manhattan and k = 3, rows 3, 8 and 1 are nearest
// at 1.5, 10 and 10.5, so a wins with two votes to one for b.
std::string BruteForce(const KnnRow& q, const std::string& measure, std::size_t k, bool stand,
                       const std::map<std::string, double>& weights) {
    const std::size_t n = std::size(kKnnTraining);
    double mx = 0, mz = 0;
    for (const KnnRow& t : kKnnTraining) {
        mx += t.x / n;
        mz += t.z / n;
    }
    double sx = 0, sz = 0;
    for (const KnnRow& t : kKnnTraining) {
        sx += (t.x - mx) * (t.x - mx) / n;
        sz += (t.z - mz) * (t.z - mz) / n;
    }
    sx = std::sqrt(sx);
    sz = std::sqrt(sz);
    // The query is scaled with the mean and population deviation of the training rows, so both
    // sides of a difference are on the same scale.
    const auto scale = [&](double v, double m, double s) { return stand ? (v - m) / s : v; };
    std::vector<std::pair<double, std::size_t>> d;
    for (std::size_t i = 0; i < n; ++i) {
        const KnnRow& t = kKnnTraining[i];
        const double a[2] = {scale(q.x, mx, sx), scale(q.z, mz, sz)};
        const double b[2] = {scale(t.x, mx, sx), scale(t.z, mz, sz)};
        double parts[3];
        for (int j = 0; j < 2; ++j) {
            parts[j] = std::fabs(a[j] - b[j]);
            // The division uses the values after scaling. Two zeros would give 0/0, which no pair
            // in these fixtures produces; new rows must keep it so.
            if (measure == "canberra")
                parts[j] /= std::fabs(a[j]) + std::fabs(b[j]);
        }
        // The text column acts as a third coordinate, 0 when equal and 1 when different, untouched
        // by standardising and by the canberra division.
        parts[2] = std::string(q.tag) == t.tag ? 0 : 1;
        double dist = 0;
        for (double p : parts) {
            // The last branch sums for both manhattan and canberra, whose division is already
            // done. Names must arrive in lower case, as an unmatched one also ends in that sum.
            if (measure == "euclidean")
                dist += p * p;
            else if (measure == "maximum")
                dist = std::max(dist, p);
            else
                dist += p;
        }
        d.push_back({measure == "euclidean" ? std::sqrt(dist) : dist, i});
    }
    // A stable sort keeps rows at equal distance in training order, which settles who is among the
    // k nearest.
    std::stable_sort(d.begin(), d.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    std::map<std::string, std::pair<double, double>> votes;  // class -> (total, -distance sum)
    // A k above the row count is cut to it. With k = 100 and weights all eight rows vote: a gets 3
    // * 0.5 = 1.5, b 3 * 1 = 3 and c 2 * 3 = 6.
    for (std::size_t i = 0; i < std::min(k, n); ++i) {
        const std::string c = kKnnTraining[d[i].second].cls;
        const auto w = weights.find(c);
        votes[c].first += w == weights.end() ? 1.0 : w->second;
        votes[c].second -= d[i].first;
    }
    std::string best;
    // Pairs compare by vote total first and then by negated distance sum, so at equal votes the
    // class with the closer neighbours wins. A full tie stays with the alphabetically first class,
    // as the map is ordered and the comparison strict.
    for (const auto& [c, v] : votes)
        if (best.empty() || v > votes[best])
            best = c;
    return best;
}

TEST_P(SimdbNbKnn, NearestNeighboursMatchBruteForce) {
    Open("KNN");
    Run("CREATE TABLE T_K (ID INTEGER, X DOUBLE PRECISION, Z DOUBLE PRECISION, TAG VARCHAR(2),"
        " Y VARCHAR(4))");
    for (const KnnRow& r : kKnnTraining)
        Run("INSERT INTO T_K VALUES (" + std::to_string(r.id) + ", " + std::to_string(r.x) + ", " +
            std::to_string(r.z) + ", '" + r.tag + "', '" + r.cls + "')");
    Run("CREATE TABLE T_KIN (ID INTEGER, X DOUBLE PRECISION, Z DOUBLE PRECISION, TAG VARCHAR(2))");
    for (const KnnRow& r : kKnnScoring)
        Run("INSERT INTO T_KIN VALUES (" + std::to_string(r.id) + ", " + std::to_string(r.x) +
            ", " + std::to_string(r.z) + ", '" + r.tag + "')");
    const auto built = Call("KNN", "model=k,intable=T_K,id=ID,target=Y");
    ASSERT_FALSE(built) << built->message;
    Run("CREATE TABLE W (CLASS VARCHAR(4), WEIGHT DOUBLE PRECISION)");
    Run("INSERT INTO W VALUES ('c', 9.0), ('a', 0.5), ('c', 3.0)");  // the last row of c counts

    struct Case {
        const char* distance;
        int k;
        bool stand;
        bool weights;
    };
    // Mixed-case names check that the procedure accepts a measure in either case.
    const Case cases[] = {
        {"euclidean", 1, false, false}, {"Manhattan", 3, false, false},
        {"canberra", 3, true, false},   {"MAXIMUM", 2, true, false},
        {"euclidean", 3, true, true},   {"manhattan", 100, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.distance) + " k=" + std::to_string(c.k));
        const std::string out = "O" + std::to_string(++n);
        const auto scored = Call("PREDICT_KNN", "model=k,intable=T_KIN,outtable=" + out +
                                                    ",id=ID,target=Y,distance=" + c.distance +
                                                    ",k=" + std::to_string(c.k) +
                                                    ",stand=" + (c.stand ? "TRUE" : "FALSE") +
                                                    ",fast=TRUE" + (c.weights ? ",weights=W" : ""));
        ASSERT_FALSE(scored) << scored->message;
        // The procedure gets the name as written, but BruteForce knows only lower-case names.
        std::string measure = c.distance;
        std::transform(measure.begin(), measure.end(), measure.begin(), ::tolower);
        // Mirrors table W with the later weight of c; b is in neither, so its neighbours count 1
        // each.
        const std::map<std::string, double> weights =
            c.weights ? std::map<std::string, double>{{"a", 0.5}, {"c", 3.0}}
                      : std::map<std::string, double>{};
        const std::vector<Row> rows = Query("SELECT ID, CLASS FROM " + out + " ORDER BY ID");
        ASSERT_EQ(rows.size(), std::size(kKnnScoring));
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(*rows[i][1], BruteForce(kKnnScoring[i], measure,
                                              static_cast<std::size_t>(c.k), c.stand, weights))
                << "row " << i;
    }
}

// maxsize keeps a sample drawn by the seed: the same seed, the same rows.
TEST_P(SimdbNbKnn, NearestNeighbourSampleFollowsTheSeed) {
    if (GetParam() != sim::Kind::Lomba)
        GTEST_SKIP() << "maxsize and randseed are of the Lomba kind";
    Open("SEED");
    Run("CREATE TABLE T_S (ID INTEGER, X DOUBLE PRECISION, Y VARCHAR(4))");
    for (int i = 0; i < 40; ++i)
        Run("INSERT INTO T_S VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", '" +
            (i % 2 ? "o" : "e") + "')");
    // Builds a model and returns the X values it stored. Each call needs a new model name, since a
    // second build under the same name is refused. The check on built is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    const auto sample = [&](const std::string& model, const std::string& seed) {
        const auto built = Call("KNN", "model=" + model + ",intable=T_S,id=ID,target=Y,maxsize=7" +
                                           ",randseed=" + seed);
        EXPECT_FALSE(built) << built->message;
        const std::string table =
            *Query(
                 "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE UPPER(TABLENAME) LIKE '%KNN_DATA'"
                 " AND MODELNAME = '" +
                 model + "'")
                 .at(0)[0];
        std::vector<std::string> xs;
        for (const Row& r : Query("SELECT X FROM \"" + table + "\" ORDER BY SEQ"))
            xs.push_back(*r[0]);
        return xs;
    };
    const auto a = sample("s1", "77");
    EXPECT_EQ(a.size(), 7u);
    // Rows went in with X ascending, so the sample must keep input order along SEQ. The cells are
    // text and have to be compared as numbers: as strings, 10 would sort before 9.
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end(), [](const std::string& l, const std::string& r) {
        return std::stod(l) < std::stod(r);
    }));
    EXPECT_EQ(sample("s2", "77"), a);
    EXPECT_NE(sample("s3", "78"), a);
}

// Refused calls name the parameter and leave nothing behind.
TEST_P(SimdbNbKnn, RefusalsNameTheParameter) {
    Open("BAD");
    Run("CREATE TABLE T_B (ID INTEGER, X DOUBLE PRECISION, Y VARCHAR(4))");
    Run("INSERT INTO T_B VALUES (1, 1.0, 'a'), (2, 2.0, 'b')");
    ASSERT_FALSE(Call("NAIVEBAYES", "model=nb,intable=T_B,id=ID,target=Y"));
    ASSERT_FALSE(Call("KNN", "model=kn,intable=T_B,id=ID,target=Y"));
    Run("CREATE TABLE EXISTING (A INTEGER)");
    Run("CREATE TABLE W_NEG (CLASS VARCHAR(4), WEIGHT DOUBLE PRECISION)");
    Run("INSERT INTO W_NEG VALUES ('a', -1.0)");
    Run("CREATE TABLE W_NULL (CLASS VARCHAR(4), WEIGHT DOUBLE PRECISION)");
    Run("INSERT INTO W_NULL VALUES ('a', NULL)");
    // Valid parameters shared by most nearest-neighbour cases; model, distance and k are left for
    // each case to add, so that one wrong value is what gets refused.
    const std::string knn = "intable=T_B,outtable=O,id=ID,target=Y,fast=FALSE,stand=FALSE,";
    struct Case {
        const char* procedure;
        std::string params;
        const char* state;
        const char* names;
    };
    // The states follow the cause: 42S01 for a name already taken, 42S02 for a missing table or
    // model, 42S22 for a missing column and 22023 for an unacceptable value, which includes a
    // model built by the other algorithm.
    const std::vector<Case> cases = {
        {"NAIVEBAYES", "model=nb,intable=T_B,id=ID,target=Y", "42S01", "model"},
        {"NAIVEBAYES", "model=\"\",intable=T_B,id=ID,target=Y", "22023", "model"},
        {"NAIVEBAYES", "model=n2,intable=NONE,id=ID,target=Y", "42S02", "NONE"},
        {"NAIVEBAYES", "model=n2,intable=T_B,id=ID,target=NOPE", "42S22", "NOPE"},
        {"PREDICT_NAIVEBAYES", "model=kn,intable=T_B,id=ID,outtable=O", "22023", "model"},
        {"PREDICT_NAIVEBAYES", "model=none,intable=T_B,id=ID,outtable=O", "42S02", "model"},
        {"PREDICT_NAIVEBAYES", "model=nb,intable=T_B,id=ID,outtable=EXISTING", "42S01", "outtable"},
        {"PREDICT_NAIVEBAYES", "model=nb,intable=T_B,id=ID,outtable=O,outtableProb=EXISTING",
         "42S01", "outtableProb"},
        {"KNN", "model=kn,intable=T_B,id=ID,target=Y", "42S01", "model"},
        {"PREDICT_KNN", "model=nb," + knn + "distance=euclidean,k=1", "22023", "model"},
        {"PREDICT_KNN", "model=kn," + knn + "distance=cosine,k=1", "22023", "distance"},
        {"PREDICT_KNN", "model=kn," + knn + "distance=,k=1", "22023", "distance"},
        {"PREDICT_KNN", "model=kn," + knn + "distance=euclidean,k=0", "22023", "'k'"},
        {"PREDICT_KNN",
         "model=kn,intable=T_B,outtable=O,id=ID,target=X,fast=FALSE,stand=FALSE,"
         "distance=euclidean,k=1",
         "22023", "target"},
        {"PREDICT_KNN", "model=kn," + knn + "distance=euclidean,k=1,weights=W_NEG", "22023",
         "weights"},
        {"PREDICT_KNN", "model=kn," + knn + "distance=euclidean,k=1,weights=W_NULL", "22023",
         "weights"},
        {"PREDICT_KNN", "model=kn," + knn + "distance=euclidean,k=1,weights=NOW", "42S02",
         "weights"},
    };
    // Taken after the fixtures and both models exist, so any later difference comes from a refused
    // call.
    const auto before = db->control().objects();
    for (const Case& c : cases) {
        // The parentheses make the inner sum a std::string first; two character pointers cannot be
        // added.
        SCOPED_TRACE(c.procedure + (" " + c.params));
        const auto failure = Call(c.procedure, c.params);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->state, c.state) << failure->message;
        EXPECT_NE(failure->message.find(c.names), std::string::npos) << failure->message;
    }
    EXPECT_EQ(db->control().objects(), before);
    // The seed parameters belong to the Lomba kind; an empty or non-integer seed is refused.
    if (GetParam() == sim::Kind::Corvane) {
        // On Corvane the mere presence of maxsize is an error, even with a usable value.
        EXPECT_TRUE(Call("KNN", "model=k2,intable=T_B,id=ID,target=Y,maxsize=1"));
    } else {
        for (const char* seed : {"", "x1"}) {
            const auto failure =
                Call("KNN", std::string("model=k2,intable=T_B,id=ID,target=Y,randseed=") + seed);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->state, "22018");
            EXPECT_NE(failure->message.find("randseed"), std::string::npos);
        }
    }
    EXPECT_EQ(db->control().objects(), before);
}

}  // namespace
