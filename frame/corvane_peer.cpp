/*
 * Gives components their shared handling of host options, settings, messages and database
 * outcomes. Host texts pass through ReadHostText, which deals with the buffer size, and settings
 * are read through getters with fixed defaults. Database errors and warnings are turned into three
 * message parameters and go through SendOrCollect, which tries the live progress channel first and
 * falls back to the collected messages. Other messages, such as the step-specific errors and the
 * build, scoring and split warnings, are collected directly. The reporting methods return a
 * failure status so that a caller can report and return in one statement.
 */
#include "frame/corvane_peer.h"

#include <cstdio>

#include "frame/corvane_connection.h"
#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {
constexpr std::size_t kHostBufferSize = 8192;
}

// The result of reading the log option is dropped on purpose of construction: a host without
// options, or with options that do not parse, still gets a component, with SQL logging left off.
CorvanePeer::CorvanePeer(QXContext* context, QXHost* host) : ZVQX_930::ZVPeer(context, host) {
    SetProgress(nullptr);
    ReadSqlLogOption();
}

CorvanePeer::~CorvanePeer() = default;

// The callback must set the needed size when it answers BufferTooSmall. A second such answer is
// returned to the caller, not retried, and `text` changes only on Ok.
unsigned CorvanePeer::ReadHostText(const FillBuffer& fill, std::string& text) {
    BufferHelper buffer(kHostBufferSize);
    std::size_t needed = 0;
    unsigned rc = fill(buffer.data(), buffer.size(), &needed);
    if (rc == Status::BufferTooSmall) {
        buffer.resize(needed);
        // data() and size() are asked for again because the resize may have moved the storage.
        rc = fill(buffer.data(), buffer.size(), &needed);
    }
    if (rc == Status::Ok) {
        text = buffer.text();
    }
    return rc;
}

unsigned CorvanePeer::LookupPassword(const std::string& key, std::string& password) {
    QXContext* context = GetQXContextHandle();
    if (context == nullptr || context->getPasswordForKey == nullptr) {
        return Status::Failed;
    }
    // Receives the host's status word, which is not passed on; callers see just the result code.
    int ownStatus = 0;
    return ReadHostText(
        [&](char* buffer, std::size_t size, std::size_t* needed) {
            return context->getPasswordForKey(context->handle, key.c_str(), buffer, size, needed,
                                              &ownStatus);
        },
        password);
}

unsigned CorvanePeer::ReadSqlLogOption() {
    QXContext* context = GetQXContextHandle();
    if (context == nullptr || context->getOptions == nullptr) {
        return Status::Failed;
    }
    int ownStatus = 0;
    std::string text;
    const unsigned rc = ReadHostText(
        [&](char* buffer, std::size_t size, std::size_t* needed) {
            return context->getOptions(context->handle, buffer, size, needed, &ownStatus);
        },
        text);
    if (rc != Status::Ok) {
        return rc;
    }
    try {
        const XMLDocument options = HostHelper::createFromContents(text);
        XMLElementIterator elements = options.getElements(XMLElements::SqlGeneration);
        // Only the first such element counts, and its attribute must be exactly "true". Without
        // one the result is still Ok and the switch keeps its value; nothing here turns it off
        // again.
        if (elements.hasMore() && elements.next().getAttribute("log") == "true") {
            sqlLog = true;
        }
    } catch (const XMLException&) {
        return Status::OptionsUnreadable;
    }
    return Status::Ok;
}

unsigned CorvanePeer::Configure(int* status) {
    const unsigned rc = ScanParameters(status);
    if (rc != Status::Ok) {
        // The host's status word serves as the message code. The pointer may be null, in which
        // case the code is 0.
        CollectMsgs(Msg::Error, status != nullptr ? *status : 0, status);
        return rc;
    }
    SetExeRequirements(HostHelper::createNew(XMLElements::Execution));
    return Status::Ok;
}

unsigned CorvanePeer::MakeSettings(XMLDocument& parameters, int* status) {
    return ZVCommon_930::ZVSettingsFactory::MakeModelSettings(parameters, settings, status);
}

unsigned CorvanePeer::GetSQLGeneration(char*, std::size_t, std::size_t*, int*) {
    return Status::NoSqlGeneration;
}

