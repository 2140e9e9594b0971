// NAIVEBAYES and PREDICT_NAIVEBAYES: a naive Bayes classifier trained on a
// table's target column and scored into new tables.
//
//   CALL crv..NAIVEBAYES('model=M,intable=I,id=K,target=Y')   (TELM. on Lomba)
//   CALL crv..PREDICT_NAIVEBAYES('model=M,intable=I,id=K,outtable=O
//                                 [,outtableProb=P][,mestimation=true]')
//
// The inputs are every column of I except K and Y: nominal columns keep
// their value counts per class, numeric ones their per-class mean and
// maximum-likelihood variance (a zero variance floored at 1e-9 times the
// column's, or at 1e-9). Rows with a NULL target are left out; a NULL input
// is skipped. The model lives in four tables (CRV_META_<H>_NB, _NB_CLASSES,
// _NB_NOMINAL, _NB_NUMERIC) and the catalogue.
//
// Scoring: the prior times, per input, count/classcount (with mestimation
// (count + V*p)/(classcount + V), V the column's distinct values, p the
// value's share) or the normal density; unseen and NULL values are left out.
// The highest posterior wins, ties to the higher prior, then the lower class.
// O holds ID and CLASS per row; P holds ID, CLASS, PROB and LNPROB per row and
// class, PROB the normalised posterior (all 0 when every posterior is 0) and
// LNPROB its log (NULL at 0).
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/classifier_inputs.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Stored in the catalogue by registerModel, compared by Load before it reads any table, and the
// key under which the PMML writer is registered. The three uses must stay the same text.
constexpr const char* kAlgorithm = "NAIVEBAYES";
// These codes travel as the last argument of SqlError or through the column and number helpers.
// kNoModel covers both a missing model and one of another algorithm; the SQLSTATE tells them
// apart, 42S02 against 22023.
constexpr std::int32_t kBadParameter = 2401;
constexpr std::int32_t kModelExists = 2402;
constexpr std::int32_t kNoTable = 2403;
constexpr std::int32_t kNoColumn = 2404;
constexpr std::int32_t kNotNumeric = 2405;
constexpr std::int32_t kNoModel = 2406;
constexpr std::int32_t kTableExists = 2407;

// Statistics of one numeric input within one class. A count of 0 means that the class had no value
// there, so mean and variance hold nothing usable and readers must test count first.
struct NumericStat {
    double count = 0.0;
    double mean = 0.0;
    double variance = 0.0;
};

// One input column. The numeric flag decides which container is filled: counts for a nominal
// column, stats for a numeric one. The other stays empty.
struct Input {
    std::string name;
    bool numeric = false;
    // nominal: value -> counts per class; numeric: stats per class
    std::map<std::string, std::vector<double>> counts;
    // One entry per class, at the same index as in Model::classes.
    std::vector<NumericStat> stats;
};

// The whole classifier in memory, filled by Train or by Load. A class is known by its position in
// classes, and classCounts, the vectors in Input::counts and Input::stats all use that position,
// so classes must not be reordered once counting has begun.
struct Model {
    std::string name;
    std::string target;
    // Declared type of the target column, reused as the type of the CLASS column in the output
    // tables.
    std::string targetType;
    std::string idColumn;
    std::vector<Value> classes;  // in class order
    // Training rows per class, including rows where some inputs are NULL. Serves as the prior and
    // as the divisor of nominal likelihoods.
    std::vector<double> classCounts;
    std::vector<Input> inputs;
};

// This and the next three helpers return bare table names. Callers quote them when building SQL
// but hand them unquoted to registerModel.
std::string Meta(const std::string& m) {
    return modelTableName(m, "NB");
}
std::string Classes(const std::string& m) {
    return modelTableName(m, "NB_CLASSES");
}
std::string Nominal(const std::string& m) {
    return modelTableName(m, "NB_NOMINAL");
}
std::string Numeric(const std::string& m) {
    return modelTableName(m, "NB_NUMERIC");
}

// Returns classes.size() when the value matches no class; Train relies on that to spot a new one.
// The scan is linear and uses classEqual, so that every lookup agrees on what counts as the same
// class.
std::size_t ClassIndex(const Model& model, const Value& v) {
    for (std::size_t c = 0; c < model.classes.size(); ++c)
        if (classifier::classEqual(model.classes[c], v))
            return c;
    return model.classes.size();
}

