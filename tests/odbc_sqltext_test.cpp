// Statement texts of the odbc layer: identifier quoting, SELECT texts, the
// procedure-call syntax, CREATE texts, INSERT texts and unique names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "odbc/odbc.h"

namespace {

using odbc::ColumnInfo;
using odbc::Connection;
using odbc::SelectSQLHelper;
using odbc::StoredProcedureSQLHelper;

// ---------------------------------------------------------------- quoting

TEST(OdbcQuoting, AllThreeKindsQuoteAlike) {
    // Never connected: quoting needs no session.
    Connection c;
    struct Case {
        std::string name;
        std::string quoted;
    };
    // The whole name goes between double quotes and each double quote inside is doubled. A name
    // that is one double quote thus becomes four: the opening one, the doubled one and the closing
    // one. A dot does not split the name.
    const std::vector<Case> cases = {
        {"MyModel", "\"MyModel\""},
        {"lower Case", "\"lower Case\""},
        {"", "\"\""},
        {"a\"b", "\"a\"\"b\""},
        {"\"", "\"\"\"\""},
        {"x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\""},
        {"it's", "\"it's\""},
        {"schema.table", "\"schema.table\""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.quoteNameIdentifier(k.name), k.quoted) << k.name;
        EXPECT_EQ(c.quoteTableIdentifier(k.name), k.quoted) << k.name;
        EXPECT_EQ(c.quoteColumnIdentifier(k.name), k.quoted) << k.name;
    }
}

// ---------------------------------------------------------------- SELECT texts

struct SelectCase {
    const char* what;
    // Applied to a fresh helper, so that no case sees the clauses of another.
    std::function<void(SelectSQLHelper&)> build;
    std::string text;
};

TEST(OdbcSelectText, Texts) {
    const std::vector<SelectCase> cases = {
        {"empty helper", [](SelectSQLHelper&) {}, "SELECT"},
        {"all columns over a sub-query with a text condition",
         [](SelectSQLHelper& s) {
             s.addAllColumns().addFromSubQuery("SELECT a, p FROM src", "T0");
             s.addWhereCondition("T0", "p", std::string("train"));
         },
         "SELECT * FROM (SELECT a, p FROM src) T0 WHERE T0.\"p\" = 'train'"},
        {"integer condition",
         [](SelectSQLHelper& s) {
             s.addAllColumns().addFromSubQuery("q", "T0");
             s.addWhereCondition("T0", "p", std::int64_t{-12});
         },
         "SELECT * FROM (q) T0 WHERE T0.\"p\" = -12"},
        {"real condition",
         [](SelectSQLHelper& s) {
             s.addAllColumns().addFromSubQuery("q", "T0");
             // A double needs the storage code next to it, because the same number may stand for a
             // real, a date, a time or a timestamp, each with its own literal.
             s.addWhereCondition("T0", "p", 0.1, odbc::StorageReal);
         },
         "SELECT * FROM (q) T0 WHERE T0.\"p\" = 0.1"},
        {"date, time and timestamp conditions",
         [](SelectSQLHelper& s) {
             s.addAllColumns().addFromSubQuery("q", "T0");
             // Dates count days from 1970-01-01: 18262 days lead to 2020-01-01, and 18263 to the
             // day after.
             s.addWhereCondition("T0", "d", 18263.0, odbc::StorageDate);
             // Times count seconds from midnight: 3723 = 3600 + 2 * 60 + 3, which is 01:02:03.
             s.addWhereCondition("T0", "t", 3723.0, odbc::StorageTime);
             // Timestamps count seconds from 1970: 18263 * 86400 = 1577923200, and the remaining
             // 11045.5 seconds are 03:04:05.5, written with six decimals.
             s.addWhereCondition("T0", "ts", 1577934245.5, odbc::StorageTimestamp);
         },
         "SELECT * FROM (q) T0 WHERE T0.\"d\" = {d '2020-01-02'} AND T0.\"t\" = {t '01:02:03'}"
         " AND T0.\"ts\" = {ts '2020-01-02 03:04:05.500000'}"},
        {"dates before 1970 and a whole timestamp",
         [](SelectSQLHelper& s) {
             // A negative count goes back before 1970. The empty table alias leaves the column
             // without a prefix.
             s.addWhereCondition("", "d", -1.0, odbc::StorageDate);
             // Without a fraction of a second no decimals are written.
             s.addWhereCondition("", "ts", 0.0, odbc::StorageTimestamp);
         },
         "SELECT WHERE \"d\" = {d '1969-12-31'} AND \"ts\" = {ts '1970-01-01 00:00:00'}"},
        {"a value that is no number or no time of day equals nothing",
         [](SelectSQLHelper& s) {
             // A comparison with NULL is never true in SQL, so such a condition selects no row and
             // the statement stays valid.
             s.addWhereCondition("T0", "r", std::numeric_limits<double>::quiet_NaN(),
                                 odbc::StorageReal);
             // A day has 86400 seconds, so 90000 is no time of day.
             s.addWhereCondition("T0", "t", 90000.0, odbc::StorageTime);
         },
         "SELECT WHERE T0.\"r\" = NULL AND T0.\"t\" = NULL"},
        {"text literal with quotes",
         [](SelectSQLHelper& s) {
             s.addAllColumns().addFromTable("T");
             // Each single quote of the value is doubled, so the literal ends where the helper
             // closes it and the rest of the value stays text.
             s.addWhereCondition("", "name", std::string("O'Brien'); DROP TABLE x; --"));
         },
         "SELECT * FROM \"T\" WHERE \"name\" = 'O''Brien''); DROP TABLE x; --'"},
        {"bound columns under field names",
         [](SelectSQLHelper& s) {
             s.addColumn("COL A", "Field A").addColumn("b", "B").addFromSubQuery("up", "T0");
         },
         "SELECT \"COL A\" AS \"Field A\", \"b\" AS \"B\" FROM (up) T0"},
        {"column without alias, ordered",
         [](SelectSQLHelper& s) {
             // An empty alias leaves out the AS part, and false as the last argument means
             // ascending, which is written without a keyword.
             s.addColumn("PMML", "").addFromTable("QXT_OUT").addOrderByColumn("SEQID", false);
         },
         "SELECT \"PMML\" FROM \"QXT_OUT\" ORDER BY \"SEQID\""},
        {"cluster means, grouped",
         [](SelectSQLHelper& s) {
             // With three arguments the first is the table alias. An expression is written as
             // given, without quoting, so its caller answers for the text.
             s.addColumn("T0", "CLUSTER_ID", "CLUSTER_ID").addExpression("AVG(DISTANCE)", "MEAN");
             s.addFromTable("OUT", "T0").addGroupByColumn("T0", "CLUSTER_ID");
         },
         "SELECT T0.\"CLUSTER_ID\" AS \"CLUSTER_ID\", AVG(DISTANCE) AS \"MEAN\" FROM \"OUT\" T0"
         " GROUP BY T0.\"CLUSTER_ID\""},
        {"two sources joined in the where clause",
         [](SelectSQLHelper& s) {
             s.addColumn("T0", "CLUSTER_ID", "CLUSTER_ID").addColumn("T1", "SIZE", "CLUSTER_SIZE");
             s.addFromSubQuery("inner", "T0").addFromTable("CRV_META_M", "T1");
             // Four names compare two columns; the last one is quoted as a column and not written
             // as a text literal.
             s.addWhereCondition("T0", "CLUSTER_ID", "T1", "CLUSTERID");
             s.addOrderByColumn("CLUSTER_ID", false);
         },
         "SELECT T0.\"CLUSTER_ID\" AS \"CLUSTER_ID\", T1.\"SIZE\" AS \"CLUSTER_SIZE\""
         " FROM (inner) T0, \"CRV_META_M\" T1 WHERE T0.\"CLUSTER_ID\" = T1.\"CLUSTERID\""
         " ORDER BY \"CLUSTER_ID\""},
        {"outer join with an expression",
         [](SelectSQLHelper& s) {
             s.addColumn("T0", "id", "ID");
             s.addExpression("T0.\"w\"*NVL(T1.WEIGHT,1.0)", "WEIGHT");
             s.addFromSubQuery("src", "T0").addOuterJoinTable("QXV_W", "T1");
             // The condition goes to the join added just before it.
             s.addOnCondition("T0", "target", "T1", "CLASS");
         },
         "SELECT T0.\"id\" AS \"ID\", T0.\"w\"*NVL(T1.WEIGHT,1.0) AS \"WEIGHT\" FROM (src) T0"
         " LEFT OUTER JOIN \"QXV_W\" T1 ON T0.\"target\" = T1.\"CLASS\""},
        {"inner join with two conditions",
         [](SelectSQLHelper& s) {
             s.addColumn("T0", "a", "").addColumn("T1", "CLUSTER_ID", "$KM-K-Means");
             s.addFromTable("IN", "T0").addInnerJoinTable("RES", "T1");
             // A second condition for the same join is tied on with AND; it does not open another
             // ON.
             s.addOnCondition("T0", "id", "T1", "ID").addOnCondition("T0", "k", "T1", "K");
         },
         "SELECT T0.\"a\", T1.\"CLUSTER_ID\" AS \"$KM-K-Means\" FROM \"IN\" T0"
         " INNER JOIN \"RES\" T1 ON T0.\"id\" = T1.\"ID\" AND T0.\"k\" = T1.\"K\""},
        {"model list",
         [](SelectSQLHelper& s) {
             for (const char* c : {"MODELNAME", "OWNER"}) {
                 s.addColumn(c, c);
             }
             s.addFromTable("V_CRV_MODELS").addOrderByColumn("MODELNAME", false);
         },
         "SELECT \"MODELNAME\" AS \"MODELNAME\", \"OWNER\" AS \"OWNER\" FROM \"V_CRV_MODELS\""
         " ORDER BY \"MODELNAME\""},
        {"unnamed sub-select",
         [](SelectSQLHelper& s) {
             // Unlike addFromSubQuery this takes no alias, so the columns are written without a
             // prefix.
             s.addColumn("TSID", "").addColumn("TIME", "").addStringAsSubSelect("SELECT 1");
         },
         "SELECT \"TSID\", \"TIME\" FROM (SELECT 1)"},
        {"descending order by table column",
         [](SelectSQLHelper& s) {
             s.addAllColumns().addFromTable("t", "T2").addOrderByColumn("T2", "x", true);
         },
         "SELECT * FROM \"t\" T2 ORDER BY T2.\"x\" DESC"},
        {"hostile names are quoted, aliases that are no plain names too",
         [](SelectSQLHelper& s) {
             // An alias such as T0 is written bare. One with a blank in it is quoted, and in the
             // same way in the column list and in FROM, or the two would not match.
             s.addColumn("x; y", "a\"b\"").addColumn("T0 x", "c", "");
             s.addFromTable("t\"; DROP", "T0 x");
         },
         "SELECT \"x; y\" AS \"a\"\"b\"\"\", \"T0 x\".\"c\" FROM \"t\"\"; DROP\" \"T0 x\""},
    };
    Connection connection;
    for (const SelectCase& k : cases) {
        SelectSQLHelper select(connection);
        k.build(select);
        EXPECT_EQ(select.getText(), k.text) << k.what;
    }
}

// ---------------------------------------------------------------- CALL texts

// The parameters of a call text, read back by the grammar documented with
// StoredProcedureSQLHelper; nullopt when the text does not follow it.
struct Parsed {
    std::string name;
    std::string relation;
    std::string value;
};

// Undoes getText in three steps: it takes off the frame of the CALL, turns doubled single quotes
// back into one, and splits the body at commas outside double quotes. Each piece is then read as
// name, relation and value.
std::optional<std::vector<Parsed>> parseCall(const std::string& text, const std::string& proc) {
    const std::string head = "CALL " + proc + "('";
    // The size check keeps head and tail from sharing the quote: in CALL P(') the same quote would
    // pass for both.
    if (text.rfind(head, 0) != 0 || text.size() < head.size() + 2 ||
        text.substr(text.size() - 2) != "')") {
        return std::nullopt;
    }
    const std::string literal = text.substr(head.size(), text.size() - head.size() - 2);
    std::string body;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\'') {
            if (i + 1 >= literal.size() || literal[i + 1] != '\'') {
                return std::nullopt;  // the literal would end here
            }
            ++i;
        }
        body += literal[i];
    }
    std::vector<Parsed> out;
    // A call without parameters is valid and gives an empty list, not nullopt.
    if (body.empty()) {
        return out;
    }
    std::vector<std::string> pieces(1);
    bool inside = false;
    for (char c : body) {
        // A doubled double quote flips the state twice and so leaves it as it was, which is why it
        // needs no case of its own.
        if (c == '"') {
            inside = !inside;
        }
        if (c == ',' && !inside) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    // An open quote at the end would have hidden the commas after it.
    if (inside) {
        return std::nullopt;
    }
    for (const std::string& piece : pieces) {
        std::size_t n = 0;
        while (n < piece.size() &&
               (std::isalnum(static_cast<unsigned char>(piece[n])) != 0 || piece[n] == '_')) {
            ++n;
        }
        Parsed p;
        p.name = piece.substr(0, n);
        // The relations of two characters come first; otherwise p<=2 would be read as < with the
        // value =2.
        for (const char* r : {"<=", ">=", "<>", "=", "<", ">"}) {
            if (piece.compare(n, std::strlen(r), r) == 0) {
                p.relation = r;
                break;
            }
        }
        if (p.name.empty() || p.relation.empty()) {
            return std::nullopt;
        }
        p.value = piece.substr(n + p.relation.size());
        out.push_back(p);
    }
    return out;
}

