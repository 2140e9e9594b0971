// The model-management component: checks, drops, cleans and lists the models
// stored in the database.
#pragma once

#include <string>
#include <vector>

#include "frame/corvane_peer.h"
#include "odbc/diagnostic.h"

class CorvaneConnection;

class InteractorPeer : public CorvanePeer {
public:
    explicit InteractorPeer(QXContext* context);
    ~InteractorPeer() override;

    unsigned Configure(int* status) override;
    unsigned ExecuteStep(QXIterator* iterator, QXProgress* progress, int* status) override;
    unsigned EndExecution(int* status) override;
    unsigned CancelExecution(int* status) override;
    unsigned GetSQLGeneration(char* buffer, std::size_t size, std::size_t* needed,
                              int* status) override;
    virtual unsigned RequestExt(const char* request, const void* argument, std::size_t argumentSize,
                                int* status);
    virtual unsigned GetRequestReply(char* buffer, std::size_t size, std::size_t* needed);

    void SetInteractionChannel(InteractionChannel* channel) { interactionChannel = channel; }
    InteractionChannel* GetInteractionChannel() const { return interactionChannel; }

private:
    static unsigned NotSupported() { return 3; }

    InteractionChannel* interactionChannel = nullptr;
    std::string reply;
    std::vector<odbc::Diagnostic> diagnostics;
};
