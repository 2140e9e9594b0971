/*
 * Builds, once per process, a simulated database holding one source table and a linear-regression
 * model, and hands out components already filled with documents that match it. The first call of
 * Host() makes a World, which fills the table and runs a builder to its end; each Component starts
 * by calling Host(), so the model is there before a target's own input is used. The parameter,
 * data-model and SQL-generation texts share the constants of the header and the column names of
 * SRC, so a name changed in one place must change in the others.
 */
#include "harness.h"

#include <iterator>
#include <stdexcept>

#include "support/simenv.h"
#include "testhost/documents.h"

namespace fuzzing {
namespace {

using testhost::DataModel;
using testhost::FieldValue;
using testhost::Settings;
using testhost::SqlGeneration;

testhost::Settings Descriptor() {
    return Settings().set("datasourceName", kDsn).set("userName", kUser).set("password", kPassword);
}

// The target is an exact linear function of x1 and x2, without noise. For i = 3, x1 is 0.5, x2 is
// 15 % 7 = 1 and y is 1.5 + 1.0 - 0.25 = 2.25.
std::vector<testhost::Row> Rows() {
    std::vector<testhost::Row> rows;
    for (int i = 0; i < 8; ++i) {
        const double x1 = 0.5 * i - 1.0;
        const std::int64_t x2 = (i * 5) % 7;
        rows.push_back({FieldValue::integer(i + 1), i % 2 == 0 ? "even" : "odd", x1,
                        FieldValue::integer(x2), 1.5 + 2.0 * x1 - 0.25 * static_cast<double>(x2)});
    }
    return rows;
}

struct World {
    World()
        : db(sim::SimDatabase::create(kDsn, sim::Kind::Corvane, sim::SimVersion("3.0.2"),
                                      sim::SimOptions{0, kPassword, true})) {
        db.control().setLogging(false);
        db.control().exec(
            "CREATE TABLE SRC (C_NO INTEGER, C_CITY TEXT, C_X1 REAL, C_X2 INTEGER, C_Y REAL)");
        for (const testhost::Row& row : Rows()) {
            // std::to_string writes six decimals, which loses nothing here because the reals are
            // multiples of 0.25. The text goes between quotes unescaped, so labels in Rows() must
            // hold no single quote.
            db.control().exec("INSERT INTO SRC VALUES (" + std::to_string(row[0].asInteger()) +
                              ", '" + row[1].asText() + "', " + std::to_string(row[2].asReal()) +
                              ", " + std::to_string(row[3].asInteger()) + ", " +
                              std::to_string(row[4].asReal()) + ")");
        }
        testhost::TestComponent builder(host);
        builder.setParameters(BuilderParameters());
        builder.setInputDataModel(InputDataModel());
        builder.setRecords(Rows());
        if (builder.create("lineregressionbuilder").result != 0 ||
            builder.configure().result != 0 || builder.beginExecution().result != 0) {
            // An exception leaves the static in Host() unmade, so a later call would run this
            // constructor again.
            throw std::runtime_error("the fuzz model could not be built");
        }
        builder.endExecution();
    }
    // Declared before db, so the host is made first and destroyed last.
    testhost::TestHost host;
    sim::SimDatabase db;
};

}  // namespace

testhost::TestHost& Host() {
    static World world;
    return world.host;
}

// These are starting values; a target can call the setters again before create.
Component::Component() : component(Host()) {
    component.setPassword(kPasswordKey, kPassword);
    component.setParameters(BuilderParameters());
    component.setInputDataModel(InputDataModel());
    component.setInputSqlGeneration(InputSqlGeneration());
    component.setRecords(Rows());
}

std::string BuilderParameters() {
    return Settings()
        .setBool("moveDatatoConnection", true)
        .nested("DBDescriptor", Descriptor())
        .set("tableName", kModel)
        .set("TargetField", "y")
        .set("IDField", "CUSTNO")
        .list("InputFieldList", {"x1", "x2"})
        .setBool("includeIntercept", true)
        .setBool("replaceExisting", true)
        .xml();
}

std::string ApplierParameters() {
    return Settings()
        .setBool("moveDatatoConnection", true)
        .nested("DBDescriptor", Descriptor())
        .set("tableName", kModel)
        .set("TargetField", "y")
        .set("IDField", "CUSTNO")
        .set("IDStorage", "integer")
        .list("InputFieldList", {"x1", "x2"})
        .setBool("ExtendDataModel", true)
        .xml();
}

std::string InputDataModel() {
    return DataModel()
        .field("CUSTNO", "integer", "continuous")
        .field("CITY", "string", "nominal")
        .field("x1", "real", "continuous")
        .field("x2", "integer", "continuous")
        .field("y", "real", "continuous")
        .xml();
}

std::string InputSqlGeneration() {
    return SqlGeneration()
        .properties(kDsn, kUser, kPasswordKey)
        .sql("SELECT \"C_NO\", \"C_CITY\", \"C_X1\", \"C_X2\", \"C_Y\" FROM \"SRC\"")
        .binding("CUSTNO", "C_NO")
        .binding("CITY", "C_CITY")
        .binding("x1", "C_X1")
        .binding("x2", "C_X2")
        .binding("y", "C_Y")
        .xml();
}

const char* ComponentName(std::uint8_t pick) {
    // The order and the count both matter to stored seeds: with 25 names the character '2' (50)
    // picks index 0, with 26 it would pick 24.
    static const char* const kNames[] = {
        "lineregressionbuilder", "lineregressionapplier", "interactor",        "dectreebuilder",
        "dectreeapplier",        "regtreebuilder",        "regtreeapplier",    "kmeansbuilder",
        "kmeansapplier",         "twostepbuilder",        "twostepapplier",    "divclusterbuilder",
        "divclusterapplier",     "glmbuilder",            "glmapplier",        "pcabuilder",
        "pcaapplier",            "bayesnetbuilder",       "bayesnetapplier",   "knnbuilder",
        "knnapplier",            "naivebayesbuilder",     "naivebayesapplier", "timeseriesbuilder",
        "timeseriesapplier"};
    return kNames[pick % std::size(kNames)];
}

bool IsApplier(const std::string& name) {
    const std::string suffix = "applier";
    // The size test also keeps the subtraction below from wrapping around; the bare word "applier"
    // gives false.
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void DrainAnswers(testhost::TestComponent& component) {
    component.getDataModel(0);
    component.getExecutionRequirements();
    component.getSQLGeneration();
    component.getMessages();
}

}  // namespace fuzzing
