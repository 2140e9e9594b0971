/*
 * Gives each test a connection of its own and turns failed ODBC diagnostics into gtest failures.
 * SetUp checks the skip reason before it prepares the database and connects; exec and rows then
 * work on that connection.
 */
#include "support/odbc_fixture.h"

namespace odbctest {

void DriverTest::SetUp() {
    if (!driver().skip.empty()) {
        GTEST_SKIP() << driver().name << ": " << driver().skip;
    }
    const std::string unprepared = prepare(driver());
    ASSERT_TRUE(unprepared.empty()) << driver().name << ": " << unprepared;
    connection.registerSQLLogger(&logger);
    odbc::Diagnostic d = connection.connect(driver().dsn, "tester", "", "");
    ASSERT_TRUE(d.ok) << driver().dsn << ": [" << d.state << "] " << d.message;
}

void DriverTest::exec(const std::string& sql) {
    odbc::Diagnostic d = connection.executeDDL(sql);
    // ASSERT leaves only this function; the calling test goes on unless it checks for a fatal
    // failure.
    ASSERT_TRUE(d.ok) << sql << ": [" << d.state << "] " << d.message;
}

std::vector<std::string> DriverTest::rows(const std::string& sql) {
    std::vector<std::string> out;
    odbc::Select select(connection, sql);
    for (;;) {
        odbc::Diagnostic d = select.fetch();
        EXPECT_TRUE(d.ok) << sql << ": [" << d.state << "] " << d.message;
        // The end of the result is an ok diagnostic without a row.
        if (!d.ok || !d.row) {
            break;
        }
        std::string line;
        // Columns are read until getString refuses an index, so the row 1, NULL becomes "1|NULL".
        for (std::size_t c = 0;; ++c) {
            std::string value;
            bool isNull = false;
            odbc::Diagnostic v = select.getString(c, value, &isNull);
            if (!v.ok) {
                break;  // past the last column
            }
            if (c > 0) {
                line += "|";
            }
            line += isNull ? "NULL" : value;
        }
        out.push_back(line);
    }
    return out;
}

std::string DriverTest::slowQuery() const {
    return odbctest::slowQuery(driver());
}

std::string driverName(const ::testing::TestParamInfo<Driver>& info) {
    return info.param.name;
}

}  // namespace odbctest
