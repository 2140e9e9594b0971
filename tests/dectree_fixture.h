// The fixture of the decision-tree builder tests: a "dectreebuilder" driven
// through the exports of the test host against a fresh simulator database,
// a small classification data set (records or table SRC) whose splits are
// unambiguous, and the tree the tests' own CART says it must give. The
// simulator must hold nothing temporary after any test (BuildTest).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "support/tree_reference.h"

namespace dectreetest {

using namespace buildtest;

constexpr const char* kTreeModel = "dtm";

// One record: key, two numbers, a text, the class and the record weight.
struct TreeRow {
    std::int64_t id;
    double x;
    double y;
    std::string s;
    std::optional<std::string> t;
    std::optional<double> w;
};

// Classes A and B separated by X and Y, except three records at one point
// (ids 10 to 12: A, A, B) whose leaf a weight on B flips.
inline std::vector<TreeRow> TreeRows() {
    return {
        {1, 1, 1, "p", "A", std::nullopt},
        {2, 2, 1, "q", "A", 1.0},
        {3, 3, 2, "p", "A", 1.0},
        {4, 1, 6, "q", "B", 1.0},
        {5, 2, 7, "p", "B", 1.0},
        {6, 7, 1, "q", "B", 1.0},
        {7, 8, 2, "p", "B", 1.0},
        {8, 9, 3, "q", "B", 1.0},
        {9, 3.5, 8, "p", "B", 1.0},
        {10, 5, 5, "p", "A", 1.0},
        {11, 5, 5, "p", "A", 1.0},
        {12, 5, 5, "p", "B", 3.0},
    };
}

inline const Database kCorvaneNull{"CorvaneNull", sim::Kind::Corvane, sim::SimVersion::Null()};
inline const Database kCorvane25{"Corvane25", sim::Kind::Corvane, "2.5"};

// An entry of "weights".
inline Settings ClassWeight(const std::string& value, std::optional<double> probability) {
    Settings entry = Settings().set("value", value);
    if (probability) {
        entry.setDouble("probability", *probability);
    }
    return entry;
}

// How the expected tree weighs the records.
struct Weighting {
    std::optional<double> classB;  // a class weight of B
    bool records = false;          // the weight field W (NULL: 1.0)
};

class DectreeTest : public BuildTest {
protected:
    void OpenTree(const Database& database) {
        Open(database);
        rows = TreeRows();
    }

    Settings TreeSettings() const {
        return Settings()
            .set("tableName", model)
            .set("IDField", "ID")
            .set("TargetField", "T")
            .list("InputFieldList", {"X", "Y", "S"})
            .setBool("moveDatatoConnection", true)
            .nested("DBDescriptor", Settings()
                                        .set("datasourceName", db->dsn())
                                        .set("userName", kUser)
                                        .set("password", kPassword));
    }
    // ID integer, X and Y real, S and T strings, W the weight field.
    DataModel TreeDataModel() const {
        return DataModel()
            .field("ID", "integer", "continuous")
            .field("X", "real", "continuous")
            .field("Y", "real", "continuous")
            .field(Field("S", "string", "nominal").values({"p", "q"}))
            .field(Field("T", "string", "nominal").values({"A", "B"}))
            .field("W", weightStorage, "continuous");
    }
    std::vector<testhost::Row> TreeRecords() const {
        std::vector<testhost::Row> out;
        for (const TreeRow& r : rows) {
            testhost::FieldValue w = nullptr;
            if (r.w) {
                w = weightStorage == "integer"
                        ? testhost::FieldValue::integer(static_cast<std::int64_t>(*r.w))
                        : testhost::FieldValue::real(*r.w);
            }
            out.push_back({testhost::FieldValue::integer(r.id), r.x, r.y, r.s,
                           r.t ? testhost::FieldValue(*r.t) : testhost::FieldValue(nullptr),
                           w});
        }
        return out;
    }
    // The rows as table `table` with prefixed lower-case columns (bound by
    // TreeSql), or with the fields' own names (a pruning table).
    void CreateTreeTable(const std::string& table, const std::vector<TreeRow>& data,
                         bool fieldNames = false) {
        control().exec("CREATE TABLE " + Quote(table) +
                       (fieldNames ? " (ID BIGINT, X DOUBLE PRECISION, Y DOUBLE PRECISION, S "
                                     "VARCHAR(8), T VARCHAR(8), W DOUBLE PRECISION)"
                                   : " (c_id BIGINT, c_x DOUBLE PRECISION, c_y DOUBLE PRECISION, "
                                     "c_s VARCHAR(8), c_t VARCHAR(8), c_w DOUBLE PRECISION)"));
        for (const TreeRow& r : data) {
            control().exec("INSERT INTO " + Quote(table) + " VALUES (" + std::to_string(r.id) +
                           ", " + Number(r.x) + ", " + Number(r.y) + ", '" + r.s + "', " +
                           (r.t ? "'" + *r.t + "'" : std::string("NULL")) + ", " +
                           (r.w ? Number(*r.w) : std::string("NULL")) + ")");
        }
        own.push_back(table);
    }
    SqlGeneration TreeSql() const {
        return SqlGeneration()
            .properties(db->dsn(), kUser, kPasswordKey)
            .sql("SELECT c_id, c_x, c_y, c_s, c_t, c_w FROM SRC")
            .binding("ID", "c_id")
            .binding("X", "c_x")
            .binding("Y", "c_y")
            .binding("S", "c_s")
            .binding("T", "c_t")
            .binding("W", "c_w");
    }

