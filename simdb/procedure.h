// Registration API for the simulator's package procedures.
//
// A procedure lives in its own source file under simdb/procs/ and registers itself with a static
// Registrar object, so adding one needs no edit of the router:
//
//   namespace {
//   void modelExists(crvsim::ProcedureContext& ctx) {
//       std::string model = ctx.params().identifier("model");
//       ctx.setResult(crvsim::ResultSet::single("t", crvsim::modelExists(ctx.db(), model) ? "t" :
//       "f"));
//   }
//   const crvsim::Registrar reg({
//       .names = {{"crv..MODEL_EXISTS", crvsim::Kinds::Corvane}, {"TELM.MODEL_EXISTS",
//       crvsim::Kinds::Lomba}}, .parameters = {{"model", crvsim::Need::Required}}, .run =
//       modelExists,
//   });
//   }  // namespace
//
// Procedures fail by throwing crvsim::SqlError (state, message, native code); the router turns it
// into the statement's diagnostic. Everything in this header is inline so that test code can use
// it without linking the driver; test code registers through crvsim_register_procedure.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;

namespace crvsim {

enum class Kind { Corvane, Lomba };

inline const char* kindName(Kind k) {
    return k == Kind::Lomba ? "Lomba" : "Corvane";
}

// A set of database kinds.
enum class Kinds : unsigned { Corvane = 1, Lomba = 2, Both = 3 };

inline bool contains(Kinds set, Kind k) {
    return (static_cast<unsigned>(set) & (k == Kind::Lomba ? 2u : 1u)) != 0;
}

// An error raised by a procedure or by the router; becomes the statement's diagnostic.
class __attribute__((visibility("default"))) SqlError : public std::runtime_error {
public:
    SqlError(std::string state, const std::string& message, std::int32_t native = 0)
        : std::runtime_error(message), state_(std::move(state)), native_(native) {}
    const std::string& state() const { return state_; }
    std::int32_t native() const { return native_; }

private:
    std::string state_;
    std::int32_t native_;
};

// ---------------------------------------------------------------------------------------------
// Procedure parameters

enum class Relation { Eq, Le, Ge, Lt, Gt, Ne };

inline const char* relationText(Relation r) {
    switch (r) {
        case Relation::Eq:
            return "=";
        case Relation::Le:
            return "<=";
        case Relation::Ge:
            return ">=";
        case Relation::Lt:
            return "<";
        case Relation::Gt:
            return ">";
        case Relation::Ne:
            return "!=";
    }
    return "=";
}

// One named parameter as written inside the call's literal. `value` is the raw text, with its
// double-quoted parts kept as they were written.
struct Parameter {
    std::string name;
    Relation relation = Relation::Eq;
    std::string value;
};

// Removes the double quotes of a value that is exactly one double-quoted token ("a""b" -> a"b);
// any other text is returned unchanged.
inline std::string unquoteToken(std::string_view v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"')
        return std::string(v);
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '"') {
            if (i + 2 < v.size() && v[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            return std::string(v);  // a lone quote inside: not one token
        }
        out += v[i];
    }
    return out;
}

// Splits a value on the separator outside double-quoted parts; each piece is unquoted when it is
// one double-quoted token. An empty value gives an empty list.
inline std::vector<std::string> splitIdentifiers(std::string_view v, char separator = ';') {
    std::vector<std::string> out;
    if (v.empty())
        return out;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || (!quoted && v[i] == separator)) {
            out.push_back(unquoteToken(v.substr(start, i - start)));
            start = i + 1;
        } else if (v[i] == '"') {
            quoted = !quoted;
        }
    }
    return out;
}

class Parameters {
public:
    Parameters() = default;
    explicit Parameters(std::vector<Parameter> list) : list_(std::move(list)) {}

    const std::vector<Parameter>& list() const { return list_; }
    bool has(std::string_view name) const { return find(name) != nullptr; }
    const Parameter* find(std::string_view name) const {
        for (const auto& p : list_)
            if (p.name == name)
                return &p;
        return nullptr;
    }
    const Parameter& get(std::string_view name) const {
        const Parameter* p = find(name);
        if (!p)
            throw SqlError("07002", "missing parameter '" + std::string(name) + "'");
        return *p;
    }

