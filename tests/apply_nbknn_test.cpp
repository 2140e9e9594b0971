// The naive Bayes and nearest-neighbour builders and appliers against the
// simulator, through the exports: models built from records and from SQL,
// the naive Bayes PMML read-back, the KNN call by kind, and scoring on
// execution and inside the host's statement (execute and validation runs),
// with the rows checked against posteriors and neighbour searches computed
// here. Nothing temporary is left after any outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/row_text.h"
#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;

namespace {

// Builds naive Bayes and nearest-neighbour models from nine samples in a simulator database, then
// scores the same samples and compares with results worked out here. Build trains from records or
// from SQL. Applier prepares one component for both scoring routes, and ExpectBothScorings drives
// it through execution, the generated statement and a validation run. Posteriors and Nearest
// supply the expected values, turned into sorted text so that row order does not matter. LastCall
// reads the simulator's statement log to check which procedure ran with which parameters. The user
// objects are compared with a baseline from SetUp after each outcome.
const char* const kUser = "classifier";
// Must be the same in the simulator's options, the descriptor, the "pw-key" entry and the SQL
// runner; all of them take it from here.
const char* const kPassword = "nb-s3cret";

// One row serves both as training data and as scoring input, so each query finds itself among the
// neighbours at distance 0.
struct Sample {
    std::int64_t id;
    const char* color;
    // The values are multiples of one half, so a REAL column holds them exactly and both routes
    // start from equal numbers.
    double size;
    // The class o'k carries a quote on purpose, to exercise the quoting of literals in generated
    // SQL.
    const char* cls;
};
// Green is seen with class b only, so class a has a zero count for it.
const Sample kSamples[] = {
    {1, "red", 1.0, "a"},   {2, "red", 2.0, "a"},    {3, "blue", 3.0, "a"},
    {4, "blue", 6.0, "b"},  {5, "blue", 7.0, "b"},   {6, "green", 8.5, "b"},
    {7, "red", 5.0, "o'k"}, {8, "blue", 5.5, "o'k"}, {9, "green", 2.5, "a"},
};
// Must list each class in kSamples. The order matters on a tie, where the first of the equal
// classes stays the best.
const std::vector<std::string> kClasses = {"a", "b", "o'k"};

// The values must stay in the field order of InputModel, since rows carry no names.
std::vector<Row> InputRows() {
    std::vector<Row> rows;
    for (const Sample& s : kSamples)
        rows.push_back({s.id, s.color, s.size, s.cls});
    return rows;
}

// The field names differ from the columns of SRC, so the SQL route works only through the bindings
// in InputStatement.
DataModel InputModel() {
    return DataModel()
        .field("CUSTNO", "integer", "continuous")
        .field("COLOR", "string", "nominal")
        .field("SIZE", "real", "continuous")
        .field("RISK", "string", "nominal");
}

// Normalised posteriors of one sample by the classes' counts, the colour
// counts and the sizes' normal densities.
std::map<std::string, double> Posteriors(const Sample& q, bool mestimation) {
    // Each class gets prior times colour share times size density; the division at the end makes
    // the results sum to 1.
    std::map<std::string, double> post;
    std::map<std::string, double> colorCounts;
    // Counts over all classes: red 3, blue 4, green 2.
    for (const Sample& s : kSamples)
        colorCounts[s.color] += 1;
    double sum = 0;
    for (const std::string& c : kClasses) {
        // The samples of this class, those of them with the query's colour, and the sum of sizes
        // that becomes the mean.
        double n = 0, same = 0, mean = 0;
        for (const Sample& s : kSamples)
            if (c == s.cls) {
                ++n;
                mean += s.size;
                same += std::string(s.color) == q.color ? 1 : 0;
            }
        // Class a has the sizes 1, 2, 3 and 2.5, so its mean is 2.125. A class without samples
        // would divide by zero here.
        mean /= n;
        double var = 0;
        // The variance divides by n, not n - 1: o'k has 5 and 5.5, mean 5.25 and variance 0.0625.
        // Each class needs two different sizes, or the density below divides by zero.
        for (const Sample& s : kSamples)
            if (c == s.cls)
                var += (s.size - mean) * (s.size - mean) / n;
        // The number of distinct colours, 3 here.
        const double v = static_cast<double>(colorCounts.size());
        const double share = colorCounts[q.color] / std::size(kSamples);
        // The prior, for example 4/9 for class a.
        double p = n / std::size(kSamples);
        // Green never occurs with o'k, so the plain share is 0/2 and rules the class out. With
        // mestimation it is (0 + 3 * 2/9) / (2 + 3), about 0.133, and the class stays possible.
        p *= mestimation ? (same + v * share) / (n + v) : same / n;
        p *= std::exp(-(q.size - mean) * (q.size - mean) / (2 * var)) / std::sqrt(2 * M_PI * var);
        post[c] = p;
        sum += p;
    }
    // The sum is above zero because each colour in kSamples occurs with at least one class.
    for (auto& [c, p] : post)
        p /= sum;
    return post;
}

// The k nearest by euclidean distance on SIZE and COLOR (0 or 1), ties by
// training order; weighted votes, ties to the smaller distance sum, then the
// lower class.
std::string Nearest(const Sample& q, std::size_t k, const std::map<std::string, double>& weights) {
    // Pairs of distance and training index; the index leads back to the class once the list is
    // sorted.
    std::vector<std::pair<double, std::size_t>> d;
    for (std::size_t i = 0; i < std::size(kSamples); ++i) {
        const double dx = q.size - kSamples[i].size;
        // A different colour adds 1 under the root: blue 3.0 against red 2.0 gives sqrt(1 + 1),
        // about 1.414.
        const double dc = std::string(q.color) == kSamples[i].color ? 0 : 1;
        d.push_back({std::sqrt(dx * dx + dc), i});
    }
    // Compares distances alone and relies on the stable sort to leave equal ones in training
    // order.
    std::stable_sort(d.begin(), d.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Per class, the sum of weights and the negated sum of distances, so that a greater pair is a
    // better class.
    std::map<std::string, std::pair<double, double>> votes;
    // The bound keeps a k larger than the sample count from reading past the list.
    for (std::size_t i = 0; i < std::min(k, d.size()); ++i) {
        const std::string c = kSamples[d[i].second].cls;
        const auto w = weights.find(c);
        // A class without an entry weighs 1. For the query red 5.0 and k = 3 the neighbours are
        // samples 7, 8 and 4, so o'k wins by 2 votes to 1; with b at 1e300 the single b wins.
        votes[c].first += w == weights.end() ? 1.0 : w->second;
        votes[c].second -= d[i].first;
    }
    std::string best;
    // Pairs compare weight first, then distance. The map runs in ascending class order and the
    // test is strict, so a full tie keeps the lower class. The check for empty lets a class win
    // even with a weight of 0.
    for (const auto& [c, v] : votes)
        if (best.empty() || v > votes[best])
            best = c;
    return best;
}

using testsupport::Number;
using testsupport::Text;
// Both expected and actual rows pass through this, so a comparison covers content and duplicates
// but not order.
std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Without a probability the property is left out, which is not the same input as an explicit 0;
// one case below covers it.
Settings Weight(const std::string& value, std::optional<double> probability) {
    Settings entry = Settings().set("value", value);
    if (probability)
        entry.setDouble("probability", *probability);
    return entry;
}

struct Database {
    const char* name;
    sim::Kind kind;
    // The form of the version, not just its number, matters: the NoRow form is expected to use
    // another PMML procedure than the others.
    sim::SimVersion version;
};
// The names end up in test names and data source names, so they must be unique and purely
// alphanumeric.
const Database kDatabases[] = {
    {"Corvane", sim::Kind::Corvane, "3.0.2"},
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
};
// gtest finds this by argument-dependent lookup and prints the name in failures instead of the raw
// bytes.
void PrintTo(const Database& d, std::ostream* out) {
    *out << d.name;
}

}  // namespace

class NbKnn : public ::testing::TestWithParam<Database> {
protected:
    // No model is built here; each test builds its own.
    void SetUp() override {
        // Numbers the data sources through the whole process, so no test meets the objects of an
        // earlier one.
        static int counter = 0;
        dsn = std::string("NBKNN") + GetParam().name + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, GetParam().kind, GetParam().version, sim::SimOptions{0, kPassword, true}));
        control().exec("CREATE TABLE SRC (C_NO INTEGER, C_COLOR TEXT, C_SIZE REAL, C_RISK TEXT)");
        for (const Sample& s : kSamples) {
            std::string cls = s.cls;
            // Doubles the quote for the SQL literal. Only this one value is handled, so a new
            // class with a quote needs the same treatment.
            if (cls == "o'k")
                cls = "o''k";
            char values[200];
            // 17 significant digits bring a double back unchanged; the cast makes the id match
            // %lld on platforms where int64_t is a plain long.
            std::snprintf(values, sizeof values, "(%lld, '%s', %.17g, '%s')",
                          static_cast<long long>(s.id), s.color, s.size, cls.c_str());
            control().exec(std::string("INSERT INTO SRC VALUES ") + values);
        }
        // Taken before any model exists but compared after builds, so the tests also require that
        // a finished model adds nothing to the user objects.
        baseline = control().userObjects();
    }

    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return GetParam().kind == sim::Kind::Lomba; }

    // Used for building and for applying: the same model name and connection lead the applier to
    // what the builder stored. Appliers add their storages and options on top.
    Settings Common(const std::string& model) const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", dsn)
                                        .set("userName", kUser)
                                        .set("password", kPassword))
            .set("tableName", model)
            .set("IDField", "CUSTNO")
            .set("TargetField", "RISK")
            .list("InputFieldList", {"COLOR", "SIZE"});
    }

    // Selects the rows that InputRows gives as records, so either source must lead to the same
    // result. RISK is included because extended output repeats it.
    SqlGeneration InputStatement() const {
        return SqlGeneration()
            .properties(dsn, kUser, "pw-key")
            .sql("SELECT \"C_NO\", \"C_COLOR\", \"C_SIZE\", \"C_RISK\" FROM \"SRC\"")
            .binding("CUSTNO", "C_NO")
            .binding("COLOR", "C_COLOR")
            .binding("SIZE", "C_SIZE")
            .binding("RISK", "C_RISK");
    }

    // Builds with `component`; from the input's SQL or from records.
    Result Build(const std::string& component, Settings settings, bool fromSql) {
        // Returns the result of beginExecution without judging it, since one caller expects a
        // failure.
        TestComponent builder(host);
        // The SQL route reads the data where it already is, so moving it to the connection is
        // switched off. The settings were passed by value, so the caller's copy keeps its setting.
        if (fromSql)
            settings.setBool("moveDatatoConnection", false);
        builder.setParameters(settings);
        builder.setInputDataModel(InputModel());
        EXPECT_EQ(builder.create(component).result, 0u);
        EXPECT_EQ(builder.configure().result, 0u);
        // Here getSQLGeneration comes after configure and before execution, once the password and
        // the input statement are known.
        if (fromSql) {
            builder.setPassword("pw-key", kPassword);
            builder.setInputSqlGeneration(InputStatement());
            EXPECT_EQ(builder.getSQLGeneration().result, 0u);
        } else {
            builder.setRecords(InputRows());
        }
        const Result result = builder.beginExecution();
        // Messages and progress texts are joined, so callers can search one string for a code
        // wherever it was reported.
        messages = describe(builder.getMessages().messages);
        for (const std::string& t : builder.progressTexts())
            messages += "\n" + t;
        // Runs after a failed execution too, so callers can check for leftovers straight away.
        builder.endExecution();
        return result;
    }

    // Records and SQL input are both set, so one applier can be executed and asked for its
    // statement in turn.
    std::unique_ptr<TestComponent> Applier(const std::string& component, const Settings& settings,
                                           const std::string& options = "") {
        auto applier = std::make_unique<TestComponent>(host);
        applier->setParameters(settings);
        if (!options.empty())
            applier->setOptions(options);
        applier->setInputDataModel(InputModel());
        applier->setInputSqlGeneration(InputStatement());
        applier->setRecords(InputRows());
        applier->setPassword("pw-key", kPassword);
        EXPECT_EQ(applier->create(component).result, 0u);
        EXPECT_EQ(applier->configure().result, 0u);
        return applier;
    }

    // Runs the execution route from begin to end and returns the rows as sorted text; endExecution
    // is inside, so callers can compare objects right after.
    std::vector<std::string> Executed(TestComponent& applier) {
        EXPECT_EQ(applier.beginExecution().result, 0u) << describe(applier.getMessages().messages);
        const Records records =
            applier.readRecords(TestComponent::storagesOf(applier.getDataModel().text));
        EXPECT_EQ(records.end.result, 9u);
        EXPECT_EQ(applier.endExecution().result, 0u);
        std::vector<std::string> rows;
        for (const Row& row : records.rows)
            rows.push_back(Text(row));
        return Sorted(rows);
    }

    // Asks for a new statement on each call, so the execute and validation runs each get their
    // own. The text is kept in lastAnswer for failure messages and for the INSERT checks.
    SqlRunResult RunAnswer(TestComponent& applier, SqlRunMode mode) {
        const TextResult answer = applier.getSQLGeneration();
        EXPECT_EQ(answer.result, 0u) << describe(applier.getMessages().messages);
        lastAnswer = answer.text;
        SqlRunner runner(dsn, kUser, kPassword);
        return runner.run(answer.text, mode);
    }

    // Execution, the answer's execute run and its validation run: the same
    // rows, `expected`, in the first two; none in the last; nothing left.
    void ExpectBothScorings(TestComponent& applier, const std::vector<std::string>& expected,
                            const std::vector<std::string>& columns) {
        // Objects are compared after each of the three runs, so a failure points to the run that
        // left something.
        EXPECT_EQ(Executed(applier), expected);
        EXPECT_EQ(control().userObjects(), baseline);
        const SqlRunResult generated = RunAnswer(applier, SqlRunMode::Execute);
        // Fatal only for this helper: gtest returns from it, and the calling test goes on with its
        // next check.
        ASSERT_TRUE(generated.ok) << generated.error << "\n" << lastAnswer;
        EXPECT_EQ(generated.columns, columns);
        std::vector<std::string> rows;
        for (const SqlRow& row : generated.rows)
            rows.push_back(Text(row));
        EXPECT_EQ(Sorted(rows), expected);
        EXPECT_EQ(control().userObjects(), baseline);
        // Validation must describe the same columns as the real run while giving no rows.
        const SqlRunResult validated = RunAnswer(applier, SqlRunMode::Validate);
        ASSERT_TRUE(validated.ok) << validated.error << "\n" << lastAnswer;
        EXPECT_TRUE(validated.rows.empty());
        EXPECT_EQ(validated.columns, columns);
        EXPECT_EQ(control().userObjects(), baseline);
    }

    // The parameters of the last logged call of `procedure`.
    std::string LastCall(const std::string& procedure) {
        // Returns the whole statement, or an empty string if none matched. Adding "(" means the
        // name must end there: "crv..KNN" does not match a call of PREDICT_KNN. The log builds up
        // until clearLog, so a later call replaces an earlier match.
        std::string found;
        for (const std::string& s : control().statements())
            if (s.find(procedure + "(") != std::string::npos)
                found = s;
        return found;
    }

    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::vector<sim::DbObject> baseline;
    // Text of the latest Build, replaced on each call.
    std::string messages;
    std::string lastAnswer;
};

