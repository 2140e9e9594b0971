// Training a linear regression through the exports: from uploaded records and
// from the input's SQL, on both database kinds and package forms, with the
// coefficients the simulator stored checked against a least-squares fit.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "build_fixture.h"

namespace buildtest {
namespace {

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

enum class Input { Records, Sql };

struct TrainCase {
    const Database* database;
    Input input;
};

class TrainTest : public BuildTest, public ::testing::WithParamInterface<TrainCase> {};

TEST_P(TrainTest, StoresTheLeastSquaresFit) {
    const TrainCase& c = GetParam();
    Open(*c.database);
    const Result result =
        c.input == Input::Records ? BuildFromRecords(BaseSettings()) : BuildFromSql(BaseSettings());
    ASSERT_EQ(result.result, 0u) << testhost::describe(Collected());
    EXPECT_TRUE(Collected().empty());

    ExpectModelFits(samples);
    EXPECT_TRUE(control().modelExists(kModel));
    // The input data model went to the host unchanged.
    EXPECT_EQ(host.fileText("builderInputDataModel"), BaseDataModel().xml());

    const auto calls = Calls("LINEAR_REGRESSION");
    ASSERT_EQ(calls.size(), 1u);
    const bool old = c.database == &kCorvaneOld;
    EXPECT_EQ(calls[0].procedure, c.database->kind == sim::Kind::Lomba ? "TELM.LINEAR_REGRESSION"
                                                                       : "crv..LINEAR_REGRESSION");
    // No string column: no nominal list, the call begins with intable.
    EXPECT_EQ(ParameterNames(calls[0]),
              (std::vector<std::string>{"intable", "id", "target", "model",
                                        old ? "includeIntercept" : "intercept",
                                        "calculateDiagnostics", "useSVDSolver"}));
    EXPECT_EQ(ParameterValue(calls[0], "model"), "\"lrm\"");

    // Input from SQL is a view on the Corvane kind and a table filled
    // WITH DATA on the Lomba kind.
    if (c.input == Input::Sql) {
        const auto creates = StatementsWith("CREATE ");
        ASSERT_EQ(creates.size(), 1u);
        if (c.database->kind == sim::Kind::Lomba) {
            EXPECT_EQ(creates[0].rfind("CREATE TABLE ", 0), 0u) << creates[0];
            EXPECT_NE(creates[0].find(") WITH DATA"), std::string::npos) << creates[0];
            EXPECT_EQ(StatementsWith("DROP TABLE ").size(), 1u);
        } else {
            EXPECT_EQ(creates[0].rfind("CREATE VIEW ", 0), 0u) << creates[0];
            EXPECT_EQ(StatementsWith("DROP VIEW ").size(), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, TrainTest,
    ::testing::Values(TrainCase{&kCorvane, Input::Records}, TrainCase{&kCorvane, Input::Sql},
                      TrainCase{&kCorvaneOld, Input::Records}, TrainCase{&kCorvaneOld, Input::Sql},
                      TrainCase{&kLomba, Input::Records}, TrainCase{&kLomba, Input::Sql}),
    [](const ::testing::TestParamInfo<TrainCase>& info) {
        return std::string(info.param.database->name) +
               (info.param.input == Input::Records ? "Records" : "Sql");
    });

TEST_F(BuildTest, FitsWithoutInterceptWhenSwitchedOff) {
    Open(kCorvane);
    ASSERT_EQ(BuildFromRecords(BaseSettings().setBool("includeIntercept", false)).result, 0u);
    ExpectModelFits(samples, false);
}

// The parameters of the call, by the settings and the column types.
// Two builders on two threads train against one data file at once. Both
// calls are held back until both have arrived, and the first to run keeps its
// write lock a while, so the other starts while the lock is held and must
// wait for it; each ends with its own fit.
TEST_F(BuildTest, ConcurrentBuildsOnOneDataFileEachStoreTheirOwnFit) {
    Open(kCorvane);
    sim::SimWhen call;
    call.match = crvsim::control::Match::Procedure;
    control().delay("LINEAR_REGRESSION", std::chrono::milliseconds(300), call);
    sim::SimWhen held = call;
    held.afterRun = true;
    held.times = 1;
    control().delay("LINEAR_REGRESSION", std::chrono::milliseconds(300), held);

    std::vector<Sample> other = Samples(30);
    for (Sample& s : other) {
        s.y = 10.0 - 0.5 * s.y;
    }
    std::vector<testhost::Row> otherRows;
    for (const Sample& s : other) {
        otherRows.push_back({testhost::FieldValue::integer(s.id), s.a, s.b, s.s,
                             testhost::FieldValue::integer(s.part), s.y});
    }
    Configure(BaseSettings());
    component->setRecords(Records());
    TestComponent second(host);
    second.setParameters(BaseSettings().set("tableName", "lrm2"));
    second.setInputDataModel(BaseDataModel());
    ASSERT_EQ(second.create("lineregressionbuilder").result, 0u);
    ASSERT_EQ(second.configure().result, 0u);
    second.setRecords(otherRows);

    Result secondResult;
    std::thread thread([&] { secondResult = second.beginExecution(); });
    const Result firstResult = component->beginExecution();
    thread.join();
    ASSERT_EQ(firstResult.result, 0u) << testhost::describe(Collected());
    ASSERT_EQ(secondResult.result, 0u) << testhost::describe(second.getMessages().messages);

    ExpectModelFits(samples);
    const StoredModel model = Stored("lrm2");
    ASSERT_TRUE(model.found);
    const std::vector<double> beta = ExpectedFit(other);
    ASSERT_EQ(model.coefficients.size(), 2u);
    EXPECT_TRUE(Near(beta[0], model.interceptValue));
    EXPECT_TRUE(Near(beta[1], model.coefficients[0].second));
    EXPECT_TRUE(Near(beta[2], model.coefficients[1].second));
}

struct CallCase {
    const char* name;
    const Database* database;
    std::vector<std::string> inputFields;
    bool stringId;  // the ID field is string-typed
    bool switchesSet;
    std::string nominal;  // the nominal list's parameter value, "<absent>" when left out
    std::vector<std::string>
        switches;  // includeIntercept/intercept, calculateDiagnostics, useSVDSolver
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

class CallTest : public BuildTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallTest, ComposesTheParameters) {
    const CallCase& c = GetParam();
    Open(*c.database);
    Settings settings = BaseSettings().list("InputFieldList", c.inputFields);
    settings.remove("includeIntercept");
    if (c.switchesSet) {
        settings.setBool("includeIntercept", true)
            .setBool("calculateDiagnostics", true)
            .setBool("useSVDSolver", true);
    }
    DataModel model = BaseDataModel();
    if (c.stringId) {
        model = DataModel()
                    .field(Field("ID", "string").values({"1", "10"}))
                    .field("A", "real")
                    .field("B", "real")
                    .field(Field("S", "string").values({"even", "odd"}))
                    .field("P", "integer")
                    .field("Y", "real");
    }
    Configure(settings, model);
    std::vector<testhost::Row> rows = Records();
    if (c.stringId) {
        for (testhost::Row& row : rows) {
            row[0] = testhost::FieldValue::text(std::to_string(row[0].asInteger()));
        }
    }
    component->setRecords(rows);
    EXPECT_EQ(component->beginExecution().result, 0u) << testhost::describe(Collected());

    const auto calls = Calls("LINEAR_REGRESSION");
    ASSERT_EQ(calls.size(), 1u);
    const bool old = c.database == &kCorvaneOld;
    const std::string nominalName = old ? "nominalCols" : "incolumn";
    EXPECT_EQ(ParameterValue(calls[0], nominalName), c.nominal);
    EXPECT_EQ(ParameterNames(calls[0]).front(), c.nominal == "<absent>" ? "intable" : nominalName);
    EXPECT_EQ(ParameterValue(calls[0], old ? "includeIntercept" : "intercept"), c.switches[0]);
    EXPECT_EQ(ParameterValue(calls[0], "calculateDiagnostics"), c.switches[1]);
    EXPECT_EQ(ParameterValue(calls[0], "useSVDSolver"), c.switches[2]);
    // The nominal column is named and left out of the fit.
    ExpectModelFits(samples, c.switchesSet);
}

const std::vector<std::string> kFalse3{"FALSE", "FALSE", "FALSE"};
const std::vector<std::string> kTrue3{"TRUE", "TRUE", "TRUE"};

INSTANTIATE_TEST_SUITE_P(
    Parameters, CallTest,
    ::testing::Values(
        CallCase{"NoStringColumnSwitchesAbsent",
                 &kCorvane,
                 {"A", "B"},
                 false,
                 false,
                 "<absent>",
                 kFalse3},
        CallCase{"StringInputField", &kCorvane, {"A", "S", "B"}, false, true, "\"S\"", kTrue3},
        CallCase{
            "StringIdComesFirst", &kCorvane, {"A", "S", "B"}, true, false, "\"ID\";\"S\"", kFalse3},
        CallCase{"OldPackageNames", &kCorvaneOld, {"S", "A", "B"}, false, true, "\"S\"", kTrue3},
        CallCase{"LombaNames", &kLomba, {"S", "A", "B"}, true, false, "\"ID\";\"S\"", kFalse3}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace buildtest
