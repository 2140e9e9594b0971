// The two-step builder against the simulator, through the exports, on package 3.0.2 and the
// Lomba kind and both input roads: the model found (each centre its group's mean, computed
// here), the "modelFile" container (the PMML, or the cluster summary built here when the export
// fails), the TWOSTEP call's parameters, the package check before anything is created, the
// procedure's failure and warning, a cancel after it, and nothing temporary left.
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
const char* const kPassword = "tsb-s3cret";

struct Sample {
    std::int64_t id;
    double x1, x2;
    int group;
};
// Two groups far apart: three rows near (0, 0), five near (30, 30).
const Sample kSamples[] = {{1, 0, 0, 0},   {2, 1, 0, 0},   {3, 0, 2, 0},   {4, 30, 30, 1},
                           {5, 31, 30, 1}, {6, 30, 31, 1}, {7, 29, 30, 1}, {8, 32, 29, 1}};

struct Database {
    const char* name;
    sim::Kind kind;
    sim::SimVersion version;
};
const Database kDatabases[] = {
    {"Corvane302", sim::Kind::Corvane, "3.0.2"},
    {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()},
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

std::vector<int> Codes(const std::vector<Message>& messages) {
    std::vector<int> codes;
    for (const Message& m : messages)
        codes.push_back(m.code);
    return codes;
}

// One database and one builder over the samples.
class TwostepBuild {
public:
    explicit TwostepBuild(const Database& database) : database(database) {
        static int counter = 0;
        dsn = std::string("BTS") + database.name + std::to_string(++counter);
        db = std::make_unique<sim::SimDatabase>(sim::SimDatabase::create(
            dsn, database.kind, database.version, sim::SimOptions{0, kPassword, true}));
        control().exec("CREATE TABLE SRC (C_NO INTEGER, C_X1 REAL, C_X2 REAL)");
        for (const Sample& s : kSamples)
            control().exec("INSERT INTO SRC VALUES (" + std::to_string(s.id) + ", " +
                           std::to_string(s.x1) + ", " + std::to_string(s.x2) + ")");
        baseline = control().userObjects();
    }

    sim::SimControl& control() { return db->control(); }
    bool lomba() const { return database.kind == sim::Kind::Lomba; }

    Settings BaseSettings() const {
        return Settings()
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", dsn)
                                        .set("userName", kUser)
                                        .set("password", kPassword))
            .set("tableName", "ts")
            .set("IDField", "CUSTNO")
            .list("InputFieldList", {"x1", "x2"})
            .set("selectClusterNumberMethod", "setClusterNumber")
            .set("numClusters", "2")
            .set("maxNumClusters", "5")
            .set("distanceMeasure", "euclidean");
    }

    // Creates and configures the builder; cancel polls may be armed before Run.
    TestComponent& Prepare(Settings settings, bool fromSql) {
        component = std::make_unique<TestComponent>(host);
        if (fromSql)
            settings.setBool("moveDatatoConnection", false);
        component->setParameters(settings);
        component->setInputDataModel(DataModel()
                                         .field("CUSTNO", "integer", "continuous")
                                         .field("x1", "real", "continuous")
                                         .field("x2", "real", "continuous"));
        EXPECT_EQ(component->create("twostepbuilder").result, 0u);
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
        return *component;
    }
    Result Build(Settings settings, bool fromSql) {
        return Prepare(std::move(settings), fromSql).beginExecution();
    }

    // The logged TWOSTEP call as name=value pairs; the table names drawn by the builder as "?".
    std::vector<std::string> Call() {
        for (const auto& call : control().log()) {
            if (call.procedure.find("TWOSTEP") == std::string::npos)
                continue;
            std::vector<std::string> out = {call.procedure};
            for (const crvsim::Parameter& p : call.params)
                out.push_back(p.name + "=" +
                              (p.name == "intable" || p.name == "outtable" ? "?" : p.value));
            return out;
        }
        return {"<no call>"};
    }

    std::vector<Message> Collected() { return component->getMessages().messages; }

    std::map<std::int64_t, std::vector<double>> Centres() {
        std::map<std::int64_t, std::vector<double>> centres;
        std::string table;
        for (const auto& row :
             control().query("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = 'ts'"))
            if (row[0]->ends_with("CENTERS"))
                table = *row[0];
        for (const auto& row : control().query("SELECT CLUSTERID, VALUE FROM \"" + table +
                                               "\" ORDER BY CLUSTERID, SEQ"))
            centres[std::stoll(*row[0])].push_back(std::strtod(row[1]->c_str(), nullptr));
        return centres;
    }

    // The summary from the groups: the totals, then (with the output table) a line per cluster
    // with the mean distance of its group to its centre.
    std::string ExpectedSummary(bool clusterLines) {
        std::string text =
            "Summary Statistics\nSize of the Smallest Cluster\t\t3(37.5%)\n"
            "Size of the Largest Cluster\t\t5(62.5%)\n"
            "Ratio of Sizes (Largest to Smallest)\t1.7\n\n"
            "Clustering Summary\nCluster ID\t# of Records\tMean Distance";
        if (!clusterLines)
            return text;
        for (const auto& [cluster, centre] : Centres()) {
            int size = 0;
            double total = 0;
            for (const Sample& s : kSamples) {
                const double d = std::hypot(s.x1 - centre[0], s.x2 - centre[1]);
                if (d > 10)
                    continue;
                ++size;
                total += d;
            }
            char line[96];
            std::snprintf(line, sizeof line, "\nCluster %lld\t%d\t\t%f",
                          static_cast<long long>(cluster), size, total / size);
            text += line;
        }
        return text;
    }

    void End() {
        component.reset();
        EXPECT_EQ(control().userObjects(), baseline) << "left behind";
    }

    const Database database;
    TestHost host;
    std::string dsn;
    std::unique_ptr<sim::SimDatabase> db;
    std::unique_ptr<TestComponent> component;
    std::vector<sim::DbObject> baseline;
};

}  // namespace

