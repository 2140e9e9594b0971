// The host interface (QXHost) of the test host: output containers that keep
// their files, with switches that make each container operation fail.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qx_host.h"
#include "testhost/common.h"

namespace testhost {

// One file of an output container, as the component wrote it.
struct ContainerFile {
    bool typeNull = true;  // addFile got a null type
    std::string type;
    int count = 0;
    std::string name;
    std::string bytes;  // everything written, in order
    std::size_t writes = 0;
    bool closed = false;
};

// One opened output container.
struct Container {
    std::string name;
    int count = 0;
    std::vector<ContainerFile> files;
    bool closed = false;
};

// The container operations whose failure can be scripted.
enum class ContainerOperation { Open, AddFile, Write, CloseFile, CloseContainer };

class TestHost {
public:
    // Builds the host table and hands it to the library (qx_initialise).
    // Throws std::runtime_error when the library cannot be loaded.
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    QXHost* table() { return &host; }
    unsigned initialiseResult() const { return initialised; }
    // Hands the table to the library again (after another host did).
    unsigned initialise();

    // Makes `operation` answer `failure` for the container `container` (every
    // container when empty), from now on until clearFailures().
    void fail(ContainerOperation operation, Failure failure, const std::string& container = "");
    void clearFailures();

    // Containers in the order they were opened (copies, safe to read while a
    // component runs on another thread).
    std::vector<Container> containers() const;
    // The last container opened under `name`, if any.
    std::optional<Container> container(const std::string& name) const;
    // The bytes of file `index` of the last container named `name`; throws
    // std::runtime_error when there is none.
    std::string fileText(const std::string& name, std::size_t index = 0) const;
    // Every call of a container operation, as text, e.g.
    // "open builderInputDataModel 1", "addFile null 1 \"\"", "write 120",
    // "closeFile", "closeContainer"; failed calls end with " -> <result>".
    std::vector<std::string> calls() const;
    // Forgets the containers and calls recorded so far.
    void clear();

private:
    struct FileObject;
    struct ContainerObject;
    static unsigned openOutputContainer(void* handle, const char* name, int count,
                                        QXContainer** container, int* status);
    static unsigned addFile(void* handle, const char* type, int count, const char* name,
                            QXContainerFile** file, int* status);
    static unsigned write(void* handle, const void* data, std::size_t length, int* status);
    static unsigned closeFile(void* handle, int* status);
    static unsigned closeContainer(void* handle, int* status);
    // The scripted failure for an operation on a container, if any.
    std::optional<Failure> failureFor(ContainerOperation operation,
                                      const std::string& container) const;
    void log(std::string call, const std::optional<Failure>& failure);

    struct Scripted {
        ContainerOperation operation;
        Failure failure;
        std::string container;
    };

    mutable std::mutex mutex;
    QXHost host{};
    unsigned initialised = 0;
    std::deque<std::unique_ptr<ContainerObject>> opened;
    std::size_t firstVisible = 0;
    std::vector<Scripted> failures;
    std::vector<std::string> callLog;
};

}  // namespace testhost
