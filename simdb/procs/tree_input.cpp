/*
 * Reads the tables behind tree training and scoring, checks the parameters and registers the
 * growing procedures. Training rows become a column-wise dataset in which text values are indexes
 * into sorted categories, while scoring rows are read one at a time as cells. Values used as keys
 * or categories go through one text form, so weights, classes and split values match however a
 * number was stored. The statistics vectors are left to the caller, and since the dataset counts
 * its rows by them, they must be filled before a tree is grown.
 */
#include "simdb/procs/tree_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "simdb/catalogue.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim::tree {
namespace {

bool IsNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

bool IsNumber(const Value& v) {
    return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v);
}

double NumberOf(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    return std::get<double>(v);
}

}  // namespace

// Whole doubles are written like integers, so 3 and 3.0 share the key "3", while 2.5 gives "2.5".
// The bound 9.0e15 lies below 2^53, where doubles still represent each integer exactly and the
// cast cannot overflow. Null gives the empty text, so callers that must tell the two apart test
// for null first.
std::string keyText(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.0e15)
            return std::to_string(static_cast<std::int64_t>(*d));
        return exactText(*d);
    }
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    return std::string();
}

// INT anywhere in the type outranks the text words, as in SQLite's affinity rules. VARCHAR(20) is
// text; an empty type is not.
bool textDeclared(const std::string& type) {
    std::string upper;
    for (char c : type)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("INT") == std::string::npos &&
           (upper.find("CHAR") != std::string::npos || upper.find("CLOB") != std::string::npos ||
            upper.find("TEXT") != std::string::npos);
}

// A key that the weight table does not list counts as 1. Only one of the two arguments is used,
// depending on how the table is keyed.
double Weights::of(const std::string& id, const std::string& cls) const {
    auto found = byKey.find(byClass ? cls : id);
    return found == byKey.end() ? 1.0 : found->second;
}

std::optional<Weights> readWeights(sqlite3* db, const Parameters& params,
                                   const std::string& parameter, std::int32_t native) {
    const std::optional<std::string> table = params.optionalText(parameter);
    // No weight table is a valid choice and gives no value, which readInput treats as weight 1 for
    // each row.
    if (!table)
        return std::nullopt;
    const std::string named = "parameter '" + parameter + "': ";
    if (!tableExists(db, *table))
        throw SqlError("42S02", named + "table " + quoteIdentifier(*table) + " does not exist",
                       native);
    const std::vector<TableColumn> columns = tableColumns(db, *table, native);
    const TableColumn* cls = lookupColumn(columns, "CLASS");
    const TableColumn* id = lookupColumn(columns, "ID");
    const TableColumn& weight = findColumn(columns, "WEIGHT", parameter.c_str(), native);
    // Equal results mean that both columns are there or neither is. Past this test exactly one
    // pointer is set, which the query below relies on.
    if ((cls == nullptr) == (id == nullptr))
        throw SqlError("22023",
                       named + "table " + quoteIdentifier(*table) +
                           " needs exactly one of the columns CLASS and ID",
                       native);
    Weights w;
    w.byClass = cls != nullptr;
    // A table's rows in the order written, so that the later row for a key wins; a view has no
    // row ids and gives its rows in its own order.
    Statement kind(db, "SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE");
    kind.bind(1, std::string_view(*table));
    const bool isTable = kind.step() && kind.text(0) == "table";
    Statement rows(db, "SELECT " + quoteIdentifier((cls ? cls : id)->name) + ", " +
                           quoteIdentifier(weight.name) + " FROM " + quoteIdentifier(*table) +
                           (isTable ? " ORDER BY rowid" : ""));
    while (rows.step()) {
        const Value key = rows.value(0);
        // A null key would turn into the empty text and so apply to rows whose id or class is
        // really empty.
        if (IsNull(key))
            continue;
        const std::optional<double> value = numericValue(rows.get(), 1, weight.name, native);
        if (value && (!std::isfinite(*value) || *value < 0.0))
            throw SqlError("22023",
                           named + "the weight " + exactText(*value) + " of " + keyText(key) +
                               " is not a finite non-negative number",
                           native);
        // A row without a weight stores 1, which also replaces the weight of an earlier row with
        // the same key: 'a' with 3 and later 'a' with no weight ends at 1.
        w.byKey[keyText(key)] = value.value_or(1.0);
    }
    return w;
}