    // The value exactly as written (double quotes kept).
    std::string raw(std::string_view name) const { return get(name).value; }
    std::optional<std::string> optionalRaw(std::string_view name) const {
        const Parameter* p = find(name);
        return p ? std::optional<std::string>(p->value) : std::nullopt;
    }
    // The value with the quotes of a single double-quoted token removed: a quoted identifier or a
    // text the caller had to quote comes back as its original text.
    std::string text(std::string_view name) const { return unquoteToken(get(name).value); }
    std::optional<std::string> optionalText(std::string_view name) const {
        const Parameter* p = find(name);
        return p ? std::optional<std::string>(unquoteToken(p->value)) : std::nullopt;
    }
    std::string identifier(std::string_view name) const { return text(name); }
    // A list of identifiers joined by ";" ("A";"B" -> A, B).
    std::vector<std::string> identifiers(std::string_view name) const {
        return splitIdentifiers(get(name).value);
    }
    std::vector<std::string> optionalIdentifiers(std::string_view name) const {
        const Parameter* p = find(name);
        return p ? splitIdentifiers(p->value) : std::vector<std::string>{};
    }
    std::int64_t integer(std::string_view name) const { return parseInteger(name, text(name)); }
    std::optional<std::int64_t> optionalInteger(std::string_view name) const {
        const Parameter* p = find(name);
        if (!p)
            return std::nullopt;
        return parseInteger(name, unquoteToken(p->value));
    }
    double real(std::string_view name) const { return parseReal(name, text(name)); }
    std::optional<double> optionalReal(std::string_view name) const {
        const Parameter* p = find(name);
        if (!p)
            return std::nullopt;
        return parseReal(name, unquoteToken(p->value));
    }
    // "TRUE", "true" -> true; "FALSE", "false" -> false; anything else fails.
    bool boolean(std::string_view name) const { return parseBool(name, text(name)); }
    std::optional<bool> optionalBoolean(std::string_view name) const {
        const Parameter* p = find(name);
        if (!p)
            return std::nullopt;
        return parseBool(name, unquoteToken(p->value));
    }
    Relation relation(std::string_view name) const { return get(name).relation; }

private:
    static SqlError badValue(std::string_view name, const std::string& v, const char* what) {
        return SqlError("22018",
                        "parameter '" + std::string(name) + "': '" + v + "' is not " + what);
    }
    static std::int64_t parseInteger(std::string_view name, const std::string& v) {
        if (v.empty())
            throw badValue(name, v, "an integer");
        char* end = nullptr;
        long long n = std::strtoll(v.c_str(), &end, 10);
        if (*end != '\0')
            throw badValue(name, v, "an integer");
        return n;
    }
    static double parseReal(std::string_view name, const std::string& v) {
        if (v.empty())
            throw badValue(name, v, "a number");
        char* end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        if (*end != '\0')
            throw badValue(name, v, "a number");
        return d;
    }
    static bool parseBool(std::string_view name, const std::string& v) {
        if (v == "TRUE" || v == "true")
            return true;
        if (v == "FALSE" || v == "false")
            return false;
        throw badValue(name, v, "TRUE or FALSE");
    }

    std::vector<Parameter> list_;
};

// ---------------------------------------------------------------------------------------------
// Result sets

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

enum class ColumnType { Integer, Real, Text };

struct Column {
    std::string name;
    ColumnType type = ColumnType::Text;
};

struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;

    // One row of one text column, as MODEL_EXISTS answers.
    static ResultSet single(std::string column, std::string value) {
        ResultSet r;
        r.columns.push_back({std::move(column), ColumnType::Text});
        r.rows.push_back({Value(std::move(value))});
        return r;
    }
};

// ---------------------------------------------------------------------------------------------
// The package version a connection serves

enum class VersionForm { Text, Null, NoRow, NoTable };

struct PackageVersion {
    VersionForm form = VersionForm::NoTable;
    std::string text;  // with VersionForm::Text

    // No version could be read (no table or no row): the old package.
    bool old() const { return form == VersionForm::NoTable || form == VersionForm::NoRow; }
    // The version as a number: the part before the first "." then "." and the rest without
    // dots ("3.0.2" -> 3.02). No value unless the form is Text.
    std::optional<double> number() const {
        if (form != VersionForm::Text)
            return std::nullopt;
        std::string t = text;
        std::size_t dot = t.find('.');
        if (dot != std::string::npos) {
            std::string rest;
            for (std::size_t i = dot + 1; i < t.size(); ++i)
                if (t[i] != '.')
                    rest += t[i];
            t = t.substr(0, dot) + "." + rest;
        }
        return std::strtod(t.c_str(), nullptr);
    }
    bool atLeast(double v) const {
        auto n = number();
        return n && *n >= v;
    }
};

// ---------------------------------------------------------------------------------------------
// What a procedure sees

class ProcedureContext {
public:
    virtual ~ProcedureContext() = default;
    virtual sqlite3* db() = 0;
    virtual Kind kind() const = 0;
    virtual const PackageVersion& version() const = 0;
    virtual const std::string& user() const = 0;
    // The name as called, e.g. "crv..GROW_DECTREE".
    virtual const std::string& procedureName() const = 0;
    virtual const Parameters& params() const = 0;
    // Adds a warning; the call then succeeds with information.
    virtual void warn(const std::string& state, const std::string& message,
                      std::int32_t native = 0) = 0;
    // The call's result set (none by default).
    virtual void setResult(ResultSet result) = 0;
};

enum class Need { Required, Optional };

struct ParameterSpec {
    std::string name;
    Need need = Need::Required;
};

// How the procedure is invoked: CALL name('...') or SELECT name('...') as a function.
enum class Form { Call, Function };

struct ProcedureName {
    std::string name;  // as called, e.g. "crv..MODEL_EXISTS"
    Kinds kinds = Kinds::Corvane;
};

struct ProcedureDef {
    std::vector<ProcedureName> names{};
    // Every parameter the procedure accepts; others are refused, as are missing required ones.
    std::vector<ParameterSpec> parameters{};
    // Accepts every parameter name when true (the procedure checks them itself).
    bool anyParameters = false;
    Form form = Form::Call;
    // Which package generations this definition serves (null: all). Several definitions may
    // share a name; the first whose predicate accepts the connection's version is used.
    std::function<bool(Kind, const PackageVersion&)> accepts{};
    std::function<void(ProcedureContext&)> run{};
};

}  // namespace crvsim

// Adds a procedure to the registry of the loaded driver. Exported by libcrvsim.so; code inside
// the driver uses crvsim::Registrar instead.
extern "C" __attribute__((visibility("default"))) void crvsim_register_procedure(
    const crvsim::ProcedureDef* def);

namespace crvsim {

// A static object per procedure source file.
struct Registrar {
    explicit Registrar(const ProcedureDef& def) { crvsim_register_procedure(&def); }
};

}  // namespace crvsim
