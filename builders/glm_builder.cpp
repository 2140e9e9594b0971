/*
 * Trains a generalized linear model through one stored-procedure call and then has the printed
 * model written for the host. An optional weight field is first appended to the build's column
 * list, and that list later feeds both the column specification and the check of interaction field
 * names. Parameters that depend on family, link or database kind are added only in the cases that
 * use them. Settings that cannot be honoured on a kind, and interaction lists that cannot be used,
 * lead to warnings, and the call still runs without them.
 */
#include "builders/glm_builder.h"

#include <map>

#include "builders/glm_interaction.h"
#include "frame/class_weights.h"
#include "frame/messages.h"
#include "frame/model_readback.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

const std::string GLMBuilderPeer::kFields = "Fields";
const std::string GLMBuilderPeer::kNestingLevels = "NestingLevels";
const std::string GLMBuilderPeer::kDoubleQuote = "\"";

namespace {

// The measure code compared when the column specification is written: this value gives ":cont",
// every other value gives ":nom".
constexpr std::uint32_t kContinuous = 4;

// Results of MakeInteractionTerms.
constexpr std::int32_t kTermsUsable = 0;
// The two failure codes stay apart because the caller warns differently: for a nested real field
// the warning carries the text built so far, for an unusable entry it carries an empty one.
constexpr std::int32_t kTermUnusable = 1;
constexpr std::int32_t kTermNestsReal = 2;

}  // namespace

unsigned GLMBuilderPeer::ExecuteStep(QXIterator* input, QXProgress* progress, int* status) {
    return RunBuildSequence(input, progress, status);
}

// The value starts at 0, so a setting that the lookup leaves untouched reads as 0.
int GLMBuilderPeer::IntSetting(const std::string& key) const {
    int value = 0;
    settings.GetSettingValByName(key, value);
    return value;
}

unsigned GLMBuilderPeer::AdjustColumnList(BuildState& build) {
    const std::string weightField = GetStringSetting(SettingKeys::GLM_ObjectWeightField);
    if (weightField.empty()) {
        return Status::Ok;
    }
    // The field must exist (also for SQL input, whose binding check follows
    // with the input view), and on the record path hold numbers, which the
    // upload reads by the field's storage.
    odbc::ColumnInfo weightColumn;
    // The lookup comes before the append, so a failed check returns its code with the column list
    // unchanged.
    const unsigned rc =
        LookUpWeightField(build.status, weightField, Msg::InputFieldMissing, weightColumn);
    if (rc != Status::Ok) {
        return rc;
    }
    // The column is entered as real and continuous whatever the lookup put into weightColumn.
    // MakeInColumnSpec later recognises it by its name alone, so the name must stay exactly as the
    // setting has it.
    build.columns.emplace_back(weightField, odbc::StorageReal, kContinuous, 0);
    return Status::Ok;
}

unsigned GLMBuilderPeer::BuildModel(BuildState& build) {
    // The model is printed only after the call has succeeded; on failure the call's code is
    // returned and no model text is written.
    const unsigned rc = CallBuildProcedure(connection, build.inputTable, build.columns);
    if (rc != Status::Ok) {
        return rc;
    }
    return WriteModelText(connection, build.status);
}

std::string GLMBuilderPeer::MakeInColumnSpec(CorvaneConnection& conn,
                                             const std::vector<odbc::ColumnInfo>& columns) {
    const std::string weightField = GetStringSetting(SettingKeys::GLM_ObjectWeightField);
    const std::string idField = GetStringSetting(SettingKeys::IDField);
    const std::string targetField = GetStringSetting(SettingKeys::TargetField);
    // The warning gets a local status, so the caller's status is not touched and the specification
    // is still built in full.
    if (conn.isLomba && !weightField.empty()) {
        // The Lomba package takes no object weights: the column goes in as an input.
        int ownStatus = 0;
        CollectMsgs(Msg::Warning, Msg::GlmObjectWeightIgnored, {""}, &ownStatus);
    }
    std::string spec;
    for (const odbc::ColumnInfo& column : columns) {
        if (!spec.empty()) {
            spec += ";";
        }
        // With a continuous weight field w, the entry is the quoted w followed by
        // ":cont:objweight" on the Corvane kind, but by ":cont:input" on the Lomba kind. Off the
        // Lomba kind the weight is the only role written here; the id and target reach the
        // procedure through parameters of their own.
        spec += conn.connection.quoteColumnIdentifier(column.name);
        spec += column.measure == kContinuous ? ":cont" : ":nom";
        if (!conn.isLomba) {
            if (column.name == weightField) {
                spec += ":objweight";
            }
            continue;
        }
        // Both roles are tested independently, so a column that is id and target at once gets
        // ":id:target"; ":input" is left for columns that are neither.
        const bool isId = column.name == idField;
        const bool isTarget = column.name == targetField;
        if (isId) {
            spec += ":id";
        }
        if (isTarget) {
            spec += ":target";
        }
        if (!isId && !isTarget) {
            spec += ":input";
        }
    }
    return spec;
}

