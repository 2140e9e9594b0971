// Cancelling at random moments, and many components at once.
//
// CancelStress: every road (a row of kRoads) runs again and again against
// simulator databases with latency and random delays, while a second thread
// cancels at a random moment with the host's flag, CancelExecution or both.
// After each run: the answer is 12 or what the road itself answers (success,
// or the failure of the statement CancelExecution stopped), a success carries
// the right result, a cancelled or failed build keeps no model, nothing
// temporary is left, and the run ends within its watchdog's limit. The seed is
// fixed and printed; CORVANE_STRESS_SEED replays another, CORVANE_STRESS_RUNS
// and CORVANE_STRESS_SECONDS bound each road's runs and time.
//
// ConcurrentComponents: builders and appliers on several threads, each on its
// own data, on separate data sources and on one shared one; each ends with
// its own least-squares fit and its own scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bnet_reference.h"
#include "build_fixture.h"
#include "pca_reference.h"
#include "support/row_text.h"
#include "support/simenv.h"
#include "support/stress.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace {

using buildtest::ExpectedFit;
using buildtest::Sample;
using testhost::DataModel;
using testhost::Message;
using testhost::Records;
using testhost::Settings;
using testhost::SqlGeneration;
using testhost::TestComponent;
using testhost::TestHost;

// The databases are created with kPassword; the components get it twice, in plain in the
// descriptor of their settings and registered under kPasswordKey. The input SQL names just the
// key, so a component has to look the password up there. All three constants must stay in step
// with what SetUp gives the simulator.
constexpr const char* kUser = "stress";
constexpr const char* kPassword = "st-pw-91";
constexpr const char* kPasswordKey = "pw-key";
// The scoring roads read these models and the build roads do not touch them. SetUp trains them
// once per database, while a build run trains a model of its own named sm1, sm2 and so on, so a
// cancelled build cannot damage what a scoring run needs.
constexpr const char* kScoreModel = "score_model";
constexpr const char* kPcaScoreModel = "pca_score_model";
constexpr const char* kForecastModel = "forecast_model";

// The name goes between the quotes as it is, so it must not hold a double quote itself. Here it is
// either a fixed name or a table name read from the model catalogue.
std::string Quote(const std::string& name) {
    return "\"" + name + "\"";
}

std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// ---- Data and the settings of the roads ----

// A data set and its least-squares fit (intercept, A, B).
struct DataSet {
    std::vector<Sample> samples;
    // Derived from the samples and not updated with them, so change a sample before calling Make.
    // A default-made DataSet has no coefficients until it is assigned.
    std::vector<double> beta;

    // The fit is taken from out.samples and not from the parameter, because the parameter has been
    // moved from by then.
    static DataSet Make(std::vector<Sample> samples) {
        DataSet out{std::move(samples), {}};
        out.beta = ExpectedFit(out.samples);
        return out;
    }
    // Needs the three coefficients that Make fills in. With beta {1, 2, 3}, a sample with a = 4
    // and b = 5 gives 1 + 8 + 15 = 24.
    double Predict(const Sample& s) const { return beta[0] + beta[1] * s.a + beta[2] * s.b; }
    // A linear search, which is enough for a few dozen samples. The pointer refers into the
    // samples vector and holds as long as that is not changed. The score checks report nullptr as
    // a score for an unknown key.
    const Sample* Find(std::int64_t id) const {
        for (const Sample& s : samples) {
            if (s.id == id) {
                return &s;
            }
        }
        return nullptr;
    }
    // The cells are matched to fields by position, so their order has to be that of InputModel:
    // ID, A, B, S, P, Y. ID and P are made integers explicitly, to agree with the storage declared
    // there.
    std::vector<testhost::Row> Rows() const {
        std::vector<testhost::Row> rows;
        for (const Sample& s : samples) {
            rows.push_back({testhost::FieldValue::integer(s.id), s.a, s.b, s.s,
                            testhost::FieldValue::integer(s.part), s.y});
        }
        return rows;
    }
};

// Shared by builders and appliers. The order of the fields is the order of the cells in
// DataSet::Rows, and the names are those that SourceSql binds to columns; a field added here needs
// a change in both, and in CreateSource.
DataModel InputModel() {
    return DataModel()
        .field("ID", "integer", "continuous")
        .field("A", "real", "continuous")
        .field("B", "real", "continuous")
        .field(testhost::Field("S", "string", "nominal").values({"even", "odd"}))
        .field("P", "integer", "continuous")
        .field("Y", "real", "continuous");
}

Settings Descriptor(const std::string& dsn) {
    return Settings().set("datasourceName", dsn).set("userName", kUser).set("password", kPassword);
}

// The common base of the builder settings: the other builders start from these and remove or set
// single keys. The caller derives fromRecords from an empty source name, the same test that
// decides in ConfiguredBuilder whether records or SQL are handed over, so the switch and the input
// agree.
Settings BuilderSettings(const std::string& dsn, const std::string& model, bool fromRecords) {
    return Settings()
        .set("tableName", model)
        .set("IDField", "ID")
        .set("TargetField", "Y")
        .list("InputFieldList", {"A", "B"})
        .setBool("moveDatatoConnection", fromRecords)
        .setBool("includeIntercept", true)
        .nested("DBDescriptor", Descriptor(dsn));
}

// The record switch is on for the applier even though it also gets the source table's SQL: scoring
// on execution works on the records, while SQL generation refers to the table. The checks read the
// key from the first column of the result and the prediction from the second.
Settings ApplierSettings(const std::string& dsn, const std::string& model) {
    return Settings()
        .set("tableName", model)
        .set("IDField", "ID")
        .set("IDStorage", "integer")
        .set("TargetField", "Y")
        .list("InputFieldList", {"A", "B"})
        .setBool("moveDatatoConnection", true)
        .setBool("ExtendDataModel", false)
        .nested("DBDescriptor", Descriptor(dsn));
}

// The principal components of A and B, centered; the applier scores both.
Settings PcaBuilderSettings(const std::string& dsn, const std::string& model, bool fromRecords) {
    // Taking out the target leaves settings for a model that learns from A and B alone. The
    // clustering builders reuse them for that reason and drop the centering again.
    return BuilderSettings(dsn, model, fromRecords)
        .remove("TargetField")
        .remove("includeIntercept")
        .setBool("centerData", true);
}

Settings PcaApplierSettings(const std::string& dsn, const std::string& model) {
    // With two components asked for, the result has the key in column 0 and the projections in
    // columns 1 and 2, which is where PcaScoresMatch looks.
    return ApplierSettings(dsn, model).remove("TargetField").setInt("pcNumber", 2);
}

// The columns are named differently from the fields, so the bindings have to be applied: field A
// is read from c_a. The table must have been made by CreateSource with the same name before the
// SQL is run.
SqlGeneration SourceSql(const std::string& dsn, const std::string& table) {
    return SqlGeneration()
        .properties(dsn, kUser, kPasswordKey)
        .sql("SELECT c_id, c_a, c_b, c_s, c_p, c_y FROM " + Quote(table))
        .binding("ID", "c_id")
        .binding("A", "c_a")
        .binding("B", "c_b")
        .binding("S", "c_s")
        .binding("P", "c_p")
        .binding("Y", "c_y");
}

// Writes the same samples that Rows gives as records, which lets a build from SQL and a build from
// records be held against the same expected fit. The text S is put between single quotes
// unchanged, so it must be short enough for its column and hold no quote.
void CreateSource(sim::SimControl& control, const std::string& table, const DataSet& data) {
    control.exec("CREATE TABLE " + Quote(table) +
                 " (c_id BIGINT, c_a DOUBLE PRECISION, c_b DOUBLE PRECISION, c_s VARCHAR(8), "
                 "c_p BIGINT, c_y DOUBLE PRECISION)");
    for (const Sample& s : data.samples) {
        control.exec("INSERT INTO " + Quote(table) + " VALUES (" + std::to_string(s.id) + ", " +
                     Number(s.a) + ", " + Number(s.b) + ", '" + s.s + "', " +
                     std::to_string(s.part) + ", " + Number(s.y) + ")");
    }
}

// A builder of one road, created and configured with `settings`: its input is
// the records, or the source table's SQL when `source` is set.
std::unique_ptr<TestComponent> ConfiguredBuilder(TestHost& host, const std::string& dsn,
                                                 const DataSet& data, const std::string& source,
                                                 const std::string& component,
                                                 const Settings& settings) {
    // Password, settings, data model and input are all set before create and configure are called.
    // Both results are checked with EXPECT, so a failure is recorded and the component is returned
    // all the same; the caller goes on with it.
    auto builder = std::make_unique<TestComponent>(host);
    builder->setPassword(kPasswordKey, kPassword);
    builder->setParameters(settings);
    builder->setInputDataModel(InputModel());
    // Exactly one input is given. An empty source name means records, and the settings passed in
    // must have been made with the same choice.
    if (source.empty()) {
        builder->setRecords(data.Rows());
    } else {
        builder->setInputSqlGeneration(SourceSql(dsn, source));
    }
    EXPECT_EQ(builder->create(component).result, 0u);
    EXPECT_EQ(builder->configure().result, 0u)
        << testhost::describe(builder->getMessages().messages);
    return builder;
}

// A component of one road, created and configured (nullptr and a failure
// when that did not work).
std::unique_ptr<TestComponent> Builder(TestHost& host, const std::string& dsn,
                                       const std::string& model, const DataSet& data,
                                       const std::string& source, bool pca = false) {
    // The flag picks the component and its settings together, since the PCA settings have no
    // target and the regression settings have no centering switch.
    return ConfiguredBuilder(host, dsn, data, source, pca ? "pcabuilder" : "lineregressionbuilder",
                             pca ? PcaBuilderSettings(dsn, model, source.empty())
                                 : BuilderSettings(dsn, model, source.empty()));
}

// A naive Bayes or nearest-neighbour builder of the text S by A and B.
std::unique_ptr<TestComponent> ClassifierBuilder(TestHost& host, const std::string& dsn,
                                                 const std::string& model, const DataSet& data,
                                                 const std::string& source,
                                                 const std::string& component) {
    // The two classifiers differ just in the component name. The target becomes the text S, whose
    // two values are declared in InputModel, in place of the numeric Y of the base settings.
    return ConfiguredBuilder(host, dsn, data, source, component,
                             BuilderSettings(dsn, model, source.empty())
                                 .remove("includeIntercept")
                                 .set("TargetField", "S")
                                 .setInt("maxSize", 50));
}

// A decision-tree builder of the text S by A and B, with class weights,
// record weights (P) and the split of the training data.
std::unique_ptr<TestComponent> TreeBuilder(TestHost& host, const std::string& dsn,
                                           const std::string& model, const DataSet& data,
                                           const std::string& source) {
    // The class weight names one value: even counts with 2.0, while odd has no entry. The
    // partitioning method makes the build split its data and prune afterwards, which is why the
    // tree roads list SPLIT_DATA and PRUNE_DECTREE among the statements a delay may hold.
    return ConfiguredBuilder(
        host, dsn, data, source, "dectreebuilder",
        BuilderSettings(dsn, model, source.empty())
            .set("TargetField", "S")
            .set("WeightField", "P")
            .settingsList("weights",
                          {Settings().set("value", "even").setDouble("probability", 2.0)})
            .set("pruningMethod", "partitionTrainingData")
            .setDouble("pruningPercentage", 30.0));
}

// A regression-tree builder of Y by A and B, pruned with a split of the
// training data.
std::unique_ptr<TestComponent> RegtreeBuilder(TestHost& host, const std::string& dsn,
                                              const std::string& model, const DataSet& data,
                                              const std::string& source) {
    // The target stays the numeric Y of the base settings. The split and the pruning give this
    // build several long steps, so a cancel can arrive between them as well as inside one.
    return ConfiguredBuilder(host, dsn, data, source, "regtreebuilder",
                             BuilderSettings(dsn, model, source.empty())
                                 .remove("includeIntercept")
                                 .set("pruningMethod", "partitionTrainingData")
                                 .setDouble("pruningPercentage", 30.0));
}

