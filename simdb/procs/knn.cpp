// KNN and PREDICT_KNN: a nearest-neighbour classifier that keeps its
// training rows and classifies by a weighted vote of the k nearest.
//
//   CALL crv..KNN('model=M,intable=I,id=K,target=Y')
//   CALL TELM.KNN('model=M,intable=I,id=K,target=Y,maxsize=N,randseed=S')
//   CALL crv..PREDICT_KNN('model=M,intable=I,outtable=O,id=K,target=Y,
//                          distance=D,k=N,stand=B,fast=B[,weights=W]')  (TELM. on Lomba)
//
// The model keeps the rows with a target (CRV_META_<H>_KNN_DATA, in input
// order) and per input column its kind, mean and population deviation
// (_KNN_COLUMNS). maxsize above 0 keeps at most that many rows, drawn by a
// generator seeded with randseed and kept in input order.
//
// Scoring: distances euclidean, manhattan, canberra or maximum (letter case
// aside); a text column adds 0 when equal, 1 otherwise (a NULL against a
// value 1, two NULLs 0); a NULL in a numeric column adds nothing. With stand
// numeric values become z-scores by the stored means and deviations (a zero
// deviation gives 0). The k nearest vote (ties at the k-th distance by stored
// order), each with its class's WEIGHT in W (1 without a row, the last row
// of a class counting); the highest total wins, ties to the smaller distance
// sum, then the lower class. O holds ID and CLASS per input row.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/classifier_inputs.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/random.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Goes into the catalogue through registerModel and is compared again in PredictKnn, so changing
// it would make models already stored under the old text be refused.
constexpr const char* kAlgorithm = "KNN";
constexpr std::int32_t kBadParameter = 2501;
constexpr std::int32_t kModelExists = 2502;
constexpr std::int32_t kNoTable = 2503;
constexpr std::int32_t kNoColumn = 2504;
constexpr std::int32_t kNotNumeric = 2505;
// Raised both when the model is absent and when the name belongs to a model of another algorithm.
constexpr std::int32_t kNoModel = 2506;
constexpr std::int32_t kTableExists = 2507;
// Fixed, so that training without randseed draws the same sample each time from the same rows.
constexpr std::uint64_t kDefaultSeed = 12345;

// What scoring needs to know about one input column. Mean and deviation stay 0 for a text column
// and for a numeric one without values.
struct ColumnStat {
    std::string name;
    bool numeric = false;
    double mean = 0.0;
    double deviation = 0.0;
};

// The order of columns is the thread that ties the parts together: position i here is the i-th
// input in the data table, SEQ i in the columns table and index i in a Point.
struct Model {
    std::string target;
    // The declared type of the target in the training table, reused for the CLASS column of the
    // scoring output.
    std::string targetType;
    std::vector<ColumnStat> columns;
};

std::string Meta(const std::string& m) {
    return modelTableName(m, "KNN");
}
std::string Data(const std::string& m) {
    return modelTableName(m, "KNN_DATA");
}
std::string Columns(const std::string& m) {
    return modelTableName(m, "KNN_COLUMNS");
}

// Gives the names with a leading comma each, so the result can follow a first column directly: a
// and b give ", a, b" with both names quoted, and no columns give an empty string that leaves the
// SELECT valid.
std::string ColumnList(const std::vector<ColumnStat>& columns) {
    std::string out;
    for (const ColumnStat& c : columns)
        out += ", " + quoteIdentifier(c.name);
    return out;
}