INSTANTIATE_TEST_SUITE_P(Databases, NbKnn, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

// Built from records and from SQL, the model's PMML holds the data's counts
// and is read by the package's form; scoring by both paths gives the
// posteriors computed here.
TEST_P(NbKnn, NaiveBayesBuildsReadsBackAndScores) {
    // The two sources build separate models, nbs and nbr; the scoring below uses nbr, the one from
    // records.
    for (const bool fromSql : {false, true}) {
        SCOPED_TRACE(fromSql ? "from SQL" : "from records");
        const std::string model = fromSql ? "nbs" : "nbr";
        ASSERT_EQ(Build("naivebayesbuilder", Common(model), fromSql).result, 0u) << messages;
        const bool old = GetParam().version.form() == crvsim::VersionForm::NoRow;
        // Three ways to read the model back: the NoRow form has its own naive Bayes procedure,
        // Lomba uses TELM.PMML_MODEL, and the remaining Corvane versions, the Null form included,
        // use crv..PMML_MODEL.
        EXPECT_NE(LastCall(old       ? "crv..PMML_NAIVEBAYES"
                           : lomba() ? "TELM.PMML_MODEL"
                                     : "crv..PMML_MODEL"),
                  "");
        const std::string pmml = host.fileText("modelFile");
        EXPECT_NE(pmml.find("<NaiveBayesModel"), std::string::npos);
        // Class a has the samples 1, 2, 3 and 9, hence the count of 4.
        EXPECT_NE(pmml.find("<TargetValueCount value=\"a\" count=\"4\"/>"), std::string::npos);
        EXPECT_NE(pmml.find("<PairCounts value=\"green\">"), std::string::npos);
        EXPECT_EQ(control().userObjects(), baseline);
    }

    struct Case {
        bool probabilities;
        bool extend;
        int group;
        bool mestimation;
    };
    // The cases pair the switches instead of trying each combination: mestimation, the extended
    // layout and group 2 go together, with and without probabilities.
    const Case cases[] = {
        {false, false, 0, false},
        {true, false, 0, false},
        {true, true, 2, true},
        {false, true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.probabilities ? "probabilities " : "") +
                     (c.extend ? "extended " : "") + "group " + std::to_string(c.group) +
                     (c.mestimation ? " mestimation" : ""));
        Settings settings = Common("nbr")
                                .set("IDStorage", "integer")
                                .set("TargetStorage", "string")
                                .setInt("ScoringGroup", c.group)
                                .setBool("ExtendDataModel", c.extend)
                                .setBool("computeAssignedClassProbabilities", c.probabilities)
                                .setBool("mestimation", c.mestimation);
        auto applier = Applier("naivebayesapplier", settings);
        std::vector<std::string> expected;
        for (const Sample& s : kSamples) {
            const auto post = Posteriors(s, c.mestimation);
            // Starts at the first class and moves only on a strictly greater posterior, so a tie
            // keeps the earlier class.
            std::string best = kClasses[0];
            for (const std::string& cls : kClasses)
                if (post.at(cls) > post.at(best))
                    best = cls;
            // An extended row repeats the input values in source order; the prediction then
            // follows in either layout.
            Row row = c.extend ? Row{s.id, s.color, s.size, s.cls} : Row{s.id};
            row.push_back(best);
            if (c.probabilities) {
                // The posterior of the winning class, followed by its natural logarithm.
                row.push_back(post.at(best));
                row.push_back(std::log(post.at(best)));
            }
            expected.push_back(Text(row));
        }
        // Group 2 gives $I2-RISK, $IP2-RISK and $ILP2-RISK; group 0 leaves the number out, as in
        // $I-RISK.
        const std::string g = c.group > 0 ? std::to_string(c.group) : "";
        std::vector<std::string> columns =
            c.extend ? std::vector<std::string>{"C_NO", "C_COLOR", "C_SIZE", "C_RISK"}
                     : std::vector<std::string>{"C_NO"};
        columns.push_back("$I" + g + "-RISK");
        if (c.probabilities) {
            columns.push_back("$IP" + g + "-RISK");
            columns.push_back("$ILP" + g + "-RISK");
        }
        ExpectBothScorings(*applier, Sorted(expected), columns);
        // Comparing with the flag checks both ways: the probability table must be asked for when
        // wanted and must be absent otherwise.
        EXPECT_EQ(LastCall("PREDICT_NAIVEBAYES").find("outtableProb") != std::string::npos,
                  c.probabilities);
        EXPECT_EQ(LastCall("PREDICT_NAIVEBAYES").find("mestimation=true") != std::string::npos,
                  c.mestimation);
    }
}