// A K-means builder of A and B into two clusters.
std::unique_ptr<TestComponent> KMeansBuilder(TestHost& host, const std::string& dsn,
                                             const std::string& model, const DataSet& data,
                                             const std::string& source) {
    // Starts from the PCA settings because they already lack a target. What remains of them is the
    // model name, the key, the two input fields, the record switch and the descriptor.
    return ConfiguredBuilder(host, dsn, data, source, "kmeansbuilder",
                             PcaBuilderSettings(dsn, model, source.empty())
                                 .remove("centerData")
                                 .set("numClusters", "2")
                                 .set("maxIterations", "20"));
}

// A two-step builder of A and B into two clusters.
std::unique_ptr<TestComponent> TwostepBuilder(TestHost& host, const std::string& dsn,
                                              const std::string& model, const DataSet& data,
                                              const std::string& source) {
    // The number of clusters is given rather than left to the method, unlike a build that would
    // have to choose it from the data.
    return ConfiguredBuilder(host, dsn, data, source, "twostepbuilder",
                             PcaBuilderSettings(dsn, model, source.empty())
                                 .remove("centerData")
                                 .set("selectClusterNumberMethod", "setClusterNumber")
                                 .set("numClusters", "2"));
}

// A divisive-clustering builder of A and B, two levels deep.
std::unique_ptr<TestComponent> DivClusterBuilder(TestHost& host, const std::string& dsn,
                                                 const std::string& model, const DataSet& data,
                                                 const std::string& source) {
    return ConfiguredBuilder(host, dsn, data, source, "divclusterbuilder",
                             PcaBuilderSettings(dsn, model, source.empty())
                                 .remove("centerData")
                                 .set("distanceMeasure", "euclidean")
                                 .set("maxIterations", "20")
                                 .set("maxdepth", "2"));
}

std::unique_ptr<TestComponent> Applier(TestHost& host, const std::string& dsn,
                                       const std::string& model, const DataSet& data,
                                       const std::string& source, bool pca = false) {
    // The applier gets both inputs at once, so one configured object can score the records through
    // beginExecution and also answer getSQLGeneration for the source table. The roads use one or
    // the other; the concurrent workers use both in turn on the same applier.
    auto applier = std::make_unique<TestComponent>(host);
    applier->setPassword(kPasswordKey, kPassword);
    applier->setParameters(pca ? PcaApplierSettings(dsn, model) : ApplierSettings(dsn, model));
    applier->setInputDataModel(InputModel());
    applier->setRecords(data.Rows());
    applier->setInputSqlGeneration(SourceSql(dsn, source));
    EXPECT_EQ(applier->create(pca ? "pcaapplier" : "lineregressionapplier").result, 0u);
    EXPECT_EQ(applier->configure().result, 0u)
        << testhost::describe(applier->getMessages().messages);
    return applier;
}

// A GLM builder of Y by A and B: the gaussian identity model is the
// least-squares fit.
std::unique_ptr<TestComponent> GlmBuilder(TestHost& host, const std::string& dsn,
                                          const std::string& model, const DataSet& data,
                                          const std::string& source) {
    // The family and the link are chosen for the check's sake: with them the stored terms can be
    // compared with DataSet::beta by FitMatches, and the scores with DataSet::Predict, so no
    // separate reference for this model is needed.
    return ConfiguredBuilder(host, dsn, data, source, "glmbuilder",
                             BuilderSettings(dsn, model, source.empty())
                                 .set("dist_family", "gaussian")
                                 .set("link_func", "identity")
                                 .setInt("tol", -10)
                                 .setInt("eps", -10)
                                 .setInt("maxit", 10)
                                 .setBool("intercept", true));
}

std::unique_ptr<TestComponent> GlmApplier(TestHost& host, const std::string& dsn,
                                          const std::string& model, const DataSet& data,
                                          const std::string& source) {
    // Does the same as Applier for another component, with the storage of the prediction named in
    // the settings as well. The input again is both the records and the source table's SQL.
    auto applier = std::make_unique<TestComponent>(host);
    applier->setPassword(kPasswordKey, kPassword);
    applier->setParameters(ApplierSettings(dsn, model).set("TargetStorage", "real"));
    applier->setInputDataModel(InputModel());
    applier->setRecords(data.Rows());
    applier->setInputSqlGeneration(SourceSql(dsn, source));
    EXPECT_EQ(applier->create("glmapplier").result, 0u);
    EXPECT_EQ(applier->configure().result, 0u)
        << testhost::describe(applier->getMessages().messages);
    return applier;
}

// The intercept and coefficients (A, B) a model was stored with; empty when
// the catalogue knows no such model.
std::vector<double> StoredFit(sim::SimControl& control, const std::string& model) {
    // Works in two steps: the catalogue gives the tables of the model, picked by the ending of
    // their names, then the values are read from these tables. The result is in the order of
    // DataSet::beta, so FitMatches can compare by index.
    std::string info, coefficients;
    for (const sim::Row& row : control.query(
             "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" + model + "'")) {
        const std::string table = row[0].value_or("");
        if (table.ends_with("_LINREG")) {
            info = table;
        } else if (table.ends_with("_COEFFICIENTS")) {
            coefficients = table;
        }
    }
    // A model with just one of the two tables counts as no model here. That is why CheckBuild,
    // after a failed build, asks modelExists as well and does not rely on the empty result alone.
    if (info.empty() || coefficients.empty()) {
        return {};
    }
    std::vector<double> out;
    for (const sim::Row& row : control.query("SELECT INTERCEPT_VALUE FROM " + Quote(info))) {
        // A NULL turns into NaN by way of the text nan. Falling back to 0 would give a plausible
        // number that could pass for a stored value.
        out.push_back(std::strtod(row[0].value_or("nan").c_str(), nullptr));
    }
    for (const sim::Row& row : control.query("SELECT COLUMN_NAME, COEFFICIENT FROM " +
                                             Quote(coefficients) + " ORDER BY SEQ")) {
        // The number of values read so far tells which name is due: after the intercept the size
        // is 1 and the row must be A, then the size is 2 and it must be B. Swapped rows or a table
        // without an intercept give an empty result. A further row named B would pass here but
        // make four values, which FitMatches refuses.
        if (row[0].value_or("") != (out.size() == 1 ? "A" : "B")) {
            return {};
        }
        out.push_back(std::strtod(row[1].value_or("nan").c_str(), nullptr));
    }
    return out;
}

// The intercept and coefficients (A, B) of a stored GLM; empty without one.
std::vector<double> StoredGlmFit(sim::SimControl& control, const std::string& model) {
    // The intercept and the coefficients are rows of one table here, so the order of the names has
    // to be checked for all three. A model without such a table leaves the result empty.
    std::vector<double> out;
    for (const sim::Row& row : control.query(
             "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" + model + "'")) {
        const std::string table = row[0].value_or("");
        if (!table.ends_with("_GLM_TERMS")) {
            continue;
        }
        const char* const names[] = {"(Intercept)", "A", "B"};
        for (const sim::Row& term :
             control.query("SELECT TERM, COEFFICIENT FROM " + Quote(table) + " ORDER BY SEQ")) {
            // The size is tested first, because names has three entries and a fourth term would
            // otherwise read past them. A surplus term makes the whole result empty, as a wrong
            // name does.
            if (out.size() >= 3 || term[0].value_or("") != names[out.size()]) {
                return {};
            }
            out.push_back(std::strtod(term[1].value_or("nan").c_str(), nullptr));
        }
    }
    return out;
}

::testing::AssertionResult FitMatches(const std::vector<double>& stored, const DataSet& data) {
    // Comparing the sizes first keeps the index in range and gives a model that was not stored its
    // own message: stored 0 values, expected 3.
    if (stored.size() != data.beta.size()) {
        return ::testing::AssertionFailure()
               << "stored " << stored.size() << " values, expected " << data.beta.size();
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (!buildtest::Near(data.beta[i], stored[i])) {
            return ::testing::AssertionFailure()
                   << "value " << i << ": " << buildtest::Near(data.beta[i], stored[i]).message();
        }
    }
    return ::testing::AssertionSuccess();
}

// Scores as (key, prediction) pairs, from records or from SQL rows.
using Scores = std::vector<std::pair<std::int64_t, double>>;

// Relies on the key being in column 0 and the prediction in column 1. A row with fewer cells makes
// at() throw rather than read past its end.
Scores FromRecords(const std::vector<testhost::Row>& rows) {
    Scores out;
    for (const testhost::Row& row : rows) {
        out.emplace_back(row.at(0).asInteger(), row.at(1).asReal());
    }
    return out;
}

Scores FromSql(const std::vector<testhost::SqlRow>& rows) {
    Scores out;
    for (const testhost::SqlRow& row : rows) {
        // The key takes a detour through double, which is exact for integers up to 2 to the power
        // of 53, far above the sample numbers used here.
        out.emplace_back(static_cast<std::int64_t>(testhost::asDouble(row.at(0))),
                         testhost::asDouble(row.at(1)));
    }
    return out;
}

// Every score is the model's prediction for its own record, no key twice;
// `complete`: every record has its score.
::testing::AssertionResult ScoresMatch(const Scores& scores, const DataSet& data, bool complete) {
    // Made so that it also holds for a reading that was cut short: the rows that did arrive must
    // be right and unique, and just the final count depends on complete.
    std::map<std::int64_t, int> seen;
    for (const auto& [id, score] : scores) {
        const Sample* s = data.Find(id);
        if (s == nullptr) {
            return ::testing::AssertionFailure() << "score for an unknown key " << id;
        }
        if (++seen[id] > 1) {
            return ::testing::AssertionFailure() << "key " << id << " scored twice";
        }
        const double expected = data.Predict(*s);
        // The tolerance is relative for large values and absolute for small ones. An expected 250
        // allows a difference of 2.5e-6, an expected 0.01 allows 1e-8 because the factor does not
        // fall below 1.
        if (std::fabs(score - expected) > 1e-8 * std::max(1.0, std::fabs(expected))) {
            return ::testing::AssertionFailure()
                   << "key " << id << ": score " << score << ", expected " << expected;
        }
    }
    // By now the keys in seen are known to be distinct keys of the data, so equal counts mean that
    // no record was left out.
    if (complete && seen.size() != data.samples.size()) {
        return ::testing::AssertionFailure()
               << seen.size() << " of " << data.samples.size() << " records scored";
    }
    return ::testing::AssertionSuccess();
}

// The closed-form components of the data's A and B, centered.
pcaref::TwoColumns PcaReference(const DataSet& data) {
    // The two vectors are filled in the same pass, so entry i of both belongs to the same sample.
    // The reference is computed anew on each call, which is why PcaScoresMatch fetches it once
    // before its loop.
    std::vector<double> a, b;
    for (const Sample& s : data.samples) {
        a.push_back(s.a);
        b.push_back(s.b);
    }
    return pcaref::Reference(a, b, true, false);
}

// The stored loadings (component by component, A then B); empty when the
// catalogue knows no such model.
std::vector<double> StoredLoadings(sim::SimControl& control, const std::string& model) {
    // The two sort keys fix the layout: component 1 with A and B, then component 2 with A and B.
    // CheckPcaBuild depends on it when it turns a position into a component and a column.
    for (const sim::Row& row : control.query(
             "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" + model + "'")) {
        const std::string table = row[0].value_or("");
        if (table.ends_with("_PCA_LOADINGS")) {
            std::vector<double> out;
            for (const sim::Row& loading : control.query("SELECT LOADING FROM " + Quote(table) +
                                                         " ORDER BY COMPONENT, COLUMN_NAME")) {
                out.push_back(std::strtod(loading[0].value_or("nan").c_str(), nullptr));
            }
            return out;
        }
    }
    return {};
}