// Trains by copying: reads the usable rows into memory, thins them if asked, writes them out while
// summing the column statistics, then stores the metadata and enters the model in the catalogue.
void Knn(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);
    const std::string name = params.identifier("model");
    const std::string table = params.identifier("intable");
    // Zero, a negative number and an absent parameter have the same effect: the rows are not
    // sampled.
    const std::int64_t maxSize = params.optionalInteger("maxsize").value_or(0);
    std::uint64_t seed = kDefaultSeed;
    if (const std::optional<std::string> raw = params.optionalText("randseed")) {
        if (raw->empty())
            throw SqlError("22018", "parameter 'randseed' is empty, not an integer", kBadParameter);
        // A negative seed wraps modulo 2^64, so -1 becomes the largest 64-bit value and still
        // gives a repeatable draw.
        seed = static_cast<std::uint64_t>(params.integer("randseed"));
    }
    if (name.empty())
        throw SqlError("22023", "parameter 'model' is empty", kBadParameter);
    if (modelExists(db, name))
        throw SqlError("42S01",
                       "parameter 'model': model " + quoteIdentifier(name) + " already exists",
                       kModelExists);
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    const std::string id = findColumn(columns, params.identifier("id"), "id", kNoColumn).name;
    const TableColumn& target =
        findColumn(columns, params.identifier("target"), "target", kNoColumn);
    // Both names are the resolved ones from the table, so two spellings of one column are caught
    // here as well.
    if (target.name == id)
        throw SqlError("22023", "parameter 'target': the target is the id column", kBadParameter);
    Model model;
    model.target = target.name;
    model.targetType = target.type;
    // The kind of each column is settled here, against the whole input table, and then stored.
    // Scoring reads it back rather than judging its own input again, so both sides treat a column
    // alike.
    for (const TableColumn& column : columns)
        if (column.name != id && column.name != target.name)
            model.columns.push_back(
                {column.name, classifier::numericColumn(db, table, column), 0.0, 0.0});

    // The rows kept: all with a target, or a seeded sample of maxsize of them,
    // in input order.
    std::vector<std::vector<Value>> kept;
    {
        // The target is result column 0, so input i is result column i + 1. The kept rows use the
        // same layout.
        Statement rows(db, "SELECT " + quoteIdentifier(target.name) + ColumnList(model.columns) +
                               " FROM " + quoteIdentifier(table));
        while (rows.step()) {
            // A row without a class could not vote. Skipping it before the sample is drawn means
            // maxsize counts usable rows.
            if (rows.isNull(0))
                continue;
            std::vector<Value> row;
            row.push_back(rows.value(0));
            for (std::size_t i = 0; i < model.columns.size(); ++i) {
                const int index = static_cast<int>(i) + 1;
                if (rows.isNull(index)) {
                    // The default Value holds the place of a NULL. Leaving the cell out would
                    // shift the later columns of this row by one.
                    row.emplace_back();
                    continue;
                }
                if (!model.columns[i].numeric) {
                    // Takes the text form whatever the storage type, because text columns are
                    // compared as strings when scoring.
                    row.emplace_back(std::in_place_type<std::string>, rows.text(index));
                    continue;
                }
                // NULL was handled above, so the optional is dereferenced with a value in it.
                row.push_back(
                    Value(*numericValue(rows.get(), index, model.columns[i].name, kNotNumeric)));
            }
            kept.push_back(std::move(row));
        }
    }
    if (maxSize > 0 && kept.size() > static_cast<std::size_t>(maxSize)) {
        // Shuffles row numbers instead of rows, cuts the list and sorts what is left to get back
        // to input order. With 5 rows and maxsize 2, a shuffle to 3,0,4,1,2 is cut to 3,0 and
        // sorted to 0,3, so rows 0 and 3 are kept.
        std::vector<std::size_t> picks(kept.size());
        std::iota(picks.begin(), picks.end(), 0);
        Random random(seed);
        random.shuffle(picks);
        picks.resize(static_cast<std::size_t>(maxSize));
        std::sort(picks.begin(), picks.end());
        std::vector<std::vector<Value>> sample;
        for (std::size_t i : picks)
            sample.push_back(std::move(kept[i]));
        kept = std::move(sample);
    }

    const std::string data = quoteIdentifier(Data(name));
    // SEQ records the position among the kept rows. PredictKnn sorts by it, and ties between
    // equally distant rows are settled by that order.
    std::string declared = "SEQ INTEGER, " + quoteIdentifier(target.name) + " " + target.type;
    for (const ColumnStat& c : model.columns)
        declared += ", " + quoteIdentifier(c.name) + (c.numeric ? " DOUBLE PRECISION" : " TEXT");
    exec(db, "CREATE TABLE " + data + " (" + declared + ")");
    Statement insert = insertInto(db, Data(name), model.columns.size() + 2);
    // Running totals per input column, gathered in the same pass that inserts the rows. They cover
    // the kept rows, so after sampling the statistics describe the sample and not the whole table.
    std::vector<double> sum(model.columns.size(), 0.0), square = sum, count = sum;
    for (std::size_t r = 0; r < kept.size(); ++r) {
        insert.reset();
        insert.bind(1, static_cast<std::int64_t>(r));
        // Parameter 1 is SEQ, so cell 0, the target, goes to parameter 2 and input i to parameter
        // i + 3.
        for (std::size_t i = 0; i < kept[r].size(); ++i)
            insert.bind(static_cast<int>(i) + 2, kept[r][i]);
        insert.step();
        for (std::size_t i = 0; i < model.columns.size(); ++i) {
            // Null when the cell does not hold a double, as for a NULL. Such a cell is left out of
            // the count too, so it does not pull the mean towards 0.
            const double* x = std::get_if<double>(&kept[r][i + 1]);
            if (!model.columns[i].numeric || !x)
                continue;
            sum[i] += *x;
            square[i] += *x * *x;
            count[i] += 1.0;
        }
    }
    for (std::size_t i = 0; i < model.columns.size(); ++i) {
        // A column of NULLs or of text has no count. Skipping it avoids 0/0 and leaves mean and
        // deviation at 0.
        if (count[i] == 0)
            continue;
        model.columns[i].mean = sum[i] / count[i];
        // Population variance as the mean of the squares minus the square of the mean. Values 1
        // and 3 give 10/2 - 2*2 = 1, so the deviation is 1. Rounding can push a nearly constant
        // column slightly below 0, and the max keeps sqrt from returning NaN.
        model.columns[i].deviation = std::sqrt(
            std::max(0.0, square[i] / count[i] - model.columns[i].mean * model.columns[i].mean));
    }

    exec(db, "CREATE TABLE " + quoteIdentifier(Meta(name)) +
                 " (TARGET TEXT, TARGETTYPE TEXT, IDCOLUMN TEXT)");
    // PredictKnn reads back the target and its type, but takes the id column from its own
    // parameter, as the table it scores may name it differently.
    Statement meta(db, "INSERT INTO " + quoteIdentifier(Meta(name)) + " VALUES (?, ?, ?)");
    meta.bind(1, std::string_view(model.target))
        .bind(2, std::string_view(model.targetType))
        .bind(3, std::string_view(id));
    meta.step();
    exec(db, "CREATE TABLE " + quoteIdentifier(Columns(name)) +
                 " (SEQ INTEGER, COLUMN_NAME TEXT, KIND TEXT, MEAN DOUBLE PRECISION,"
                 " DEVIATION DOUBLE PRECISION)");
    Statement stats(db,
                    "INSERT INTO " + quoteIdentifier(Columns(name)) + " VALUES (?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < model.columns.size(); ++i) {
        const ColumnStat& c = model.columns[i];
        stats.reset();
        stats.bind(1, static_cast<std::int64_t>(i)).bind(2, std::string_view(c.name));
        // PredictKnn tests for exactly "NUMERIC" and treats any other text as nominal, so the two
        // places must agree on the spelling.
        stats.bind(3, std::string_view(c.numeric ? "NUMERIC" : "NOMINAL"));
        stats.bind(4, c.mean).bind(5, c.deviation);
        stats.step();
    }
    // Comes last, when the three tables it lists have been created and filled.
    registerModel(db, name, kAlgorithm, "CLASSIFICATION", {Meta(name), Data(name), Columns(name)},
                  ctx.user());
}

