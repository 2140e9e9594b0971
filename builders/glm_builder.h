// "glmbuilder": trains a generalized linear model inside the database with
// glm (an optional object-weight column, the measure and role of every input
// column in one parameter, family and link from the settings, interaction
// terms from a list setting) and hands the host the printed model as
// "modelFile".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/builder_base.h"
#include "zvsettings.h"

class GLMBuilderPeer : public CorvaneBuilderPeer {
public:
    using CorvaneBuilderPeer::CorvaneBuilderPeer;

    // Keys of an "interaction" entry, and the character that encloses each
    // field name of a term.
    static const std::string kFields;         // "Fields": the field names
    static const std::string kNestingLevels;  // "NestingLevels": their levels
    static const std::string kDoubleQuote;    // "\""

    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

    // Composes and runs the glm call. 0, 1 or 12.
    unsigned CallBuildProcedure(CorvaneConnection& conn, const std::string& inputTable,
                                const std::vector<odbc::ColumnInfo>& columns);
    // The incolumn value: each column quoted, ":cont" or ":nom", and its role
    // suffix by kind, joined by ";". May collect warning 132 (Lomba kind
    // with an object-weight field).
    std::string MakeInColumnSpec(CorvaneConnection& conn,
                                 const std::vector<odbc::ColumnInfo>& columns);
    // The printed model as "modelFile". 0, the container write's result, or
    // 1 after 107 and 100.
    unsigned WriteModelText(CorvaneConnection& conn, int* status);
    // The interaction text of all entries: 0 when every entry is usable, 1
    // for an entry without fields, with lists of unequal length or naming no
    // column, 2 for a real-valued field nested below level 0. The text then
    // ends with the failing entry's term as far as it was built.
    static std::int32_t MakeInteractionTerms(const std::vector<ZVXML_930::ZVSettings>& entries,
                                             const std::vector<odbc::ColumnInfo>& columns,
                                             std::string& text);

protected:
    // Appends "ObjectWeightField", when set, as a real continuous column.
    unsigned AdjustColumnList(BuildState& build) override;
    // glm, then the model text.
    unsigned BuildModel(BuildState& build) override;

private:
    int IntSetting(const std::string& key) const;
};
