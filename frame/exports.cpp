// The exported functions. Each forwards to one operation of the component;
// none lets an exception reach the host.
#include "frame/qx_exports.h"

#include <exception>
#include <string>
#include <vector>

#include "frame/corvane_peer.h"
#include "frame/factory.h"
#include "frame/library.h"
#include "frame/messages.h"
#include "frame/status.h"
#include "management/interactor_peer.h"

namespace {

QXHost* gHost = nullptr;

CorvanePeer* Peer(void* handle) {
    return static_cast<CorvanePeer*>(handle);
}

template <class Operation>
unsigned Guarded(CorvanePeer* peer, Operation&& operation) {
    try {
        return operation();
    } catch (...) {
        peer->CollectException();
        return Status::Failed;
    }
}

InteractorPeer* Interactor(void* handle) {
    return dynamic_cast<InteractorPeer*>(Peer(handle));
}

}  // namespace

QXHost* Library::Host() {
    return gHost;
}
void Library::SetHost(QXHost* host) {
    gHost = host;
}

extern "C" {

unsigned qx_initialise(QXHost* host) {
    if (host == nullptr) {
        return Status::NoComponent;
    }
    Library::SetHost(host);
    return Status::Ok;
}

unsigned qx_cleanup(void) {
    return Status::Ok;
}

unsigned qx_create_component(QXContext* context, const char* name, void** handle, int* status) {
    // Without a place for the handle no component could be reached: none is made.
    if (handle == nullptr) {
        return Status::Failed;
    }
    try {
        CorvanePeer* peer = CreateComponent(name != nullptr ? name : "", context, Library::Host());
        if (peer == nullptr) {
            if (status != nullptr) {
                *status = Status::UnknownComponent;
            }
            return Status::Failed;
        }
        *handle = peer;
        return Status::Ok;
    } catch (...) {
        return Status::Failed;
    }
}

unsigned qx_destroy_component(void* handle, int* status) {
    if (handle == nullptr) {
        return Status::Ok;
    }
    try {
        delete Peer(handle);
    } catch (...) {
        if (status != nullptr) {
            *status = Status::DestroyFailed;
        }
    }
    return Status::Ok;
}

unsigned qx_component_configure(void* handle, int* status) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    return Guarded(Peer(handle), [&] { return Peer(handle)->Configure(status); });
}

unsigned qx_component_getDataModel(void* handle, int input, char* buffer, size_t size,
                                   size_t* needed, int* status) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    return Guarded(Peer(handle),
                   [&] { return Peer(handle)->GetDataModel(input, buffer, size, needed, status); });
}

unsigned qx_component_getExecutionRequirements(void* handle, char* buffer, size_t size,
                                               size_t* needed, int* status) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    return Guarded(Peer(handle), [&] {
        return Peer(handle)->GetExecutionRequirements(buffer, size, needed, status);
    });
}

unsigned qx_component_beginExecution(void* handle, QXProgress* progress, int* status) {
    if (handle == nullptr) {
        return Status::Ok;
    }
    return Guarded(Peer(handle), [&] {
        QXIterator* iterator = nullptr;
        if (Peer(handle)->GetInputIterator(0, &iterator, status) != Status::Ok) {
            iterator = nullptr;
        }
        return Peer(handle)->ExecuteStep(iterator, progress, status);
    });
}

unsigned qx_component_endExecution(void* handle, int* status) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    return Guarded(Peer(handle), [&] { return Peer(handle)->EndExecution(status); });
}

unsigned qx_component_cancelExecution(void* handle, int* status) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    return Guarded(Peer(handle), [&] { return Peer(handle)->CancelExecution(status); });
}

unsigned qx_component_nextRecord(void* handle, int* status) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    return Guarded(Peer(handle), [&] { return Peer(handle)->NextRecord(status); });
}

unsigned qx_component_getRecordValue(void* handle, size_t column, void** value, size_t* size,
                                     int* status) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    return Guarded(Peer(handle),
                   [&] { return Peer(handle)->GetRecordValue(column, value, size, status); });
}

unsigned qx_component_getMessages(void* handle, char* buffer, size_t size, size_t* needed,
                                  int* status) {
    if (handle == nullptr) {
        return Status::NoMoreRecords;
    }
    return Guarded(Peer(handle),
                   [&] { return Peer(handle)->GetErrorDetail(buffer, size, needed, status); });
}

unsigned qx_component_getSQLGeneration(void* handle, char* buffer, size_t size, size_t* needed,
                                       int* status) {
    if (handle == nullptr) {
        return Status::NoSqlGeneration;
    }
    return Guarded(Peer(handle),
                   [&] { return Peer(handle)->GetSQLGeneration(buffer, size, needed, status); });
}

unsigned qx_component_beginInteraction(void* handle, InteractionChannel* channel) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    InteractorPeer* interactor = Interactor(handle);
    if (interactor == nullptr) {
        return Status::NotOffered;
    }
    interactor->SetInteractionChannel(channel);
    return Status::Ok;
}

unsigned qx_component_endInteraction(void* handle) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    InteractorPeer* interactor = Interactor(handle);
    if (interactor == nullptr) {
        return Status::NotOffered;
    }
    interactor->SetInteractionChannel(nullptr);
    return Status::Ok;
}

unsigned qx_component_request_ext(void* handle, const char* request, const void* argument,
                                  size_t argumentSize, int* status) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    InteractorPeer* interactor = Interactor(handle);
    if (interactor == nullptr) {
        return Status::NotOffered;
    }
    return Guarded(interactor,
                   [&] { return interactor->RequestExt(request, argument, argumentSize, status); });
}

unsigned qx_component_getRequestReply(void* handle, char* buffer, size_t size, size_t* needed) {
    if (handle == nullptr) {
        return Status::NoComponent;
    }
    InteractorPeer* interactor = Interactor(handle);
    if (interactor == nullptr) {
        return Status::NotOffered;
    }
    return Guarded(interactor, [&] { return interactor->GetRequestReply(buffer, size, needed); });
}

}  // extern "C"
