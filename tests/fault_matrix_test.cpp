// Every statement a road sends, failed alone and warned alone.
//
// A road is one thing the host asks of a component, from its first export to
// its last (see kRoads). Each road runs once on a fresh simulator database to
// record the statements it sends; then once more per statement with that
// statement failing at its execute, once per statement that opens a result
// with it failing at its first fetch, and once per connect with that connect
// failing. After each run: the road did not succeed (unless its table row
// documents otherwise), something the host received says why, nothing
// temporary is left in the database, no half model is kept, and the password
// appears nowhere the library wrote. The same runs with a warning instead:
// the road's result is the clean run's and the warning reached the host.
// The injected messages echo the password in another letter case, as a
// driver may.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace {

using testhost::DataModel;
using testhost::Message;
using testhost::Records;
using testhost::Row;
using testhost::Settings;
using testhost::SqlGeneration;
using testhost::TestComponent;
using testhost::TestHost;

constexpr const char* kUser = "matrix";
constexpr const char* kPassword = "Fm-pass-9173";
constexpr const char* kPasswordKey = "pw-key";
constexpr const char* kModel = "fm_model";
// Every injected message carries this tag, so a message that says why can be
// told from one that does not; and the password, as a driver may echo it.
constexpr const char* kTag = "injected-fault-7";

