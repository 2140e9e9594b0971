// GLM: fits a generalized linear model by iteratively reweighted least squares and stores it;
// its printer (crv..print_glm, and PRINT_MODEL through the dispatch by algorithm).
//
//   CALL crv..glm('intable=I,id=K,model=M,target=Y,incolumn="K":nom;"Y":cont;"X":cont;
//                  "W":cont:objweight,coldefrole=ignore,tol=1e-8,eps=1e-10,maxit=25,
//                  intercept=TRUE,family=poisson,family_param=-1,link=log')
//   CALL TELM.GLM(...)    no eps (rank tolerance 1e-10); roles in incolumn: :id, :target, :input
//
// Optional: family_param, trials, link_param, interaction ("A"^2*"B"("C");"D": terms joined by
// ";", each the product of its fields, "^n" a power, parenthesised groups multiplied in too).
//
// Design: the intercept when asked for; a continuous column its value; a nominal column one
// indicator per level but the first in sort order; an interaction term the products of its
// factors' columns. Rows with a NULL in any used column are left out. Each IRLS step solves the
// weighted normal equations by Cholesky, refusing a design column whose pivot falls below eps
// times its diagonal (named in the error); a step whose means leave the family's range is halved
// towards the previous coefficients. The fit stops when |D - D'| / (|D| + 0.1) < tol for the
// deviances of two steps; at maxit it warns and keeps the model.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/glm_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

using glm::Family;
using glm::FamilyFunction;
using glm::GlmModel;
using glm::Link;
using glm::LinkFunction;

// These codes travel beside the SQLSTATE as the third argument of SqlError. kNotConverged is the
// exception: it is passed to ctx.warn, so the call still succeeds and the model is stored.
constexpr std::int32_t kBadParameter = 2301;
constexpr std::int32_t kModelExists = 2302;
constexpr std::int32_t kNoTable = 2303;
constexpr std::int32_t kNoColumn = 2304;
constexpr std::int32_t kNotNumeric = 2305;
constexpr std::int32_t kOutOfRange = 2306;
constexpr std::int32_t kRankDeficient = 2307;
constexpr std::int32_t kNoFit = 2308;
constexpr std::int32_t kNotConverged = 2309;

SqlError BadParameter(const std::string& name, const std::string& what) {
    return SqlError("22023", "parameter '" + name + "': " + what, kBadParameter);
}

// One column of incolumn: its name, measure and role.
enum class Role { Id, Target, Weight, Input };
// The default role matters: under Corvane an entry without a role suffix stays Input unless its
// name matches the id or target parameter.
struct InColumn {
    std::string name;
    bool nominal = false;
    Role role = Role::Input;
};

// Reads a name that may be double-quoted ("a""b" is a"b) from `text` at `pos`.
std::string ReadName(const std::string& text, std::size_t& pos, const char* parameter) {
    // A quoted name may contain any character, including the separators; an unquoted one ends at
    // the first of :;*()^ and keeps its blanks. The result can be empty, with `pos` not moved in
    // the unquoted case, so callers must reject an empty name or they would loop for ever.
    std::string name;
    if (pos < text.size() && text[pos] == '"') {
        ++pos;
        for (;;) {
            if (pos >= text.size())
                throw BadParameter(parameter, "unbalanced double quote");
            if (text[pos] == '"') {
                // The doubled quote has to be tested before the closing one is accepted, or the
                // name would end at the first half of the pair.
                if (pos + 1 < text.size() && text[pos + 1] == '"') {
                    name += '"';
                    pos += 2;
                    continue;
                }
                ++pos;
                return name;
            }
            name += text[pos++];
        }
    }
    while (pos < text.size() && std::string_view(":;*()^").find(text[pos]) == std::string::npos)
        name += text[pos++];
    return name;
}

// Splits incolumn into entries of the form name:measure[:role], separated by semicolons, and
// settles the role of each. `"X":cont;"W":cont:objweight` gives X as a continuous input and W as
// the weight under Corvane. A trailing semicolon is accepted because the loop simply ends, while
// an empty entry between two semicolons fails for lack of a name.
std::vector<InColumn> ParseInColumns(const std::string& raw, Kind kind, const std::string& id,
                                     const std::string& target) {
    std::vector<InColumn> out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        InColumn column;
        column.name = ReadName(raw, pos, "incolumn");
        if (column.name.empty())
            throw BadParameter("incolumn", "an entry has no column name");
        std::vector<std::string> suffixes;
        while (pos < raw.size() && raw[pos] == ':') {
            ++pos;
            std::string suffix;
            while (pos < raw.size() && raw[pos] != ':' && raw[pos] != ';')
                suffix += raw[pos++];
            suffixes.push_back(suffix);
        }
        // The suffix loop stops only at a colon, a semicolon or the end, so this is reached with
        // other text only when no suffix follows the name, as in `"X"^2`.
        if (pos < raw.size() && raw[pos] != ';')
            throw BadParameter("incolumn",
                               "unexpected text after column " + quoteIdentifier(column.name));
        if (pos < raw.size())
            ++pos;
        if (suffixes.empty() || (suffixes[0] != "cont" && suffixes[0] != "nom"))
            throw BadParameter(
                "incolumn", "column " + quoteIdentifier(column.name) + " is neither cont nor nom");
        column.nominal = suffixes[0] == "nom";
        bool roleGiven = false;
        for (std::size_t i = 1; i < suffixes.size(); ++i) {
            const std::string& s = suffixes[i];
            const bool known = kind == Kind::Corvane ? s == "objweight"
                                                     : (s == "id" || s == "target" || s == "input");
            // A column takes one role, with one exception: target may follow id.
            // `"K":nom:id:target` is accepted and K stays Id, while `"K":nom:target:id` is
            // refused.
            if (!known || (roleGiven && !(s == "target" && column.role == Role::Id)))
                throw BadParameter("incolumn", "column " + quoteIdentifier(column.name) +
                                                   " has the role '" + s + "', which is not valid");
            roleGiven = true;
            if (s == "objweight")
                column.role = Role::Weight;
            else if (s == "id")
                column.role = Role::Id;
            else if (s == "target" && column.role != Role::Id)
                column.role = Role::Target;
        }
        // This runs after the suffixes, so the id and target parameters win over objweight: a
        // target column also marked objweight ends as Target and is not used as the weight.
        if (kind == Kind::Corvane) {
            // The id and target columns are named by their own parameters.
            if (sameName(column.name, id))
                column.role = Role::Id;
            else if (sameName(column.name, target))
                column.role = Role::Target;
        } else if (!roleGiven) {
            throw BadParameter("incolumn",
                               "column " + quoteIdentifier(column.name) + " has no role");
        }
        // Names are compared with sameName, as everywhere in this procedure, so two entries it
        // treats as the same column are refused rather than giving two identical design columns.
        for (const InColumn& earlier : out)
            if (sameName(earlier.name, column.name))
                throw BadParameter("incolumn",
                                   "column " + quoteIdentifier(column.name) + " is listed twice");
        out.push_back(std::move(column));
    }
    return out;
}

