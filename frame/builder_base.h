// Base of every model builder: where the build reads its input from, the
// input's SQL-generation document, the builder's one connection, the switches
// that shape the column list, the connection data of a build, cancelling a
// running statement, the host's output containers, the preparation of the
// input inside the database (input_preparation.cpp) and the build sequence
// shared by every builder (build_sequence.cpp).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "frame/build_sequence.h"
#include "frame/cancel_target.h"
#include "frame/corvane_connection.h"
#include "frame/corvane_peer.h"
#include "frame/input_form.h"
#include "odbc/odbc.h"

class CorvaneBuilderPeer : public CorvanePeer {
public:
    CorvaneBuilderPeer(QXContext* context, QXHost* host);
    ~CorvaneBuilderPeer() override;

    // Stops the statement running on the builder's connection, if any; the
    // step that ran it then fails. Safe to call from another thread, or from
    // a host callback, at any time; returns at once and never stops a
    // clean-up drop. Always 0.
    unsigned CancelExecution(int* status) override;
    // Keeps the input's SQL-generation document and decides whether the
    // input is read where it lies (answer with one "ComponentExecution",
    // result 0) or uploaded from records (10, nothing written). 13 with the
    // status word 240001 when the answer does not fit; a failed document read
    // is answered as it came and changes nothing.
    unsigned GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                              int* status) override;
    // Data moved: "DBDescriptor". Data in place: data source and user of the
    // input's "Properties" and the password the host keeps under its
    // "passwordKey"; 115 without an input document, or the lookup's failure.
    unsigned GetConnectionInfo(std::string& dataSource, std::string& user,
                               std::string& password) override;

    // Writes `text` as the one file (with an empty name) of the output
    // container `containerName`. On a failed host call: an error whose code
    // is the host's status word, whatever was opened is closed again, and the
    // call's result is answered.
    unsigned WriteContainerFile(int* status, const std::string& containerName,
                                const std::string& text);
    // The input data model, exactly as the host gives it, as container
    // "builderInputDataModel". 113 and the failing call's result otherwise.
    unsigned SaveInputDataModel(int* status);

    // Switches set by the factory (or a builder's constructor).
    bool skipTargetCheck = false;  // a non-empty "TargetField" is taken without a look-up
    bool skipIdField = false;      // "IDField" is not in the column list
    bool withTimeFields = false;   // "TimeField" and "ByField" follow the input fields