enum class Distance { Euclidean, Manhattan, Canberra, Maximum };

// Folds the case on a copy, so the error can quote the text as given. The lambda takes unsigned
// char because tolower is undefined for negative char values.
Distance ParseDistance(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "euclidean")
        return Distance::Euclidean;
    if (lower == "manhattan")
        return Distance::Manhattan;
    if (lower == "canberra")
        return Distance::Canberra;
    if (lower == "maximum")
        return Distance::Maximum;
    throw SqlError("22023", "parameter 'distance': unknown measure '" + text + "'", kBadParameter);
}

// One stored or scored row: numeric values (NaN for NULL) and texts.
struct Point {
    std::vector<double> numbers;
    std::vector<std::optional<std::string>> texts;
};

// Reads the model's inputs from result column `first` onwards, in model order. Stored and scored
// rows both pass through here with the same `stand`, which puts them on one scale: with mean 2 and
// deviation 1, a value of 4 becomes 2 on either side.
Point ReadPoint(const Statement& row, int first, const Model& model, bool stand) {
    Point p;
    // Both vectors have a slot per model column, though a column uses just one of them. That lets
    // Between index either by the same i.
    p.numbers.resize(model.columns.size(), std::nan(""));
    p.texts.resize(model.columns.size());
    for (std::size_t i = 0; i < model.columns.size(); ++i) {
        const int index = first + static_cast<int>(i);
        const ColumnStat& c = model.columns[i];
        if (row.isNull(index))
            continue;
        if (!c.numeric) {
            p.texts[i] = row.text(index);
            continue;
        }
        double x = *numericValue(row.get(), index, c.name, kNotNumeric);
        // Testing the deviation avoids a division by 0. The column then reads 0 in both rows and
        // stops influencing the distance.
        if (stand)
            x = c.deviation > 0 ? (x - c.mean) / c.deviation : 0.0;
        p.numbers[i] = x;
    }
    return p;
}