std::string Injected() {
    std::string echoed = kPassword;
    for (char& c : echoed) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return std::string(kTag) + " for " + echoed;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// ---------------------------------------------------------------------------
// What a run of a road gave the host.

struct Received {
    bool ok = false;
    // The road's result, comparable between runs (model fit, rows, reply).
    std::string value;
    // Every text the library handed to the host: collected messages, status
    // details, progress and interaction texts, answers and replies.
    std::vector<std::string> library;
    // Texts of the host's own doing (the host's SQL runner reporting a
    // statement of the answer that failed): they say why, but are not the
    // library's output.
    std::vector<std::string> host;
    // An error reached the host (an error message, an error reply, the
    // host's own report of a failed statement).
    bool errorSaid = false;
    // Statements from this position on, and connects from this one on, are
    // the host's own (it runs the SQL-generation answer): their warnings are
    // the host's to see, not the library's to pass on.
    std::size_t hostStatementsFrom = SIZE_MAX;
    std::size_t hostConnectsFrom = SIZE_MAX;
};

std::string Text(const Message& m) {
    std::string out = std::to_string(m.code);
    for (const std::string& p : m.parameters) {
        out += "|" + p;
    }
    return out;
}

// Collects what a component handed out through the host's channels.
void Gather(TestComponent& component, Received& out) {
    for (const Message& m : component.getMessages().messages) {
        out.library.push_back("collected " + Text(m));
        out.errorSaid = out.errorSaid || m.type == 3;
    }
    for (const Message& m : component.statusDetails()) {
        out.library.push_back("live " + Text(m));
        out.errorSaid = out.errorSaid || m.type == 3;
    }
    for (const std::string& t : component.progressTexts()) {
        out.library.push_back("progress " + t);
    }
    for (const std::string& t : component.interactionTexts()) {
        out.library.push_back("interaction " + t);
        out.errorSaid = true;  // the interactor's error reply
    }
}

// ---------------------------------------------------------------------------
// The database of one run and the roads' common data.

struct Site {
    std::unique_ptr<sim::SimDatabase> db;
    TestHost* host = nullptr;

    sim::SimControl& control() { return db->control(); }
    const std::string& dsn() const { return db->dsn(); }

    Settings Descriptor() const {
        return Settings()
            .set("datasourceName", dsn())
            .set("userName", kUser)
            .set("password", kPassword);
    }
};

// The fit data: y = 1.5 + 2 x1 - 0.25 x2 exactly, keyed by ID.
struct Sample {
    std::int64_t id;
    double x1;
    std::int64_t x2;
};
const Sample kSamples[] = {{11, 0.5, 3},  {12, 1.25, 7}, {13, -2.0, 1}, {14, 3.5, 10},
                           {15, 0.0, 4},  {16, 7.75, 2}, {17, 2.5, 12}, {18, -1.5, 9}};

double Fitted(const Sample& s) {
    return 1.5 + 2.0 * s.x1 - 0.25 * static_cast<double>(s.x2);
}

DataModel InputModel() {
    return DataModel()
        .field("ID", "integer", "continuous")
        .field("x1", "real", "continuous")
        .field("x2", "integer", "continuous")
        .field("y", "real", "continuous");
}

std::vector<Row> InputRows() {
    std::vector<Row> rows;
    for (const Sample& s : kSamples) {
        rows.push_back({s.id, s.x1, s.x2, Fitted(s)});
    }
    return rows;
}

void CreateSource(Site& site) {
    site.control().exec("CREATE TABLE SRC (C_ID INTEGER, C_X1 REAL, C_X2 INTEGER, C_Y REAL)");
    for (const Sample& s : kSamples) {
        char values[160];
        std::snprintf(values, sizeof values, "(%lld, %.17g, %lld, %.17g)",
                      static_cast<long long>(s.id), s.x1, static_cast<long long>(s.x2),
                      Fitted(s));
        site.control().exec(std::string("INSERT INTO SRC VALUES ") + values);
    }
}

SqlGeneration SourceSql(const Site& site) {
    return SqlGeneration()
        .properties(site.dsn(), kUser, kPasswordKey)
        .sql("SELECT C_ID, C_X1, C_X2, C_Y FROM SRC")
        .binding("ID", "C_ID")
        .binding("x1", "C_X1")
        .binding("x2", "C_X2")
        .binding("y", "C_Y");
}

constexpr const char* kLogOptions = "<Options><SqlGeneration log=\"true\"/></Options>";

Settings BuilderSettings(const Site& site, bool moveData) {
    return Settings()
        .set("tableName", kModel)
        .set("IDField", "ID")
        .set("TargetField", "y")
        .list("InputFieldList", {"x1", "x2"})
        .setBool("includeIntercept", true)
        .setBool("moveDatatoConnection", moveData)
        .nested("DBDescriptor", site.Descriptor());
}

Settings ApplierSettings(const Site& site) {
    return Settings()
        .set("tableName", kModel)
        .set("TargetField", "y")
        .set("IDField", "ID")
        .set("IDStorage", "integer")
        .list("InputFieldList", {"x1", "x2"})
        .setBool("ExtendDataModel", false)
        .setBool("moveDatatoConnection", true)
        .nested("DBDescriptor", site.Descriptor());
}

// A family's builder and applier with their settings over the common data.
struct Family {
    const char* builder;
    const char* applier;
    std::function<Settings(const Site&, bool moveData)> builderSettings;
    std::function<Settings(const Site&)> applierSettings;
};

const Family kLinReg{"lineregressionbuilder", "lineregressionapplier", BuilderSettings,
                     ApplierSettings};
// Principal components of x1 and x2 (y is one more column of the input
// records, not of the model); two components scored.
const Family kPca{"pcabuilder", "pcaapplier",
                  [](const Site& site, bool moveData) {
                      return BuilderSettings(site, moveData)
                          .remove("TargetField")
                          .remove("includeIntercept")
                          .setBool("centerData", true)
                          .setBool("scaleData", true);
                  },
                  [](const Site& site) {
                      return ApplierSettings(site).remove("TargetField").setInt("pcNumber", 2);
                  }};

// Naive Bayes and nearest neighbours classify y (real values, one class per
// sample) by x1 and x2; the nearest-neighbour applier weighs one class.
const Family kNaiveBayes{"naivebayesbuilder", "naivebayesapplier",
                         [](const Site& site, bool moveData) {
                             return BuilderSettings(site, moveData).remove("includeIntercept");
                         },
                         [](const Site& site) {
                             return ApplierSettings(site)
                                 .set("TargetStorage", "real")
                                 .setBool("computeAssignedClassProbabilities", true);
                         }};
const Family kKnn{"knnbuilder", "knnapplier",
                  [](const Site& site, bool moveData) {
                      return BuilderSettings(site, moveData)
                          .remove("includeIntercept")
                          .setInt("maxSize", 6)
                          .setBool("replicateResult", true)
                          .set("randomSeed", "41");
                  },
                  [](const Site& site) {
                      return ApplierSettings(site)
                          .set("TargetStorage", "real")
                          .set("distanceMeasure", "euclidean")
                          .setInt("numNN", 3)
                          .settingsList("weights",
                                        {Settings().setDouble("value", 1.75).setDouble("probability", 2.0)});
                  }};
// K-means of x1 and x2 into two clusters (y is one more column of the input records).
const Family kKMeans{"kmeansbuilder", "kmeansapplier",
                     [](const Site& site, bool moveData) {
                         return BuilderSettings(site, moveData)
                             .remove("TargetField")
                             .remove("includeIntercept")
                             .set("numClusters", "2")
                             .set("maxIterations", "20")
                             .set("distanceMeasure", "euclidean");
                     },
                     [](const Site& site) { return ApplierSettings(site).remove("TargetField"); }};
// Two-step clustering of x1 and x2 into two clusters.
const Family kTwostep{"twostepbuilder", "twostepapplier",
                      [](const Site& site, bool moveData) {
                          return BuilderSettings(site, moveData)
                              .remove("TargetField")
                              .remove("includeIntercept")
                              .set("selectClusterNumberMethod", "setClusterNumber")
                              .set("numClusters", "2")
                              .set("distanceMeasure", "euclidean");
                      },
                      [](const Site& site) { return ApplierSettings(site).remove("TargetField"); }};
// Divisive clustering of x1 and x2, one split deep; scored to the leaves.
const Family kDivCluster{"divclusterbuilder", "divclusterapplier",
                         [](const Site& site, bool moveData) {
                             return BuilderSettings(site, moveData)
                                 .remove("TargetField")
                                 .remove("includeIntercept")
                                 .set("distanceMeasure", "euclidean")
                                 .set("maxIterations", "20")
                                 .set("maxdepth", "1");
                         },
                         [](const Site& site) {
                             return ApplierSettings(site)
                                 .remove("TargetField")
                                 .set("distanceMeasure", "")
                                 .set("level", "");
                         }};

// The stored fit as text: "<intercept>;<column>=<coefficient>;..." rounded
// so that the same fit reads the same.
std::string StoredFit(Site& site) {
    std::string out = site.control().modelExists(kModel) ? "model" : "no model";
    for (const sim::Row& table : site.control().query(
             std::string("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '") + kModel +
             "' ORDER BY TABLENAME")) {
        const std::string name = table[0].value_or("");
        if (!site.control().exists(name)) {
            out += "; missing " + name;
            continue;
        }
        for (const sim::Row& row : site.control().query("SELECT * FROM \"" + name + "\"")) {
            out += ";";
            for (const sim::Cell& cell : row) {
                // A model may keep the name of its input table, unique per run.
                static const std::regex unique("QX[TV]_[A-Z0-9_]+");
                out += " " + std::regex_replace(cell.value_or("NULL"), unique, "QX_");
            }
        }
    }
    return out;
}

// The time-series pair over the same data: y over the time field ID, with
// history and interpolated values, so the applier uploads and views it.
Settings TsBuilderSettings(const Site& site, bool moveData) {
    return Settings()
        .set("tableName", kModel)
        .set("TimeField", "ID")
        .set("TargetField", "y")
        .set("trendName", "additive")
        .set("seasonalityName", "none")
        .set("interpolationMethod", "linear")
        .set("useforecastMethod", "forecasthorizon")
        .set("ParsedForecast", "20")
        .setBool("moveDatatoConnection", moveData)
        .nested("DBDescriptor", site.Descriptor());
}

Settings TsApplierSettings(const Site& site) {
    return Settings()
        .set("tableName", kModel)
        .set("TimeField", "ID")
        .set("TargetField", "y")
        .set("TimeStorage", "integer")
        .set("TargetStorage", "real")
        .list("InputFieldList", {"ID", "y"})
        .setBool("includeHistorical", true)
        .setBool("includeInterpolated", true)
        .setBool("moveDatatoConnection", true)
        .nested("DBDescriptor", site.Descriptor());
}

const Family kTimeseries{"timeseriesbuilder", "timeseriesapplier", TsBuilderSettings,
                         TsApplierSettings};

// The GLM pair: the gaussian identity model of y by x1 and x2.
const Family kGlm{"glmbuilder", "glmapplier",
                  [](const Site& site, bool moveData) {
                      return BuilderSettings(site, moveData)
                          .set("dist_family", "gaussian")
                          .set("link_func", "identity")
                          .setInt("tol", -10)
                          .setInt("eps", -10)
                          .setInt("maxit", 10)
                          .setBool("intercept", true);
                  },
                  [](const Site& site) { return ApplierSettings(site).set("TargetStorage", "real"); }};
// The regression tree of y, pruned with a split of the training data, scored
// with its variance; the decision tree's applier scores a tree of the classes
// y (the decision-tree builder's own roads are below), with probabilities
// and its input as a table.
const Family kRegtree{"regtreebuilder", "regtreeapplier",
                      [](const Site& site, bool moveData) {
                          return BuilderSettings(site, moveData)
                              .remove("includeIntercept")
                              .set("pruningMethod", "partitionTrainingData")
                              .setDouble("pruningPercentage", 25.0);
                      },
                      [](const Site& site) {
                          return ApplierSettings(site)
                              .set("TargetStorage", "real")
                              .setBool("computeVariance", true);
                      }};
const Family kDectreeScoring{"dectreebuilder", "dectreeapplier",
                             [](const Site& site, bool moveData) {
                                 return BuilderSettings(site, moveData).remove("includeIntercept");
                             },
                             [](const Site& site) {
                                 return ApplierSettings(site)
                                     .set("TargetStorage", "real")
                                     .setBool("computeAssignedClassProbabilities", true);
                             }};

Received Build(Site& site, const Family& family, bool fromSql) {
    Received out;
    TestComponent builder(*site.host);
    builder.setOptions(kLogOptions);
    builder.setPassword(kPasswordKey, kPassword);
    builder.setParameters(family.builderSettings(site, !fromSql));
    builder.setInputDataModel(InputModel());
    out.ok = builder.create(family.builder).result == 0 &&
             builder.configure().result == 0;
    if (out.ok && fromSql) {
        builder.setInputSqlGeneration(SourceSql(site));
        const testhost::TextResult answer = builder.getSQLGeneration();
        out.library.push_back("answer " + answer.text);
        out.ok = answer.result == 0;
    } else {
        builder.setRecords(InputRows());
    }
    if (out.ok) {
        out.ok = builder.beginExecution().result == 0;
    }
    out.ok = builder.endExecution().result == 0 && out.ok;
    Gather(builder, out);
    builder.destroy();
    out.value = StoredFit(site);
    return out;
}

// The decision tree's data: a class by x1 and x2 with a record weight w,
// and its build with class weights, record weights and the split of the
// training data, so that every statement of the builder is on the road.
DataModel TreeInputModel() {
    return DataModel()
        .field("ID", "integer", "continuous")
        .field("x1", "real", "continuous")
        .field("x2", "integer", "continuous")
        .field(testhost::Field("cls", "string", "nominal").values({"a", "b"}))
        .field("w", "real", "continuous");
}

std::vector<Row> TreeRows() {
    std::vector<Row> rows;
    for (const Sample& s : kSamples) {
        rows.push_back({s.id, s.x1, s.x2, s.x1 > 1.0 ? "b" : "a", s.id % 3 == 0 ? 2.0 : 1.0});
    }
    return rows;
}

void CreateTreeSource(Site& site) {
    site.control().exec(
        "CREATE TABLE TSRC (C_ID INTEGER, C_X1 REAL, C_X2 INTEGER, C_CLS TEXT, C_W REAL)");
    for (const Row& r : TreeRows()) {
        char values[200];
        std::snprintf(values, sizeof values, "(%lld, %.17g, %lld, '%s', %.17g)",
                      static_cast<long long>(r[0].asInteger()), r[1].asReal(),
                      static_cast<long long>(r[2].asInteger()), r[3].asText().c_str(),
                      r[4].asReal());
        site.control().exec(std::string("INSERT INTO TSRC VALUES ") + values);
    }
}

Received BuildTree(Site& site, bool fromSql) {
    Received out;
    TestComponent builder(*site.host);
    builder.setOptions(kLogOptions);
    builder.setPassword(kPasswordKey, kPassword);
    builder.setParameters(
        Settings()
            .set("tableName", kModel)
            .set("IDField", "ID")
            .set("TargetField", "cls")
            .list("InputFieldList", {"x1", "x2"})
            .set("WeightField", "w")
            .settingsList("weights",
                          {Settings().set("value", "b").setDouble("probability", 2.0)})
            .set("pruningMethod", "partitionTrainingData")
            .setDouble("pruningPercentage", 25.0)
            .setBool("useDeterministicData", true)
            .setBool("moveDatatoConnection", !fromSql)
            .nested("DBDescriptor", site.Descriptor()));
    builder.setInputDataModel(TreeInputModel());
    out.ok = builder.create("dectreebuilder").result == 0 && builder.configure().result == 0;
    if (out.ok && fromSql) {
        builder.setInputSqlGeneration(SqlGeneration()
                                          .properties(site.dsn(), kUser, kPasswordKey)
                                          .sql("SELECT C_ID, C_X1, C_X2, C_CLS, C_W FROM TSRC")
                                          .binding("ID", "C_ID")
                                          .binding("x1", "C_X1")
                                          .binding("x2", "C_X2")
                                          .binding("cls", "C_CLS")
                                          .binding("w", "C_W"));
        const testhost::TextResult answer = builder.getSQLGeneration();
        out.library.push_back("answer " + answer.text);
        out.ok = answer.result == 0;
    } else {
        builder.setRecords(TreeRows());
    }
    if (out.ok) {
        out.ok = builder.beginExecution().result == 0;
    }
    out.ok = builder.endExecution().result == 0 && out.ok;
    Gather(builder, out);
    builder.destroy();
    out.value = StoredFit(site);
    return out;
}

// A model for the applier, built before the road starts.
void BuildModel(Site& site, const Family& family) {
    const Received built = Build(site, family, false);
    ASSERT_TRUE(built.ok);
}

std::unique_ptr<TestComponent> Applier(Site& site, const Family& family) {
    auto applier = std::make_unique<TestComponent>(*site.host);
    applier->setOptions(kLogOptions);
    applier->setPassword(kPasswordKey, kPassword);
    applier->setParameters(family.applierSettings(site));
    applier->setInputDataModel(InputModel());
    applier->setInputSqlGeneration(SourceSql(site));
    applier->setRecords(InputRows());
    return applier;
}

// Rows as sorted text, the prediction rounded.
std::string RowsText(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) {
        out += r + "\n";
    }
    return out;
}

