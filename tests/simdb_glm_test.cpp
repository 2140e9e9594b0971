// The simulator's generalized linear model called directly: fits against the test's own
// reference (closed forms, and an IRLS of its own solved by QR), the design of nominal inputs
// and interaction terms, the printed model, scoring, and every refusal leaving nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "glm_reference.h"
#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using glmtest::kInverse;
using glmtest::kLog;
using glmtest::kLogit;
using glmtest::ReferenceIrls;
using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// Used in database names and as the test name suffix, where GoogleTest accepts only letters,
// digits and underscores and needs each name to be unique.
std::string KindName(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

// NULL becomes NaN, which fails every comparison in Close, so a missing value shows up as a failed
// check and not as a zero.
double Num(const simodbc::Cell& cell) {
    return cell ? std::strtod(cell->c_str(), nullptr) : NAN;
}

// Seventeen significant digits are enough for a double to read back unchanged, so the SQL literals
// carry the very values the test computes with.
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Table T (K, X, S, N, W, Y); S a text, N trials, W weights.
struct Record {
    int k;
    double x;
    std::string s;
    // Mixed() stores the number of successes here; the test of the iterative families derives the
    // trials from it.
    double n;
    double w;
    double y;
};

// The tolerance is relative above 1 and absolute below it: at the default, an expected 200 may be
// off by 2e-5 and an expected 0.01 by 1e-7. The absolute part keeps coefficients near zero from
// needing impossible precision.
bool Close(double expected, double actual, double tolerance = 1e-7) {
    return std::fabs(expected - actual) <= tolerance * std::max(1.0, std::fabs(expected));
}

// Every test gets its own database and connection. The usual path is Table to create T, Fit to
// call the procedure on it, then Stored or ExpectTerms to read back what the model's tables hold.
class SimdbGlm : public ::testing::TestWithParam<sim::Kind> {
protected:
    void SetUp() override {
        // Shared by all tests of the process, so each database gets a new name, such as
        // SIM_GLMCorvane1.
        static int counter = 0;
        db.emplace(sim::SimDatabase::create(
            "SIM_GLM" + KindName(GetParam()) + std::to_string(++counter), GetParam(), "3.0.2"));
        conn = std::make_unique<Connection>();
        conn->open(db->dsn());
    }
    // Closes the connection while the database still exists; `db` is destroyed later, together
    // with the fixture.
    void TearDown() override { conn.reset(); }

    bool Lomba() const { return GetParam() == sim::Kind::Lomba; }
    // The kinds differ in the schema prefix and in the procedure name itself, so callers pass both
    // spellings.
    std::string Procedure(const std::string& corvane, const std::string& lomba) const {
        return Lomba() ? "TELM." + lomba : "crv.." + corvane;
    }

    // incolumn for the id K, the target Y and the inputs (name, nominal), with a weight column
    // on the Corvane kind.
    std::string InColumns(const std::vector<std::pair<std::string, bool>>& inputs,
                          const std::string& weight = "") const {
        // The Lomba kind states a role for every column, while on Corvane the id and target are
        // known from the call's own parameters. Input X alone gives "K":nom;"Y":cont;"X":cont on
        // Corvane and "K":nom:id;"Y":cont:target;"X":cont:input on Lomba.
        std::string spec = Lomba() ? "\"K\":nom:id;\"Y\":cont:target" : "\"K\":nom;\"Y\":cont";
        for (const auto& [name, nominal] : inputs)
            spec += ";\"" + name + "\":" + (nominal ? "nom" : "cont") + (Lomba() ? ":input" : "");
        if (!weight.empty())
            spec += ";\"" + weight + "\":cont:objweight";
        return spec;
    }

    // The glm call over table T with the given further parameters (name=value, in order).
    std::string GlmCall(const std::string& model, const std::string& incolumn,
                        const std::string& more, bool eps = true) const {
        // The tight tol and the 50 rounds push the fit well past the 1e-7 at which the tests
        // compare. Some tests search this text for maxit=50 and target=Y to replace them, so those
        // two spellings must stay as they are.
        std::string call = "CALL " + Procedure("glm", "GLM") + "('intable=T,id=K,model=\"" + model +
                           "\",target=Y,incolumn=" + incolumn +
                           ",coldefrole=ignore,tol=1e-12,maxit=50,intercept=TRUE";
        // Corvane requires eps and Lomba refuses it. Passing false leaves it out on Corvane to
        // provoke that refusal.
        if (!Lomba() && eps)
            call += ",eps=1e-10";
        return call + (more.empty() ? "" : "," + more) + "')";
    }

    // An empty result means success. Otherwise the diagnostic is returned as an object of its own,
    // since the statement it came from ends with this function.
    std::optional<simodbc::Diag> Exec(const std::string& sql) {
        Statement s(*conn);
        if (simodbc::ok(s.exec(sql)))
            return std::nullopt;
        return s.diag();
    }
    // An assertion in a helper ends only the helper: after a failed fit the calling test runs on
    // and fails again at its next check of the model.
    void Fit(const std::string& model, const std::string& incolumn, const std::string& more) {
        const auto failure = Exec(GlmCall(model, incolumn, more));
        ASSERT_FALSE(failure) << failure->state << " " << failure->message;
    }

    // Creates T, so it can be called once per test. The text S goes between quotes unescaped, so
    // levels must not contain a quote.
    void Table(const std::vector<Record>& records) {
        simodbc::run(*conn,
                     "CREATE TABLE T (K INTEGER, X REAL, S VARCHAR(8), N REAL, W REAL, Y REAL)");
        for (const Record& r : records) {
            simodbc::run(*conn, "INSERT INTO T VALUES (" + std::to_string(r.k) + ", " +
                                    Number(r.x) + ", '" + r.s + "', " + Number(r.n) + ", " +
                                    Number(r.w) + ", " + Number(r.y) + ")");
        }
        records_ = records;
    }

    // The stored terms of a model by name: (coefficient, standard error), in order.
    std::vector<std::pair<std::string, double>> Terms(const std::string& model) {
        // Reads the name and the coefficient only; tests that need STDERR ask Stored for it. SEQ
        // is the order of the design's columns, with the intercept first.
        std::vector<std::pair<std::string, double>> out;
        for (const Row& row : Stored(model, "GLM_TERMS", "TERM, COEFFICIENT", "ORDER BY SEQ"))
            out.emplace_back(*row[0], Num(row[1]));
        return out;
    }
    // Looks up the real table name in CRV_MODEL_TABLES by its ending, as the tests know only the
    // suffix. The underscore before the suffix is escaped because LIKE would take it as any
    // character. Asking for GLM does not find the GLM_TERMS table, since the name has to end
    // there.
    std::vector<Row> Stored(const std::string& model, const std::string& suffix,
                            const std::string& columns, const std::string& order = "") {
        const auto tables = simodbc::query(
            *conn, "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" + model +
                       "' AND TABLENAME LIKE '%\\_" + suffix + "' ESCAPE '\\'");
        EXPECT_EQ(tables.size(), 1u) << suffix;
        // The expectation above does not stop the function, so this return keeps `tables[0]` from
        // being read when nothing was found. Callers then fail on the row count.
        if (tables.size() != 1)
            return {};
        return simodbc::query(*conn,
                              "SELECT " + columns + " FROM \"" + *tables[0][0] + "\" " + order);
    }

    void ExpectTerms(const std::string& model,
                     const std::vector<std::pair<std::string, double>>& expected,
                     double tolerance = 1e-7) {
        const auto terms = Terms(model);
        // Equal lengths are asserted first because the loop indexes both lists. Position counts as
        // well as name, so the order of the terms is checked too.
        ASSERT_EQ(terms.size(), expected.size());
        for (std::size_t i = 0; i < terms.size(); ++i) {
            EXPECT_EQ(terms[i].first, expected[i].first);
            EXPECT_TRUE(Close(expected[i].second, terms[i].second, tolerance))
                << terms[i].first << ": expected " << expected[i].second << ", got "
                << terms[i].second;
        }
    }

    std::optional<sim::SimDatabase> db;
    std::unique_ptr<Connection> conn;
    std::vector<Record> records_;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, SimdbGlm,
                         ::testing::Values(sim::Kind::Corvane, sim::Kind::Lomba),
                         [](const ::testing::TestParamInfo<sim::Kind>& info) {
                             return KindName(info.param);
                         });

// Counts, successes of trials, positive amounts: one fixture for the iterative families.
std::vector<Record> Mixed() {
    std::vector<Record> out;
    const double ys[] = {1, 0, 2, 3, 2, 5, 4, 7, 9, 8, 12, 11};
    const double succ[] = {0, 1, 1, 2, 2, 2, 4, 3, 5, 6, 5, 7};
    // X runs from 0 to 2.75 in steps of 0.25, the levels a, b, c take turns with four rows each,
    // and the weights cycle through 1, 1.5, 2 and 2.5. Row i = 4, for example, has x = 1, level b,
    // weight 1, 2 successes and count 2.
    for (int i = 0; i < 12; ++i) {
        const double x = 0.25 * i;
        out.push_back(
            {i + 1, x, i % 3 == 0 ? "a" : (i % 3 == 1 ? "b" : "c"), 8.0, 1.0 + (i % 4) * 0.5, 0.0});
        out.back().y = ys[i];
        out.back().n = succ[i];  // swapped into place by the tests that use trials
    }
    return out;
}

TEST_P(SimdbGlm, GaussianIdentityIsLeastSquaresWithItsStandardErrors) {
    std::vector<Record> rows;
    for (int i = 0; i < 9; ++i)
        rows.push_back({i + 1, 1.0 * i, "a", 1, 1, 2.0 + 0.5 * i + ((i * 5) % 3 - 1) * 0.3});
    Table(rows);
    Fit("g", InColumns({{"X", false}}), "family=gaussian,link=identity");

    double mx = 0, my = 0;
    for (const Record& r : rows) {
        mx += r.x / 9;
        my += r.y / 9;
    }
    double sxx = 0, sxy = 0;
    for (const Record& r : rows) {
        sxx += (r.x - mx) * (r.x - mx);
        sxy += (r.x - mx) * (r.y - my);
    }
    // The closed form of simple least squares: slope Sxy / Sxx, and a line through the point of
    // the means.
    const double slope = sxy / sxx;
    const double intercept = my - slope * mx;
    ExpectTerms("g", {{"(Intercept)", intercept}, {"X", slope}});
    double rss = 0;
    for (const Record& r : rows)
        rss += std::pow(r.y - intercept - slope * r.x, 2);
    // Nine rows less two estimated coefficients leave 7 degrees of freedom.
    const double s2 = rss / 7;
    const auto errors = Stored("g", "GLM_TERMS", "STDERR", "ORDER BY SEQ");
    ASSERT_EQ(errors.size(), 2u);
    // The slope's variance is s2 / Sxx and the intercept's is s2 * (1/n + mx^2 / Sxx). With x from
    // 0 to 8, mx is 4 and Sxx is 60, so the second factor is 1/9 + 16/60, about 0.378. Index 0 is
    // the intercept.
    EXPECT_TRUE(Close(std::sqrt(s2 / sxx), Num(errors[1][0])));
    EXPECT_TRUE(Close(std::sqrt(s2 * (1.0 / 9 + mx * mx / sxx)), Num(errors[0][0])));
    const auto info = Stored("g", "GLM", "FAMILY, LINK, DISPERSION, CONVERGED, DEVIANCE");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0][0], "gaussian");
    EXPECT_EQ(info[0][1], "identity");
    EXPECT_TRUE(Close(s2, Num(info[0][2])));
    EXPECT_EQ(info[0][3], "1");
    // For the gaussian family the deviance is the residual sum of squares.
    EXPECT_TRUE(Close(rss, Num(info[0][4])));
}

