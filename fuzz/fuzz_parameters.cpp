// The parameter document of a builder (first byte even) or an applier (odd):
// configure, then every answer that follows from the settings.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzzing::Component component;
    component->setParameters(fuzzing::Text(data + 1, size - 1));
    if (component->create(data[0] % 2 == 0 ? "lineregressionbuilder" : "lineregressionapplier")
            .result == 0) {
        component->configure();
        fuzzing::DrainAnswers(*component);
    }
    return 0;
}