// Rows of key, PC1, PC2: each its record's projection, no key twice;
// `complete`: every record is there.
template <class Rows, class Key, class Value>
::testing::AssertionResult PcaScoresMatch(const Rows& rows, Key key, Value value,
                                          const DataSet& data, bool complete) {
    // A template, because records and SQL rows have different cell types. The two callables hide
    // that: key gives the record number of a row, and value gives the number in a column, counted
    // from 0 with the key in front.
    const pcaref::TwoColumns ref = PcaReference(data);
    std::map<std::int64_t, int> seen;
    for (const auto& row : rows) {
        const std::int64_t id = key(row);
        const Sample* s = data.Find(id);
        if (s == nullptr) {
            return ::testing::AssertionFailure() << "score for an unknown key " << id;
        }
        if (++seen[id] > 1) {
            return ::testing::AssertionFailure() << "key " << id << " scored twice";
        }
        for (int c = 0; c < 2; ++c) {
            // Components are counted from 0 and the columns from 0 with the key first, hence c +
            // 1: c = 0 compares the first component with column 1, c = 1 the second with column 2.
            // The tolerance is the same as in ScoresMatch.
            const double expected = ref.score(c, s->a, s->b);
            if (std::fabs(value(row, c + 1) - expected) >
                1e-8 * std::max(1.0, std::fabs(expected))) {
                return ::testing::AssertionFailure()
                       << "key " << id << " PC" << c + 1 << ": " << value(row, c + 1)
                       << ", expected " << expected;
            }
        }
    }
    if (complete && seen.size() != data.samples.size()) {
        return ::testing::AssertionFailure()
               << seen.size() << " of " << data.samples.size() << " records scored";
    }
    return ::testing::AssertionSuccess();
}

// The time-series pair over the same records: Y over the time field ID, the
// applier with history and interpolated values.
std::unique_ptr<TestComponent> TsComponent(TestHost& host, const std::string& name,
                                           const Settings& settings, const DataSet& data,
                                           const std::string& dsn, const std::string& source) {
    // Unlike ConfiguredBuilder, the records are handed over in every case, and the SQL is added
    // when there is a source. For a builder the settings then say which of the two is used; the
    // applier needs both, one for execution and one for SQL generation.
    auto component = std::make_unique<TestComponent>(host);
    component->setPassword(kPasswordKey, kPassword);
    component->setParameters(settings);
    component->setInputDataModel(InputModel());
    component->setRecords(data.Rows());
    if (!source.empty()) {
        component->setInputSqlGeneration(SourceSql(dsn, source));
    }
    EXPECT_EQ(component->create(name).result, 0u);
    EXPECT_EQ(component->configure().result, 0u)
        << testhost::describe(component->getMessages().messages);
    return component;
}

std::unique_ptr<TestComponent> TsBuilder(TestHost& host, const std::string& dsn,
                                         const std::string& model, const DataSet& data,
                                         const std::string& source) {
    // The samples' consecutive use as a series comes from the settings alone: the key field ID
    // serves as the time. The record switch follows the empty source name, as in the other
    // builders.
    return TsComponent(host, "timeseriesbuilder",
                       Settings()
                           .set("tableName", model)
                           .set("TimeField", "ID")
                           .set("TargetField", "Y")
                           .set("trendName", "additive")
                           .set("seasonalityName", "none")
                           .set("interpolationMethod", "linear")
                           .set("useforecastMethod", "forecasthorizon")
                           .set("ParsedForecast", "30")
                           .setBool("moveDatatoConnection", source.empty())
                           .nested("DBDescriptor", Descriptor(dsn)),
                       data, dsn, source);
}

std::unique_ptr<TestComponent> TsApplier(TestHost& host, const std::string& dsn,
                                         const DataSet& data, const std::string& source) {
    // The model is fixed to the one SetUp trains. History and interpolated values are both
    // switched on, so the result holds more than the forecasts, and TsExpected has to add the
    // history rows to match it.
    return TsComponent(host, "timeseriesapplier",
                       Settings()
                           .set("tableName", kForecastModel)
                           .set("TimeField", "ID")
                           .set("TargetField", "Y")
                           .set("TimeStorage", "integer")
                           .set("TargetStorage", "real")
                           .list("InputFieldList", {"ID", "Y"})
                           .setBool("includeHistorical", true)
                           .setBool("includeInterpolated", true)
                           .setBool("moveDatatoConnection", true)
                           .nested("DBDescriptor", Descriptor(dsn)),
                       data, dsn, source);
}

// A forecast row as text: TSID, TIME, HISTORY, interpolated, forecast.
using Forecasts = std::vector<std::string>;

// Nine significant digits hide rounding differences, so rows can be compared as plain text. A
// whole number looks the same from an integer and from a real cell: 7 and 7.0 both give 7. NULL
// keeps a text of its own and cannot be taken for 0.
std::string CellText(std::optional<double> value) {
    if (!value) {
        return "NULL";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", *value);
    return text;
}

Forecasts TsFromRecords(const std::vector<testhost::Row>& rows) {
    Forecasts out;
    for (const testhost::Row& row : rows) {
        std::string line;
        for (const testhost::FieldValue& v : row) {
            // The null test has to come first, since the kind decides just between the integer and
            // the real reading of a cell that has a value.
            line += CellText(v.isNull() ? std::nullopt
                             : v.kind() == testhost::FieldValue::Kind::Integer
                                 ? std::optional<double>(static_cast<double>(v.asInteger()))
                                 : std::optional<double>(v.asReal())) +
                    " ";
        }
        out.push_back(line);
    }
    return out;
}

// Gives the same line layout as TsFromRecords, so rows read from the component and rows of the
// generated SQL are held against one expected list.
Forecasts TsFromSql(const std::vector<testhost::SqlRow>& rows) {
    Forecasts out;
    for (const testhost::SqlRow& row : rows) {
        std::string line;
        for (const testhost::SqlValue& v : row) {
            line += CellText(v ? std::optional<double>(testhost::asDouble(v)) : std::nullopt) + " ";
        }
        out.push_back(line);
    }
    return out;
}

// The rows the applier must give: the model's stored forecasts and the
// records' history (no value of this data is interpolated).
Forecasts TsExpected(sim::SimControl& control, const DataSet& data) {
    // Reads the forecasts from the database at the time of the check, so each database is compared
    // with the model stored there. A forecast row has NULL for history and interpolation, a
    // history row has NULL for interpolation and forecast. The history rows carry the series
    // number 1.
    Forecasts out;
    for (const sim::Row& row :
         control.query(std::string("SELECT TSID, TIME, FORECAST FROM ") +
                       Quote(std::string("CRV_META_") + kForecastModel + "_FORECAST"))) {
        out.push_back(CellText(std::strtod(row[0].value_or("nan").c_str(), nullptr)) + " " +
                      CellText(std::strtod(row[1].value_or("nan").c_str(), nullptr)) +
                      " NULL NULL " +
                      CellText(std::strtod(row[2].value_or("nan").c_str(), nullptr)) + " ");
    }
    for (const Sample& s : data.samples) {
        out.push_back("1 " + CellText(static_cast<double>(s.id)) + " " + CellText(s.y) +
                      " NULL NULL ");
    }
    return out;
}

// Every row is one of the expected, none twice; `complete`: all of them.
::testing::AssertionResult ForecastsMatch(Forecasts got, Forecasts expected, bool complete) {
    // The lists are taken by value so that they can be sorted here. Both the search for equal
    // neighbours and std::includes need sorted input; without it duplicates could go unseen and
    // expected rows be reported as strangers.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    if (std::adjacent_find(got.begin(), got.end()) != got.end()) {
        return ::testing::AssertionFailure() << "a row came twice";
    }
    if (!std::includes(expected.begin(), expected.end(), got.begin(), got.end())) {
        return ::testing::AssertionFailure() << "a row that is not expected";
    }
    // The rows are already known to be distinct and to be among the expected ones, so comparing
    // the counts is enough to show that nothing was left out.
    if (complete && got.size() != expected.size()) {
        return ::testing::AssertionFailure() << got.size() << " of " << expected.size() << " rows";
    }
    return ::testing::AssertionSuccess();
}

// ---- The Bayesian network's data, components and checks ----

constexpr const char* kBnScoreModel = "bn_score_model";
constexpr const char* kBnSource = "BNSRC";

// The data is made once, on first use, and then shared by the records, the source table and the
// expected predictions, so the three cannot differ.
const std::vector<bnetref::DataRow>& BnData() {
    static const std::vector<bnetref::DataRow> data = bnetref::Data();
    return data;
}

// B and C are stored as integers but are nominal, so their numbers are states and not quantities.
// The order K, A, B, C, D is repeated in BnRows, in the source table and in the numbering of the
// variables for the reference.
DataModel BnInputModel() {
    return DataModel()
        .field("K", "integer", "continuous")
        .field("A", "string", "nominal")
        .field("B", "integer", "nominal")
        .field("C", "integer", "nominal")
        .field("D", "string", "nominal");
}

std::vector<testhost::Row> BnRows() {
    std::vector<testhost::Row> rows;
    for (const bnetref::DataRow& row : BnData()) {
        testhost::Row out{testhost::FieldValue::integer(row.key)};
        for (const bnetref::Value& v : row.values) {
            // A value may be absent in this data, and it is passed on as a null cell. The test for
            // that has to stand before the look at v->text, which needs a value.
            out.push_back(!v        ? testhost::FieldValue::null()
                          : v->text ? testhost::FieldValue::text(v->s)
                                    : testhost::FieldValue::integer(v->integer));
        }
        rows.push_back(out);
    }
    return rows;
}

// The table name is written without quotes here and in BnSourceSql, so both refer to it in the
// same way. Absent values become NULL, as they become null cells in the records.
void CreateBnSource(sim::SimControl& control) {
    control.exec(std::string("CREATE TABLE ") + kBnSource +
                 " (c_k BIGINT, c_a VARCHAR(8), c_b BIGINT, c_c BIGINT, c_d VARCHAR(8))");
    for (const bnetref::DataRow& row : BnData()) {
        std::string values = std::to_string(row.key);
        for (const bnetref::Value& v : row.values) {
            values += ", " + (v ? v->sql() : std::string("NULL"));
        }
        control.exec(std::string("INSERT INTO ") + kBnSource + " VALUES (" + values + ")");
    }
}

SqlGeneration BnSourceSql(const std::string& dsn) {
    return SqlGeneration()
        .properties(dsn, kUser, kPasswordKey)
        .sql(std::string("SELECT c_k, c_a, c_b, c_c, c_d FROM ") + kBnSource)
        .binding("K", "c_k")
        .binding("A", "c_a")
        .binding("B", "c_b")
        .binding("C", "c_c")
        .binding("D", "c_d");
}

// The model name is a parameter because the fixture trains the scoring model with this function as
// well. With fromSql set, the table of CreateBnSource must exist before the generated or executed
// SQL touches it.
std::unique_ptr<TestComponent> BnBuilder(TestHost& host, const std::string& dsn,
                                         const std::string& model, bool fromSql) {
    auto builder = std::make_unique<TestComponent>(host);
    builder->setPassword(kPasswordKey, kPassword);
    builder->setParameters(Settings()
                               .set("tableName", model)
                               .set("IDField", "K")
                               .list("InputFieldList", {"K", "A", "B", "C", "D"})
                               .setBool("moveDatatoConnection", !fromSql)
                               .nested("DBDescriptor", Descriptor(dsn)));
    builder->setInputDataModel(BnInputModel());
    if (fromSql) {
        builder->setInputSqlGeneration(BnSourceSql(dsn));
    } else {
        builder->setRecords(BnRows());
    }
    EXPECT_EQ(builder->create("bayesnetbuilder").result, 0u);
    EXPECT_EQ(builder->configure().result, 0u);
    return builder;
}