    void ConfigureTree(const Settings& settings) {
        component->setParameters(settings);
        component->setInputDataModel(TreeDataModel());
        ASSERT_EQ(component->create("dectreebuilder").result, 0u);
        ASSERT_EQ(component->configure().result, 0u);
    }
    Result TreeFromRecords(const Settings& settings) {
        ConfigureTree(settings);
        component->setRecords(TreeRecords());
        return component->beginExecution();
    }
    Result TreeFromSql(Settings settings, std::optional<SqlGeneration> input = std::nullopt) {
        if (!input) {
            CreateTreeTable(kSource, rows);
            input = TreeSql();
        }
        settings.setBool("moveDatatoConnection", false);
        ConfigureTree(settings);
        component->setInputSqlGeneration(*input);
        EXPECT_EQ(component->getSQLGeneration().result, 0u);
        return component->beginExecution();
    }

    // The records as the reference sees them, weighted as `weighting` says.
    static std::vector<treeref::Record> Reference(const std::vector<TreeRow>& data,
                                                  const Weighting& weighting) {
        std::vector<treeref::Record> out;
        for (const TreeRow& r : data) {
            if (!r.t) {
                continue;
            }
            treeref::Record rec;
            rec.inputs = {{"X", r.x}, {"Y", r.y}, {"S", r.s}};
            rec.cls = *r.t;
            if (weighting.records && r.w) {
                rec.weight *= *r.w;
            }
            if (weighting.classB && rec.cls == "B") {
                rec.weight *= *weighting.classB;
            }
            out.push_back(std::move(rec));
        }
        return out;
    }
    // The tree grown on `train` and pruned with `prune` (entropy, no limits).
    static std::unique_ptr<treeref::Node> ExpectedTree(const std::vector<treeref::Record>& train,
                                                       const std::vector<treeref::Record>& prune) {
        treeref::Cart cart({"X", "Y", "S"}, treeref::Options{});
        std::unique_ptr<treeref::Node> tree = cart.Grow(train);
        cart.Prune(*tree, prune);
        return tree;
    }

    // Points on both sides of every threshold the fixtures can give.
    static std::vector<treeref::Record> Grid() {
        std::vector<treeref::Record> out;
        for (double x = 0.5; x <= 9.5; x += 0.25) {
            for (double y = 0.5; y <= 8.5; y += 0.25) {
                for (const char* s : {"p", "q"}) {
                    treeref::Record r;
                    r.inputs = {{"X", x}, {"Y", y}, {"S", std::string(s)}};
                    out.push_back(std::move(r));
                }
            }
        }
        return out;
    }

