// The generalized linear model inside the simulator's database: its families and links, and its
// stored form, shared by GLM (which fits and saves it), its printer and PREDICT_GLM.
//
// A model named M lives in four package tables (modelTableName, so "m" and "M" keep their own):
//   CRV_META_<H>_GLM          one row: FAMILY, LINK, FAMILY_PARAM, LINK_PARAM, INTERCEPT, IDCOLUMN,
//                             TARGET, TRIALS, WEIGHT, ITERATIONS, CONVERGED, DEVIANCE, DISPERSION
//   CRV_META_<H>_GLM_TERMS    one row per design column: SEQ, TERM, COEFFICIENT, STDERR
//   CRV_META_<H>_GLM_FACTORS  what each term multiplies: SEQ (of the term), POS, COLUMN_NAME,
//                             LEVEL (NULL for a continuous column), POWER
//   CRV_META_<H>_GLM_LEVELS   every level of each nominal column in sort order: COLUMN_NAME, SEQ,
//                             LEVEL (SEQ 0 is the reference level, which has no indicator)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace crvsim::glm {

enum class Family { Gaussian, Poisson, Binomial, Gamma, Wald, NegativeBinomial };
enum class Link { Identity, Log, Logit, Probit, Cloglog, Inverse, Power, OddsPower, CanNegBinom };

// The name of a family or link as the procedure takes it ("gaussian", "cannegbinom"), and back
// (letter case counts; nothing for an unknown name).
const char* familyName(Family family);
const char* linkName(Link link);
std::optional<Family> familyFromName(const std::string& name);
std::optional<Link> linkFromName(const std::string& name);

// A link function g with its parameter (the power of power and oddspower, the k of cannegbinom).
struct LinkFunction {
    Link link = Link::Identity;
    double param = 0.0;

    // Whether the inverse link is defined at eta.
    bool validEta(double eta) const;
    double eta(double mu) const;       // g(mu)
    double mu(double eta) const;       // g^-1(eta)
    double dmuDeta(double eta) const;  // d mu / d eta
};

// A distribution family with its parameter (the k of negativebinomial: variance mu + k mu^2).
struct FamilyFunction {
    Family family = Family::Gaussian;
    double k = 0.0;

    bool validMu(double mu) const;
    double variance(double mu) const;
    // The unit deviance of y at mu (the deviance is its prior-weighted sum).
    double deviance(double y, double mu) const;
};

// One factor of a term: a continuous column to a power, or the indicator of one level of a
// nominal column.
struct Factor {
    std::string column;
    std::optional<std::string> level;
    unsigned power = 1;
};

struct Term {
    std::string name;             // "(Intercept)", "X", "S=b", "A^2*S=b"
    std::vector<Factor> factors;  // none for the intercept
    double coefficient = 0.0;
    double stdError = 0.0;
};

struct GlmModel {
    std::string name;
    std::string family;       // as resolved ("gaussian" for an empty family)
    std::string link;         // as resolved (the family's canonical link for an empty one)
    std::string familyParam;  // "quasi", a number, or empty
    std::optional<double> linkParam;
    bool intercept = true;
    std::string idColumn;
    std::string target;
    std::string trials;  // empty without a trials column
    std::string weight;  // empty without object weights
    int iterations = 0;
    bool converged = false;
    double deviance = 0.0;
    double dispersion = 1.0;
    std::vector<Term> terms;                                 // intercept first when fitted
    std::map<std::string, std::vector<std::string>> levels;  // nominal column -> levels

    LinkFunction linkFunction() const;
};

std::vector<std::string> glmModelTables(const std::string& name);
// Writes the model's tables (replacing earlier ones); throws SqlError.
void saveGlmModel(sqlite3* db, const GlmModel& model);
// The model stored under `name`; nothing when its tables are missing.
std::optional<GlmModel> loadGlmModel(sqlite3* db, const std::string& name);

// The number in the stored and printed form: 17 significant digits.
std::string numberText(double value);

}  // namespace crvsim::glm
