/*
 * Turns a list of diagnostics into reply elements, kept in list order; an empty list leaves just
 * the root.
 */
#include "management/odbc_diagnostic.h"

#include <cstdint>

OdbcDiagnostic::OdbcDiagnostic(HostHelper& hostHelper,
                               const std::vector<odbc::Diagnostic>& diagnostics)
    : XmlHelper(hostHelper.createNew("InteractionReply")) {
    XMLElement root = document.getRootElement();
    for (const odbc::Diagnostic& diagnostic : diagnostics) {
        XMLElement element = root.addElement("OdbcMsg");
        element.addText(diagnostic.message);
        // Inverse of ok: a diagnostic with ok true is written as fatal "false".
        element.addAttribute("fatal", diagnostic.ok ? "false" : "true");
        element.addAttribute("code", static_cast<std::int64_t>(diagnostic.native));
        element.addAttribute("state", diagnostic.state);
    }
}