// The KNN call by kind: maxsize and randseed on the Lomba kind only, the seed
// 12345 unless the result is to be replicated, then the setting's raw text.
TEST_P(NbKnn, NearestNeighbourBuildCallByKind) {
    struct Case {
        const char* what;
        std::optional<std::string> seed;  // replicateResult with this "randomSeed"
        const char* lombaTail;            // the Lomba call's end; empty: the build fails
    };
    const Case cases[] = {
        {"no replication", std::nullopt, "maxsize=3,randseed=12345"},
        {"a seed", "987", "maxsize=3,randseed=987"},
        {"an empty seed", "", ""},
    };
    // Each case builds under its own name, k1 to k3, so no build meets the model of the one
    // before.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = Common("k" + std::to_string(++n)).setInt("maxSize", 3);
        if (c.seed) {
            settings.setBool("replicateResult", true);
            // For the empty seed the setting is left out while replicateResult stays on, which is
            // the combination that must fail on Lomba.
            if (!c.seed->empty())
                settings.set("randomSeed", *c.seed);
        }
        const Result built = Build("knnbuilder", settings, false);
        const std::string call = LastCall(lomba() ? "TELM.KNN" : "crv..KNN");
        // Corvane must build in each case, the one without a seed included, because neither
        // parameter goes into its call.
        if (!lomba()) {
            EXPECT_EQ(built.result, 0u) << messages;
            EXPECT_EQ(call.find("maxsize"), std::string::npos) << call;
            EXPECT_EQ(call.find("randseed"), std::string::npos) << call;
        } else if (*c.lombaTail != '\0') {
            EXPECT_EQ(built.result, 0u) << messages;
            EXPECT_NE(call.find(c.lombaTail), std::string::npos) << call;
        } else {
            // The failure must show 106 along with the SQL state 22018, in the messages or in the
            // progress texts.
            EXPECT_EQ(built.result, 1u);
            EXPECT_NE(messages.find("106"), std::string::npos) << messages;
            EXPECT_NE(messages.find("22018"), std::string::npos) << messages;
        }
        // Also reached after the failed build, which must clean up as well.
        EXPECT_EQ(control().userObjects(), baseline);
    }
}

