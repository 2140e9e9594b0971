// The component library, loaded the way the host loads it: dlopen of the
// built shared object and dlsym of every export.
#pragma once

#include <string>
#include <vector>

#include "frame/qx_exports.h"

namespace testhost {

class Library {
public:
    // The process-wide library, opened on first use from the path given to
    // setPath, or else from the library built with the tests. Throws
    // std::runtime_error naming the path and the dlerror text when it cannot
    // be opened or an export is missing; later calls throw the same error.
    static Library& instance();
    // Chooses the file to open; only effective before the first instance().
    static void setPath(const std::string& path);
    // The 18 export names, in declaration order.
    static const std::vector<std::string>& exportNames();

    void* nativeHandle() const { return handle; }
    const std::string& path() const { return filePath; }
    // dlsym of any name in the opened library (null when absent).
    void* symbol(const std::string& name) const;

    decltype(qx_initialise)* initialise = nullptr;
    decltype(qx_cleanup)* cleanup = nullptr;
    decltype(qx_create_component)* createComponent = nullptr;
    decltype(qx_destroy_component)* destroyComponent = nullptr;
    decltype(qx_component_configure)* configure = nullptr;
    decltype(qx_component_getDataModel)* getDataModel = nullptr;
    decltype(qx_component_getExecutionRequirements)* getExecutionRequirements = nullptr;
    decltype(qx_component_beginExecution)* beginExecution = nullptr;
    decltype(qx_component_endExecution)* endExecution = nullptr;
    decltype(qx_component_cancelExecution)* cancelExecution = nullptr;
    decltype(qx_component_nextRecord)* nextRecord = nullptr;
    decltype(qx_component_getRecordValue)* getRecordValue = nullptr;
    decltype(qx_component_getMessages)* getMessages = nullptr;
    decltype(qx_component_getSQLGeneration)* getSQLGeneration = nullptr;
    decltype(qx_component_beginInteraction)* beginInteraction = nullptr;
    decltype(qx_component_endInteraction)* endInteraction = nullptr;
    decltype(qx_component_request_ext)* requestExt = nullptr;
    decltype(qx_component_getRequestReply)* getRequestReply = nullptr;

    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

private:
    explicit Library(const std::string& path);
    void* handle = nullptr;
    std::string filePath;
};

}  // namespace testhost