class BuildTwostep : public ::testing::TestWithParam<Database> {
protected:
    void SetUp() override { build = std::make_unique<TwostepBuild>(GetParam()); }
    std::unique_ptr<TwostepBuild> build;
};

INSTANTIATE_TEST_SUITE_P(Databases, BuildTwostep, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

// From records and from SQL: the centres are the groups' means and "modelFile" is the PMML with
// a Cluster per centre and its size; nothing temporary is left.
TEST_P(BuildTwostep, TrainsTheGroupsOnBothRoads) {
    TwostepBuild& b = *build;
    for (const bool fromSql : {false, true}) {
        SCOPED_TRACE(fromSql ? "from SQL" : "from records");
        ASSERT_EQ(b.Build(b.BaseSettings().setBool("replaceExisting", true), fromSql).result, 0u)
            << describe(b.Collected()) << describe(b.component->statusDetails());
        EXPECT_TRUE(b.Collected().empty()) << describe(b.Collected());
        const auto centres = b.Centres();
        ASSERT_EQ(centres.size(), 2u);
        std::vector<std::vector<double>> found;
        for (const auto& [cluster, centre] : centres)
            found.push_back(centre);
        std::sort(found.begin(), found.end());
        const std::vector<std::vector<double>> means = {GroupMean(0), GroupMean(1)};
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t j = 0; j < 2; ++j)
                EXPECT_NEAR(found[c][j], means[c][j], 1e-12);

        const std::string file = b.host.fileText("modelFile");
        EXPECT_NE(file.find("<ClusteringModel"), std::string::npos) << file;
        for (const auto& [cluster, centre] : centres) {
            const std::string size = centre[0] < 10 ? "3" : "5";
            EXPECT_NE(
                file.find("<Cluster id=\"" + std::to_string(cluster) + "\" size=\"" + size + "\">"),
                std::string::npos)
                << file;
        }
        b.End();
    }
}

// The call's parameters by kind and settings: k or maxk by the method, the distance name-quoted
// also when empty, statistics raw on Corvane (128 and none on Lomba), the seed by
// "replicateResult"; the output table passed on Corvane only but dropped on both.
TEST_P(BuildTwostep, CallParametersFollowTheKind) {
    TwostepBuild& b = *build;
    const bool lomba = b.lomba();
    struct Case {
        const char* what;
        Settings settings;
        std::string statistics;         // the setting
        std::vector<std::string> tail;  // after id
        std::string seed;
    };
    const Case cases[] = {
        {"given number, fixed seed whatever randomSeed",
         b.BaseSettings().set("randomSeed", "77"),
         "",
         {"distance=\"euclidean\"", "k=2"},
         "randseed=12345"},
        {"empty method, replicated, statistics",
         b.BaseSettings()
             .set("selectClusterNumberMethod", "")
             .set("distanceMeasure", "")
             .setBool("replicateResult", true)
             .set("randomSeed", "77"),
         "all",
         {"distance=\"\"", "maxk=5"},
         "randseed=77"},
        {"another method",
         b.BaseSettings().set("selectClusterNumberMethod", "auto"),
         "none",
         {"distance=\"euclidean\"", "maxk=5"},
         "randseed=12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result built = b.Build(
            Settings(c.settings).set("statistics", c.statistics).setBool("replaceExisting", true),
            false);
        EXPECT_EQ(built.result, 0u) << describe(b.Collected());
        std::vector<std::string> expected = {lomba ? "TELM.TWOSTEP" : "crv..TWOSTEP",
                                             "model=\"ts\"", "intable=?"};
        if (!lomba)
            expected.push_back("outtable=?");
        expected.push_back("id=\"CUSTNO\"");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        if (!lomba)
            expected.push_back("statistics=" + c.statistics);
        expected.push_back(c.seed);
        EXPECT_EQ(b.Call(), expected);
        std::vector<Message> warnings;
        if (lomba && !c.statistics.empty())
            warnings.push_back(Message::warning(128, {""}));
        EXPECT_EQ(b.Collected(), warnings) << describe(b.Collected());

        // The output table: on Corvane the one passed; on Lomba a table no statement made.
        std::vector<std::string> drops, others;
        for (const auto& s : b.control().log())
            (s.sql.rfind("DROP TABLE ", 0) == 0 ? drops : others).push_back(s.sql);
        std::string outTable;
        for (const auto& s : b.control().log())
            for (const crvsim::Parameter& p : s.params)
                if (p.name == "outtable" && s.procedure.find("TWOSTEP") != std::string::npos)
                    outTable = p.value;
        if (lomba) {
            ASSERT_TRUE(outTable.empty());
            for (const std::string& drop : drops) {
                const std::string name = drop.substr(std::string("DROP TABLE ").size());
                bool elsewhere = false;
                for (const std::string& other : others)
                    elsewhere = elsewhere || other.find(name) != std::string::npos;
                if (!elsewhere)
                    outTable = name;
            }
            EXPECT_FALSE(outTable.empty()) << "no drop of a table never made";
        } else {
            EXPECT_NE(std::find(drops.begin(), drops.end(), "DROP TABLE " + outTable), drops.end())
                << outTable;
        }
        b.End();
    }
}

