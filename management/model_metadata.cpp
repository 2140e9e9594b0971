#include "management/model_metadata.h"

#include <array>
#include <string>

#include "management/interactor_peer.h"
#include "odbc/odbc.h"

namespace {

// The attributes of columns 1 to 5 of the model-list select.
const std::array<const char*, 5> kAttributes = {"OWNER", "CREATED", "STATE", "MININGFUNCTION",
                                                "ALGORITHM"};

}  // namespace

ModelMetadata::ModelMetadata(HostHelper& hostHelper)
    : XmlHelper(hostHelper.createNew("InteractionReply")) {}

void ModelMetadata::AddModel(InteractorPeer& component, odbc::Select& select) {
    std::string name;
    component.Examine(select.getString(0, name));
    // Read every column before touching the document, so that a failing
    // read leaves no half-written element behind.
    std::array<std::string, kAttributes.size()> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        component.Examine(select.getString(static_cast<int>(i + 1), values[i]));
    }
    XMLElement element = AddTextElement("Metadata", name);
    for (std::size_t i = 0; i < values.size(); ++i) {
        element.addAttribute(kAttributes[i], values[i]);
    }
}
