/* Host interface handed to the component library.
 *
 * Every table is a plain C struct of function pointers whose first member
 * (slot 0) is the opaque handle that is passed first to each function of the
 * table. Slots count from 0; a slot that this library never calls is kept as
 * a reserved pointer so the positions stay fixed.
 *
 * Result convention of every function: 0 = done; 13 = the buffer is too small
 * (the needed size has been written, terminator included); any other value is
 * a host failure and the host may leave its own code in *status.
 */
#ifndef QX_HOST_H
#define QX_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXIterator QXIterator;
typedef struct QXContainer QXContainer;
typedef struct QXContainerFile QXContainerFile;
typedef struct QXWorker QXWorker; /* opaque: the worker protocol is not used */

/* Record iterator of one input. */
struct QXIterator {
    void* handle; /* 0 */
    /* 1: move to the next record. 0 = a record is current, 9 = no further
     * record, anything else = failure. */
    unsigned (*next)(void* handle, int* status);
    /* 2: read field `index` of the current record. On 0, *value points to the
     * field's bytes (valid until the next call of `next`) and *size holds their
     * count; a null *value is a NULL field. Strings are their bytes without a
     * terminator; integers are int64_t and every other numeric storage a
     * double (8 bytes each). */
    unsigned (*getFieldValue)(void* handle, size_t index, const void** value, size_t* size,
                              int* status);
};

/* Component context, one per created component. */
typedef struct QXContext {
    void* handle; /* 0 */
    /* 1: the options document. */
    unsigned (*getOptions)(void* handle, char* buffer, size_t size, size_t* needed, int* status);
    /* 2: the component's parameter (settings) document, read by the
     * parameter scan of Configure. */
    unsigned (*getParameters)(void* handle, char* buffer, size_t size, size_t* needed, int* status);
    /* 3: the data model of input `input`. */
    unsigned (*getInputDataModel)(void* handle, int input, char* buffer, size_t size,
                                  size_t* needed, int* status);
    /* 4: the SQL-generation document of input `input`. */
    unsigned (*getInputSqlGeneration)(void* handle, int input, char* buffer, size_t size,
                                      size_t* needed, int* status);
    /* 5: the password the host keeps under `key`. */
    unsigned (*getPasswordForKey)(void* handle, const char* key, char* buffer, size_t size,
                                  size_t* needed, int* status);
    /* 6: the record iterator of input `input` (the iterator stays the host's). */
    unsigned (*getInputIterator)(void* handle, int input, QXIterator** iterator, int* status);
    /* 7: non-zero once the host has cancelled the running execution. May be
     * set from another thread; the component polls it between its steps. */
    int (*wasCancelled)(void* handle);
} QXContext;

struct QXContainerFile {
    void* handle;    /* 0 */
    void* reserved1; /* 1 */
    /* 2: append `length` bytes to the file. */
    unsigned (*write)(void* handle, const void* data, size_t length, int* status);
    void* reserved3; /* 3 */
    /* 4: close the file. */
    unsigned (*close)(void* handle, int* status);
};

struct QXContainer {
    void* handle;    /* 0 */
    void* reserved1; /* 1 */
    void* reserved2; /* 2 */
    /* 3: add a file: (type, count, name, file out). This library passes
     * (null, 1, "", &file). */
    unsigned (*addFile)(void* handle, const char* type, int count, const char* name,
                        QXContainerFile** file, int* status);
    /* 4: close the container. */
    unsigned (*close)(void* handle, int* status);
};

/* Host interface, handed over once by qx_initialise. */
typedef struct QXHost {
    void* handle;       /* 0 */
    void* reserved[17]; /* 1-17 */
    /* 18: open the output container `name` holding `count` files. */
    unsigned (*openOutputContainer)(void* handle, const char* name, int count,
                                    QXContainer** container, int* status);
} QXHost;

/* Progress channel of an execution. */
typedef struct QXProgress {
    void* handle; /* 0 */
    /* 1: deliver a status-detail document (length without terminator). */
    unsigned (*send)(void* handle, const char* text, size_t length, int* status);
} QXProgress;

/* Interaction channel of the model-management component. */
typedef struct InteractionChannel {
    void* handle; /* 0 */
    /* 1: deliver a reply document (length without terminator). */
    unsigned (*send)(void* handle, const char* text, size_t length, int* status);
} InteractionChannel;

#ifdef __cplusplus
}
#endif

#endif
