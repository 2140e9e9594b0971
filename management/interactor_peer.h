// The model-management component "interactor": checks whether a model
// exists, drops chosen models or all models, and lists the stored models.
// Each request configures the component anew, opens its own connection and
// keeps a short reply for the host; the diagnostics of a failed request go
// to the host as an error reply over the interaction channel.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frame/corvane_peer.h"
#include "odbc/diagnostic.h"
#include "qx_host.h"

class CorvaneConnection;

class InteractorPeer : public CorvanePeer {
public:
    explicit InteractorPeer(QXContext* context);
    ~InteractorPeer() override;

    // Clears the settings and scans the parameters again; answers the scan's
    // result unchanged and reports nothing itself.
    unsigned Configure(int* status) override;
    // Execution and SQL generation are not offered: 3.
    unsigned ExecuteStep(QXIterator* iterator, QXProgress* progress, int* status) override;
    unsigned EndExecution(int* status) override;
    unsigned CancelExecution(int* status) override;
    unsigned GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                              int* status) override;

    // Runs "check", "drop", "clean" or "query" (any other text only
    // connects). 0 done, 1 failed with a database diagnostic, or the result
    // of a failing Configure. `argument` and `argumentSize` are not used.
    virtual unsigned RequestExt(const char* request, const void* argument, std::size_t argumentSize,
                                int* status);
    // Copies the last reply, without terminator; 13 when it does not fit.
    // `needed` always receives the reply's length.
    virtual unsigned GetRequestReply(char* buffer, std::size_t size, std::size_t* needed);

    void SetInteractionChannel(InteractionChannel* channel) { interactionChannel = channel; }
    InteractionChannel* GetInteractionChannel() const { return interactionChannel; }

    // The warnings rule of every database step of a request: a failure is
    // thrown, a success with warnings is kept for a later error reply.
    void Examine(const odbc::Diagnostic& diagnostic);

private:
    static unsigned NotSupported() { return 3; }

    void Connect(CorvaneConnection& connection);
    std::string CheckModel(CorvaneConnection& connection, const std::string& model);
    std::string DropModels(CorvaneConnection& connection, const std::vector<std::string>& names);
    std::string DropAllModels(CorvaneConnection& connection);
    std::string QueryModels(CorvaneConnection& connection);
    void SendErrorReply();

    InteractionChannel* interactionChannel = nullptr;
    std::string reply;
    std::vector<odbc::Diagnostic> diagnostics;  // of the current request, in order
};
