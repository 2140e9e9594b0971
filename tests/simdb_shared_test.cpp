// The simulator's shared procedure pieces: the solvers against closed forms, column lookup
// with letter case aside, numeric reads refusing text, the seeded generator, model table names,
// and the dispatch of printing and PMML by the catalogue's algorithm (in process, then the
// generic procedures' package generations through the driver).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/linalg.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/shared/random.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"
#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using crvsim::Matrix;

// The width comes from the first row while each row is copied to its own length, so no row may be
// longer than the first. An empty list gives a matrix of 0 by 0 without reading rows[0].
Matrix MatrixOf(const std::vector<std::vector<double>>& rows) {
    Matrix m(rows.size(), rows.empty() ? 0 : rows[0].size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            m(r, c) = rows[r][c];
    return m;
}

// An in-memory data file with the catalogue.
struct MemoryDb {
    // A ":memory:" file is private to its connection and vanishes at the close, so tests can reuse
    // table and model names. The catalogue is made here because the fixture below registers its
    // models in it straight away.
    MemoryDb() {
        sqlite3_open(":memory:", &db);
        crvsim::ensureCatalogue(db);
    }
    // SQLite will not close a connection that still has unfinalized statements, so each Statement
    // on this handle has to end first. The tests get that by declaring their statements after the
    // MemoryDb.
    ~MemoryDb() { sqlite3_close(db); }
    void exec(const std::string& sql) { crvsim::exec(db, sql); }
    sqlite3* db = nullptr;
};

// The SqlError `run` throws; fails the test when it throws none.
template <typename F>
std::optional<crvsim::SqlError> Thrown(F run) {
    // Only SqlError is caught here; another exception passes through and fails the test in the
    // framework. The error is returned by value because `e` ends with the handler. A caller has to
    // check the optional before reading it, since ADD_FAILURE does not stop the test.
    try {
        run();
    } catch (const crvsim::SqlError& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

// Every system goes through both solvers. The direct one must answer nothing for a singular matrix
// instead of some large numbers, while the minimum-norm one must answer in each case, and agree
// with the direct solution where that exists.
TEST(SimdbSolvers, DirectAndMinimumNormSolutionsMatchClosedForms) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> a;
        std::vector<double> b;
        std::optional<std::vector<double>> direct;  // none: singular
        std::vector<double> minimumNorm;
    };
    // 2x + y = 3, x + 3y = 5: x = 4/5, y = 7/5. The permutation-like matrix needs a row swap
    // (zero first pivot). For a rank-one [[1,1],[1,1]] the minimum-norm solution of x + y = 2
    // is (1, 1); for the zero matrix it is 0.
    const Case cases[] = {
        {"symmetric 2x2", {{2, 1}, {1, 3}}, {3, 5}, std::vector<double>{0.8, 1.4}, {0.8, 1.4}},
        {"zero first pivot",
         {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}},
         {2, 2, 2},
         std::vector<double>{1, 1, 1},
         {1, 1, 1}},
        {"rank one", {{1, 1}, {1, 1}}, {2, 2}, std::nullopt, {1, 1}},
        {"zero", {{0, 0}, {0, 0}}, {0, 0}, std::nullopt, {0, 0}},
        {"dependent within tolerance",
         {{1, 2}, {2, 4 + 1e-14}},
         {3, 6},
         std::nullopt,
         {0.6, 1.2}},
    };
    // In the last case, taking twice the first row from the second leaves a pivot of about 1e-14,
    // not 0, so a test against exact zero would call the matrix regular. Seen as rank one it is x
    // + 2y = 3, whose shortest solution is 3/5 * (1, 2) = (0.6, 1.2).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto direct = crvsim::solveDirect(MatrixOf(c.a), c.b);
        // Has to be an ASSERT: the loop below reads both optionals, guarded only by `direct`. For
        // a singular case that guard makes the loop run zero times.
        ASSERT_EQ(direct.has_value(), c.direct.has_value());
        for (std::size_t i = 0; direct && i < c.b.size(); ++i)
            EXPECT_NEAR((*direct)[i], (*c.direct)[i], 1e-12) << i;
        const auto minimum = crvsim::solveMinimumNorm(MatrixOf(c.a), c.b);
        // A solution has one entry per column, so comparing with the length of b is right only
        // while the cases stay square.
        ASSERT_EQ(minimum.size(), c.b.size());
        for (std::size_t i = 0; i < c.b.size(); ++i)
            EXPECT_NEAR(minimum[i], c.minimumNorm[i], 1e-9) << i;
    }
}

