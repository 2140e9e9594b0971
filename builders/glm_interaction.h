// Interaction terms of the generalized linear model: the fields of one term,
// grouped by nesting level, and the term's text for the build procedure.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "odbc/columninfo.h"

// One field of one term. Every construction, copy and destruction writes a
// trace line to standard output ("EffectField ctor", "EffectField copy ctor",
// "EffectField dtor"), flushed.
struct EffectField {
    EffectField(std::string name, std::int32_t storage, std::uint32_t nestingLevel);
    EffectField(const EffectField& other);
    EffectField& operator=(const EffectField&) = default;
    ~EffectField();

    std::string name;
    std::int32_t storage = 0;
    std::uint32_t nestingLevel = 0;
    std::uint32_t power = 1;  // how often the field was named at its level
};

// One term while it is built; `columns` (not owned) are the fields it may name.
class InteractionTerm {
public:
    using Level = std::list<EffectField>;

    explicit InteractionTerm(const std::vector<odbc::ColumnInfo>& columns) : columns(columns) {}

    // One mention of field `name` at `level`: a new field (power 1), or the
    // power of the one already there raised. Null when no column has that
    // name (letter case counts); the term is then unchanged.
    EffectField* AddEffectField(const char* name, unsigned level);
    // The fields of `level`, or null; never inserts a level.
    Level* FindLevel(unsigned level);
    // The term's text: level 0, then each following level in parentheses,
    // stopping at the first missing level; empty without level 0. Fields are
    // double-quoted (embedded quotes doubled), joined by "*", with "^n" for a
    // power above 1.
    std::string ToText() const;

private:
    std::map<std::uint32_t, Level> levels;
    const std::vector<odbc::ColumnInfo>& columns;
};
