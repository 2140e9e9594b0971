// Interaction terms of the GLM builder: the term texts and result codes of the
// interaction list, and the trace lines of the term's fields.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "builders/glm_builder.h"
#include "builders/glm_interaction.h"

namespace {

// Columns of the build: A integer, B and C strings, D integer, R real, and a
// name holding a double quote.
const std::vector<odbc::ColumnInfo> kColumns = {
    {"A", odbc::StorageInteger, 0}, {"B", odbc::StorageString, 0},
    {"C", odbc::StorageString, 0},  {"D", odbc::StorageInteger, 0},
    {"R", odbc::StorageReal, 0},    {"q\"uote", odbc::StorageString, 0},
};

// One interaction entry as two parallel lists: fields[i] sits at nesting level levels[i]. The
// lengths may differ, which the "unequalLengths" case relies on.
struct Entry {
    std::vector<std::string> fields;
    std::vector<int> levels;
};

std::vector<ZVXML_930::ZVSettings> Entries(const std::vector<Entry>& entries) {
    std::vector<ZVXML_930::ZVSettings> out;
    for (const Entry& e : entries) {
        ZVXML_930::ZVSettings s;
        // An empty list leaves its key unset instead of storing an empty vector, so "noFields"
        // hands over settings with neither key.
        if (!e.fields.empty()) {
            s.Set(GLMBuilderPeer::kFields, e.fields);
        }
        if (!e.levels.empty()) {
            s.Set(GLMBuilderPeer::kNestingLevels, e.levels);
        }
        out.push_back(s);
    }
    return out;
}

// Runs `body` with standard output captured.
std::string Captured(const std::function<void()>& body) {
    std::ostringstream captured;
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    body();
    // The stream's own buffer goes back before `captured` is destroyed; otherwise std::cout would
    // keep writing into a dead buffer.
    std::cout.rdbuf(saved);
    return captured.str();
}

// Whole lines are compared, so "EffectField copy ctor" does not count towards "EffectField ctor".
std::size_t Lines(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        count += l == line ? 1 : 0;
    }
    return count;
}

TEST(GlmInteraction, TermTextsAndCodes) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::int32_t code;
        std::string text;
    };
    // A field repeated at one level becomes a power, and a deeper level adds a parenthesised
    // group: two A at level 0 give "A"^2, C at level 1 gives ("C"). The text stops at the first
    // missing level, so A at 0 and B at 2 give just "A". Code 1 refuses an unknown field or
    // unusable lists, code 2 a real field at a level other than 0. What was built before the
    // refusal stays in the text.
    const Case cases[] = {
        {"powersAndNestedGroups",
         {{{"A", "B", "A", "C", "D"}, {0, 0, 0, 1, 2}}},
         0,
         R"("A"^2*"B"("C")("D"))"},
        {"twoEntries", {{{"A", "B"}, {0, 0}}, {{"C"}, {0}}}, 0, R"("A"*"B";"C")"},
        {"noList", {}, 0, ""},
        {"onlyNestedFields", {{{"A"}, {1}}}, 0, ""},
        {"firstTermEmpty", {{{"A"}, {1}}, {{"B"}, {0}}}, 0, R"(;"B")"},
        {"levelGapEndsTheText", {{{"A", "B"}, {0, 2}}}, 0, R"("A")"},
        {"threeTimes", {{{"A", "A", "A"}, {0, 0, 0}}}, 0, R"("A"^3)"},
        {"sameFieldAtTwoLevels", {{{"A", "A"}, {0, 1}}}, 0, R"("A"("A"))"},
        {"realNested", {{{"A", "R"}, {0, 1}}}, 2, R"("A"("R"))"},
        {"realNestedNegative", {{{"A", "R"}, {0, -1}}}, 2, R"("A")"},
        {"realAtLevelZero", {{{"R", "A"}, {0, 1}}}, 0, R"("R"("A"))"},
        {"letterCase", {{{"a"}, {0}}}, 1, ""},
        {"noFields", {{{}, {}}}, 1, ""},
        {"unequalLengths", {{{"A", "B"}, {0}}}, 1, ""},
        {"unknownAfterRealNested", {{{"A", "R", "Z"}, {0, 1, 0}}}, 1, R"("A"("R"))"},
        {"earlierTermsKept",
         {{{"A"}, {0}}, {{"B", "Z", "C"}, {0, 0, 0}}, {{"C"}, {0}}},
         1,
         R"("A";"B")"},
        {"laterEntriesNotRead", {{{"A", "R"}, {0, 1}}, {{"Z"}, {0}}}, 2, R"("A"("R"))"},
        {"quoteDoubled", {{{"q\"uote"}, {0}}}, 0, R"("q""uote")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither start value is an expected outcome, so "noList" passes only if the old text is
        // cleared and a code is answered.
        std::string text = "stale";
        std::int32_t code = -1;
        Captured([&] {
            code = GLMBuilderPeer::MakeInteractionTerms(Entries(c.entries), kColumns, text);
        });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text, c.text);
    }
}

TEST(GlmInteraction, FieldsAreTracedAndAllDestroyed) {
    struct Case {
        const char* name;
        Entry entry;
        std::size_t constructed;  // fields new at their level
    };
    // In "example" five fields construct four objects, because the second A raises the power of
    // the first. An unknown field such as Z constructs none.
    const Case cases[] = {
        {"example", {{"A", "B", "A", "C", "D"}, {0, 0, 0, 1, 2}}, 4},
        {"repeatAndUnknown", {{"A", "A", "Z"}, {0, 0, 0}}, 1},
        {"twoLevels", {{"A", "A"}, {0, 1}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        const std::string out = Captured(
            [&] { GLMBuilderPeer::MakeInteractionTerms(Entries({c.entry}), kColumns, text); });
        EXPECT_EQ(Lines(out, "EffectField ctor"), c.constructed);
        // Constructions and copies together must equal destructions, or a field was leaked or
        // destroyed twice.
        EXPECT_EQ(Lines(out, "EffectField ctor") + Lines(out, "EffectField copy ctor"),
                  Lines(out, "EffectField dtor"));
    }
}

TEST(GlmInteraction, LookUpsNeverInsert) {
    Captured([] {
        InteractionTerm term(kColumns);
        // The refused field must not leave an empty level 0 behind, which the next line checks.
        EXPECT_EQ(term.AddEffectField("Z", 0), nullptr);
        EXPECT_EQ(term.FindLevel(0), nullptr);
        EffectField* a = term.AddEffectField("A", 1);
        // A failed ASSERT returns from this lambda alone, so Captured still restores the stream.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->storage, static_cast<std::int32_t>(odbc::StorageInteger));
        // Adding the same field at the same level answers the existing object with its power
        // raised to 2, and the level keeps one element.
        EXPECT_EQ(term.AddEffectField("A", 1), a);
        EXPECT_EQ(a->power, 2u);
        EXPECT_EQ(term.FindLevel(0), nullptr);
        ASSERT_NE(term.FindLevel(1), nullptr);
        EXPECT_EQ(term.FindLevel(1)->size(), 1u);
        EXPECT_EQ(term.ToText(), "");  // no level 0
    });
}

}  // namespace
