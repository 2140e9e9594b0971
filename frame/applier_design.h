// The scoring design shared by the appliers that score with a stored
// procedure: output names at Configure, the output data model, the rewrite of
// the host's SQL-generation document so that the scoring runs inside the
// host's statement, and execution with result records.
//
// An applier fills in the variation points below; everything else is common.
//
//   output fields        FormOutputNames (at Configure)
//   data-model fields    DataModelFields
//   scoring call         BuildPredictCall (the whole run: further tables too)
//   result table         BuildOutputTableSQL
//   key column           KeyColumn
//   result columns       ResultColumns
//   result alias, joins  ResultTableAlias, AddResultJoins
//   remembered outputs   RememberedOutputs
//   input view form      InputObjectForm
//   extra statements     the Generation*/Execution* hooks, and the selects
//                        (BuildFinalSelect, BuildResultSelect) when the joins
//                        hook is not enough
//
// The scaffolding both roads stand on (generation preparation, statement
// helpers, run prologue, exception guard) is CorvaneApplierPeer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/applier_base.h"
#include "frame/input_form.h"

class ScoringApplierPeer : public CorvaneApplierPeer {
public:
    ScoringApplierPeer(QXContext* context, QXHost* host);

    // The base configuration, then the output names from "ScoringGroup";
    // answers the base configuration's result.
    unsigned Configure(int* status) override;
    // The input's fields (with "ExtendDataModel") or the key field, then the
    // output fields, with their count. 0, 13, or the host's failure.
    unsigned GetDataModel(int index, char* buffer, std::size_t size, std::size_t* needed,
                          int* status) override;
    // The input's SQL-generation document rewritten to score inside the
    // host's statement; 10 when the data must be moved into the model's
    // database (the host then executes the component).
    unsigned GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                              int* status) override;
    // Uploads the input, scores it into a fresh table and opens the result
    // cursor that NextRecord reads.
    unsigned ExecuteStep(QXIterator* input, QXProgress* progress, int* status) override;

protected:
    // An output field of the data model: its name and storage text.
    struct OutputField {
        std::string name;
        std::string storage;
    };
    // A column of the scoring result that the selects carry.
    struct ResultColumn {
        std::string column;             // column of the result table
        std::string outputName;         // output field it carries
        std::uint32_t storage = 6;      // storage code handed to the fetch
        bool namedOnExecution = false;  // the execution select names it outputName
        std::string table = "T1";       // alias of the table it is read from
        // When set, the generated statement's final SELECT carries this
        // expression instead of the column, and the execution select leaves
        // it out (so it comes last: its field reads as null, past the result
        // columns). For an output the database does not return.
        std::string expression;
    };
    // The names of one scoring statement, shared by the hooks of one call.
    struct ScoringRun {
        explicit ScoringRun(CorvaneConnection& conn) : connection(conn) {}
        CorvaneConnection& connection;
        bool generation = false;  // SQL generation (else execution)
        std::string inputObject;  // the view, or the uploaded table
        bool inputIsView = true;
        std::string resultTable;
        std::string idField;
        // Column alias of the key, from the binding that carries "IDField".
        std::string keyAlias;
        // Aliases taken from the input's bindings, by output name; none when
        // no binding carries the name.
        std::map<std::string, std::string> aliases;
        // Further tables an applier draws for its own statements.
        std::map<std::string, std::string> extraTables;
        std::string Alias(const std::string& name) const;
    };

    // ---- variation points ----
    virtual void FormOutputNames(int scoringGroup) = 0;
    virtual std::vector<OutputField> DataModelFields() const = 0;
    // The scoring statement of a run: its connection, input object, result
    // table, key field and any further tables it drew (run.extraTables).
    virtual std::string BuildPredictCall(ScoringRun& run) = 0;
    virtual std::string BuildOutputTableSQL(CorvaneConnection& conn,
                                            const std::string& outTable) = 0;
    // The result table's column holding the input's key. Default "ID".
    virtual std::string KeyColumn(const CorvaneConnection& conn) const;
    virtual std::vector<ResultColumn> ResultColumns(const CorvaneConnection& conn) const = 0;
    // Output names whose column alias a binding of the input can give, in
    // the order they are compared after "IDField".
    virtual std::vector<std::string> RememberedOutputs() const = 0;
    // The form of the generated statement's input object (frame/input_form.h).
    // Default: a view on both kinds. The decision tree's:
    // DeterministicForm("useDeterministicData").
    virtual InputForm InputObjectForm(const CorvaneConnection& conn) const;
    // The alias of the result table in both selects. Default: "T1" with
    // "ExtendDataModel" (joined to the input as T0), none without; an applier
    // that joins further tables names it in both cases.
    virtual std::string ResultTableAlias() const;
    // Further joins of both selects, after the result table (and its join to
    // the input): e.g. a probability table as T2 on two conditions. Default:
    // none.
    virtual void AddResultJoins(ScoringRun& run, odbc::SelectSQLHelper& select);

    // Extra statements. SQL generation, in the order the answer holds them:
    // after the view's "PreSql" (before the result table is named), after
    // the scoring "PreSql", and after the two "PostSql" elements.
    virtual void GenerationBeforeScoring(ScoringRun& run, XMLElement& statement, XMLElement& sql);
    virtual void GenerationAfterScoring(ScoringRun& run, XMLElement& statement, XMLElement& sql);
    virtual void GenerationAppendPostSql(ScoringRun& run, XMLElement& statement);
    // Both paths, right after the result table is named.
    virtual void AfterResultTableNamed(ScoringRun& run);
    // Execution: before the scoring call (0 to go on, else the step's
    // result), and after it succeeded (registers further tables).
    virtual unsigned ExecutionBeforeScoring(ScoringRun& run);
    virtual void ExecutionAfterScoring(ScoringRun& run);

    // The final SELECT of the generated statement and the result select of
    // an execution (which also fills columnTypes).
    virtual void BuildFinalSelect(ScoringRun& run, XMLElement& bindings,
                                  odbc::SelectSQLHelper& select);
    virtual void BuildResultSelect(ScoringRun& run, const std::vector<odbc::ColumnInfo>& uploaded,
                                   odbc::SelectSQLHelper& select);

    // ---- shared steps ----
    int ScoringGroupSetting() const;

private:
    unsigned GetDataModelUnguarded(char* buffer, std::size_t size, std::size_t* needed,
                                   int* status);
    unsigned GetSQLGenerationUnguarded(char* buffer, std::size_t size, std::size_t* needed,
                                       int* status);
    unsigned ExecuteStepUnguarded(QXIterator* input, int* status);
    // The result select joins the uploaded input on "IDField", so a key
    // shared by records would bring each back once per prediction of it and
    // a NULL key would lose its record: one statement counts both. 0; 1
    // after 110 ["IDField"] when there is either; 1 after 108 and 100 when
    // the count fails.
    unsigned CheckUploadedKeys(CorvaneConnection& conn, const std::string& table);
};