// Weights by case, the same table in both paths; scoring by both paths gives
// the brute-force vote computed here.
TEST_P(NbKnn, NearestNeighbourScoresWithClassWeights) {
    // One model, built from SQL, serves all the weight cases; only the applier's settings change.
    ASSERT_EQ(Build("knnbuilder", Common("knn"), true).result, 0u) << messages;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<Settings> weights;
        // What Nearest is given, which may differ from the settings: a sole weight of 1.0 changes
        // no vote and is expected to count as no weights at all.
        std::map<std::string, double> expected;  // the weights the vote uses
        const char* insert;                      // in the generated answer; empty: none
    };
    // The expected literals show how weights are written: 4.0 as 4.000000, but 1e-7 as 1e-07,
    // since six decimals would turn it into zero, and 1e300 as 1e+300. A weight without a
    // probability is written as zero, and the quote in o'k is doubled.
    const std::vector<Case> cases = {
        {"none", {}, {}, ""},
        {"only 1.0", {Weight("a", 1.0)}, {}, ""},
        {"2.5 and a quote",
         {Weight("b", 2.5), Weight("o'k", 4.0)},
         {{"b", 2.5}, {"o'k", 4.0}},
         "VALUES ('o''k',4.000000)"},
        {"no probability", {Weight("a", std::nullopt)}, {{"a", 0.0}}, "VALUES ('a',0.000000)"},
        {"1e-7", {Weight("a", 1e-7)}, {{"a", 1e-7}}, "VALUES ('a',1e-07)"},
        {"1e300", {Weight("b", 1e300)}, {{"b", 1e300}}, "VALUES ('b',1e+300)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The distance measure and numNN must stay in step with Nearest, which uses euclidean
        // distance and is called with 3.
        Settings settings = Common("knn")
                                .set("IDStorage", "integer")
                                .set("TargetStorage", "string")
                                .set("distanceMeasure", "euclidean")
                                .setInt("numNN", 3)
                                .settingsList("weights", c.weights);
        auto applier = Applier("knnapplier", settings);
        std::vector<std::string> expected;
        for (const Sample& s : kSamples)
            expected.push_back(Text(Row{s.id, Nearest(s, 3, c.expected)}));
        ExpectBothScorings(*applier, Sorted(expected), {"C_NO", "$KNN-RISK"});
        // The weights parameter must appear exactly when a weights table is filled, so plain
        // voting makes neither the table nor the INSERT.
        EXPECT_EQ(LastCall("PREDICT_KNN").find("weights=") != std::string::npos, *c.insert != '\0');
        if (*c.insert != '\0')
            EXPECT_NE(lastAnswer.find(c.insert), std::string::npos) << lastAnswer;
        else
            EXPECT_EQ(lastAnswer.find("INSERT"), std::string::npos) << lastAnswer;
    }
    // A weight without SQL text: generation refuses it before anything is
    // made; execution binds it and the procedure refuses it.
    for (const double bad : {nan, inf}) {
        SCOPED_TRACE(bad);
        // The bad weight is second in the list, and the message must name it as "class weight 2",
        // counting from 1.
        Settings settings = Common("knn")
                                .set("IDStorage", "integer")
                                .set("TargetStorage", "string")
                                .set("distanceMeasure", "euclidean")
                                .setInt("numNN", 3)
                                .settingsList("weights", {Weight("a", 2.0), Weight("b", bad)});
        auto applier = Applier("knnapplier", settings);
        EXPECT_EQ(applier->getSQLGeneration().result, 1u);
        // Read before beginExecution, so the refusal by generation is judged apart from that by
        // execution.
        const std::string refused = describe(applier->getMessages().messages);
        EXPECT_NE(refused.find("240002"), std::string::npos) << refused;
        EXPECT_NE(refused.find("class weight 2"), std::string::npos) << refused;
        EXPECT_EQ(applier->beginExecution().result, 1u);
        std::string failed = describe(applier->getMessages().messages);
        // The progress texts are added because the state 22023 may be reported there and not in
        // the messages.
        for (const std::string& t : applier->progressTexts())
            failed += "\n" + t;
        EXPECT_NE(failed.find("108"), std::string::npos) << failed;
        EXPECT_NE(failed.find("22023"), std::string::npos) << failed;
        applier->endExecution();
        EXPECT_EQ(control().userObjects(), baseline);
    }
}