// The text that a value stands for: a value that is one double-quoted part
// without the quotes and with "" undone, otherwise as written.
std::string unwrap(const std::string& value) {
    // The size check matters for a single double quote, which is both the front and the back of
    // its text.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return value;
    }
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '"') {
            // A lone quote in the middle ends the first part, as in "A";"B". The second test
            // catches a pair that would use up the closing quote, as in "a"" with its 4
            // characters: at index 2 the pair reaches the end, and the text is returned as
            // written.
            if (value[i + 1] != '"' || i + 2 >= value.size()) {
                return value;  // more than one part
            }
            ++i;
        }
        out += value[i];
    }
    return out;
}

TEST(OdbcCallText, ValueEncoding) {
    struct Case {
        std::string value;
        std::string written;
    };
    // A value is put in quotes when it holds a comma or an equals sign outside double quotes, or a
    // double quote that stays open; the quotes inside are then doubled. "B=1" in the list needs
    // nothing, since its equals sign is already inside quotes. Single quotes are left alone here
    // and are doubled when the CALL text is built.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"", ""},
        {"\"My,Model\"", "\"My,Model\""},                // a quoted identifier stays
        {"\"A\";\"B=1\";\"C\"", "\"A\";\"B=1\";\"C\""},  // a list of quoted names stays
        {"x;y", "x;y"},
        {"a,b", "\"a,b\""},
        {"a=b", "\"a=b\""},
        {"1,intable=evil", "\"1,intable=evil\""},
        {"ab\"c", "\"ab\"\"c\""},
        {"\"open", "\"\"\"open\""},
        {"\"q\",x", "\"\"\"q\"\",x\""},
        {"it's", "it's"},
        {"a\"\"b", "a\"\"b"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(StoredProcedureSQLHelper::encodeValue(k.value), k.written) << k.value;
    }
}