// One field of an interaction term and its power.
struct TermField {
    std::string name;
    unsigned power = 1;
};

// Scans the interaction text with two pieces of state: whether a group is open and whether a field
// must come next. `"A"^2*"B"("C");"D"` yields the terms {A power 2, B, C} and {D}; the group
// leaves no trace in the result, because an opening parenthesis multiplies just as '*' does. Empty
// text yields no terms.
std::vector<std::vector<TermField>> ParseInteraction(const std::string& raw) {
    std::vector<std::vector<TermField>> terms;
    std::vector<TermField> term;
    std::size_t pos = 0;
    int depth = 0;
    bool expectField = true;
    auto addField = [&](TermField f) {
        // A field repeated within a term adds its powers, so `"A"*"A"^2` becomes A with power 3
        // and the term holds each column once.
        for (TermField& t : term) {
            if (sameName(t.name, f.name)) {
                t.power += f.power;
                return;
            }
        }
        term.push_back(std::move(f));
    };
    auto fail = [&](const std::string& what) { return BadParameter("interaction", what); };
    // The loop also runs once at pos == size, so that the end of the text closes the last term
    // through the same branch as a semicolon.
    while (pos <= raw.size()) {
        if (pos == raw.size() || raw[pos] == ';') {
            // A field still expected is an error only when the term has already begun, as after a
            // trailing '*'. An empty term, from a doubled or trailing semicolon, is skipped.
            if (depth != 0 || (expectField && !term.empty()))
                throw fail("a term ends inside a group or after '*'");
            if (!term.empty())
                terms.push_back(std::move(term));
            // The vector may just have been moved from, which leaves its contents unspecified;
            // clearing it makes it a valid empty term for the next round.
            term.clear();
            expectField = true;
            ++pos;
            continue;
        }
        const char c = raw[pos];
        if (c == '(') {
            if (depth != 0 || expectField)
                throw fail("a group must follow a field and cannot nest");
            // Expecting a field right after the parenthesis is what makes an empty group fail at
            // its closing one. After the group closes no field is expected, so a '*', another
            // group or the end of the term must follow.
            depth = 1;
            expectField = true;
            ++pos;
            continue;
        }
        if (c == ')') {
            if (depth != 1 || expectField)
                throw fail("unbalanced or empty group");
            depth = 0;
            ++pos;
            continue;
        }
        if (c == '*') {
            if (expectField)
                throw fail("'*' without a field before it");
            expectField = true;
            ++pos;
            continue;
        }
        if (!expectField)
            throw fail("fields must be joined by '*'");
        TermField field;
        field.name = ReadName(raw, pos, "interaction");
        // A character that cannot start a name, such as ':' or '^', also ends here, since ReadName
        // returns an empty name without advancing.
        if (field.name.empty())
            throw fail("a field has no name");
        if (pos < raw.size() && raw[pos] == '^') {
            ++pos;
            std::string digits;
            while (pos < raw.size() && raw[pos] >= '0' && raw[pos] <= '9')
                digits += raw[pos++];
            // The limit of six digits keeps std::stoul within range and the value within unsigned:
            // 999999 is the largest power for one field. Zero is refused.
            if (digits.empty() || digits.size() > 6 || std::stoul(digits) == 0)
                throw fail("the power of " + quoteIdentifier(field.name) + " is not valid");
            field.power = static_cast<unsigned>(std::stoul(digits));
        }
        addField(std::move(field));
        expectField = false;
    }
    return terms;
}

// A column of the design: its term and, per row, its value.
struct DesignColumn {
    glm::Term term;
    std::vector<double> values;
};

// A used column of the input as read from the complete rows.
struct UsedColumn {
    std::string name;
    bool nominal = false;
    std::vector<double> numbers;      // continuous
    std::vector<std::string> texts;   // nominal
    std::vector<std::string> levels;  // nominal, in sort order
};

// Gives the readable part of a term name: `C=b` for level b of a nominal column, `X^2` for a
// squared continuous one and plain `X` for power 1.
std::string FactorName(const glm::Factor& f) {
    if (f.level)
        return f.column + "=" + *f.level;
    return f.power > 1 ? f.column + "^" + std::to_string(f.power) : f.column;
}

