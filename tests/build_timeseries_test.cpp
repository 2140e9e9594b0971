// The time-series builder through the exports: the TIMESERIES call its
// settings compose, the input checks before anything is created, and the
// procedure's refusals as the host sees them.
#include <functional>
#include <string>
#include <vector>

#include "timeseries_fixture.h"

namespace tstest {
namespace {

// Settings of the call-text cases beyond the minimal build.
using Extra = std::function<void(Settings&)>;

// One row per rule on how settings turn into call text. The row's function edits the minimal
// settings, and its tail is the exact rest of the call, so a parameter that should be left out is
// tested by its absence.
struct CallCase {
    const char* name;
    sim::Kind kind;
    Extra extra;
    // The call after the target parameter.
    const char* tail;
};

// With every optional key absent: empty trend, seasonality and
// interpolation passed, period 0 with its empty unit, empty forecast times.
constexpr const char* kHead =
    "CALL crv..TIMESERIES('model=\"TSM\",intable=\"QX_\",time=\"T\",target=\"Y\"";

// Where the rows leave the algorithm unset, or give it a name such as "Arima" or "spectral" that
// is not passed on, trend and seasonality are written instead, unless they are "SD". With an
// algorithm in the call they are left out. The interpolation method is left out when it is exactly
// "linear"; "Linear" and an empty value are passed.
const CallCase kCallCases[] = {
    {"AbsentKeys", sim::Kind::Corvane, [](Settings&) {},
     ",trend=,seasonality=,interpolationmethod=,period=0.0,unit=,forecasttimes=')"},
    {"Lomba", sim::Kind::Lomba, [](Settings&) {},
     ",trend=,seasonality=,interpolationmethod=,period=0.0,unit=,forecasttimes=')"},
    {"ArimaBounds", sim::Kind::Corvane,
     [](Settings& s) {
         s.set("algorithmName", "arima").set("arimaSet", "SP");
         // The name beside each value picks the operator: "lesseq" gives p<=2 and "less" gives
         // SP<1, while "greater" and an empty name both give a plain equals sign, as in q=1 and
         // SD= with no value. The d pair, 0 with "lesseq", is expected to add nothing.
         s.set("pValue", "2").set("pName", "lesseq");
         s.set("dValue", "0").set("dName", "lesseq");
         s.set("qValue", "1").set("qName", "greater");
         s.set("spValue", "1").set("spName", "less");
         s.set("sdValue", "").set("sdName", "");
         s.set("sqValue", "2").set("sqName", "lesseq");
         s.set("trendName", "additive").set("interpolationMethod", "linear");
         // This value switches off the whole group of period, unit and forecast, so the tail can
         // end with the bounds.
         s.set("advancedSet", "SD");
     },
     ",algorithm=arima,p<=2,q=1,SP<1,SD=,SQ<=2')"},
    {"ArimaWithoutSet", sim::Kind::Corvane,
     [](Settings& s) {
         // The lower-case "sp" does not count as "SP", so the p value is ignored and no bound
         // appears.
         s.set("algorithmName", "arima").set("arimaSet", "sp").set("pValue", "2");
         s.set("trendName", "additive").set("seasonalityName", "additive");
         s.set("interpolationMethod", "linear").set("advancedSet", "SD");
     },
     ",algorithm=arima')"},
    {"TrendAndSeasonSD", sim::Kind::Corvane,
     [](Settings& s) {
         // With each group at its leave-out value nothing is added, and the call closes right
         // after the target.
         s.set("algorithmName", "").set("trendName", "SD").set("seasonalityName", "SD");
         s.set("interpolationMethod", "linear").set("advancedSet", "SD");
     },
     "')"},
    {"OtherAlgorithmTrendSeason", sim::Kind::Corvane,
     [](Settings& s) {
         s.set("algorithmName", "Arima").set("trendName", "damped");
         s.set("seasonalityName", "multiplicative").set("interpolationMethod", "Linear");
         s.set("advancedSet", "SD");
     },
     ",trend=damped,seasonality=multiplicative,interpolationmethod=Linear')"},
    {"PeriodMinusOne", sim::Kind::Corvane,
     [](Settings& s) {
         s.set("algorithmName", "seasonaltrenddecomposition").set("interpolationMethod", "linear");
         // A period of -1 drops the unit along with the period, even though a unit is set. The
         // forecast is decided separately and is still passed.
         s.setDouble("Period", -1.0).set("unitName", "day");
         s.set("useforecastMethod", "forecasthorizon").set("ParsedForecast", "40");
     },
     ",algorithm=seasonaltrenddecomposition,forecasthorizon=40')"},
    {"SpectralPassesNoAdvanced", sim::Kind::Corvane,
     [](Settings& s) {
         s.set("algorithmName", "spectralanalysis").set("interpolationMethod", "cubicspline");
         // Period, unit and forecast times are all set here and "advancedSet" is absent, yet none
         // of them is passed: this algorithm leaves the group out by itself.
         s.setDouble("Period", 12.0).set("unitName", "month");
         s.set("useforecastMethod", "forecasttimes").set("ParsedForFields", "25;26");
     },
     ",algorithm=spectralanalysis,interpolationmethod=cubicspline')"},
    {"EmptyHorizon", sim::Kind::Corvane,
     [](Settings& s) {
         s.set("algorithmName", "spectral").set("trendName", "SD").set("seasonalityName", "SD");
         s.set("interpolationMethod", "linear").setDouble("Period", 4.5).set("unitName", "week");
         // A chosen but empty horizon is left out entirely. That differs from the first row, where
         // no method is chosen and an empty "forecasttimes" is written.
         s.set("useforecastMethod", "forecasthorizon").set("ParsedForecast", "");
     },
     ",period=4.5,unit=week')"},
    {"ByRangeAndTimes", sim::Kind::Corvane,
     [](Settings& s) {
         s.set("ByField", "G").set("algorithmName", "arima").set("interpolationMethod", "linear");
         // Each end of the range stands alone: the empty upper end is dropped and from=3 remains.
         // The method "other" is treated as forecast times and takes its list from
         // "ParsedForFields".
         s.set("timeRange", "SP").set("ParsedForFrom", "3").set("ParsedForTo", "");
         s.setDouble("Period", 4.0).set("unitName", "quarter");
         s.set("useforecastMethod", "other").set("ParsedForFields", "21;22");
     },
     ",by=\"G\",algorithm=arima,from=3,period=4.0,unit=quarter,forecasttimes=21;22')"},
    {"RangeSD", sim::Kind::Corvane,
     [](Settings& s) {
         s.set("algorithmName", "arima").set("interpolationMethod", "linear");
         // Both ends are set but "SD" suppresses them. The next row leaves "timeRange" out, and
         // there both ends are passed.
         s.set("timeRange", "SD").set("ParsedForFrom", "3").set("ParsedForTo", "9");
         s.set("advancedSet", "SD");
     },
     ",algorithm=arima')"},
    {"RangeBothEnds", sim::Kind::Corvane,
     [](Settings& s) {
         s.set("algorithmName", "arima").set("interpolationMethod", "linear");
         s.set("ParsedForFrom", "3").set("ParsedForTo", "9").set("advancedSet", "SD");
     },
     ",algorithm=arima,from=3,to=9')"},
};

class CallText : public TimeseriesTest, public ::testing::WithParamInterface<CallCase> {};

// The call is answered by a rule, so its text alone is checked here.
TEST_P(CallText, ComposesTheCall) {
    const CallCase& c = GetParam();
    Open(c.kind);
    sim::SimWhen procedure;
    procedure.match = crvsim::control::Match::Procedure;
    // An empty result takes the place of running the procedure. Without it the rows with an empty
    // trend would fail, since the procedure refuses that value, as the refusal cases below show.
    control().answer("TIMESERIES", crvsim::ResultSet{}, procedure);
    Settings settings = BuilderSettings();
    c.extra(settings);
    const std::vector<Point> points = {{1, 1, 1.0}, {1, 2, 2.0}, {1, 3, 3.0}};
    ASSERT_EQ(Build(settings, points).result, 0u) << testhost::describe(lastMessages);
    // Comparing the whole list also proves that the procedure was called exactly once. The head is
    // the same for both kinds, so the Lomba row expects the crv.. prefix too.
    ASSERT_EQ(Calls(), std::vector<std::string>{std::string(kHead) + c.tail});
}

INSTANTIATE_TEST_SUITE_P(Settings, CallText, ::testing::ValuesIn(kCallCases),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             // The row name becomes part of the test name, so it may hold only
                             // letters, digits and underscores and must be unique within its
                             // table.
                             return std::string(info.param.name);
                         });

// Input checks of the column list: nothing is created and no call is made.
struct InputCase {
    const char* name;
    Extra extra;
    int code;
    const char* parameter;
};

// The code tells which role the bad column has: 111 for the target, 110 for the time and by
// fields, 112 for the input list. The message carries the name as it was set, so an empty setting
// gives an empty parameter.
const InputCase kInputCases[] = {
    {"EmptyTarget", [](Settings& s) { s.set("TargetField", ""); }, 111, ""},
    {"UnknownTarget", [](Settings& s) { s.set("TargetField", "Z"); }, 111, "Z"},
    {"UnknownTime", [](Settings& s) { s.set("TimeField", "Z"); }, 110, "Z"},
    {"EmptyTime", [](Settings& s) { s.set("TimeField", ""); }, 110, ""},
    {"UnknownBy", [](Settings& s) { s.set("ByField", "Z"); }, 110, "Z"},
    {"UnknownInputField", [](Settings& s) { s.list("InputFieldList", {"Z"}); }, 112, "Z"},
};

class InputCheck : public TimeseriesTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputCheck, RefusesBeforeAnythingIsCreated) {
    const InputCase& c = GetParam();
    // The checks must give the same outcome for both kinds of input. Open and TearDown stand
    // inside the loop, so the second pass starts on its own database.
    for (bool fromSql : {false, true}) {
        SCOPED_TRACE(fromSql ? "from SQL" : "from records");
        Open();
        Settings settings = BuilderSettings();
        c.extra(settings);
        ASSERT_EQ(Build(settings, {{1, 1, 1.0}, {1, 2, 2.0}}, fromSql).result, 1u);
        // Stops the test unless there is exactly one message, which makes reading the first
        // element below valid.
        ASSERT_EQ(lastMessages.size(), 1u) << testhost::describe(lastMessages);
        EXPECT_EQ(lastMessages[0].code, c.code);
        EXPECT_EQ(lastMessages[0].parameters, std::vector<std::string>{c.parameter});
        for (const std::string& statement : control().statements()) {
            EXPECT_EQ(statement.find("CREATE "), std::string::npos) << statement;
        }
        EXPECT_TRUE(Calls().empty());
        TearDown();
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, InputCheck, ::testing::ValuesIn(kInputCases),
                         [](const ::testing::TestParamInfo<InputCase>& info) {
                             return std::string(info.param.name);
                         });

// The procedure's refusals reach the host as 106, then 100 with its state
// and a message naming the problem; no model is kept, nothing temporary left.
struct RefusalCase {
    const char* name;
    Extra extra;
    std::vector<Point> points;
    // The SQLSTATE expected in the message: 22023 is an invalid parameter value, 22000 a general
    // data exception.
    const char* state;
    const char* named;  // a part of the message
};

// Four distinct times, which the procedure accepts with valid settings. It must stay above the
// refusal table, which copies it while the globals are initialized in order.
const std::vector<Point> kLine = {{1, 1, 1.0}, {1, 2, 2.0}, {1, 3, 3.0}, {1, 4, 4.0}};

const RefusalCase kRefusals[] = {
    {"EmptyTrend", [](Settings& s) { s.set("trendName", ""); }, kLine, "22023", "trend"},
    {"UnknownSeasonality", [](Settings& s) { s.set("seasonalityName", "weekly"); }, kLine, "22023",
     "seasonality"},
    {"EmptyInterpolation", [](Settings& s) { s.set("interpolationMethod", ""); }, kLine, "22023",
     "interpolationmethod"},
    {"DuplicateTime",
     [](Settings&) {},
     {{1, 1, 1.0}, {1, 2, 2.0}, {1, 2, 3.0}, {1, 3, 4.0}},
     "22023",
     "2"},
    {"TooFewPoints", [](Settings&) {}, {{1, 1, 1.0}}, "22000", "1"},
};

class Refusal : public TimeseriesTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, IsReportedAndKeepsNoModel) {
    const RefusalCase& c = GetParam();
    for (sim::Kind k : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        Open(k);
        // These settings are acceptable as they stand, so the one change or the points of the row
        // are the sole reason for the refusal. In DuplicateTime, for instance, time 2 occurs twice
        // and the message must contain 2.
        Settings settings = BuilderSettings()
                                .set("trendName", "additive")
                                .set("seasonalityName", "none")
                                .set("interpolationMethod", "linear");
        c.extra(settings);
        // The component is kept in hand here because its status details are read after the run, in
        // addition to the messages.
        TestComponent& builder = Make("timeseriesbuilder", settings);
        builder.setRecords(Rows(c.points));
        ASSERT_EQ(builder.beginExecution().result, 1u);
        EXPECT_EQ(Codes(builder.getMessages().messages), std::vector<int>{106});
        const std::vector<Message> live = builder.statusDetails();
        ASSERT_FALSE(live.empty());
        // Only the last live entry is examined, so others may come before it. Its three parameters
        // are counted first because the second, the state, and the third, the message text, are
        // read by index.
        EXPECT_EQ(live.back().code, 100);
        ASSERT_EQ(live.back().parameters.size(), 3u);
        EXPECT_EQ(live.back().parameters[1], c.state);
        EXPECT_NE(live.back().parameters[2].find(c.named), std::string::npos)
            << live.back().parameters[2];
        EXPECT_FALSE(control().modelExists(kModel));
        // Tears down after each kind, so leftovers of the first build are not carried into the
        // second.
        TearDown();
    }
}