std::string Rounded(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9f", value);
    return text;
}

Received ScoreOnExecution(Site& site, const Family& family) {
    Received out;
    auto applier = Applier(site, family);
    out.ok = applier->create(family.applier).result == 0 &&
             applier->configure().result == 0;
    if (out.ok) {
        const testhost::TextResult model = applier->getDataModel();
        out.ok = model.result == 0 && applier->beginExecution().result == 0;
        if (out.ok) {
            const Records records = applier->readRecords(TestComponent::storagesOf(model.text));
            out.ok = records.end.result == 9 && records.faults.empty();
            std::vector<std::string> rows;
            for (const Row& row : records.rows) {
                std::string line;
                for (const testhost::FieldValue& v : row) {
                    line += (v.kind() == testhost::FieldValue::Kind::Real ? Rounded(v.asReal())
                                                                          : testhost::describe(v)) +
                            " ";
                }
                rows.push_back(line);
            }
            out.value = RowsText(rows);
        }
    }
    out.ok = applier->endExecution().result == 0 && out.ok;
    Gather(*applier, out);
    applier->destroy();
    return out;
}

// The applier's SQL-generation answer, run by the host on its own connection.
Received ScoreInHostStatement(Site& site, const Family& family) {
    Received out;
    auto applier = Applier(site, family);
    out.ok = applier->create(family.applier).result == 0 &&
             applier->configure().result == 0;
    testhost::TextResult answer;
    if (out.ok) {
        answer = applier->getSQLGeneration();
        out.ok = answer.result == 0;
        out.library.push_back("answer " + answer.text);
    }
    Gather(*applier, out);
    applier->destroy();
    if (!out.ok) {
        return out;
    }
    out.hostStatementsFrom = site.control().log().size();
    out.hostConnectsFrom = 1;
    try {
        testhost::SqlRunner runner(site.dsn(), kUser, kPassword);
        const testhost::SqlRunResult run = runner.run(answer.text);
        out.ok = run.ok;
        if (!run.ok) {
            out.host.push_back(run.error);
            out.errorSaid = true;
        }
        std::vector<std::string> rows;
        for (const testhost::SqlRow& row : run.rows) {
            std::string line = row.at(0).value_or("NULL");
            for (std::size_t i = 1; i < row.size(); ++i) {
                line += " " + (row[i] ? Rounded(testhost::asDouble(row[i])) : "NULL");
            }
            rows.push_back(line);
        }
        out.value = RowsText(rows);
    } catch (const std::exception& e) {
        out.ok = false;
        out.host.push_back(e.what());
        out.errorSaid = true;
    }
    return out;
}