// The design columns of a term made of `fields` (each a used column with its power).
void AddTermColumns(const std::vector<std::pair<const UsedColumn*, unsigned>>& fields,
                    std::size_t rows, std::vector<DesignColumn>& design) {
    // Start with one column of ones, then multiply in each field's columns.
    std::vector<DesignColumn> partial(1);
    partial[0].values.assign(rows, 1.0);
    for (const auto& [column, power] : fields) {
        std::vector<DesignColumn> next;
        for (const DesignColumn& p : partial) {
            // A continuous field changes the values of every partial column but not their number.
            // Each column gets its own factor entry, from which the name is built at the end.
            if (!column->nominal) {
                DesignColumn c = p;
                c.term.factors.push_back({column->name, std::nullopt, power});
                for (std::size_t r = 0; r < rows; ++r)
                    c.values[r] *= std::pow(column->numbers[r], static_cast<double>(power));
                next.push_back(std::move(c));
                continue;
            }
            // The loop starts at 1 because the first level is the reference: with an intercept,
            // indicators for all levels would add up to the column of ones and the design would
            // lose rank. Levels a, b, c give columns for b and c, and two such fields with 3 and 2
            // levels give 2 * 1 = 2 products. A column with a single level leaves no columns, so
            // the whole term disappears.
            for (std::size_t l = 1; l < column->levels.size(); ++l) {
                DesignColumn c = p;
                // The factor is recorded with power 1 whatever was asked for, since an indicator
                // raised to a power is itself.
                c.term.factors.push_back({column->name, column->levels[l], 1});
                for (std::size_t r = 0; r < rows; ++r)
                    if (column->texts[r] != column->levels[l])
                        c.values[r] = 0.0;
                next.push_back(std::move(c));
            }
        }
        partial = std::move(next);
    }
    for (DesignColumn& c : partial) {
        std::string name;
        for (const glm::Factor& f : c.term.factors)
            name += (name.empty() ? "" : "*") + FactorName(f);
        c.term.name = name;
        design.push_back(std::move(c));
    }
}

// Cholesky factor of the symmetric matrix a (lower triangle), refusing a column whose pivot is
// below eps times its diagonal.
std::vector<double> Cholesky(const std::vector<double>& a, std::size_t k, double eps,
                             const std::vector<DesignColumn>& design) {
    // The result is k by k, stored by rows, with zeros above the diagonal. Column j needs columns
    // 0 to j-1 finished, so the order of the outer loop cannot change.
    std::vector<double> l(k * k, 0.0);
    for (std::size_t j = 0; j < k; ++j) {
        double d = a[j * k + j];
        for (std::size_t c = 0; c < j; ++c)
            d -= l[j * k + c] * l[j * k + c];
        // What is left of the diagonal after removing the earlier columns measures how much new
        // information column j brings. For the matrix {4, 2; 2, 1} the first column gives 2 and 1,
        // leaving 1 - 1 * 1 = 0 for the second, which is refused. The conditions are written as
        // negations so that a NaN is refused too.
        if (!(a[j * k + j] > 0.0) || !(d > eps * a[j * k + j])) {
            throw SqlError("22023",
                           "the design is not of full rank: column " +
                               quoteIdentifier(design[j].term.name) +
                               " depends linearly on the columns before it",
                           kRankDeficient);
        }
        l[j * k + j] = std::sqrt(d);
        for (std::size_t r = j + 1; r < k; ++r) {
            double s = a[r * k + j];
            for (std::size_t c = 0; c < j; ++c)
                s -= l[r * k + c] * l[j * k + c];
            l[r * k + j] = s / l[j * k + j];
        }
    }
    return l;
}

// Solves the system for one right-hand side in two passes over the factor: downwards with L, then
// upwards with its transpose, which is why the second pass reads l[c * k + i]. `b` is taken by
// value and overwritten in place. The division relies on Cholesky having admitted only positive
// pivots.
std::vector<double> CholeskySolve(const std::vector<double>& l, std::size_t k,
                                  std::vector<double> b) {
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t c = 0; c < i; ++c)
            b[i] -= l[i * k + c] * b[c];
        b[i] /= l[i * k + i];
    }
    // The decrement sits in the condition because the index is unsigned: the body sees k-1 down to
    // 0 and the loop ends without testing for a negative value.
    for (std::size_t i = k; i-- > 0;) {
        for (std::size_t c = i + 1; c < k; ++c)
            b[i] -= l[c * k + i] * b[c];
        b[i] /= l[i * k + i];
    }
    return b;
}

// Coefficients and standard errors follow the order of the design columns, and Glm pairs them with
// the terms by index.
struct Fit {
    std::vector<double> beta;
    std::vector<double> stdErrors;
    int iterations = 0;
    bool converged = false;
    double deviance = 0.0;
    double dispersion = 1.0;
};

// Everything the fit needs besides the design. y, w and n have one entry per usable row, in the
// same order as the design values. The dispersion rule affects only the standard errors and the
// reported dispersion, never the coefficients.
struct FitInput {
    FamilyFunction family;
    LinkFunction link;
    std::vector<double> y;  // proportions for binomial
    std::vector<double> w;  // prior weights (object weights times trials)
    std::vector<double> n;  // binomial trials (1 without)
    double tol = 1.0;
    // This default is the tolerance used by the Lomba call, which has no eps parameter.
    double eps = 1e-10;
    int maxit = 25;
    enum class Dispersion { One, Pearson, Fixed } dispersionRule = Dispersion::One;
    double fixedDispersion = 1.0;
};

// Sums the family's deviance per row, scaled by the prior weight; it serves both the convergence
// test and the finiteness test in Predict.
double Deviance(const FitInput& in, const std::vector<double>& mu) {
    double d = 0.0;
    for (std::size_t i = 0; i < mu.size(); ++i)
        d += in.w[i] * in.family.deviance(in.y[i], mu[i]);
    return d;
}

// The linear predictor of `beta` and its means; false when a mean leaves the family's range.
bool Predict(const FitInput& in, const std::vector<DesignColumn>& design,
             const std::vector<double>& beta, std::vector<double>& eta, std::vector<double>& mu) {
    // On a false return eta and mu may be only partly filled, so the caller keeps them apart from
    // the accepted ones until the step passes.
    const std::size_t rows = in.y.size();
    eta.assign(rows, 0.0);
    for (std::size_t j = 0; j < design.size(); ++j)
        for (std::size_t r = 0; r < rows; ++r)
            eta[r] += beta[j] * design[j].values[r];
    mu.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        if (!in.link.validEta(eta[r]))
            return false;
        mu[r] = in.link.mu(eta[r]);
        if (!in.family.validMu(mu[r]))
            return false;
    }
    // Each mean can be valid on its own while the sum still overflows or turns NaN; such a step is
    // rejected as well, as the convergence test could not use it.
    return std::isfinite(Deviance(in, mu));
}