// Computes one part per column and combines the parts by measure. For numeric rows (1, 2) and (4,
// 6) the parts are 3 and 4: euclidean gives 5, manhattan 7 and maximum 4, while canberra gives 3/5
// + 4/8 = 1.1.
double Between(const Point& a, const Point& b, const Model& model, Distance measure) {
    double total = 0.0;
    for (std::size_t i = 0; i < model.columns.size(); ++i) {
        double part = 0.0;
        if (!model.columns[i].numeric) {
            part = a.texts[i] == b.texts[i] ? 0.0 : 1.0;
        } else {
            const double x = a.numbers[i];
            const double y = b.numbers[i];
            // A NaN let through would spread to the total and break the ordering that the sort in
            // PredictKnn relies on. The total is not rescaled for skipped columns, so rows with
            // many NULLs tend to look closer.
            if (std::isnan(x) || std::isnan(y))
                continue;
            part = std::fabs(x - y);
            // Scales the difference to between 0 and 1. Two zeros would divide 0 by 0, so they
            // count as no difference.
            if (measure == Distance::Canberra)
                part = std::fabs(x) + std::fabs(y) > 0 ? part / (std::fabs(x) + std::fabs(y)) : 0.0;
        }
        switch (measure) {
            case Distance::Euclidean:
                total += part * part;
                break;
            case Distance::Maximum:
                total = std::max(total, part);
                break;
            // Manhattan and canberra are both plain sums; they differ in how the part was computed
            // above.
            default:
                total += part;
        }
    }
    return measure == Distance::Euclidean ? std::sqrt(total) : total;
}

