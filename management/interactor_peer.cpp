// Placeholder until the model-management requests are built: the component
// exists for the exports but is not offered by the factory yet.
#include "management/interactor_peer.h"

#include "frame/library.h"

InteractorPeer::InteractorPeer(QXContext* context) : CorvanePeer(context, Library::Host()) {}
InteractorPeer::~InteractorPeer() = default;
unsigned InteractorPeer::Configure(int* status) {
    settings.Clear();
    return ScanParameters(status);
}
unsigned InteractorPeer::ExecuteStep(QXIterator*, QXProgress*, int*) {
    return NotSupported();
}
unsigned InteractorPeer::EndExecution(int*) {
    return NotSupported();
}
unsigned InteractorPeer::CancelExecution(int*) {
    return NotSupported();
}
unsigned InteractorPeer::GetSQLGeneration(char*, std::size_t, std::size_t*, int*) {
    return NotSupported();
}
unsigned InteractorPeer::RequestExt(const char*, const void*, std::size_t, int*) {
    return NotSupported();
}
unsigned InteractorPeer::GetRequestReply(char*, std::size_t, std::size_t*) {
    return NotSupported();
}