void SeedModels(Site& site) {
    for (const char* name : {"M1", "M2"}) {
        const std::string table = std::string("CRV_META_") + name + "_T";
        site.control().exec("CREATE TABLE \"" + table + "\" (A INTEGER)");
        // A fixed creation time, so that the lists of two runs compare.
        site.control().seedModel(
            {name, "tester", "2026-01-01 00:00:00", "VALID", "regression", "LINREG"}, {table});
    }
}

Received Interact(Site& site, const std::string& request, const Settings& more) {
    Received out;
    TestComponent interactor(*site.host, "interactor");
    out.ok = interactor.creation().result == 0 && interactor.beginInteraction() == 0;
    if (out.ok) {
        interactor.setParameters(Settings(more).nested("DBDescriptor", site.Descriptor()));
        out.ok = interactor.request(request).result == 0;
        const std::string reply = interactor.getRequestReply().text;
        out.library.push_back("reply " + reply);
        out.value = "reply " + reply + "; models";
        for (const sim::ModelRow& m : site.control().models()) {
            out.value += " " + m.name.value_or("NULL");
        }
    }
    interactor.endInteraction();
    Gather(interactor, out);
    interactor.destroy();
    return out;
}

// ---------------------------------------------------------------------------
// Bayesian network: a small discrete input (key K, A text, B and C integers).

DataModel BnInputModel() {
    return DataModel()
        .field("K", "integer", "continuous")
        .field("A", "string", "nominal")
        .field("B", "integer", "nominal")
        .field("C", "integer", "nominal");
}

struct BnSample {
    std::int64_t k;
    const char* a;
    std::int64_t b;
    std::int64_t c;
};
const BnSample kBnSamples[] = {{1, "x", 0, 0}, {2, "x", 0, 1}, {3, "y", 1, 1}, {4, "y", 1, 1},
                               {5, "z", 2, 0}, {6, "x", 0, 0}, {7, "z", 2, 0}, {8, "y", 0, 1}};