// Takes a model with name, target and idColumn already set and returns it with classes, counts and
// statistics filled in. It reads the table twice: once to find the classes, once to accumulate,
// with means and variances worked out after the second pass.
Model Train(sqlite3* db, const std::string& table, const std::vector<TableColumn>& columns,
            Model model) {
    std::string select = quoteIdentifier(model.target);
    for (const TableColumn& column : columns) {
        if (column.name == model.target || column.name == model.idColumn)
            continue;
        Input input;
        input.name = column.name;
        input.numeric = classifier::numericColumn(db, table, column);
        model.inputs.push_back(std::move(input));
        // The target is result column 0 and input i is column i + 1. The row loop below depends on
        // this pairing, so a skipped column must be left out of both model.inputs and the select
        // list.
        select += ", " + quoteIdentifier(column.name);
    }
    // Classes first, so every count has its slot.
    {
        Statement classes(db, "SELECT DISTINCT " + quoteIdentifier(model.target) + " FROM " +
                                  quoteIdentifier(table) + " WHERE " +
                                  quoteIdentifier(model.target) + " IS NOT NULL");
        while (classes.step()) {
            const Value v = classes.value(0);
            // DISTINCT follows SQLite's idea of equality, while the slots follow classEqual.
            // Values that SQLite keeps apart but classEqual matches therefore share one class.
            if (ClassIndex(model, v) == model.classes.size())
                model.classes.push_back(v);
        }
        // Sorting has to come before any counting, because counts are stored by position. The
        // order is also what Save writes as SEQ and what settles the last tie in scoring.
        std::sort(model.classes.begin(), model.classes.end(), classifier::classLess);
    }
    const std::size_t k = model.classes.size();
    // Refusing an empty class list here keeps at least one class in every saved model.
    // PredictNaiveBayes relies on it when it starts from class 0.
    if (k == 0)
        throw SqlError("22000",
                       "the target column " + quoteIdentifier(model.target) + " holds no value",
                       kBadParameter);
    model.classCounts.assign(k, 0.0);
    // sums and squares are indexed by input, then class; all, allSum and allSquare cover the whole
    // column across classes and serve only the variance floor. Nominal inputs own slots too, which
    // stay 0, so that one index i fits everything.
    std::vector<std::vector<double>> sums(model.inputs.size(), std::vector<double>(k, 0.0));
    std::vector<std::vector<double>> squares = sums;
    std::vector<double> all(model.inputs.size(), 0.0), allSum = all, allSquare = all;
    for (Input& input : model.inputs)
        if (input.numeric)
            input.stats.assign(k, {});

    Statement rows(db, "SELECT " + select + " FROM " + quoteIdentifier(table));
    while (rows.step()) {
        if (rows.isNull(0))
            continue;
        const std::size_t c = ClassIndex(model, rows.value(0));
        // Counted before the inputs are looked at, so a row with NULL inputs still adds to its
        // class's prior.
        model.classCounts[c] += 1.0;
        for (std::size_t i = 0; i < model.inputs.size(); ++i) {
            Input& input = model.inputs[i];
            const int index = static_cast<int>(i) + 1;
            if (rows.isNull(index))
                continue;
            if (!input.numeric) {
                std::vector<double>& counts = input.counts[classifier::nominalText(rows, index)];
                // Gives a value seen for the first time one zero slot per class; on later rows the
                // size is already k and nothing changes.
                counts.resize(k, 0.0);
                counts[c] += 1.0;
                continue;
            }
            const double x = *numericValue(rows.get(), index, input.name, kNotNumeric);
            input.stats[c].count += 1.0;
            sums[i][c] += x;
            squares[i][c] += x * x;
            all[i] += 1.0;
            allSum[i] += x;
            allSquare[i] += x * x;
        }
    }
    for (std::size_t i = 0; i < model.inputs.size(); ++i) {
        Input& input = model.inputs[i];
        if (!input.numeric)
            continue;
        const double columnMean = all[i] > 0 ? allSum[i] / all[i] : 0.0;
        const double columnVariance =
            all[i] > 0 ? std::max(0.0, allSquare[i] / all[i] - columnMean * columnMean) : 0.0;
        // A column variance of 4 gives a floor of 4e-9; a column that holds one constant value
        // gives 1e-9. Either way it is above zero, since scoring divides by the variance and takes
        // its log.
        const double floor = columnVariance > 0 ? 1e-9 * columnVariance : 1e-9;
        for (std::size_t c = 0; c < k; ++c) {
            NumericStat& s = input.stats[c];
            // The class had no value in this column. Its count stays 0, which the scoring and the
            // PMML writer take as the sign to skip it.
            if (s.count == 0)
                continue;
            s.mean = sums[i][c] / s.count;
            // Mean of the squares minus the square of the mean. Values 1 and 3 give 10 / 2 - 2 * 2
            // = 1. Rounding can push the difference slightly below zero, hence the clamp.
            s.variance = std::max(0.0, squares[i][c] / s.count - s.mean * s.mean);
            if (s.variance <= 0.0)
                s.variance = floor;
        }
    }
    return model;
}

