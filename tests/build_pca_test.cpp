// Training a principal-components model through the exports: from uploaded
// records and from the input's SQL, on every package form and both kinds,
// with the stored components checked against the closed form of the two
// input columns; the call's parameters by the switches; the bad inputs.
#include <string>
#include <vector>

#include "build_fixture.h"
#include "pca_reference.h"

namespace buildtest {
namespace {

const Database kCorvaneNull{"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()};

std::vector<std::string> ParameterNames(const crvsim::control::LoggedStatement& call) {
    std::vector<std::string> names;
    for (const crvsim::Parameter& p : call.params) {
        names.push_back(p.name);
    }
    return names;
}

std::string ParameterValue(const crvsim::control::LoggedStatement& call, const std::string& name) {
    for (const crvsim::Parameter& p : call.params) {
        if (p.name == name) {
            return p.value;
        }
    }
    return "<absent>";
}

class PcaBuild : public BuildTest {
protected:
    static constexpr const char* kPcaModel = "pcam";

    Settings PcaSettings() const {
        return Settings()
            .set("tableName", kPcaModel)
            .set("IDField", "ID")
            .list("InputFieldList", {"A", "B"})
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", db->dsn())
                                        .set("userName", kUser)
                                        .set("password", kPassword));
    }

    Result Build(Settings settings, bool fromSql) {
        if (fromSql) {
            CreateSource();
            settings.setBool("moveDatatoConnection", false);
        }
        component->setParameters(settings);
        component->setInputDataModel(BaseDataModel());
        EXPECT_EQ(component->create("pcabuilder").result, 0u);
        EXPECT_EQ(component->configure().result, 0u);
        if (fromSql) {
            component->setInputSqlGeneration(SourceSql());
            EXPECT_EQ(component->getSQLGeneration().result, 0u);
        } else {
            component->setRecords(Records());
        }
        return component->beginExecution();
    }

    // The model's table whose name ends in `suffix`.
    std::string ModelTable(const std::string& suffix) {
        for (const sim::Row& row :
             control().query(std::string("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE "
                                         "MODELNAME = '") +
                             kPcaModel + "'")) {
            if (row[0]->ends_with(suffix)) {
                return *row[0];
            }
        }
        return "<none>";
    }

    // The stored model is the closed form of the samples' A and B.
    void ExpectComponents(bool center, bool scale) {
        std::vector<double> a, b;
        for (const Sample& s : samples) {
            a.push_back(s.a);
            b.push_back(s.b);
        }
        const pcaref::TwoColumns ref = pcaref::Reference(a, b, center, scale);
        const auto components =
            control().query("SELECT EIGENVALUE FROM " + Quote(ModelTable("_PCA_COMPONENTS")) +
                            " ORDER BY COMPONENT");
        ASSERT_EQ(components.size(), 2u);
        const auto loadings =
            control().query("SELECT LOADING FROM " + Quote(ModelTable("_PCA_LOADINGS")) +
                            " ORDER BY COMPONENT, COLUMN_NAME");
        ASSERT_EQ(loadings.size(), 4u);
        for (int c = 0; c < 2; ++c) {
            EXPECT_TRUE(Near(ref.eigenvalue[c], std::strtod(components[c][0]->c_str(), nullptr)));
            for (int i = 0; i < 2; ++i) {
                EXPECT_TRUE(
                    Near(ref.loading[c][i], std::strtod(loadings[2 * c + i][0]->c_str(), nullptr)))
                    << "component " << c + 1 << " column " << i;
            }
        }
    }
};

enum class Input { Records, Sql };
struct TrainCase {
    const Database* database;
    Input input;
};

class PcaTrain : public PcaBuild, public ::testing::WithParamInterface<TrainCase> {};

TEST_P(PcaTrain, StoresTheComponentsOfItsInput) {
    const TrainCase& c = GetParam();
    Open(*c.database);
    const Result result = Build(PcaSettings().setBool("centerData", true), c.input == Input::Sql);
    ASSERT_EQ(result.result, 0u) << testhost::describe(Collected());
    EXPECT_TRUE(Collected().empty());
    EXPECT_EQ(host.fileText("builderInputDataModel"), BaseDataModel().xml());
    ExpectComponents(true, false);
    EXPECT_EQ(control().query(std::string("SELECT ALGORITHM FROM CRV_MODELS WHERE MODELNAME = '") +
                              kPcaModel + "'"),
              (std::vector<sim::Row>{{"PCA"}}));

    // The same parameters on every package form; the kind picks the prefix.
    const auto calls = Calls("PCA");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].procedure, c.database->kind == sim::Kind::Lomba ? "TELM.PCA" : "crv..PCA");
    EXPECT_EQ(ParameterNames(calls[0]),
              (std::vector<std::string>{"model", "intable", "id", "centerData", "scaleData",
                                        "forceEigensolve"}));
    EXPECT_EQ(ParameterValue(calls[0], "model"), "\"pcam\"");
    EXPECT_EQ(ParameterValue(calls[0], "id"), "\"ID\"");
}

