// The parameter document of any component (picked by the first byte):
// configure, then every answer that follows from the settings.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzzing::Component component;
    component->setParameters(fuzzing::Text(data + 1, size - 1));
    if (component->create(fuzzing::ComponentName(data[0])).result == 0) {
        component->configure();
        fuzzing::DrainAnswers(*component);
    }
    return 0;
}
