/*
 * Collects the fields of one interaction term by nesting level and writes the term out as text.
 * AddEffectField fills a map from level to field list, accepting only names found in the column
 * list, and ToText then walks the levels upwards from 0. The column list is held by reference, so
 * it must outlive the term.
 */
#include "builders/glm_interaction.h"

#include <iostream>

#include "builders/glm_builder.h"

// In the initialisers the arguments mean the parameters, not the members of the same name, so the
// string is moved out of the by-value parameter.
EffectField::EffectField(std::string name, std::int32_t storage, std::uint32_t nestingLevel)
    : name(std::move(name)), storage(storage), nestingLevel(nestingLevel) {
    std::cout << "EffectField ctor" << std::endl;
}

EffectField::EffectField(const EffectField& other)
    : name(other.name),
      storage(other.storage),
      nestingLevel(other.nestingLevel),
      power(other.power) {
    std::cout << "EffectField copy ctor" << std::endl;
}

EffectField::~EffectField() {
    std::cout << "EffectField dtor" << std::endl;
}

EffectField* InteractionTerm::AddEffectField(const char* name, unsigned level) {
    const odbc::ColumnInfo* column = nullptr;
    for (const odbc::ColumnInfo& c : columns) {
        if (c.name == name) {
            column = &c;
            break;
        }
    }
    // This check comes before any access that inserts, so an unknown name leaves no empty level
    // behind.
    if (column == nullptr) {
        return nullptr;
    }
    // A repeat at the same level raises the power instead of adding a field: A named twice at
    // level 0 prints as "A"^2. The same name at another level is a separate field.
    if (Level* fields = FindLevel(level)) {
        for (EffectField& field : *fields) {
            if (field.name == name) {
                ++field.power;
                return &field;
            }
        }
    }
    Level& fields = levels[level];
    // The field is built in place, so no copy is traced, and list elements do not move, so the
    // returned pointer stays valid while further fields are added.
    fields.emplace_back(name, static_cast<std::int32_t>(column->storage), level);
    return &fields.back();
}

InteractionTerm::Level* InteractionTerm::FindLevel(unsigned level) {
    const auto found = levels.find(level);
    return found != levels.end() ? &found->second : nullptr;
}

std::string InteractionTerm::ToText() const {
    std::string text;
    // Level 0 with A twice and B once, and level 1 with C, give "A"^2*"B"("C").
    for (std::uint32_t k = 0;; ++k) {
        const auto found = levels.find(k);
        if (found == levels.end()) {
            break;
        }
        if (k > 0) {
            text += "(";
        }
        bool first = true;
        for (const EffectField& field : found->second) {
            if (!first) {
                text += "*";
            }
            first = false;
            // Embedded quotes doubled, as a quoted column name has them.
            text += GLMBuilderPeer::kDoubleQuote;
            for (const char c : field.name) {
                text += c;
                if (c == '"') {
                    text += c;
                }
            }
            text += GLMBuilderPeer::kDoubleQuote;
            if (field.power > 1) {
                text += "^" + std::to_string(field.power);
            }
        }
        if (k > 0) {
            text += ")";
        }
        // Without this stop, raising k past the largest 32-bit value would wrap to 0 and start the
        // walk over.
        if (k == UINT32_MAX) {
            break;
        }
    }
    return text;
}