INSTANTIATE_TEST_SUITE_P(
    Builds, PcaTrain,
    ::testing::Values(TrainCase{&kCorvane, Input::Records}, TrainCase{&kCorvane, Input::Sql},
                      TrainCase{&kCorvaneOld, Input::Records}, TrainCase{&kCorvaneNull, Input::Sql},
                      TrainCase{&kLomba, Input::Records}, TrainCase{&kLomba, Input::Sql}),
    [](const ::testing::TestParamInfo<TrainCase>& info) {
        return std::string(info.param.database->name) +
               (info.param.input == Input::Records ? "Records" : "Sql");
    });

// The three switches as "TRUE"/"FALSE" ("FALSE" when absent), and the stored
// model is the one they ask for, with either solver.
TEST_F(PcaBuild, SwitchesReachTheCall) {
    struct Case {
        const char* what;
        std::vector<const char*> set;     // the switches set to true
        std::vector<std::string> values;  // centerData, scaleData, forceEigensolve
    };
    const Case cases[] = {
        {"absent", {}, {"FALSE", "FALSE", "FALSE"}},
        {"scaled only", {"scaleData"}, {"FALSE", "TRUE", "FALSE"}},
        {"eigensolve only", {"forceEigensolve"}, {"FALSE", "FALSE", "TRUE"}},
        {"all", {"centerData", "scaleData", "forceEigensolve"}, {"TRUE", "TRUE", "TRUE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(kCorvane);
        Settings settings = PcaSettings();
        for (const char* name : c.set) {
            settings.setBool(name, true);
        }
        ASSERT_EQ(Build(settings, false).result, 0u) << testhost::describe(Collected());
        const auto calls = Calls("PCA");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ((std::vector<std::string>{ParameterValue(calls[0], "centerData"),
                                            ParameterValue(calls[0], "scaleData"),
                                            ParameterValue(calls[0], "forceEigensolve")}),
                  c.values);
        ExpectComponents(c.values[0] == "TRUE", c.values[1] == "TRUE");
        TearDown();
        db.reset();
    }
}

// A target field is one more input column (the target check is skipped, but
// it must name an input field).
TEST_F(PcaBuild, TargetFieldJoinsTheInputs) {
    Open(kLomba);
    ASSERT_EQ(Build(PcaSettings().set("TargetField", "Y"), false).result, 0u)
        << testhost::describe(Collected());
    EXPECT_EQ(control().query("SELECT COLUMN_NAME FROM " + Quote(ModelTable("_PCA_COLUMNS")) +
                              " ORDER BY SEQ"),
              (std::vector<sim::Row>{{"Y"}, {"A"}, {"B"}}));
}

// The frame's checks come first and create nothing; the procedure's
// refusals are 106 (collected) then 100 with its state (live). Nothing
// temporary is left (the fixture checks) and no model is kept.
TEST_F(PcaBuild, BadInputsAreRefused) {
    struct Case {
        const char* what;
        const char* key;  // the setting changed, with its new value
        std::vector<std::string> value;
        bool modelFirst;    // a model of that name exists already
        int collected;      // the collected error
        std::string state;  // of the live 100; empty: none
        bool calledProcedure;
    };
    const Case cases[] = {
        {"ID field missing", "IDField", {"NOPE"}, false, 110, "", false},
        {"target missing", "TargetField", {"NOPE"}, false, 111, "", false},
        {"input field missing", "InputFieldList", {"A", "NOPE"}, false, 112, "", false},
        {"text input", "InputFieldList", {"A", "S"}, false, 106, "22018", true},
        {"empty model name", "tableName", {""}, false, 106, "22023", true},
        {"model exists", "IDField", {"ID"}, true, 106, "42S01", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        db.reset();
        Open(kCorvane);
        Settings settings = PcaSettings();
        if (std::string(c.key) == "InputFieldList") {
            settings.list(c.key, c.value);
        } else {
            settings.set(c.key, c.value[0]);
        }
        if (c.modelFirst) {
            ASSERT_EQ(Build(PcaSettings(), false).result, 0u);
            component = std::make_unique<TestComponent>(host);
            control().clearLog();
        }
        control().clearLog();
        EXPECT_EQ(Build(settings, false).result, 1u);
        const std::vector<Message> collected = Collected();
        ASSERT_FALSE(collected.empty());
        EXPECT_EQ(collected[0].code, c.collected) << testhost::describe(collected);
        const std::vector<Message> live = component->statusDetails();
        if (c.state.empty()) {
            EXPECT_TRUE(live.empty()) << testhost::describe(live);
        } else {
            ASSERT_EQ(LiveCodes(), std::vector<int>{100});
            EXPECT_EQ(live[0].parameters.at(1), c.state);
        }
        EXPECT_EQ(Calls("PCA").size(), c.calledProcedure ? 1u : 0u);
        EXPECT_EQ(control().models().size(), c.modelFirst ? 1u : 0u);
    }
}

}  // namespace
}  // namespace buildtest
