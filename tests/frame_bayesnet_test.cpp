// The Bayesian-network builder's call with an empty column list, which the
// build road never reaches (an upload or view needs a column): the list
// parameter still goes, named by package, and the package's refusal is the
// build's failure.
#include <gtest/gtest.h>

#include <string>

#include "builders/bayesnet_builder.h"
#include "frame/corvane_connection.h"
#include "support/simenv.h"

TEST(BayesnetBuilderCall, EmptyListIsPassedEmpty) {
    struct Case {
        const char* name;
        sim::Kind kind;
        sim::SimVersion version;
        const char* list;
    };
    const Case cases[] = {
        {"Corvane", sim::Kind::Corvane, "3.0.2", "incolumn"},
        {"CorvaneOld", sim::Kind::Corvane, sim::SimVersion::NoRow(), "varlist"},
        {"Lomba", sim::Kind::Lomba, sim::SimVersion::NoTable(), "incolumn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimDatabase db =
            sim::SimDatabase::create(std::string("FRBN") + c.name, c.kind, c.version);
        db.control().exec("CREATE TABLE T (A INTEGER)");
        CorvaneConnection conn;
        ASSERT_TRUE(conn.Connect(db.dsn(), "u", "", "").ok);
        BayesnetBuilderPeer builder(nullptr, nullptr);
        db.control().clearLog();
        EXPECT_EQ(builder.CallBuildProcedure(conn, "T", {}), 1u);
        const auto log = db.control().log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].procedure, "crv..TBNet_Grow");
        ASSERT_GE(log[0].params.size(), 2u);
        EXPECT_EQ(log[0].params[1].name, c.list);
        EXPECT_EQ(log[0].params[1].value, "");
    }
}