// Starts from means close to the data, then repeats a weighted least squares step until the
// deviance settles or maxit is reached. eta, mu and fit.beta hold the last accepted step
// throughout. Once the loop ends, the matrix is built again to obtain the standard errors. Throws
// when no start or no step is valid, or when the design lacks full rank.
Fit Irls(ProcedureContext& ctx, const FitInput& in, const std::vector<DesignColumn>& design) {
    const std::size_t rows = in.y.size();
    const std::size_t k = design.size();
    std::vector<double> mu(rows);
    std::vector<double> eta(rows);
    bool startValid = true;
    for (std::size_t r = 0; r < rows; ++r) {
        // The observed value serves as the first mean, moved off the edge where a link could be
        // infinite. A Poisson count of 0 starts at 0.1; a binomial 0 out of 1 starts at (0 + 0.5)
        // / 2 = 0.25 and 1 out of 1 at 0.75. The remaining families start at y itself.
        switch (in.family.family) {
            case Family::Poisson:
            case Family::NegativeBinomial:
                mu[r] = in.y[r] + 0.1;
                break;
            case Family::Binomial:
                mu[r] = (in.n[r] * in.y[r] + 0.5) / (in.n[r] + 1.0);
                break;
            default:
                mu[r] = in.y[r];
        }
        eta[r] = in.link.eta(mu[r]);
        // One row that fails is enough to drop the whole start in favour of the common mean below.
        startValid = startValid && in.link.validEta(eta[r]) && in.family.validMu(mu[r]);
    }
    if (!startValid) {
        // The data give no start on this link's scale: start from the weighted mean.
        double sw = 0.0;
        double swy = 0.0;
        for (std::size_t r = 0; r < rows; ++r) {
            sw += in.w[r];
            swy += in.w[r] * in.y[r];
        }
        // When no row carries weight the mean falls back to 0 instead of dividing by zero.
        const double mean = sw > 0.0 ? swy / sw : 0.0;
        const double start = in.link.eta(mean);
        if (!in.link.validEta(start) || !in.family.validMu(in.link.mu(start)))
            throw SqlError(
                "22003",
                std::string("no valid starting values for the link ") + glm::linkName(in.link.link),
                kNoFit);
        std::fill(eta.begin(), eta.end(), start);
        std::fill(mu.begin(), mu.end(), in.link.mu(start));
    }

    Fit fit;
    // The deviance of the starting means gives the first step something to be compared with, so a
    // fit can converge in its first iteration.
    double previous = Deviance(in, mu);
    std::vector<double> l;
    std::vector<double> a(k * k);
    std::vector<double> b(k);
    for (int iteration = 1; iteration <= in.maxit; ++iteration) {
        std::fill(a.begin(), a.end(), 0.0);
        std::fill(b.begin(), b.end(), 0.0);
        for (std::size_t r = 0; r < rows; ++r) {
            // The usual working weight and working response. For a Poisson row with log link,
            // weight 1, y = 3 and mu = 2, the slope d and the variance are both 2, so the weight
            // is 1 * 4 / 2 = 2 and z = 0.693 + 1 / 2 = 1.193.
            const double d = in.link.dmuDeta(eta[r]);
            const double weight = in.w[r] * d * d / in.family.variance(mu[r]);
            const double z = eta[r] + (in.y[r] - mu[r]) / d;
            // This skips rows of prior weight 0 and also rows where d is 0, whose z came from a
            // division by zero and would otherwise spoil b with an infinity or a NaN.
            if (weight == 0.0)
                continue;
            for (std::size_t i = 0; i < k; ++i) {
                const double xi = design[i].values[r] * weight;
                b[i] += xi * z;
                // Only the lower triangle is summed, as the matrix is symmetric; the loop after
                // the rows mirrors it into the upper one.
                for (std::size_t j = 0; j <= i; ++j)
                    a[i * k + j] += xi * design[j].values[r];
            }
        }
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = i + 1; j < k; ++j)
                a[i * k + j] = a[j * k + i];
        l = Cholesky(a, k, in.eps, design);
        std::vector<double> beta = CholeskySolve(l, k, b);
        std::vector<double> newEta;
        std::vector<double> newMu;
        int halvings = 0;
        // Each failed attempt moves the coefficients to the midpoint between the attempt and the
        // last accepted ones: from 0 towards 8 it tries 8, 4, 2, 1 and so on, at most 30 halvings.
        // In the first iteration there are no accepted coefficients to move towards, so an invalid
        // step is an error at once.
        while (!Predict(in, design, beta, newEta, newMu)) {
            if (fit.beta.empty() || ++halvings > 30)
                throw SqlError("22003",
                               "no valid coefficients: the means leave the range of the family " +
                                   std::string(glm::familyName(in.family.family)),
                               kNoFit);
            for (std::size_t j = 0; j < k; ++j)
                beta[j] = 0.5 * (beta[j] + fit.beta[j]);
        }
        // Nothing is overwritten before the step has passed Predict. Both eta and mu must move
        // together, as the next weights combine them.
        fit.beta = std::move(beta);
        eta = std::move(newEta);
        mu = std::move(newMu);
        fit.iterations = iteration;
        const double deviance = Deviance(in, mu);
        fit.deviance = deviance;
        // The 0.1 keeps the ratio defined when the deviance reaches 0, as in a perfect fit. A fall
        // from 10.00000001 to 10 gives about 1e-9, which passes a tol of 1e-8.
        if (std::fabs(deviance - previous) / (std::fabs(deviance) + 0.1) < in.tol) {
            fit.converged = true;
            break;
        }
        previous = deviance;
    }
    if (!fit.converged) {
        // Running out of iterations is a warning, and the last accepted coefficients go on to the
        // standard errors and into the stored model.
        ctx.warn("01000",
                 "glm did not converge in " + std::to_string(in.maxit) +
                     " iterations; the model is kept",
                 kNotConverged);
    }

    // Dispersion and standard errors at the final estimates.
    std::size_t used = 0;
    double pearson = 0.0;
    // The matrix left by the loop was weighted with the means from before the last step, so it is
    // summed afresh with the final ones.
    std::fill(a.begin(), a.end(), 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        // Rows of weight 0 are left out of the count too, so they do not inflate the residual
        // degrees of freedom.
        if (in.w[r] <= 0.0)
            continue;
        ++used;
        pearson += in.w[r] * (in.y[r] - mu[r]) * (in.y[r] - mu[r]) / in.family.variance(mu[r]);
        const double d = in.link.dmuDeta(eta[r]);
        const double weight = in.w[r] * d * d / in.family.variance(mu[r]);
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j <= i; ++j)
                a[i * k + j] += design[i].values[r] * weight * design[j].values[r];
    }
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = i + 1; j < k; ++j)
            a[i * k + j] = a[j * k + i];
    switch (in.dispersionRule) {
        case FitInput::Dispersion::One:
            fit.dispersion = 1.0;
            break;
        case FitInput::Dispersion::Fixed:
            fit.dispersion = in.fixedDispersion;
            break;
        case FitInput::Dispersion::Pearson:
            // Pearson's statistic over the residual degrees of freedom: 14 with 10 used rows and 3
            // columns gives 14 / 7 = 2. The test comes first because used - k is unsigned and
            // would wrap. Without spare rows the dispersion is NaN, and the standard errors become
            // NaN with it.
            fit.dispersion = used > k ? pearson / static_cast<double>(used - k)
                                      : std::numeric_limits<double>::quiet_NaN();
            break;
    }
    // The rank test applies here as well, so a design that passed during the iterations can still
    // be refused at the final weights.
    l = Cholesky(a, k, in.eps, design);
    fit.stdErrors.resize(k);
    for (std::size_t j = 0; j < k; ++j) {
        // Solving for a unit vector yields column j of the inverse matrix, of which only the
        // diagonal entry is needed. With dispersion 2 and an entry of 0.08 the standard error is
        // sqrt(0.16) = 0.4.
        std::vector<double> unit(k, 0.0);
        unit[j] = 1.0;
        fit.stdErrors[j] = std::sqrt(fit.dispersion * CholeskySolve(l, k, unit)[j]);
    }
    return fit;
}

