// The fixture of the build tests: one linear-regression builder created
// through the exports of the test host, trained against a fresh simulator
// database, with a small regression data set that can be handed over as
// records or as the SQL of a source table. After every test the simulator
// must hold no object beyond the ones the test made itself.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/simenv.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace buildtest {

using testhost::DataModel;
using testhost::Field;
using testhost::Message;
using testhost::Result;
using testhost::Settings;
using testhost::SqlGeneration;
using testhost::TestComponent;
using testhost::TestHost;

constexpr const char* kModel = "lrm";
constexpr const char* kUser = "analyst";
constexpr const char* kPassword = "s3cret";
constexpr const char* kPasswordKey = "pw-key";
constexpr const char* kSource = "SRC";  // the source table of SQL input

// Where the database of a test lives.
struct Database {
    const char* name;  // test-name suffix
    sim::Kind kind;
    sim::SimVersion version;
};

inline const Database kCorvane{"Corvane", sim::Kind::Corvane, "3.0.2"};
inline const Database kCorvaneOld{"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow()};
inline const Database kLomba{"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable()};

// One training record: key, two numeric inputs, a text column, a partition
// value and the target.
struct Sample {
    std::int64_t id;
    double a;
    double b;
    std::string s;
    std::int64_t part;
    double y;
};

// y = 1.5 + 2a - 3b plus a deterministic disturbance that differs between
// the partitions, so that a fit on one partition differs from a fit on all.
inline std::vector<Sample> Samples(int count = 24) {
    std::vector<Sample> out;
    for (int i = 0; i < count; ++i) {
        const double a = 0.5 * i;
        const double b = (i * 7) % 5 + 0.25 * (i % 3);
        const std::int64_t part = i % 3;
        const double noise = 0.1 * ((i * 13) % 7 - 3) + (part == 2 ? 0.4 * a : 0.0);
        out.push_back(
            {i + 1, a, b, i % 2 == 0 ? "even" : "odd", part, 1.5 + 2.0 * a - 3.0 * b + noise});
    }
    return out;
}

// Least squares by modified Gram-Schmidt on the design matrix (a different
// road from the simulator's normal equations): the intercept (when asked
// for) first, then one coefficient per column.
inline std::vector<double> LeastSquares(const std::vector<std::vector<double>>& columns,
                                        const std::vector<double>& y, bool intercept) {
    std::vector<std::vector<double>> q;
    if (intercept) {
        q.emplace_back(y.size(), 1.0);
    }
    for (const auto& column : columns) {
        q.push_back(column);
    }
    const std::size_t k = q.size();
    std::vector<std::vector<double>> r(k, std::vector<double>(k, 0.0));
    for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            double dot = 0.0;
            for (std::size_t n = 0; n < y.size(); ++n) {
                dot += q[i][n] * q[j][n];
            }
            r[i][j] = dot;
            for (std::size_t n = 0; n < y.size(); ++n) {
                q[j][n] -= dot * q[i][n];
            }
        }
        double norm = 0.0;
        for (double v : q[j]) {
            norm += v * v;
        }
        r[j][j] = std::sqrt(norm);
        for (double& v : q[j]) {
            v /= r[j][j];
        }
    }
    std::vector<double> qty(k, 0.0);
    for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t n = 0; n < y.size(); ++n) {
            qty[j] += q[j][n] * y[n];
        }
    }
    std::vector<double> beta(k, 0.0);
    for (std::size_t j = k; j-- > 0;) {
        double sum = qty[j];
        for (std::size_t c = j + 1; c < k; ++c) {
            sum -= r[j][c] * beta[c];
        }
        beta[j] = sum / r[j][j];
    }
    return beta;
}

// The fit of y on a and b over `samples`.
inline std::vector<double> ExpectedFit(const std::vector<Sample>& samples, bool intercept = true) {
    std::vector<std::vector<double>> columns(2);
    std::vector<double> y;
    for (const Sample& s : samples) {
        columns[0].push_back(s.a);
        columns[1].push_back(s.b);
        y.push_back(s.y);
    }
    return LeastSquares(columns, y, intercept);
}

inline std::vector<Sample> InPartition(const std::vector<Sample>& samples, std::int64_t part) {
    std::vector<Sample> out;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(out),
                 [&](const Sample& s) { return s.part == part; });
    return out;
}

// A stored model as the simulator keeps it.
struct StoredModel {
    bool found = false;
    bool intercept = false;
    double interceptValue = 0.0;
    std::vector<std::pair<std::string, double>> coefficients;
};

