// The model list of a "query" request: one "Metadata" element per stored
// model, its name as text and OWNER, CREATED, STATE, MININGFUNCTION and
// ALGORITHM as attributes, in that order.
#pragma once

#include "management/xml_helper.h"
#include "qxcomserv.h"

class InteractorPeer;
namespace odbc {
class Select;
}

class ModelMetadata : public XmlHelper {
public:
    // An "InteractionReply" document without models.
    explicit ModelMetadata(HostHelper& hostHelper);

    // Adds the select's current row (MODELNAME and the five attributes, as
    // text). Each read's diagnostic goes through the component's warnings
    // rule, so a failing read throws before anything is added.
    void AddModel(InteractorPeer& component, odbc::Select& select);
};
