// The connection record: version normalisation, the version gates and the
// statement that creates a view or table from a query.
#include <gtest/gtest.h>

#include "frame/corvane_connection.h"

TEST(PackageVersion, Normalisation) {
    struct Case {
        const char* text;
        double number;
    };
    const Case cases[] = {
        {"3.0.2", 3.02}, {"2.10", 2.1}, {"3", 3.0},    {"10.0", 10.0}, {"3.1.0.1", 3.101},
        {"2.5", 2.5},    {" 4.1", 4.1}, {"beta", 0.0}, {"", 0.0},      {"3.0.2-rc1", 3.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(NormaliseVersion(c.text), c.number);
    }
}

TEST(PackageVersion, Gates) {
    CorvaneConnection conn;
    EXPECT_FALSE(conn.PackageAtLeast(2.0));  // no version known
    EXPECT_FALSE(conn.CorvaneVersionAtLeast(2.0));
    conn.version = 3.02;
    EXPECT_TRUE(conn.PackageAtLeast(3.0));
    EXPECT_FALSE(conn.PackageAtLeast(3.1));
    EXPECT_TRUE(conn.CorvaneVersionAtLeast(3.0));
    conn.version = 2.1;
    EXPECT_TRUE(conn.PackageAtLeast(2.0));
    EXPECT_FALSE(conn.PackageAtLeast(3.0));

    CorvaneConnection lomba;
    lomba.isLomba = true;
    EXPECT_TRUE(lomba.PackageAtLeast(3.0));
    EXPECT_TRUE(lomba.PackageAtLeast(2.0));
    EXPECT_FALSE(lomba.CorvaneVersionAtLeast(2.0));
    EXPECT_EQ(lomba.ProcedureName("PREDICT_KMEANS"), "TELM.PREDICT_KMEANS");
    EXPECT_EQ(conn.ProcedureName("PREDICT_KMEANS"), "crv..PREDICT_KMEANS");
}

TEST(CreateAsSelect, ByKind) {
    struct Case {
        bool lomba;
        bool asView;
        const char* sql;
    };
    const Case cases[] = {
        {false, true, "CREATE VIEW \"V\"\"1\" AS (SELECT 1)"},
        {false, false, "CREATE TABLE \"V\"\"1\" AS (SELECT 1)"},
        {true, true, "CREATE TABLE \"V\"\"1\" AS (SELECT 1) WITH DATA"},
        {true, false, "CREATE TABLE \"V\"\"1\" AS (SELECT 1) WITH DATA"},
    };
    for (const Case& c : cases) {
        CorvaneConnection conn;
        conn.isLomba = c.lomba;
        EXPECT_EQ(BuildCreateAsSelectSQL(conn, "V\"1", "SELECT 1", c.asView), c.sql);
    }
}