// Creates the four model tables and fills them. The CREATE statements fail on an existing table,
// so the caller checks for a model of that name first.
void Save(sqlite3* db, const Model& model) {
    const std::string meta = quoteIdentifier(Meta(model.name));
    const std::string classes = quoteIdentifier(Classes(model.name));
    const std::string nominal = quoteIdentifier(Nominal(model.name));
    const std::string numeric = quoteIdentifier(Numeric(model.name));
    exec(db, "CREATE TABLE " + meta + " (TARGET TEXT, TARGETTYPE TEXT, IDCOLUMN TEXT)");
    // CLASS is declared without a type here and in the next two tables, so SQLite applies no
    // conversion and a class comes back as the integer, real or text that was bound. Load needs
    // that to match classes again.
    exec(db, "CREATE TABLE " + classes + " (SEQ INTEGER, CLASS, COUNT DOUBLE PRECISION)");
    exec(db, "CREATE TABLE " + nominal +
                 " (COLUMN_NAME TEXT, VALUE TEXT, CLASS, COUNT DOUBLE PRECISION)");
    exec(db, "CREATE TABLE " + numeric +
                 " (COLUMN_NAME TEXT, CLASS, COUNT DOUBLE PRECISION, MEAN DOUBLE PRECISION,"
                 " VARIANCE DOUBLE PRECISION)");
    Statement m(db, "INSERT INTO " + meta + " VALUES (?, ?, ?)");
    m.bind(1, std::string_view(model.target))
        .bind(2, std::string_view(model.targetType))
        .bind(3, std::string_view(model.idColumn));
    m.step();
    Statement c(db, "INSERT INTO " + classes + " VALUES (?, ?, ?)");
    for (std::size_t i = 0; i < model.classes.size(); ++i) {
        c.reset();
        c.bind(1, static_cast<std::int64_t>(i)).bind(2, model.classes[i]);
        c.bind(3, model.classCounts[i]);
        c.step();
    }
    // A nominal column without any value still marks its kind by a NULL row.
    Statement n(db, "INSERT INTO " + nominal + " VALUES (?, ?, ?, ?)");
    Statement g(db, "INSERT INTO " + numeric + " VALUES (?, ?, ?, ?, ?)");
    for (const Input& input : model.inputs) {
        if (!input.numeric) {
            if (input.counts.empty()) {
                n.reset();
                n.bind(1, std::string_view(input.name)).bindNull(2).bindNull(3).bindNull(4);
                n.step();
            }
            for (const auto& [value, counts] : input.counts)
                for (std::size_t i = 0; i < counts.size(); ++i) {
                    // Zero counts are not stored; Load fills the gaps with 0. With three classes
                    // and counts 2, 0, 5 only two rows are written.
                    if (counts[i] == 0)
                        continue;
                    n.reset();
                    n.bind(1, std::string_view(input.name))
                        .bind(2, std::string_view(value))
                        .bind(3, model.classes[i]);
                    n.bind(4, counts[i]);
                    n.step();
                }
            continue;
        }
        // Numeric inputs get a row for every class, even one with count 0. As there is at least
        // one class, the column is always found again by Load.
        for (std::size_t i = 0; i < input.stats.size(); ++i) {
            g.reset();
            g.bind(1, std::string_view(input.name))
                .bind(2, model.classes[i])
                .bind(3, input.stats[i].count);
            g.bind(4, input.stats[i].mean).bind(5, input.stats[i].variance);
            g.step();
        }
    }
}