// Whether y is a value the family takes.
bool TargetInRange(Family family, double y) {
    // Binomial values are proportions here, as rows with trials go through a check of their own
    // instead. The default covers Poisson and negative binomial, which accept 0 and fractions.
    // Outside Gaussian a NaN fails the comparison and is refused.
    switch (family) {
        case Family::Gaussian:
            return true;
        case Family::Binomial:
            return y >= 0.0 && y <= 1.0;
        case Family::Gamma:
        case Family::Wald:
            return y > 0.0;
        default:
            return y >= 0.0;
    }
}

// Runs both GLM calls. Parameters are checked first, then the columns and their roles, then the
// rows are read into memory, the design is built and fitted, and the model is stored last. A
// failure up to that point therefore leaves no model tables behind.
void Glm(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    sqlite3* db = ctx.db();
    ensureCatalogue(db);

    const std::string modelName = params.identifier("model");
    if (modelName.empty())
        throw BadParameter("model", "the model name is empty");
    if (modelExists(db, modelName))
        throw SqlError("42S01", "model " + quoteIdentifier(modelName) + " already exists",
                       kModelExists);
    const std::string table = params.identifier("intable");
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);

    GlmModel model;
    model.name = modelName;
    // The name is taken from the table's column list rather than from the parameter, and the
    // stored model uses that form.
    model.idColumn = findColumn(columns, params.identifier("id"), "id", kNoColumn).name;
    model.target = findColumn(columns, params.identifier("target"), "target", kNoColumn).name;
    if (params.text("coldefrole") != "ignore")
        throw BadParameter("coldefrole", "'" + params.text("coldefrole") + "' is not ignore");

    FitInput fit;
    fit.tol = params.real("tol");
    // Testing for "not greater than zero" also catches a NaN, which a plain `<= 0` would let
    // through.
    if (!(fit.tol > 0.0) || !std::isfinite(fit.tol))
        throw BadParameter("tol", "must be a positive number");
    if (ctx.kind() == Kind::Corvane) {
        fit.eps = params.real("eps");
        if (!(fit.eps > 0.0) || !(fit.eps <= 1.0))
            throw BadParameter("eps", "must lie in (0, 1]");
    }
    const std::int64_t maxit = params.integer("maxit");
    // The upper bound also guarantees that the narrowing to int below keeps the value.
    if (maxit <= 0 || maxit > 100000)
        throw BadParameter("maxit", "must be a positive number of iterations");
    fit.maxit = static_cast<int>(maxit);
    model.intercept = params.boolean("intercept");

    // Family and link.
    const std::string familyText = params.text("family");
    // An empty family text means Gaussian, whereas an unknown one is an error; the two must not be
    // merged.
    const std::optional<Family> family = familyText.empty()
                                             ? std::optional<Family>(Family::Gaussian)
                                             : glm::familyFromName(familyText);
    if (!family)
        throw BadParameter("family", "unknown family '" + familyText + "'");
    fit.family.family = *family;
    model.family = glm::familyName(*family);
    const std::optional<std::string> familyParam = params.optionalText("family_param");
    if (familyParam) {
        model.familyParam = *familyParam;
        char* end = nullptr;
        const double value = std::strtod(familyParam->c_str(), &end);
        // The whole text has to be a finite number, so "2x" does not count. Emptiness is tested
        // separately because strtod on an empty text also stops at its terminator.
        const bool number = !familyParam->empty() && *end == '\0' && std::isfinite(value);
        if (*family == Family::Poisson || *family == Family::Binomial) {
            // For these two families the parameter chooses the dispersion: `quasi` estimates it
            // from the data, 0 or -1 sets it to 1, and 1.5 fixes it at 1.5. Other negative numbers
            // are refused. For the negative binomial the same parameter is the k of its variance
            // function.
            if (*familyParam == "quasi") {
                fit.dispersionRule = FitInput::Dispersion::Pearson;
            } else if (number && (value == 0.0 || value == -1.0)) {
                fit.dispersionRule = FitInput::Dispersion::One;
            } else if (number && value > 0.0) {
                fit.dispersionRule = FitInput::Dispersion::Fixed;
                fit.fixedDispersion = value;
            } else {
                throw BadParameter("family_param", "'" + *familyParam +
                                                       "' is not quasi, 0, -1 "
                                                       "or a positive dispersion");
            }
        } else if (*family == Family::NegativeBinomial) {
            if (!number || !(value > 0.0))
                throw BadParameter(
                    "family_param",
                    "the negativebinomial k must be positive, not '" + *familyParam + "'");
            fit.family.k = value;
        } else {
            throw BadParameter("family_param",
                               "the family " + model.family + " takes no parameter");
        }
    } else if (*family == Family::NegativeBinomial) {
        throw BadParameter("family_param", "the negativebinomial family needs its k");
    }
    // These families have the dispersion estimated without being asked, while the negative
    // binomial keeps the default of 1.
    if (*family == Family::Gaussian || *family == Family::Gamma || *family == Family::Wald)
        fit.dispersionRule = FitInput::Dispersion::Pearson;

    const std::string linkText = params.text("link");
    std::optional<Link> link = glm::linkFromName(linkText);
    std::optional<double> linkParam = params.optionalReal("link_param");
    // An empty link picks the family's default. For Wald and the negative binomial the default
    // includes the link's parameter, so it replaces whatever link_param held.
    if (linkText.empty()) {
        switch (*family) {
            case Family::Gaussian:
                link = Link::Identity;
                break;
            case Family::Poisson:
                link = Link::Log;
                break;
            case Family::Binomial:
                link = Link::Logit;
                break;
            case Family::Gamma:
                link = Link::Inverse;
                break;
            case Family::Wald:
                link = Link::Power;
                linkParam = -2.0;
                break;
            case Family::NegativeBinomial:
                link = Link::CanNegBinom;
                linkParam = fit.family.k;
                break;
        }
    }
    if (!link)
        throw BadParameter("link", "unknown link '" + linkText + "'");
    // This has to be settled before the substitutions below: `link=power,link_param=0` is legal
    // and becomes the log link, which by itself would refuse a parameter.
    const bool takesParam =
        *link == Link::Power || *link == Link::OddsPower || *link == Link::CanNegBinom;
    if (linkParam && !takesParam)
        throw BadParameter("link_param",
                           std::string("the link ") + glm::linkName(*link) + " takes no parameter");
    if (linkParam && !std::isfinite(*linkParam))
        throw BadParameter("link_param", "must be a finite number");
    // A missing parameter counts as 0, so `power` alone also means the log link, and `oddspower`
    // alone the logit. The parameter is dropped so that the stored model looks the same as if log
    // or logit had been named.
    if (*link == Link::Power && linkParam.value_or(0.0) == 0.0) {
        link = Link::Log;  // power 0 is the log link
        linkParam.reset();
    } else if (*link == Link::OddsPower && linkParam.value_or(0.0) == 0.0) {
        link = Link::Logit;  // odds power 0 is the logit link
        linkParam.reset();
    } else if (*link == Link::CanNegBinom && !(linkParam.value_or(0.0) > 0.0)) {
        // Under the negative binomial family a missing or zero link parameter is filled with the
        // family's k. Any other family has no k to lend, and a negative value is an error in both
        // cases.
        if (*family != Family::NegativeBinomial || linkParam.value_or(0.0) < 0.0)
            throw BadParameter("link_param", "the cannegbinom link needs a positive k");
        linkParam = fit.family.k;
    }
    fit.link.link = *link;
    // Links without a parameter get 0.0 for the arithmetic, while the model keeps the optional
    // empty.
    fit.link.param = linkParam.value_or(0.0);
    model.link = glm::linkName(*link);
    model.linkParam = linkParam;

    // Columns and their roles.
    const std::vector<InColumn> inColumns =
        ParseInColumns(params.raw("incolumn"), ctx.kind(), model.idColumn, model.target);
    // The pointers refer to elements of inColumns, which is const and outlives them.
    std::vector<const InColumn*> inputs;
    for (const InColumn& c : inColumns) {
        // Every entry is looked up, including those that end up unused, so an unknown column is
        // reported even if its role keeps it out of the fit.
        const std::string& name = findColumn(columns, c.name, "incolumn", kNoColumn).name;
        if (c.role == Role::Weight) {
            if (!model.weight.empty())
                throw BadParameter("incolumn", "more than one objweight column");
            model.weight = name;
        }
    }
    const std::string trialsText = params.optionalText("trials").value_or("");
    if (!trialsText.empty()) {
        if (*family != Family::Binomial)
            throw BadParameter("trials", "only the binomial family takes trials");
        model.trials = findColumn(columns, trialsText, "trials", kNoColumn).name;
    }
    // This waits until the trials column is known, since a column listed in incolumn but named as
    // trials must not also become a predictor. The target and the id are excluded by name in
    // addition to their roles.
    for (const InColumn& c : inColumns) {
        if (c.role == Role::Input && !sameName(c.name, model.trials) &&
            !sameName(c.name, model.target) && !sameName(c.name, model.idColumn))
            inputs.push_back(&c);
    }

    // Interaction terms: every field an input column of incolumn.
    std::vector<std::vector<std::pair<const InColumn*, unsigned>>> interactions;
    if (const std::optional<std::string> raw = params.optionalRaw("interaction")) {
        for (const std::vector<TermField>& term : ParseInteraction(*raw)) {
            std::vector<std::pair<const InColumn*, unsigned>> fields;
            for (const TermField& f : term) {
                // The search covers only the predictors, so a term cannot bring in the target, the
                // id, the weight or the trials column.
                const auto found =
                    std::find_if(inputs.begin(), inputs.end(),
                                 [&](const InColumn* c) { return sameName(c->name, f.name); });
                if (found == inputs.end())
                    throw BadParameter("interaction", "the field " + quoteIdentifier(f.name) +
                                                          " is no input column of incolumn");
                fields.emplace_back(*found, f.power);
            }
            interactions.push_back(std::move(fields));
        }
    }

    // The used columns, read from the rows that have none of them NULL.
    std::vector<UsedColumn> used;
    // Adds a column once; on a repeated name the first call decides whether it is read as numbers
    // or as levels.
    auto useColumn = [&](const std::string& name, bool nominal) {
        for (UsedColumn& u : used)
            if (sameName(u.name, name))
                return;
        UsedColumn u;
        u.name = findColumn(columns, name, "incolumn", kNoColumn).name;
        u.nominal = nominal;
        used.push_back(std::move(u));
    };
    // The target goes in first, followed by the weight and the trials, because they are later
    // taken from `used` by position.
    useColumn(model.target, false);
    if (!model.weight.empty())
        useColumn(model.weight, false);
    if (!model.trials.empty())
        useColumn(model.trials, false);
    for (const InColumn* c : inputs)
        useColumn(c->name, c->nominal);
    for (const auto& term : interactions)
        for (const auto& [c, power] : term)
            useColumn(c->name, c->nominal);

    std::string select;
    std::string complete;
    for (const UsedColumn& u : used) {
        select += (select.empty() ? "" : ", ") + quoteIdentifier(u.name);
        complete +=
            (complete.empty() ? " WHERE " : " AND ") + quoteIdentifier(u.name) + " IS NOT NULL";
    }
    // Both the level queries and the row query share this filter. A level found only in rows with
    // a NULL elsewhere is thus not listed; it would otherwise give a column of zeros and fail the
    // rank test.
    const std::string from = " FROM " + quoteIdentifier(table) + complete;
    for (UsedColumn& u : used) {
        if (!u.nominal)
            continue;
        // The sort order decides the reference level, as the first one gets no design column.
        Statement levels(db, "SELECT DISTINCT " + quoteIdentifier(u.name) + from + " ORDER BY 1");
        while (levels.step())
            u.levels.push_back(levels.text(0));
        model.levels[u.name] = u.levels;
    }
    Statement rows(db, "SELECT " + select + from);
    std::size_t count = 0;
    while (rows.step()) {
        ++count;
        // The select list was built in the order of `used`, so the index doubles as the result
        // column. Numeric values are dereferenced without a test, relying on the filter having
        // removed the NULLs.
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (used[i].nominal)
                used[i].texts.push_back(rows.text(static_cast<int>(i)));
            else
                used[i].numbers.push_back(
                    *numericValue(rows.get(), static_cast<int>(i), used[i].name, kNotNumeric));
        }
    }
    if (count == 0)
        throw SqlError("22023", "no row of " + quoteIdentifier(table) + " can be used", kNoFit);

    // Target, trials and weights.
    const UsedColumn& y = used[0];
    std::size_t at = 1;
    const UsedColumn* weight = model.weight.empty() ? nullptr : &used[at++];
    const UsedColumn* trials = model.trials.empty() ? nullptr : &used[at++];
    fit.y = y.numbers;
    fit.w.assign(count, 1.0);
    fit.n.assign(count, 1.0);
    for (std::size_t r = 0; r < count; ++r) {
        if (weight) {
            const double w = weight->numbers[r];
            // A weight of 0 is allowed: the row stays in the design but adds nothing to the fit.
            // NaN fails the comparison and is refused.
            if (!(w >= 0.0) || !std::isfinite(w))
                throw SqlError("22003",
                               "column " + quoteIdentifier(weight->name) + " holds the weight " +
                                   glm::numberText(w) + "; weights must be finite and not negative",
                               kOutOfRange);
            fit.w[r] = w;
        }
        if (trials) {
            const double n = trials->numbers[r];
            if (!(n > 0.0) || !std::isfinite(n))
                throw SqlError("22003",
                               "column " + quoteIdentifier(trials->name) + " holds " +
                                   glm::numberText(n) + " trials; trials must be positive",
                               kOutOfRange);
            // The target holds a count of successes at this point, so it is checked against the
            // trials of its own row before being divided.
            if (!(fit.y[r] >= 0.0 && fit.y[r] <= n))
                throw SqlError("22003",
                               "target column " + quoteIdentifier(y.name) + " holds " +
                                   glm::numberText(fit.y[r]) + " successes of " +
                                   glm::numberText(n) + " trials",
                               kOutOfRange);
            // Turns successes into a proportion and lets the trials scale the weight: 3 successes
            // of 10 with object weight 2 become y = 0.3, n = 10 and w = 20.
            fit.n[r] = n;
            fit.y[r] /= n;
            fit.w[r] *= n;
        } else if (!TargetInRange(*family, fit.y[r])) {
            // Without a trials column a binomial target must already be a proportion from 0 to 1.
            throw SqlError("22003",
                           "target column " + quoteIdentifier(y.name) + " holds " +
                               glm::numberText(fit.y[r]) + ", outside the range of the family " +
                               model.family,
                           kOutOfRange);
        }
    }

    // The design.
    auto usedColumn = [&](const std::string& name) -> const UsedColumn* {
        // Returns a pointer into `used`, which must not grow from here on. The null result does
        // not arise for predictors, since each of them went through useColumn; AddTermColumns
        // relies on that and does not test for it.
        for (const UsedColumn& u : used)
            if (sameName(u.name, name))
                return &u;
        return nullptr;
    };
    std::vector<DesignColumn> design;
    // The order of the design matters for error messages, as the rank test blames the later of two
    // dependent columns. With the intercept first, then the single columns and then the
    // interactions, a constant input is named rather than the intercept.
    if (model.intercept) {
        DesignColumn c;
        c.term.name = "(Intercept)";
        c.values.assign(count, 1.0);
        design.push_back(std::move(c));
    }
    for (const InColumn* c : inputs)
        AddTermColumns({{usedColumn(c->name), 1u}}, count, design);
    // Each term becomes its own set of columns. Nothing is added for the lower-order parts: a term
    // of A and B brings only the products, and A alone appears because it is an input.
    for (const auto& term : interactions) {
        std::vector<std::pair<const UsedColumn*, unsigned>> fields;
        for (const auto& [c, power] : term)
            fields.emplace_back(usedColumn(c->name), power);
        AddTermColumns(fields, count, design);
    }
    // This happens without an intercept when there are no inputs, or when every input is nominal
    // with a single level.
    if (design.empty())
        throw SqlError("22023", "the design has no column", kNoFit);

    const Fit result = Irls(ctx, fit, design);
    model.iterations = result.iterations;
    model.converged = result.converged;
    model.deviance = result.deviance;
    model.dispersion = result.dispersion;
    // Index j means the same column in the design and in both result vectors. Terms are copied
    // with their factors, so the stored model keeps the columns, levels and powers along with the
    // printed name.
    for (std::size_t j = 0; j < design.size(); ++j) {
        glm::Term term = design[j].term;
        term.coefficient = result.beta[j];
        term.stdError = result.stdErrors[j];
        model.terms.push_back(std::move(term));
    }

    // The model and its catalogue entry go in together or not at all.
    exec(db, "SAVEPOINT crv_glm");
    try {
        glm::saveGlmModel(db, model);
        registerModel(db, modelName, "GLM", "REGRESSION", glm::glmModelTables(modelName),
                      ctx.user());
        exec(db, "RELEASE crv_glm");
    } catch (...) {
        // In SQLite, ROLLBACK TO undoes the changes but leaves the savepoint open, hence the
        // RELEASE after it. The plain sqlite3_exec ignores its own result so that the original
        // exception is the one passed on.
        sqlite3_exec(db, "ROLLBACK TO crv_glm; RELEASE crv_glm", nullptr, nullptr, nullptr);
        throw;
    }
}