// One nominal input: the fit reproduces the group means (or proportions) on the link's scale,
// the first level in sort order as reference.
TEST_P(SimdbGlm, OneNominalInputGivesTheGroupMeansOnTheLinkScale) {
    const std::vector<Record> rows = {
        {1, 0, "b", 1, 1, 1}, {2, 0, "a", 1, 1, 0}, {3, 0, "c", 1, 1, 1}, {4, 0, "a", 1, 1, 1},
        {5, 0, "b", 1, 1, 0}, {6, 0, "b", 1, 1, 1}, {7, 0, "a", 1, 1, 0}, {8, 0, "c", 1, 1, 0},
        {9, 0, "c", 1, 1, 1}, {10, 0, "a", 1, 1, 0}};
    Table(rows);
    std::map<std::string, double> mean;
    std::map<std::string, double> count;
    for (const Record& r : rows) {
        mean[r.s] += r.y;
        count[r.s] += 1;
    }
    for (auto& [level, sum] : mean)
        sum /= count[level];  // a 1/4, b 2/3, c 2/3
    const auto logit = [](double p) { return std::log(p / (1 - p)); };
    struct Case {
        const char* family;
        std::function<double(double)> g;
    };
    // `g` is the link each family must pick by itself, because the calls leave link empty. The
    // group means lie strictly between 0 and 1, which keeps the logs and logits finite.
    const Case cases[] = {
        {"gaussian", [](double m) { return m; }},
        {"poisson", [](double m) { return std::log(m); }},
        {"binomial", logit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const std::string model = std::string("n_") + c.family;
        // Only the binomial case passes trials, empty because Y is already 0 or 1 per row. For
        // poisson the intercept is ln(1/4), about -1.386, and S=b is ln(2/3) - ln(1/4), about
        // 0.981; for binomial they are -ln 3 and ln 6.
        Fit(model, InColumns({{"S", true}}),
            std::string("family=") + c.family +
                ",link=" + (c.family == std::string("binomial") ? ",trials=\"\"" : ""));
        ExpectTerms(model, {{"(Intercept)", c.g(mean["a"])},
                            {"S=b", c.g(mean["b"]) - c.g(mean["a"])},
                            {"S=c", c.g(mean["c"]) - c.g(mean["a"])}});
    }
    const auto levels = Stored("n_gaussian", "GLM_LEVELS", "COLUMN_NAME, LEVEL", "ORDER BY SEQ");
    // The reference level a is stored as well, although it has no term of its own.
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0][1], "a");
    EXPECT_EQ(levels[2][1], "c");
}