std::vector<Row> BnInputRows() {
    std::vector<Row> rows;
    for (const BnSample& s : kBnSamples) {
        rows.push_back({s.k, s.a, testhost::FieldValue::integer(s.b),
                        testhost::FieldValue::integer(s.c)});
    }
    return rows;
}

void BnSource(Site& site) {
    site.control().exec("CREATE TABLE BNSRC (C_K INTEGER, C_A TEXT, C_B INTEGER, C_C INTEGER)");
    for (const BnSample& s : kBnSamples) {
        site.control().exec("INSERT INTO BNSRC VALUES (" + std::to_string(s.k) + ", '" + s.a +
                            "', " + std::to_string(s.b) + ", " + std::to_string(s.c) + ")");
    }
}

SqlGeneration BnSourceSql(const Site& site) {
    return SqlGeneration()
        .properties(site.dsn(), kUser, kPasswordKey)
        .sql("SELECT C_K, C_A, C_B, C_C FROM BNSRC")
        .binding("K", "C_K")
        .binding("A", "C_A")
        .binding("B", "C_B")
        .binding("C", "C_C");
}

Received BnBuild(Site& site, bool fromSql) {
    Received out;
    TestComponent builder(*site.host);
    builder.setOptions(kLogOptions);
    builder.setPassword(kPasswordKey, kPassword);
    builder.setParameters(Settings()
                              .set("tableName", kModel)
                              .set("IDField", "K")
                              .list("InputFieldList", {"K", "A", "B", "C"})
                              .setBool("moveDatatoConnection", !fromSql)
                              .nested("DBDescriptor", site.Descriptor()));
    builder.setInputDataModel(BnInputModel());
    out.ok = builder.create("bayesnetbuilder").result == 0 && builder.configure().result == 0;
    if (out.ok && fromSql) {
        builder.setInputSqlGeneration(BnSourceSql(site));
        const testhost::TextResult answer = builder.getSQLGeneration();
        out.library.push_back("answer " + answer.text);
        out.ok = answer.result == 0;
    } else {
        builder.setRecords(BnInputRows());
    }
    if (out.ok) {
        out.ok = builder.beginExecution().result == 0;
    }
    out.ok = builder.endExecution().result == 0 && out.ok;
    Gather(builder, out);
    builder.destroy();
    out.value = StoredFit(site);
    return out;
}

void BnModelAndSource(Site& site) {
    ASSERT_TRUE(BnBuild(site, false).ok);
    BnSource(site);
}

std::unique_ptr<TestComponent> BnApplier(Site& site) {
    auto applier = std::make_unique<TestComponent>(*site.host);
    applier->setOptions(kLogOptions);
    applier->setPassword(kPasswordKey, kPassword);
    applier->setParameters(Settings()
                               .set("tableName", kModel)
                               .set("TargetField", "C")
                               .set("TargetStorage", "integer")
                               .set("IDField", "K")
                               .set("IDStorage", "integer")
                               .set("prediction", "best")
                               .list("InputFieldList", {"A", "B"})
                               .setBool("ExtendDataModel", false)
                               .setBool("moveDatatoConnection", true)
                               .nested("DBDescriptor", site.Descriptor()));
    applier->setInputDataModel(BnInputModel());
    applier->setInputSqlGeneration(BnSourceSql(site));
    applier->setRecords(BnInputRows());
    return applier;
}

Received BnScoreOnExecution(Site& site) {
    Received out;
    auto applier = BnApplier(site);
    out.ok = applier->create("bayesnetapplier").result == 0 && applier->configure().result == 0;
    if (out.ok) {
        const testhost::TextResult model = applier->getDataModel();
        out.ok = model.result == 0 && applier->beginExecution().result == 0;
        if (out.ok) {
            const Records records = applier->readRecords(TestComponent::storagesOf(model.text));
            out.ok = records.end.result == 9 && records.faults.empty();
            std::vector<std::string> rows;
            for (const Row& row : records.rows) {
                rows.push_back(testhost::describe(row));
            }
            out.value = RowsText(rows);
        }
    }
    out.ok = applier->endExecution().result == 0 && out.ok;
    Gather(*applier, out);
    applier->destroy();
    return out;
}

