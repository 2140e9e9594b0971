// The input data model of a builder (first byte even) or an applier (odd):
// configure, the output data model, the SQL generation over the source table.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool builder = data[0] % 2 == 0;
    fuzzing::Component component;
    component->setParameters(builder ? fuzzing::BuilderParameters()
                                     : fuzzing::ApplierParameters());
    component->setInputDataModel(fuzzing::Text(data + 1, size - 1));
    if (component->create(builder ? "lineregressionbuilder" : "lineregressionapplier").result ==
        0) {
        component->configure();
        fuzzing::DrainAnswers(*component);
    }
    return 0;
}