// The three values sit in a settings group nested under DBDescriptor, so that group is fetched
// first. The answer is Ok even when keys are absent, so a caller has to look at the strings
// themselves.
unsigned CorvanePeer::GetConnectionInfo(std::string& dataSource, std::string& user,
                                        std::string& password) {
    ZVXML_930::ZVSettings descriptor;
    settings.GetSettingValByName(SettingKeys::DBDescriptor, descriptor);
    descriptor.GetSettingValByName(SettingKeys::datasourceName, dataSource);
    descriptor.GetSettingValByName(SettingKeys::userName, user);
    descriptor.GetSettingValByName(SettingKeys::password, password);
    return Status::Ok;
}

bool CorvanePeer::GetBoolSetting(const std::string& key) const {
    bool value = false;
    settings.GetSettingValByName(key, value);
    return value;
}

double CorvanePeer::GetDoubleSetting(const std::string& key) const {
    double value = 0.0;
    settings.GetSettingValByName(key, value);
    return value;
}

std::string CorvanePeer::GetStringSetting(const std::string& key) const {
    std::string value;
    settings.GetSettingValByName(key, value);
    return value;
}

unsigned CorvanePeer::SendStatusDetail(const std::vector<std::string>& parameters, int code,
                                       const std::string& severity) {
    QXProgress* progress = GetProgress();
    // Without a channel this must not answer Ok, since SendOrCollect takes any other result as the
    // sign to collect the message.
    if (progress == nullptr || progress->send == nullptr) {
        return Status::Failed;
    }
    // A severity that is neither error nor warning is sent as information.
    const int type = severity == XMLEntities::Error     ? Msg::Error
                     : severity == XMLEntities::Warning ? Msg::Warning
                                                        : Msg::Information;
    const std::string text =
        messagesDocument({ZVQX_930::CollectedMessage{type, code, parameters}}).doc2string();
    int ownStatus = 0;
    return progress->send(progress->handle, text.c_str(), text.size(), &ownStatus);
}

// A message takes one route: it is collected just when the live send did not succeed, so the host
// does not get it twice.
void CorvanePeer::SendOrCollect(int type, int code, const std::string& severity,
                                const std::vector<std::string>& parameters) {
    if (SendStatusDetail(parameters, code, severity) != Status::Ok) {
        int ownStatus = 0;
        CollectMsgs(type, code, parameters, &ownStatus);
    }
}

std::vector<std::string> CorvanePeer::DiagnosticParameters(const odbc::Diagnostic& diagnostic) {
    // Sixteen bytes hold the longest 32-bit value, "-2147483648", with its terminating null.
    char native[16];
    std::snprintf(native, sizeof native, "%d", static_cast<int>(diagnostic.native));
    return {native, diagnostic.state, diagnostic.message};
}

unsigned CorvanePeer::ReportOdbcError(const odbc::Diagnostic& diagnostic) {
    SendOrCollect(Msg::Error, Msg::DatabaseError, XMLEntities::Error,
                  DiagnosticParameters(diagnostic));
    return Status::Failed;
}

// Answers Failed although a warning does not stop the work. ReportStep and ConnectReporting
// therefore ignore this result and go on to Ok; returning it would turn a warning into a failure.
unsigned CorvanePeer::ReportOdbcWarning(const odbc::Diagnostic& diagnostic) {
    SendOrCollect(Msg::Warning, Msg::DatabaseWarning, XMLEntities::Warning,
                  DiagnosticParameters(diagnostic));
    return Status::Failed;
}

void CorvanePeer::ReportCleanupFailure(const std::string& statement,
                                       const odbc::Diagnostic& diagnostic) noexcept {
    // The function is noexcept, so an exception leaving it would end the program. Building the
    // strings can throw, hence the catch around the whole body.
    try {
        std::vector<std::string> parameters = DiagnosticParameters(diagnostic);
        // Index 2 is the message, by the order that DiagnosticParameters keeps.
        parameters[2] = statement + ": " + diagnostic.message;
        SendOrCollect(Msg::Warning, Msg::DatabaseWarning, XMLEntities::Warning, parameters);
    } catch (...) {
        // Out of memory: the warning is lost, the clean-up goes on.
    }
}

