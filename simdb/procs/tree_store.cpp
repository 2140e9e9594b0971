/*
 * Writes a tree to a table of one row per node and rebuilds it from there, and turns the list of
 * input columns into two texts and back. Splits refer to features by index in memory but by column
 * name in the table, so loading needs a feature list with the same names. The 11 shared columns
 * come first in both directions, and the family's callbacks in NodeColumns handle what follows
 * them.
 */
#include "simdb/procs/tree_store.h"

namespace crvsim::tree {

void saveNodes(sqlite3* db, const std::string& table, const std::vector<Feature>& features,
               const Tree& tree, const NodeColumns& own) {
    const std::string quoted = quoteIdentifier(table);
    exec(db, "DROP TABLE IF EXISTS " + quoted);
    exec(db, "CREATE TABLE " + quoted +
                 " (NODE_ID INTEGER, PARENT_ID INTEGER, DEPTH INTEGER, SPLIT_COLUMN TEXT,"
                 " SPLIT_KIND TEXT, THRESHOLD REAL, SPLIT_VALUES TEXT, LEFT_ID INTEGER,"
                 " RIGHT_ID INTEGER, MISSING_ID INTEGER, RECORDS INTEGER" +
                 own.declaration + ")");
    // One mark per column: with own.count 2 the loop adds 12 to the first, giving 13, which are
    // the 11 shared columns and the family's two.
    std::string marks = "?";
    for (int i = 1; i < 11 + own.count; ++i)
        marks += ", ?";
    Statement insert(db, "INSERT INTO " + quoted + " VALUES (" + marks + ")");
    for (const Node& n : tree.nodes) {
        insert.reset();
        insert.bind(1, n.id).bind(2, n.parent).bind(3, n.depth);
        if (n.split) {
            const Split& s = *n.split;
            insert.bind(4, std::string_view(features.at(s.feature).name))
                .bind(5, std::string_view(s.numeric ? "LE" : "IN"));
            // Just one of THRESHOLD and SPLIT_VALUES is filled; SPLIT_KIND tells loadNodes which
            // to read.
            if (s.numeric)
                insert.bind(6, s.threshold).bindNull(7);
            else
                insert.bindNull(6).bind(7, std::string_view(encodeList(s.leftValues)));
            insert.bind(8, n.left).bind(9, n.right).bind(10, s.missingLeft ? n.left : n.right);
        } else {
            // Positions 4 to 10 are bound on both paths, so a leaf takes over nothing from the
            // split row before it.
            for (int i = 4; i <= 10; ++i)
                insert.bindNull(i);
        }
        insert.bind(11, n.records);
        own.bind(insert, 12, n);
        insert.step();
    }
}

Tree loadNodes(sqlite3* db, const std::string& table, const std::vector<Feature>& features,
               const NodeColumns& own) {
    Tree tree;
    // The family's names follow a comma, so own.names must hold at least one column. SQL promises
    // no row order without the ORDER BY.
    Statement nodes(db,
                    "SELECT NODE_ID, PARENT_ID, DEPTH, SPLIT_COLUMN, SPLIT_KIND, THRESHOLD,"
                    " SPLIT_VALUES, LEFT_ID, RIGHT_ID, MISSING_ID, RECORDS, " +
                        own.names + " FROM " + quoteIdentifier(table) + " ORDER BY NODE_ID");
    while (nodes.step()) {
        Node n;
        n.id = nodes.integer(0);
        n.parent = nodes.integer(1);
        n.depth = nodes.integer(2);
        // A NULL SPLIT_COLUMN marks a leaf, whose split stays unset.
        if (!nodes.isNull(3)) {
            Split s;
            const std::string column = nodes.text(3);
            for (std::size_t f = 0; f < features.size(); ++f)
                if (features[f].name == column)
                    s.feature = f;
            s.numeric = nodes.text(4) == "LE";
            if (s.numeric)
                s.threshold = sqlite3_column_double(nodes.get(), 5);
            else
                s.leftValues = decodeList(nodes.text(6));
            n.left = nodes.integer(7);
            n.right = nodes.integer(8);
            // The stored child id becomes a flag again: with LEFT_ID 2 and RIGHT_ID 5, a
            // MISSING_ID of 5 gives false.
            s.missingLeft = nodes.integer(9) == n.left;
            n.split = std::move(s);
        }
        n.records = nodes.integer(10);
        // Select columns count from 0 and bind positions from 1, so 11 here is position 12 in
        // saveNodes.
        n.stats = own.stats(nodes, 11);
        tree.nodes.push_back(std::move(n));
    }
    return tree;
}

// The two lists run in parallel: a number column A and a text column B give the names A, B and the
// marks N, T.
void encodeFeatures(const std::vector<Feature>& features, std::string& inputs,
                    std::string& kinds) {
    std::vector<std::string> names;
    std::vector<std::string> marks;
    for (const Feature& f : features) {
        names.push_back(f.name);
        marks.push_back(f.numeric ? "N" : "T");
    }
    inputs = encodeList(names);
    kinds = encodeList(marks);
}

std::vector<Feature> decodeFeatures(const std::string& inputs, const std::string& kinds) {
    const std::vector<std::string> names = decodeList(inputs);
    const std::vector<std::string> marks = decodeList(kinds);
    std::vector<Feature> out;
    // A name without a mark becomes a text column.
    for (std::size_t i = 0; i < names.size(); ++i)
        out.push_back({names[i], i < marks.size() && marks[i] == "N", {}});
    return out;
}

}  // namespace crvsim::tree
