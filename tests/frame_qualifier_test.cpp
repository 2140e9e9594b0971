// The qualifier fix of the time-series pair's input names.
#include <gtest/gtest.h>

#include <string>

#include "frame/qualifier.h"
#include "odbc/odbc.h"

namespace {

struct QualifierCase {
    const char* name;
    const char* fixed;
};

TEST(Qualifier, DoublesTheFirstLoneDotOnly) {
    const QualifierCase cases[] = {
        {"A.B", "A..B"},        {"A.B.C", "A..B.C"}, {"A..B", "A..B"}, {"A..B.C", "A..B..C"},
        {"AB", "AB"},           {"A.", "A."},        {".", "."},       {"", ""},
        {".A", "..A"},          {"A...B", "A....B"}, {"A..", "A.."},   {"A.B.", "A..B."},
        {"QXT_ABC", "QXT_ABC"},
    };
    for (const QualifierCase& c : cases) {
        EXPECT_EQ(FixQualifier(c.name), c.fixed) << c.name;
    }
}

// The names the fix is applied to come from here; holding no dot they stay
// one object whatever the fix does.
TEST(Qualifier, UniqueNamesHoldNoDot) {
    odbc::Connection connection;
    for (int i = 0; i < 200; ++i) {
        const std::string table = connection.getUniqueTableName();
        const std::string view = connection.getUniqueViewName();
        EXPECT_EQ(table.find('.'), std::string::npos) << table;
        EXPECT_EQ(view.find('.'), std::string::npos) << view;
        EXPECT_EQ(FixQualifier(table), table);
    }
}

}  // namespace
