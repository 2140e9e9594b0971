// The fixture of the time-series tests: a fresh simulator database per test,
// the time-series builder and applier created through the exports of the
// test host, series handed over as records (fields G, T, Y) or as the SQL of
// table SRC with its own column names, and a tear-down that fails the test
// when any table or view other than the test's own is left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/simenv.h"
#include "testhost/documents.h"
#include "testhost/sqlrunner.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace tstest {

using testhost::DataModel;
using testhost::FieldValue;
using testhost::Message;
using testhost::Records;
using testhost::Result;
using testhost::Row;
using testhost::Settings;
using testhost::SqlGeneration;
using testhost::TestComponent;
using testhost::TestHost;

constexpr const char* kUser = "forecaster";
constexpr const char* kPassword = "ts-secret-41";
constexpr const char* kPasswordKey = "pw-key";
constexpr const char* kModel = "TSM";

// One observation: series, time, value (none: a NULL target).
struct Point {
    std::int64_t series;
    std::int64_t time;
    std::optional<double> value;
};

inline std::vector<int> Codes(const std::vector<Message>& messages) {
    std::vector<int> codes;
    for (const Message& m : messages) {
        codes.push_back(m.code);
    }
    return codes;
}

// The unique names of a statement blanked, so texts compare across runs.
inline std::string Blank(const std::string& text) {
    static const std::regex unique("QX[TV]_[A-Z0-9_]+");
    return std::regex_replace(text, unique, "QX_");
}

inline std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

class TimeseriesTest : public ::testing::Test {
protected:
    void Open(sim::Kind kind = sim::Kind::Corvane) {
        static std::atomic<int> counter{0};
        const std::string dsn = std::string("TS") +
                                (kind == sim::Kind::Lomba ? "Lomba" : "Corvane") +
                                std::to_string(++counter);
        db.emplace(sim::SimDatabase::create(dsn, kind, sim::SimVersion("3.0.2"),
                                            sim::SimOptions{.password = kPassword}));
        this->kind = kind;
        own.clear();
    }

    void TearDown() override {
        components.clear();
        if (!db) {
            return;
        }
        std::vector<sim::DbObject> left = control().userObjects();
        std::erase_if(left, [&](const sim::DbObject& o) {
            return std::find(own.begin(), own.end(), o.name) != own.end();
        });
        std::string names;
        for (const sim::DbObject& o : left) {
            names += o.type + " " + o.name + "; ";
        }
        EXPECT_TRUE(left.empty()) << "left behind: " << names;
    }

    sim::SimControl& control() { return db->control(); }

    Settings Descriptor() const {
        return Settings()
            .set("datasourceName", db->dsn())
            .set("userName", kUser)
            .set("password", kPassword);
    }

    // A build of Y over T with the data moved to the builder's connection;
    // every other key absent.
    Settings BuilderSettings() const {
        return Settings()
            .set("tableName", kModel)
            .set("TimeField", "T")
            .set("TargetField", "Y")
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Descriptor());
    }

    // The applier over the model, history from fields G, T, Y.
    Settings ApplierSettings(bool history, bool interpolated, bool by) const {
        Settings s = Settings()
                         .set("tableName", kModel)
                         .set("TimeField", "T")
                         .set("TargetField", "Y")
                         .set("TimeStorage", "integer")
                         .set("TargetStorage", "real")
                         .setBool("includeHistorical", history)
                         .setBool("includeInterpolated", interpolated)
                         .setBool("moveDatatoConnection", true)
                         .nested("DBDescriptor", Descriptor());
        if (by) {
            s.set("ByField", "G").set("ByStorage", "integer");
        }
        return s;
    }

    // G integer, T integer, Y real.
    static DataModel SeriesModel() {
        return DataModel()
            .field("G", "integer", "continuous")
            .field("T", "integer", "continuous")
            .field("Y", "real", "continuous");
    }

    static std::vector<Row> Rows(const std::vector<Point>& points) {
        std::vector<Row> rows;
        for (const Point& p : points) {
            rows.push_back({FieldValue::integer(p.series), FieldValue::integer(p.time),
                            p.value ? FieldValue::real(*p.value) : FieldValue::null()});
        }
        return rows;
    }

    // The points as table SRC (c_g, c_t, c_y).
    void CreateSource(const std::vector<Point>& points) {
        control().exec("CREATE TABLE SRC (c_g BIGINT, c_t BIGINT, c_y DOUBLE PRECISION)");
        for (const Point& p : points) {
            control().exec("INSERT INTO SRC VALUES (" + std::to_string(p.series) + ", " +
                           std::to_string(p.time) + ", " + (p.value ? Number(*p.value) : "NULL") +
                           ")");
        }
        own.push_back("SRC");
    }

    SqlGeneration SourceSql() const {
        return SqlGeneration()
            .properties(db->dsn(), kUser, kPasswordKey)
            .sql("SELECT c_g, c_t, c_y FROM SRC")
            .binding("G", "c_g")
            .binding("T", "c_t")
            .binding("Y", "c_y");
    }

    // A component created and configured through the exports.
    TestComponent& Make(const std::string& name, const Settings& settings,
                        const DataModel& model = SeriesModel()) {
        components.push_back(std::make_unique<TestComponent>(host));
        TestComponent& c = *components.back();
        c.setPassword(kPasswordKey, kPassword);
        c.setParameters(settings);
        c.setInputDataModel(model);
        EXPECT_EQ(c.create(name).result, 0u);
        EXPECT_EQ(c.configure().result, 0u);
        return c;
    }

    // One build from records (or, with `fromSql`, over SRC made of the same
    // points). The build's result.
    Result Build(const Settings& settings, const std::vector<Point>& points, bool fromSql = false) {
        Settings s = settings;
        if (fromSql) {
            s.setBool("moveDatatoConnection", false);
        }
        TestComponent& builder = Make("timeseriesbuilder", s);
        if (fromSql) {
            CreateSource(points);
            builder.setInputSqlGeneration(SourceSql());
            EXPECT_EQ(builder.getSQLGeneration().result, 0u);
        } else {
            builder.setRecords(Rows(points));
        }
        const Result built = builder.beginExecution();
        lastMessages = builder.getMessages().messages;
        builder.endExecution();
        return built;
    }

    // The calls of crv..TIMESERIES that reached the simulator.
    std::vector<std::string> Calls() {
        std::vector<std::string> out;
        for (const auto& statement : control().log()) {
            if (statement.procedure.ends_with("TIMESERIES")) {
                out.push_back(Blank(statement.sql));
            }
        }
        return out;
    }

    TestHost host;
    std::optional<sim::SimDatabase> db;
    sim::Kind kind = sim::Kind::Corvane;
    std::vector<std::unique_ptr<TestComponent>> components;
    std::vector<std::string> own;  // objects the test made itself
    std::vector<Message> lastMessages;
};

}  // namespace tstest
