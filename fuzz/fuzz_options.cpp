// The options document handed over at create, for a builder, an applier and
// the interactor (by the first byte); the applier then runs the statements of
// its SQL generation, which are logged when the options ask for it.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const char* const kNames[] = {"lineregressionbuilder", "lineregressionapplier",
                                         "interactor"};
    const char* name = kNames[data[0] % 3];
    fuzzing::Component component;
    component->setOptions(fuzzing::Text(data + 1, size - 1));
    if (data[0] % 3 == 1) {
        component->setParameters(fuzzing::ApplierParameters());
    }
    if (component->create(name).result == 0) {
        component->configure();
        fuzzing::DrainAnswers(*component);
    }
    return 0;
}