// The iterative families against the reference IRLS; weights and trials on the Corvane kind
// (the Lomba package takes no object weights).
TEST_P(SimdbGlm, IterativeFamiliesMatchTheReferenceFit) {
    std::vector<Record> rows = Mixed();
    Table(rows);
    // The reference takes the design by columns: the ones of the intercept, then X.
    std::vector<std::vector<double>> x(2);
    std::vector<double> counts, props, trials, amounts, weights, ones;
    for (const Record& r : rows) {
        x[0].push_back(1.0);
        x[1].push_back(r.x);
        counts.push_back(r.y);
        // The same formula as column TR of table B, and the two must change together. Row k = 1
        // has 0 successes of 3 trials, row k = 2 has 1 of 5.
        trials.push_back(r.n + 2.0 + r.k % 3);
        props.push_back(r.n / trials.back());
        // The counts include 0, and the gamma family needs positive targets, so both sides add
        // 0.5.
        amounts.push_back(r.y + 0.5);
        weights.push_back(r.w);
        ones.push_back(1.0);
    }
    // Successes in column N, trials in W for the binomial case; amounts in Y for gamma.
    simodbc::run(*conn, "CREATE TABLE B AS SELECT K, X, N AS Y, N + 2 + K % 3 AS TR FROM T");
    simodbc::run(*conn, "CREATE TABLE G AS SELECT K, X, W, Y + 0.5 AS Y FROM T");

    // poisson / log
    std::vector<double> start;
    // The reference's starting means. The 0.1 keeps the log finite for the row with count 0.
    for (double y : counts)
        start.push_back(y + 0.1);
    // A family_param of -1 must give the plain poisson fit; the refusal test expects -2 to be
    // rejected.
    Fit("p", InColumns({{"X", false}}), "family=poisson,family_param=-1,link=log");
    const auto poisson = ReferenceIrls(
        x, counts, ones, [](double m) { return m; }, kLog, start);
    ExpectTerms("p", {{"(Intercept)", poisson[0]}, {"X", poisson[1]}});

    // binomial / logit with trials
    start.clear();
    // Pulls the starting proportions strictly inside 0 and 1, where the logit is finite: 0
    // successes of 3 trials start at 0.5 / 4 = 0.125.
    for (std::size_t i = 0; i < props.size(); ++i)
        start.push_back((trials[i] * props[i] + 0.5) / (trials[i] + 1));
    // Written out by hand because GlmCall reads table T. TR is listed among the inputs but named
    // as trials, so it must not turn into a term: only the intercept and X are expected.
    const auto failure =
        Exec("CALL " + Procedure("glm", "GLM") + "('intable=B,id=K,model=b,target=Y,incolumn=" +
             InColumns({{"X", false}, {"TR", false}}) + ",coldefrole=ignore,tol=1e-12," +
             (Lomba() ? "" : "eps=1e-10,") +
             "maxit=50,intercept=TRUE,family=binomial,family_param=0,trials=\"TR\",link=logit')");
    ASSERT_FALSE(failure) << failure->message;
    // The procedure gets success counts with their trials, the reference the proportions with the
    // trials as weights. Both describe the same likelihood and must give the same coefficients.
    const auto binomial = ReferenceIrls(
        x, props, trials, [](double m) { return m * (1 - m); }, kLogit, start);
    ExpectTerms("b", {{"(Intercept)", binomial[0]}, {"X", binomial[1]}});

    if (Lomba())
        return;
    // gamma / inverse with object weights
    start = amounts;
    // W has the objweight role and so weights the rows without becoming a term.
    const auto gammaFailure =
        Exec("CALL crv..glm('intable=G,id=K,model=ga,target=Y,incolumn=" +
             InColumns({{"X", false}}, "W") +
             ",coldefrole=ignore,tol=1e-12,eps=1e-10,maxit=50,intercept=TRUE,family=gamma,"
             "link=inverse')");
    ASSERT_FALSE(gammaFailure) << gammaFailure->message;
    // The gamma variance function is the mean squared, and here the object weights take the place
    // of the ones used for poisson.
    const auto gamma = ReferenceIrls(
        x, amounts, weights, [](double m) { return m * m; }, kInverse, start);
    ExpectTerms("ga", {{"(Intercept)", gamma[0]}, {"X", gamma[1]}});
}