// The eigenvectors are checked by their properties and not against fixed numbers: the sign of a
// vector is free, and for the double eigenvalue 1 any orthonormal pair in its plane is a correct
// answer.
TEST(SimdbSolvers, SymmetricEigenDecomposition) {
    // [[4,1],[1,2]] has the eigenvalues 3 ± sqrt(2); the 3x3 matrix with 2 on the diagonal and 1
    // elsewhere has 4 (once) and 1 (twice).
    struct Case {
        std::vector<std::vector<double>> a;
        std::vector<double> values;  // ascending
    };
    const Case cases[] = {
        {{{4, 1}, {1, 2}}, {3 - std::sqrt(2.0), 3 + std::sqrt(2.0)}},
        {{{2, 1, 1}, {1, 2, 1}, {1, 1, 2}}, {1, 1, 4}},
    };
    for (const Case& c : cases) {
        const Matrix a = MatrixOf(c.a);
        const crvsim::SymmetricEigen eigen = crvsim::symmetricEigen(a);
        // Sorts a copy, because eigen.values[j] belongs to column j of eigen.vectors and the
        // checks below rely on that pairing.
        std::vector<double> sorted = eigen.values;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < sorted.size(); ++i)
            EXPECT_NEAR(sorted[i], c.values[i], 1e-12);
        const std::size_t n = a.rows();
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t k = 0; k < n; ++k) {
                // For [[4,1],[1,2]] and the eigenvalue 3 + sqrt(2), v is a multiple of (1, sqrt(2)
                // - 1), and A v = (3 + sqrt(2), 2 sqrt(2) - 1) is that eigenvalue times v.
                double dot = 0, av = 0;  // v_j . v_k and (A v_j)[k]
                for (std::size_t i = 0; i < n; ++i) {
                    dot += eigen.vectors(i, j) * eigen.vectors(i, k);
                    av += a(k, i) * eigen.vectors(i, j);
                }
                // Over all j and k this says that the columns have length 1 and are perpendicular
                // to each other.
                EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-12);
                EXPECT_NEAR(av, eigen.values[j] * eigen.vectors(k, j), 1e-12);
            }
        }
    }
}

// The singular values of a 3x2 matrix are the square roots of the eigenvalues of its
// cross-product [[5,4],[4,5]] (9 and 1), and A v_j has the length of its singular value.
TEST(SimdbSolvers, SingularValuesOfARectangularMatrix) {
    // The zero row makes the matrix rectangular without changing the cross-product: the diagonal
    // is 1 + 4 = 5 and the other entry 1*2 + 2*1 = 4.
    const Matrix a = MatrixOf({{1, 2}, {2, 1}, {0, 0}});
    const crvsim::SingularValues svd = crvsim::singularValues(a);
    std::vector<double> sorted = svd.values;
    std::sort(sorted.begin(), sorted.end());
    // There are as many values as columns, not rows. The indexes 0 and 1 below depend on it.
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_NEAR(sorted[0], 1.0, 1e-12);
    EXPECT_NEAR(sorted[1], 3.0, 1e-12);
    // svd.values is read unsorted here, since values[j] goes with column j of svd.vectors. The
    // order in which the solver lists the values is left open.
    for (std::size_t j = 0; j < 2; ++j) {
        double norm = 0;
        for (std::size_t r = 0; r < 3; ++r) {
            double av = 0;
            for (std::size_t c = 0; c < 2; ++c)
                av += a(r, c) * svd.vectors(c, j);
            norm += av * av;
        }
        EXPECT_NEAR(std::sqrt(norm), svd.values[j], 1e-12);
        EXPECT_NEAR(svd.vectors(0, j) * svd.vectors(0, j) + svd.vectors(1, j) * svd.vectors(1, j),
                    1.0, 1e-12);
    }
    EXPECT_NEAR(svd.vectors(0, 0) * svd.vectors(0, 1) + svd.vectors(1, 0) * svd.vectors(1, 1), 0.0,
                1e-12);
}