// Rebuilds what Save wrote, after checking in the catalogue that the model exists and has this
// algorithm. Nominal inputs come first and numeric ones after them, which can differ from the
// order in training; callers must take the column order from model.inputs.
Model Load(sqlite3* db, const std::string& name) {
    const std::optional<std::string> algorithm = modelAlgorithm(db, name);
    if (!algorithm)
        throw SqlError("42S02",
                       "parameter 'model': model " + quoteIdentifier(name) + " does not exist",
                       kNoModel);
    if (*algorithm != kAlgorithm)
        throw SqlError(
            "22023",
            "parameter 'model': model " + quoteIdentifier(name) + " is not a naive Bayes model",
            kNoModel);
    Model model;
    model.name = name;
    Statement meta(db, "SELECT TARGET, TARGETTYPE, IDCOLUMN FROM " + quoteIdentifier(Meta(name)));
    if (meta.step()) {
        model.target = meta.text(0);
        model.targetType = meta.text(1);
        model.idColumn = meta.text(2);
    }
    Statement classes(
        db, "SELECT CLASS, COUNT FROM " + quoteIdentifier(Classes(name)) + " ORDER BY SEQ");
    // Classes are read before the other two tables, since their rows are placed through ClassIndex
    // and sized by k.
    while (classes.step()) {
        model.classes.push_back(classes.value(0));
        model.classCounts.push_back(sqlite3_column_double(classes.get(), 1));
    }
    const std::size_t k = model.classes.size();
    std::map<std::string, std::size_t> byName;
    // Finds the input by column name or appends it on first sight. The reference points into
    // model.inputs and a later append may move the elements, so use it only until the next call.
    const auto input = [&](const std::string& column, bool numeric) -> Input& {
        auto [it, added] = byName.emplace(column, model.inputs.size());
        if (added) {
            Input in;
            in.name = column;
            in.numeric = numeric;
            if (numeric)
                in.stats.assign(k, {});
            model.inputs.push_back(std::move(in));
        }
        return model.inputs[it->second];
    };
    Statement nominal(db, "SELECT COLUMN_NAME, VALUE, CLASS, COUNT FROM " +
                              quoteIdentifier(Nominal(name)) + " ORDER BY rowid");
    while (nominal.step()) {
        Input& in = input(nominal.text(0), false);
        // A NULL value is the marker row of a nominal column that had no values. The input is
        // registered by now and keeps an empty counts map.
        if (nominal.isNull(1))
            continue;
        std::vector<double>& counts = in.counts[nominal.text(1)];
        counts.resize(k, 0.0);
        counts[ClassIndex(model, nominal.value(2))] = sqlite3_column_double(nominal.get(), 3);
    }
    Statement numeric(db, "SELECT COLUMN_NAME, CLASS, COUNT, MEAN, VARIANCE FROM " +
                              quoteIdentifier(Numeric(name)) + " ORDER BY rowid");
    while (numeric.step()) {
        Input& in = input(numeric.text(0), true);
        // Unlike plain indexing, at() throws when the stored class is not among the loaded ones.
        NumericStat& s = in.stats.at(ClassIndex(model, numeric.value(1)));
        s.count = sqlite3_column_double(numeric.get(), 2);
        s.mean = sqlite3_column_double(numeric.get(), 3);
        s.variance = sqlite3_column_double(numeric.get(), 4);
    }
    return model;
}

// Checks the parameters, trains in memory, then writes the tables and finally the catalogue entry.
// A refused parameter or an unreadable number thus stops the call before any model table is
// created.
void NaiveBayes(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);
    const std::string name = params.identifier("model");
    const std::string table = params.identifier("intable");
    if (name.empty())
        throw SqlError("22023", "parameter 'model' is empty", kBadParameter);
    if (modelExists(db, name))
        throw SqlError("42S01",
                       "parameter 'model': model " + quoteIdentifier(name) + " already exists",
                       kModelExists);
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    Model model;
    model.name = name;
    // The name is taken from the column found, not from the parameter, because Train compares it
    // exactly with the names in columns to leave out the key.
    model.idColumn = findColumn(columns, params.identifier("id"), "id", kNoColumn).name;
    const TableColumn& target =
        findColumn(columns, params.identifier("target"), "target", kNoColumn);
    if (target.name == model.idColumn)
        throw SqlError("22023", "parameter 'target': the target is the id column", kBadParameter);
    model.target = target.name;
    model.targetType = target.type;
    model = Train(db, table, columns, std::move(model));
    Save(db, model);
    // The catalogue entry lists all four tables, so a table added to Save has to be added here as
    // well.
    registerModel(db, name, kAlgorithm, "CLASSIFICATION",
                  {Meta(name), Classes(name), Nominal(name), Numeric(name)}, ctx.user());
}

