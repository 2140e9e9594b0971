// The options document handed over at create, for any component (by the first
// byte); an applier then runs the statements of its SQL generation, which are
// logged when the options ask for it.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* name = fuzzing::ComponentName(data[0]);
    fuzzing::Component component;
    component->setOptions(fuzzing::Text(data + 1, size - 1));
    if (fuzzing::IsApplier(name)) {
        component->setParameters(fuzzing::ApplierParameters());
    }
    if (component->create(name).result == 0) {
        component->configure();
        fuzzing::DrainAnswers(*component);
    }
    return 0;
}