// Each entry becomes one term, and the terms are joined by ";". For example, fields A and B both
// at level 0, followed by an entry with A at level 0 and B at level 1, give "A"*"B";"A"("B"). The
// first entry that fails ends the work, so later entries are not looked at. An empty list is
// usable and leaves the text empty.
std::int32_t GLMBuilderPeer::MakeInteractionTerms(const std::vector<ZVXML_930::ZVSettings>& entries,
                                                  const std::vector<odbc::ColumnInfo>& columns,
                                                  std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        InteractionTerm term(columns);
        std::vector<std::string> names;
        std::vector<int> levels;
        entries[i].GetSettingValByName(kFields, names);
        entries[i].GetSettingValByName(kNestingLevels, levels);
        // Names and levels are paired by index, so lists of unequal length cannot be matched.
        // Returning here leaves the text with the earlier terms only, without a trailing
        // separator.
        if (names.empty() || names.size() != levels.size()) {
            return kTermUnusable;
        }
        std::int32_t rc = kTermsUsable;
        for (std::size_t j = 0; j < levels.size(); ++j) {
            const EffectField* field =
                term.AddEffectField(names[j].c_str(), static_cast<unsigned>(levels[j]));
            if (field == nullptr) {
                rc = kTermUnusable;
                break;
            }
            // A real field below level 0 does not end the loop: the remaining fields are still
            // added, so the text shows the whole term. If a later field then names no column,
            // kTermUnusable replaces this result.
            if (field->storage == static_cast<std::int32_t>(odbc::StorageReal) &&
                field->nestingLevel != 0) {
                rc = kTermNestsReal;
            }
        }
        if (i > 0) {
            text += ";";
        }
        // The text is appended before the result is checked, because the caller's warning quotes
        // the term that failed.
        text += term.ToText();
        if (rc != kTermsUsable) {
            return rc;
        }
    }
    return kTermsUsable;
}

unsigned GLMBuilderPeer::CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                            const std::vector<odbc::ColumnInfo>& columns) {
    odbc::Connection& db = conn.connection;
    int ownStatus = 0;
    // Lower case on the Corvane kind.
    odbc::StoredProcedureSQLHelper call(conn.ProcedureName("glm", "GLM"));
    // GLM_tol holds an exponent, not the tolerance itself: a setting of -7 is passed as "1e-7",
    // and 0 as "1e0". GLM_eps is turned into text the same way below.
    call.addParameter("intable", db.quoteTableIdentifier(inputTable))
        .addParameter("id", db.quoteColumnIdentifier(GetStringSetting(SettingKeys::IDField)))
        .addParameter("model", db.quoteNameIdentifier(GetStringSetting(SettingKeys::tableName)))
        // The target is passed as a name, not as a column.
        .addParameter("target", db.quoteNameIdentifier(GetStringSetting(SettingKeys::TargetField)))
        .addParameter("incolumn", MakeInColumnSpec(conn, columns))
        .addParameter("coldefrole", "ignore")
        .addParameter("tol", "1e" + std::to_string(IntSetting(SettingKeys::GLM_tol)));
    if (conn.isLomba) {
        CollectMsgs(Msg::Warning, Msg::GlmEpsIgnored, {""}, &ownStatus);
    } else {
        call.addParameter("eps", "1e" + std::to_string(IntSetting(SettingKeys::GLM_eps)));
    }
    call.addParameter("maxit", IntSetting(SettingKeys::GLM_maxit))
        .addParameter("intercept", SwitchText(GetBoolSetting(SettingKeys::GLM_intercept)));

    const std::string family = GetStringSetting(SettingKeys::GLM_dist_family);
    call.addParameter("family", family);
    // What family_param holds depends on the family: a floating-point number for the negative
    // binomial, and for poisson and binomial the text "quasi", the number -1 for "default", or the
    // integer from the settings for any other choice. Other families get no such parameter.
    if (family == "negativebinomial") {
        call.addParameter("family_param", GetDoubleSetting(SettingKeys::GLM_dist_nbin_params));
    } else if (family == "poisson" || family == "binomial") {
        const std::string specify =
            GetStringSetting(SettingKeys::GLM_dist_poi_bin_param_specify_type);
        if (specify == "quasi") {
            call.addParameter("family_param", "quasi");
        } else if (specify == "default") {
            call.addParameter("family_param", -1);
        } else {
            call.addParameter("family_param",
                              IntSetting(SettingKeys::GLM_dist_poi_bin_param_value));
        }
    }
    // Tested apart from the chain above, because a binomial model takes the trials column in
    // addition to its family_param.
    if (family == "binomial") {
        call.addParameter("trials",
                          db.quoteColumnIdentifier(GetStringSetting(SettingKeys::GLM_TrialsField)));
    }
    const std::string link = GetStringSetting(SettingKeys::GLM_link_func);
    call.addParameter("link", link);
    // Only these three link functions are given a parameter; for any other link the setting is not
    // read.
    if (link == "power" || link == "oddspower" || link == "cannegbinom") {
        call.addParameter("link_param", GetDoubleSetting(SettingKeys::GLM_link_params));
    }

    std::vector<ZVXML_930::ZVSettings> entries;
    settings.GetSettingValByName(SettingKeys::GLM_interaction, entries);
    std::string interaction;
    // Field names are checked against the same columns that went into incolumn, so a term can also
    // name the appended weight field. With any code but kTermsUsable the interaction parameter is
    // left out as a whole, including terms that were fine, and the model is trained without it.
    const std::int32_t code = MakeInteractionTerms(entries, columns, interaction);
    if (code == kTermsUsable) {
        if (!interaction.empty()) {
            call.addParameter("interaction", interaction);
        }
    } else if (code == kTermNestsReal) {
        CollectMsgs(Msg::Warning, Msg::InteractionNestsReal, {interaction}, &ownStatus);
    } else {
        CollectMsgs(Msg::Warning, Msg::InteractionListUnusable, {""}, &ownStatus);
    }
    return RunBuildCall(conn, call.getText());
}

unsigned GLMBuilderPeer::WriteModelText(CorvaneConnection& conn, int* status) {
    // The lower-case print procedure on the Corvane kind, whatever the version.
    return readback::WriteModelText(*this, conn, status,
                                    conn.ProcedureName("print_glm", "PRINT_MODEL"));
}
