// Base of every model applier: what one scoring run leaves behind for the
// host to read (connection, clean-up collector, result cursor and the storage
// codes of the result columns), the record protocol over it, the input
// column list and output-name rule that every applier shares, and the
// scaffolding of both roads: the preparation of an SQL generation, the
// statement helpers of the rewritten document, the run prologue of an
// execution and the exception guard of the host operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/cancel_target.h"
#include "frame/corvane_connection.h"
#include "frame/corvane_peer.h"
#include "frame/status.h"
#include "odbc/odbc.h"

class CorvaneApplierPeer : public CorvanePeer {
public:
    CorvaneApplierPeer(QXContext* context, QXHost* host);
    // Releases the run (cursor, collector with its tables, connection)
    // without running the host's end of execution.
    ~CorvaneApplierPeer() override;

    // The host base's end of execution, then the run is released; answers
    // the host base's result.
    unsigned EndExecution(int* status) override;
    // Cancels the statement running on the run's connection, if any. Safe
    // to call from another thread, or from a host callback, at any time;
    // returns at once and never stops a clean-up drop. Always 0.
    unsigned CancelExecution(int* status) override;
    // 0 a row is ready, 9 no cursor or no further row, 12 cancelled, 1 the
    // fetch failed (109 and 100).
    unsigned NextRecord(int* status) override;
    // Column `index` of the current row; past the last result column a null
    // value of size 0 and 0.
    unsigned GetRecordValue(std::size_t index, void** value, std::size_t* size,
                            int* status) override;

    // The input columns a run uploads, in the order of the input data model:
    // every field with "ExtendDataModel", otherwise those named by "IDField"
    // and "InputFieldList". 0, or the data-model read's result after 102.
    unsigned BuildColumnList(int* status, std::vector<odbc::ColumnInfo>& columns);

    // prefix + scoring group (when above 0) + "-" + name.
    static std::string MakeOutputFieldName(const std::string& prefix, int scoringGroup,
                                           const std::string& name);

protected:
    // ---- SQL generation scaffolding ----

    // Reads and checks the input's SQL-generation document ("Properties",
    // "Statement", its "Sql" and "Bindings"; 240002 naming a missing one),
    // chooses the connection data (10 when the data must move) and connects
    // `conn`.
    unsigned PrepareGeneration(int* status, XMLDocument& document, CorvaneConnection& conn);
    // The upstream SELECT: every text section of "Sql", each deleted once read.
    static std::string TakeUpstreamSelect(XMLElement& sql);
    // Adds a "PreSql" before `sql`, or a "PostSql" at the end of `statement`.
    static XMLElement InsertPreSql(XMLElement& statement, XMLElement& sql);
    static XMLElement AppendPostSql(XMLElement& statement);
    // Fills such an element: an "Execute" child (and, with `alsoValidate`, a
    // "Validate" child holding the same text); "Execute" and "Validate" with
    // texts of their own; or a "Validate" child alone.
    static void AddExecute(XMLElement& element, const std::string& execute, bool alsoValidate);
    static void AddExecuteValidate(XMLElement& element, const std::string& execute,
                                   const std::string& validate);
    static void AddValidate(XMLElement& element, const std::string& validate);

    // ---- Execution scaffolding ----

    // The prologue of an execution run: the previous run released, 115
    // without "moveDatatoConnection", the connection data, a fresh run
    // connected and published for CancelExecution, the cancel poll (12) and
    // the run's collector. 0 with `conn` the run's connection; otherwise the
    // step's result. A collector for what must not outlive the step is the
    // caller's: a ShieldedCollector over cancelTarget.
    unsigned OpenRun(CorvaneConnection*& conn);

    // Runs `body` so that no exception leaves a host operation: one is
    // collected as the exports do (CollectException) and answers 1.
    template <class Body>
    unsigned Guarded(Body&& body) {
        try {
            return body();
        } catch (...) {
            CollectException();
            return Status::Failed;
        }
    }

    // Copies the input records of the training, testing or validation
    // partition into a fresh table registered with `collector`.
    // 0, 1 after messages, 12 when cancelled, or the data-model read's result.
    unsigned UploadInputData(CorvaneConnection& conn, std::string& tableName,
                             odbc::GarbageCollector& collector,
                             const std::vector<odbc::ColumnInfo>& columns, QXIterator* input);

    // Starts a run on a fresh, unconnected connection, published for
    // CancelExecution, and answers it.
    CorvaneConnection& StartRun();
    // Withdraws the connection from CancelExecution, then releases cursor,
    // collector and connection, in that order.
    void ReleaseRun();

    // What a cancel may reach: the run's connection from StartRun to
    // ReleaseRun, except while a clean-up drops.
    CancelTarget cancelTarget;
    std::unique_ptr<CorvaneConnection> connection;
    std::unique_ptr<odbc::GarbageCollector> collector;
    std::unique_ptr<odbc::Select> cursor;
    std::vector<std::uint32_t> columnTypes;
};