inline ::testing::AssertionResult Near(double expected, double actual) {
    if (std::fabs(expected - actual) <= 1e-8 * std::max(1.0, std::fabs(expected))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

class BuildTest : public ::testing::Test {
protected:
    // Call first in every test (or let SetUp use the Corvane kind).
    void Open(const Database& database) {
        static std::atomic<int> counter{0};
        const std::string dsn = std::string("BLD") + database.name + std::to_string(++counter);
        db.emplace(sim::SimDatabase::create(dsn, database.kind, database.version,
                                            sim::SimOptions{.password = kPassword}));
        kind = database.kind;
        component = std::make_unique<TestComponent>(host);
        component->setPassword(kPasswordKey, kPassword);
        samples = Samples();
    }

    void TearDown() override {
        if (!db) {
            return;
        }
        // Nothing the build made may be left behind, whatever its outcome.
        std::vector<sim::DbObject> left = control().userObjects();
        std::erase_if(left, [&](const sim::DbObject& o) {
            return std::find(own.begin(), own.end(), o.name) != own.end();
        });
        EXPECT_TRUE(left.empty()) << "left behind: " << Names(left);
        component.reset();
    }

    sim::SimControl& control() { return db->control(); }
    const std::string& dsn() const { return db->dsn(); }

    // Settings of a build whose data are moved to the builder's own
    // connection ("DBDescriptor").
    Settings BaseSettings() const {
        return Settings()
            .set("tableName", kModel)
            .set("IDField", "ID")
            .set("TargetField", "Y")
            .list("InputFieldList", {"A", "B"})
            .setBool("moveDatatoConnection", true)
            .setBool("includeIntercept", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", db->dsn())
                                        .set("userName", kUser)
                                        .set("password", kPassword));
    }

    // ID integer, A real, B real, S string, P integer partition field (no
    // value marked), Y real.
    static DataModel BaseDataModel(Field partition = Field("P", "integer")) {
        return DataModel()
            .field("ID", "integer", "continuous")
            .field("A", "real", "continuous")
            .field("B", "real", "continuous")
            .field(Field("S", "string", "nominal").values({"even", "odd"}))
            .field(std::move(partition))
            .field("Y", "real", "continuous");
    }

    // The samples as records in the field order of BaseDataModel.
    std::vector<testhost::Row> Records() const {
        std::vector<testhost::Row> rows;
        for (const Sample& s : samples) {
            rows.push_back({testhost::FieldValue::integer(s.id), s.a, s.b, s.s,
                            testhost::FieldValue::integer(s.part), s.y});
        }
        return rows;
    }

    // The samples as table SRC, with columns named in lower case and
    // prefixed, so that the bindings must be followed.
    void CreateSource(const std::string& table = kSource) {
        control().exec("CREATE TABLE " + Quote(table) +
                       " (c_id BIGINT, c_a DOUBLE PRECISION, c_b DOUBLE PRECISION, c_s "
                       "VARCHAR(8), c_p BIGINT, c_y DOUBLE PRECISION)");
        for (const Sample& s : samples) {
            control().exec("INSERT INTO " + Quote(table) + " VALUES (" + std::to_string(s.id) +
                           ", " + Number(s.a) + ", " + Number(s.b) + ", '" + s.s + "', " +
                           std::to_string(s.part) + ", " + Number(s.y) + ")");
        }
        own.push_back(table);
    }

    // An input SQL-generation document over SRC at the simulator, with the
    // password kept under kPasswordKey.
    SqlGeneration SourceSql(const std::string& from = kSource) const {
        return SqlGeneration()
            .properties(db->dsn(), kUser, kPasswordKey)
            .sql("SELECT c_id, c_a, c_b, c_s, c_p, c_y FROM " + from)
            .binding("ID", "c_id")
            .binding("A", "c_a")
            .binding("B", "c_b")
            .binding("S", "c_s")
            .binding("P", "c_p")
            .binding("Y", "c_y");
    }

    // Creates and configures the builder.
    void Configure(const Settings& settings, const DataModel& model = BaseDataModel()) {
        component->setParameters(settings);
        component->setInputDataModel(model);
        ASSERT_EQ(component->create("lineregressionbuilder").result, 0u);
        ASSERT_EQ(component->configure().result, 0u);
    }

    // A build from uploaded records (no SQL generation asked for).
    Result BuildFromRecords(const Settings& settings, const DataModel& model = BaseDataModel()) {
        Configure(settings, model);
        component->setRecords(Records());
        return component->beginExecution();
    }

    // A build over the input's SQL: the data stay where they are.
    Result BuildFromSql(Settings settings, const DataModel& model = BaseDataModel(),
                        std::optional<SqlGeneration> input = std::nullopt) {
        if (!input) {
            CreateSource();
            input = SourceSql();
        }
        settings.setBool("moveDatatoConnection", false);
        Configure(settings, model);
        component->setInputSqlGeneration(*input);
        const testhost::TextResult answer = component->getSQLGeneration();
        EXPECT_EQ(answer.result, 0u);
        return component->beginExecution();
    }

    std::vector<Message> Collected() {
        testhost::MessagesResult messages = component->getMessages();
        EXPECT_EQ(messages.result, 0u);
        return messages.messages;
    }
    // Codes of the status details sent live.
    std::vector<int> LiveCodes() const {
        std::vector<int> codes;
        for (const Message& m : component->statusDetails()) {
            codes.push_back(m.code);
        }
        return codes;
    }

    StoredModel Stored(const std::string& model = kModel) {
        StoredModel out;
        // The package tables the catalogue lists for the model.
        std::string info, coefficients;
        for (const sim::Row& row :
             control().query("SELECT TABLENAME FROM CRV_MODEL_TABLES WHERE MODELNAME = '" +
                             model + "'")) {
            const std::string table = row[0].value_or("");
            if (table.ends_with("_LINREG")) {
                info = table;
            } else if (table.ends_with("_COEFFICIENTS")) {
                coefficients = table;
            }
        }
        if (info.empty() || coefficients.empty() || !control().exists(info)) {
            return out;
        }
        const auto rows = control().query("SELECT INTERCEPT, INTERCEPT_VALUE FROM " + Quote(info));
        if (rows.size() != 1) {
            return out;
        }
        out.found = true;
        out.intercept = rows[0][0].value_or("0") == "1";
        out.interceptValue = std::strtod(rows[0][1].value_or("0").c_str(), nullptr);
        for (const sim::Row& row : control().query("SELECT COLUMN_NAME, COEFFICIENT FROM " +
                                                   Quote(coefficients) + " ORDER BY SEQ")) {
            out.coefficients.emplace_back(row[0].value_or(""),
                                          std::strtod(row[1].value_or("0").c_str(), nullptr));
        }
        return out;
    }

    // The stored model is the least-squares fit of `expected`'s samples.
    void ExpectModelFits(const std::vector<Sample>& fitted, bool intercept = true) {
        const StoredModel model = Stored();
        ASSERT_TRUE(model.found);
        EXPECT_EQ(model.intercept, intercept);
        const std::vector<double> beta = ExpectedFit(fitted, intercept);
        const std::size_t offset = intercept ? 1 : 0;
        ASSERT_EQ(model.coefficients.size(), 2u);
        EXPECT_EQ(model.coefficients[0].first, "A");
        EXPECT_EQ(model.coefficients[1].first, "B");
        if (intercept) {
            EXPECT_TRUE(Near(beta[0], model.interceptValue));
        }
        EXPECT_TRUE(Near(beta[offset], model.coefficients[0].second));
        EXPECT_TRUE(Near(beta[offset + 1], model.coefficients[1].second));
    }

    // The logged calls of a procedure (bare name, e.g. "LINEAR_REGRESSION").
    std::vector<crvsim::control::LoggedStatement> Calls(const std::string& procedure) {
        std::vector<crvsim::control::LoggedStatement> out;
        for (auto& statement : control().log()) {
            const std::string& name = statement.procedure;
            if (name.size() >= procedure.size() &&
                name.compare(name.size() - procedure.size(), procedure.size(), procedure) == 0) {
                out.push_back(std::move(statement));
            }
        }
        return out;
    }
    // Statements whose text contains `part`.
    std::vector<std::string> StatementsWith(const std::string& part) {
        std::vector<std::string> out;
        for (const std::string& text : control().statements()) {
            if (text.find(part) != std::string::npos) {
                out.push_back(text);
            }
        }
        return out;
    }

    static std::string Quote(const std::string& name) { return "\"" + name + "\""; }
    static std::string Number(double value) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", value);
        return text;
    }
    static std::string Names(const std::vector<sim::DbObject>& objects) {
        std::string out;
        for (const auto& o : objects) {
            out += o.type + " " + o.name + "; ";
        }
        return out;
    }

    TestHost host;
    std::optional<sim::SimDatabase> db;
    std::unique_ptr<TestComponent> component;
    sim::Kind kind = sim::Kind::Corvane;
    std::vector<Sample> samples;
    std::vector<std::string> own;  // objects the test itself created
};

}  // namespace buildtest