// The printed model: header rows, then one row per term: name, coefficient, standard error.
std::vector<std::string> PrintGlm(ProcedureContext& ctx, const std::string& name) {
    const std::optional<GlmModel> model = glm::loadGlmModel(ctx.db(), name);
    if (!model)
        throw SqlError("42S02", "the GLM model " + quoteIdentifier(name) + " has no tables");
    // Fields are separated by tabs. After the five header rows a term prints as, for example,
    // `C=b`, its coefficient and its standard error, in the order of the loaded terms.
    std::vector<std::string> lines = {
        "family\t" + model->family,
        "link\t" + model->link,
        "iterations\t" + std::to_string(model->iterations),
        "deviance\t" + glm::numberText(model->deviance),
        "dispersion\t" + glm::numberText(model->dispersion),
    };
    for (const glm::Term& t : model->terms)
        lines.push_back(t.name + "\t" + glm::numberText(t.coefficient) + "\t" +
                        glm::numberText(t.stdError));
    return lines;
}

// print_glm answers for GLM models only.
void PrintGlmProcedure(ProcedureContext& ctx) {
    const std::string model = ctx.params().identifier("model");
    const std::string algorithm = requireModelAlgorithm(ctx.db(), model);
    // Other models are refused here because printModelProcedure is the general printer and is not
    // told which algorithm this call expects.
    if (algorithm != "GLM")
        throw SqlError("22023", "parameter 'model': " + quoteIdentifier(model) + " is a " +
                                    algorithm + " model, not a GLM model");
    printModelProcedure(ctx);
}

