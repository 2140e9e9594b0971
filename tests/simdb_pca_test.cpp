// The simulator's principal-components procedures called directly: the
// stored components and the projected scores against the closed form of a
// two-column fixture, per switch combination and solver, and every refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pca_reference.h"
#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// Also forms the suffix of the parameterised test names, so it must return plain letters.
std::string KindName(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

// The fixture: five complete rows and one with a NULL, which the build leaves out.
const std::vector<double> kX = {1, 2, 4, 7, 3};
// Paired with kX by index, so both need the same length: SetUp loops over kX and reads kY at the
// same position.
const std::vector<double> kY = {2, 1, 5, 6, 2.5};

// A NULL cell turns into NaN, which fails any EXPECT_NEAR, so a missing value shows up as a failed
// check and not as a bad dereference.
double Number(const std::optional<std::string>& cell) {
    return std::strtod(cell.value_or("nan").c_str(), nullptr);
}

// Each test starts from a new database holding T_FIT and an open connection; Call and ModelTable
// rely on both.
class SimdbPca : public ::testing::TestWithParam<sim::Kind> {
protected:
    void SetUp() override {
        static int counter = 0;
        db.emplace(sim::SimDatabase::create(
            "SIM_PCA_" + KindName(GetParam()) + std::to_string(++counter), GetParam(), "3.0.2"));
        conn = std::make_unique<Connection>();
        conn->open(db->dsn());
        simodbc::run(*conn, "CREATE TABLE T_FIT (ID INTEGER, X REAL, Y REAL)");
        for (std::size_t i = 0; i < kX.size(); ++i) {
            simodbc::run(*conn, "INSERT INTO T_FIT VALUES (" + std::to_string(i + 1) + ", " +
                                    std::to_string(kX[i]) + ", " + std::to_string(kY[i]) + ")");
        }
        // ID 9 sorts after the complete rows 1 to 5, which lets the tests find this row last in a
        // result ordered by ID.
        simodbc::run(*conn, "INSERT INTO T_FIT VALUES (9, NULL, 4)");
    }
    // Closes the connection while the database it was opened on still exists.
    void TearDown() override { conn.reset(); }

    std::string Procedure(const std::string& name) const {
        return (GetParam() == sim::Kind::Lomba ? "TELM." : "crv..") + name;
    }

    // An empty result means success. The parameters are placed inside a single-quoted SQL literal,
    // so they may hold double quotes, as around model names, but no single quotes.
    std::optional<simodbc::Diag> Call(const std::string& procedure, const std::string& params) {
        Statement s(*conn);
        if (simodbc::ok(s.exec("CALL " + Procedure(procedure) + "('" + params + "')"))) {
            return std::nullopt;
        }
        return s.diag();
    }

    // The model's table whose name ends in `suffix`, from the catalogue.
    std::string ModelTable(const std::string& model, const std::string& suffix) {
        for (const Row& row :
             simodbc::query(*conn, "SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" +
                                       model + "'")) {
            // Matching the end of the name keeps the suffixes apart: _PCA does not match a table
            // ending in _PCA_COLUMNS. With no match a marker text comes back, which callers then
            // use as the table name in their query.
            if (row[0]->ends_with(suffix)) {
                return *row[0];
            }
        }
        return "<none>";
    }

    std::optional<sim::SimDatabase> db;
    std::unique_ptr<Connection> conn;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, SimdbPca,
                         ::testing::Values(sim::Kind::Corvane, sim::Kind::Lomba),
                         [](const ::testing::TestParamInfo<sim::Kind>& info) {
                             return KindName(info.param);
                         });

// Each switch combination with each solver stores the closed-form components,
// and PROJECT_PCA scores every row by them (NULL where an input is NULL).
TEST_P(SimdbPca, ComponentsAndScoresMatchTheClosedForm) {
    // Numbers the eight models m1 to m8, with the solver changing fastest: centred, unscaled and
    // forceEigensolve is m6. Names must differ because a model name already in use is refused.
    int model = 0;
    for (const bool center : {false, true}) {
        for (const bool scale : {false, true}) {
            for (const bool eigen : {false, true}) {
                const std::string name = "m" + std::to_string(++model);
                SCOPED_TRACE(name + (center ? " centered" : "") + (scale ? " scaled" : "") +
                             (eigen ? " eigensolve" : " singular values"));
                auto flag = [](bool on) { return on ? "TRUE" : "FALSE"; };
                const auto built = Call(
                    "PCA", "model=\"" + name + "\",intable=T_FIT,id=ID,centerData=" + flag(center) +
                               ",scaleData=" + flag(scale) + ",forceEigensolve=" + flag(eigen));
                ASSERT_FALSE(built) << built->message;
                // The reference takes no solver argument, so both solvers are held to the same
                // numbers.
                const pcaref::TwoColumns ref = pcaref::Reference(kX, kY, center, scale);

                const auto info =
                    simodbc::query(*conn, "SELECT IDCOLUMN, CENTERED, SCALED, ROWS FROM \"" +
                                              ModelTable(name, "_PCA") + "\"");
                // Cells are compared as text. ROWS is 5, not 6, because the row with the NULL took
                // no part in the fit.
                EXPECT_EQ(info,
                          (std::vector<Row>{{"ID", center ? "1" : "0", scale ? "1" : "0", "5"}}));
                const auto columns =
                    simodbc::query(*conn, "SELECT COLUMN_NAME, MEAN, DEVIATION FROM \"" +
                                              ModelTable(name, "_PCA_COLUMNS") + "\" ORDER BY SEQ");
                ASSERT_EQ(columns.size(), 2u);
                for (int c = 0; c < 2; ++c) {
                    EXPECT_EQ(*columns[c][0], c == 0 ? "X" : "Y");
                    EXPECT_NEAR(Number(columns[c][1]), ref.mean[c], 1e-12);
                    EXPECT_NEAR(Number(columns[c][2]), ref.deviation[c], 1e-12);
                }
                const auto components = simodbc::query(
                    *conn, "SELECT COMPONENT, EIGENVALUE, PROPORTION FROM \"" +
                               ModelTable(name, "_PCA_COMPONENTS") + "\" ORDER BY COMPONENT");
                ASSERT_EQ(components.size(), 2u);
                // PROPORTION is a component's share of the summed eigenvalues, so values of 3 and
                // 1 would give 0.75 and 0.25.
                const double total = ref.eigenvalue[0] + ref.eigenvalue[1];
                for (int c = 0; c < 2; ++c) {
                    EXPECT_NEAR(Number(components[c][1]), ref.eigenvalue[c], 1e-9);
                    EXPECT_NEAR(Number(components[c][2]), ref.eigenvalue[c] / total, 1e-9);
                }
                const auto loadings = simodbc::query(
                    *conn, "SELECT COMPONENT, COLUMN_NAME, LOADING FROM \"" +
                               ModelTable(name, "_PCA_LOADINGS") + "\" ORDER BY 1, 2");
                ASSERT_EQ(loadings.size(), 4u);
                // Sorted by component and then column name, the four rows split as i / 2 for the
                // component and i % 2 for the column: i = 2 is X in the second component. Signs
                // are compared too, although an eigenvector is fixed only up to its sign, so the
                // stored orientation must agree with the reference.
                for (int i = 0; i < 4; ++i) {
                    EXPECT_NEAR(Number(loadings[i][2]), ref.loading[i / 2][i % 2], 1e-9)
                        << "component " << i / 2 + 1 << " column " << i % 2;
                }

                const std::string out = "O_" + name;
                // The key parameter is spelled ID here but id for PCA; the refusal test checks
                // that the lower-case spelling fails for PROJECT_PCA.
                const auto projected =
                    Call("PROJECT_PCA", "model=\"" + name + "\",intable=T_FIT,outtable=" + out +
                                            ",ID=ID,pcNumber=2");
                ASSERT_FALSE(projected) << projected->message;
                const auto rows =
                    simodbc::query(*conn, "SELECT ID, PC1, PC2 FROM " + out + " ORDER BY ID");
                // Projection returns the incomplete row as well, unlike the fit, hence one more
                // than kX holds.
                ASSERT_EQ(rows.size(), kX.size() + 1);
                for (std::size_t i = 0; i < kX.size(); ++i) {
                    for (int c = 0; c < 2; ++c) {
                        EXPECT_NEAR(Number(rows[i][c + 1]), ref.score(c, kX[i], kY[i]), 1e-9)
                            << "row " << i << " PC" << c + 1;
                    }
                }
                // One missing input makes both scores NULL, even though Y is 4 in that row.
                EXPECT_EQ(rows.back(), (Row{"9", std::nullopt, std::nullopt}));
            }
        }
    }
    // The catalogue knows them as transformations.
    EXPECT_EQ(simodbc::query(*conn, "SELECT DISTINCT ALGORITHM, MININGFUNCTION FROM CRV_MODELS"),
              (std::vector<Row>{{"PCA", "TRANSFORMATION"}}));
}

// The switches are optional and FALSE when absent; pcNumber 0 gives the key
// alone, in a column ID declared like the input's key.
TEST_P(SimdbPca, AbsentSwitchesAndTheKeyAlone) {
    ASSERT_FALSE(Call("PCA", "model=\"m\",intable=T_FIT,id=ID"));
    EXPECT_EQ(
        simodbc::query(*conn, "SELECT CENTERED, SCALED FROM \"" + ModelTable("m", "_PCA") + "\""),
        (std::vector<Row>{{"0", "0"}}));
    const auto projected =
        Call("PROJECT_PCA", "model=\"m\",intable=T_FIT,outtable=O_KEY,ID=ID,pcNumber=0");
    ASSERT_FALSE(projected) << projected->message;
    EXPECT_EQ(simodbc::query(*conn, "SELECT name, type FROM pragma_table_info('O_KEY')"),
              (std::vector<Row>{{"ID", "INTEGER"}}));
    // Counts the five complete rows and the one with the NULL: asking for no components does not
    // filter the input.
    EXPECT_EQ(simodbc::query(*conn, "SELECT COUNT(*) FROM O_KEY"), (std::vector<Row>{{"6"}}));
}

// Every refusal names what it refuses and leaves nothing behind.
TEST_P(SimdbPca, BadParametersAreRefusedNamingThem) {
    simodbc::run(*conn, "CREATE TABLE T_TXT (ID INTEGER, X REAL, W TEXT)");
    simodbc::run(*conn, "INSERT INTO T_TXT VALUES (1, 1.5, 'abc'), (2, 2.5, 'def')");
    // Only one row is complete here, and the refusal has to report that count as (1).
    simodbc::run(*conn, "CREATE TABLE T_ONE (ID INTEGER, X REAL, Y REAL)");
    simodbc::run(*conn, "INSERT INTO T_ONE VALUES (1, 1, 2), (2, NULL, 3)");
    // K never varies, so its deviation is zero and scaling would divide by it; the case therefore
    // sets scaleData=TRUE.
    simodbc::run(*conn, "CREATE TABLE T_CONST (ID INTEGER, X REAL, K REAL)");
    simodbc::run(*conn, "INSERT INTO T_CONST VALUES (1, 1, 5), (2, 2, 5), (3, 4, 5)");
    simodbc::run(*conn, "CREATE TABLE T_NOY (ID INTEGER, X REAL)");
    simodbc::run(*conn, "INSERT INTO T_NOY VALUES (1, 1)");
    simodbc::run(*conn, "CREATE TABLE O_TAKEN (A INTEGER)");
    ASSERT_FALSE(Call("PCA", "model=\"p\",intable=T_FIT,id=ID"));
    // Enters a model of another algorithm straight into the catalogue, giving PROJECT_PCA a name
    // that exists but is not a PCA model.
    db->control().registerModel("lr", "LINEAR_REGRESSION", "REGRESSION");
    const std::vector<sim::DbObject> before = db->control().objects();
    // Models are counted apart from objects, so a refused build that left only a catalogue entry
    // would still be noticed.
    const auto models = db->control().models().size();

    struct Case {
        const char* procedure;
        const char* params;
        const char* state;
        // Each part has to occur in the message, in any order, so a case can ask for both the
        // parameter and the offending value.
        std::vector<const char*> named;  // parts of the message
    };
    // Model p has two components, so pcNumber may run from 0 to 2; the cases take -1 and 3, just
    // outside each end. T_TXT serves twice: its text column W stops a build, and its lack of Y
    // stops a projection.
    const Case cases[] = {
        {"PCA", "model=\"\",intable=T_FIT,id=ID", "22023", {"'model'"}},
        {"PCA", "model=\"p\",intable=T_FIT,id=ID", "42S01", {"\"p\""}},
        {"PCA", "model=\"q\",intable=NOSUCH,id=ID", "42S02", {"NOSUCH"}},
        {"PCA", "model=\"q\",intable=T_FIT,id=KEY", "42S22", {"id", "KEY"}},
        {"PCA", "model=\"q\",intable=T_TXT,id=ID", "22018", {"\"W\"", "'abc'"}},
        {"PCA", "model=\"q\",intable=T_ONE,id=ID", "22000", {"(1)"}},
        {"PCA", "model=\"q\",intable=T_CONST,id=ID,scaleData=TRUE", "22000", {"\"K\""}},
        {"PCA", "model=\"q\",intable=T_FIT,id=ID,centerData=maybe", "22018", {"centerData"}},
        {"PROJECT_PCA",
         "model=\"\",intable=T_FIT,outtable=O1,ID=ID,pcNumber=1",
         "22023",
         {"'model'"}},
        {"PROJECT_PCA",
         "model=\"none\",intable=T_FIT,outtable=O1,ID=ID,pcNumber=1",
         "42S02",
         {"\"none\""}},
        {"PROJECT_PCA",
         "model=\"lr\",intable=T_FIT,outtable=O1,ID=ID,pcNumber=1",
         "42S02",
         {"\"lr\"", "LINEAR_REGRESSION"}},
        {"PROJECT_PCA",
         "model=\"p\",intable=NOSUCH,outtable=O1,ID=ID,pcNumber=1",
         "42S02",
         {"NOSUCH"}},
        {"PROJECT_PCA",
         "model=\"p\",intable=T_FIT,outtable=O_TAKEN,ID=ID,pcNumber=1",
         "42S01",
         {"O_TAKEN"}},
        {"PROJECT_PCA",
         "model=\"p\",intable=T_FIT,outtable=O1,ID=ID,pcNumber=-1",
         "22023",
         {"'pcNumber'", "(-1)", "2 components", "\"p\""}},
        {"PROJECT_PCA",
         "model=\"p\",intable=T_FIT,outtable=O1,ID=ID,pcNumber=3",
         "22023",
         {"'pcNumber'", "(3)", "\"p\""}},
        {"PROJECT_PCA",
         "model=\"p\",intable=T_NOY,outtable=O1,ID=ID,pcNumber=1",
         "42S22",
         {"\"Y\""}},
        {"PROJECT_PCA",
         "model=\"p\",intable=T_FIT,outtable=O1,ID=KEY,pcNumber=1",
         "42S22",
         {"KEY"}},
        {"PROJECT_PCA",
         "model=\"p\",intable=T_TXT,outtable=O1,ID=ID,pcNumber=1",
         "42S22",
         {"\"Y\""}},
        {"PROJECT_PCA", "model=\"p\",intable=T_FIT,outtable=O1,id=ID,pcNumber=1", "42000", {"id"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + " " + c.params);
        const auto failure = Call(c.procedure, c.params);
        // Has to be an ASSERT, since the lines after it dereference failure, which is empty when
        // the call succeeds.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->state, c.state) << failure->message;
        for (const char* part : c.named) {
            EXPECT_NE(failure->message.find(part), std::string::npos) << failure->message;
        }
        // Compared after each case, while the trace still names the call that left something
        // behind.
        EXPECT_EQ(db->control().objects(), before);
        EXPECT_EQ(db->control().models().size(), models);
    }
}

}  // namespace
