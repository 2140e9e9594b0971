/*
 * Holds the arithmetic of a generalized linear model and moves a fitted model to and from four
 * SQLite tables. A model keeps its family and link as text, and two lookup tables turn that text
 * into enumerators, which the formulas switch on. For scoring, a loaded model gives a link
 * function; the caller tests a linear predictor for validity first and then inverts it, since the
 * inversion itself checks nothing. Saving and loading agree on table names, column order and
 * sequence numbers, so a change to one side needs the same change on the other. Loading reads
 * terms before factors because each factor finds its term by sequence number.
 */
#include "simdb/procs/glm_model.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "simdb/procedure.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/sqlite_util.h"

namespace crvsim::glm {
namespace {

struct FamilyEntry {
    Family family;
    const char* name;
};
// Searched in both directions, by value and by name. A new enumerator needs a row here, or its
// name comes back empty and its text is not recognised. Models are stored with these spellings, so
// renaming one would orphan saved models.
constexpr FamilyEntry kFamilies[] = {
    {Family::Gaussian, "gaussian"}, {Family::Poisson, "poisson"},
    {Family::Binomial, "binomial"}, {Family::Gamma, "gamma"},
    {Family::Wald, "wald"},         {Family::NegativeBinomial, "negativebinomial"},
};

struct LinkEntry {
    Link link;
    const char* name;
};
// The same rule holds as for the families, with one difference: a stored link name that is absent
// here is read by linkFunction() as identity.
constexpr LinkEntry kLinks[] = {
    {Link::Identity, "identity"},
    {Link::Log, "log"},
    {Link::Logit, "logit"},
    {Link::Probit, "probit"},
    {Link::Cloglog, "cloglog"},
    {Link::Inverse, "inverse"},
    {Link::Power, "power"},
    {Link::OddsPower, "oddspower"},
    {Link::CanNegBinom, "cannegbinom"},
};

// Written with erfc rather than 1 + erf so that the far left tail keeps its digits: at x = -10 the
// result is about 7.6e-24, where 1 + erf would round to 0.
double normalCdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}
double normalDensity(double x) {
    return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
}
// The normal quantile by bisection: slow but sure, and only needed for starting values.
double normalQuantile(double p) {
    // The root is kept between lo and hi, and each round halves the interval. For p = 0.975 the
    // first midpoint 0 has probability 0.5, so lo becomes 0; the next, 20, is too high, so hi
    // becomes 20; the ends then close in on about 1.96. With p = 0 only hi moves, so the result is
    // about -40 rather than minus infinity.
    double lo = -40.0;
    double hi = 40.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (normalCdf(mid) < p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// y log(y / mu), 0 at y = 0.
double ylog(double y, double mu) {
    // Without the test, y = 0 would compute 0 times minus infinity, which is NaN, and spoil the
    // deviance of every zero count and of binomial responses of exactly 0 or 1.
    return y == 0.0 ? 0.0 : y * std::log(y / mu);
}

// Saving, loading and glmModelTables all take their names from these four helpers, so they cannot
// drift apart. The names are unquoted; whoever builds SQL from them must quote them.
std::string InfoTable(const std::string& name) {
    return modelTableName(name, "GLM");
}
std::string TermsTable(const std::string& name) {
    return modelTableName(name, "GLM_TERMS");
}
std::string FactorsTable(const std::string& name) {
    return modelTableName(name, "GLM_FACTORS");
}
std::string LevelsTable(const std::string& name) {
    return modelTableName(name, "GLM_LEVELS");
}

}  // namespace

const char* familyName(Family family) {
    for (const FamilyEntry& e : kFamilies)
        if (e.family == family)
            return e.name;
    return "";
}
const char* linkName(Link link) {
    for (const LinkEntry& e : kLinks)
        if (e.link == link)
            return e.name;
    return "";
}
std::optional<Family> familyFromName(const std::string& name) {
    for (const FamilyEntry& e : kFamilies)
        if (name == e.name)
            return e.family;
    return std::nullopt;
}
std::optional<Link> linkFromName(const std::string& name) {
    for (const LinkEntry& e : kLinks)
        if (name == e.name)
            return e.link;
    return std::nullopt;
}

// Callers test this before mu(), whose formulas would otherwise divide by zero or take a power or
// logarithm-like inverse outside its domain.
bool LinkFunction::validEta(double eta) const {
    if (!std::isfinite(eta))
        return false;
    switch (link) {
        case Link::Inverse:
            return eta != 0.0;
        case Link::Power:
            // A fractional power of a negative number is NaN, so eta must be positive; with param
            // 1 the inverse is eta itself and any finite value will do.
            return param == 1.0 || eta > 0.0;
        case Link::OddsPower:
            // This is the base that mu() raises to 1 / param, and it must be positive to give
            // positive odds.
            return 1.0 + param * eta > 0.0;
        case Link::CanNegBinom:
            // The inverse divides by 1 - exp(eta), which is positive only below zero.
            return eta < 0.0;
        default:
            return true;
    }
}

// Expects a mean inside the open range of the link. At the edge the logarithms run to infinity, as
// with logit at mu = 0 or 1.
double LinkFunction::eta(double mu) const {
    switch (link) {
        case Link::Identity:
            return mu;
        case Link::Log:
            return std::log(mu);
        case Link::Logit:
            return std::log(mu / (1.0 - mu));
        case Link::Probit:
            return normalQuantile(mu);
        case Link::Cloglog:
            return std::log(-std::log(1.0 - mu));
        case Link::Inverse:
            return 1.0 / mu;
        case Link::Power:
            return std::pow(mu, param);
        case Link::OddsPower:
            // With param = 2 and mu = 0.6 the odds are 1.5, so eta is (2.25 - 1) / 2 = 0.625.
            return (std::pow(mu / (1.0 - mu), param) - 1.0) / param;
        case Link::CanNegBinom:
            // For positive param and mu the ratio is below 1, so eta is negative, as validEta()
            // demands. With param = 0.5 and mu = 2 it is log(1 / 2).
            return std::log(param * mu / (1.0 + param * mu));
    }
    return mu;
}

double LinkFunction::mu(double eta) const {
    switch (link) {
        case Link::Identity:
            return eta;
        case Link::Log:
            return std::exp(eta);
        case Link::Logit:
            return 1.0 / (1.0 + std::exp(-eta));
        case Link::Probit:
            return normalCdf(eta);
        case Link::Cloglog:
            return 1.0 - std::exp(-std::exp(eta));
        case Link::Inverse:
            return 1.0 / eta;
        case Link::Power:
            return std::pow(eta, 1.0 / param);
        case Link::OddsPower: {
            // Undoes eta() in two steps, first the odds and then the probability: param = 2 and
            // eta = 0.625 give the square root of 2.25, 1.5, and then 1.5 / 2.5 = 0.6.
            const double odds = std::pow(1.0 + param * eta, 1.0 / param);
            return odds / (1.0 + odds);
        }
        case Link::CanNegBinom: {
            const double e = std::exp(eta);
            // With param = 0.5 and eta = log(0.5), e is 0.5 and the mean is 0.5 / (0.5 * 0.5) = 2.
            return e / (param * (1.0 - e));
        }
    }
    return eta;
}

double LinkFunction::dmuDeta(double eta) const {
    switch (link) {
        case Link::Identity:
            return 1.0;
        case Link::Log:
            return std::exp(eta);
        case Link::Logit: {
            const double m = mu(eta);
            return m * (1.0 - m);
        }
        case Link::Probit:
            return normalDensity(eta);
        case Link::Cloglog:
            return std::exp(eta) * std::exp(-std::exp(eta));
        case Link::Inverse:
            // Negative because the mean falls as eta rises; code using this slope must keep the
            // sign.
            return -1.0 / (eta * eta);
        case Link::Power:
            return std::pow(eta, 1.0 / param - 1.0) / param;
        case Link::OddsPower: {
            const double odds = std::pow(1.0 + param * eta, 1.0 / param);
            // Chain rule: the slope of the odds in eta, where param cancels out, times the slope
            // odds / (1 + odds) has in the odds, 1 / (1 + odds)^2.
            return std::pow(1.0 + param * eta, 1.0 / param - 1.0) / ((1.0 + odds) * (1.0 + odds));
        }
        case Link::CanNegBinom: {
            const double e = std::exp(eta);
            return e / (param * (1.0 - e) * (1.0 - e));
        }
    }
    return 1.0;
}

bool FamilyFunction::validMu(double mu) const {
    if (!std::isfinite(mu))
        return false;
    switch (family) {
        case Family::Gaussian:
            return true;
        case Family::Binomial:
            // The ends are excluded because the variance is 0 there and the deviance would take
            // the logarithm of a ratio with a zero divisor.
            return mu > 0.0 && mu < 1.0;
        default:
            // Covers Poisson, gamma, Wald and negative binomial, whose variance is 0 at mu = 0.
            return mu > 0.0;
    }
}

double FamilyFunction::variance(double mu) const {
    switch (family) {
        case Family::Gaussian:
            return 1.0;
        case Family::Poisson:
            return mu;
        case Family::Binomial:
            return mu * (1.0 - mu);
        case Family::Gamma:
            return mu * mu;
        case Family::Wald:
            return mu * mu * mu;
        case Family::NegativeBinomial:
            return mu + k * mu * mu;
    }
    return 1.0;
}

// Expects a mean that validMu() accepts. Gamma and Wald also need y above 0, because they take
// log(y / mu) or divide by y.
double FamilyFunction::deviance(double y, double mu) const {
    switch (family) {
        case Family::Gaussian:
            return (y - mu) * (y - mu);
        case Family::Poisson:
            return 2.0 * (ylog(y, mu) - (y - mu));
        case Family::Binomial:
            return 2.0 * (ylog(y, mu) + ylog(1.0 - y, 1.0 - mu));
        case Family::Gamma:
            return 2.0 * (-std::log(y / mu) + (y - mu) / mu);
        case Family::Wald:
            return (y - mu) * (y - mu) / (y * mu * mu);
        case Family::NegativeBinomial:
            // Needs a nonzero k, as it divides by it. With k = 1, y = 1 and mu = 3 it gives 2 *
            // (log(1/3) - 2 * log(2/4)), about 0.575.
            return 2.0 * (ylog(y, mu) - (y + 1.0 / k) * std::log((1.0 + k * y) / (1.0 + k * mu)));
    }
    return 0.0;
}

LinkFunction GlmModel::linkFunction() const {
    LinkFunction f;
    f.link = linkFromName(link).value_or(Link::Identity);
    // The 0 is harmless for links that ignore the parameter; power, oddspower and cannegbinom
    // divide by it somewhere, so their models must carry linkParam.
    f.param = linkParam.value_or(0.0);
    return f;
}

std::string numberText(double value) {
    char text[40];
    // Seventeen digits are enough for a double to read back unchanged, at the price of texts such
    // as 0.10000000000000001. The longest result, sign and exponent included, fits the buffer.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::vector<std::string> glmModelTables(const std::string& name) {
    return {InfoTable(name), TermsTable(name), FactorsTable(name), LevelsTable(name)};
}

void saveGlmModel(sqlite3* db, const GlmModel& model) {
    // These four strings are already quoted and go into the SQL as they are.
    const std::string info = quoteIdentifier(InfoTable(model.name));
    const std::string terms = quoteIdentifier(TermsTable(model.name));
    const std::string factors = quoteIdentifier(FactorsTable(model.name));
    const std::string levels = quoteIdentifier(LevelsTable(model.name));
    for (const std::string& table : {info, terms, factors, levels})
        exec(db, "DROP TABLE IF EXISTS " + table);
    exec(db, "CREATE TABLE " + info +
                 " (FAMILY TEXT, LINK TEXT, FAMILY_PARAM TEXT, LINK_PARAM REAL, INTERCEPT INTEGER,"
                 " IDCOLUMN TEXT, TARGET TEXT, TRIALS TEXT, WEIGHT TEXT, ITERATIONS INTEGER,"
                 " CONVERGED INTEGER, DEVIANCE REAL, DISPERSION REAL)");
    exec(db, "CREATE TABLE " + terms + " (SEQ INTEGER, TERM TEXT, COEFFICIENT REAL, STDERR REAL)");
    exec(db, "CREATE TABLE " + factors +
                 " (SEQ INTEGER, POS INTEGER, COLUMN_NAME TEXT, LEVEL TEXT, POWER INTEGER)");
    exec(db, "CREATE TABLE " + levels + " (COLUMN_NAME TEXT, SEQ INTEGER, LEVEL TEXT)");

    // Values go in by position, so the placeholders and the bind numbers follow the column order
    // of the CREATE TABLE above.
    Statement row(db, "INSERT INTO " + info + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    row.bind(1, std::string_view(model.family)).bind(2, std::string_view(model.link));
    row.bind(3, std::string_view(model.familyParam));
    // NULL keeps "no parameter" apart from a parameter of 0, and loading restores the difference.
    if (model.linkParam) {
        row.bind(4, *model.linkParam);
    } else {
        row.bindNull(4);
    }
    row.bind(5, std::int64_t{model.intercept ? 1 : 0})
        .bind(6, std::string_view(model.idColumn))
        .bind(7, std::string_view(model.target))
        .bind(8, std::string_view(model.trials))
        .bind(9, std::string_view(model.weight))
        .bind(10, std::int64_t{model.iterations})
        .bind(11, std::int64_t{model.converged ? 1 : 0})
        .bind(12, model.deviance)
        .bind(13, model.dispersion)
        .step();

    Statement term(db, "INSERT INTO " + terms + " VALUES (?, ?, ?, ?)");
    Statement factor(db, "INSERT INTO " + factors + " VALUES (?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < model.terms.size(); ++i) {
        const Term& t = model.terms[i];
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        term.reset();
        term.bind(1, static_cast<std::int64_t>(i + 1)).bind(2, std::string_view(t.name));
        term.bind(3, t.coefficient).bind(4, t.stdError).step();
        for (std::size_t j = 0; j < t.factors.size(); ++j) {
            const Factor& f = t.factors[j];
            factor.reset();
            // The first number is the SEQ of the term, from 1, and the second the position in it,
            // from 0. If "A^2*S=b" is the second term, it stores (2, 0, A, NULL, 2) and (2, 1, S,
            // b, 1). An intercept has no factors and so no rows here.
            factor.bind(1, static_cast<std::int64_t>(i + 1))
                .bind(2, static_cast<std::int64_t>(j))
                .bind(3, std::string_view(f.column));
            if (f.level) {
                factor.bind(4, std::string_view(*f.level));
            } else {
                factor.bindNull(4);
            }
            factor.bind(5, static_cast<std::int64_t>(f.power)).step();
        }
    }
    Statement level(db, "INSERT INTO " + levels + " VALUES (?, ?, ?)");
    // A column with an empty level list writes no rows and is therefore absent from the map after
    // loading.
    for (const auto& [column, values] : model.levels) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            level.reset();
            level.bind(1, std::string_view(column))
                .bind(2, static_cast<std::int64_t>(i))
                .bind(3, std::string_view(values[i]))
                .step();
        }
    }
}

// An SqlError at any point drops the partly filled model and gives nothing, so a caller never sees
// half a model.
std::optional<GlmModel> loadGlmModel(sqlite3* db, const std::string& name) {
    GlmModel model;
    model.name = name;
    try {
        Statement info(db,
                       "SELECT FAMILY, LINK, FAMILY_PARAM, LINK_PARAM, INTERCEPT, IDCOLUMN, "
                       "TARGET, TRIALS, WEIGHT, ITERATIONS, CONVERGED, DEVIANCE, DISPERSION FROM " +
                           quoteIdentifier(InfoTable(name)));
        if (!info.step())
            return std::nullopt;
        model.family = info.text(0);
        model.link = info.text(1);
        model.familyParam = info.text(2);
        if (!info.isNull(3))
            model.linkParam = sqlite3_column_double(info.get(), 3);
        model.intercept = info.integer(4) != 0;
        model.idColumn = info.text(5);
        model.target = info.text(6);
        model.trials = info.text(7);
        model.weight = info.text(8);
        model.iterations = static_cast<int>(info.integer(9));
        model.converged = info.integer(10) != 0;
        model.deviance = sqlite3_column_double(info.get(), 11);
        // SQLite stores a NaN as NULL, and sqlite3_column_double reads NULL as 0, so the test is
        // needed to get an unknown dispersion back as NaN.
        model.dispersion = info.isNull(12) ? std::numeric_limits<double>::quiet_NaN()
                                           : sqlite3_column_double(info.get(), 12);

        // The order matters beyond display: saving numbers terms from 1 without gaps, so the term
        // with SEQ s lands at index s - 1, where the factors below look for it.
        Statement terms(db, "SELECT TERM, COEFFICIENT, STDERR FROM " +
                                quoteIdentifier(TermsTable(name)) + " ORDER BY SEQ");
        while (terms.step()) {
            Term t;
            t.name = terms.text(0);
            t.coefficient = sqlite3_column_double(terms.get(), 1);
            t.stdError = terms.isNull(2) ? std::numeric_limits<double>::quiet_NaN()
                                         : sqlite3_column_double(terms.get(), 2);
            model.terms.push_back(std::move(t));
        }
        Statement factors(db, "SELECT SEQ, COLUMN_NAME, LEVEL, POWER FROM " +
                                  quoteIdentifier(FactorsTable(name)) + " ORDER BY SEQ, POS");
        while (factors.step()) {
            const auto seq = static_cast<std::size_t>(factors.integer(0));
            // Skips a factor whose term does not exist. A negative SEQ becomes a huge unsigned
            // value and is caught by the second test.
            if (seq < 1 || seq > model.terms.size())
                continue;
            Factor f;
            f.column = factors.text(1);
            if (!factors.isNull(2))
                f.level = factors.text(2);
            f.power = static_cast<unsigned>(factors.integer(3));
            model.terms[seq - 1].factors.push_back(std::move(f));
        }
        // Sorting by SEQ within a column restores the saved level order, which keeps the reference
        // level first.
        Statement levels(db, "SELECT COLUMN_NAME, LEVEL FROM " +
                                 quoteIdentifier(LevelsTable(name)) + " ORDER BY COLUMN_NAME, SEQ");
        while (levels.step())
            model.levels[levels.text(0)].push_back(levels.text(1));
    } catch (const SqlError&) {
        return std::nullopt;
    }
    return model;
}

}  // namespace crvsim::glm