// The family and link texts must be passed but may be empty, which selects their defaults in Glm.
std::vector<ParameterSpec> GlmParameters(bool withEps) {
    std::vector<ParameterSpec> specs = {
        {"intable", Need::Required},      {"id", Need::Required},
        {"model", Need::Required},        {"target", Need::Required},
        {"incolumn", Need::Required},     {"coldefrole", Need::Required},
        {"tol", Need::Required},          {"maxit", Need::Required},
        {"intercept", Need::Required},    {"family", Need::Required},
        {"family_param", Need::Optional}, {"trials", Need::Optional},
        {"link", Need::Required},         {"link_param", Need::Optional},
        {"interaction", Need::Optional},
    };
    // Glm reads eps only when the kind is Corvane, so this flag and that test have to change
    // together.
    if (withEps)
        specs.push_back({"eps", Need::Required});
    return specs;
}

const Registrar kCorvaneGlm({
    .names = {{"crv..glm", Kinds::Corvane}},
    .parameters = GlmParameters(true),
    .run = Glm,
});

// Both registrations run the same function, which tells them apart through ctx.kind(): it decides
// on eps and on which role suffixes are valid.
const Registrar kLombaGlm({
    .names = {{"TELM.GLM", Kinds::Lomba}},
    .parameters = GlmParameters(false),
    .run = Glm,
});

const Registrar kPrintGlm({
    .names = {{"crv..print_glm", Kinds::Corvane}},
    .parameters = {{"model", Need::Required}},
    .run = PrintGlmProcedure,
});

// The algorithm text has to match the one Glm passes to registerModel and the one
// PrintGlmProcedure compares with.
const ModelFormsRegistrar kGlmForms({
    .algorithm = "GLM",
    .print = PrintGlm,
});

}  // namespace
}  // namespace crvsim