// Interaction terms become products of their fields' columns: on data made exactly by the
// design, the coefficients come back exactly.
TEST_P(SimdbGlm, InteractionTermsAreProductsOfTheirFieldsColumns) {
    std::vector<Record> rows;
    for (int i = 0; i < 12; ++i) {
        const double x = 0.5 * i - 2;
        const std::string s = i % 3 == 0 ? "a" : (i % 3 == 1 ? "b" : "c");
        // There is no noise, so the seven coefficients can be recovered exactly from 12 rows. Row
        // i = 5 has x = 0.5 and level c: 1 + 1 - 1 + 0.25 + 0.0625 = 1.3125.
        const double y = 1 + 2 * x + (s == "b" ? 3 : 0) + (s == "c" ? -1 : 0) +
                         (s == "b" ? 4 * x : 0) + (s == "c" ? 0.5 * x : 0) + 0.25 * x * x;
        rows.push_back({i + 1, x, s, 1, 1, y});
    }
    Table(rows);
    struct Case {
        const char* name;
        const char* interaction;
        std::vector<std::pair<std::string, double>> terms;
    };
    const std::vector<std::pair<std::string, double>> main = {
        {"(Intercept)", 1}, {"X", 2}, {"S=b", 3}, {"S=c", -1}};
    // Interaction terms follow the main effects, in the order in which the call lists them.
    auto with = [&](std::vector<std::pair<std::string, double>> more) {
        auto all = main;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // Different spellings of the same design. The nested form gives the same products as the star,
    // X times X is named X^2, and an empty entry before the first semicolon is skipped. Names keep
    // the order of the fields, so S times X gives S=b*X. Level a gets no product, being the
    // reference.
    const Case cases[] = {
        {"product", "\"X\"*\"S\";\"X\"^2", with({{"X*S=b", 4}, {"X*S=c", 0.5}, {"X^2", 0.25}})},
        {"nested", "\"X\"(\"S\");\"X\"*\"X\"", with({{"X*S=b", 4}, {"X*S=c", 0.5}, {"X^2", 0.25}})},
        {"leadingEmpty", ";\"X\"^2;\"S\"*\"X\"",
         with({{"X^2", 0.25}, {"S=b*X", 4}, {"S=c*X", 0.5}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fit(c.name, InColumns({{"X", false}, {"S", true}}),
            std::string("family=gaussian,link=identity,interaction=") + c.interaction);
        ExpectTerms(c.name, c.terms, 1e-6);
    }
}

TEST_P(SimdbGlm, PrintedModelHoldsTheStoredFit) {
    Table(Mixed());
    // The link is left empty, so the printout must show the one that was used, log.
    Fit("pr", InColumns({{"X", false}, {"S", true}}), "family=poisson,link=");
    const auto terms = Stored("pr", "GLM_TERMS", "TERM, COEFFICIENT, STDERR", "ORDER BY SEQ");
    const auto info = Stored("pr", "GLM", "ITERATIONS, DEVIANCE, DISPERSION");
    ASSERT_EQ(info.size(), 1u);
    const auto lines =
        simodbc::query(*conn, "CALL " + Procedure("print_glm", "PRINT_MODEL") + "('model=pr')");
    // Five lines about the model come before the terms, which take one line each.
    ASSERT_EQ(lines.size(), 5 + terms.size());
    EXPECT_EQ(lines[0][0], "family\tpoisson");
    EXPECT_EQ(lines[1][0], "link\tlog");
    EXPECT_EQ(lines[2][0], "iterations\t" + *info[0][0]);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        // A term's line is its name, coefficient and standard error, separated by tabs. Comparing
        // at 1e-12 requires the numbers to be printed with nearly full precision.
        const std::string& line = *lines[5 + i][0];
        const std::size_t tab = line.find('\t');
        const std::size_t tab2 = line.find('\t', tab + 1);
        EXPECT_EQ(line.substr(0, tab), *terms[i][0]);
        EXPECT_TRUE(Close(Num(terms[i][1]),
                          std::strtod(line.substr(tab + 1, tab2 - tab - 1).c_str(), nullptr),
                          1e-12));
        EXPECT_TRUE(
            Close(Num(terms[i][2]), std::strtod(line.substr(tab2 + 1).c_str(), nullptr), 1e-12));
    }
}

// Reaching maxit is no refusal: the model is stored with the coefficients so far and CONVERGED 0,
// and the call reports success with a warning.
TEST_P(SimdbGlm, MaxitReachedWarnsAndKeepsTheModel) {
    Table(Mixed());
    Statement s(*conn);
    const std::string call = GlmCall("mx", InColumns({{"X", false}}), "family=poisson,link=log");
    std::string shortCall = call;
    // The 8 is the length of maxit=50. If GlmCall wrote that text differently, `find` would return
    // npos and `replace` would throw.
    shortCall.replace(shortCall.find("maxit=50"), 8, "maxit=1");
    ASSERT_EQ(s.exec(shortCall), SQL_SUCCESS_WITH_INFO);
    EXPECT_NE(s.diag().message.find("did not converge"), std::string::npos);
    const auto info = Stored("mx", "GLM", "ITERATIONS, CONVERGED");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0][0], "1");
    EXPECT_EQ(info[0][1], "0");
}

TEST_P(SimdbGlm, BadParametersAndDataAreRefusedNamingThemAndLeaveNothing) {
    std::vector<Record> rows = Mixed();
    Table(rows);
    // X2 is exactly twice X, so a design with both columns cannot have full rank.
    simodbc::run(*conn, "CREATE TABLE D AS SELECT K, X, 2 * X AS X2, Y, 'many' AS TXT FROM T");
    // Taken after T and D exist; each refused call is compared with this same list.
    const auto before = db->control().objects();
    const std::string x = InColumns({{"X", false}});
    struct Case {
        const char* name;
        std::string call;
        const char* state;
        const char* names;  // a text the message holds
    };
    // 22023 marks a bad parameter value, 22003 data outside the family's range, 22018 text where a
    // number is needed and 42S22 an unknown column. Family and link names are case sensitive. The
    // proportion case fails because without trials Y must lie between 0 and 1, and here it holds
    // counts up to 12.
    const Case cases[] = {
        {"familyCase", GlmCall("e", x, "family=Poisson,link=log"), "22023", "'family'"},
        {"link", GlmCall("e", x, "family=poisson,link=Log"), "22023", "'link'"},
        {"quasiGaussian", GlmCall("e", x, "family=gaussian,family_param=quasi,link="), "22023",
         "'family_param'"},
        {"poissonParam", GlmCall("e", x, "family=poisson,family_param=-2,link=log"), "22023",
         "'family_param'"},
        {"nbinNoK", GlmCall("e", x, "family=negativebinomial,family_param=0,link=log"), "22023",
         "'family_param'"},
        {"linkParam", GlmCall("e", x, "family=binomial,trials=\"N\",link=logit,link_param=2"),
         "22023", "'link_param'"},
        {"maxit",
         [&] {
             // GlmCall always writes maxit=50, so the bad value is patched into the finished text
             // by a lambda called on the spot.
             std::string c = GlmCall("e", x, "family=poisson,link=log");
             return c.replace(c.find("maxit=50"), 8, "maxit=0");
         }(),
         "22023", "'maxit'"},
        {"targetOutsideRange",
         [&] {
             // X as target is 0 in its first row, which the gamma family cannot take.
             std::string c = GlmCall("e", x, "family=gamma,link=log");
             return c.replace(c.find("target=Y"), 8, "target=X");
         }(),
         "22003", "\"X\""},
        {"trials", GlmCall("e", x, "family=binomial,trials=\"NOPE\",link=logit"), "42S22", "NOPE"},
        {"proportion", GlmCall("e", x, "family=binomial,trials=\"\",link=logit"), "22003", "\"Y\""},
        {"textInCont", GlmCall("e", InColumns({{"S", false}}), "family=gaussian,link="), "22018",
         "\"S\""},
        {"unusableInteraction", GlmCall("e", x, "family=gaussian,link=,interaction=\"S\""), "22023",
         "'interaction'"},
        {"epsByKind",
         Lomba() ? GlmCall("e", x, "family=gaussian,link=,eps=1e-10")
                 : GlmCall("e", x, "family=gaussian,link=", false),
         "42000", "eps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = Exec(c.call);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->state, c.state) << failure->message;
        EXPECT_NE(failure->message.find(c.names), std::string::npos) << failure->message;
        EXPECT_EQ(db->control().objects(), before);
    }
    // A design not of full rank names the dependent column.
    const auto rank = Exec(
        "CALL " + Procedure("glm", "GLM") + "('intable=D,id=K,model=e,target=Y,incolumn=" +
        InColumns({{"X", false}, {"X2", false}}) + ",coldefrole=ignore,tol=1e-8," +
        (Lomba() ? "" : "eps=1e-10,") + "maxit=5,intercept=TRUE,family=gaussian,link=identity')");
    ASSERT_TRUE(rank);
    EXPECT_EQ(rank->state, "22023");
    EXPECT_NE(rank->message.find("\"X2\""), std::string::npos) << rank->message;
    EXPECT_FALSE(db->control().modelExists("e"));
}

TEST_P(SimdbGlm, PredictGivesTheInverseLinkOfTheLinearPredictor) {
    std::vector<Record> rows = Mixed();
    Table(rows);
    Fit("sc", InColumns({{"X", false}, {"S", true}}), "family=poisson,link=log");
    std::map<std::string, double> beta;
    for (const auto& [term, value] : Terms("sc"))
        beta[term] = value;
    // Rows 3 and 5 each lack one input and row 4 has a level the fit never saw; their predictions
    // must be NULL. The other three can be computed from the stored terms.
    simodbc::run(*conn, "CREATE TABLE U (K INTEGER, X REAL, S VARCHAR(8))");
    simodbc::run(*conn,
                 "INSERT INTO U VALUES (1, 0.5, 'a'), (2, 1.25, 'c'), (3, NULL, 'b'),"
                 " (4, 2.0, 'zz'), (5, 0.75, NULL), (6, 3.0, 'b')");
    simodbc::run(*conn, "CALL " + Procedure("PREDICT_GLM", "PREDICT_GLM") +
                            "('model=sc,intable=U,id=K,outtable=O')");
    Statement s(*conn);
    ASSERT_TRUE(simodbc::ok(s.exec("SELECT * FROM O ORDER BY 1")));
    // The output keeps the id column's own name and calls the prediction PRED; column numbers
    // start at 1.
    EXPECT_EQ(s.columnName(1), "K");
    EXPECT_EQ(s.columnName(2), "PRED");
    const auto scored = s.rows();
    ASSERT_EQ(scored.size(), 6u);
    // The inverse of the log link is exp. Level a has no term and adds 0. Ask only for fitted
    // levels: indexing `beta` with an unknown name would quietly read 0.
    auto expected = [&](double x, const std::string& level) {
        return std::exp(beta["(Intercept)"] + beta["X"] * x +
                        (level == "a" ? 0.0 : beta["S=" + level]));
    };
    EXPECT_TRUE(Close(expected(0.5, "a"), Num(scored[0][1])));
    EXPECT_TRUE(Close(expected(1.25, "c"), Num(scored[1][1])));
    EXPECT_FALSE(scored[2][1]);  // NULL input
    EXPECT_FALSE(scored[3][1]);  // unseen level
    EXPECT_FALSE(scored[4][1]);
    EXPECT_TRUE(Close(expected(3.0, "b"), Num(scored[5][1])));

    // Refusals: a missing or foreign model, a missing column, an existing outtable.
    simodbc::run(*conn, "CREATE TABLE V (K INTEGER, X REAL)");
    // A model of another type, for the cases where the name exists but is no GLM.
    simodbc::run(*conn, "CALL " + Procedure("LINEAR_REGRESSION", "LINEAR_REGRESSION") +
                            "('intable=T,id=K,target=Y,model=lr,incolumn=\"S\"')");
    // Taken after O, V and the regression model were made, so that only leftovers of the refused
    // calls could change the list.
    const auto before = db->control().objects();
    struct Case {
        const char* params;
        const char* state;
        const char* names;
    };
    // V has no column S, which the model needs, and O exists from the scoring above. A model of
    // the wrong type gives 22023, unlike a missing one, which gives 42S02.
    const Case cases[] = {
        {"model=none,intable=U,id=K,outtable=P", "42S02", "none"},
        {"model=lr,intable=U,id=K,outtable=P", "22023", "lr"},
        {"model=sc,intable=V,id=K,outtable=P", "42S22", "\"S\""},
        {"model=sc,intable=U,id=K,outtable=O", "42S01", "O"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const auto failure =
            Exec("CALL " + Procedure("PREDICT_GLM", "PREDICT_GLM") + "('" + c.params + "')");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->state, c.state);
        EXPECT_NE(failure->message.find(c.names), std::string::npos) << failure->message;
        EXPECT_EQ(db->control().objects(), before);
    }
    // print_glm answers for GLM models only.
    if (!Lomba()) {
        const auto print = Exec("CALL crv..print_glm('model=lr')");
        ASSERT_TRUE(print);
        EXPECT_EQ(print->state, "22023");
    }
}

}  // namespace
