// The error reply of a failed request: one "OdbcMsg" per diagnostic.
#pragma once

#include <vector>

#include "management/xml_helper.h"
#include "odbc/diagnostic.h"
#include "qxcomserv.h"

class OdbcDiagnostic : public XmlHelper {
public:
    // Builds the whole reply: root "InteractionReply", then for each
    // diagnostic in order an "OdbcMsg" with its message as text and the
    // attributes "fatal", "code" (the native code, sign kept) and "state".
    OdbcDiagnostic(HostHelper& hostHelper, const std::vector<odbc::Diagnostic>& diagnostics);
};
