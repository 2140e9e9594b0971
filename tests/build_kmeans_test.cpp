// The K-means builder against the simulator, through the exports, on every package form and
// both input roads: the KMEANS call's parameters, the model found (each centre its group's mean,
// computed here), the "modelFile" container (PMML or the cluster summary, built here from the
// groups), the edge cases of the call, the summary's fallbacks and failures, and nothing
// temporary left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

using namespace testhost;

namespace {

const char* const kUser = "clusterer";
const char* const kPassword = "kmb-s3cret";

struct Sample {
    std::int64_t id;
    double x1, x2;
    int group;
};
// Two groups far apart: three rows near (0, 0), five near (30, 30).
const Sample kSamples[] = {{1, 0, 0, 0},    {2, 1, 0, 0},    {3, 0, 2, 0},   {4, 30, 30, 1},
                           {5, 31, 30, 1},  {6, 30, 31, 1},  {7, 29, 30, 1}, {8, 32, 29, 1}};

struct Database {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
    bool exports;  // the end step is the export
};
const Database kDatabases[] = {
    {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow(), false},
    {"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null(), false},
    {"Corvane25", sim::Kind::Corvane, "2.5", false},
    {"Corvane302", sim::Kind::Corvane, "3.0.2", true},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable(), true},
};
void PrintTo(const Database& d, std::ostream* out) {
    *out << d.name;
}

std::vector<double> GroupMean(int group) {
    double x = 0, y = 0, n = 0;
    for (const Sample& s : kSamples)
        if (s.group == group) {
            x += s.x1;
            y += s.x2;
            ++n;
        }
    return {x / n, y / n};
}

}  // namespace

class BuildKMeans : public ::testing::TestWithParam<Database> {
protected:
    void SetUp() override {
        static int counter = 0;
        dsn = std::string("BKM") + GetParam().name + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, GetParam().kind, GetParam().version, sim::SimOptions{0, kPassword, true}));
        control().exec("CREATE TABLE SRC (C_NO INTEGER, C_X1 REAL, C_X2 REAL)");
        for (const Sample& s : kSamples)
            control().exec("INSERT INTO SRC VALUES (" + std::to_string(s.id) + ", " +
                           std::to_string(s.x1) + ", " + std::to_string(s.x2) + ")");
        baseline = control().userObjects();
    }
    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return GetParam().kind == sim::Kind::Lomba; }

    Settings BaseSettings() const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", dsn)
                                        .set("userName", kUser)
                                        .set("password", kPassword))
            .set("tableName", "km")
            .set("IDField", "CUSTNO")
            .list("InputFieldList", {"x1", "x2"})
            .set("numClusters", "2")
            .set("maxIterations", "20")
            .set("distanceMeasure", "euclidean");
    }

    Result Build(Settings settings, bool fromSql) {
        component = std::make_unique<TestComponent>(host);
        if (fromSql)
            settings.setBool("moveDatatoConnection", false);
        component->setParameters(settings);
        component->setInputDataModel(DataModel()
                                         .field("CUSTNO", "integer", "continuous")
                                         .field("x1", "real", "continuous")
                                         .field("x2", "real", "continuous"));
        EXPECT_EQ(component->create("kmeansbuilder").result, 0u);
        EXPECT_EQ(component->configure().result, 0u);
        if (fromSql) {
            component->setInputSqlGeneration(
                SqlGeneration()
                    .properties(dsn, kUser, "pw-key")
                    .sql("SELECT \"C_NO\", \"C_X1\", \"C_X2\" FROM \"SRC\"")
                    .binding("CUSTNO", "C_NO")
                    .binding("x1", "C_X1")
                    .binding("x2", "C_X2"));
            component->setPassword("pw-key", kPassword);
            EXPECT_EQ(component->getSQLGeneration().result, 0u);
        } else {
            std::vector<Row> rows;
            for (const Sample& s : kSamples)
                rows.push_back({s.id, s.x1, s.x2});
            component->setRecords(rows);
        }
        control().clearLog();
        return component->beginExecution();
    }

    // The logged KMEANS call as name=value pairs; the table names drawn by the builder as "?".
    std::vector<std::string> KMeansCall() {
        for (const auto& call : control().log()) {
            if (call.procedure.find("KMEANS") == std::string::npos)
                continue;
            std::vector<std::string> out;
            for (const crvsim::Parameter& p : call.params)
                out.push_back(p.name + "=" +
                              (p.name == "intable" || p.name == "outtable" ? "?" : p.value));
            return out;
        }
        return {"<no call>"};
    }

    std::vector<Message> Collected() { return component->getMessages().messages; }

    // The stored centres by cluster.
    std::map<std::int64_t, std::vector<double>> Centres() {
        std::map<std::int64_t, std::vector<double>> centres;
        std::string table;
        for (const auto& row :
             control().query("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = 'km'"))
            if (row[0]->ends_with("CENTERS"))
                table = *row[0];
        for (const auto& row : control().query("SELECT CLUSTERID, VALUE FROM \"" + table +
                                               "\" ORDER BY CLUSTERID, SEQ"))
            centres[std::stoll(*row[0])].push_back(std::strtod(row[1]->c_str(), nullptr));
        return centres;
    }

    // The summary the builder should write, from the groups: cluster c holds the group whose
    // mean is its centre.
    std::string ExpectedSummary() {
        std::string text =
            "Summary Statistics\nSize of the Smallest Cluster\t\t3(37.5%)\n"
            "Size of the Largest Cluster\t\t5(62.5%)\n"
            "Ratio of Sizes (Largest to Smallest)\t1.7\n\n"
            "Clustering Summary\nCluster ID\t# of Records\tMean Distance";
        for (const auto& [cluster, centre] : Centres()) {
            int size = 0;
            double total = 0;
            for (const Sample& s : kSamples) {
                if (std::hypot(s.x1 - centre[0], s.x2 - centre[1]) > 10)
                    continue;
                ++size;
                total += std::hypot(s.x1 - centre[0], s.x2 - centre[1]);
            }
            char line[96];
            std::snprintf(line, sizeof line, "\nCluster %lld\t%d\t\t%f",
                          static_cast<long long>(cluster), size, total / size);
            text += line;
        }
        return text;
    }

    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::unique_ptr<TestComponent> component;
    std::vector<sim::DbObject> baseline;
};

