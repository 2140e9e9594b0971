// The GLM builder through the exports against the simulator: the model built
// from records and from SQL against the tests' own fit, the printed model,
// the glm call by the settings, the weight field, failures and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "glm_fixture.h"

namespace {

using buildtest::Database;
using buildtest::kCorvane;
using buildtest::kLomba;
using testhost::Result;
using testhost::Settings;

// Each test runs once per database kind and builds a model named "gm", often several times.
// Settings start from GlmSettings, are changed by the test and go through FromRecords or FromSql,
// which use Make to put a fresh component in place before they feed and start it. The outcome is
// read back from the catalogue tables, the logged glm call and the messages. The database lasts
// for the whole test but a component for one build, so messages start anew with each build while
// the log, the model and the GSRC table carry over.
class GlmBuild : public buildtest::BuildTest, public ::testing::WithParamInterface<Database> {
protected:
    void SetUp() override { Open(GetParam()); }
    bool Lomba() const { return GetParam().kind == sim::Kind::Lomba; }

    // tol and eps are exponents of ten: -12 reaches the call as 1e-12. replaceExisting is on
    // because some tests build "gm" more than once in the same database.
    Settings GlmSettings() const {
        return Settings()
            .set("tableName", "gm")
            .set("IDField", "ID")
            .set("TargetField", "C")
            .list("InputFieldList", {"X", "S"})
            .setBool("moveDatatoConnection", true)
            .setBool("replaceExisting", true)
            .set("dist_family", "poisson")
            .set("link_func", "log")
            .setInt("tol", -12)
            .setInt("eps", -10)
            .setInt("maxit", 50)
            .setBool("intercept", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", dsn())
                                        .set("userName", buildtest::kUser)
                                        .set("password", buildtest::kPassword));
    }

    // Replaces the component, so records, messages or a cancel point set on the former one are
    // gone; whatever a test sets on the component has to come after this call. That includes the
    // password, which is stored again here. A failing ASSERT leaves this method alone, not the
    // test that called it.
    void Make(const Settings& settings, const testhost::DataModel& model) {
        component = std::make_unique<testhost::TestComponent>(host);
        component->setPassword(buildtest::kPasswordKey, buildtest::kPassword);
        component->setParameters(settings);
        component->setInputDataModel(model);
        ASSERT_EQ(component->create("glmbuilder").result, 0u);
        ASSERT_EQ(component->configure().result, 0u);
    }
    Result FromRecords(const Settings& settings,
                       const testhost::DataModel& model = glmtest::GlmDataModel()) {
        Make(settings, model);
        component->setRecords(glmtest::GlmRows());
        return component->beginExecution();
    }
    // Takes the settings by value because it switches moveDatatoConnection off, which must not
    // reach the caller's copy. Without an input it reads the usual GSRC source.
    Result FromSql(Settings settings, const testhost::DataModel& model = glmtest::GlmDataModel(),
                   std::optional<testhost::SqlGeneration> input = std::nullopt) {
        // GSRC is made once per database, since tests call this in a loop. Listing it in own keeps
        // the teardown from counting it as left behind.
        if (!control().exists("GSRC")) {
            glmtest::CreateGlmSource(control());
            own.push_back("GSRC");
        }
        settings.setBool("moveDatatoConnection", false);
        Make(settings, model);
        component->setInputSqlGeneration(
            input.value_or(glmtest::GlmSourceSql(dsn(), buildtest::kUser)));
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(component->getSQLGeneration().result, 0u);
        return component->beginExecution();
    }

