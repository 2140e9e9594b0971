/* The library's exported functions. */
#ifndef QX_EXPORTS_H
#define QX_EXPORTS_H

#include "qx_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps a function visible to the dynamic linker even when the library is built with hidden
   visibility as the default. The attribute syntax is that of GCC and Clang. */
#define QX_EXPORT __attribute__((visibility("default")))

/* Must come before the first qx_create_component, since components read the host interface that is
   stored here. C linkage puts no parameter types into the symbol names, so a changed signature
   still links against old callers and goes wrong only at run time. */
QX_EXPORT unsigned qx_initialise(QXHost* host);
QX_EXPORT unsigned qx_cleanup(void);
/* The handle comes back through `handle` as an untyped pointer, so the compiler cannot catch a
   wrong pointer passed to the calls below. */
QX_EXPORT unsigned qx_create_component(QXContext* context, const char* name, void** handle,
                                       int* status);
QX_EXPORT unsigned qx_destroy_component(void* handle, int* status);
QX_EXPORT unsigned qx_component_configure(void* handle, int* status);
QX_EXPORT unsigned qx_component_getDataModel(void* handle, int input, char* buffer, size_t size,
                                             size_t* needed, int* status);
QX_EXPORT unsigned qx_component_getExecutionRequirements(void* handle, char* buffer, size_t size,
                                                         size_t* needed, int* status);
QX_EXPORT unsigned qx_component_beginExecution(void* handle, QXProgress* progress, int* status);
QX_EXPORT unsigned qx_component_endExecution(void* handle, int* status);
QX_EXPORT unsigned qx_component_cancelExecution(void* handle, int* status);
QX_EXPORT unsigned qx_component_nextRecord(void* handle, int* status);
/* The value is untyped and its size is handed back separately, so a caller needs to know the
   column's storage to interpret it. */
QX_EXPORT unsigned qx_component_getRecordValue(void* handle, size_t column, void** value,
                                               size_t* size, int* status);
QX_EXPORT unsigned qx_component_getMessages(void* handle, char* buffer, size_t size, size_t* needed,
                                            int* status);
QX_EXPORT unsigned qx_component_getSQLGeneration(void* handle, char* buffer, size_t size,
                                                 size_t* needed, int* status);
/* Unlike most component calls, the interaction pair has no `status` parameter, leaving the return
   value as the only direct result. */
QX_EXPORT unsigned qx_component_beginInteraction(void* handle, InteractionChannel* channel);
QX_EXPORT unsigned qx_component_endInteraction(void* handle);
/* `argument` and `argumentSize` are passed on and ignored. */
QX_EXPORT unsigned qx_component_request_ext(void* handle, const char* request, const void* argument,
                                            size_t argumentSize, int* status);
QX_EXPORT unsigned qx_component_getRequestReply(void* handle, char* buffer, size_t size,
                                                size_t* needed);

#ifdef __cplusplus
}
#endif

#endif