INSTANTIATE_TEST_SUITE_P(Databases, BuildKMeans, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

// From records and from SQL: the model's centres are the groups' means, "modelFile" is the
// PMML (a Cluster per centre with its size) or the summary, nothing temporary is left.
TEST_P(BuildKMeans, TrainsTheGroupsOnBothRoads) {
    for (const bool fromSql : {false, true}) {
        SCOPED_TRACE(fromSql ? "from SQL" : "from records");
        ASSERT_EQ(Build(BaseSettings().setBool("replaceExisting", true), fromSql).result, 0u)
            << describe(Collected()) << describe(component->statusDetails());
        EXPECT_TRUE(Collected().empty()) << describe(Collected());
        const auto centres = Centres();
        ASSERT_EQ(centres.size(), 2u);
        std::vector<std::vector<double>> found;
        for (const auto& [cluster, centre] : centres)
            found.push_back(centre);
        std::sort(found.begin(), found.end());
        const std::vector<std::vector<double>> means = {GroupMean(0), GroupMean(1)};
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t j = 0; j < 2; ++j)
                EXPECT_NEAR(found[c][j], means[c][j], 1e-12);

        const std::string file = host.fileText("modelFile");
        if (GetParam().exports) {
            EXPECT_NE(file.find("<ClusteringModel"), std::string::npos) << file;
            EXPECT_NE(file.find("<euclidean/>"), std::string::npos);
            for (const auto& [cluster, centre] : centres) {
                const std::string size = centre[0] < 10 ? "3" : "5";
                EXPECT_NE(file.find("<Cluster id=\"" + std::to_string(cluster) + "\" size=\"" +
                                    size + "\">"),
                          std::string::npos)
                    << file;
            }
        } else {
            EXPECT_EQ(file, ExpectedSummary());
        }
        component.reset();
        std::vector<sim::DbObject> left = control().userObjects();
        EXPECT_EQ(left, baseline);
    }
}