// Per class the log of prior times likelihoods (-inf for a zero factor).
std::vector<double> LogPosteriors(const Model& model, const Statement& row, bool mestimation) {
    // Expects a row whose column 0 is the key and whose column i + 1 is model.inputs[i]. Working
    // with sums of logs keeps a product of many small factors from underflowing to 0.
    const std::size_t k = model.classes.size();
    double total = 0.0;
    for (double c : model.classCounts)
        total += c;
    std::vector<double> log(k);
    for (std::size_t c = 0; c < k; ++c)
        log[c] = std::log(model.classCounts[c] / total);
    for (std::size_t i = 0; i < model.inputs.size(); ++i) {
        const Input& input = model.inputs[i];
        const int index = static_cast<int>(i) + 1;
        // A NULL input adds nothing to any class, so the other inputs alone decide.
        if (row.isNull(index))
            continue;
        if (input.numeric) {
            const double x = *numericValue(row.get(), index, input.name, kNotNumeric);
            for (std::size_t c = 0; c < k; ++c) {
                const NumericStat& s = input.stats[c];
                // Without training values there is no density to evaluate; the class's sum stays
                // as it is for this input.
                if (s.count == 0)
                    continue;
                const double d = x - s.mean;
                // Log of the normal density with the class's mean and variance. The variance is
                // above zero here because Train applied its floor to every class with values.
                log[c] += -0.5 * std::log(2.0 * M_PI * s.variance) - d * d / (2.0 * s.variance);
            }
            continue;
        }
        const auto found = input.counts.find(classifier::nominalText(row, index));
        if (found == input.counts.end())
            continue;  // unseen
        // valueTotal counts this value over all classes, columnTotal every non-NULL value of the
        // column. Both are above zero, because a value enters the map only along with a count.
        double valueTotal = 0.0;
        double columnTotal = 0.0;
        for (const auto& [value, counts] : input.counts)
            for (double n : counts)
                columnTotal += n;
        for (double n : found->second)
            valueTotal += n;
        const double distinct = static_cast<double>(input.counts.size());
        const double share = valueTotal / columnTotal;
        for (std::size_t c = 0; c < k; ++c) {
            const double count = c < found->second.size() ? found->second[c] : 0.0;
            // Say a column has 2 distinct values, the found one makes up 5 of 10, and it occurs 0
            // times in a class of 4 rows. Plain counting gives 0 / 4 = 0 and rules the class out;
            // with mestimation it is (0 + 2 * 0.5) / (4 + 2) = 1/6.
            const double p = mestimation
                                 ? (count + distinct * share) / (model.classCounts[c] + distinct)
                                 : count / model.classCounts[c];
            // One zero factor makes the sum minus infinity, and no later input can raise it again.
            log[c] += p > 0 ? std::log(p) : -std::numeric_limits<double>::infinity();
        }
    }
    return log;
}

