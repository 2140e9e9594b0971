// The input data model of any component (picked by the first byte), with the
// fixed builder or applier parameters: configure, the output data model, the
// SQL generation over the source table.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* name = fuzzing::ComponentName(data[0]);
    fuzzing::Component component;
    component->setParameters(fuzzing::IsApplier(name) ? fuzzing::ApplierParameters()
                                                      : fuzzing::BuilderParameters());
    component->setInputDataModel(fuzzing::Text(data + 1, size - 1));
    if (component->create(name).result == 0) {
        component->configure();
        fuzzing::DrainAnswers(*component);
    }
    return 0;
}
