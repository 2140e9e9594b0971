// The fixture of the GLM builder and applier tests: counts C of sixteen
// records with a continuous input X, a nominal input S and integer object
// weights W, handed over as records or as the SQL of table GSRC, and the
// tests' own Poisson/log fit of them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "glm_reference.h"

namespace glmtest {

using testhost::DataModel;
using testhost::FieldValue;
using testhost::Row;
using testhost::Settings;
using testhost::SqlGeneration;

struct Record {
    std::int64_t id;
    double x;
    const char* s;
    std::int64_t w;
    std::int64_t c;
};

inline const std::vector<Record>& Records() {
    static const std::vector<Record> records = [] {
        const std::int64_t counts[] = {2, 1, 4, 3, 3, 6, 2, 7, 5, 9, 6, 12, 4, 11, 10, 15};
        const char* const levels[] = {"b", "a", "c", "a", "b", "c", "a", "c"};
        std::vector<Record> out;
        for (int i = 0; i < 16; ++i) {
            out.push_back({i + 1, 0.2 * i, levels[i % 8], 1 + i % 3, counts[i]});
        }
        return out;
    }();
    return records;
}

// ID, X, S, W, C in this order.
inline DataModel GlmDataModel(const std::string& id = "ID") {
    return DataModel()
        .field(id, "integer", "nominal")
        .field("X", "real", "continuous")
        .field(testhost::Field("S", "string", "nominal").values({"a", "b", "c"}))
        .field("W", "integer", "continuous")
        .field("C", "integer", "continuous");
}

inline std::vector<Row> GlmRows() {
    std::vector<Row> rows;
    for (const Record& r : Records()) {
        rows.push_back({FieldValue::integer(r.id), r.x, std::string(r.s), FieldValue::integer(r.w),
                        FieldValue::integer(r.c)});
    }
    return rows;
}

inline std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Table GSRC with prefixed column names, so that the bindings must be followed.
inline void CreateGlmSource(sim::SimControl& control) {
    control.exec(
        "CREATE TABLE GSRC (g_id BIGINT, g_x DOUBLE PRECISION, g_s VARCHAR(4), g_w BIGINT,"
        " g_c BIGINT)");
    for (const Record& r : Records()) {
        control.exec("INSERT INTO GSRC VALUES (" + std::to_string(r.id) + ", " + Number(r.x) +
                     ", '" + r.s + "', " + std::to_string(r.w) + ", " + std::to_string(r.c) + ")");
    }
}

inline SqlGeneration GlmSourceSql(const std::string& dsn, const std::string& user,
                                  const std::string& id = "ID") {
    return SqlGeneration()
        .properties(dsn, user, buildtest::kPasswordKey)
        .sql("SELECT g_id, g_x, g_s, g_w, g_c FROM GSRC")
        .binding(id, "g_id")
        .binding("X", "g_x")
        .binding("S", "g_s")
        .binding("W", "g_w")
        .binding("C", "g_c");
}

// The Poisson/log fit of C on (Intercept), X, S=b, S=c, with the records'
// weights when asked.
inline std::map<std::string, double> ReferencePoisson(bool weighted) {
    std::vector<std::vector<double>> x(4);
    std::vector<double> y, prior, start;
    for (const Record& r : Records()) {
        x[0].push_back(1.0);
        x[1].push_back(r.x);
        x[2].push_back(std::string(r.s) == "b" ? 1.0 : 0.0);
        x[3].push_back(std::string(r.s) == "c" ? 1.0 : 0.0);
        y.push_back(static_cast<double>(r.c));
        prior.push_back(weighted ? static_cast<double>(r.w) : 1.0);
        start.push_back(y.back() + 0.1);
    }
    const std::vector<double> beta = ReferenceIrls(
        x, y, prior, [](double m) { return m; }, kLog, start);
    return {{"(Intercept)", beta[0]}, {"X", beta[1]}, {"S=b", beta[2]}, {"S=c", beta[3]}};
}

// The prediction of the reference fit for one record.
inline double PredictPoisson(const std::map<std::string, double>& beta, double x,
                             const std::string& s) {
    double eta = beta.at("(Intercept)") + beta.at("X") * x;
    if (s != "a") {
        eta += beta.at("S=" + s);
    }
    return std::exp(eta);
}

}  // namespace glmtest
