// The input SQL-generation document, handed to a builder and then to an
// applier whose data are not moved, so the document's own statements and
// connection data are the ones used.
#include "harness.h"

#include "testhost/documents.h"

namespace {

void Run(const char* name, std::string parameters, const std::string& document) {
    fuzzing::Component component;
    component->setParameters(parameters);
    component->setInputSqlGeneration(document);
    if (component->create(name).result == 0 && component->configure().result == 0) {
        fuzzing::DrainAnswers(*component);
    }
}

// The fixed parameters with the data left where they are.
std::string NotMoved(std::string parameters) {
    const std::string moved =
        "<Setting name=\"moveDatatoConnection\" type=\"bool\">true</Setting>";
    const std::size_t at = parameters.find(moved);
    if (at != std::string::npos) {
        parameters.replace(at, moved.size(),
                           "<Setting name=\"moveDatatoConnection\" type=\"bool\">false</Setting>");
    }
    return parameters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document = fuzzing::Text(data, size);
    Run("lineregressionbuilder", fuzzing::BuilderParameters(), document);
    Run("lineregressionapplier", NotMoved(fuzzing::ApplierParameters()), document);
    return 0;
}
