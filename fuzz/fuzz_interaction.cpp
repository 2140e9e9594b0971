// An interaction request of the interactor: the request text up to the first
// newline, the parameter document after it; the reply is read back.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzzing::Text(data, size);
    const std::size_t newline = input.find('\n');
    const std::string request = input.substr(0, newline);
    fuzzing::Component component;
    component->setParameters(newline == std::string::npos ? std::string()
                                                          : input.substr(newline + 1));
    if (component->create("interactor").result == 0 && component->beginInteraction() == 0) {
        component->request(request);
        component->getRequestReply();
        component->endInteraction();
    }
    return 0;
}
