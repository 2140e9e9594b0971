// PREDICT_GLM: scores a table with a stored generalized linear model into a new table.
//
//   CALL crv..PREDICT_GLM('model=M,intable=I,id=K,outtable=O')
//   CALL TELM.PREDICT_GLM(...)    the same on the Lomba kind
//
// O gets one row per row of I: the key (named like K on both kinds) and PRED, the inverse link
// of the linear predictor (for binomial models the probability). A NULL in a column the model
// uses, or a level of a nominal column the fit never saw, gives a NULL prediction; a text in a
// continuous column that does not read as a number is refused (22018).
#include <sqlite3.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/glm_model.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_forms.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/values.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kNoModel = 2401;
constexpr std::int32_t kNoTable = 2402;
constexpr std::int32_t kOutputExists = 2403;
constexpr std::int32_t kNoColumn = 2404;
constexpr std::int32_t kNotNumeric = 2405;

void PredictGlm(ProcedureContext& ctx) {
    const Parameters& params = ctx.params();
    const std::string modelName = params.identifier("model");
    const std::string inTable = params.identifier("intable");
    const std::string idColumn = params.identifier("id");
    const std::string outTable = params.identifier("outtable");
    sqlite3* db = ctx.db();

    const std::string algorithm = requireModelAlgorithm(db, modelName);
    if (algorithm != "GLM")
        throw SqlError("22023",
                       "parameter 'model': " + quoteIdentifier(modelName) + " is a " + algorithm +
                           " model, not a GLM model",
                       kNoModel);
    const std::optional<glm::GlmModel> model = glm::loadGlmModel(db, modelName);
    if (!model)
        throw SqlError("42S02", "the GLM model " + quoteIdentifier(modelName) + " has no tables",
                       kNoModel);
    const std::vector<TableColumn> inputs = tableColumns(db, inTable, kNoTable);
    if (tableExists(db, outTable))
        throw SqlError("42S01", "output table " + quoteIdentifier(outTable) + " already exists",
                       kOutputExists);
    const TableColumn& key = findColumn(inputs, idColumn, "id", kNoColumn);

    // The columns the model reads, each once, with whether it is nominal.
    std::vector<std::string> used;
    std::vector<bool> nominal;
    auto indexOf = [&](const std::string& name) -> std::size_t {
        for (std::size_t i = 0; i < used.size(); ++i)
            if (sameName(used[i], name))
                return i;
        return used.size();
    };
    for (const glm::Term& term : model->terms) {
        for (const glm::Factor& f : term.factors) {
            if (indexOf(f.column) == used.size()) {
                used.push_back(findColumn(inputs, f.column, "model input", kNoColumn).name);
                nominal.push_back(f.level.has_value());
            }
        }
    }
    std::vector<std::set<std::string>> levels(used.size());
    for (std::size_t i = 0; i < used.size(); ++i) {
        for (const auto& [column, values] : model->levels)
            if (sameName(column, used[i]))
                levels[i].insert(values.begin(), values.end());
    }

    createTable(db, outTable, {{idColumn, key.type}, {"PRED", "DOUBLE PRECISION"}});
    std::string select = quoteIdentifier(key.name);
    for (const std::string& name : used)
        select += ", " + quoteIdentifier(name);
    Statement rows(db, "SELECT " + select + " FROM " + quoteIdentifier(inTable));
    Statement insert = insertInto(db, outTable, 2);
    const glm::LinkFunction link = model->linkFunction();
    std::vector<double> numbers(used.size());
    std::vector<std::string> texts(used.size());
    while (rows.step()) {
        insert.reset();
        insert.bind(1, rows.value(0));
        bool complete = true;
        for (std::size_t i = 0; i < used.size(); ++i) {
            const int col = static_cast<int>(i) + 1;
            if (rows.isNull(col)) {
                complete = false;
            } else if (nominal[i]) {
                texts[i] = rows.text(col);
                complete = complete && levels[i].count(texts[i]) > 0;
            } else {
                numbers[i] = *numericValue(rows.get(), col, used[i], kNotNumeric);
            }
        }
        double eta = 0.0;
        for (const glm::Term& term : model->terms) {
            double x = 1.0;
            for (const glm::Factor& f : term.factors) {
                const std::size_t i = indexOf(f.column);
                if (f.level)
                    x *= texts[i] == *f.level ? 1.0 : 0.0;
                else
                    x *= std::pow(numbers[i], static_cast<double>(f.power));
            }
            eta += term.coefficient * x;
        }
        const double mu = complete && link.validEta(eta) ? link.mu(eta) : NAN;
        if (std::isfinite(mu))
            insert.bind(2, mu);
        else
            insert.bindNull(2);
        insert.step();
    }
}

const Registrar kPredictGlm({
    .names = {{"crv..PREDICT_GLM", Kinds::Corvane}, {"TELM.PREDICT_GLM", Kinds::Lomba}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"id", Need::Required},
                   {"outtable", Need::Required}},
    .run = PredictGlm,
});

}  // namespace
}  // namespace crvsim
