// The simulator's linear-regression procedures called directly: models whose names differ only
// in letter case, and scoring input that does not read as a number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// Goes into the database name and the test name; gtest accepts only letters, digits and
// underscores in the latter.
std::string KindName(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

// The database is opened by the test body instead of SetUp, so a test can choose the partial
// output switch and start afresh for each of its cases.
class SimdbLinreg : public ::testing::TestWithParam<sim::Kind> {
protected:
    void Open(const std::string& name, bool keepPartial = false) {
        // Shared by all tests in the process, so each call to Open gets a database name of its
        // own, even inside a loop over cases.
        static int counter = 0;
        // The old connection has to go before emplace destroys the database it is connected to.
        conn.reset();
        db.emplace(sim::SimDatabase::create(
            "SIM_LR_" + name + KindName(GetParam()) + std::to_string(++counter), GetParam(),
            "3.0.2"));
        db->control().setKeepPartialOutput(keepPartial);
        conn = std::make_unique<Connection>();
        conn->open(db->dsn());
    }

    std::string Procedure(const std::string& name) const {
        return (GetParam() == sim::Kind::Lomba ? "TELM." : "crv..") + name;
    }

    // A training table whose Y is exactly intercept + slope * X.
    void Training(const std::string& table, double intercept, double slope) {
        simodbc::run(*conn, "CREATE TABLE " + table + " (ID INTEGER, X REAL, Y REAL)");
        for (int i = 0; i < 6; ++i) {
            // Runs from -1.0 to 1.5 in steps of 0.5. These values, and Y for the whole-number
            // lines used here, survive the six decimals of std::to_string unchanged, so the fit
            // can be checked to 1e-9.
            const double x = 0.5 * i - 1.0;
            simodbc::run(*conn, "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " +
                                   std::to_string(x) + ", " +
                                   std::to_string(intercept + slope * x) + ")");
        }
    }

    // The diagnostic of a failed call, or nothing when it succeeded.
    std::optional<simodbc::Diag> Call(const std::string& procedure, const std::string& params) {
        Statement s(*conn);
        if (simodbc::ok(s.exec("CALL " + Procedure(procedure) + "('" + params + "')"))) {
            return std::nullopt;
        }
        // Read while the statement still exists; the caller receives the diagnostic by value.
        return s.diag();
    }

    // The model name is passed in double quotes to keep its letter case, which the test with "m"
    // and "M" depends on. ID and Y are named as key and target, leaving X as the input.
    void Build(const std::string& model, const std::string& table) {
        const auto failure =
            Call("LINEAR_REGRESSION", "intable=" + table + ",id=ID,target=Y,model=\"" + model + "\"");
        ASSERT_FALSE(failure) << failure->message;
    }

    // The scored rows of `table` (ID, Y) by key.
    std::vector<Row> Scored(const std::string& table) {
        // The ordering by ID matters, because ExpectLine pairs row i with xs[i] by position.
        return simodbc::query(*conn, "SELECT ID, Y FROM " + table + " ORDER BY 1");
    }

    static void ExpectLine(const std::vector<Row>& rows, const std::vector<double>& xs,
                           double intercept, double slope) {
        // Must stop on a mismatch, since the loop indexes the rows by the length of xs.
        ASSERT_EQ(rows.size(), xs.size());
        for (std::size_t i = 0; i < xs.size(); ++i) {
            // A NULL prediction fails here, before the value is dereferenced.
            ASSERT_TRUE(rows[i][1].has_value()) << "row " << i;
            EXPECT_NEAR(std::strtod(rows[i][1]->c_str(), nullptr), intercept + slope * xs[i],
                        1e-9)
                << "row " << i;
        }
    }

    void TearDown() override { conn.reset(); }

    // Declared before the connection, so it is destroyed after it.
    std::optional<sim::SimDatabase> db;
    std::unique_ptr<Connection> conn;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, SimdbLinreg,
                         ::testing::Values(sim::Kind::Corvane, sim::Kind::Lomba),
                         [](const ::testing::TestParamInfo<sim::Kind>& info) {
                             return KindName(info.param);
                         });

// The two lines are far apart at the scored points: x=10 gives 21 for "m" and -25 for "M". A
// mix-up of their storage therefore cannot pass as rounding.
TEST_P(SimdbLinreg, ModelsDifferingInCaseKeepTheirOwnStorage) {
    Open("CASE");
    Training("T_LOW", 1.0, 2.0);
    Training("T_UP", 5.0, -3.0);
    Build("m", "T_LOW");
    // Built before anything is scored, so if the two models shared a table, this build would
    // disturb the first model and the O1 check would show it.
    Build("M", "T_UP");
    const std::vector<double> xs = {-2.0, 0.25, 10.0};
    simodbc::run(*conn, "CREATE TABLE T_IN (ID INTEGER, X REAL)");
    for (std::size_t i = 0; i < xs.size(); ++i) {
        simodbc::run(*conn, "INSERT INTO T_IN VALUES (" + std::to_string(i) + ", " +
                               std::to_string(xs[i]) + ")");
    }

    ASSERT_FALSE(Call("PREDICT_LINEAR_REGRESSION", "model=\"m\",intable=T_IN,id=ID,outtable=O1"));
    ASSERT_FALSE(Call("PREDICT_LINEAR_REGRESSION", "model=\"M\",intable=T_IN,id=ID,outtable=O2"));
    ExpectLine(Scored("O1"), xs, 1.0, 2.0);
    ExpectLine(Scored("O2"), xs, 5.0, -3.0);
    // Folding to upper case before counting shows that the table names differ by more than letter
    // case; names such as a "m" and "M" pair would merge and give fewer than four.
    EXPECT_EQ(simodbc::query(*conn, "SELECT COUNT(DISTINCT UPPER(TABLENAME)) FROM CRV_MODEL_TABLES"),
              (std::vector<Row>{{"4"}}));

    // Dropping one leaves the other whole.
    ASSERT_FALSE(Call("DROP_MODEL", "model=\"m\""));
    const auto gone = Call("PREDICT_LINEAR_REGRESSION", "model=\"m\",intable=T_IN,id=ID,outtable=O3");
    ASSERT_TRUE(gone);
    // The dropped model is reported as not found, and not silently replaced by the one whose name
    // differs in case.
    EXPECT_EQ(gone->state, "42S02");
    ASSERT_FALSE(Call("PREDICT_LINEAR_REGRESSION", "model=\"M\",intable=T_IN,id=ID,outtable=O4"));
    ExpectLine(Scored("O4"), xs, 5.0, -3.0);
    EXPECT_EQ(db->control().models().size(), 1u);
    // Guards against a drop that removes the other model's tables but leaves their catalog
    // entries.
    for (const Row& table : simodbc::query(*conn, "SELECT TABLENAME FROM CRV_MODEL_TABLES")) {
        EXPECT_TRUE(db->control().exists(*table[0])) << *table[0];
    }
    EXPECT_FALSE(db->control().exists("O3"));
}

// Scoring reads a text in an input column as a number when all of it reads as one, and refuses
// any other text naming the column and the value; the refused call leaves no output table unless
// the control switch keeps partial output.
TEST_P(SimdbLinreg, ScoringRefusesTextThatIsNotANumber) {
    // Failing cases with several values must have the bad one in second place, because the check
    // of the message picks it by position.
    struct Case {
        const char* what;
        std::vector<const char*> values;  // X of the rows with ID 1, 2, ...
        bool keep;
        const char* state;      // empty: scored
        std::size_t outputRows;  // rows of the output table afterwards (none: no table)
    };
    // In the last case one row remains: 2.5 is scored before "abc" stops the call, and the 4 after
    // it is not reached.
    const Case cases[] = {
        {"texts that read as numbers", {"2.5", "-4", "1e1"}, false, "", 3},
        {"a word", {"2.5", "abc", "4"}, false, "22018", 0},
        {"a number with a tail", {"2.5x"}, false, "22018", 0},
        {"an empty text", {""}, false, "22018", 0},
        {"a word, partial output kept", {"2.5", "abc", "4"}, true, "22018", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new database, so the same model and table names can be used again.
        Open("TEXT", c.keep);
        Training("T_FIT", 1.0, 2.0);
        Build("r", "T_FIT");
        simodbc::run(*conn, "CREATE TABLE T_TXT (ID INTEGER, X TEXT)");
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            simodbc::run(*conn, "INSERT INTO T_TXT VALUES (" + std::to_string(i + 1) + ", '" +
                                   c.values[i] + "')");
        }
        const auto failure =
            Call("PREDICT_LINEAR_REGRESSION", "model=\"r\",intable=T_TXT,id=ID,outtable=O_TXT");
        if (*c.state == '\0') {
            ASSERT_FALSE(failure) << failure->message;
            std::vector<double> xs;
            for (const char* v : c.values) {
                xs.push_back(std::strtod(v, nullptr));
            }
            ExpectLine(Scored("O_TXT"), xs, 1.0, 2.0);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->state, c.state);
            // The column is expected in double quotes and the value in single quotes, so a message
            // that merely contains the letter X does not pass.
            EXPECT_NE(failure->message.find("\"X\""), std::string::npos) << failure->message;
            const std::string bad = c.values.size() > 1 ? c.values[1] : c.values[0];
            EXPECT_NE(failure->message.find("'" + bad + "'"), std::string::npos)
                << failure->message;
            // Checked from the control side, so a missing table is a plain false and not a failed
            // query; the rows are counted afterwards only where a table is expected.
            EXPECT_EQ(db->control().exists("O_TXT"), c.outputRows > 0);
        }
        if (c.outputRows > 0) {
            EXPECT_EQ(Scored("O_TXT").size(), c.outputRows);
        }
    }
}

}  // namespace
