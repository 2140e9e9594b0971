/*
 * Holds a pointer to one connection under a mutex and passes a cancel on to it.
 */
#include "frame/cancel_target.h"

void CancelTarget::Publish(odbc::Connection& connection) {
    std::lock_guard<std::mutex> lock(guard);
    published = &connection;
}

odbc::Connection* CancelTarget::Withdraw() {
    std::lock_guard<std::mutex> lock(guard);
    odbc::Connection* withdrawn = published;
    published = nullptr;
    return withdrawn;
}

void CancelTarget::Cancel() {
    // Held through the driver call, so once Withdraw returns no cancel still uses the pointer.
    std::lock_guard<std::mutex> lock(guard);
    if (published != nullptr && published->isExecutionInProgress()) {
        // The stopped call answers its own failure; nothing to report here.
        (void)published->cancelCurrentExecution();
    }
}
