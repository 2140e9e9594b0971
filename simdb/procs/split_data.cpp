// SPLIT_DATA: splits the rows of a table into two new tables by a hash of each row's id.
//
//   CALL crv..SPLIT_DATA('intable=I,id=K,traintable=A,testtable=B,fraction=0.25[,seed=S]')
//   (TELM.SPLIT_DATA on the Lomba kind)
//
// A row goes to A when the hash of its id value and the seed (0 when absent), read as a number
// in [0, 1), is below the fraction, and to B otherwise. The hash depends on nothing but the id
// value (integers and integral reals alike, then texts by their bytes), so two tables split with
// the same fraction and seed send rows of equal ids to the same side. A and B get I's columns
// and declared types.
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/random.h"
#include "simdb/procs/tree_engine.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

constexpr std::int32_t kBadParameter = 2111;
constexpr std::int32_t kNoTable = 2112;
constexpr std::int32_t kNoColumn = 2113;
constexpr std::int32_t kExists = 2114;

SqlError BadParameter(const std::string& name, const std::string& why) {
    return SqlError("22023", "parameter '" + name + "': " + why, kBadParameter);
}

// The id value as the hash reads it: a number in decimal (integral values without fraction),
// a text as it is, NULL as a marker no text of a number gives.
std::string IdText(sqlite3_stmt* row, int column) {
    switch (sqlite3_column_type(row, column)) {
        case SQLITE_NULL:
            return std::string("\0null", 5);
        case SQLITE_INTEGER:
            return "n" + std::to_string(sqlite3_column_int64(row, column));
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(row, column);
            if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15)
                return "n" + std::to_string(static_cast<std::int64_t>(d));
            return "n" + tree::exactText(d);
        }
        default: {
            const unsigned char* text = sqlite3_column_text(row, column);
            const int bytes = sqlite3_column_bytes(row, column);
            return "t" + std::string(reinterpret_cast<const char*>(text),
                                     static_cast<std::size_t>(bytes));
        }
    }
}

// FNV-1a over the bytes, then mixed with the seed by the procedures' generator.
double HashPoint(const std::string& id, std::uint64_t seed) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (char c : id) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return Random(h ^ seed).uniform();
}

void SplitData(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    const Parameters& params = ctx.params();
    const double fraction = params.real("fraction");
    if (!(fraction > 0.0 && fraction < 1.0))
        throw BadParameter("fraction", tree::exactText(fraction) + " is not between 0 and 1");
    double seedValue = params.optionalReal("seed").value_or(0.0);
    if (!std::isfinite(seedValue))
        throw BadParameter("seed", "not a finite number");
    if (seedValue == 0.0)
        seedValue = 0.0;  // -0 and 0 split alike
    const std::uint64_t seed = std::bit_cast<std::uint64_t>(seedValue);

    const std::string table = params.identifier("intable");
    const std::vector<TableColumn> columns = tableColumns(db, table, kNoTable);
    const TableColumn& id = findColumn(columns, params.identifier("id"), "id", kNoColumn);
    const std::string train = params.identifier("traintable");
    const std::string test = params.identifier("testtable");
    if (train.empty())
        throw BadParameter("traintable", "the table name is empty");
    if (test.empty())
        throw BadParameter("testtable", "the table name is empty");
    if (sameName(train, test))
        throw BadParameter("testtable", "the same table as traintable");
    for (const std::string& out : {train, test})
        if (tableExists(db, out))
            throw SqlError("42S01", "output table " + quoteIdentifier(out) + " already exists",
                           kExists);
    createTable(db, train, columns);
    createTable(db, test, columns);
    Statement toTrain = insertInto(db, train, columns.size());
    Statement toTest = insertInto(db, test, columns.size());

    int idAt = 0;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == id.name)
            idAt = static_cast<int>(i);
    Statement rows(db, "SELECT * FROM " + quoteIdentifier(table));
    while (rows.step()) {
        Statement& insert = HashPoint(IdText(rows.get(), idAt), seed) < fraction ? toTrain : toTest;
        insert.reset();
        for (std::size_t i = 0; i < columns.size(); ++i)
            insert.bind(static_cast<int>(i) + 1, rows.value(static_cast<int>(i)));
        insert.step();
    }
}

const Registrar kSplitData({
    .names = {{"crv..SPLIT_DATA", Kinds::Corvane}, {"TELM.SPLIT_DATA", Kinds::Lomba}},
    .parameters = {{"intable", Need::Required},
                   {"id", Need::Required},
                   {"traintable", Need::Required},
                   {"testtable", Need::Required},
                   {"fraction", Need::Required},
                   {"seed", Need::Optional}},
    .run = SplitData,
});

}  // namespace
}  // namespace crvsim
