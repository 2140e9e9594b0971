/*
 * Decides where a build reads its input, supplies the matching connection data and writes output
 * containers through the host. GetSQLGeneration keeps the input's document and sets
 * inputAsRecords; GetConnectionInfo later takes data source, user and password key from that same
 * document when the data is not moved. SaveInputDataModel reads text from the host and passes it
 * to WriteContainerFile. The last three methods are hooks that do nothing unless a builder
 * overrides them.
 */
#include "frame/builder_base.h"

#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/status.h"

namespace {

// GetSQLGeneration compares the attributes of this element and GetConnectionInfo connects with
// them, so both must read the same one.
const std::string kProperties = "Properties";
const std::string kComponentExecution = "ComponentExecution";
const std::string kDatasourceName = "datasourceName";
const std::string kUserName = "userName";
const std::string kPasswordKey = "passwordKey";
const std::string kInputDataModelContainer = "builderInputDataModel";

}  // namespace

CorvaneBuilderPeer::CorvaneBuilderPeer(QXContext* context, QXHost* host)
    : CorvanePeer(context, host) {}

CorvaneBuilderPeer::~CorvaneBuilderPeer() = default;

// The result does not tell whether a statement was stopped: with nothing published, Cancel does
// nothing and the answer is still 0. The status word is not touched.
unsigned CorvaneBuilderPeer::CancelExecution(int*) {
    cancelTarget.Cancel();
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                                              int* status) {
    const unsigned rc = ReadInputSqlGeneration(status, inputSqlGeneration);
    if (rc != Status::Ok) {
        return rc;
    }
    // Without moving, the build connects with the input's own data source and user, so the input's
    // SQL can run where it is.
    if (!GetBoolSetting(SettingKeys::moveDatatoConnection)) {
        inputAsRecords = false;
    } else {
        const XMLElement properties = inputSqlGeneration.getElement(kProperties);
        ZVXML_930::ZVSettings descriptor;
        settings.GetSettingValByName(SettingKeys::DBDescriptor, descriptor);
        std::string dataSource;
        std::string user;
        descriptor.GetSettingValByName(SettingKeys::datasourceName, dataSource);
        descriptor.GetSettingValByName(SettingKeys::userName, user);
        // One difference is enough: the same data source under another user still means upload,
        // because the build then connects as a user other than the one the input's SQL was made
        // for.
        inputAsRecords = properties.getAttribute(kDatasourceName) != dataSource ||
                         properties.getAttribute(kUserName) != user;
        if (inputAsRecords) {
            return Status::NoSqlGeneration;
        }
    }
    XMLDocument answer = HostHelper::createNew(XMLElements::SqlGeneration);
    answer.getRootElement().addElement(kComponentExecution);
    const unsigned answered = ZVQX_930::AnswerText(answer.doc2string(), buffer, size, needed);
    // Only a buffer that is too small sets the status word here; a caller may pass no status at
    // all.
    if (answered == Status::BufferTooSmall && status != nullptr) {
        *status = Status::SqlGenerationTooSmall;
    }
    return answered;
}

unsigned CorvaneBuilderPeer::GetConnectionInfo(std::string& dataSource, std::string& user,
                                               std::string& password) {
    if (GetBoolSetting(SettingKeys::moveDatatoConnection)) {
        return CorvanePeer::GetConnectionInfo(dataSource, user, password);
    }
    // The document has to be read before this point; without it there is no data source to name,
    // and the build gets a message instead of a connection attempt with empty names.
    if (!inputSqlGeneration.isValid()) {
        CollectError(Msg::ConnectionDataMissing);
        return Status::Failed;
    }
    const XMLElement properties = inputSqlGeneration.getElement(kProperties);
    dataSource = properties.getAttribute(kDatasourceName);
    user = properties.getAttribute(kUserName);
    return LookupPassword(properties.getAttribute(kPasswordKey), password);
}

unsigned CorvaneBuilderPeer::WriteContainerFile(int* status, const std::string& containerName,
                                                const std::string& text) {
    int ownStatus = 0;
    // The host calls and the error message both need a status word, so a local one stands in when
    // the caller passes none.
    int* word = status != nullptr ? status : &ownStatus;
    QXHost* host = GetHost();
    if (host == nullptr || host->openOutputContainer == nullptr) {
        return Status::Failed;
    }
    // Collects the host's failure and answers its result.
    const auto failed = [&](unsigned rc) {
        CollectMsgs(Msg::Error, *word, word);
        return rc;
    };
    // Closing after a failure must not overwrite the failure's status word.
    int closeStatus = 0;

    QXContainer* container = nullptr;
    unsigned rc =
        host->openOutputContainer(host->handle, containerName.c_str(), 1, &container, word);
    if (rc != Status::Ok) {
        return failed(rc);
    }
    QXContainerFile* file = nullptr;
    rc = container->addFile(container->handle, nullptr, 1, "", &file, word);
    if (rc != Status::Ok) {
        // The failure is collected first and the container closed afterwards; rc still holds the
        // result of addFile, because the result of close is not stored.
        failed(rc);
        container->close(container->handle, &closeStatus);
        return rc;
    }
    // Pointer and size are passed together, so a zero byte inside the text does not cut it short.
    rc = file->write(file->handle, text.data(), text.size(), word);
    if (rc != Status::Ok) {
        failed(rc);
        file->close(file->handle, &closeStatus);
        container->close(container->handle, &closeStatus);
        return rc;
    }
    // A failing close of the file counts as a failed write. The file is not closed a second time
    // then, only the container.
    rc = file->close(file->handle, word);
    if (rc != Status::Ok) {
        failed(rc);
        container->close(container->handle, &closeStatus);
        return rc;
    }
    container->close(container->handle, word);
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::SaveInputDataModel(int* status) {
    int ownStatus = 0;
    if (status == nullptr) {
        status = &ownStatus;
    }
    QXContext* context = GetQXContextHandle();
    std::string text;
    // Starts as a failure, so that a missing context or a missing host entry ends at the message
    // below without a read.
    unsigned rc = Status::Failed;
    if (context != nullptr && context->getInputDataModel != nullptr) {
        rc = ReadHostText(
            [&](char* buffer, std::size_t size, std::size_t* needed) {
                return context->getInputDataModel(context->handle, 0, buffer, size, needed, status);
            },
            text);
    }
    if (rc == Status::Ok) {
        rc = WriteContainerFile(status, kInputDataModelContainer, text);
        if (rc == Status::Ok) {
            return Status::Ok;
        }
    }
    // Reached by a failed read and a failed write alike. After a failed host call in
    // WriteContainerFile this message follows the one collected there.
    CollectError(Msg::InputDataModelNotSaved);
    return rc;
}

unsigned CorvaneBuilderPeer::CheckConnection(int*) {
    return Status::Ok;
}

// Leaves the build state untouched, so the column list stays as it was built.
unsigned CorvaneBuilderPeer::AdjustColumnList(BuildState&) {
    return Status::Ok;
}

unsigned CorvaneBuilderPeer::BeforeModelDrop(BuildState&) {
    return Status::Ok;
}