// Loads the model and its rows into memory, checks the parameters and weights, then compares each
// input row with each stored row and writes one result per input row.
void PredictKnn(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    const std::string name = params.identifier("model");
    const std::optional<std::string> algorithm = modelAlgorithm(db, name);
    if (!algorithm)
        throw SqlError("42S02",
                       "parameter 'model': model " + quoteIdentifier(name) + " does not exist",
                       kNoModel);
    // Tested before the model's tables are opened, since a model of another kind need not have
    // them.
    if (*algorithm != kAlgorithm)
        throw SqlError("22023",
                       "parameter 'model': model " + quoteIdentifier(name) +
                           " is not a nearest-neighbour model",
                       kNoModel);
    Model model;
    {
        Statement meta(db, "SELECT TARGET, TARGETTYPE FROM " + quoteIdentifier(Meta(name)));
        if (meta.step()) {
            model.target = meta.text(0);
            model.targetType = meta.text(1);
        }
        Statement stats(db, "SELECT COLUMN_NAME, KIND, MEAN, DEVIATION FROM " +
                                quoteIdentifier(Columns(name)) + " ORDER BY SEQ");
        while (stats.step())
            model.columns.push_back({stats.text(0), stats.text(1) == "NUMERIC",
                                     sqlite3_column_double(stats.get(), 2),
                                     sqlite3_column_double(stats.get(), 3)});
    }
    const std::string inTable = params.identifier("intable");
    const std::string outTable = params.identifier("outtable");
    const std::string target = params.identifier("target");
    // The parameter serves as a check and selects nothing: the queries below use the stored target
    // name.
    if (!sameName(target, model.target))
        throw SqlError("22023",
                       "parameter 'target': " + quoteIdentifier(target) +
                           " is not the target of model " + quoteIdentifier(name),
                       kBadParameter);
    const Distance measure = ParseDistance(params.text("distance"));
    const std::int64_t k = params.integer("k");
    if (k < 1)
        throw SqlError("22023", "parameter 'k' must be at least 1", kBadParameter);
    const bool stand = params.boolean("stand");
    params.boolean("fast");  // checked; the search is exact either way
    const std::vector<TableColumn> columns = tableColumns(db, inTable, kNoTable);
    const TableColumn& key = findColumn(columns, params.identifier("id"), "id", kNoColumn);
    // Built in model order with the id in front, which is what ReadPoint expects with `first` set
    // to 1. The inputs are looked up by name, so the scored table may order its columns
    // differently or have extra ones.
    std::string select = quoteIdentifier(key.name);
    for (const ColumnStat& c : model.columns)
        select += ", " + quoteIdentifier(findColumn(columns, c.name, "input", kNoColumn).name);
    if (tableExists(db, outTable))
        throw SqlError(
            "42S01", "parameter 'outtable': table " + quoteIdentifier(outTable) + " already exists",
            kTableExists);

    // The stored rows and their classes, in stored order.
    std::vector<Point> points;
    // Runs parallel to points: entry i is the class of point i.
    std::vector<Value> rowClass;
    {
        Statement rows(db, "SELECT " + quoteIdentifier(model.target) + ColumnList(model.columns) +
                               " FROM " + quoteIdentifier(Data(name)) + " ORDER BY SEQ");
        while (rows.step()) {
            rowClass.push_back(rows.value(0));
            points.push_back(ReadPoint(rows, 1, model, stand));
        }
    }
    std::vector<Value> classes;
    for (const Value& v : rowClass)
        if (std::none_of(classes.begin(), classes.end(),
                         [&](const Value& c) { return classifier::classEqual(c, v); }))
            classes.push_back(v);
    // The sort gives the lower class the lower index, which the last tie-break of the vote depends
    // on.
    std::sort(classes.begin(), classes.end(), classifier::classLess);
    // Returns classes.size() for a value that is not a class of the model, which callers must test
    // before indexing.
    const auto classIndex = [&](const Value& v) {
        for (std::size_t c = 0; c < classes.size(); ++c)
            if (classifier::classEqual(classes[c], v))
                return c;
        return classes.size();
    };
    std::vector<std::size_t> pointClass;
    for (const Value& v : rowClass)
        pointClass.push_back(classIndex(v));
    std::vector<double> weight(classes.size(), 1.0);
    if (const std::optional<std::string> weights = params.optionalText("weights")) {
        if (!tableExists(db, *weights))
            throw SqlError(
                "42S02",
                "parameter 'weights': table " + quoteIdentifier(*weights) + " does not exist",
                kNoTable);
        Statement rows(
            db, "SELECT CLASS, WEIGHT FROM " + quoteIdentifier(*weights) + " ORDER BY rowid");
        while (rows.step()) {
            const Value w = rows.value(1);
            const double* real = std::get_if<double>(&w);
            const std::int64_t* integer = std::get_if<std::int64_t>(&w);
            // Anything but a real or an integer, NULL included, becomes -1 and is refused below.
            const double value = real ? *real : integer ? static_cast<double>(*integer) : -1.0;
            if ((!real && !integer) || !std::isfinite(value) || value < 0)
                throw SqlError("22023",
                               "parameter 'weights': the weight of class '" + rows.text(0) +
                                   "' is not a finite number of at least 0",
                               kBadParameter);
            const std::size_t c = classIndex(rows.value(0));
            // A weight for a class that the model never saw is ignored.
            if (c < classes.size())
                weight[c] = value;
        }
    }

    // Created after the parameters and weights have been checked, so a bad one raises before this
    // table exists.
    createTable(db, outTable, {{"ID", key.type}, {"CLASS", model.targetType}});
    Statement out = insertInto(db, outTable, 2);
    Statement rows(db, "SELECT " + select + " FROM " + quoteIdentifier(inTable));
    std::vector<std::size_t> order(points.size());
    std::vector<double> distance(points.size());
    while (rows.step()) {
        out.reset();
        out.bind(1, rows.value(0));
        // A model without rows has no classes to choose from, so each input row gets a NULL class.
        // Past this point at least one neighbour votes, because k is at least 1.
        if (points.empty()) {
            out.bindNull(2);
            out.step();
            continue;
        }
        const Point p = ReadPoint(rows, 1, model, stand);
        for (std::size_t i = 0; i < points.size(); ++i)
            distance[i] = Between(p, points[i], model, measure);
        // Must be refilled for each row: the stable sort settles equal distances by the starting
        // order, and the previous row left the indices rearranged.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return distance[a] < distance[b]; });
        const std::size_t n = std::min(order.size(), static_cast<std::size_t>(k));
        std::vector<double> votes(classes.size(), 0.0), sums(classes.size(), 0.0);
        std::vector<bool> voted(classes.size(), false);
        // Take k=3 with neighbours A at 1, B at 2 and B at 3. Unweighted, B wins by 2 votes to 1.
        // If A weighs 2 the votes are equal at 2, and A wins on its distance sum of 1 against 5.
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t c = pointClass[order[i]];
            votes[c] += weight[c];
            sums[c] += distance[order[i]];
            // Kept apart from the votes because a class of weight 0 can be among the neighbours
            // with a total of 0, and may still win if no other class has votes.
            voted[c] = true;
        }
        std::size_t best = classes.size();
        for (std::size_t c = 0; c < classes.size(); ++c) {
            if (!voted[c])
                continue;
            // The first test must stay first, as votes[best] is out of range until a class has
            // been picked. The strict comparisons leave a full tie with the class found earlier,
            // the lower one.
            if (best == classes.size() || votes[c] > votes[best] ||
                (votes[c] == votes[best] && sums[c] < sums[best]))
                best = c;
        }
        out.bind(2, classes[best]);
        out.step();
    }
}

// Declares no sampling parameters. Knn reads them as optional, and without maxsize it keeps each
// row that has a target.
const Registrar kKnnCorvane({
    .names = {{"crv..KNN", Kinds::Corvane}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"target", Need::Required}},
    .run = Knn,
});

const Registrar kKnnLomba({
    .names = {{"TELM.KNN", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"target", Need::Required},
                   {"maxsize", Need::Optional},
                   {"randseed", Need::Optional}},
    .run = Knn,
});

// PredictKnn reads the required parameters with getters that expect a value and just weights with
// an optional one, so the two lists must change together.
const Registrar kPredictKnn({
    .names = {{"crv..PREDICT_KNN", Kinds::Corvane}, {"TELM.PREDICT_KNN", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"outtable", Need::Required},
                   {"id", Need::Required},
                   {"target", Need::Required},
                   {"distance", Need::Required},
                   {"k", Need::Required},
                   {"stand", Need::Required},
                   {"fast", Need::Required},
                   {"weights", Need::Optional}},
    .run = PredictKnn,
});

}  // namespace
}  // namespace crvsim
