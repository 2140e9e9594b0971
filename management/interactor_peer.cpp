/*
 * Turns a request word into stored procedure calls or a select on the model catalogue, and keeps
 * the outcome as text that the host fetches in a second call. RequestExt drives this: it
 * configures, connects, runs one action and stores what the action returns. The database steps
 * hand their diagnostics to Examine, whose throw leaves the action and ends in the one catch block
 * of RequestExt. The reply and the diagnostics are members overwritten by the next request, so
 * GetRequestReply has to be called before another request is made.
 */
#include "management/interactor_peer.h"

#include <cstring>

#include "frame/corvane_connection.h"
#include "frame/library.h"
#include "frame/setting_keys.h"
#include "frame/status.h"
#include "management/model_metadata.h"
#include "management/odbc_diagnostic.h"
#include "odbc/odbc.h"

namespace {

// Settings of this component alone.
const std::string kDBDescriptor = "DBDescriptor";
const std::string kModelToCheck = "modelToCheck";
const std::string kModelsToDelete = "modelsToDelete";

// The model catalogue, named alike on both database kinds.
const char* const kModelCatalogue = "V_CRV_MODELS";
// The select lists its columns in this order, so MODELNAME is column 0. Moving an entry shifts the
// position of its value in the fetched row.
const char* const kCatalogueColumns[] = {"MODELNAME", "OWNER",          "CREATED",
                                         "STATE",     "MININGFUNCTION", "ALGORITHM"};

}  // namespace

InteractorPeer::InteractorPeer(QXContext* context) : CorvanePeer(context, Library::Host()) {}

InteractorPeer::~InteractorPeer() = default;

unsigned InteractorPeer::Configure(int* status) {
    // The settings are a member that outlives a request; without clearing, an earlier value could
    // remain where the new parameters give none.
    settings.Clear();
    return ScanParameters(status);
}

unsigned InteractorPeer::ExecuteStep(QXIterator*, QXProgress*, int*) {
    return NotSupported();
}

unsigned InteractorPeer::EndExecution(int*) {
    return NotSupported();
}

unsigned InteractorPeer::CancelExecution(int*) {
    return NotSupported();
}

unsigned InteractorPeer::GetSQLGeneration(char*, std::size_t, std::size_t*, int*) {
    return NotSupported();
}

unsigned InteractorPeer::RequestExt(const char* request, const void*, std::size_t, int* status) {
    const unsigned rc = Configure(status);
    if (rc != Status::Ok) {
        return rc;
    }
    // Set before the connection is tried: an unknown request, a failed connection or an action
    // that throws leaves this "e", since reply is assigned again only when an action returns.
    reply = "e";
    diagnostics.clear();
    try {
        CorvaneConnection connection;
        Connect(connection);
        if (request == nullptr) {
            // Matches no request; the reply stays "e".
        } else if (std::strcmp(request, "check") == 0) {
            std::string model;
            settings.GetSettingValByName(kModelToCheck, model);
            reply = CheckModel(connection, model);
        } else if (std::strcmp(request, "drop") == 0) {
            std::vector<std::string> names;
            settings.GetSettingValByName(kModelsToDelete, names);
            reply = DropModels(connection, names);
        } else if (std::strcmp(request, "clean") == 0) {
            reply = DropAllModels(connection);
        } else if (std::strcmp(request, "query") == 0) {
            reply = QueryModels(connection);
        }
    } catch (const odbc::Diagnostic& failure) {
        // The failure goes after the warnings kept so far, so the error reply has them in the
        // order they arose. A request that succeeds sends none of its warnings.
        diagnostics.push_back(failure);
        SendErrorReply();
        return Status::Failed;
    }
    return Status::Ok;
}

unsigned InteractorPeer::GetRequestReply(char* buffer, std::size_t size, std::size_t* needed) {
    if (needed != nullptr) {
        *needed = reply.size();
    }
    // With the reply "ok", a size of 1 is refused after needed was set to 2. The reply stays
    // stored, so the caller can come back with a larger buffer. An empty reply is accepted even
    // with a null buffer.
    if (size < reply.size() || (buffer == nullptr && !reply.empty())) {
        return Status::BufferTooSmall;
    }
    if (!reply.empty()) {
        std::memcpy(buffer, reply.data(), reply.size());
    }
    return Status::Ok;
}

