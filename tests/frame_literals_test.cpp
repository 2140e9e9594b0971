// Literal texts of the generated class-weight inserts: string literals with
// their quotes doubled, and weights that read back as the weight given.
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <optional>
#include <string>

#include "frame/sql_literals.h"

namespace {

TEST(SqlLiterals, StringsDoubleTheirQuotes) {
    EXPECT_EQ(SqlStringLiteral(""), "''");
    EXPECT_EQ(SqlStringLiteral("o'k"), "'o''k'");
    EXPECT_EQ(SqlStringLiteral("'); DROP TABLE x; --"), "'''); DROP TABLE x; --'");
}

TEST(SqlLiterals, WeightsReadBackExactly) {
    struct Case {
        double weight;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {2.5, "2.500000"},
        {1.0 / 3.0, "0.3333333333333333"},  // six decimals would not read back
        {1e-7, "1e-07"},
        {0.0, "0.000000"},
        {-4.25, "-4.250000"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
    };
    // A decimal comma in the process's locale changes nothing.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        const std::optional<std::string> text = WeightLiteral(c.weight);
        EXPECT_EQ(text, c.text);
    }
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