INSTANTIATE_TEST_SUITE_P(Procedure, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// A second build of the same model without "replaceExisting" is refused; with
// it the model is replaced.
TEST_F(TimeseriesTest, AnExistingModelIsReplacedOnlyWhenAsked) {
    Open();
    const Settings settings = BuilderSettings()
                                  .set("trendName", "additive")
                                  .set("seasonalityName", "none")
                                  .set("interpolationMethod", "linear");
    ASSERT_EQ(Build(settings, kLine).result, 0u) << testhost::describe(lastMessages);
    // Runs on the database of the first build, as nothing is torn down in between. The refusal
    // must leave the earlier model in place, which is checked before the replacing build.
    EXPECT_EQ(Build(settings, kLine).result, 1u);
    EXPECT_EQ(Codes(lastMessages), std::vector<int>{106});
    EXPECT_TRUE(control().modelExists(kModel));
    Settings replace = settings;
    replace.setBool("replaceExisting", true);
    EXPECT_EQ(Build(replace, kLine).result, 0u) << testhost::describe(lastMessages);
}

// Input from SQL is a view on both kinds; the call reads it and it is
// dropped after the build.
TEST_F(TimeseriesTest, InputFromSqlIsAViewOnBothKinds) {
    for (sim::Kind k : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        Open(k);
        sim::SimWhen procedure;
        procedure.match = crvsim::control::Match::Procedure;
        // The minimal settings pass an empty trend, which the procedure would refuse. The rule
        // answers in its place, so the build succeeds and the test can look at the view alone.
        control().answer("TIMESERIES", crvsim::ResultSet{}, procedure);
        ASSERT_EQ(Build(BuilderSettings(), {{1, 1, 1.0}, {1, 2, 2.0}}, true).result, 0u)
            << testhost::describe(lastMessages);
        std::vector<std::string> creates, drops;
        for (const std::string& statement : control().statements()) {
            if (statement.starts_with("CREATE ")) {
                // The statement is blanked so that the view's name compares equal to the fixed QX_
                // of the expected text.
                creates.push_back(Blank(statement));
            } else if (statement.starts_with("DROP ")) {
                drops.push_back(Blank(statement));
            }
        }
        // The list must hold this one statement, so a table created besides the view would fail
        // the test. The view has just the target and the time column; c_g stays out because no by
        // field is set.
        EXPECT_EQ(creates, std::vector<std::string>{
                               "CREATE VIEW \"QX_\" AS (SELECT \"c_y\" AS \"Y\", \"c_t\" AS \"T\" "
                               "FROM (SELECT c_g, c_t, c_y FROM SRC) T0)"});
        EXPECT_EQ(drops, std::vector<std::string>{"DROP VIEW \"QX_\""});
        TearDown();
    }
}

}  // namespace
}  // namespace tstest