// A refused call: 106 collected, 100 live, result 1, no model; a call that warns: 119 and the
// build goes on; a cancel after the call: 12 and no model. Nothing is left after any.
TEST_P(BuildTwostep, ProcedureFailureWarningAndCancel) {
    TwostepBuild& b = *build;
    EXPECT_EQ(b.Build(b.BaseSettings().set("numClusters", "99"), false).result, 1u);
    EXPECT_EQ(b.Collected(), (std::vector<Message>{Message::error(106)}));
    const std::vector<Message> live = b.component->statusDetails();
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.back().code, 100);
    EXPECT_FALSE(b.control().modelExists("ts"));
    b.End();

    b.control().warnOn("TWOSTEP", "01000", 5, "few sub-clusters");
    EXPECT_EQ(b.Build(b.BaseSettings(), true).result, 0u);
    EXPECT_EQ(Codes(b.Collected()), std::vector<int>{119});
    EXPECT_TRUE(b.control().modelExists("ts"));
    b.End();
    b.control().clearRules();

    // From SQL the polls are after connecting and after the call.
    b.Prepare(b.BaseSettings().setBool("replaceExisting", true), true).cancelAtPoll(2);
    EXPECT_EQ(b.component->beginExecution().result, 12u);
    EXPECT_EQ(b.Call().size(), b.lomba() ? 7u : 9u);  // the call ran
    EXPECT_TRUE(b.Collected().empty()) << describe(b.Collected());
    EXPECT_FALSE(b.control().modelExists("ts"));
    b.End();
}

// A failing export writes the summary instead: on Corvane with a line per cluster from the
// output table; on Lomba, which keeps no output table, with the totals only and a warning naming
// the per-cluster query, and still result 0.
TEST_P(BuildTwostep, FailingExportFallsBackToTheSummary) {
    TwostepBuild& b = *build;
    b.control().failOn("export_pmml", "HY000", -5, "export failed");
    b.control().failOn("EXPORT_PMML", "HY000", -5, "export failed");
    ASSERT_EQ(b.Build(b.BaseSettings(), false).result, 0u) << describe(b.Collected());
    EXPECT_EQ(b.host.fileText("modelFile"), b.ExpectedSummary(!b.lomba()));
    std::vector<Message> all = b.component->statusDetails();
    const std::vector<Message> collected = b.Collected();
    all.insert(all.end(), collected.begin(), collected.end());
    bool named = false;
    for (const Message& m : all)
        named = named || (m.code == 116 && m.parameters.size() == 3 &&
                          m.parameters[2].find("AVG(DISTANCE)") != std::string::npos);
    EXPECT_EQ(named, b.lomba()) << describe(all);
    b.End();
}

// On the Corvane kind a package without a version of at least 3.0 is refused before anything
// is created: 124 ["3.0", version text], result 1; the input data model is kept.
TEST(BuildTwostepPackage, OlderPackagesAreRefusedBeforeAnythingIsCreated) {
    struct Case {
        const char* name;
        sim::SimVersion version;
        const char* text;
    };
    const Case cases[] = {
        {"V251", "2.5.1", "2.5.1"},
        {"NullVersion", sim::SimVersion::Null(), ""},
        {"NoVersion", sim::SimVersion::NoRow(), ""},
    };
    for (const Case& c : cases) {
        for (const bool fromSql : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromSql ? " from SQL" : " from records"));
            TwostepBuild b({c.name, sim::Kind::Corvane, c.version});
            EXPECT_EQ(b.Build(b.BaseSettings().setBool("replaceExisting", true), fromSql).result,
                      1u);
            EXPECT_EQ(b.Collected(), (std::vector<Message>{Message::error(124, {"3.0", c.text})}))
                << describe(b.Collected());
            for (const auto& s : b.control().log())
                EXPECT_EQ(s.sql.rfind("select version", 0), 0u) << s.sql;
            EXPECT_TRUE(b.host.container("builderInputDataModel").has_value());
            EXPECT_FALSE(b.host.container("modelFile").has_value());
            b.End();
        }
    }
}