// All parameters, columns and table names are checked before the first createTable, so a call
// refused there leaves no output table. Scoring then writes one row at a time to outtable and, if
// asked for, one row per class to outtableProb.
void PredictNaiveBayes(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    const Model model = Load(db, params.identifier("model"));
    const std::string inTable = params.identifier("intable");
    const std::string idColumn = params.identifier("id");
    const std::string outTable = params.identifier("outtable");
    const std::optional<std::string> probTable = params.optionalText("outtableProb");
    const bool mestimation = params.optionalBoolean("mestimation").value_or(false);
    const std::vector<TableColumn> columns = tableColumns(db, inTable, kNoTable);
    const TableColumn& key = findColumn(columns, idColumn, "id", kNoColumn);
    std::string select = quoteIdentifier(key.name);
    // Inputs are looked up by name, so the scored table may have further columns or another order,
    // but a missing input is an error. The list follows model.inputs, as LogPosteriors expects.
    for (const Input& input : model.inputs)
        select += ", " + quoteIdentifier(findColumn(columns, input.name, "input", kNoColumn).name);
    if (tableExists(db, outTable))
        throw SqlError(
            "42S01", "parameter 'outtable': table " + quoteIdentifier(outTable) + " already exists",
            kTableExists);
    // sameName is needed on top of tableExists: at this point neither output table has been
    // created, so a name given for both would pass the existence tests.
    if (probTable &&
        (probTable->empty() || tableExists(db, *probTable) || sameName(*probTable, outTable)))
        throw SqlError("42S01",
                       "parameter 'outtableProb': table " + quoteIdentifier(*probTable) +
                           " is empty or exists",
                       kTableExists);

    createTable(db, outTable, {{"ID", key.type}, {"CLASS", model.targetType}});
    Statement out = insertInto(db, outTable, 2);
    Statement prob;
    if (probTable) {
        createTable(db, *probTable,
                    {{"ID", key.type},
                     {"CLASS", model.targetType},
                     {"PROB", "DOUBLE PRECISION"},
                     {"LNPROB", "DOUBLE PRECISION"}});
        prob = insertInto(db, *probTable, 4);
    }
    Statement rows(db, "SELECT " + select + " FROM " + quoteIdentifier(inTable));
    const std::size_t k = model.classes.size();
    while (rows.step()) {
        const std::vector<double> log = LogPosteriors(model, rows, mestimation);
        std::size_t best = 0;
        // Starting at 0 and replacing only on a strictly better class leaves full ties with the
        // lower one. When every posterior is zero, all logs are equal at minus infinity and the
        // highest prior wins.
        for (std::size_t c = 1; c < k; ++c)
            if (log[c] > log[best] ||
                (log[c] == log[best] && model.classCounts[c] > model.classCounts[best]))
                best = c;
        out.reset();
        out.bind(1, rows.value(0)).bind(2, model.classes[best]);
        out.step();
        if (!probTable)
            continue;
        const double top = log[best];
        double sum = 0.0;
        // Dividing by the best posterior before leaving log space avoids underflow. Logs of -800
        // and -801 would both become 0 through exp; shifted by the top they give 1 and 0.368, so
        // the probabilities are 0.731 and 0.269. If top is minus infinity the sum stays 0, and the
        // shift, which would yield NaN, is never computed.
        for (double l : log)
            sum += std::isfinite(top) ? std::exp(l - top) : 0.0;
        for (std::size_t c = 0; c < k; ++c) {
            const double p = sum > 0 ? std::exp(log[c] - top) / sum : 0.0;
            prob.reset();
            prob.bind(1, rows.value(0)).bind(2, model.classes[c]).bind(3, p);
            if (p > 0)
                prob.bind(4, std::log(p));
            else
                prob.bindNull(4);
            prob.step();
        }
    }
}

// Shortest decimal text that reads back as the same double: 0.1 is done at one digit, 1.0 / 3
// needs 16. Seventeen significant digits are enough for any finite double, so the loop ends with
// an exact text.
std::string Number(double v) {
    char buffer[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
        if (std::strtod(buffer, nullptr) == v)
            break;
    }
    return buffer;
}

// Text for a class inside an XML attribute. Only strings go through xmlText, as numbers contain no
// markup characters; any other kind of value becomes an empty text.
std::string ClassText(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return xmlText(*s);
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v))
        return Number(*d);
    return "";
}

// Writes one entry per class, with 0 for a class that has no slot in counts. Used both for the
// counts of a nominal value and for the class totals.
std::string TargetCounts(const Model& model, const std::vector<double>& counts,
                         const std::string& indent) {
    std::string out = indent + "<TargetValueCounts>\n";
    for (std::size_t c = 0; c < model.classes.size(); ++c)
        out += indent + "  <TargetValueCount value=\"" + ClassText(model.classes[c]) +
               "\" count=\"" + Number(c < counts.size() ? counts[c] : 0.0) + "\"/>\n";
    return out + indent + "</TargetValueCounts>\n";
}