TEST(OdbcCallText, Texts) {
    EXPECT_EQ(StoredProcedureSQLHelper("crv..KMEANS").getText(), "CALL crv..KMEANS('')");
    StoredProcedureSQLHelper call("TELM.DECTREE");
    call.addParameter("model", "\"M\"").addParameter("intable", "\"QXT_1\"");
    // The value -9000000000 does not fit in 32 bits, so a narrowing on the way would show in the
    // text.
    call.addParameter("max", 12).addParameter("big", std::int64_t{-9000000000});
    call.addParameter("count", 7u).addParameter("fraction", 0.1).addParameter("whole", 2.0);
    // The expected text keeps 2.0 with its decimal, so a whole double still reads as a real
    // number, and writes the tiny one with an exponent instead of rounding it to zero.
    call.addParameter("tiny", 1e-300).addParameter("p", "<=", "2").addParameter("q", "<", "3");
    EXPECT_EQ(call.getText(),
              "CALL TELM.DECTREE('model=\"M\",intable=\"QXT_1\",max=12,big=-9000000000,count=7,"
              "fraction=0.1,whole=2.0,tiny=1e-300,p<=2,q<3')");
}

TEST(OdbcCallText, DoublesIgnoreTheLocale) {
    // With a decimal comma 0.5 would come out as 0,5, and the comma would end the parameter in the
    // middle of the number.
    const char* chosen = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (chosen == nullptr) {
        chosen = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    StoredProcedureSQLHelper call("P");
    call.addParameter("x", 0.5).addParameter("y", 1234567.25);
    // The text is built while the chosen locale is in force; it has to be taken before the reset.
    const std::string text = call.getText();
    // The locale belongs to the whole process, so it is set back before the check and later tests
    // do not inherit it.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "CALL P('x=0.5,y=1234567.25')") << chosen;
}

TEST(OdbcCallText, HostileValuesStayOneParameter) {
    const std::vector<std::string> hostile = {
        "a,b=c",
        "x'); DROP TABLE t; --",
        "'",
        "''",
        "\"",
        "\"\"\"",
        "\"a\",b=\"c\"",
        "=,=,",
        "v\",other=\"1",
        "\"x\"=\"y\"",
        "a;b;c",
        "line\nbreak",
        "model=\"M\",intable=\"T\"",
        "\\',x=1",
    };
    for (const std::string& value : hostile) {
        StoredProcedureSQLHelper call("crv..P");
        // The harmless parameter stands between two hostile ones: a value that spilled over would
        // change it or the number of parameters.
        call.addParameter("first", value).addParameter("second", "ok");
        // The same value once more behind a relation of two characters, which takes the overload
        // with an explicit relation.
        call.addParameter("third", "<=", value);
        const std::string text = call.getText();
        auto parsed = parseCall(text, "crv..P");
        // Fatal, like the size check after it, because the lines below index into the result.
        ASSERT_TRUE(parsed.has_value()) << text;
        ASSERT_EQ(parsed->size(), 3u) << text;
        EXPECT_EQ((*parsed)[0].name, "first");
        EXPECT_EQ((*parsed)[0].relation, "=");
        // Encoding and unwrapping must cancel out: a,b=c is written in quotes and comes back
        // without them.
        EXPECT_EQ(unwrap((*parsed)[0].value), value) << text;
        EXPECT_EQ((*parsed)[1].name, "second");
        EXPECT_EQ((*parsed)[1].value, "ok");
        EXPECT_EQ((*parsed)[2].name, "third");
        EXPECT_EQ((*parsed)[2].relation, "<=");
        EXPECT_EQ(unwrap((*parsed)[2].value), value) << text;
    }
}

// ---------------------------------------------------------------- CREATE and INSERT texts

TEST(OdbcCreateText, TablePerStorageCode) {
    Connection c;
    // A text width of 2000 is kept, while a width of 1 turns into 4000 or 256 depending on the
    // fourth field. The code 17 belongs to no storage and gets the same VARCHAR(256) as
    // StorageOther.
    const std::vector<ColumnInfo> columns = {
        {"S", odbc::StorageString, 1, 0},    {"tiny", odbc::StorageString, 1, 3},
        {"wide", odbc::StorageString, 2000}, {"I", odbc::StorageInteger, 0},
        {"R", odbc::StorageReal, 4, 0},      {"D", odbc::StorageDate, 0},
        {"T", odbc::StorageTime, 0},         {"TS", odbc::StorageTimestamp, 0},
        {"O", odbc::StorageOther, 0},        {"a\"b", 17, 0},
    };
    EXPECT_EQ(c.createTableSQL("QXT_X", columns),
              "CREATE TABLE \"QXT_X\" (\"S\" VARCHAR(4000), \"tiny\" VARCHAR(256), \"wide\" "
              "VARCHAR(2000), \"I\" BIGINT, \"R\" DOUBLE PRECISION, \"D\" DATE, \"T\" TIME, "
              "\"TS\" TIMESTAMP, \"O\" VARCHAR(256), \"a\"\"b\" VARCHAR(256))");
}

TEST(OdbcCreateText, ViewOrTableAsSelect) {
    Connection c;  // not connected: the Corvane kind's texts
    EXPECT_EQ(odbc::CreateViewSQLHelper(c, "QXV_1", "SELECT 1", false).getText(),
              "CREATE VIEW \"QXV_1\" AS (SELECT 1)");
    EXPECT_EQ(odbc::CreateViewSQLHelper(c, "QXV_1", "SELECT 1", true).getText(),
              "CREATE TABLE \"QXV_1\" AS (SELECT 1)");
    // The SELECT may also be given as a helper, whose text then lands between the parentheses.
    SelectSQLHelper select(c);
    select.addAllColumns().addFromTable("src");
    EXPECT_EQ(odbc::CreateViewSQLHelper(c, "v\"w", select, false).getText(),
              "CREATE VIEW \"v\"\"w\" AS (SELECT * FROM \"src\")");
}

TEST(OdbcInsertText, Columns) {
    Connection c;
    odbc::InsertSQLHelper insert(c, "QXT_W");
    // The INSERT text uses the names alone, with one question mark per column; types and widths
    // leave no trace in it.
    insert.addColumns({{"CLASS", 0, 256}, {"WEIGHT", 2, 0}, {"x\"y", 1, 0}});
    EXPECT_EQ(insert.getText(),
              "INSERT INTO \"QXT_W\" (\"CLASS\", \"WEIGHT\", \"x\"\"y\") VALUES (?, ?, ?)");
}

// ---------------------------------------------------------------- unique names

std::vector<std::string> drawNames(int count) {
    // Two connections take turns, so names that were counted per connection would repeat. Tables
    // stand at even places of the result and views at odd ones, and count gives twice as many
    // names.
    Connection a;
    Connection b;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(a.getUniqueTableName());
        names.push_back(b.getUniqueViewName());
    }
    return names;
}