Input readInput(sqlite3* db, const std::string& table, const std::vector<TableColumn>& columns,
                const TableColumn& id, const TableColumn& target,
                const std::optional<Weights>& weights) {
    std::vector<const TableColumn*> inputs;
    // Id and target come first in the select list, so input i is read at position i + 2.
    std::string select = quoteIdentifier(id.name) + ", " + quoteIdentifier(target.name);
    for (const TableColumn& c : columns) {
        if (sameName(c.name, id.name) || sameName(c.name, target.name))
            continue;
        inputs.push_back(&c);
        select += ", " + quoteIdentifier(c.name);
    }
    std::vector<bool> numeric(inputs.size());
    // The declared type gives only a first guess; the values read below can still turn a number
    // column into a text column.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        numeric[i] = !textDeclared(inputs[i]->type);

    Input in;
    std::vector<std::vector<Value>> values(inputs.size());
    Statement read(db, "SELECT " + select + " FROM " + quoteIdentifier(table));
    while (read.step()) {
        InputRow row;
        row.target = read.value(1);
        // Rows without a target are skipped before anything is stored, which keeps `in.rows` and
        // each value column the same length and in the same order.
        if (IsNull(row.target))
            continue;
        // These flags can only be switched off here: one target of another type settles the matter
        // for the whole table.
        in.allIntegerTargets =
            in.allIntegerTargets && std::holds_alternative<std::int64_t>(row.target);
        in.allNumberTargets = in.allNumberTargets && IsNumber(row.target);
        row.id = keyText(read.value(0));
        row.weight = weights ? weights->of(row.id, keyText(row.target)) : 1.0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            values[i].push_back(read.value(static_cast<int>(i) + 2));
            // One value that is not a number makes the whole column text. Raw values are therefore
            // kept until all rows are read, because the earlier ones may have to be turned into
            // categories.
            if (!IsNull(values[i].back()) && !IsNumber(values[i].back()))
                numeric[i] = false;
        }
        in.rows.push_back(std::move(row));
    }

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Feature feature{inputs[i]->name, numeric[i], {}};
        if (!feature.numeric) {
            for (const Value& v : values[i])
                if (!IsNull(v))
                    feature.categories.push_back(keyText(v));
            // Sorted and free of duplicates, as the tree engine expects: index order is text
            // order, and the binary search below depends on it.
            std::sort(feature.categories.begin(), feature.categories.end());
            feature.categories.erase(
                std::unique(feature.categories.begin(), feature.categories.end()),
                feature.categories.end());
        }
        std::vector<double> column;
        column.reserve(values[i].size());
        for (const Value& v : values[i]) {
            if (IsNull(v)) {
                column.push_back(std::nan(""));
            } else if (feature.numeric) {
                column.push_back(NumberOf(v));
            } else {
                // The search finds an exact match, since the categories were built from these same
                // values. The values b, a, null, b give the categories a, b and the column 1, 0,
                // NaN, 1.
                const auto at = std::lower_bound(feature.categories.begin(),
                                                 feature.categories.end(), keyText(v));
                column.push_back(static_cast<double>(at - feature.categories.begin()));
            }
        }
        in.data.columns.push_back(std::move(column));
        in.data.features.push_back(std::move(feature));
    }
    return in;
}

SqlError badParameter(const std::string& name, const std::string& why, std::int32_t native) {
    return SqlError("22023", "parameter '" + name + "': " + why, native);
}

// Absent limits become 0, which means no depth limit and, through the grower's own floor, at least
// 2 rows to split. A negative `minimprove` is accepted and lets splits through that gain nothing.
GrowLimits readGrowLimits(const Parameters& params, std::int32_t native) {
    GrowLimits limits;
    limits.minImprove = params.optionalReal("minimprove").value_or(0.0);
    limits.minSplit = params.optionalInteger("minsplit").value_or(0);
    limits.maxDepth = params.optionalInteger("maxdepth").value_or(0);
    if (!std::isfinite(limits.minImprove))
        throw badParameter("minimprove", "not a finite number", native);
    if (limits.minSplit < 0)
        throw badParameter("minsplit", "negative", native);
    if (limits.maxDepth < 0)
        throw badParameter("maxdepth", "negative", native);
    return limits;
}

bool beforeStatistics(Kind kind, const PackageVersion& version) {
    return kind == Kind::Corvane && !version.atLeast(3.0);
}

