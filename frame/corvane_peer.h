// Base of every component: settings, configuration, the SQL-log switch,
// messages and the host's documents.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "odbc/diagnostic.h"
#include "odbc/sqllogger.h"
#include "qx_host.h"
#include "qxcomserv.h"
#include "zvpeer.h"
#include "zvsettings.h"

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

    // The native code, state and message of a diagnostic, in that order.
    static std::vector<std::string> DiagnosticParameters(const odbc::Diagnostic& diagnostic);

    // A host callback that fills a buffer: (buffer, size, needed) -> result.
    using FillBuffer = std::function<unsigned(char*, std::size_t, std::size_t*)>;
    // Calls `fill` with 8192 bytes, and once more at the reported size when it
    // answers 13. On 0, `text` receives the buffer's text.
    static unsigned ReadHostText(const FillBuffer& fill, std::string& text);
    // The same over the context's password lookup.
    unsigned LookupPassword(const std::string& key, std::string& password);

protected:
    ZVXML_930::ZVSettings settings;
    bool sqlLog = false;

private:
    void SendOrCollect(int type, int code, const std::string& severity,
                       const std::vector<std::string>& parameters);
};
