/*
 * Maps an algorithm name to the functions that print its models or write their PMML, and runs the
 * procedures built on them. Registrars fill the map; later a procedure passes a model name to
 * printModel or modelPmml, formsOf turns it into an algorithm through the catalogue, and the
 * function found there does the work. The bodies at the end only shape the answer, as a result set
 * or as rows of a new table.
 */
#include "simdb/procs/shared/model_forms.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "simdb/catalogue.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/output.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// The map is read and written only with the mutex held.
struct FormsRegistry {
    std::mutex mutex;
    std::map<std::string, ModelForms> byAlgorithm;
};

FormsRegistry& formsRegistry() {
    // Built on first use, so registrars running during static initialization in other source files
    // find it ready whatever their order.
    static FormsRegistry registry;
    return registry;
}

// Returns a copy, so the form itself runs after the lock is released and may use the registry
// without deadlock.
ModelForms formsOf(sqlite3* db, const std::string& model) {
    const std::string algorithm = requireModelAlgorithm(db, model);
    FormsRegistry& registry = formsRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.byAlgorithm.find(algorithm);
    if (found == registry.byAlgorithm.end())
        return ModelForms{algorithm};
    return found->second;
}

SqlError noForm(const std::string& model, const std::string& algorithm, const char* what) {
    return SqlError("22023", "parameter 'model': the " + algorithm + " model " +
                                 quoteIdentifier(model) + " has no " + what);
}

// The end of the piece of `text` that starts at `from`: at most kPmmlPieceBytes on, moved back
// to the start of a UTF-8 character.
std::size_t pieceEnd(const std::string& text, std::size_t from) {
    std::size_t end = std::min(text.size(), from + kPmmlPieceBytes);
    if (end == text.size())
        return end;
    std::size_t back = end;
    // Bytes of the form 10xxxxxx continue a character. If a 3-byte character starts at offset 3999
    // of the first piece, the cut at 4000 moves back to 3999 and the character opens the next
    // piece whole.
    while (back > from && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80)
        --back;
    // Should only continuation bytes be found, the unmoved end is used, so the piece is never
    // empty and the caller's loop advances.
    return back > from ? back : end;
}

}  // namespace

// Works in one pass over the input, so the ampersands it introduces are not escaped again.
// Multi-byte UTF-8 characters pass through unchanged.
std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void registerModelForms(const ModelForms& forms) {
    FormsRegistry& registry = formsRegistry();
    std::lock_guard lock(registry.mutex);
    registry.byAlgorithm[forms.algorithm] = forms;
}

std::string requireModelAlgorithm(sqlite3* db, const std::string& model) {
    std::optional<std::string> algorithm = modelAlgorithm(db, model);
    if (!algorithm)
        throw SqlError("42S02", "model " + quoteIdentifier(model) + " does not exist");
    return *algorithm;
}

std::vector<std::string> printModel(ProcedureContext& ctx, const std::string& model) {
    const ModelForms forms = formsOf(ctx.db(), model);
    // Calling an empty std::function would throw std::bad_function_call, so the gap is turned into
    // an SqlError first.
    if (!forms.print)
        throw noForm(model, forms.algorithm, "printed form");
    return forms.print(ctx, model);
}

std::string modelPmml(ProcedureContext& ctx, const std::string& model) {
    const ModelForms forms = formsOf(ctx.db(), model);
    if (!forms.pmml)
        throw noForm(model, forms.algorithm, "PMML form");
    return forms.pmml(ctx, model);
}

void printModelProcedure(ProcedureContext& ctx) {
    ResultSet result;
    result.columns.push_back({"TEXT", ColumnType::Text});
    for (std::string& line : printModel(ctx, ctx.params().identifier("model")))
        result.rows.push_back({Value(std::move(line))});
    ctx.setResult(std::move(result));
}

void pmmlTableProcedure(ProcedureContext& ctx, const PmmlTableLayout& layout) {
    sqlite3* db = ctx.db();
    const std::string model = ctx.params().identifier("model");
    const std::string outTable = ctx.params().identifier("outtable");
    // The document is complete before the table is created, so a model that cannot be written
    // leaves no table behind.
    const std::string pmml = modelPmml(ctx, model);
    if (tableExists(db, outTable))
        throw SqlError("42S01", "output table " + quoteIdentifier(outTable) + " already exists");
    const TableColumn sequence{layout.sequenceColumn, "INTEGER"};
    const TableColumn piece{"PMML", "VARCHAR(" + std::to_string(kPmmlPieceBytes) + ")"};
    createTable(db, outTable,
                layout.sequenceFirst ? std::vector{sequence, piece} : std::vector{piece, sequence});
    Statement insert = insertInto(db, outTable, 2);
    const int seqAt = layout.sequenceFirst ? 1 : 2;
    std::int64_t seq = 0;
    // 9000 ASCII bytes become rows 1, 2 and 3 of 4000, 4000 and 1000 bytes. Joining them in
    // sequence order restores the document; an empty one would give no rows.
    for (std::size_t from = 0; from < pmml.size();) {
        const std::size_t end = pieceEnd(pmml, from);
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
        // With positions 1 and 2, 3 - seqAt is the other one.
        insert.bind(seqAt, ++seq).bind(3 - seqAt, std::string_view(pmml).substr(from, end - from));
        insert.step();
        from = end;
    }
}

void exportPmmlProcedure(ProcedureContext& ctx) {
    const std::string type = ctx.params().text("type");
    // Checked before the model is looked up, so a wrong type is reported even for an unknown
    // model.
    if (!sameName(type, "tavo"))
        throw SqlError("22023", "parameter 'type': '" + type + "' is not tavo");
    ctx.setResult(ResultSet::single("PMML", modelPmml(ctx, ctx.params().identifier("model"))));
}

}  // namespace crvsim