    // Finds the term table through the catalogue by the end of its name and maps each term to its
    // coefficient. The underscores in the pattern are escaped because LIKE reads a bare one as any
    // single character. Without a model the map is empty.
    std::map<std::string, double> StoredTerms() {
        std::map<std::string, double> out;
        for (const sim::Row& row : control().query(
                 "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = 'gm' AND TABLENAME "
                 "LIKE '%\\_GLM\\_TERMS' ESCAPE '\\'")) {
            for (const sim::Row& term :
                 control().query("SELECT TERM, COEFFICIENT FROM \"" + *row[0] + "\"")) {
                out[*term[0]] = std::strtod(term[1]->c_str(), nullptr);
            }
        }
        return out;
    }
    // The pattern ends with _GLM, so the _GLM_TERMS table does not match. The first row found is
    // returned. NAN stands for no row and makes Near fail, because a comparison with NaN is false.
    double StoredInfo(const std::string& column) {
        for (const sim::Row& row : control().query(
                 "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = 'gm' AND TABLENAME "
                 "LIKE '%\\_GLM' ESCAPE '\\'")) {
            for (const sim::Row& info :
                 control().query("SELECT " + column + " FROM \"" + *row[0] + "\"")) {
                return std::strtod(info[0]->c_str(), nullptr);
            }
        }
        return NAN;
    }
    // Equal sizes plus a lookup of each expected term show that both sides hold the same terms.
    // Near allows 1e-8, scaled up for expected values above 1 in size: for 250 the difference may
    // be 2.5e-6.
    void ExpectFit(const std::map<std::string, double>& expected) {
        const auto stored = StoredTerms();
        ASSERT_EQ(stored.size(), expected.size());
        for (const auto& [term, value] : expected) {
            ASSERT_TRUE(stored.count(term)) << term;
            EXPECT_TRUE(buildtest::Near(value, stored.at(term))) << term;
        }
    }
    // The parameters of the logged glm call, by name and raw value.
    std::vector<std::pair<std::string, std::string>> GlmCall() {
        // Returns the first glm call in the log, so a test that builds repeatedly has to clear the
        // log before each build. With no call the list is empty, which callers check before they
        // index it.
        for (const auto& statement : control().log()) {
            if (statement.procedure == "crv..glm" || statement.procedure == "TELM.GLM") {
                std::vector<std::pair<std::string, std::string>> out;
                for (const auto& p : statement.params) {
                    out.emplace_back(p.name, p.value);
                }
                return out;
            }
        }
        return {};
    }
    long LiveCount(int code) const {
        const std::vector<int> codes = LiveCodes();
        return std::count(codes.begin(), codes.end(), code);
    }
    // Returns code and parameters of each collected message, errors included, as the type is not
    // looked at. Callers pick out the codes they want.
    std::vector<std::pair<int, std::vector<std::string>>> Warnings() {
        std::vector<std::pair<int, std::vector<std::string>>> out;
        for (const testhost::Message& m : Collected()) {
            out.emplace_back(m.code, m.parameters);
        }
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, GlmBuild, ::testing::Values(kCorvane, kLomba),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(GlmBuild, BuiltFromRecordsAndFromSqlAsTheReferenceFitWithItsPrintedModel) {
    const auto expected = glmtest::ReferencePoisson(false);
    // The SQL pass replaces the model of the records pass in the same database, so both are held
    // against the same reference.
    for (const bool sql : {false, true}) {
        SCOPED_TRACE(sql ? "SQL" : "records");
        const Result built = sql ? FromSql(GlmSettings()) : FromRecords(GlmSettings());
        ASSERT_EQ(built.result, 0u) << testhost::describe(component->getMessages().messages);
        ExpectFit(expected);
        // The printed model: header rows, then a row per term with its coefficient.
        std::istringstream text(host.fileText("modelFile"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[0], "family\tpoisson");
        EXPECT_EQ(lines[1], "link\tlog");
        // Rows 0 to 4 are the header, so rows 5 to 8 hold four terms. A row is split at its first
        // tab: X, a tab and 0.25 give the term X and the number 0.25.
        for (std::size_t i = 5; i < lines.size(); ++i) {
            const std::string term = lines[i].substr(0, lines[i].find('\t'));
            ASSERT_TRUE(expected.count(term)) << lines[i];
            EXPECT_TRUE(
                buildtest::Near(expected.at(term),
                                std::strtod(lines[i].c_str() + lines[i].find('\t') + 1, nullptr)));
        }
        const auto prints = StatementsWith(Lomba() ? "TELM.PRINT_MODEL" : "crv..print_glm");
        // The log is not cleared between the passes, so the second one sees both print calls.
        EXPECT_EQ(prints.size(), sql ? 2u : 1u);
    }
}

// Integer object weights are read as integers, on both input roads (Corvane:
// the Lomba package takes none).
TEST_P(GlmBuild, IntegerObjectWeightsWeighTheFit) {
    if (Lomba()) {
        GTEST_SKIP() << "the Lomba package takes no object weights";
    }
    const auto expected = glmtest::ReferencePoisson(true);
    for (const bool sql : {false, true}) {
        SCOPED_TRACE(sql ? "SQL" : "records");
        Settings settings = GlmSettings().set("ObjectWeightField", "W");
        const Result built = sql ? FromSql(settings) : FromRecords(settings);
        ASSERT_EQ(built.result, 0u) << testhost::describe(component->getMessages().messages);
        ExpectFit(expected);
        // The deviance sums the weights themselves, not only their ratios.
        double deviance = 0.0;
        // Poisson deviance, weighted per record: w = 3, y = 4 and mu = 2 add 2 * 3 * (4 * ln 2 -
        // 2), about 4.64. Doubling all weights would keep the coefficients but double this sum,
        // which ExpectFit could not notice. The counts have to be above zero, since 0 * log(0) is
        // NaN.
        for (const glmtest::Record& r : glmtest::Records()) {
            const double mu = glmtest::PredictPoisson(expected, r.x, r.s);
            const double y = static_cast<double>(r.c);
            deviance += 2.0 * static_cast<double>(r.w) * (y * std::log(y / mu) - (y - mu));
        }
        EXPECT_TRUE(buildtest::Near(deviance, StoredInfo("DEVIANCE")));
    }
}

TEST_P(GlmBuild, CallFollowsTheSettings) {
    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        Params tail;  // family onwards
        std::vector<int> warnings;
        // These match the tol and eps of GlmSettings, so a case names them just when it changes
        // them.
        std::string tol = "1e-12";
        std::string eps = "1e-10";
    };
    const std::vector<Case> cases = {
        {"poissonValueAbsent",
         [](Settings&) {},
         {{"family", "poisson"}, {"family_param", "0"}, {"link", "log"}},
         {}},
        {"poissonValue",
         [](Settings& s) {
             // "given" passes dist_poi_bin_param_value on as it stands; the case before has
             // neither setting and gets 0.
             s.set("dist_poi_bin_param_specify_type", "given")
                 .setInt("dist_poi_bin_param_value", 3);
         },
         {{"family", "poisson"}, {"family_param", "3"}, {"link", "log"}},
         {}},
        {"binomialDefault",
         [](Settings& s) {
             // "default" becomes -1 for the binomial family. With no TrialsField the trials
             // parameter is still sent, as an empty name in quotes.
             s.set("dist_family", "binomial")
                 .set("dist_poi_bin_param_specify_type", "default")
                 .set("link_func", "logit");
         },
         {{"family", "binomial"}, {"family_param", "-1"}, {"trials", "\"\""}, {"link", "logit"}},
         {}},
        {"binomialQuasiTrials",
         [](Settings& s) {
             // "quasi" goes into family_param as a word, and the trials field is quoted like the
             // other column names.
             s.set("dist_family", "binomial")
                 .set("dist_poi_bin_param_specify_type", "quasi")
                 .set("TrialsField", "W")
                 .set("link_func", "probit");
         },
         {{"family", "binomial"},
          {"family_param", "quasi"},
          {"trials", "\"W\""},
          {"link", "probit"}},
         {}},
        {"familyLetterCase",
         [](Settings& s) { s.set("dist_family", "Poisson"); },
         {{"family", "Poisson"}, {"link", "log"}},
         {}},
        {"negativeBinomialPower",
         [](Settings& s) {
             // The power link is sent with a link_param even when link_params is not set, and it
             // is then 0.0.
             s.set("dist_family", "negativebinomial")
                 .setDouble("dist_nbin_params", 2.5)
                 .set("link_func", "power");
         },
         {{"family", "negativebinomial"},
          {"family_param", "2.5"},
          {"link", "power"},
          {"link_param", "0.0"}},
         {}},
        {"oddsPower",
         [](Settings& s) {
             // An empty family is passed on as it is and leaves family_param out of the call.
             s.set("dist_family", "").set("link_func", "oddspower").setDouble("link_params", 0.5);
         },
         {{"family", ""}, {"link", "oddspower"}, {"link_param", "0.5"}},
         {}},
        {"tolAndEpsAbsent",
         [](Settings& s) { s.remove("tol").remove("eps"); },
         {{"family", "poisson"}, {"family_param", "0"}, {"link", "log"}},
         {},
         "1e0",
         "1e0"},
        {"interaction",
         [](Settings& s) {
             s.settingsList(
                 "interaction",
                 {Settings().list("Fields", {"X", "S"}).intList("NestingLevels", {0, 0})});
         },
         {{"family", "poisson"},
          {"family_param", "0"},
          {"link", "log"},
          {"interaction", "\"X\"*\"S\""}},
         {}},
        {"interactionUnusable",
         [](Settings& s) {
             // The interaction is left out of the call, and the build collects 122 in its place.
             s.settingsList(
                 "interaction",
                 {Settings().list("Fields", {"X", "x"}).intList("NestingLevels", {0, 0})});
         },
         {{"family", "poisson"}, {"family_param", "0"}, {"link", "log"}},
         {122}},
        {"interactionNestsReal",
         [](Settings& s) {
             // Level 1 nests X, a continuous field, in S. The interaction is left out of the call,
             // and 123 names it as "S"("X").
             s.settingsList(
                 "interaction",
                 {Settings().list("Fields", {"S", "X"}).intList("NestingLevels", {0, 1})});
         },
         {{"family", "poisson"}, {"family_param", "0"}, {"link", "log"}},
         {123}},
        {"interactionEmptyList",
         [](Settings& s) { s.settingsList("interaction", {}); },
         {{"family", "poisson"}, {"family_param", "0"}, {"link", "log"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GlmCall returns the first call logged, so without this each case would be compared with
        // the call of the first one.
        control().clearLog();
        Settings settings = GlmSettings();
        c.change(settings);
        // The result is not looked at, because the call is what counts. In familyLetterCase the
        // build even fails: "Poisson" with a capital is refused with 106, as
        // FailuresReportTheirCodes checks, yet its call is logged.
        FromRecords(settings);
        const Params call = GlmCall();
        ASSERT_FALSE(call.empty());
        // The order counts, as the vectors are compared element by element. The value of intable
        // is taken from the call itself, so for that parameter just its name and place are
        // checked.
        Params expected = {
            {"intable", call.at(0).second},
            {"id", "\"ID\""},
            {"model", "\"gm\""},
            {"target", "\"C\""},
            {"incolumn", Lomba()
                             ? "\"ID\":nom:id;\"C\":cont:target;\"X\":cont:input;\"S\":nom:input"
                             : "\"ID\":nom;\"C\":cont;\"X\":cont;\"S\":nom"},
            {"coldefrole", "ignore"},
            {"tol", c.tol},
        };
        if (!Lomba()) {
            expected.emplace_back("eps", c.eps);
        }
        expected.emplace_back("maxit", "50");
        expected.emplace_back("intercept", "TRUE");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(call, expected);

        std::vector<int> warnings = c.warnings;
        if (Lomba()) {
            // On Lomba each case also collects 127, ahead of a warning about an interaction.
            warnings.insert(warnings.begin(), 127);
        }
        std::vector<int> codes;
        for (const auto& [code, parameters] : Warnings()) {
            if (code == 122 || code == 123 || code == 127) {
                codes.push_back(code);
                // 123 names the nesting it rejects; 122 and 127 carry a single empty string.
                EXPECT_EQ(
                    parameters,
                    (std::vector<std::string>{code == 123 ? std::string("\"S\"(\"X\")") : ""}));
            }
        }
        EXPECT_EQ(codes, warnings);
    }
}

// The incolumn value of the columns ID (nominal), Y (continuous), X1
// (nominal) and the weight W (continuous), and warning 132 on Lomba.
TEST_P(GlmBuild, WeightColumnInTheColumnSpec) {
    const testhost::DataModel model = testhost::DataModel()
                                          .field("ID", "integer", "nominal")
                                          .field("Y", "real", "continuous")
                                          .field("X1", "string", "nominal")
                                          .field("W", "real", "continuous");
    // Make is called directly because FromRecords would hand over the rows of glmtest, which
    // belong to another data model.
    Make(GlmSettings()
             .set("TargetField", "Y")
             .list("InputFieldList", {"X1"})
             .set("ObjectWeightField", "W")
             .set("dist_family", "gaussian")
             .set("link_func", "identity"),
         model);
    component->setRecords({{testhost::FieldValue::integer(1), 1.0, std::string("p"), 1.0},
                           {testhost::FieldValue::integer(2), 2.5, std::string("q"), 2.0},
                           {testhost::FieldValue::integer(3), 2.0, std::string("p"), 1.0}});
    component->beginExecution();
    const auto call = GlmCall();
    // incolumn is the fifth parameter, after intable, id, model and target. The check keeps
    // call[4] in range.
    ASSERT_GE(call.size(), 5u);
    // Corvane gives W the role objweight. Lomba lists it as a plain input, and the build collects
    // 132.
    EXPECT_EQ(call[4].second,
              Lomba() ? "\"ID\":nom:id;\"Y\":cont:target;\"X1\":nom:input;\"W\":cont:input"
                      : "\"ID\":nom;\"Y\":cont;\"X1\":nom;\"W\":cont:objweight");
    std::vector<int> codes;
    for (const auto& [code, parameters] : Warnings()) {
        if (code == 132) {
            codes.push_back(code);
            EXPECT_EQ(parameters, std::vector<std::string>{""});
        }
    }
    EXPECT_EQ(codes, Lomba() ? std::vector<int>{132} : std::vector<int>{});
}

// Bad input: each refused with its message, nothing left.
TEST_P(GlmBuild, FailuresReportTheirCodes) {
    // The first entry of codes also decides whether a live 100 is expected. An empty parameter
    // means that the parameters of the first error are not compared.
    struct Case {
        const char* name;
        bool sql;
        std::function<void(Settings&)> change;
        std::vector<int> codes;  // collected errors, in order
        std::string parameter;   // of the first, when it has one
        std::optional<testhost::SqlGeneration> input = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"weightAbsent",
         false,
         [](Settings& s) { s.set("ObjectWeightField", "NOPE"); },
         {112},
         "NOPE"},
        {"weightAbsentSql",
         true,
         [](Settings& s) { s.set("ObjectWeightField", "NOPE"); },
         {112},
         "NOPE"},
        {"weightText", false, [](Settings& s) { s.set("ObjectWeightField", "S"); }, {112}, "S"},
        {"weightUnbound",
         true,
         [](Settings& s) { s.set("ObjectWeightField", "W"); },
         {112},
         "W",
         testhost::SqlGeneration()
             .properties("", buildtest::kUser, buildtest::kPasswordKey)
             .sql("SELECT g_id, g_x, g_s, g_c FROM GSRC")
             .binding("ID", "g_id")
             .binding("X", "g_x")
             .binding("S", "g_s")
             .binding("C", "g_c")},
        {"weightListedTwice",
         false,
         [](Settings& s) {
             // The weight is an input as well here, and the database refuses the preparation of
             // the data: 103 when records are uploaded, 104 in the same case over SQL.
             s.set("ObjectWeightField", "W").list("InputFieldList", {"X", "W"});
         },
         {103},
         ""},
        {"weightListedTwiceSql",
         true,
         [](Settings& s) {
             s.set("ObjectWeightField", "W").list("InputFieldList", {"X", "W"});
         },
         {104},
         ""},
        {"unknownFamily", false, [](Settings& s) { s.set("dist_family", "Poisson"); }, {106}, ""},
        {"maxitZero", true, [](Settings& s) { s.setInt("maxit", 0); }, {106}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = GlmSettings();
        c.change(settings);
        std::optional<testhost::SqlGeneration> input = c.input;
        if (input) {
            // The case table leaves the data source blank. It is filled in on a copy, as the cases
            // are const.
            input = testhost::SqlGeneration(*input).properties(dsn(), buildtest::kUser,
                                                               buildtest::kPasswordKey);
        }
        const Result built =
            c.sql ? FromSql(settings, glmtest::GlmDataModel(), input) : FromRecords(settings);
        EXPECT_EQ(built.result, 1u);
        std::vector<int> errors;
        std::vector<std::string> first;
        for (const testhost::Message& m : Collected()) {
            // Type 3 is an error. Warnings can be collected next to it, such as 127 on Lomba, and
            // would upset the comparison with codes.
            if (m.type == 3) {
                if (errors.empty()) {
                    first = m.parameters;
                }
                errors.push_back(m.code);
            }
        }
        EXPECT_EQ(errors, c.codes);
        if (!c.parameter.empty()) {
            EXPECT_EQ(first, std::vector<std::string>{c.parameter});
        }
        // 103, 104 and 106 go with a statement the database refused, whose driver details are sent
        // live as 100. 112 concerns the weight field itself and has no live message. The count
        // covers this case alone because Make has put in a new component.
        const bool database = c.codes[0] == 103 || c.codes[0] == 104 || c.codes[0] == 106;
        EXPECT_EQ(LiveCount(100), database ? 1 : 0);
        EXPECT_FALSE(control().modelExists("gm"));
    }
}

TEST_P(GlmBuild, PrintFailureIsReadBackError) {
    // Printing follows the glm call, so the model has been built by the time this is refused. The
    // failure is collected as 107, and the model has to be dropped again.
    control().failOn(Lomba() ? "TELM.PRINT_MODEL" : "crv..print_glm", "HY000", 7, "no print");
    EXPECT_EQ(FromRecords(GlmSettings()).result, 1u);
    std::vector<int> errors;
    for (const testhost::Message& m : Collected()) {
        if (m.type == 3) {
            errors.push_back(m.code);
        }
    }
    EXPECT_EQ(errors, std::vector<int>{107});
    EXPECT_EQ(LiveCount(100), 1);
    EXPECT_FALSE(control().modelExists("gm"));  // a failed build keeps no model
}

TEST_P(GlmBuild, MaxitReachedWarnsAndBuilds) {
    EXPECT_EQ(FromRecords(GlmSettings().setInt("maxit", 1)).result, 0u);
    std::vector<int> codes;
    for (const auto& [code, parameters] : Warnings()) {
        codes.push_back(code);
    }
    // Searched for and not compared whole, since other warnings can stand beside it, such as 127
    // on Lomba.
    EXPECT_NE(std::find(codes.begin(), codes.end(), 119), codes.end());
    EXPECT_TRUE(control().modelExists("gm"));
}

TEST_P(GlmBuild, CancelAfterGlmLeavesNoModel) {
    // SQL input: the polls are after connecting and after glm.
    if (!control().exists("GSRC")) {
        glmtest::CreateGlmSource(control());
        own.push_back("GSRC");
    }
    Settings settings = GlmSettings().setBool("moveDatatoConnection", false);
    // FromSql does not fit here: it makes the component and starts the build in one go, which
    // leaves no moment to set the cancel point on the new component.
    Make(settings, glmtest::GlmDataModel());
    component->setInputSqlGeneration(glmtest::GlmSourceSql(dsn(), buildtest::kUser));
    ASSERT_EQ(component->getSQLGeneration().result, 0u);
    component->cancelAtPoll(2);
    EXPECT_EQ(component->beginExecution().result, 12u);
    // One logged call shows that the cancel came after the procedure, so the model is missing
    // below because it was dropped, not because it was never built.
    EXPECT_EQ(Calls(Lomba() ? "TELM.GLM" : "crv..glm").size(), 1u);
    EXPECT_FALSE(control().modelExists("gm"));
    EXPECT_FALSE(host.container("modelFile"));
}

}  // namespace