TEST(OdbcUniqueNames, FormAndFreshness) {
    const std::regex table("QXT_[0-9A-Z_]+");
    const std::regex view("QXV_[0-9A-Z_]+");
    const std::vector<std::string> names = drawNames(500);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The parity follows the order in drawNames, and regex_match has to cover the whole name.
        EXPECT_TRUE(std::regex_match(names[i], i % 2 == 0 ? table : view)) << names[i];
        EXPECT_LE(names[i].size(), 30u) << names[i];
        // The 4 characters of the prefix are cut off first, so a table and a view may not share
        // the rest of their names either.
        EXPECT_TRUE(seen.insert(names[i].substr(4)).second) << names[i];
    }
}

TEST(OdbcUniqueNames, FreshAcrossProcesses) {
    // The children inherit the state of the name generator as it is after this draw; a plain
    // counter would go on alike in all three processes.
    std::vector<std::string> mine = drawNames(1);  // this process has drawn before forking
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeEnds[0]);
            std::string text;
            // Each child draws 100 names. At 30 characters and a line break at most, that is 3100
            // bytes, which goes into the pipe in one write, so the lines of the two children do
            // not mix.
            for (const std::string& n : drawNames(50)) {
                text += n + "\n";
            }
            ssize_t written = write(pipeEnds[1], text.data(), text.size());
            // Leaves without the exit handlers and without flushing the output buffers copied from
            // the parent, which would otherwise appear twice. The exit code tells the parent
            // whether all was written.
            _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The parent must give up its own writing end, or the read loop below would never see the end
    // of the pipe.
    close(pipeEnds[1]);
    // Drawn after the forks, so that parent and children continue from the same inherited state.
    for (const std::string& n : drawNames(50)) {
        mine.push_back(n);
    }
    std::string received;
    char buffer[4096];
    // Reads until both children have closed their ends. Reading comes before the wait, so a child
    // can never be stuck on a full pipe while the parent waits for it.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> seen;
    // The names of this process go in without a check, since FormAndFreshness covers repeats
    // within one process.
    for (const std::string& n : mine) {
        seen.insert(n.substr(4));
    }
    std::size_t theirs = 0;
    // Walks over the lines. For a name of 12 characters at position 0 the break is at 12, and the
    // part compared is the 8 characters from position 4.
    for (std::size_t at = 0, end; (end = received.find('\n', at)) != std::string::npos;
         at = end + 1) {
        ++theirs;
        EXPECT_TRUE(seen.insert(received.substr(at + 4, end - at - 4)).second)
            << received.substr(at, end - at);
    }
    // Two children with 50 rounds of two names each. Without this count the loop would also pass
    // if nothing had arrived.
    EXPECT_EQ(theirs, 200u);
}

}  // namespace
