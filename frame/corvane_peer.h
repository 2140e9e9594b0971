// Base of every component: settings, configuration, the SQL-log switch,
// messages and the host's documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/partition.h"
#include "odbc/collector.h"
#include "odbc/columninfo.h"
#include "odbc/diagnostic.h"
#include "odbc/sqllogger.h"
#include "qx_host.h"
#include "qxcomserv.h"
#include "zvpeer.h"
#include "zvsettings.h"

class CorvaneConnection;
namespace odbc {
class Insert;
}  // namespace odbc

class CorvanePeer : public ZVQX_930::ZVPeer, public odbc::SQLLogger {
public:
    CorvanePeer(QXContext* context, QXHost* host);
    ~CorvanePeer() override;

    unsigned Configure(int* status) override;
    unsigned MakeSettings(XMLDocument& parameters, int* status) override;
    // Components that do not answer SQL generation: 10.
    virtual unsigned GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                                      int* status);
    // Data source, user and password from "DBDescriptor"; absent keys leave
    // their output as passed in.
    virtual unsigned GetConnectionInfo(std::string& dataSource, std::string& user,
                                       std::string& password);

    bool GetBoolSetting(const std::string& key) const;
    double GetDoubleSetting(const std::string& key) const;
    std::string GetStringSetting(const std::string& key) const;

    unsigned ReadSqlLogOption();
    bool SqlLogEnabled() const { return sqlLog; }
    const ZVXML_930::ZVSettings& Settings() const { return settings; }

    // Messages. Codes 2, 100 and 116 go live over the progress channel and
    // are collected when there is no channel or the send fails.
    unsigned SendStatusDetail(const std::vector<std::string>& parameters, int code,
                              const std::string& severity);
    unsigned ReportOdbcError(const odbc::Diagnostic& diagnostic);
    unsigned ReportOdbcWarning(const odbc::Diagnostic& diagnostic);
    unsigned ReportBuildFailure(const odbc::Diagnostic& diagnostic);
    unsigned WarnBuildDiagnostic(const odbc::Diagnostic& diagnostic);
    unsigned WarnScoringDiagnostic(const odbc::Diagnostic& diagnostic);
    unsigned WarnSplitDiagnostic(const odbc::Diagnostic& diagnostic);
    void LogSQL(const std::string& sql) override;
    // Collects an error without parameters (the host-failure form: the code
    // is a status word, or one of the table's codes).
    void CollectError(int code);
    void CollectError(int code, const std::vector<std::string>& parameters);
    // Records the exception being handled as an error; call it only inside a
    // catch handler. A failed host call (DataHelperException with a status
    // word) carries the host's status word as its code, like every failed host
    // call; any other exception the code Status::InternalFailure with the
    // exception's text.
    void CollectException();

    // Registers the component as SQL logger of `conn` and connects it with
    // empty attributes. A failure collects 101 [data source, user] and
    // reports the diagnostic (100), answering 1; warnings are reported (116).
    unsigned ConnectReporting(CorvaneConnection& conn, const std::string& dataSource,
                              const std::string& user, const std::string& password);

    // The outcome of a database step: a failure collects `failureCode` (none
    // when 0), reports the diagnostic (100) and answers 1; warnings are
    // reported (116) and the step answers 0.
    unsigned ReportStep(const odbc::Diagnostic& diagnostic, int failureCode);

    // A clean-up statement (a collector's drop or a post statement) that
    // failed or warned: warning 116, live or collected, with the driver's native code
    // and state and, as its message, the statement followed by ": " and the
    // driver's message, so the host learns what was left. Never throws.
    void ReportCleanupFailure(const std::string& statement,
                              const odbc::Diagnostic& diagnostic) noexcept;
    // A reporter for the collectors of this component (ReportCleanupFailure).
    // The collector must not outlive the component.
    odbc::GarbageCollector::FailureReporter CleanupReporter();

    // The native code, state and message of a diagnostic, in that order.
    static std::vector<std::string> DiagnosticParameters(const odbc::Diagnostic& diagnostic);

    // A host callback that fills a buffer: (buffer, size, needed) -> result.
    using FillBuffer = std::function<unsigned(char*, std::size_t, std::size_t*)>;
    // Calls `fill` with 8192 bytes, and once more at the reported size when it
    // answers 13. On 0, `text` receives the buffer's text.
    static unsigned ReadHostText(const FillBuffer& fill, std::string& text);
    // The same over the context's password lookup.
    unsigned LookupPassword(const std::string& key, std::string& password);

    // ---- Input documents, column descriptions, partitions, record upload ----

    // The data model and the SQL-generation document of input 0, read from the
    // host. On 0 the parsed document replaces `document`; any other result is
    // the host's and leaves `document` as it was. A text that does not parse
    // raises XMLException.
    unsigned ReadInputDataModel(int* status, XMLDocument& document);
    unsigned ReadInputSqlGeneration(int* status, XMLDocument& document);

    // Storage codes: "string" 0, "integer" 1, "real" 2, "date" 3, "time" 4,
    // "timestamp" 5, anything else 6. Measure codes: "nominal" 1, "flag" 2,
    // "ordinal" 3, "continuous" 4, anything else 0. Exact comparison.
    static int StorageFromName(const std::string& storage);
    static int MeasureFromName(const std::string& measure);

    // The column description of a "Field" element of the input data model.
    // String fields are as wide as their longest listed value (0 without
    // values); a value list that cannot be read gives 256 and warning 118.
    odbc::ColumnInfo MakeColumnInfo(XMLElement field);

    // Appends, for each column, the position of its field in the input data
    // model (the later one for a repeated name). 1 after 112 [name] for a
    // column that names no field (nothing appended); error 102 and the
    // read's result when the data model cannot be read.
    // With `fieldStorage`, the storage code of each column's field is
    // appended there too.
    unsigned MapColumnsToFieldIndices(int* status, const std::vector<odbc::ColumnInfo>& columns,
                                      std::vector<std::int64_t>& fieldIndex,
                                      std::vector<std::uint32_t>* fieldStorage = nullptr);

    // The partitions that the input data model defines; undefined when it
    // defines none or cannot be read.
    PartitionDefinition GetTrainingPartition();
    PartitionDefinition GetTestingPartition();
    PartitionDefinition GetValidationPartition();
    // 0 for an undefined partition or one whose marking value reads as its
    // field's storage (an integer field takes only a whole decimal integer,
    // without blanks or "+"; real and time fields a finite number); otherwise
    // 1 after error 102 [field name, value].
    unsigned CheckPartition(const PartitionDefinition& partition);
    // Whether the current record of `record` lies in `partition`; every record
    // lies in an undefined partition. Raises DataHelperException when the
    // value cannot be read or a number is not 8 bytes wide.
    static bool RowInPartition(const PartitionDefinition& partition, DataHelper* record);

    // Copies the records of the training partition of `input` into a fresh
    // table, registered with `collector`; `tableName` receives its name.
    // 0, 1 after messages, 12 when cancelled, or the data-model read's result.
    // `perRecord`, when given, runs after each copied record is queued, with
    // that record current (a second table written alongside): 0 goes on,
    // anything else ends the upload with that result.
    using RecordHook = std::function<unsigned(DataHelper* record)>;
    unsigned UploadTrainingData(CorvaneConnection& conn, std::string& tableName,
                                odbc::GarbageCollector& collector,
                                const std::vector<odbc::ColumnInfo>& columns, QXIterator* input,
                                const RecordHook& perRecord = {});
    // Binds the current record to `insert` by the columns' storage codes and
    // queues the row. A real column over an integer field (a weight field
    // appended as real) reads the integer and converts it, when
    // `fieldStorage` gives the fields' storage codes. 0, or 1 after 103 and
    // 100.
    unsigned InsertInputRecord(DataHelper* record, odbc::Insert& insert,
                               const std::vector<odbc::ColumnInfo>& columns,
                               const std::vector<std::int64_t>& fieldIndex,
                               const std::vector<std::uint32_t>* fieldStorage = nullptr);

protected:
    // Which records an upload copies.
    enum class UploadScope {
        TrainingPartition,  // the records of the training partition
        AnyPartition,       // the records in the training, testing or validation partition
    };
    // The upload shared by builders (TrainingPartition) and appliers
    // (AnyPartition): creates and registers the table, copies the records of
    // `scope` in bulk, polls the cancel flag after every record and flushes
    // at the end. Results as UploadTrainingData.
    unsigned UploadRecords(CorvaneConnection& conn, std::string& tableName,
                           odbc::GarbageCollector& collector,
                           const std::vector<odbc::ColumnInfo>& columns, QXIterator* input,
                           UploadScope scope, const RecordHook& perRecord = {});

private:
    PartitionDefinition FindPartition(const std::string& definePartition);
    // ---- end of input documents, column descriptions, partitions, record upload ----

protected:
    ZVXML_930::ZVSettings settings;
    bool sqlLog = false;

private:
    void SendOrCollect(int type, int code, const std::string& severity,
                       const std::vector<std::string>& parameters);
};