// Predicts C from A, B and D, so C is left out of the input fields although the data contains it.
// The model is the one the fixture trained, and both the records and the source SQL are given, for
// the two ways of scoring.
std::unique_ptr<TestComponent> BnApplier(TestHost& host, const std::string& dsn) {
    auto applier = std::make_unique<TestComponent>(host);
    applier->setPassword(kPasswordKey, kPassword);
    applier->setParameters(Settings()
                               .set("tableName", kBnScoreModel)
                               .set("TargetField", "C")
                               .set("TargetStorage", "integer")
                               .set("IDField", "K")
                               .set("IDStorage", "integer")
                               .set("prediction", "best")
                               .list("InputFieldList", {"A", "B", "D"})
                               .setBool("moveDatatoConnection", true)
                               .setBool("ExtendDataModel", false)
                               .nested("DBDescriptor", Descriptor(dsn)));
    applier->setInputDataModel(BnInputModel());
    applier->setRecords(BnRows());
    applier->setInputSqlGeneration(BnSourceSql(dsn));
    EXPECT_EQ(applier->create("bayesnetapplier").result, 0u);
    EXPECT_EQ(applier->configure().result, 0u);
    return applier;
}

// Every prediction (key, state of C) is the one brute force finds in the
// stored score model for its own record, no key twice; `complete`: all of them.
using BnScores = std::vector<std::pair<std::int64_t, std::string>>;

::testing::AssertionResult BnScoresMatch(sim::SimControl& control, const BnScores& scores,
                                         bool complete) {
    // The network is loaded from the database under test, so the expected predictions belong to
    // the model the applier used there. This checks the scoring alone; whether the tree itself is
    // the best one is the task of CheckBnBuild.
    const bnetref::Net net = bnetref::LoadNet(control, kBnScoreModel);
    std::map<std::int64_t, std::string> expected;
    for (const bnetref::DataRow& row : BnData()) {
        // The variables are counted A, B, C, D from 0, so 2 stands for the target C. The state is
        // compared as text, which suits both integer and text states.
        expected[row.key] = bnetref::Predict(net, 2, row.values).cell();
    }
    std::map<std::int64_t, int> seen;
    for (const auto& [key, state] : scores) {
        const auto found = expected.find(key);
        if (found == expected.end()) {
            return ::testing::AssertionFailure() << "score for an unknown key " << key;
        }
        if (++seen[key] > 1) {
            return ::testing::AssertionFailure() << "key " << key << " scored twice";
        }
        if (state != found->second) {
            return ::testing::AssertionFailure()
                   << "key " << key << ": " << state << ", expected " << found->second;
        }
    }
    // Unknown keys and repetitions have been ruled out above, so the number of keys seen tells
    // whether each record got its prediction.
    if (complete && seen.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << seen.size() << " of " << expected.size() << " records scored";
    }
    return ::testing::AssertionSuccess();
}

// ---- CancelStress ----

// A simulator database of the stress runs: a trained scoring model and the
// source table, which the runs must leave as they found them.
struct StressDb {
    // Used for the name of the data source as well as in the labels of the runs, which is how a
    // failure tells the database it happened on.
    const char* name;
    sim::Kind kind;
    std::int64_t latencyUs;
    std::unique_ptr<sim::SimDatabase> db;
    // Taken at the end of SetUp, when the scoring models and source tables exist, and compared
    // with after each run. An object added to a database later than that would be reported as left
    // behind.
    std::vector<sim::DbObject> baseline;
    std::chrono::microseconds typical{0};  // an uncancelled run of the road
    // Scoring roads checked against an undisturbed run: that run's rows by key, as text.
    std::map<std::int64_t, std::string> undisturbed;

    sim::SimControl& control() { return db->control(); }
};

constexpr const char* kSource = "SRC";

// One run of a road.
struct RoadRun {
    RoadRun(TestHost& h, StressDb& d, const DataSet& set, std::string m)
        : host(h), db(d), data(set), model(std::move(m)) {}

    TestHost& host;
    StressDb& db;
    const DataSet& data;
    std::string model;             // builds: the model this run trains
    // Set before the canceller thread starts and not changed afterwards, so the checks can read it
    // without a lock. It says may, since the cancel can also come when the step has already ended.
    // The checks accept an answer of 1 just when it is set.
    bool executionCancel = false;  // CancelExecution may have been sent
    std::unique_ptr<TestComponent> component;
    unsigned answer = 0;    // of the step
    // Filled by the scoring steps when beginExecution answered 0; otherwise it stays empty, so a
    // check must look at the answer first. Its end result tells how the reading stopped, which is
    // a matter apart from the answer of the step.
    Records records;        // scoring on execution: what was read
    std::string generated;  // the SQL-generation answer
};

// A road: `prepare` makes the component, `step` is what runs under the
// cancels (answering its result), `check` verifies the outcome and ends the
// run. Every road shares the checks of CheckRun.
struct Road {
    // Just a pointer, so the text must live as long as the list of roads. String literals do; the
    // composed names of the scored roads are kept in a static container for this purpose. It also
    // becomes the name of the test.
    const char* name;
    // Statements a random delay may hold up.
    std::vector<std::string> delayable;
    // Runs before the canceller starts and before the watchdog's scope, so work done here is not
    // under cancels. Anything that must succeed for the step to make sense belongs here.
    std::function<void(RoadRun&)> prepare;
    std::function<unsigned(RoadRun&)> step;
    std::function<void(RoadRun&)> check;
    // What the road needs in each database beyond what every road has, made before the runs.
    std::function<void(TestHost&, StressDb&, const DataSet&)> setUp{};
};

// Compares existence with success in both directions: a success without a model fails as well as a
// failure with one. The forecasts of the new model are not compared.
void CheckTsBuild(RoadRun& run) {
    EXPECT_EQ(run.db.control().modelExists(run.model), run.answer == 0)
        << "a build that answered " << run.answer;
}

// A cancel may come too late to stop the build. The answer is then 0 and the complete, correct
// model has to be there; with another answer there must be neither coefficients nor a catalogue
// entry. Nothing in between is accepted.
void CheckBuild(RoadRun& run) {
    const std::vector<double> stored = StoredFit(run.db.control(), run.model);
    if (run.answer == 0) {
        EXPECT_TRUE(FitMatches(stored, run.data));
    } else {
        EXPECT_TRUE(stored.empty()) << "a build that answered " << run.answer << " kept its model";
        EXPECT_FALSE(run.db.control().modelExists(run.model));
    }
}

// A tree build keeps its model exactly when it succeeded.
void CheckTreeBuild(RoadRun& run) {
    EXPECT_EQ(run.db.control().modelExists(run.model), run.answer == 0)
        << "a build that answered " << run.answer;
}

void CheckPcaBuild(RoadRun& run) {
    const std::vector<double> stored = StoredLoadings(run.db.control(), run.model);
    if (run.answer == 0) {
        const pcaref::TwoColumns ref = PcaReference(run.data);
        // The size must be checked with ASSERT, because the loop below indexes four values and
        // would read past a shorter list.
        ASSERT_EQ(stored.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            // Position i is split into component and column: 0 and 1 are A and B of the first
            // component, 2 and 3 those of the second. So i = 3 compares with loading[1][1].
            EXPECT_TRUE(buildtest::Near(ref.loading[i / 2][i % 2], stored[i])) << i;
        }
    } else {
        EXPECT_TRUE(stored.empty()) << "a build that answered " << run.answer << " kept its model";
        EXPECT_FALSE(run.db.control().modelExists(run.model));
    }
}

// The presence of the model is checked whatever the answer was; its terms are read just after a
// success, when there must be some.
void CheckGlmBuild(RoadRun& run) {
    EXPECT_EQ(run.db.control().modelExists(run.model), run.answer == 0)
        << "a build that answered " << run.answer;
    if (run.answer == 0) {
        EXPECT_TRUE(FitMatches(StoredGlmFit(run.db.control(), run.model), run.data));
    }
}

constexpr const char* kGlmScoreModel = "glm_score_model";

// The GLM scoring roads: the linear-regression checks, since the gaussian
// identity model predicts the least-squares fit.
unsigned GlmScoreStep(RoadRun& run) {
    const unsigned answer = run.component->beginExecution().result;
    if (answer == 0) {
        run.records = run.component->readRecords(
            TestComponent::storagesOf(run.component->getDataModel().text));
    }
    return answer;
}

void CheckGlmScore(RoadRun& run) {
    if (run.answer == 0) {
        // A reading that ended with 9 went through to the last row, and 12 means it was cancelled.
        // The failure 1 is accepted just when CancelExecution may have been sent, for it can stop
        // the statement being read; after the host's flag alone it is an error.
        const unsigned end = run.records.end.result;
        EXPECT_TRUE(end == 9u || end == 12u || (end == 1u && run.executionCancel))
            << "reading ended with " << end;
        EXPECT_TRUE(run.records.faults.empty());
        EXPECT_TRUE(ScoresMatch(FromRecords(run.records.rows), run.data, end == 9u));
    }
    // Done for a failed or cancelled start too, and it must answer 0 there as well. It comes after
    // the rows have been checked and before OneRun destroys the component.
    EXPECT_EQ(run.component->endExecution().result, 0u);
}

// SQL generation that answered anything but 0 gives no statement to run. If it answered 0, a
// cancel that came late must not have shortened the text, so the run by the host has to score all
// records.
void CheckGlmGenerated(RoadRun& run) {
    if (run.answer != 0) {
        return;
    }
    testhost::SqlRunner runner(run.db.db->dsn(), kUser, kPassword);
    const testhost::SqlRunResult result = runner.run(run.generated);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(ScoresMatch(FromSql(result.rows), run.data, true));
}

void CheckBnBuild(RoadRun& run) {
    if (run.answer == 0) {
        // Required by the signature of BestTree; its value is not looked at. The check compares
        // the parents of the variables, that is the shape of the tree, and not the stored
        // probabilities.
        double margin = 0;
        EXPECT_EQ(bnetref::LoadNet(run.db.control(), run.model).parent,
                  bnetref::BestTree(BnData(), 4, 0, &margin));
    } else {
        EXPECT_FALSE(run.db.control().modelExists(run.model))
            << "a build that answered " << run.answer << " kept its model";
    }
}

// An applier of the source table and the records, created and configured with `settings`.
std::unique_ptr<TestComponent> ConfiguredApplier(TestHost& host, const std::string& dsn,
                                                 const DataSet& data, const std::string& component,
                                                 const Settings& settings) {
    // The counterpart of ConfiguredBuilder for appliers, with the source table fixed to the one
    // the fixture creates. The records are what the scored roads use.
    auto applier = std::make_unique<TestComponent>(host);
    applier->setPassword(kPasswordKey, kPassword);
    applier->setParameters(settings);
    applier->setInputDataModel(InputModel());
    applier->setRecords(data.Rows());
    applier->setInputSqlGeneration(SourceSql(dsn, kSource));
    EXPECT_EQ(applier->create(component).result, 0u);
    EXPECT_EQ(applier->configure().result, 0u)
        << testhost::describe(applier->getMessages().messages);
    return applier;
}

// The scoring on execution of an applier whose predictions other tests check: its model is
// built in each database before the runs and scored there once undisturbed; every run under
// cancels must read that run's row for each key it reads, no key twice, all of them when
// reading ended with 9.
struct ScoredFamily {
    // Joined with ScoreOnExecution to make the test's name, so it has to consist of letters and
    // digits and must not make a name that another road has.
    const char* name;       // the road is <name>ScoreOnExecution
    const char* procedure;  // the scoring call, which a delay may hold up
    std::function<std::unique_ptr<TestComponent>(TestHost&, const std::string& dsn,
                                                 const std::string& model, const DataSet&)>
        builder;
    const char* applier;
    // Must fit the builder beside it: the same target, or none for the clustering families, and
    // the model name it is called with.
    std::function<Settings(const std::string& dsn, const std::string& model)> applierSettings;
};

// One name is enough for all families, because each road is a test of its own with newly created
// databases, and a road trains just its own family's model there.
constexpr const char* kFamilyScoreModel = "family_score_model";

