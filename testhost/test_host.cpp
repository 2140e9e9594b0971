/*
 * Plays the host side of output containers through tables of function pointers. The host table
 * hands out container tables, and these hand out file tables; each table's handle is the address
 * of the object that embeds it, which is how the static callbacks find their state. Every
 * container callback keeps one order under the owner's mutex: look up a scripted failure, log the
 * call, answer the failure, check arguments and state, and only then change the record. Readers
 * get copies made under the same mutex. The objects live as long as the TestHost, so it must
 * outlive whatever still uses a table.
 */
#include "testhost/test_host.h"

#include <stdexcept>

#include "testhost/library.h"

namespace testhost {

struct TestHost::FileObject {
    QXContainerFile table{};
    TestHost* owner = nullptr;
    ContainerObject* container = nullptr;
    // Position in the container's data.files. An index stays valid when that vector reallocates,
    // which a pointer to the element would not.
    std::size_t index = 0;
};

struct TestHost::ContainerObject {
    QXContainer table{};
    TestHost* owner = nullptr;
    Container data;
    // Grows in step with data.files: each accepted addFile appends one entry to both.
    std::deque<std::unique_ptr<FileObject>> files;
};

namespace {

// Shapes every failing reply: Failure{1, kHostBadArgument} returns 1 and stores kHostBadArgument
// in the status word if the caller passed one. Successful calls never write the status.
unsigned answerFailure(const Failure& failure, int* status) {
    if (status != nullptr) {
        *status = failure.status;
    }
    return failure.result;
}

// Keeps a null pointer apart from an empty string in the call log.
std::string quoted(const char* text) {
    return text == nullptr ? "null" : "\"" + std::string(text) + "\"";
}

}  // namespace

TestHost::TestHost() {
    // The table must be filled before initialise() passes its address on. The handle stays valid
    // because a TestHost cannot be copied or moved.
    host.handle = this;
    host.openOutputContainer = &TestHost::openOutputContainer;
    initialised = initialise();
}

// Defined here because deleting the objects in `opened` needs the complete ContainerObject type.
TestHost::~TestHost() = default;

unsigned TestHost::initialise() {
    return Library::instance().initialise(&host);
}

// Adds a switch without removing earlier ones. After a Write failure for every container and a
// later one for "x", "x" gets the later failure and the others keep the first.
void TestHost::fail(ContainerOperation operation, Failure failure, const std::string& container) {
    std::lock_guard lock(mutex);
    failures.push_back(Scripted{operation, failure, container});
}

void TestHost::clearFailures() {
    std::lock_guard lock(mutex);
    failures.clear();
}

// The caller must already hold the mutex, which is not recursive. The same goes for log().
std::optional<Failure> TestHost::failureFor(ContainerOperation operation,
                                            const std::string& container) const {
    // The latest matching switch wins.
    for (auto it = failures.rbegin(); it != failures.rend(); ++it) {
        // An inactive failure is skipped, so it does not hide an older active switch.
        if (it->operation == operation && (it->container.empty() || it->container == container) &&
            it->failure.active()) {
            return it->failure;
        }
    }
    return std::nullopt;
}

// Only scripted failures get the suffix, since calls are logged before their arguments and state
// are checked.
void TestHost::log(std::string call, const std::optional<Failure>& failure) {
    if (failure) {
        call += " -> " + std::to_string(failure->result);
    }
    callLog.push_back(std::move(call));
}

std::vector<Container> TestHost::containers() const {
    std::lock_guard lock(mutex);
    std::vector<Container> list;
    for (std::size_t i = firstVisible; i < opened.size(); ++i) {
        list.push_back(opened[i]->data);
    }
    return list;
}

std::optional<Container> TestHost::container(const std::string& name) const {
    std::lock_guard lock(mutex);
    // The index runs one above the element it reads, so counting down to a firstVisible of 0
    // cannot wrap the unsigned value.
    for (std::size_t i = opened.size(); i > firstVisible; --i) {
        if (opened[i - 1]->data.name == name) {
            return opened[i - 1]->data;
        }
    }
    return std::nullopt;
}

std::string TestHost::fileText(const std::string& name, std::size_t index) const {
    // container() locks and returns a copy, so the range check and the read below see the same
    // snapshot without a lock here.
    const std::optional<Container> found = container(name);
    if (!found) {
        throw std::runtime_error("no output container \"" + name + "\" was opened");
    }
    if (index >= found->files.size()) {
        throw std::runtime_error("output container \"" + name + "\" has no file " +
                                 std::to_string(index));
    }
    return found->files[index].bytes;
}

std::vector<std::string> TestHost::calls() const {
    std::lock_guard lock(mutex);
    return callLog;
}

// Scripted failures survive this; clearFailures() removes them.
void TestHost::clear() {
    std::lock_guard lock(mutex);
    // The objects stay alive (a component may still hold their tables); they
    // are only hidden from the readers.
    firstVisible = opened.size();
    callLog.clear();
}

unsigned TestHost::openOutputContainer(void* handle, const char* name, int count,
                                       QXContainer** container, int* status) {
    auto* self = static_cast<TestHost*>(handle);
    std::lock_guard lock(self->mutex);
    // A null name is treated as empty for the lookup and the log, so a switch for every container
    // still applies before the null is refused below.
    const std::string containerName = name != nullptr ? name : "";
    const std::optional<Failure> failure =
        self->failureFor(ContainerOperation::Open, containerName);
    self->log("open " + containerName + " " + std::to_string(count), failure);
    if (failure) {
        return answerFailure(*failure, status);
    }
    if (container == nullptr || name == nullptr) {
        return answerFailure(Failure{1, kHostBadArgument}, status);
    }
    auto object = std::make_unique<ContainerObject>();
    object->owner = self;
    object->data.name = containerName;
    object->data.count = count;
    object->table.handle = object.get();
    object->table.addFile = &TestHost::addFile;
    object->table.close = &TestHost::closeContainer;
    *container = &object->table;
    // Moving the unique_ptr leaves the object where it is, so the table pointer just given to the
    // caller stays valid.
    self->opened.push_back(std::move(object));
    return 0;
}

unsigned TestHost::addFile(void* handle, const char* type, int count, const char* name,
                           QXContainerFile** file, int* status) {
    auto* object = static_cast<ContainerObject*>(handle);
    TestHost* self = object->owner;
    std::lock_guard lock(self->mutex);
    const std::optional<Failure> failure =
        self->failureFor(ContainerOperation::AddFile, object->data.name);
    self->log("addFile " + quoted(type) + " " + std::to_string(count) + " " + quoted(name),
              failure);
    if (failure) {
        return answerFailure(*failure, status);
    }
    if (file == nullptr || object->data.closed) {
        // With both faults present, the missing out pointer decides the status.
        return answerFailure(Failure{1, file == nullptr ? kHostBadArgument : kHostProtocolError},
                             status);
    }
    ContainerFile data;
    // The stored type is empty for null and for "" alike; this flag tells them apart. A null name
    // gets no such flag.
    data.typeNull = type == nullptr;
    data.type = type != nullptr ? type : "";
    data.count = count;
    data.name = name != nullptr ? name : "";
    auto fileObject = std::make_unique<FileObject>();
    fileObject->owner = self;
    fileObject->container = object;
    // Read before the push_back below, so it is the new entry's position: 0 for the first file.
    fileObject->index = object->data.files.size();
    fileObject->table.handle = fileObject.get();
    fileObject->table.write = &TestHost::write;
    fileObject->table.close = &TestHost::closeFile;
    object->data.files.push_back(std::move(data));
    *file = &fileObject->table;
    object->files.push_back(std::move(fileObject));
    return 0;
}

unsigned TestHost::write(void* handle, const void* data, std::size_t length, int* status) {
    auto* file = static_cast<FileObject*>(handle);
    TestHost* self = file->owner;
    std::lock_guard lock(self->mutex);
    const std::optional<Failure> failure =
        self->failureFor(ContainerOperation::Write, file->container->data.name);
    self->log("write " + std::to_string(length), failure);
    if (failure) {
        return answerFailure(*failure, status);
    }
    ContainerFile& target = file->container->data.files[file->index];
    if (target.closed) {
        return answerFailure(Failure{1, kHostProtocolError}, status);
    }
    // An empty write may pass null data. It appends nothing but still counts as a write, whereas a
    // refused one does not.
    if (length > 0) {
        if (data == nullptr) {
            return answerFailure(Failure{1, kHostBadArgument}, status);
        }
        target.bytes.append(static_cast<const char*>(data), length);
    }
    ++target.writes;
    return 0;
}

unsigned TestHost::closeFile(void* handle, int* status) {
    auto* file = static_cast<FileObject*>(handle);
    TestHost* self = file->owner;
    std::lock_guard lock(self->mutex);
    const std::optional<Failure> failure =
        self->failureFor(ContainerOperation::CloseFile, file->container->data.name);
    self->log("closeFile", failure);
    if (failure) {
        return answerFailure(*failure, status);
    }
    ContainerFile& target = file->container->data.files[file->index];
    if (target.closed) {
        return answerFailure(Failure{1, kHostProtocolError}, status);
    }
    target.closed = true;
    return 0;
}

unsigned TestHost::closeContainer(void* handle, int* status) {
    auto* object = static_cast<ContainerObject*>(handle);
    TestHost* self = object->owner;
    std::lock_guard lock(self->mutex);
    const std::optional<Failure> failure =
        self->failureFor(ContainerOperation::CloseContainer, object->data.name);
    self->log("closeContainer", failure);
    if (failure) {
        return answerFailure(*failure, status);
    }
    if (object->data.closed) {
        return answerFailure(Failure{1, kHostProtocolError}, status);
    }
    // The files keep their own closed flags, so a reader can see which were still open when their
    // container was closed.
    object->data.closed = true;
    return 0;
}

}  // namespace testhost