protected:
    // ---- Input preparation (input_preparation.cpp) ----

    // Appends the build's columns: the ID field, the target field, the input
    // fields and, with time fields, "TimeField" and "ByField". Duplicates
    // stay. 0; 1 after 110, 111 or 112; the data-model read's result after 102.
    unsigned BuildColumnList(int* status, std::vector<odbc::ColumnInfo>& columns);
    // Looks up the input field `name` that a builder reads weights from
    // ("WeightField", "ObjectWeightField") as the ID field is, into `column`.
    // Records are read by the field's storage, so on the record path it must
    // be integer or real. 0; 1 after 112 [name] when the data model has no
    // such field, or after `notNumericCode` [name]; the read's result after 102.
    unsigned LookUpWeightField(int* status, const std::string& name, int notNumericCode,
                               odbc::ColumnInfo& column);
    // The column description of every input field by name (the later of a
    // repeated name). 0, or the data-model read's result after 102.
    unsigned ReadFieldColumns(int* status, std::map<std::string, odbc::ColumnInfo>& fields);
    // Field name -> column of the input's SQL, from the statement's bindings;
    // a later binding of a field replaces an earlier one.
    void ReadBindings(XMLElement statement, std::map<std::string, std::string>& bindings);
    // Every text section of `element`, in order.
    static std::string GetElementText(XMLElement element);
    // The upstream SELECT of the statement.
    static std::string GetSqlText(XMLElement statement);
    // Replaces every table parameter of the statement in `sql` by its quoted
    // table, in one pass over the original text with the longest placeholder
    // at each position; replaced text is not searched again.
    void SubstituteTableParameters(CorvaneConnection& conn, XMLElement statement, std::string& sql);
    // Wraps `sql` in a select of the training partition when one is defined.
    // 0, or 1 after 112 when the partition field has no binding, or after
    // 102 when its marking value does not read.
    unsigned ApplyTrainingPartitionFilter(CorvaneConnection& conn, std::string& sql,
                                          std::map<std::string, std::string>& bindings);
    // Runs the input's pre-statements (its post-statements go to `collector`)
    // and creates `name` over the input's SQL with `columns` under their field
    // names, in `form` (frame/input_form.h; the default road uses
    // ViewOnCorvane, divisive clustering View).
    // 0; 1 after 104 (with the parameter's name for a table parameter whose
    // value names no table; or 112 for a column without binding).
    unsigned MaterializeInputView(CorvaneConnection& conn, odbc::GarbageCollector& collector,
                                  const std::vector<odbc::ColumnInfo>& columns,
                                  const std::string& name, InputForm form);
    // The input statement's own statements: its table parameters checked
    // (104 [placeholder] for one that names no table), every post-statement
    // registered with `collector` to run at clean-up, then the pre-statements
    // run in order. 0; 1 after 104 and 100.
    unsigned RunInputStatements(CorvaneConnection& conn, odbc::GarbageCollector& collector);
    // A table of every bound column of the input under its field name; no
    // pre- or post-statements (a caller that needs them runs
    // RunInputStatements first). 0; 1 after 104 (with the parameter's name as
    // above).
    unsigned MaterializeStatementColumns(CorvaneConnection& conn, odbc::GarbageCollector& collector,
                                         const std::string& tableName);
    // A table `newName` with `columns` of `sourceTable`; nothing when
    // `sourceTable` is empty. 0; 1 after 104.
    unsigned CopyTableAs(CorvaneConnection& conn, odbc::GarbageCollector& collector,
                         const std::vector<odbc::ColumnInfo>& columns, const std::string& newName,
                         const std::string& sourceTable);
    // Drops the model "tableName" when "replaceExisting" asks for it and the
    // package says it exists. 0; 1 after 100.
    unsigned DropExistingModel(CorvaneConnection& conn);

    // ---- Build sequence (build_sequence.cpp) ----

    // One build: the sequence every builder's ExecuteStep runs, with the
    // hooks below as its variation points. 0 built; 1 failed (messages);
    // 12 cancelled; or a host call's non-zero result.
    unsigned RunBuildSequence(QXIterator* input, QXProgress* progress, int* status);
    // Runs a build or prune procedure call: 0; 1 after 106 and 100 (warnings
    // as 119); 12 when the host cancelled meanwhile. A call that succeeded
    // made the model, which the sequence drops again when the build does
    // not succeed.
    unsigned RunBuildCall(CorvaneConnection& conn, const std::string& callText);
    // Drops the model "tableName" that this build made; a failure is
    // reported as a clean-up failure (116).
    void DropNewModel(CorvaneConnection& conn);

    // Hook: after the cancel poll that follows connecting, before anything is
    // created in the database (a package check). Default: 0.
    virtual unsigned CheckConnection(int* status);
    // Hook: after the column list is built (appending or removing columns).
    // Default: 0.
    virtual unsigned AdjustColumnList(BuildState& build);
    // Hook: brings the input into the database and sets build.inputTable.
    // Default: the training records uploaded into a fresh table, or a view
    // (a table on the Lomba kind) over the input's SQL.
    virtual unsigned BringInput(BuildState& build);
    // Hook: after the input is in place, before an existing model is dropped
    // (tables the build needs ahead of the drop). Default: 0.
    virtual unsigned BeforeModelDrop(BuildState& build);
    // Hook: everything after the existing model was dropped: output tables,
    // the build (and prune) procedures, the model containers.
    virtual unsigned BuildModel(BuildState& build) = 0;

    // ---- State ----

    bool inputAsRecords = true;      // upload records (true) or wrap the input's SQL (false)
    XMLDocument inputSqlGeneration;  // kept by GetSQLGeneration
    CorvaneConnection connection;    // connected by each build, closed on destruction
    bool newModelBuilt = false;      // a build or prune call of this build succeeded
    // What a cancel may reach: the connection while a build runs, except
    // while its clean-up drops.
    CancelTarget cancelTarget;
};