// Class values that do not read as the target's storage are refused on both
// paths; a cancel after the first weights row stops before the scoring call,
// and the table goes at EndExecution.
TEST_P(NbKnn, NearestNeighbourWeightsRefusedOrCancelled) {
    ASSERT_EQ(Build("knnbuilder", Common("knn"), false).result, 0u) << messages;
    // The storage is the only thing that varies: "string" suits the classes, while "integer"
    // cannot hold "a" or "b".
    const auto settings = [&](const std::string& storage) {
        return Common("knn")
            .set("IDStorage", "integer")
            .set("TargetStorage", storage)
            .set("distanceMeasure", "euclidean")
            .setInt("numNN", 2)
            .settingsList("weights", {Weight("a", 2.0), Weight("b", 3.0)});
    };
    {
        auto applier = Applier("knnapplier", settings("integer"));
        // Both routes must report 240002, so the class values are checked whether or not a
        // statement is generated.
        EXPECT_EQ(applier->getSQLGeneration().result, 1u);
        EXPECT_NE(describe(applier->getMessages().messages).find("240002"), std::string::npos);
        EXPECT_EQ(applier->beginExecution().result, 1u);
        EXPECT_NE(describe(applier->getMessages().messages).find("240002"), std::string::npos);
        applier->endExecution();
        EXPECT_EQ(control().userObjects(), baseline);
    }
    // The callback below looks for statement text among the progress texts, so the applier is
    // given the SqlGeneration log option.
    auto applier = Applier("knnapplier", settings("string"),
                           "<Options><SqlGeneration log=\"true\"/></Options>");
    // A plain pointer is enough, since the callback is registered on the component it points to
    // and applier outlives the run.
    TestComponent* component = applier.get();
    applier->onProgress([component] {
        const std::vector<std::string> texts = component->progressTexts();
        // Looks at the newest text alone, so the cancel comes when an INSERT into a temporary
        // table has just been reported.
        if (!texts.empty() && texts.back().find("INSERT INTO \"QXV_") != std::string::npos)
            component->cancel();
    });
    // Clears the log so that the empty LastCall below speaks for this run alone.
    control().clearLog();
    // A cancelled run must give 12, unlike the 1 of the failures above.
    EXPECT_EQ(applier->beginExecution().result, 12u);
    EXPECT_EQ(LastCall("PREDICT_KNN"), "");
    // Ending must succeed after a cancel, and the comparison that follows shows the weights table
    // is gone by then.
    EXPECT_EQ(applier->endExecution().result, 0u);
    EXPECT_EQ(control().userObjects(), baseline);
}