// Turns the whole row into text, so additional result columns such as probabilities or a variance
// are compared along with the prediction. The repetition is handed back as a flag, which lets the
// caller decide whether to go on after it.
std::map<std::int64_t, std::string> RowsByKey(const std::vector<testhost::Row>& rows,
                                              bool& repeated) {
    std::map<std::int64_t, std::string> out;
    repeated = false;
    for (const testhost::Row& row : rows) {
        // emplace leaves the first row of a key in place and reports false for a second one. The
        // flag is or-ed, so one repetition is remembered to the end of the loop.
        repeated |= !out.emplace(row.at(0).asInteger(), testsupport::Text(row)).second;
    }
    return out;
}

// Used for the undisturbed reference as well as for the runs under cancels, so the two differ in
// nothing but the disturbance.
unsigned ScoreAndRead(RoadRun& run) {
    const unsigned answer = run.component->beginExecution().result;
    if (answer == 0) {
        run.records = run.component->readRecords(
            TestComponent::storagesOf(run.component->getDataModel().text));
    }
    return answer;
}

Road ScoredRoad(const ScoredFamily& f) {
    // A deque keeps its elements where they are when more are appended. In a vector, growth could
    // move the strings and leave the pointers taken by c_str() for earlier roads dangling.
    static std::deque<std::string> names;  // the roads keep pointers to them
    names.push_back(std::string(f.name) + "ScoreOnExecution");
    // The family is captured by copy, since the list it comes from is a local of WithScoredRoads
    // and is gone when the tests run. Reference and runs share this maker, so they use the same
    // settings.
    auto makeApplier = [f](TestHost& host, const std::string& dsn, const DataSet& data) {
        return ConfiguredApplier(host, dsn, data, f.applier,
                                 f.applierSettings(dsn, kFamilyScoreModel));
    };
    // The members are given in the order of Road: name, statements to hold, prepare, step and
    // check. setUp follows below, because it has to be assigned after the others.
    Road road{names.back().c_str(),
              {"INSERT INTO \"QXT_", f.procedure, "SELECT ", "DROP TABLE \"QXT_"},
              [makeApplier](RoadRun& run) {
                  run.component = makeApplier(run.host, run.db.db->dsn(), run.data);
              },
              ScoreAndRead,
              [](RoadRun& run) {
                  if (run.answer == 0) {
                      const unsigned end = run.records.end.result;
                      EXPECT_TRUE(end == 9u || end == 12u || (end == 1u && run.executionCancel))
                          << "reading ended with " << end;
                      EXPECT_TRUE(run.records.faults.empty());
                      bool repeated = false;
                      const auto read = RowsByKey(run.records.rows, repeated);
                      EXPECT_FALSE(repeated) << "a key was read twice";
                      for (const auto& [key, text] : read) {
                          const auto it = run.db.undisturbed.find(key);
                          // An unknown key has to end the check here: the next line reads through
                          // the iterator, which would point to no element.
                          ASSERT_NE(it, run.db.undisturbed.end()) << "an unknown key " << key;
                          EXPECT_EQ(text, it->second) << "key " << key;
                      }
                      // After a complete reading the number of keys decides, since each of them
                      // has been found in the reference and none came twice. A reading that was
                      // cut short may have any number of rows.
                      if (end == 9u) {
                          EXPECT_EQ(read.size(), run.db.undisturbed.size());
                      }
                  }
                  EXPECT_EQ(run.component->endExecution().result, 0u);
              }};
    // Trains the model, scores it once without cancels and keeps the rows as the reference. The
    // assertions end just this function; SetUp notices through HasFatalFailure and stops.
    road.setUp = [f, makeApplier](TestHost& host, StressDb& d, const DataSet& data) {
        auto builder = f.builder(host, d.db->dsn(), kFamilyScoreModel, data);
        ASSERT_EQ(builder->beginExecution().result, 0u)
            << testhost::describe(builder->getMessages().messages);
        // Made to be able to call ScoreAndRead; it is not a run of the stress test, so no
        // watchdog, canceller or check belongs to it.
        RoadRun run{host, d, data, kFamilyScoreModel};
        run.component = makeApplier(host, d.db->dsn(), data);
        ASSERT_EQ(ScoreAndRead(run), 0u)
            << testhost::describe(run.component->getMessages().messages);
        // The reference is of use just when it is whole. One that ended early would turn correct
        // rows of later runs into unknown keys, so the end code, the uniqueness of the keys and
        // their number are all required.
        ASSERT_EQ(run.records.end.result, 9u);
        bool repeated = false;
        d.undisturbed = RowsByKey(run.records.rows, repeated);
        ASSERT_FALSE(repeated);
        ASSERT_EQ(d.undisturbed.size(), data.samples.size());
        EXPECT_EQ(run.component->endExecution().result, 0u);
    };
    return road;
}

// `roads`, then the scoring roads of the families checked against an undisturbed run.
std::vector<Road> WithScoredRoads(std::vector<Road> roads) {
    // Adapts the classifier builder to the signature of ScoredFamily by fixing the component and
    // an empty source. The captured pointer refers to a string literal, so it stays valid after
    // this function has returned.
    auto classifier = [](const char* component) {
        return [component](TestHost& host, const std::string& dsn, const std::string& model,
                           const DataSet& data) {
            return ClassifierBuilder(host, dsn, model, data, "", component);
        };
    };
    // Settings for predicting the text S: the target replaces the Y of the base settings, and the
    // storage of the result is named to suit it.
    auto ofS = [](const std::string& dsn, const std::string& model) {
        return ApplierSettings(dsn, model).set("TargetField", "S").set("TargetStorage", "string");
    };
    // Cluster models have no target, so the field is taken out again, as it was for their
    // builders.
    auto clusters = [](const std::string& dsn, const std::string& model) {
        return ApplierSettings(dsn, model).remove("TargetField");
    };
    // Does for the builders with a source parameter what the function above does for the
    // classifiers: it supplies the empty source, which means training from records. The maker is
    // copied into the result, so nothing refers to this scope.
    auto noSource = [](auto maker) {
        return [maker](TestHost& host, const std::string& dsn, const std::string& model,
                       const DataSet& data) { return maker(host, dsn, model, data, ""); };
    };
    // Builder, applier and settings of a row belong together. Tree, naive Bayes and nearest
    // neighbours predict S, the regression tree predicts Y, and the clustering families have no
    // target. A wrong pairing would already show in setUp, before the first run under cancels.
    const std::vector<ScoredFamily> families = {
        {"Dectree", "PREDICT_DECTREE", noSource(TreeBuilder), "dectreeapplier",
         [ofS](const std::string& dsn, const std::string& model) {
             return ofS(dsn, model).setBool("computeAssignedClassProbabilities", true);
         }},
        {"Regtree", "PREDICT_REGTREE", noSource(RegtreeBuilder), "regtreeapplier",
         [](const std::string& dsn, const std::string& model) {
             // The variance asked for here becomes part of the compared row text, so it has to
             // come out the same under cancels as in the undisturbed run.
             return ApplierSettings(dsn, model)
                 .set("TargetStorage", "real")
                 .setBool("computeVariance", true);
         }},
        {"NaiveBayes", "PREDICT_NAIVEBAYES", classifier("naivebayesbuilder"), "naivebayesapplier",
         ofS},
        {"Knn", "PREDICT_KNN", classifier("knnbuilder"), "knnapplier",
         [ofS](const std::string& dsn, const std::string& model) {
             return ofS(dsn, model).set("distanceMeasure", "euclidean").setInt("numNN", 3);
         }},
        {"KMeans", "PREDICT_KMEANS", noSource(KMeansBuilder), "kmeansapplier", clusters},
        {"Twostep", "PREDICT_TWOSTEP", noSource(TwostepBuilder), "twostepapplier", clusters},
        {"DivCluster", "PREDICT_DIVCLUSTER", noSource(DivClusterBuilder), "divclusterapplier",
         [clusters](const std::string& dsn, const std::string& model) {
             return clusters(dsn, model).set("distanceMeasure", "").set("level", "");
         }},
    };
    for (const ScoredFamily& f : families) {
        roads.push_back(ScoredRoad(f));
    }
    return roads;
}

