// A fixture for tests of the odbc layer that run once per driver under test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/odbc.h"
#include "support/odbc_env.h"

namespace odbctest {

// Keeps every statement text a connection hands to its logger.
class RecordingLogger : public odbc::SQLLogger {
public:
    ~RecordingLogger() noexcept override = default;
    void LogSQL(const std::string& sql) override { statements.push_back(sql); }
    std::vector<std::string> statements;
};

class DriverTest : public ::testing::TestWithParam<Driver> {
protected:
    void SetUp() override;

    const Driver& driver() const { return GetParam(); }
    // Runs a statement on the fixture's connection; a failure fails the test.
    void exec(const std::string& sql);
    // The rows of a query as texts ("NULL" for NULL), columns joined with "|".
    std::vector<std::string> rows(const std::string& sql);
    // A query that runs for many seconds unless it is cancelled.
    std::string slowQuery() const;
    // A fresh table name (unquoted) on this connection.
    std::string table() { return connection.getUniqueTableName(); }

    RecordingLogger logger;
    odbc::Connection connection;
};

std::string driverName(const ::testing::TestParamInfo<Driver>& info);

}  // namespace odbctest

#define ODBC_DRIVER_TEST_SUITE(Suite)                                                  \
    INSTANTIATE_TEST_SUITE_P(Drivers, Suite, ::testing::ValuesIn(odbctest::drivers()), \
                             odbctest::driverName);                                    \
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Suite)
