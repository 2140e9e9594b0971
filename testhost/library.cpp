#include "testhost/library.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace testhost {

namespace {

std::string& configuredPath() {
#ifdef CORVANE_LIBRARY_PATH
    static std::string path = CORVANE_LIBRARY_PATH;
#else
    static std::string path;
#endif
    return path;
}

template <class Function>
void bind(void* handle, const std::string& path, const char* name, Function*& target) {
    dlerror();
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("export " + std::string(name) + " missing in " + path + ": " +
                                 (error != nullptr ? error : "null symbol"));
    }
    target = reinterpret_cast<Function*>(address);
}

}  // namespace

const std::vector<std::string>& Library::exportNames() {
    static const std::vector<std::string> names = {
        "qx_initialise",
        "qx_cleanup",
        "qx_create_component",
        "qx_destroy_component",
        "qx_component_configure",
        "qx_component_getDataModel",
        "qx_component_getExecutionRequirements",
        "qx_component_beginExecution",
        "qx_component_endExecution",
        "qx_component_cancelExecution",
        "qx_component_nextRecord",
        "qx_component_getRecordValue",
        "qx_component_getMessages",
        "qx_component_getSQLGeneration",
        "qx_component_beginInteraction",
        "qx_component_endInteraction",
        "qx_component_request_ext",
        "qx_component_getRequestReply",
    };
    return names;
}

void Library::setPath(const std::string& path) {
    configuredPath() = path;
}

Library::Library(const std::string& path) : filePath(path) {
    if (path.empty()) {
        throw std::runtime_error("no component library path configured");
    }
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load " + path + ": " +
                                 (error != nullptr ? error : "unknown error"));
    }
    bind(handle, path, "qx_initialise", initialise);
    bind(handle, path, "qx_cleanup", cleanup);
    bind(handle, path, "qx_create_component", createComponent);
    bind(handle, path, "qx_destroy_component", destroyComponent);
    bind(handle, path, "qx_component_configure", configure);
    bind(handle, path, "qx_component_getDataModel", getDataModel);
    bind(handle, path, "qx_component_getExecutionRequirements", getExecutionRequirements);
    bind(handle, path, "qx_component_beginExecution", beginExecution);
    bind(handle, path, "qx_component_endExecution", endExecution);
    bind(handle, path, "qx_component_cancelExecution", cancelExecution);
    bind(handle, path, "qx_component_nextRecord", nextRecord);
    bind(handle, path, "qx_component_getRecordValue", getRecordValue);
    bind(handle, path, "qx_component_getMessages", getMessages);
    bind(handle, path, "qx_component_getSQLGeneration", getSQLGeneration);
    bind(handle, path, "qx_component_beginInteraction", beginInteraction);
    bind(handle, path, "qx_component_endInteraction", endInteraction);
    bind(handle, path, "qx_component_request_ext", requestExt);
    bind(handle, path, "qx_component_getRequestReply", getRequestReply);
}

void* Library::symbol(const std::string& name) const {
    return dlsym(handle, name.c_str());
}

Library& Library::instance() {
    // Opened once and never closed: components and host tables may outlive
    // any single test.
    static std::once_flag once;
    static Library* library = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        try {
            library = new Library(configuredPath());
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (library == nullptr) {
        throw std::runtime_error(failure);
    }
    return *library;
}

}  // namespace testhost
