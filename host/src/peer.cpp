// The host's component base.
#include "zvpeer.h"

#include <cstring>

namespace ZVQX_930 {

namespace {
constexpr unsigned kNotOffered = 3;
constexpr unsigned kTooSmall = 13;
constexpr std::size_t kInitialBuffer = 8192;
constexpr unsigned kUnparsableParameters = 5;
constexpr int kUnparsableParametersStatus = 240010;
}  // namespace

unsigned AnswerText(const std::string& text, char* buffer, std::size_t size, std::size_t* needed) {
    const std::size_t required = text.size() + 1;
    if (needed != nullptr) {
        *needed = required;
    }
    if (buffer == nullptr || size < required) {
        return kTooSmall;
    }
    std::memcpy(buffer, text.c_str(), required);
    return 0;
}

ZVPeer::ZVPeer(QXContext* context, QXHost* host) : context(context), host(host) {}

ZVPeer::~ZVPeer() noexcept(false) = default;

unsigned ZVPeer::Configure(int* status) {
    return ScanParameters(status);
}

unsigned ZVPeer::GetDataModel(int, char*, std::size_t, std::size_t*, int*) {
    return kNotOffered;
}

unsigned ZVPeer::GetExecutionRequirements(char* buffer, std::size_t size, std::size_t* needed,
                                          int*) {
    const std::string text = exeRequirements.isValid() ? exeRequirements.doc2string() : "";
    return AnswerText(text, buffer, size, needed);
}

unsigned ZVPeer::GetInputIterator(int input, QXIterator** iterator, int* status) {
    if (iterator == nullptr) {
        return 1;
    }
    *iterator = nullptr;
    if (context == nullptr || context->getInputIterator == nullptr) {
        return 1;
    }
    return context->getInputIterator(context->handle, input, iterator, status);
}

unsigned ZVPeer::BeginExecution(const std::vector<QXIterator*>&, QXProgress*, int*) {
    return 0;
}
unsigned ZVPeer::EndExecution(int*) {
    return 0;
}
unsigned ZVPeer::CancelExecution(int*) {
    return 0;
}
unsigned ZVPeer::NextRecord(int*) {
    return 9;
}

unsigned ZVPeer::GetRecordValue(std::size_t, void** value, std::size_t* size, int*) {
    if (value != nullptr) {
        *value = nullptr;
    }
    if (size != nullptr) {
        *size = 0;
    }
    return 0;
}

unsigned ZVPeer::GetErrorDetail(char* buffer, std::size_t size, std::size_t* needed, int*) {
    const unsigned rc = AnswerText(messagesDocument(messages).doc2string(), buffer, size, needed);
    if (rc == 0) {
        messages.clear();
    }
    return rc;
}

unsigned ZVPeer::GetTKRControlInformation(char*, std::size_t, std::size_t*, int*) {
    return kNotOffered;
}
unsigned ZVPeer::TKRMerge(int*) {
    return kNotOffered;
}
unsigned ZVPeer::GetWorkerTask(QXWorker*, char*, std::size_t, std::size_t*, char*, std::size_t,
                               std::size_t*, int*) {
    return kNotOffered;
}
unsigned ZVPeer::GetWorkerDataModel(QXWorker*, std::size_t, char*, std::size_t, std::size_t*,
                                    int*) {
    return kNotOffered;
}
unsigned ZVPeer::GetWorkerIterator(QXWorker*, std::size_t, QXIterator**, int*) {
    return kNotOffered;
}
unsigned ZVPeer::ReadWorkerInputContainer(QXWorker*, const char*, QXContainerFile**, int*) {
    return kNotOffered;
}
unsigned ZVPeer::FollowOnTaskStartExe(QXWorker*, int*) {
    return kNotOffered;
}
unsigned ZVPeer::FollowOnTaskEndExe(QXWorker*, int*) {
    return kNotOffered;
}
unsigned ZVPeer::GetIteratorRequirements(std::int64_t*, std::int64_t**, std::int64_t*, int*) {
    return kNotOffered;
}
unsigned ZVPeer::GetInputFieldsFixed(std::int64_t*, int*) {
    return kNotOffered;
}
unsigned ZVPeer::GetRecordSynchronizedProcessing(std::int64_t*, int*) {
    return kNotOffered;
}
unsigned ZVPeer::GetWorkerTaskNumber(std::int64_t*, int*) {
    return kNotOffered;
}

unsigned ZVPeer::ScanParameters(int* status) {
    if (context == nullptr || context->getParameters == nullptr) {
        return 1;
    }
    BufferHelper buffer(kInitialBuffer);
    std::size_t needed = 0;
    unsigned rc =
        context->getParameters(context->handle, buffer.data(), buffer.size(), &needed, status);
    if (rc == kTooSmall) {
        buffer.resize(needed);
        rc = context->getParameters(context->handle, buffer.data(), buffer.size(), &needed, status);
    }
    if (rc != 0) {
        return rc;
    }
    XMLDocument parameters;
    try {
        parameters = HostHelper::createFromContents(buffer.text());
    } catch (const XMLException&) {
        if (status != nullptr) {
            *status = kUnparsableParametersStatus;
        }
        return kUnparsableParameters;
    }
    return MakeSettings(parameters, status);
}

void ZVPeer::SetExeRequirements(const XMLDocument& requirements) {
    exeRequirements = requirements;
}

void ZVPeer::CollectMsgs(int type, int code, int*) {
    messages.push_back(CollectedMessage{type, code, {}});
}

void ZVPeer::CollectMsgs(int type, int code, const std::vector<std::string>& parameters, int*) {
    messages.push_back(CollectedMessage{type, code, parameters});
}

bool ZVPeer::WasCancelled() const {
    return context != nullptr && context->wasCancelled != nullptr &&
           context->wasCancelled(context->handle) != 0;
}

const std::string& ZVPeer::severityText(int type) {
    switch (type) {
        case 3:
            return XMLEntities::Error;
        case 2:
            return XMLEntities::Warning;
        default:
            return XMLEntities::Information;
    }
}

XMLDocument ZVPeer::messagesDocument(const std::vector<CollectedMessage>& messages) {
    XMLDocument document = HostHelper::createNew(XMLElements::StatusDetail);
    XMLElement root = document.getRootElement();
    for (const CollectedMessage& message : messages) {
        XMLElement diagnostic = root.addElement(XMLElements::Diagnostic);
        diagnostic.addAttribute(XMLAttributes::Code, std::int64_t{message.code});
        diagnostic.addAttribute(XMLAttributes::Severity, severityText(message.type));
        for (const std::string& parameter : message.parameters) {
            diagnostic.addElement(XMLElements::Parameter).addText(parameter);
        }
    }
    return document;
}

}  // namespace ZVQX_930
