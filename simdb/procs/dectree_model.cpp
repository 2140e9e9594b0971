#include "simdb/procs/dectree_model.h"

#include <sqlite3.h>

#include <cstdlib>

#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

std::string TreeTable(const std::string& name) {
    return modelTableName(name, "TREE");
}

std::string NodesTable(const std::string& name) {
    return modelTableName(name, "NODES");
}

std::vector<double> Numbers(const std::vector<std::string>& texts) {
    std::vector<double> out;
    for (const std::string& t : texts)
        out.push_back(std::strtod(t.c_str(), nullptr));
    return out;
}

}  // namespace

const std::string& DectreeModel::score(const tree::Node& node) const {
    std::size_t best = 0;
    for (std::size_t c = 1; c < classes.size() && c < node.stats.size(); ++c)
        if (node.stats[c] > node.stats[best])
            best = c;
    return classes.at(best);
}

std::vector<std::string> dectreeModelTables(const std::string& name) {
    return {TreeTable(name), NodesTable(name)};
}

void saveDectreeModel(sqlite3* db, const DectreeModel& model) {
    const std::string info = quoteIdentifier(TreeTable(model.name));
    const std::string nodes = quoteIdentifier(NodesTable(model.name));
    exec(db, "DROP TABLE IF EXISTS " + info);
    exec(db, "DROP TABLE IF EXISTS " + nodes);
    exec(db, "CREATE TABLE " + info +
                 " (TARGET TEXT, TARGET_TYPE TEXT, ID_COLUMN TEXT, EVAL TEXT, STATISTICS TEXT,"
                 " CLASSES TEXT, INPUTS TEXT, INPUT_KINDS TEXT)");
    exec(db, "CREATE TABLE " + nodes +
                 " (NODE_ID INTEGER, PARENT_ID INTEGER, DEPTH INTEGER, SPLIT_COLUMN TEXT,"
                 " SPLIT_KIND TEXT, THRESHOLD REAL, SPLIT_VALUES TEXT, LEFT_ID INTEGER,"
                 " RIGHT_ID INTEGER, MISSING_ID INTEGER, RECORDS INTEGER, WEIGHT REAL,"
                 " SCORE TEXT, CLASS_WEIGHTS TEXT)");
    std::vector<std::string> inputs;
    std::vector<std::string> kinds;
    for (const tree::Feature& f : model.features) {
        inputs.push_back(f.name);
        kinds.push_back(f.numeric ? "N" : "T");
    }
    Statement(db, "INSERT INTO " + info + " VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, std::string_view(model.target))
        .bind(2, std::string_view(model.targetType))
        .bind(3, std::string_view(model.idColumn))
        .bind(4, std::string_view(model.eval))
        .bind(5, std::string_view(model.statistics))
        .bind(6, std::string_view(tree::encodeList(model.classes)))
        .bind(7, std::string_view(tree::encodeList(inputs)))
        .bind(8, std::string_view(tree::encodeList(kinds)))
        .step();
    Statement insert(db,
                     "INSERT INTO " + nodes + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const tree::Node& n : model.tree.nodes) {
        insert.reset();
        insert.bind(1, n.id).bind(2, n.parent).bind(3, n.depth);
        if (n.split) {
            const tree::Split& s = *n.split;
            insert.bind(4, std::string_view(model.features.at(s.feature).name))
                .bind(5, std::string_view(s.numeric ? "LE" : "IN"));
            if (s.numeric)
                insert.bind(6, s.threshold).bindNull(7);
            else
                insert.bindNull(6).bind(7, std::string_view(tree::encodeList(s.leftValues)));
            insert.bind(8, n.left).bind(9, n.right).bind(10, s.missingLeft ? n.left : n.right);
        } else {
            insert.bindNull(4).bindNull(5).bindNull(6).bindNull(7).bindNull(8).bindNull(9).bindNull(
                10);
        }
        double weight = 0.0;
        std::vector<std::string> counts;
        for (double w : n.stats) {
            weight += w;
            counts.push_back(tree::exactText(w));
        }
        insert.bind(11, n.records)
            .bind(12, weight)
            .bind(13, std::string_view(model.score(n)))
            .bind(14, std::string_view(tree::encodeList(counts)));
        insert.step();
    }
}

std::optional<DectreeModel> loadDectreeModel(sqlite3* db, const std::string& name) {
    if (!tableExists(db, TreeTable(name)) || !tableExists(db, NodesTable(name)))
        return std::nullopt;
    DectreeModel model;
    model.name = name;
    Statement info(db,
                   "SELECT TARGET, TARGET_TYPE, ID_COLUMN, EVAL, STATISTICS, CLASSES, INPUTS,"
                   " INPUT_KINDS FROM " +
                       quoteIdentifier(TreeTable(name)));
    if (!info.step())
        return std::nullopt;
    model.target = info.text(0);
    model.targetType = info.text(1);
    model.idColumn = info.text(2);
    model.eval = info.text(3);
    model.statistics = info.text(4);
    model.classes = tree::decodeList(info.text(5));
    const std::vector<std::string> inputs = tree::decodeList(info.text(6));
    const std::vector<std::string> kinds = tree::decodeList(info.text(7));
    for (std::size_t i = 0; i < inputs.size(); ++i)
        model.features.push_back({inputs[i], i < kinds.size() && kinds[i] == "N", {}});

    Statement nodes(db,
                    "SELECT NODE_ID, PARENT_ID, DEPTH, SPLIT_COLUMN, SPLIT_KIND, THRESHOLD,"
                    " SPLIT_VALUES, LEFT_ID, RIGHT_ID, MISSING_ID, RECORDS, CLASS_WEIGHTS"
                    " FROM " +
                        quoteIdentifier(NodesTable(name)) + " ORDER BY NODE_ID");
    while (nodes.step()) {
        tree::Node n;
        n.id = nodes.integer(0);
        n.parent = nodes.integer(1);
        n.depth = nodes.integer(2);
        if (!nodes.isNull(3)) {
            tree::Split s;
            const std::string column = nodes.text(3);
            for (std::size_t f = 0; f < model.features.size(); ++f)
                if (model.features[f].name == column)
                    s.feature = f;
            s.numeric = nodes.text(4) == "LE";
            if (s.numeric)
                s.threshold = sqlite3_column_double(nodes.get(), 5);
            else
                s.leftValues = tree::decodeList(nodes.text(6));
            n.left = nodes.integer(7);
            n.right = nodes.integer(8);
            s.missingLeft = nodes.integer(9) == n.left;
            n.split = std::move(s);
        }
        n.records = nodes.integer(10);
        n.stats = Numbers(tree::decodeList(nodes.text(11)));
        model.tree.nodes.push_back(std::move(n));
    }
    return model;
}

}  // namespace crvsim