// The call's parameters per package form and settings.
TEST_P(BuildKMeans, CallParametersFollowTheForm) {
    const bool corvane = !lomba();
    const crvsim::VersionForm form = GetParam().version.form();
    const bool versioned = form == crvsim::VersionForm::Text;
    const std::string version = GetParam().version.text();
    const bool ruleA = versioned;  // 2.5 and 3.0.2
    const bool from30 = lomba() || version == "3.0.2";
    struct Case {
        const char* what;
        Settings settings;
        std::vector<std::string> distance;  // the distance part
        std::vector<std::string> tail;      // after maxiter
        std::vector<int> warnings;
    };
    std::vector<Case> cases;
    {
        std::vector<std::string> tail;
        if (ruleA)
            tail.push_back("statistics=");
        if (lomba())
            tail.push_back("statistics=");
        tail.push_back("randseed=12345");
        cases.push_back({"fixed seed whatever randomSeed",
                         BaseSettings().set("randomSeed", "77").set("distanceMeasure", ""),
                         corvane ? std::vector<std::string>{"distance=\"\""}
                                 : std::vector<std::string>{},
                         tail,
                         {}});
    }
    {
        std::vector<std::string> tail;
        std::vector<int> warnings;
        if (ruleA) {
            tail.push_back("statistics=all");
            warnings.push_back(131);
        }
        if (lomba())
            tail.push_back("statistics=values:25");
        tail.push_back("randseed=77");
        if (from30)
            tail.push_back("idbased=true");
        cases.push_back({"replicated with values statistics",
                         BaseSettings()
                             .setBool("replicateResult", true)
                             .set("randomSeed", "77")
                             .set("statistics", "values")
                             .setInt("valuesN", 25),
                         corvane ? std::vector<std::string>{"distance=\"euclidean\""}
                                 : std::vector<std::string>{},
                         tail, warnings});
    }
    {
        std::vector<std::string> tail;
        if (ruleA || lomba())
            tail.push_back("statistics=none");
        tail.push_back("randseed=12345");
        cases.push_back({"manhattan", BaseSettings().set("distanceMeasure", "manhattan").set(
                                          "statistics", "none"),
                         {corvane ? "distance=\"manhattan\"" : "distance=\"euclidean\""},
                         tail,
                         lomba() ? std::vector<int>{126} : std::vector<int>{}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result built = Build(Settings(c.settings).setBool("replaceExisting", true), false);
        std::vector<std::string> expected = {"model=\"km\"", "intable=?", "outtable=?",
                                             "id=\"CUSTNO\""};
        expected.insert(expected.end(), c.distance.begin(), c.distance.end());
        expected.push_back("k=2");
        expected.push_back("maxiter=20");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(KMeansCall(), expected);
        std::vector<int> codes;
        for (const Message& m : Collected())
            codes.push_back(m.code);
        // The mahalanobis-free cases all train; manhattan on Corvane trains with its distance.
        EXPECT_EQ(built.result, 0u);
        EXPECT_EQ(codes, c.warnings);
        component.reset();
        EXPECT_EQ(control().userObjects(), baseline);
    }
}

// A failing procedure: 106 collected, 100 live, result 1, no model; too few rounds: 119 and
// the build goes on.
TEST_P(BuildKMeans, ProcedureFailureAndWarning) {
    EXPECT_EQ(Build(BaseSettings().set("numClusters", "99"), false).result, 1u);
    EXPECT_EQ(Collected(), (std::vector<Message>{Message::error(106)}));
    const std::vector<Message> live = component->statusDetails();
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.back().code, 100);
    EXPECT_FALSE(control().modelExists("km"));
    component.reset();
    EXPECT_EQ(control().userObjects(), baseline);

    EXPECT_EQ(Build(BaseSettings().set("maxIterations", "1").setBool("replaceExisting", true), false).result, 0u);
    const auto messages = Collected();
    ASSERT_EQ(messages.size(), 1u) << describe(messages);
    EXPECT_EQ(messages[0].code, 119);
    component.reset();
    EXPECT_EQ(control().userObjects(), baseline);
}

// A failing export falls back to the summary; a failing totals query is a warning naming it
// and leaves "NULL" totals.
TEST_P(BuildKMeans, SummaryFallbacks) {
    if (GetParam().exports && !lomba()) {
        // Canberra has no PMML form: the export fails for real and the summary is written.
        ASSERT_EQ(Build(BaseSettings().set("distanceMeasure", "canberra"), false).result, 0u)
            << describe(Collected());
        EXPECT_EQ(host.fileText("modelFile").rfind(
                      "Summary Statistics\nSize of the Smallest Cluster\t\t3(37.5%)\n", 0),
                  0u)
            << host.fileText("modelFile");
        component.reset();
    }
    if (GetParam().exports) {
        control().failOn("export_pmml", "HY000", -5, "export failed");
        control().failOn("EXPORT_PMML", "HY000", -5, "export failed");
        ASSERT_EQ(Build(BaseSettings().setBool("replaceExisting", true), false).result, 0u)
            << describe(Collected());
        EXPECT_EQ(host.fileText("modelFile"), ExpectedSummary());
        component.reset();
        control().clearRules();
        control().failOn("export_pmml", "HY000", -5, "export failed");
        control().failOn("EXPORT_PMML", "HY000", -5, "export failed");
    }
    control().failOn("SELECT MIN(", "HY000", -6, "totals failed");
    ASSERT_EQ(Build(BaseSettings().setBool("replaceExisting", true), false).result, 0u);
    const auto messages = Collected();
    ASSERT_FALSE(component->statusDetails().empty() && messages.empty());
    std::vector<Message> all = component->statusDetails();
    all.insert(all.end(), messages.begin(), messages.end());
    bool named = false;
    for (const Message& m : all)
        named = named || (m.code == 116 && m.parameters.size() == 3 &&
                          m.parameters[2].find("SELECT MIN(") != std::string::npos);
    EXPECT_TRUE(named) << describe(all);
    const std::string file = host.fileText("modelFile");
    EXPECT_NE(file.find("Size of the Smallest Cluster\t\tNULL"), std::string::npos) << file;
    component.reset();
    EXPECT_EQ(control().userObjects(), baseline);
}