// The list is built on first use and then stays as it is. The test parameter is an index into it,
// so the range of the parameters, the names and the fixture all see the same order.
const std::vector<Road>& Roads() {
    static const std::vector<Road> roads = WithScoredRoads({
        {"BuildFromRecords",
         {"INSERT INTO \"QXT_", "LINEAR_REGRESSION", "DROP TABLE \"QXT_", "CREATE TABLE \"QXT_"},
         [](RoadRun& run) {
             // A build road trains under run.model, which is new for each run, so the check cannot
             // find a model that an earlier run left.
             run.component = Builder(run.host, run.db.db->dsn(), run.model, run.data, "");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckBuild},
        {"BuildFromSql",
         {"CREATE ", "LINEAR_REGRESSION", "DROP "},
         [](RoadRun& run) {
             run.component = Builder(run.host, run.db.db->dsn(), run.model, run.data, kSource);
             // The build from SQL asks for the SQL generation before beginExecution. The other
             // roads that build from SQL do the same, and they do it in prepare: the cancels are
             // meant for the execution, and the generation has to succeed here.
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckBuild},
        {"DectreeBuildFromRecords",
         {"INSERT INTO \"QXT_", "INSERT INTO \"QXV_", "SPLIT_DATA", "GROW_DECTREE", "PRUNE_DECTREE",
          "export_pmml", "PMML_MODEL", "DROP "},
         [](RoadRun& run) {
             // The tree build goes through more statements than a regression, from the split to
             // growing, pruning and the export, and the list above names them so that a delay can
             // stretch any of these steps.
             run.component = TreeBuilder(run.host, run.db.db->dsn(), run.model, run.data, "");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"DectreeBuildFromSql",
         {"CREATE ", "SPLIT_DATA", "GROW_DECTREE", "PRUNE_DECTREE", "DROP "},
         [](RoadRun& run) {
             run.component = TreeBuilder(run.host, run.db.db->dsn(), run.model, run.data, kSource);
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"NaiveBayesBuildFromRecords",
         {"INSERT INTO \"QXT_", "NAIVEBAYES", "PMML_", "DROP TABLE \"QXT_", "CREATE TABLE \"QXT_"},
         [](RoadRun& run) {
             run.component = ClassifierBuilder(run.host, run.db.db->dsn(), run.model, run.data, "",
                                               "naivebayesbuilder");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"NaiveBayesBuildFromSql",
         {"CREATE ", "NAIVEBAYES", "PMML_", "DROP "},
         [](RoadRun& run) {
             run.component = ClassifierBuilder(run.host, run.db.db->dsn(), run.model, run.data,
                                               kSource, "naivebayesbuilder");
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"KnnBuildFromRecords",
         {"INSERT INTO \"QXT_", "KNN", "DROP TABLE \"QXT_", "CREATE TABLE \"QXT_"},
         [](RoadRun& run) {
             run.component = ClassifierBuilder(run.host, run.db.db->dsn(), run.model, run.data, "",
                                               "knnbuilder");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"KnnBuildFromSql",
         {"CREATE ", "KNN", "DROP "},
         [](RoadRun& run) {
             run.component = ClassifierBuilder(run.host, run.db.db->dsn(), run.model, run.data,
                                               kSource, "knnbuilder");
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"RegtreeBuildFromRecords",
         {"INSERT INTO \"QXT_", "SPLIT_DATA", "GROW_REGTREE", "PRUNE_REGTREE", "export_pmml",
          "DROP "},
         [](RoadRun& run) {
             // The answer of beginExecution is the outcome of the whole build here, as in the
             // other build roads; no rows are read back afterwards.
             run.component = RegtreeBuilder(run.host, run.db.db->dsn(), run.model, run.data, "");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"RegtreeBuildFromSql",
         {"CREATE ", "SPLIT_DATA", "GROW_REGTREE", "PRUNE_REGTREE", "DROP "},
         [](RoadRun& run) {
             run.component =
                 RegtreeBuilder(run.host, run.db.db->dsn(), run.model, run.data, kSource);
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"KMeansBuildFromRecords",
         {"INSERT INTO \"QXT_", "KMEANS", "export_pmml", "DROP "},
         [](RoadRun& run) {
             run.component = KMeansBuilder(run.host, run.db.db->dsn(), run.model, run.data, "");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"KMeansBuildFromSql",
         {"CREATE ", "KMEANS", "DROP "},
         [](RoadRun& run) {
             run.component =
                 KMeansBuilder(run.host, run.db.db->dsn(), run.model, run.data, kSource);
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"TwostepBuildFromRecords",
         {"INSERT INTO \"QXT_", "TWOSTEP", "export_pmml", "DROP "},
         [](RoadRun& run) {
             run.component = TwostepBuilder(run.host, run.db.db->dsn(), run.model, run.data, "");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"TwostepBuildFromSql",
         {"CREATE ", "TWOSTEP", "DROP "},
         [](RoadRun& run) {
             run.component =
                 TwostepBuilder(run.host, run.db.db->dsn(), run.model, run.data, kSource);
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"DivClusterBuildFromRecords",
         {"INSERT INTO \"QXT_", "DIVCLUSTER", "DROP "},
         [](RoadRun& run) {
             run.component = DivClusterBuilder(run.host, run.db.db->dsn(), run.model, run.data, "");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"DivClusterBuildFromSql",
         {"CREATE ", "DIVCLUSTER", "DROP "},
         [](RoadRun& run) {
             run.component =
                 DivClusterBuilder(run.host, run.db.db->dsn(), run.model, run.data, kSource);
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTreeBuild},
        {"ScoreOnExecution",
         {"INSERT INTO \"QXT_", "PREDICT_LINEAR_REGRESSION", "SELECT ", "DROP TABLE \"QXT_"},
         [](RoadRun& run) {
             // Scores with the model from SetUp, not with run.model, which stays unused on the
             // scoring roads. A cancelled scoring therefore has the same model to work with as the
             // run before.
             run.component = Applier(run.host, run.db.db->dsn(), kScoreModel, run.data, kSource);
         },
         [](RoadRun& run) {
             const unsigned answer = run.component->beginExecution().result;
             if (answer == 0) {
                 // The rows are read within the step, while the canceller is still running. Were
                 // this left to the check, a cancel could no longer fall into the reading.
                 run.records = run.component->readRecords(
                     TestComponent::storagesOf(run.component->getDataModel().text));
             }
             return answer;
         },
         [](RoadRun& run) {
             if (run.answer == 0) {
                 const unsigned end = run.records.end.result;
                 EXPECT_TRUE(end == 9u || end == 12u || (end == 1u && run.executionCancel))
                     << "reading ended with " << end;
                 EXPECT_TRUE(run.records.faults.empty());
                 // A reading stopped by a cancel is not excused from being right: the rows that
                 // came must still match. Just the demand that none be absent is tied to the end
                 // code 9.
                 EXPECT_TRUE(ScoresMatch(FromRecords(run.records.rows), run.data, end == 9u));
             }
             EXPECT_EQ(run.component->endExecution().result, 0u);
         }},
        {"GeneratedSqlRunByTheHost",
         {"select version", "CREATE "},
         [](RoadRun& run) {
             run.component = Applier(run.host, run.db.db->dsn(), kScoreModel, run.data, kSource);
         },
         [](RoadRun& run) {
             // Only the generation of the text is under cancels. The statement is run later by the
             // check, when the canceller has been joined, so a failure there cannot be put down to
             // a cancel.
             const testhost::TextResult answer = run.component->getSQLGeneration();
             run.generated = answer.text;
             return answer.result;
         },
         [](RoadRun& run) {
             if (run.answer != 0) {
                 return;
             }
             // The runner connects by itself with user and password, so the text has to work
             // without the component's session.
             testhost::SqlRunner runner(run.db.db->dsn(), kUser, kPassword);
             const testhost::SqlRunResult result = runner.run(run.generated);
             ASSERT_TRUE(result.ok) << result.error;
             EXPECT_TRUE(ScoresMatch(FromSql(result.rows), run.data, true));
         }},
        {"PcaBuildFromRecords",
         {"INSERT INTO \"QXT_", "PCA", "DROP TABLE \"QXT_", "CREATE TABLE \"QXT_"},
         [](RoadRun& run) {
             // The last argument turns the regression builder into the PCA builder; its source is
             // empty, so it works from records.
             run.component = Builder(run.host, run.db.db->dsn(), run.model, run.data, "", true);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckPcaBuild},
        {"PcaBuildFromSql",
         {"CREATE ", "PCA", "DROP "},
         [](RoadRun& run) {
             run.component =
                 Builder(run.host, run.db.db->dsn(), run.model, run.data, kSource, true);
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckPcaBuild},
        {"PcaScoreOnExecution",
         {"INSERT INTO \"QXT_", "PROJECT_PCA", "SELECT ", "DROP TABLE \"QXT_"},
         [](RoadRun& run) {
             run.component =
                 Applier(run.host, run.db.db->dsn(), kPcaScoreModel, run.data, kSource, true);
         },
         [](RoadRun& run) {
             const unsigned answer = run.component->beginExecution().result;
             if (answer == 0) {
                 run.records = run.component->readRecords(
                     TestComponent::storagesOf(run.component->getDataModel().text));
             }
             return answer;
         },
         [](RoadRun& run) {
             if (run.answer == 0) {
                 const unsigned end = run.records.end.result;
                 EXPECT_TRUE(end == 9u || end == 12u || (end == 1u && run.executionCancel))
                     << "reading ended with " << end;
                 EXPECT_TRUE(run.records.faults.empty());
                 // The accessors follow the layout key, first component, second component. at()
                 // throws if a row has fewer columns.
                 EXPECT_TRUE(PcaScoresMatch(
                     run.records.rows,
                     [](const testhost::Row& row) { return row.at(0).asInteger(); },
                     [](const testhost::Row& row, int i) { return row.at(i).asReal(); }, run.data,
                     end == 9u));
             }
             EXPECT_EQ(run.component->endExecution().result, 0u);
         }},
        {"PcaGeneratedSqlRunByTheHost",
         {"select version", "CREATE "},
         [](RoadRun& run) {
             run.component =
                 Applier(run.host, run.db.db->dsn(), kPcaScoreModel, run.data, kSource, true);
         },
         [](RoadRun& run) {
             const testhost::TextResult answer = run.component->getSQLGeneration();
             run.generated = answer.text;
             return answer.result;
         },
         [](RoadRun& run) {
             if (run.answer != 0) {
                 return;
             }
             testhost::SqlRunner runner(run.db.db->dsn(), kUser, kPassword);
             const testhost::SqlRunResult result = runner.run(run.generated);
             ASSERT_TRUE(result.ok) << result.error;
             EXPECT_TRUE(PcaScoresMatch(
                 result.rows,
                 [](const testhost::SqlRow& row) {
                     // The SQL cells are read as numbers through double, so the key is converted
                     // back to an integer, as in FromSql.
                     return static_cast<std::int64_t>(testhost::asDouble(row.at(0)));
                 },
                 [](const testhost::SqlRow& row, int i) { return testhost::asDouble(row.at(i)); },
                 run.data, true));
         }},
        {"TimeseriesBuildFromRecords",
         {"INSERT INTO \"QXT_", "TIMESERIES", "DROP TABLE \"QXT_", "CREATE TABLE \"QXT_"},
         [](RoadRun& run) {
             run.component = TsBuilder(run.host, run.db.db->dsn(), run.model, run.data, "");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTsBuild},
        {"TimeseriesBuildFromSql",
         {"CREATE ", "TIMESERIES", "DROP "},
         [](RoadRun& run) {
             run.component = TsBuilder(run.host, run.db.db->dsn(), run.model, run.data, kSource);
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckTsBuild},
        {"TimeseriesScoreOnExecution",
         {"INSERT INTO \"QXT_", "SELECT ", "DROP TABLE \"QXT_", "CREATE TABLE \"QXT_"},
         [](RoadRun& run) {
             // Takes no model name, since the applier's settings are fixed to the forecasting
             // model that SetUp trained in each database.
             run.component = TsApplier(run.host, run.db.db->dsn(), run.data, kSource);
         },
         [](RoadRun& run) {
             const unsigned answer = run.component->beginExecution().result;
             if (answer == 0) {
                 run.records = run.component->readRecords(
                     TestComponent::storagesOf(run.component->getDataModel().text));
             }
             return answer;
         },
         [](RoadRun& run) {
             if (run.answer == 0) {
                 const unsigned end = run.records.end.result;
                 EXPECT_TRUE(end == 9u || end == 12u || (end == 1u && run.executionCancel))
                     << "reading ended with " << end;
                 // The expected rows are read after the step through the control of the same
                 // database. A cancelled reading may give a part of them, in any order, but no row
                 // outside them and none twice.
                 EXPECT_TRUE(ForecastsMatch(TsFromRecords(run.records.rows),
                                            TsExpected(run.db.control(), run.data), end == 9u));
             }
             EXPECT_EQ(run.component->endExecution().result, 0u);
         }},
        {"TimeseriesGeneratedSqlRunByTheHost",
         {"select version", "CREATE "},
         [](RoadRun& run) {
             run.component = TsApplier(run.host, run.db.db->dsn(), run.data, kSource);
         },
         [](RoadRun& run) {
             const testhost::TextResult answer = run.component->getSQLGeneration();
             run.generated = answer.text;
             return answer.result;
         },
         [](RoadRun& run) {
             if (run.answer != 0) {
                 return;
             }
             testhost::SqlRunner runner(run.db.db->dsn(), kUser, kPassword);
             const testhost::SqlRunResult result = runner.run(run.generated);
             ASSERT_TRUE(result.ok) << result.error;
             EXPECT_TRUE(ForecastsMatch(TsFromSql(result.rows),
                                        TsExpected(run.db.control(), run.data), true));
         }},
        {"GlmBuildFromRecords",
         {"INSERT INTO \"QXT_", "glm", "GLM", "print_glm", "PRINT_MODEL", "DROP "},
         [](RoadRun& run) {
             run.component = GlmBuilder(run.host, run.db.db->dsn(), run.model, run.data, "");
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckGlmBuild},
        {"GlmBuildFromSql",
         {"CREATE ", "glm", "GLM", "DROP "},
         [](RoadRun& run) {
             run.component = GlmBuilder(run.host, run.db.db->dsn(), run.model, run.data, kSource);
             // As with the regression, the generated SQL is obtained in prepare, so the statements
             // it needs are in place before cancels begin.
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckGlmBuild},
        {"GlmScoreOnExecution",
         {"INSERT INTO \"QXT_", "PREDICT_GLM", "SELECT ", "DROP TABLE \"QXT_"},
         [](RoadRun& run) {
             run.component =
                 GlmApplier(run.host, run.db.db->dsn(), kGlmScoreModel, run.data, kSource);
         },
         GlmScoreStep,
         CheckGlmScore},
        {"BayesnetBuildFromRecords",
         {"INSERT INTO \"QXT_", "TBNet_Grow", "DROP TABLE \"QXT_", "CREATE TABLE \"QXT_"},
         [](RoadRun& run) {
             // The network roads take their own data from BnData and leave run.data aside, because
             // they need nominal fields and absent values that the regression samples do not have.
             run.component = BnBuilder(run.host, run.db.db->dsn(), run.model, false);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckBnBuild},
        {"BayesnetBuildFromSql",
         {"CREATE ", "TBNet_Grow", "DROP "},
         [](RoadRun& run) {
             run.component = BnBuilder(run.host, run.db.db->dsn(), run.model, true);
             EXPECT_EQ(run.component->getSQLGeneration().result, 0u);
         },
         [](RoadRun& run) { return run.component->beginExecution().result; },
         CheckBnBuild},
        {"BayesnetScoreOnExecution",
         {"INSERT INTO \"QXT_", "TBNet_Apply", "SELECT ", "DROP TABLE \"QXT_"},
         [](RoadRun& run) { run.component = BnApplier(run.host, run.db.db->dsn()); },
         [](RoadRun& run) {
             const unsigned answer = run.component->beginExecution().result;
             if (answer == 0) {
                 run.records = run.component->readRecords(
                     TestComponent::storagesOf(run.component->getDataModel().text));
             }
             return answer;
         },
         [](RoadRun& run) {
             if (run.answer == 0) {
                 const unsigned end = run.records.end.result;
                 EXPECT_TRUE(end == 9u || end == 12u || (end == 1u && run.executionCancel))
                     << "reading ended with " << end;
                 EXPECT_TRUE(run.records.faults.empty());
                 BnScores scores;
                 for (const testhost::Row& row : run.records.rows) {
                     // The state of C is an integer cell in the records. It is turned into text,
                     // since the expected states are kept as text.
                     scores.emplace_back(row.at(0).asInteger(),
                                         std::to_string(row.at(1).asInteger()));
                 }
                 EXPECT_TRUE(BnScoresMatch(run.db.control(), scores, end == 9u));
             }
             EXPECT_EQ(run.component->endExecution().result, 0u);
         }},
        {"BayesnetGeneratedSqlRunByTheHost",
         {"select version", "CREATE "},
         [](RoadRun& run) { run.component = BnApplier(run.host, run.db.db->dsn()); },
         [](RoadRun& run) {
             const testhost::TextResult answer = run.component->getSQLGeneration();
             run.generated = answer.text;
             return answer.result;
         },
         [](RoadRun& run) {
             if (run.answer != 0) {
                 return;
             }
             testhost::SqlRunner runner(run.db.db->dsn(), kUser, kPassword);
             const testhost::SqlRunResult result = runner.run(run.generated);
             ASSERT_TRUE(result.ok) << result.error;
             BnScores scores;
             for (const testhost::SqlRow& row : result.rows) {
                 // Here the state is taken in the form the database gives it, and a NULL becomes
                 // an empty text. The result must be complete, as no cancel can reach the host's
                 // own run of the statement.
                 scores.emplace_back(std::stoll(row.at(0).value_or("0")), row.at(1).value_or(""));
             }
             EXPECT_TRUE(BnScoresMatch(run.db.control(), scores, true));
         }},
        {"GlmGeneratedSqlRunByTheHost",
         {"select version", "CREATE "},
         [](RoadRun& run) {
             run.component =
                 GlmApplier(run.host, run.db.db->dsn(), kGlmScoreModel, run.data, kSource);
         },
         [](RoadRun& run) {
             const testhost::TextResult answer = run.component->getSQLGeneration();
             run.generated = answer.text;
             return answer.result;
         },
         CheckGlmGenerated},
    });
    return roads;
}

// The random draw casts a number from 0 to 2 to this type, so the values must stay consecutive
// from 0. Another way of cancelling needs a larger remainder in the test and a text in Describe.
enum class CancelBy { Flag, Execution, Both };

const char* Describe(CancelBy by) {
    switch (by) {
        case CancelBy::Flag:
            return "the host's flag";
        case CancelBy::Execution:
            return "CancelExecution";
        // Stands for Both and also gives the function a result on each path.
        default:
            return "both";
    }
}

// Mixes in one byte at a time by exclusive or and multiplication, with the unsigned arithmetic
// wrapping at 64 bits. The result depends on the text alone, whereas std::hash may differ between
// libraries; a replayed seed needs the same number again. The bytes are taken as unsigned, so the
// signedness of char does not matter.
std::uint64_t Hash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// GoogleTest makes a new fixture for each road, so a road starts with fresh databases, counts and
// host. OneRun is the frame shared by the roads; what is special to one comes from the functions
// of its Road.
class CancelStress : public ::testing::TestWithParam<std::size_t> {
protected:
    const Road& road() const { return Roads()[GetParam()]; }

    // The order counts: first the scoring models and source tables, then the road's own additions,
    // and the baseline last. An object made after the baseline would be taken for a temporary one
    // that a run left.
    void SetUp() override {
        data = DataSet::Make(buildtest::Samples(24));
        // Static, so the numbers go on from test to test and no two databases of the process share
        // a name. The first is called STRESSCorvane1.
        static std::atomic<int> counter{0};
        for (StressDb& d : dbs) {
            d.db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
                std::string("STRESS") + d.name + std::to_string(++counter), d.kind, "3.0.2",
                sim::SimOptions{.latencyUs = d.latencyUs, .password = kPassword}));
            // The scoring models are trained from records, so they can be made before the source
            // tables exist. A failure ends SetUp, and GoogleTest then skips the test body.
            auto builder = Builder(host, d.db->dsn(), kScoreModel, data, "");
            ASSERT_EQ(builder->beginExecution().result, 0u)
                << testhost::describe(builder->getMessages().messages);
            auto glm = GlmBuilder(host, d.db->dsn(), kGlmScoreModel, data, "");
            ASSERT_EQ(glm->beginExecution().result, 0u)
                << testhost::describe(glm->getMessages().messages);
            auto pca = Builder(host, d.db->dsn(), kPcaScoreModel, data, "", true);
            ASSERT_EQ(pca->beginExecution().result, 0u)
                << testhost::describe(pca->getMessages().messages);
            auto forecaster = TsBuilder(host, d.db->dsn(), kForecastModel, data, "");
            ASSERT_EQ(forecaster->beginExecution().result, 0u)
                << testhost::describe(forecaster->getMessages().messages);
            CreateSource(d.control(), kSource, data);
            auto network = BnBuilder(host, d.db->dsn(), kBnScoreModel, false);
            ASSERT_EQ(network->beginExecution().result, 0u)
                << testhost::describe(network->getMessages().messages);
            CreateBnSource(d.control());
            if (road().setUp) {
                road().setUp(host, d, data);
                // A fatal assertion inside the road's function returns from that function alone.
                // Without this test the loop would go on with a database whose reference is
                // incomplete.
                if (HasFatalFailure()) {
                    return;
                }
            }
            d.control().setLogging(false);
            d.baseline = d.control().userObjects();
        }
    }

    // One run: the road's step with a canceller (when `by` is set) firing
    // after `wait`, optionally with one statement held up.
    void OneRun(StressDb& d, const std::string& model, std::optional<CancelBy> by,
                std::chrono::microseconds wait, std::optional<std::string> held,
                std::chrono::milliseconds holdFor, const std::string& label) {
        // Adds the label to the failures reported from here on by this thread, those of the shared
        // checks included. The canceller is another thread, so its failure comes without the
        // label.
        SCOPED_TRACE(label);
        if (held) {
            // Applies to one matching statement. The rule is set before prepare, so a statement
            // sent there can use it up too. If nothing matched, clearRules removes it at the end
            // and it cannot slow the next run.
            d.control().delay(*held, holdFor, sim::SimWhen{.times = 1});
        }
        RoadRun run{host, d, data, model};
        road().prepare(run);
        ASSERT_NE(run.component, nullptr);
        {
            // The braces set the watchdog's range: the step, the wait for the canceller, the check
            // and the end of the component. A hang in one of them is caught with the label of the
            // run, so it can be told which moment caused it.
            stress::Watchdog watchdog(std::chrono::seconds(60), label);
            std::thread canceller;
            if (by) {
                run.executionCancel = *by != CancelBy::Flag;
                // The thread refers to run, which outlives it because of the join below; the
                // moment and the way of cancelling are copied. The cancels are thus sent while the
                // step is busy on the main thread.
                canceller = std::thread([&run, by, wait] {
                    std::this_thread::sleep_for(wait);
                    // Each test excludes just the other way, so Both passes the two of them: first
                    // the flag is raised, then CancelExecution is called. With Flag the second is
                    // left out, with Execution the first.
                    if (*by != CancelBy::Execution) {
                        run.component->cancel();
                    }
                    if (*by != CancelBy::Flag) {
                        EXPECT_EQ(run.component->cancelExecution().result, 0u);
                    }
                });
            }
            run.answer = road().step(run);
            // The join has to come before the check and the reset, since the thread uses the
            // component. When the step is faster than the wait, the run lasts until the cancel has
            // been sent to a component that has finished.
            if (canceller.joinable()) {
                canceller.join();
            }
            // Counted for the summary printed at the end, and used by the undisturbed runs to see
            // whether the road works at all.
            ++answers[run.answer];
            // 12, or the road's own outcome: success, or the failure of a
            // statement that CancelExecution stopped, which says so (100 with
            // the state HY008, live or collected).
            if (run.answer == 1 && run.executionCancel) {
                std::vector<Message> messages = run.component->getMessages().messages;
                EXPECT_FALSE(messages.empty());
                // The message can be in the collected list or still among the live details, so
                // both are put together before the search. One matching entry is enough; others
                // may stand beside it.
                const std::vector<Message> live = run.component->statusDetails();
                messages.insert(messages.end(), live.begin(), live.end());
                EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                        [](const Message& m) {
                                            // The number of parameters is tested before the second
                                            // one is read, for messages may have fewer.
                                            return m.code == 100 && m.parameters.size() > 1 &&
                                                   m.parameters[1] == "HY008";
                                        }))
                    << "a failure that is not the cancel: " << testhost::describe(messages);
            } else {
                // An answer of 12 needs a canceller, whichever way it cancels, so an undisturbed
                // run must answer 0. A 1 after the host's flag alone also ends up here and fails.
                EXPECT_TRUE(run.answer == 0 || (run.answer == 12 && by))
                    << "answered " << run.answer << ": "
                    << testhost::describe(run.component->getMessages().messages);
            }
            road().check(run);
            // The component goes before the objects are compared, so whatever it still holds or
            // drops at its end is settled by then. The check needs it and has to come first, as
            // the scoring checks call endExecution.
            run.component.reset();
        }
        d.control().clearRules();
        // Done after each run, so an object left behind is reported with the run that left it and
        // not at the end of the road.
        EXPECT_EQ(d.control().userObjects(), d.baseline) << "temporary objects were left";
    }

    TestHost host;
    DataSet data;
    // Both kinds of database come without and with latency. Without it the statements are over
    // quickly and cancels tend to fall between them; with it more of them fall into a statement
    // that is still waiting. The empty braces are filled by SetUp and by the undisturbed runs.
    std::array<StressDb, 4> dbs{{{"Corvane", sim::Kind::Corvane, 0, {}, {}, {}, {}},
                                 {"Lomba", sim::Kind::Lomba, 0, {}, {}, {}, {}},
                                 {"CorvaneSlow", sim::Kind::Corvane, 400, {}, {}, {}, {}},
                                 {"LombaSlow", sim::Kind::Lomba, 400, {}, {}, {}, {}}}};
    std::map<unsigned, int> answers;
};

TEST_P(CancelStress, RandomCancelsLeaveNothingBehind) {
    // The three limits can be set from the environment. A sanitized build is slower, so its
    // defaults allow fewer runs and less time.
    const std::uint64_t seed = stress::FromEnvironment("CORVANE_STRESS_SEED", 20261230);
    const std::uint64_t maxRuns =
        stress::FromEnvironment("CORVANE_STRESS_RUNS", stress::kSanitized ? 60 : 300);
    const std::chrono::seconds budget(
        stress::FromEnvironment("CORVANE_STRESS_SECONDS", stress::kSanitized ? 8 : 14));
    std::printf(
        "cancel stress %s: seed %llu (CORVANE_STRESS_SEED replays it), at most %llu runs "
        "in %lld s\n",
        road().name, static_cast<unsigned long long>(seed),
        static_cast<unsigned long long>(maxRuns), static_cast<long long>(budget.count()));
    // The seed is mixed with the road's name, so each road has its own sequence and replays it
    // even when it is run alone. The draws below use plain remainders, because the standard fixes
    // the output of this generator but not that of its distributions.
    std::mt19937_64 random(seed ^ Hash(road().name));

    // One undisturbed run per database: the road works there, and its length
    // sets the range of the cancel moments.
    int models = 0;
    for (StressDb& d : dbs) {
        const auto start = std::chrono::steady_clock::now();
        OneRun(d, "sm" + std::to_string(++models), std::nullopt, {}, std::nullopt, {},
               std::string(road().name) + " on " + d.name + " uncancelled");
        // The measured time includes the preparation, the check and the end of the component, so
        // it is longer than the step. The cancel moments drawn from it reach past the end of the
        // step for that reason too.
        d.typical = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        // Reading with [] creates the entries for 1 and 12 with a count of 0. Clearing the map
        // below removes them along with the counts of these runs, so the summary shows the
        // cancelled runs alone.
        ASSERT_EQ(answers[1] + answers[12], 0) << "the road fails without any cancel";
    }
    answers.clear();

    // The time starts after the undisturbed runs. It is looked at before a run begins, so the last
    // run may end later than the limit.
    const auto end = std::chrono::steady_clock::now() + budget;
    std::uint64_t runs = 0;
    for (; runs < maxRuns && std::chrono::steady_clock::now() < end; ++runs) {
        StressDb& d = dbs[random() % dbs.size()];
        const CancelBy by = static_cast<CancelBy>(random() % 3);
        std::optional<std::string> held;
        std::chrono::milliseconds holdFor(0);
        // About half of the runs hold a statement, for 1 to 40 milliseconds. The hold widens a
        // step that would otherwise be too short for a random cancel to hit.
        if (random() % 2 == 0) {
            held = road().delayable[random() % road().delayable.size()];
            holdFor = std::chrono::milliseconds(1 + random() % 40);
        }
        // Up to a little past the undisturbed run's end, plus the hold.
        const std::uint64_t range = static_cast<std::uint64_t>(d.typical.count()) * 5 / 4 +
                                    static_cast<std::uint64_t>(holdFor.count()) * 1000 + 1;
        // The wait depends on the measured time as well as on the seed. A replay therefore repeats
        // the databases, the ways of cancelling and the holds, while the exact moment shifts with
        // the speed of the machine.
        const std::chrono::microseconds wait(random() % range);
        // Names everything that was drawn for the run, because it is the text that the trace, the
        // watchdog and the failure line have to identify it by.
        const std::string label =
            std::string(road().name) + " run " + std::to_string(runs) + " (seed " +
            std::to_string(seed) + ") on " + d.name + ": cancel by " + Describe(by) + " after " +
            std::to_string(wait.count()) + " us" +
            (held ? ", holding \"" + *held + "\" for " + std::to_string(holdFor.count()) + " ms"
                  : std::string());
        OneRun(d, "sm" + std::to_string(++models), by, wait, held, holdFor, label);
        // Stops at the first failing run. Objects left by it would make the following runs on that
        // database fail as well and hide the run that matters.
        if (HasFailure()) {
            std::printf("failed at %s\n", label.c_str());
            break;
        }
    }
    std::printf("cancel stress %s: %llu runs; answers:", road().name,
                static_cast<unsigned long long>(runs));
    // Prints, for example, 0 x120 12 x80 for 120 successes and 80 cancelled runs. A road with
    // nothing but successes here would show that the cancels came too late to test it.
    for (const auto& [answer, count] : answers) {
        std::printf(" %u x%d", answer, count);
    }
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Roads, CancelStress, ::testing::Range<std::size_t>(0, Roads().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // GoogleTest builds the test's name from this, so road names must be
                             // unique and consist of letters, digits and underscores. A single
                             // road can then be chosen by name with a filter.
                             return std::string(Roads()[info.param].name);
                         });

// ---- ConcurrentComponents ----

// What one worker did: its builds' answers and the scores it read.
struct WorkerResult {
    // The start value is no answer used here, so a worker that stopped before this step cannot be
    // taken for a success; the same goes for score.
    unsigned build = ~0u;
    std::string buildMessages;
    unsigned score = ~0u;
    Records records;
    std::string scoreMessages;
    // Stays without a value when the SQL generation failed or was not reached, which the
    // evaluation tells apart from a statement that ran and failed.
    std::optional<testhost::SqlRunResult> generated;
    // Exceptions are turned into text inside the thread, because one that left it would end the
    // whole process.
    std::string error;  // an exception of the worker
};

struct ConcurrentCase {
    const char* name;
    bool shared;  // one data source for every worker
};

// GoogleTest finds this by the type of its argument and prints the case by name instead of by its
// bytes. It has to stay in the namespace of ConcurrentCase for that.
void PrintTo(const ConcurrentCase& c, std::ostream* out) {
    *out << c.name;
}

// Has no state of its own: databases, data and results are locals of the test, which keeps what
// the workers share in view in one place.
class ConcurrentComponents : public ::testing::TestWithParam<ConcurrentCase> {};

TEST_P(ConcurrentComponents, EachRunEndsWithItsOwnResult) {
    constexpr int kWorkers = 4;
    constexpr int kRounds = 2;
    const bool shared = GetParam().shared;
    static std::atomic<int> counter{0};
    TestHost host;
    std::vector<std::unique_ptr<sim::SimDatabase>> dbs;
    // The shared case has one database for the four workers. The separate case has four, with the
    // two kinds taking turns, so both kinds are in use at the same time.
    for (int i = 0; i < (shared ? 1 : kWorkers); ++i) {
        dbs.push_back(std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            "CONC" + std::to_string(++counter), i % 2 == 0 ? sim::Kind::Corvane : sim::Kind::Lomba,
            "3.0.2", sim::SimOptions{.latencyUs = 200, .password = kPassword})));
    }
    std::vector<std::vector<sim::DbObject>> baselines;
    // Each worker its own data: another number of records and another target.
    std::vector<DataSet> data;
    for (int w = 0; w < kWorkers; ++w) {
        std::vector<Sample> samples = buildtest::Samples(18 + 3 * w);
        for (Sample& s : samples) {
            // Worker 0 gets 3 + y and worker 2 gets 2 + 1.5 y, on 18 and 24 samples. The fits thus
            // differ in intercept and slopes, and a result that went to the wrong worker does not
            // match. The change has to come before Make, which computes the fit.
            s.y = 3.0 - 0.5 * w + (1.0 + 0.25 * w) * s.y;
        }
        data.push_back(DataSet::Make(std::move(samples)));
        sim::SimDatabase& db = *dbs[shared ? 0 : w];
        // The table carries the worker's number, as all four lie in one database in the shared
        // case.
        CreateSource(db.control(), "SRC_" + std::to_string(w), data.back());
    }
    for (auto& db : dbs) {
        // In a loop of its own after all sources exist: in the shared case the tables of later
        // workers would otherwise be absent from the baseline and look like leftovers.
        baselines.push_back(db->control().userObjects());
    }

    // Sized in full beforehand and not resized while the threads run. Each worker writes to its
    // own places, for example worker 2 in round 1 to index 5, so no lock is needed.
    std::vector<WorkerResult> results(kWorkers * kRounds);
    {
        stress::Watchdog watchdog(std::chrono::seconds(240),
                                  std::string("concurrent components (") + GetParam().name + ")");
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            // The worker's number is captured by value, since the loop changes it while the
            // threads are starting. The rest is captured by reference and outlives the threads,
            // because they are joined within this scope.
            workers.emplace_back([&, w] {
                const std::string dsn = dbs[shared ? 0 : w]->dsn();
                const std::string source = "SRC_" + std::to_string(w);
                for (int round = 0; round < kRounds; ++round) {
                    WorkerResult& out = results[w * kRounds + round];
                    try {
                        // Builds from records and from SQL in turn, then scores
                        // with the model just built, on execution and through
                        // the host's run of the generated SQL.
                        const std::string model =
                            "cm" + std::to_string(w) + "_" + std::to_string(round);
                        // Odd sums build from SQL, even ones from records. Worker 0 starts with
                        // records and worker 1 with SQL, and both change over in the second round,
                        // so the two kinds of build overlap.
                        auto builder =
                            Builder(host, dsn, model, data[w], (w + round) % 2 == 0 ? "" : source);
                        // The generation is called for builds from SQL alone and has to precede
                        // beginExecution. After a failure the build keeps its start value, which
                        // the evaluation reports.
                        if ((w + round) % 2 != 0 && builder->getSQLGeneration().result != 0) {
                            out.error = "builder's SQL generation failed";
                            continue;
                        }
                        out.build = builder->beginExecution().result;
                        // Kept as text while the builder still exists, for the main thread looks
                        // at it much later.
                        out.buildMessages = testhost::describe(builder->getMessages().messages);
                        builder.reset();
                        // Without a model there is nothing to score. The round ends here and its
                        // remaining results stay unset.
                        if (out.build != 0) {
                            continue;
                        }
                        auto applier = Applier(host, dsn, model, data[w], source);
                        out.score = applier->beginExecution().result;
                        if (out.score == 0) {
                            out.records = applier->readRecords(
                                TestComponent::storagesOf(applier->getDataModel().text));
                        }
                        // Ends the scoring even when the start failed. The same applier then goes
                        // on to generate SQL, so the two uses of one component are tried one after
                        // the other.
                        applier->endExecution();
                        out.scoreMessages = testhost::describe(applier->getMessages().messages);
                        const testhost::TextResult answer = applier->getSQLGeneration();
                        if (answer.result == 0) {
                            testhost::SqlRunner runner(dsn, kUser, kPassword);
                            out.generated = runner.run(answer.text);
                        } else {
                            out.error = "SQL generation answered " + std::to_string(answer.result);
                        }
                    } catch (const std::exception& e) {
                        out.error = e.what();
                    }
                }
            });
        }
        // All workers have finished before a result is read, which is what makes reading them
        // without a lock correct.
        for (std::thread& t : workers) {
            t.join();
        }
    }

    for (int w = 0; w < kWorkers; ++w) {
        sim::SimDatabase& db = *dbs[shared ? 0 : w];
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("worker " + std::to_string(w) + " round " + std::to_string(round));
            const WorkerResult& out = results[w * kRounds + round];
            EXPECT_EQ(out.error, "");
            // The assertions that follow need a built model, so a failed build ends the test here
            // with the messages the worker saved. The error text above is checked without
            // stopping, because it often explains this failure.
            ASSERT_EQ(out.build, 0u) << out.buildMessages;
            // The stored model is read again after all workers have ended, so one that a neighbour
            // overwrote in the shared database would show here.
            EXPECT_TRUE(FitMatches(
                StoredFit(db.control(), "cm" + std::to_string(w) + "_" + std::to_string(round)),
                data[w]));
            ASSERT_EQ(out.score, 0u) << out.scoreMessages;
            // No cancel is sent in this test, so nothing but a complete reading is accepted, and
            // the scores must cover all records of the worker.
            EXPECT_EQ(out.records.end.result, 9u);
            EXPECT_TRUE(ScoresMatch(FromRecords(out.records.rows), data[w], true));
            ASSERT_TRUE(out.generated.has_value());
            ASSERT_TRUE(out.generated->ok) << out.generated->error;
            EXPECT_TRUE(ScoresMatch(FromSql(out.generated->rows), data[w], true));
        }
    }
    for (std::size_t i = 0; i < dbs.size(); ++i) {
        // Compared when all workers are done, since temporary objects of running neighbours would
        // be in the way before that. In the shared case a leftover therefore cannot be traced to a
        // worker from this line alone.
        EXPECT_EQ(dbs[i]->control().userObjects(), baselines[i]) << "temporary objects were left";
    }
}

INSTANTIATE_TEST_SUITE_P(DataSources, ConcurrentComponents,
                         ::testing::Values(ConcurrentCase{"Separate", false},
                                           ConcurrentCase{"Shared", true}),
                         [](const ::testing::TestParamInfo<ConcurrentCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
