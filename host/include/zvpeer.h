// Host peer utilities: the base implementation of the component protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qx_host.h"
#include "qxcomserv.h"

namespace ZVQX_930 {

// A message kept for the host's getMessages.
struct CollectedMessage {
    int type = 0;  // 1 information, 2 warning, 3 error
    int code = 0;
    std::vector<std::string> parameters;
};

// The host's component base. The virtual operations stand in the order of the
// peer interface; the exports call them through the component handle.
class ZVPeer {
public:
    ZVPeer(QXContext* context, QXHost* host);
    // May throw: the host is told through the status word of its destroy call.
    virtual ~ZVPeer() noexcept(false);
    ZVPeer(const ZVPeer&) = delete;
    ZVPeer& operator=(const ZVPeer&) = delete;

    // Scans the parameters (ScanParameters); answers its result.
    virtual unsigned Configure(int* status);
    // Not offered by the host base: 3.
    virtual unsigned GetDataModel(int input, char* buffer, std::size_t size, std::size_t* needed,
                                  int* status);
    // The execution-requirements document set by SetExeRequirements, by the
    // buffer rule (text + terminator; 13 when it does not fit); an empty
    // text when none was set.
    virtual unsigned GetExecutionRequirements(char* buffer, std::size_t size, std::size_t* needed,
                                              int* status);
    // The host's record iterator of `input` (context slot 6).
    virtual unsigned GetInputIterator(int input, QXIterator** iterator, int* status);
    virtual unsigned BeginExecution(const std::vector<QXIterator*>& iterators, QXProgress* progress,
                                    int* status);
    virtual unsigned ExecuteStep(QXIterator* iterator, QXProgress* progress, int* status) = 0;
    virtual unsigned EndExecution(int* status);     // 0
    virtual unsigned CancelExecution(int* status);  // 0
    virtual unsigned NextRecord(int* status);       // 9
    virtual unsigned GetRecordValue(std::size_t column, void** value, std::size_t* size,
                                    int* status);  // null value, size 0, 0
    // The collected messages as a document (see messagesDocument), by the
    // buffer rule; a delivered answer (0) clears the collection.
    virtual unsigned GetErrorDetail(char* buffer, std::size_t size, std::size_t* needed,
                                    int* status);
    // Worker and control operations: not offered (3).
    virtual unsigned GetTKRControlInformation(char*, std::size_t, std::size_t*, int* status);
    virtual unsigned TKRMerge(int* status);
    virtual unsigned GetWorkerTask(QXWorker*, char*, std::size_t, std::size_t*, char*, std::size_t,
                                   std::size_t*, int* status);
    virtual unsigned GetWorkerDataModel(QXWorker*, std::size_t, char*, std::size_t, std::size_t*,
                                        int* status);
    virtual unsigned GetWorkerIterator(QXWorker*, std::size_t, QXIterator**, int* status);
    virtual unsigned ReadWorkerInputContainer(QXWorker*, const char*, QXContainerFile**,
                                              int* status);
    virtual unsigned FollowOnTaskStartExe(QXWorker*, int* status);
    virtual unsigned FollowOnTaskEndExe(QXWorker*, int* status);
    virtual unsigned GetIteratorRequirements(std::int64_t*, std::int64_t**, std::int64_t*,
                                             int* status);
    virtual unsigned GetInputFieldsFixed(std::int64_t*, int* status);
    virtual unsigned GetRecordSynchronizedProcessing(std::int64_t*, int* status);
    virtual unsigned GetWorkerTaskNumber(std::int64_t*, int* status);
    // Fills the component's settings from the parameter document.
    virtual unsigned MakeSettings(XMLDocument& parameters, int* status) = 0;

    // Reads the parameter document (context slot 2, 8192 bytes, one retry at
    // the reported size on 13) and hands it to MakeSettings. A callback
    // failure is answered as it came; a text that does not parse answers 5
    // with the status word 240010.
    unsigned ScanParameters(int* status);
    void SetExeRequirements(const XMLDocument& requirements);

    void CollectMsgs(int type, int code, int* status);
    void CollectMsgs(int type, int code, const std::vector<std::string>& parameters, int* status);
    const std::vector<CollectedMessage>& CollectedMessages() const { return messages; }

    QXContext* GetQXContextHandle() const { return context; }
    QXHost* GetHost() const { return host; }
    HostHelper& GetHostHelper() { return hostHelper; }

    // The record object; the peer owns it.
    void SetDataHelper(DataHelper* helper) { dataHelper.reset(helper); }
    DataHelper* GetDataHelper() const { return dataHelper.get(); }

    // True once the host has cancelled (context slot 7).
    bool WasCancelled() const;

    void SetProgress(QXProgress* channel) { progress = channel; }
    QXProgress* GetProgress() const { return progress; }

    // The status-detail shape: one Diagnostic element per message, in order.
    static XMLDocument messagesDocument(const std::vector<CollectedMessage>& messages);
    static const std::string& severityText(int type);

private:
    QXContext* context;
    QXHost* host;
    HostHelper hostHelper;
    QXProgress* progress = nullptr;
    std::unique_ptr<DataHelper> dataHelper;
    std::vector<CollectedMessage> messages;
    XMLDocument exeRequirements;
};

// Copies `text` and its terminating zero into the host's buffer when it fits;
// `needed` always receives its length + 1. Answers 0, or 13 when too small.
unsigned AnswerText(const std::string& text, char* buffer, std::size_t size, std::size_t* needed);

}  // namespace ZVQX_930