// Builds the document from the stored tables through Load, so it fails in the same way for a
// missing model or another algorithm. Inputs appear in Load's order in all three lists:
// dictionary, mining schema and Bayes inputs.
std::string NaiveBayesPmml(ProcedureContext& ctx, const std::string& name) {
    const Model model = Load(ctx.db(), name);
    // The field count is the inputs plus one for the target, whose DataField is written after
    // them.
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PMML version=\"4.4\" xmlns=\"http://www.dmg.org/PMML-4_4\">\n"
        "  <Header description=\"naive Bayes\"/>\n"
        "  <DataDictionary numberOfFields=\"" +
        std::to_string(model.inputs.size() + 1) + "\">\n";
    for (const Input& input : model.inputs)
        out +=
            "    <DataField name=\"" + xmlText(input.name) + "\" optype=\"" +
            (input.numeric ? "continuous\" dataType=\"double" : "categorical\" dataType=\"string") +
            "\"/>\n";
    out += "    <DataField name=\"" + xmlText(model.target) +
           "\" optype=\"categorical\" dataType=\"string\">\n";
    for (const Value& c : model.classes)
        out += "      <Value value=\"" + ClassText(c) + "\"/>\n";
    out += "    </DataField>\n  </DataDictionary>\n";
    out += "  <NaiveBayesModel modelName=\"" + xmlText(model.name) +
           "\" functionName=\"classification\" threshold=\"0\">\n    <MiningSchema>\n";
    for (const Input& input : model.inputs)
        out += "      <MiningField name=\"" + xmlText(input.name) + "\"/>\n";
    out += "      <MiningField name=\"" + xmlText(model.target) + "\" usageType=\"target\"/>\n";
    out += "    </MiningSchema>\n    <BayesInputs>\n";
    for (const Input& input : model.inputs) {
        out += "      <BayesInput fieldName=\"" + xmlText(input.name) + "\">\n";
        if (input.numeric) {
            out += "        <TargetValueStats>\n";
            for (std::size_t c = 0; c < model.classes.size(); ++c) {
                // A class without values has no distribution to write; its mean and variance are
                // still the initial zeros.
                if (input.stats[c].count == 0)
                    continue;
                out += "          <TargetValueStat value=\"" + ClassText(model.classes[c]) +
                       "\">\n            <GaussianDistribution mean=\"" +
                       Number(input.stats[c].mean) + "\" variance=\"" +
                       Number(input.stats[c].variance) + "\"/>\n          </TargetValueStat>\n";
            }
            out += "        </TargetValueStats>\n";
        } else {
            for (const auto& [value, counts] : input.counts)
                out += "        <PairCounts value=\"" + xmlText(value) + "\">\n" +
                       TargetCounts(model, counts, "          ") + "        </PairCounts>\n";
        }
        out += "      </BayesInput>\n";
    }
    // The class totals close the model; they carry the priors, as in LogPosteriors.
    out += "    </BayesInputs>\n    <BayesOutput fieldName=\"" + xmlText(model.target) + "\">\n" +
           TargetCounts(model, model.classCounts, "      ") +
           "    </BayesOutput>\n  </NaiveBayesModel>\n</PMML>\n";
    return out;
}

// Connects the algorithm name to its PMML writer, so the procedures that look a model up by its
// algorithm can reach NaiveBayesPmml.
const ModelFormsRegistrar kForms({
    .algorithm = kAlgorithm,
    .print = nullptr,
    .pmml = NaiveBayesPmml,
});

const Registrar kNaiveBayes({
    .names = {{"crv..NAIVEBAYES", Kinds::Corvane}, {"TELM.NAIVEBAYES", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"target", Need::Required}},
    .run = NaiveBayes,
});

const Registrar kPredictNaiveBayes({
    .names = {{"crv..PREDICT_NAIVEBAYES", Kinds::Corvane},
              {"TELM.PREDICT_NAIVEBAYES", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"outtable", Need::Required},
                   {"outtableProb", Need::Optional},
                   {"mestimation", Need::Optional}},
    .run = PredictNaiveBayes,
});

// The old package reads the PMML back through a procedure of its own.
const Registrar kPmmlNaiveBayes({
    .names = {{"crv..PMML_NAIVEBAYES", Kinds::Corvane}},
    .parameters = {{"model", Need::Required}, {"outtable", Need::Required}},
    .accepts = [](Kind kind,
                  const PackageVersion& version) { return kind == Kind::Corvane && version.old(); },
    .run =
        [](ProcedureContext& ctx) {
            // The loaded model is dropped; the call is made for its checks, so a missing model or
            // one of another algorithm raises an error before the output is written.
            Load(ctx.db(), ctx.params().identifier("model"));
            pmmlTableProcedure(ctx, PmmlTableLayout{"PMML_SEQ_ID", false});
        },
});

}  // namespace
}  // namespace crvsim