odbc::GarbageCollector::FailureReporter CorvanePeer::CleanupReporter() {
    return [this](const std::string& statement, const odbc::Diagnostic& diagnostic) {
        ReportCleanupFailure(statement, diagnostic);
    };
}

unsigned CorvanePeer::ReportBuildFailure(const odbc::Diagnostic& diagnostic) {
    // The general build error is recorded before the database's own diagnostic, which gives the
    // cause.
    CollectError(Msg::BuildFailed);
    return ReportOdbcError(diagnostic);
}

// Unlike ReportOdbcWarning, this and the two functions below skip the live channel and collect at
// once. They differ from each other in the message code.
unsigned CorvanePeer::WarnBuildDiagnostic(const odbc::Diagnostic& diagnostic) {
    int ownStatus = 0;
    CollectMsgs(Msg::Warning, Msg::BuildWarning, DiagnosticParameters(diagnostic), &ownStatus);
    return Status::Failed;
}

unsigned CorvanePeer::WarnScoringDiagnostic(const odbc::Diagnostic& diagnostic) {
    int ownStatus = 0;
    CollectMsgs(Msg::Warning, Msg::ScoringWarning, DiagnosticParameters(diagnostic), &ownStatus);
    return Status::Failed;
}

unsigned CorvanePeer::WarnSplitDiagnostic(const odbc::Diagnostic& diagnostic) {
    int ownStatus = 0;
    CollectMsgs(Msg::Warning, Msg::SplitWarning, DiagnosticParameters(diagnostic), &ownStatus);
    return Status::Failed;
}

void CorvanePeer::LogSQL(const std::string& sql) {
    if (!sqlLog) {
        return;
    }
    SendOrCollect(Msg::Information, Msg::LoggedSql, XMLEntities::Information, {sql});
}

void CorvanePeer::CollectError(int code) {
    int ownStatus = 0;
    CollectMsgs(Msg::Error, code, &ownStatus);
}

void CorvanePeer::CollectError(int code, const std::vector<std::string>& parameters) {
    int ownStatus = 0;
    CollectMsgs(Msg::Error, code, parameters, &ownStatus);
}

// Rethrows the current exception to learn its type; with no exception being handled, the bare
// throw would terminate the program. The outer try catches what recording the message may itself
// throw.
void CorvanePeer::CollectException() {
    try {
        try {
            throw;
        } catch (const DataHelperException& e) {
            // A status word of 0 would give an error message with the code 0, so the exception's
            // text is recorded under InternalFailure instead.
            if (e.status() != 0) {
                CollectError(e.status());
            } else {
                CollectError(Status::InternalFailure, {e.what()});
            }
        } catch (const std::exception& e) {
            CollectError(Status::InternalFailure, {e.what()});
        } catch (...) {
            CollectError(Status::InternalFailure);
        }
    } catch (...) {
        // Nothing more can be recorded (out of memory).
    }
}

unsigned CorvanePeer::ConnectReporting(CorvaneConnection& conn, const std::string& dataSource,
                                       const std::string& user, const std::string& password) {
    // Registered before connecting, so the logger is already in place when Connect runs its
    // version query.
    conn.connection.registerSQLLogger(this);
    const odbc::Diagnostic connected = conn.Connect(dataSource, user, password, "");
    if (!connected.ok) {
        CollectError(Msg::ConnectFailed, {dataSource, user});
        ReportOdbcError(connected);
        return Status::Failed;
    }
    if (connected.warnings) {
        ReportOdbcWarning(connected);
    }
    // Connect returns the connect call's own diagnostic and keeps the version query's warning
    // apart, so both can be reported after one connect.
    if (conn.versionWarning.warnings) {
        ReportOdbcWarning(conn.versionWarning);
    }
    return Status::Ok;
}

unsigned CorvanePeer::ReportStep(const odbc::Diagnostic& diagnostic, int failureCode) {
    if (!diagnostic.ok) {
        // With failureCode 0 the diagnostic is reported alone, for steps that have no message of
        // their own.
        if (failureCode != 0) {
            CollectError(failureCode);
        }
        ReportOdbcError(diagnostic);
        return Status::Failed;
    }
    if (diagnostic.warnings) {
        ReportOdbcWarning(diagnostic);
    }
    return Status::Ok;
}