    // `pmml` is a PMML tree that scores like `expected` and has its nodes.
    static ::testing::AssertionResult SameTree(const std::string& pmml,
                                               const treeref::Node& expected) {
        treeref::PmmlTree tree;
        if (!tree.Parse(pmml)) {
            return ::testing::AssertionFailure() << tree.error << " in " << pmml;
        }
        if (tree.CountNodes() != treeref::Cart::CountNodes(expected)) {
            return ::testing::AssertionFailure()
                   << tree.CountNodes() << " nodes, expected "
                   << treeref::Cart::CountNodes(expected) << " in " << pmml;
        }
        for (const treeref::Record& point : Grid()) {
            const std::string got = tree.Score(point);
            const std::string want = treeref::Cart::Predict(expected, point);
            if (got != want) {
                return ::testing::AssertionFailure()
                       << "at X=" << std::get<double>(point.inputs.at("X"))
                       << " Y=" << std::get<double>(point.inputs.at("Y"))
                       << " S=" << std::get<std::string>(point.inputs.at("S")) << ": " << got
                       << ", expected " << want << " in " << pmml;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The leaf classes of `node` in preorder.
    static void LeafClasses(const treeref::Node& node, std::vector<std::string>& out) {
        if (node.leaf()) {
            out.push_back(node.predicted);
            return;
        }
        LeafClasses(*node.left, out);
        LeafClasses(*node.right, out);
    }
    // The printed model: a header, then a line per node in preorder, each
    // leaf with "leaf; class <c>".
    static ::testing::AssertionResult SameText(const std::string& text,
                                               const treeref::Node& expected) {
        std::vector<std::string> lines;
        std::string line;
        std::istringstream in(text);
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        const auto nodes = static_cast<std::size_t>(treeref::Cart::CountNodes(expected));
        if (lines.size() != nodes + 1) {
            return ::testing::AssertionFailure() << lines.size() << " lines for " << nodes
                                                 << " nodes: " << text;
        }
        std::vector<std::string> want, got;
        LeafClasses(expected, want);
        for (const std::string& l : lines) {
            const auto at = l.find("leaf; class ");
            if (at != std::string::npos) {
                got.push_back(l.substr(at + 12, l.find(';', at + 12) - at - 12));
            }
        }
        if (got != want) {
            return ::testing::AssertionFailure() << "leaf classes differ: " << text;
        }
        return ::testing::AssertionSuccess();
    }

    // GROW_DECTREE, PRUNE_DECTREE and the export answered without running,
    // for tests that look only at what the builder made before them.
    void StubTreeProcedures() {
        for (const char* name : {"GROW_DECTREE", "PRUNE_DECTREE", "export_pmml", "EXPORT_PMML"}) {
            control().answer(name, crvsim::ResultSet{});
        }
    }

    // The statement that a rule fails, kept from being dropped: the objects a
    // build made under view names (its weights) stay for the test to read.
    void KeepWeightsTables() {
        crvsim::control::Rule rule;
        rule.match = crvsim::control::Match::Regex;
        rule.pattern = "^DROP (TABLE|VIEW) \"QXV_";
        rule.action = crvsim::control::Action::Fail;
        rule.state = "HY000";
        rule.message = "kept for the test";
        control().addRule(rule);
    }
    // The kept objects, dropped by the test after reading (TearDown checks
    // that nothing else is left).
    std::vector<std::vector<sim::Cell>> ReadAndDropKept(const std::string& columns) {
        std::vector<std::vector<sim::Cell>> out;
        for (const sim::DbObject& o : control().userObjects()) {
            if (o.name.rfind("QXV_", 0) != 0) {
                continue;
            }
            for (const sim::Row& r :
                 control().query("SELECT " + columns + " FROM " + Quote(o.name) + " ORDER BY 1")) {
                out.push_back(r);
            }
            control().exec((o.type == "view" ? "DROP VIEW " : "DROP TABLE ") + Quote(o.name));
        }
        return out;
    }

    // Every parameter of the logged call of `procedure`, in order.
    std::vector<std::pair<std::string, std::string>> Parameters(const std::string& procedure,
                                                                std::size_t call = 0) {
        std::vector<std::pair<std::string, std::string>> out;
        const auto calls = Calls(procedure);
        if (calls.size() > call) {
            for (const auto& p : calls[call].params) {
                out.emplace_back(p.name, p.value);
            }
        }
        return out;
    }
    std::optional<std::string> Parameter(const std::string& procedure, const std::string& name,
                                         std::size_t call = 0) {
        for (const auto& [n, v] : Parameters(procedure, call)) {
            if (n == name) {
                return v;
            }
        }
        return std::nullopt;
    }

    std::string model = kTreeModel;
    std::string weightStorage = "real";
    std::vector<TreeRow> rows;
};

}  // namespace dectreetest
