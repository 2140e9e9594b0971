// Recognising the statement forms the simulator handles before SQLite sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procedure.h"

namespace crvsim {

// A procedure call: CALL <name>('<parameters>') or, for package functions,
// SELECT <name>('<parameters>').
struct CallText {
    std::string procedure;
    Form form = Form::Call;
    std::vector<Parameter> params;
};

// Nothing when the text is not a call; throws SqlError (42000) for a malformed call.
std::optional<CallText> parseCall(std::string_view sql);

// Splits the content of the call's literal (single quotes already undoubled) into parameters:
// separated by commas outside double-quoted parts, each "<name><relation><value>".
std::vector<Parameter> parseParameterList(std::string_view content);

// "select version from crvm..product" in any letter case and spacing.
bool isVersionQuery(std::string_view sql);
// Any mention of a crvm.. object.
bool mentionsVersionSchema(std::string_view sql);

// CREATE VIEW|TABLE <name> AS (<select>) [WITH DATA]
struct CreateAs {
    bool view = false;
    std::string name;    // as written (quoted or not)
    std::string select;  // the text inside the parentheses
    bool withData = false;
};
std::optional<CreateAs> parseCreateAs(std::string_view sql);

// CREATE TABLE <name> (<column definitions>): the same text with a check added to every column
// declared CHAR(n), VARCHAR(n) or another character type with a length, so that a longer text
// is refused as a real engine refuses it (see lengthCheckName). Nothing for any other text.
std::optional<std::string> addLengthChecks(std::string_view sql);

// The name given to those checks: the prefix, the length, a blank and the column name as
// written. A failed check names it in SQLite's message.
inline constexpr std::string_view lengthCheckPrefix = "crvsim_length ";

// Replaces the ODBC date and time escapes {d '...'}, {t '...'} and {ts '...'} by their literals;
// everything else (also braces inside literals and quoted identifiers) is kept.
std::string translateEscapes(std::string_view sql);

}  // namespace crvsim