void InteractorPeer::Examine(const odbc::Diagnostic& diagnostic) {
    if (!diagnostic.ok) {
        throw diagnostic;
    }
    if (diagnostic.warnings) {
        diagnostics.push_back(diagnostic);
    }
}

void InteractorPeer::Connect(CorvaneConnection& connection) {
    ZVXML_930::ZVSettings descriptor;
    settings.GetSettingValByName(kDBDescriptor, descriptor);
    std::string dataSource;
    std::string user;
    std::string password;
    descriptor.GetSettingValByName(SettingKeys::datasourceName, dataSource);
    descriptor.GetSettingValByName(SettingKeys::userName, user);
    descriptor.GetSettingValByName(SettingKeys::password, password);
    // No SQL logger is registered: the interactor's statements are never
    // logged.
    Examine(connection.Connect(dataSource, user, password, ""));
    Examine(connection.versionWarning);
}

std::string InteractorPeer::CheckModel(CorvaneConnection& connection, const std::string& model) {
    odbc::StoredProcedureSQLHelper call(
        connection.ProcedureName("MODEL_EXISTS", CorvaneConnection::Naming::ByKind));
    call.addParameter("model", connection.connection.quoteNameIdentifier(model));
    odbc::Select select(connection.connection, call.getText());
    // Whether the fetch brought a row is not asked: without one, reading the
    // value fails and so does the request.
    Examine(select.fetch());
    std::string value;
    Examine(select.getString(0, value));
    // Exactly "t" counts as yes; another value, such as "true" or "1", is answered with "f".
    return value == "t" ? "t" : "f";
}

std::string InteractorPeer::DropModels(CorvaneConnection& connection,
                                       const std::vector<std::string>& names) {
    // Makes one call per name in the given order. The first failure throws, so later names are not
    // tried; an empty list still answers "ok".
    for (const std::string& name : names) {
        odbc::StoredProcedureSQLHelper call(
            connection.ProcedureName("DROP_MODEL", CorvaneConnection::Naming::ByKind));
        call.addParameter("model", connection.connection.quoteNameIdentifier(name));
        Examine(connection.connection.executeDDL(call.getText()));
    }
    return "ok";
}

std::string InteractorPeer::DropAllModels(CorvaneConnection& connection) {
    odbc::StoredProcedureSQLHelper call(
        connection.ProcedureName("DROP_ALL_MODELS", CorvaneConnection::Naming::ByKind));
    Examine(connection.connection.executeDDL(call.getText()));
    return "ok";
}

std::string InteractorPeer::QueryModels(CorvaneConnection& connection) {
    odbc::SelectSQLHelper sql(connection.connection);
    for (const char* column : kCatalogueColumns) {
        sql.addColumn(column, column);
    }
    sql.addFromTable(kModelCatalogue);
    sql.addOrderByColumn("MODELNAME", false);
    odbc::Select select(connection.connection, sql);

    ModelMetadata list(GetHostHelper());
    // A fetch that succeeds without a row ends the list. A failure midway throws, so the rows
    // gathered up to then are discarded and no partial list becomes the reply.
    for (;;) {
        const odbc::Diagnostic fetched = select.fetch();
        // A failing fetch is a failure whether or not it claims a row.
        if (!fetched.ok) {
            throw fetched;
        }
        if (!fetched.row) {
            break;
        }
        Examine(fetched);
        list.AddModel(*this, select);
    }
    return list.Text();
}

void InteractorPeer::SendErrorReply() {
    // Without a channel or its send function nothing is sent, and the host learns of the failure
    // from the result of RequestExt alone.
    if (diagnostics.empty() || interactionChannel == nullptr ||
        interactionChannel->send == nullptr) {
        return;
    }
    const std::string text = OdbcDiagnostic(GetHostHelper(), diagnostics).Text();
    int sendStatus = 0;
    // What the host makes of the reply is its own affair.
    interactionChannel->send(interactionChannel->handle, text.c_str(), text.size(), &sendStatus);
}