Received BnScoreInHostStatement(Site& site) {
    Received out;
    auto applier = BnApplier(site);
    out.ok = applier->create("bayesnetapplier").result == 0 && applier->configure().result == 0;
    testhost::TextResult answer;
    if (out.ok) {
        answer = applier->getSQLGeneration();
        out.ok = answer.result == 0;
        out.library.push_back("answer " + answer.text);
    }
    Gather(*applier, out);
    applier->destroy();
    if (!out.ok) {
        return out;
    }
    out.hostStatementsFrom = site.control().log().size();
    out.hostConnectsFrom = 1;
    try {
        testhost::SqlRunner runner(site.dsn(), kUser, kPassword);
        const testhost::SqlRunResult run = runner.run(answer.text);
        out.ok = run.ok;
        if (!run.ok) {
            out.host.push_back(run.error);
            out.errorSaid = true;
        }
        std::vector<std::string> rows;
        for (const testhost::SqlRow& row : run.rows) {
            rows.push_back(row.at(0).value_or("NULL") + " " + row.at(1).value_or("NULL"));
        }
        out.value = RowsText(rows);
    } catch (const std::exception& e) {
        out.ok = false;
        out.host.push_back(e.what());
        out.errorSaid = true;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The roads. Each family adds its rows here.

// A fault whose outcome the design sets otherwise than "the road fails and
// says why".
struct Documented {
    std::string statement;  // a statement whose text starts with this
    bool fetchToo;          // also when it fails at its fetch
    // false: the road succeeds as the clean run did, with the fault reported
    // as a warning. true: the fault is taken as an answer, so the road goes on
    // and may fail later for a reason of its own (then saying that reason).
    bool takenAsAnswer;
    const char* why;
};

struct Road {
    std::string name;
    sim::Kind kind;
    std::function<void(Site&)> prepare;  // before the road: not recorded
    std::function<Received(Site&)> run;
    // Faults after which the road still succeeds.
    std::vector<Documented> succeedsDespite;
    // Warnings of a road that succeeds reach the host.
    bool warningsReachHost = true;
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

void Nothing(Site&) {}
void Source(Site& site) {
    CreateSource(site);
}
void ModelAndSource(Site& site, const Family& family) {
    BuildModel(site, family);
    CreateSource(site);
}

// A failed clean-up drop is reported as a warning and the road keeps its
// result; its object stays behind (the test removes it).
const Documented kDrops{"DROP ", false, false, "clean-up drops only warn"};
// A version query that fails other than by a lost link means the old package
// (its procedures and parameter names), so the road goes on as on an old
// database.
const Documented kVersion{"select version from crvm..product", true, true,
                          "no version is the old package"};

// A failed export is answered by the model text instead, silently.
const Documented kTreeExport{"select crv..export_pmml", true, true,
                             "a failed export falls back to the model text"};
const Documented kTreeExportLomba{"SELECT TELM.EXPORT_PMML", true, true,
                                  "a failed export falls back to the model text"};
const Documented kRegtreeExportLomba{"select TELM.EXPORT_PMML", true, true,
                                     "a failed export falls back to the model text"};
// A failed PMML read-back is warning 117 and the build succeeds without it.
const Documented kTreePmml{"CALL crv..PMML_MODEL", false, false, "the PMML only warns"};
const Documented kTreePmmlLomba{"CALL TELM.PMML_MODEL", false, false, "the PMML only warns"};
const Documented kTreePmmlRead{"SELECT \"PMML\" FROM", true, false, "the PMML only warns"};
const Documented kBayesPmmlOld{"CALL crv..PMML_NAIVEBAYES", false, false, "the PMML only warns"};

// A failed cluster export is answered by the cluster summary instead.
const Documented kClusterExport{"select crv..export_pmml", true, true,
                                "a failed export falls back to the cluster summary"};
const Documented kClusterExportLomba{"select TELM.EXPORT_PMML", true, true,
                                     "a failed export falls back to the cluster summary"};

const std::vector<Road>& Roads() {
    static const std::vector<Road> roads = [] {
        std::vector<Road> out;
        for (sim::Kind kind : {sim::Kind::Corvane, sim::Kind::Lomba}) {
            const std::string k = kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
            auto name = [&](const char* road) { return road + k; };
            for (const auto& [family, label] :
                 {std::pair{&kLinReg, "LinReg"}, std::pair{&kPca, "Pca"},
                  std::pair{&kTimeseries, "Timeseries"}, std::pair{&kGlm, "Glm"},
                  std::pair{&kKMeans, "KMeans"}, std::pair{&kTwostep, "Twostep"},
                  std::pair{&kDivCluster, "DivCluster"}}) {
                const std::string f = label;
                const Family* fam = family;
                std::vector<Documented> build{kDrops, kVersion};
                if (fam == &kKMeans || fam == &kTwostep) {
                    build.push_back(kClusterExport);
                    build.push_back(kClusterExportLomba);
                }
                out.push_back({name((f + "BuildFromRecords").c_str()), kind, Nothing,
                               [fam](Site& s) { return Build(s, *fam, false); }, build});
                out.push_back({name((f + "BuildFromSql").c_str()), kind, Source,
                               [fam](Site& s) { return Build(s, *fam, true); }, build});
                out.push_back({name((f + "ScoreOnExecution").c_str()), kind,
                               [fam](Site& s) { ModelAndSource(s, *fam); },
                               [fam](Site& s) { return ScoreOnExecution(s, *fam); },
                               {kDrops, kVersion}});
                out.push_back({name((f + "ScoreInHostStatement").c_str()), kind,
                               [fam](Site& s) { ModelAndSource(s, *fam); },
                               [fam](Site& s) { return ScoreInHostStatement(s, *fam); },
                               {kVersion}});
            }
            // The naive Bayes build reads its PMML back like the tree; the
            // old package by its own procedure.
            const std::vector<Documented> bayes{kDrops, kVersion, kTreePmml, kTreePmmlLomba,
                                                kTreePmmlRead, kBayesPmmlOld};
            for (const auto& [family, label, documented] :
                 {std::tuple{&kNaiveBayes, "NaiveBayes", bayes},
                  std::tuple{&kKnn, "Knn", std::vector<Documented>{kDrops, kVersion}}}) {
                const std::string f = label;
                const Family* fam = family;
                out.push_back({name((f + "BuildFromRecords").c_str()), kind, Nothing,
                               [fam](Site& s) { return Build(s, *fam, false); }, documented});
                out.push_back({name((f + "BuildFromSql").c_str()), kind, Source,
                               [fam](Site& s) { return Build(s, *fam, true); }, documented});
                out.push_back({name((f + "ScoreOnExecution").c_str()), kind,
                               [fam](Site& s) { ModelAndSource(s, *fam); },
                               [fam](Site& s) { return ScoreOnExecution(s, *fam); },
                               {kDrops, kVersion}});
                out.push_back({name((f + "ScoreInHostStatement").c_str()), kind,
                               [fam](Site& s) { ModelAndSource(s, *fam); },
                               [fam](Site& s) { return ScoreInHostStatement(s, *fam); },
                               {kVersion}});
            }
            const std::vector<Documented> tree{kDrops,          kVersion,  kTreeExport,
                                               kTreeExportLomba, kTreePmml, kTreePmmlLomba,
                                               kTreePmmlRead};
            const std::vector<Documented> regtree{kDrops, kVersion, kTreeExport,
                                                  kRegtreeExportLomba};
            out.push_back({name("RegtreeBuildFromRecords"), kind, Nothing,
                           [](Site& s) { return Build(s, kRegtree, false); }, regtree});
            out.push_back({name("RegtreeBuildFromSql"), kind, Source,
                           [](Site& s) { return Build(s, kRegtree, true); }, regtree});
            for (const auto& [family, label] :
                 {std::pair{&kRegtree, "Regtree"}, std::pair{&kDectreeScoring, "Dectree"}}) {
                const std::string f = label;
                const Family* fam = family;
                out.push_back({name((f + "ScoreOnExecution").c_str()), kind,
                               [fam](Site& s) { ModelAndSource(s, *fam); },
                               [fam](Site& s) { return ScoreOnExecution(s, *fam); },
                               {kDrops, kVersion}});
                out.push_back({name((f + "ScoreInHostStatement").c_str()), kind,
                               [fam](Site& s) { ModelAndSource(s, *fam); },
                               [fam](Site& s) { return ScoreInHostStatement(s, *fam); },
                               {kVersion}});
            }
            out.push_back({name("DectreeBuildFromRecords"), kind, Nothing,
                           [](Site& s) { return BuildTree(s, false); }, tree});
            out.push_back({name("DectreeBuildFromSql"), kind, CreateTreeSource,
                           [](Site& s) { return BuildTree(s, true); }, tree});
            out.push_back({name("BayesnetBuildFromRecords"), kind, Nothing,
                           [](Site& s) { return BnBuild(s, false); }, {kDrops, kVersion}});
            out.push_back({name("BayesnetBuildFromSql"), kind, BnSource,
                           [](Site& s) { return BnBuild(s, true); }, {kDrops, kVersion}});
            out.push_back({name("BayesnetScoreOnExecution"), kind, BnModelAndSource,
                           BnScoreOnExecution, {kDrops, kVersion}});
            out.push_back({name("BayesnetScoreInHostStatement"), kind, BnModelAndSource,
                           BnScoreInHostStatement, {kVersion}});
            // The interactor keeps the warnings of a request that succeeds.
            out.push_back({name("InteractorCheck"), kind, SeedModels,
                           [](Site& s) {
                               return Interact(s, "check", Settings().set("modelToCheck", "M1"));
                           },
                           {kVersion}, false});
            out.push_back({name("InteractorDrop"), kind, SeedModels,
                           [](Site& s) {
                               return Interact(s, "drop",
                                               Settings().list("modelsToDelete", {"M2", "M1"}));
                           },
                           {kVersion}, false});
            out.push_back({name("InteractorClean"), kind, SeedModels,
                           [](Site& s) { return Interact(s, "clean", Settings()); }, {kVersion},
                           false});
            out.push_back({name("InteractorQuery"), kind, SeedModels,
                           [](Site& s) { return Interact(s, "query", Settings()); }, {kVersion},
                           false});
        }
        return out;
    }();
    return roads;
}

// ---------------------------------------------------------------------------
// The runs.

// A statement's shape: its text with the unique table and view names blanked.
std::string Shape(const std::string& sql) {
    static const std::regex unique("QX[TV]_[A-Z0-9_]+");
    return std::regex_replace(sql, unique, "QX_");
}

// A "DROP TABLE" whose table no other statement of `log` names.
bool DropsWhatNoneMade(const std::string& statement,
                       const std::vector<crvsim::control::LoggedStatement>& log) {
    const std::string prefix = "DROP TABLE ";
    if (statement.rfind(prefix, 0) != 0) {
        return false;
    }
    const std::string table = statement.substr(prefix.size());
    for (const auto& other : log) {
        if (other.sql != statement && other.sql.find(table) != std::string::npos) {
            return false;
        }
    }
    return true;
}

enum class Inject { FailExecute, FailFetch, FailConnect, WarnExecute, WarnFetch, WarnConnect };

const char* InjectName(Inject i) {
    switch (i) {
        case Inject::FailExecute:
            return "fail at execute";
        case Inject::FailFetch:
            return "fail at first fetch";
        case Inject::FailConnect:
            return "fail connect";
        case Inject::WarnExecute:
            return "warn at execute";
        case Inject::WarnFetch:
            return "warn at first fetch";
        case Inject::WarnConnect:
            return "warn connect";
    }
    return "";
}

bool IsFailure(Inject i) {
    return i == Inject::FailExecute || i == Inject::FailFetch || i == Inject::FailConnect;
}
bool IsConnect(Inject i) {
    return i == Inject::FailConnect || i == Inject::WarnConnect;
}
bool AtFetch(Inject i) {
    return i == Inject::FailFetch || i == Inject::WarnFetch;
}

class FaultMatrix : public ::testing::TestWithParam<Road> {
protected:
    // A fresh database with the road's preparation done and its log cleared.
    Site Fresh() {
        static std::atomic<int> counter{0};
        Site site;
        site.host = &host;
        site.db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            "FM" + std::to_string(++counter), GetParam().kind, sim::SimVersion("3.0.2"),
            sim::SimOptions{.password = kPassword}));
        GetParam().prepare(site);
        site.control().clearLog();
        return site;
    }

    struct Outcome {
        Received received;
        bool acted = true;  // the fault was delivered (a fetch rule met a fetch)
        std::vector<crvsim::control::LoggedStatement> log;
    };

    // Runs the road with `inject` on statement (or connect) number `n` (from 0).
    Outcome RunWith(Site& site, Inject inject, std::size_t n) {
        crvsim::control::Rule rule;
        rule.match = IsConnect(inject) ? crvsim::control::Match::Connect
                                       : crvsim::control::Match::Substring;
        rule.pattern = "";
        rule.action =
            IsFailure(inject) ? crvsim::control::Action::Fail : crvsim::control::Action::Warn;
        rule.state = IsFailure(inject) ? "HY000" : "01000";
        rule.native = -77;
        rule.message = Injected();
        rule.skip = static_cast<int>(n);
        rule.times = 1;
        rule.atFetch = AtFetch(inject) ? 1 : 0;
        const std::int64_t id = site.control().addRule(rule);
        Outcome out;
        out.received = GetParam().run(site);
        out.acted = AtFetch(inject) ? site.control().actedAtFetch(id) > 0
                                    : site.control().hits(id) > static_cast<std::int64_t>(n);
        site.control().clearRules();
        out.log = site.control().log();
        return out;
    }

    // The checks after one run with a fault.
    void Check(Site& site, const Outcome& clean, const Outcome& run, Inject inject,
               std::size_t n, const std::vector<sim::DbObject>& baseline) {
        const Road& road = GetParam();
        std::string statement = "connect";
        if (!IsConnect(inject)) {
            ASSERT_LT(n, run.log.size()) << "the run sent fewer statements";
            statement = run.log[n].sql;
            // The same statement as in the clean run failed.
            ASSERT_EQ(Shape(statement), Shape(clean.log[n].sql));
        }
        SCOPED_TRACE(std::string(InjectName(inject)) + " #" + std::to_string(n) + ": " +
                     statement);
        const Received& got = run.received;
        std::string all;
        for (const std::string& t : got.library) {
            all += t + "\n";
        }
        for (const std::string& t : got.host) {
            all += "host: " + t + "\n";
        }

        const Documented* documented = nullptr;
        for (const Documented& d : road.succeedsDespite) {
            if (!IsConnect(inject) && statement.rfind(d.statement, 0) == 0 &&
                (!AtFetch(inject) || d.fetchToo)) {
                documented = &d;
            }
        }
        const bool reported = all.find(kTag) != std::string::npos;
        if (IsFailure(inject) && documented && documented->takenAsAnswer) {
            // The road goes on; a failure later must say its own reason.
            if (!got.ok) {
                EXPECT_TRUE(got.errorSaid) << "failed without an error\n" << all;
            }
        } else if (IsFailure(inject) && !documented) {
            EXPECT_FALSE(got.ok) << "the road succeeded\n" << all;
            EXPECT_TRUE(reported) << "nothing says why\n" << all;
        } else {
            // A warning, or a failure documented as one: the road goes on.
            EXPECT_TRUE(got.ok) << all;
            EXPECT_EQ(got.value, clean.received.value);
            const bool hosts = IsConnect(inject) ? n >= clean.received.hostConnectsFrom
                                                 : n >= clean.received.hostStatementsFrom;
            // A drop of a table that no statement made (the two-step output table on the
            // Lomba kind, registered though its procedure never makes it) fails as missing,
            // which the collector takes silently: the warning has nothing to ride on.
            const bool dropsNothing = !IsConnect(inject) && DropsWhatNoneMade(statement, run.log);
            if (road.warningsReachHost && !hosts && !dropsNothing) {
                EXPECT_TRUE(reported) << "the warning did not reach the host\n" << all;
            }
        }
        // The password appears nowhere the library wrote, nor in what it sent.
        const std::string secret = Lower(kPassword);
        for (const std::string& t : got.library) {
            EXPECT_EQ(Lower(t).find(secret), std::string::npos) << t;
        }
        for (const auto& s : run.log) {
            EXPECT_EQ(Lower(s.sql).find(secret), std::string::npos) << s.sql;
        }

        // Nothing temporary is left; a failed drop leaves only its object.
        std::vector<sim::DbObject> left = site.control().userObjects();
        if (!IsConnect(inject) && IsFailure(inject) && statement.rfind("DROP ", 0) == 0) {
            static const std::regex dropped("^DROP (TABLE|VIEW) \"?([^\" ]+)\"?");
            std::smatch m;
            if (std::regex_search(statement, m, dropped)) {
                const std::string name = m[2];
                std::erase_if(left, [&](const sim::DbObject& o) {
                    if (o.name != name) {
                        return false;
                    }
                    site.control().exec("DROP " + std::string(m[1]) + " \"" + name + "\"");
                    return true;
                });
            }
        }
        EXPECT_EQ(left, baseline) << "left behind";
        // A build that failed keeps no model (tables of a model outside the catalogue would
        // have shown above).
        if (!got.ok && clean.received.value.rfind("model", 0) == 0) {
            EXPECT_FALSE(site.control().modelExists(kModel)) << got.value;
        }
    }

    TestHost host;
};

TEST_P(FaultMatrix, EveryStatementFailsAndWarnsAlone) {
    const Road& road = GetParam();
    Outcome clean;
    std::vector<sim::DbObject> baseline;
    {
        Site site = Fresh();
        baseline = site.control().userObjects();
        clean.received = road.run(site);
        clean.log = site.control().log();
        ASSERT_TRUE(clean.received.ok) << testing::PrintToString(clean.received.library);
        ASSERT_EQ(site.control().userObjects(), baseline) << "the clean run left objects";
    }
    ASSERT_FALSE(clean.log.empty());

    int failed = 0, fetchFailed = 0, connects = 0, warned = 0;
    for (Inject inject : {Inject::FailExecute, Inject::FailFetch, Inject::WarnExecute,
                          Inject::WarnFetch, Inject::FailConnect, Inject::WarnConnect}) {
        // Connects are counted by running until the n-th is never reached.
        const std::size_t count = IsConnect(inject) ? 64 : clean.log.size();
        for (std::size_t n = 0; n < count; ++n) {
            Site site = Fresh();
            const std::vector<sim::DbObject> before = site.control().userObjects();
            const Outcome run = RunWith(site, inject, n);
            if (!run.acted) {
                if (IsConnect(inject)) {
                    break;
                }
                continue;
            }
            Check(site, clean, run, inject, n, before);
            switch (inject) {
                case Inject::FailExecute:
                    ++failed;
                    break;
                case Inject::FailFetch:
                    ++fetchFailed;
                    break;
                case Inject::FailConnect:
                    ++connects;
                    break;
                default:
                    ++warned;
            }
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    std::cout << "[ fault matrix ] " << road.name << ": " << clean.log.size()
              << " statements; failed " << failed << " at execute, " << fetchFailed
              << " at first fetch, " << connects << " connects; " << warned << " warning runs\n";
}

INSTANTIATE_TEST_SUITE_P(Roads, FaultMatrix, ::testing::ValuesIn(Roads()),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return info.param.name;
                         });

}  // namespace