TEST(SimdbColumns, LookupIgnoresLetterCaseAndRefusesMissingNames) {
    MemoryDb m;
    m.exec("CREATE TABLE \"Input\" (\"Id\" INTEGER, \"x\" DOUBLE PRECISION, \"Name\" VARCHAR(10))");
    // "Id" passes through the view with its declared type, but "Twice" is an expression, for which
    // SQLite knows no declared type. That is why its case expects an empty type.
    m.exec("CREATE VIEW V_IN AS SELECT \"Id\", \"x\" * 2 AS \"Twice\" FROM \"Input\"");
    struct Case {
        const char* table;
        const char* column;
        const char* found;  // null: refused
        const char* type;
    };
    // Table and column names match in any letter case, and the name reported is the one written at
    // creation. Apart from case the whole name has to agree: "I" is only the start of "Id", and
    // "Id " has a blank too many, so both are refused.
    const Case cases[] = {
        {"input", "ID", "Id", "INTEGER"},
        {"INPUT", "x", "x", "DOUBLE PRECISION"},
        {"Input", "name", "Name", "VARCHAR(10)"},
        {"v_in", "id", "Id", "INTEGER"},
        {"V_IN", "TWICE", "Twice", ""},
        {"Input", "I", nullptr, nullptr},
        {"Input", "Id ", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        ASSERT_TRUE(crvsim::tableExists(m.db, c.table));
        const auto columns = crvsim::tableColumns(m.db, c.table);
        if (c.found) {
            const crvsim::TableColumn& column = crvsim::findColumn(columns, c.column, "input");
            EXPECT_EQ(column.name, c.found);
            EXPECT_EQ(column.type, c.type);
            continue;
        }
        // The two lookups differ in how they report a miss: lookupColumn answers null, for callers
        // that can go on without the column, and findColumn throws.
        EXPECT_EQ(crvsim::lookupColumn(columns, c.column), nullptr);
        // The caller chooses the word that opens the message and the native code. For the column
        // "I" the text is: target column "I" not found.
        const auto e = Thrown([&] { crvsim::findColumn(columns, c.column, "target", 77); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->state(), "42S22");
        EXPECT_EQ(e->native(), 77);
        EXPECT_EQ(std::string(e->what()), "target column \"" + std::string(c.column) + "\" not found");
    }
    EXPECT_FALSE(crvsim::tableExists(m.db, "INPUTS"));
    const auto e = Thrown([&] { crvsim::tableColumns(m.db, "INPUTS", 5); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->state(), "42S02");
    EXPECT_EQ(e->native(), 5);
}

// A text counts as a number only when it can be read to its end. A leading blank is accepted (' 7'
// is 7), a trailing one is not, and the empty text is refused instead of being read as 0 or NULL.
TEST(SimdbValues, NumericReadsRefuseTextThatIsNotANumber) {
    MemoryDb m;
    struct Case {
        const char* literal;          // an SQL value
        std::optional<double> value;  // read as this number (none: NULL)
        const char* shown;            // null: read; else refused, showing this
    };
    const Case cases[] = {
        {"3", 3.0, nullptr},           {"-2.5", -2.5, nullptr},
        {"'1e1'", 10.0, nullptr},      {"' 7'", 7.0, nullptr},
        {"NULL", std::nullopt, nullptr}, {"'abc'", std::nullopt, "abc"},
        {"'7 '", std::nullopt, "7 "},  {"''", std::nullopt, ""},
        {"X'01'", std::nullopt, "(binary)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        // A literal selected without a table has no column affinity, so '1e1' reaches numericValue
        // as text and 3 as an integer; a typed column could have converted them before.
        crvsim::Statement row(m.db, std::string("SELECT ") + c.literal);
        ASSERT_TRUE(row.step());
        if (!c.shown) {
            // Compares optionals, so an SQL NULL has to come back as an empty optional and not as
            // 0.
            EXPECT_EQ(crvsim::numericValue(row.get(), 0, "X", 9), c.value);
            continue;
        }
        const auto e = Thrown([&] { crvsim::numericValue(row.get(), 0, "X", 9); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->state(), "22018");
        EXPECT_EQ(e->native(), 9);
        EXPECT_EQ(std::string(e->what()),
                  "column \"X\" holds '" + std::string(c.shown) + "', which is not numeric");
    }
}

TEST(SimdbRandom, SeededDrawsAreReproducible) {
    // The published first outputs of SplitMix64 seeded with 1234567.
    crvsim::Random reference(1234567);
    EXPECT_EQ(reference.next(), 6457827717110365317ULL);
    EXPECT_EQ(reference.next(), 3203168211198807973ULL);
    EXPECT_EQ(reference.next(), 9817491932198370423ULL);

    // Gathers 50 uniform draws, 4 * 50 bounded ones and a shuffle of 20 from a single generator:
    // 270 numbers. A difference in any of the three kinds of draw therefore shows in one
    // comparison. The whole numbers are small enough to be exact as doubles.
    auto draws = [](std::uint64_t seed) {
        crvsim::Random random(seed);
        std::vector<double> out;
        for (int i = 0; i < 50; ++i)
            out.push_back(random.uniform());
        for (std::uint64_t n : {1ULL, 2ULL, 7ULL, 1000ULL})
            for (int i = 0; i < 50; ++i)
                out.push_back(static_cast<double>(random.below(n)));
        std::vector<int> order(20);
        std::iota(order.begin(), order.end(), 0);
        random.shuffle(order);
        out.insert(out.end(), order.begin(), order.end());
        return out;
    };
    EXPECT_EQ(draws(42), draws(42));
    EXPECT_NE(draws(42), draws(43));

    // The upper end is excluded: a draw of exactly 1.0 would give an index one past the end to
    // code that scales it by a length.
    crvsim::Random random(7);
    for (int i = 0; i < 1000; ++i) {
        const double u = random.uniform();
        EXPECT_TRUE(u >= 0.0 && u < 1.0) << u;
        EXPECT_LT(random.below(3), 3u);
    }
    std::vector<int> order(100);
    std::iota(order.begin(), order.end(), 0);
    random.shuffle(order);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Chance could leave 100 items in place only once in 100! shuffles, and with the fixed seed
    // the outcome is the same on each run.
    EXPECT_NE(order, sorted);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(sorted[static_cast<std::size_t>(i)], i);
}

// The model name goes into the table name as the hexadecimal of its bytes: "m" is 6D and "M" is
// 4D. SQLite compares table names without letter case, so the plain letters would put both models
// into the same table.
TEST(SimdbModelTables, NamesKeepModelsApartWhateverTheirLetters) {
    EXPECT_EQ(crvsim::modelTableName("m", "LINREG"), "CRV_META_6D_LINREG");
    EXPECT_EQ(crvsim::modelTableName("M", "LINREG"), "CRV_META_4D_LINREG");
    // Works on bytes, not characters: the quote becomes 22 and the two UTF-8 bytes of é become
    // C3A9, so the table name holds nothing that needs quoting.
    EXPECT_EQ(crvsim::modelTableName("a\"b\xC3\xA9", "NODES"), "CRV_META_612262C3A9_NODES");
}

// ---------------------------------------------------------------------------------------------
// Printing and PMML by algorithm, in process

class FakeContext : public crvsim::ProcedureContext {
public:
    // The handle is borrowed: the MemoryDb of the test closes it and has to outlive the context.
    FakeContext(sqlite3* db, std::vector<crvsim::Parameter> params)
        : db_(db), params_(std::move(params)) {}
    sqlite3* db() override { return db_; }
    crvsim::Kind kind() const override { return crvsim::Kind::Corvane; }
    const crvsim::PackageVersion& version() const override { return version_; }
    const std::string& user() const override { return name_; }
    const std::string& procedureName() const override { return name_; }
    const crvsim::Parameters& params() const override { return params_; }
    // Warnings are dropped, so a test using this context cannot tell whether a procedure gave one.
    void warn(const std::string&, const std::string&, std::int32_t) override {}
    // `this->` is needed because the parameter hides the member of the same name. A second call
    // would replace the first result.
    void setResult(crvsim::ResultSet result) override { this->result = std::move(result); }

    // Empty until a procedure calls setResult, which lets a test tell no answer from an answer
    // without rows.
    std::optional<crvsim::ResultSet> result;

private:
    sqlite3* db_;
    crvsim::Parameters params_;
    crvsim::PackageVersion version_;
    std::string name_ = "test";
};

// A document longer than two pieces, with two-byte characters across the piece boundaries.
std::string LongDocument() {
    // Starts with 6 bytes and grows by 3 until it is at least 500 over two pieces, then adds the 7
    // bytes of the end tag. The total is 507 to 509 bytes more than two full pieces.
    std::string text = "<PMML>";
    while (text.size() < 2 * crvsim::kPmmlPieceBytes + 500)
        text += "a\xC3\xA9";
    return text + "</PMML>";
}

// Sets up three models, one for each situation the dispatch can meet: an algorithm with both
// forms, one with printing only, and one for which the fixture registers nothing.
class SimdbModelForms : public ::testing::Test {
protected:
    void SetUp() override {
        // Forms are registered by algorithm without a database, while the models below belong to
        // the new database of each test. As SetUp runs before each test, registering the same
        // algorithm again in one process has to be accepted.
        crvsim::registerModelForms({
            .algorithm = "SIM_FORMS",
            .print = [](crvsim::ProcedureContext&,
                        const std::string& model) -> std::vector<std::string> {
                // The empty line in the middle has to survive as a row of its own in the printed
                // result.
                return {"model " + model, "", "end"};
            },
            .pmml = [](crvsim::ProcedureContext&, const std::string&) { return LongDocument(); },
        });
        crvsim::registerModelForms({.algorithm = "SIM_TEXT_ONLY",
                                    .print = [](crvsim::ProcedureContext&, const std::string&) {
                                        return std::vector<std::string>{"x"};
                                    }});
        crvsim::registerModel(m.db, "Tree", "SIM_FORMS", "CLASSIFICATION", {}, "u");
        crvsim::registerModel(m.db, "Text", "SIM_TEXT_ONLY", "CLASSIFICATION", {}, "u");
        crvsim::registerModel(m.db, "Line", "LINEAR_REGRESSION", "REGRESSION", {}, "u");
    }

    // The read-back table's pieces in sequence order, checking the numbering from 1.
    std::vector<std::string> Pieces(const std::string& table, const std::string& sequence) {
        crvsim::Statement rows(m.db, "SELECT " + sequence + ", PMML FROM " + table +
                                         " ORDER BY " + sequence);
        std::vector<std::string> out;
        while (rows.step()) {
            // Compared before the piece is added, so the first row is expected to be 1. An EXPECT,
            // since a fatal assertion cannot be used in a function that returns a value.
            EXPECT_EQ(rows.integer(0), static_cast<std::int64_t>(out.size() + 1));
            out.push_back(rows.text(1));
        }
        return out;
    }

    MemoryDb m;
};

TEST_F(SimdbModelForms, PrintingDispatchesOnTheAlgorithm) {
    // The value carries its double quotes, as it does in the text of a call, and the procedure has
    // to remove them: the printed line says Tree without quotes.
    FakeContext ctx(m.db, {{"model", crvsim::Relation::Eq, "\"Tree\""}});
    crvsim::printModelProcedure(ctx);
    ASSERT_TRUE(ctx.result);
    ASSERT_EQ(ctx.result->columns.size(), 1u);
    std::vector<std::string> lines;
    for (const auto& row : ctx.result->rows)
        lines.push_back(std::get<std::string>(row.at(0)));
    EXPECT_EQ(lines, (std::vector<std::string>{"model Tree", "", "end"}));

    struct Case {
        const char* model;
        bool pmml;  // ask for the PMML instead of the text
        const char* state;
        const char* inMessage;
    };
    // Unlike column names, model names keep their letter case, so "tree" does not find "Tree". An
    // existing model whose algorithm lacks the form gets another state, 22023, and a message
    // naming the algorithm, the model and the form.
    const Case refusals[] = {
        {"tree", false, "42S02", "\"tree\" does not exist"},
        {"Line", false, "22023", "LINEAR_REGRESSION model \"Line\" has no printed form"},
        {"Line", true, "22023", "LINEAR_REGRESSION model \"Line\" has no PMML form"},
        {"Text", true, "22023", "SIM_TEXT_ONLY model \"Text\" has no PMML form"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(std::string(c.model) + (c.pmml ? " pmml" : " text"));
        // Needs no parameters: printModel and modelPmml take the model name as an argument, and
        // only the procedures around them read it from the parameters.
        FakeContext other(m.db, {});
        const auto e = Thrown([&] {
            if (c.pmml)
                crvsim::modelPmml(other, c.model);
            else
                crvsim::printModel(other, c.model);
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->state(), c.state);
        EXPECT_NE(std::string(e->what()).find(c.inMessage), std::string::npos) << e->what();
    }
}

TEST_F(SimdbModelForms, PmmlReadBackHoldsTheDocumentInNumberedPieces) {
    const std::string document = LongDocument();
    const crvsim::PmmlTableLayout layouts[] = {{"SEQID", true}, {"PMML_SEQ_ID", false}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.sequenceColumn);
        // Both layouts write into the same database, so each needs a table of its own.
        const std::string out = "OUT_" + layout.sequenceColumn;
        FakeContext ctx(m.db, {{"model", crvsim::Relation::Eq, "\"Tree\""},
                               {"outtable", crvsim::Relation::Eq, out}});
        crvsim::pmmlTableProcedure(ctx, layout);
        const auto pieces = Pieces(out, layout.sequenceColumn);
        ASSERT_EQ(pieces.size(), 3u);
        std::string joined;
        for (const std::string& piece : pieces) {
            EXPECT_LE(piece.size(), crvsim::kPmmlPieceBytes);
            // In UTF-8 a byte of the form 10xxxxxx continues a character. A piece starting with
            // A9, the second byte of é, would fail here (A9 & C0 = 80), while one starting with C3
            // or a plain letter passes.
            EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80) << "split character";
            joined += piece;
        }
        EXPECT_EQ(joined, document);
        // The column with cid 0 is the first one of the table, so its name shows which of the two
        // orders was used.
        crvsim::Statement first(m.db, "SELECT name FROM pragma_table_info('" + out + "') WHERE cid = 0");
        ASSERT_TRUE(first.step());
        EXPECT_EQ(first.text(0), layout.sequenceFirst ? layout.sequenceColumn : "PMML");

        // The output table now exists, and a second run must refuse instead of adding to it or
        // replacing it.
        const auto again = Thrown([&] { crvsim::pmmlTableProcedure(ctx, layout); });
        ASSERT_TRUE(again);
        EXPECT_EQ(again->state(), "42S01");
    }
}

TEST_F(SimdbModelForms, ExportAnswersTheDocumentForTypeTavo) {
    struct Case {
        const char* type;
        const char* state;  // empty: answered
    };
    for (const Case& c : {Case{"tavo", ""}, Case{"TAVO", ""}, Case{"pmml", "22023"},
                          Case{"", "22023"}}) {
        SCOPED_TRACE(c.type);
        FakeContext ctx(m.db, {{"model", crvsim::Relation::Eq, "\"Tree\""},
                               {"type", crvsim::Relation::Eq, c.type}});
        // Tests the first character of the state; the empty string stands for a call that is
        // answered.
        if (*c.state) {
            const auto e = Thrown([&] { crvsim::exportPmmlProcedure(ctx); });
            ASSERT_TRUE(e);
            EXPECT_EQ(e->state(), c.state);
            EXPECT_NE(std::string(e->what()).find("'type'"), std::string::npos);
            continue;
        }
        crvsim::exportPmmlProcedure(ctx);
        ASSERT_TRUE(ctx.result);
        // The export gives the whole document in a single row, although it is long enough to fill
        // three pieces in the read-back table.
        ASSERT_EQ(ctx.result->rows.size(), 1u);
        EXPECT_EQ(std::get<std::string>(ctx.result->rows[0].at(0)), LongDocument());
    }
}

// ---------------------------------------------------------------------------------------------
// The generic procedures through the driver: which package generations serve them

TEST(SimdbModelProcedures, ServedByTheirPackageGenerations) {
    // No case succeeds, as the model X is not registered in any of these databases. The state
    // tells how far the call came: 42S02 means that the procedure was found and went looking for
    // the model.
    struct Case {
        sim::Kind kind;
        sim::SimVersion version;
        const char* statement;
        const char* state;  // 42000: not served; 42S02: served, the model is unknown
    };
    // On Corvane the package version decides. Without a version table or row the calls are not
    // served; a null version serves PRINT_MODEL but not export_pmml; 2.5 serves PMML_MODEL but
    // still not export_pmml, which 3.0.2 does. Lomba serves the three even without a version
    // table.
    const Case cases[] = {
        {sim::Kind::Corvane, sim::SimVersion::NoTable(), "CALL crv..PRINT_MODEL('model=\"X\"')",
         "42000"},
        {sim::Kind::Corvane, sim::SimVersion::NoRow(),
         "CALL crv..PMML_MODEL('model=\"X\",outtable=O')", "42000"},
        {sim::Kind::Corvane, sim::SimVersion::Null(), "CALL crv..PRINT_MODEL('model=\"X\"')",
         "42S02"},
        {sim::Kind::Corvane, sim::SimVersion("2.5"),
         "CALL crv..PMML_MODEL('model=\"X\",outtable=O')", "42S02"},
        {sim::Kind::Corvane, sim::SimVersion("2.5"),
         "SELECT crv..export_pmml('model=\"X\",type=tavo')", "42000"},
        {sim::Kind::Corvane, sim::SimVersion::Null(),
         "SELECT crv..export_pmml('model=\"X\",type=tavo')", "42000"},
        {sim::Kind::Corvane, sim::SimVersion("3.0.2"),
         "SELECT crv..export_pmml('model=\"X\",type=tavo')", "42S02"},
        {sim::Kind::Lomba, sim::SimVersion::NoTable(), "CALL TELM.PRINT_MODEL('model=\"X\"')",
         "42S02"},
        {sim::Kind::Lomba, sim::SimVersion::NoTable(),
         "CALL TELM.PMML_MODEL('model=\"X\",outtable=O')", "42S02"},
        {sim::Kind::Lomba, sim::SimVersion::NoTable(),
         "SELECT TELM.EXPORT_PMML('model=\"X\",type=tavo')", "42S02"},
    };
    // Gives each case a database name of its own, so no case meets the package version of another.
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // Declared before the connection and the statement, so it is destroyed after both of them.
        auto db = sim::SimDatabase::create("SIM_FORMS_" + std::to_string(++counter), c.kind,
                                           c.version);
        simodbc::Connection conn;
        conn.open(db.dsn());
        simodbc::Statement s(conn);
        ASSERT_FALSE(simodbc::ok(s.exec(c.statement)));
        EXPECT_EQ(s.diag().state, c.state) << s.diag().message;
    }
}

}  // namespace