// Registers the procedure twice with opposite acceptance tests, so for a given kind and version
// just one definition applies. The first lacks the `statistics` parameter and covers versions
// below 3.0 of the kind that beforeStatistics tests; the second takes it and covers everything
// else under both names. Both run the same function.
GrowRegistrar::GrowRegistrar(const std::string& name, const std::vector<ParameterSpec>& parameters,
                             const std::function<void(ProcedureContext&)>& run) {
    const ProcedureDef before{
        .names = {{"crv.." + name, Kinds::Corvane}},
        .parameters = parameters,
        .accepts = beforeStatistics,
        .run = run,
    };
    crvsim_register_procedure(&before);
    std::vector<ParameterSpec> withStatistics = parameters;
    withStatistics.push_back({"statistics", Need::Optional});
    const ProcedureDef current{
        .names = {{"crv.." + name, Kinds::Corvane}, {"TELM." + name, Kinds::Lomba}},
        .parameters = withStatistics,
        .accepts = [](Kind kind,
                      const PackageVersion& version) { return !beforeStatistics(kind, version); },
        .run = run,
    };
    crvsim_register_procedure(&current);
}

// An absent parameter and an empty one both return the empty text; accepted values come back
// unchanged. The counted form is open to one kind only and falls through to the last error for the
// others.
std::string statisticsParameter(const ProcedureContext& ctx, std::int32_t native) {
    const std::optional<std::string> s = ctx.params().optionalText("statistics");
    if (!s || s->empty() || *s == "all" || *s == "none")
        return s.value_or("");
    if (ctx.kind() == Kind::Lomba && s->rfind("values:", 0) == 0) {
        const std::string count = s->substr(7);
        char* end = nullptr;
        const long long n = std::strtoll(count.c_str(), &end, 10);
        // The whole rest must be a number: "values:10" passes, "values:" has no digits,
        // "values:5x" stops at the x and "values:0" is too small.
        if (!count.empty() && *end == '\0' && n >= 1)
            return *s;
        throw badParameter("statistics",
                           "'" + *s + "': the count of values must be at least 1", native);
    }
    throw badParameter("statistics", "'" + *s + "' is not accepted by this package", native);
}

// The checks run from the name to the stored model, so each failure gets its own message. `what`
// is the phrase for the expected kind of model that ends the last one.
void requireTreeAlgorithm(sqlite3* db, const std::string& name, const std::string& algorithm,
                          const std::string& what, std::int32_t native) {
    if (name.empty())
        throw badParameter("model", "the model name is empty", native);
    const std::optional<std::string> found = modelAlgorithm(db, name);
    if (!found)
        throw SqlError("42S02", "model " + quoteIdentifier(name) + " does not exist", native);
    if (*found != algorithm)
        throw badParameter("model",
                           "the model " + quoteIdentifier(name) + " is a " + *found +
                               " model, not " + what,
                           native);
}

// Selects the leading columns first and the inputs after them; number() and cell() compute their
// positions from this order. Each input keeps two names: the feature's, by which cell() is asked,
// and the table's own spelling, used in the query and in messages.
RowReader::RowReader(sqlite3* db, const std::string& table, const std::vector<TableColumn>& columns,
                     const std::vector<const TableColumn*>& leading,
                     const std::vector<Feature>& inputs, std::int32_t native)
    : native_(native) {
    std::string select;
    for (const TableColumn* c : leading) {
        select += (select.empty() ? "" : ", ") + quoteIdentifier(c->name);
        leadingNames_.push_back(c->name);
    }
    for (const Feature& f : inputs) {
        inputNames_.push_back(f.name);
        found_.push_back(findColumn(columns, f.name, "input", native).name);
        select += (select.empty() ? "" : ", ") + quoteIdentifier(found_.back());
    }
    read_ = Statement(db, "SELECT " + select + " FROM " + quoteIdentifier(table));
}

// `i` counts the leading columns from 0; an index past them throws.
std::optional<double> RowReader::number(int i) const {
    return numericValue(read_.get(), i, leadingNames_.at(static_cast<std::size_t>(i)), native_);
}

Cell RowReader::cell(const std::string& name, bool numeric) const {
    // The name must be one of the inputs given to the constructor. With 2 leading columns, the
    // second input is read at position 3.
    const auto at = static_cast<std::size_t>(
        std::find(inputNames_.begin(), inputNames_.end(), name) - inputNames_.begin());
    const int column = static_cast<int>(leadingNames_.size() + at);
    Cell c;
    const Value v = read_.value(column);
    // A null returns the default cell, which is marked missing, so the reads below always have a
    // value to work on.
    if (IsNull(v))
        return c;
    c.missing = false;
    if (numeric)
        c.number = *numericValue(read_.get(), column, found_.at(at), native_);
    else
        c.text = keyText(v);
    return c;
}

}  // namespace crvsim::tree
