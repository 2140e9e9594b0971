// Names of the package tables that store a model.
#pragma once

#include <string>
#include <string_view>

namespace crvsim {

// "CRV_META_<H>_<suffix>", H the model name's bytes in upper-case hexadecimal. SQLite compares
// table names without letter case; hexadecimal keeps the models "m" and "M" apart. The tables
// are the procedure's own; a table that the host reads by the model's plain name is named as the
// host reads it instead.
std::string modelTableName(std::string_view model, std::string_view suffix);

}  // namespace crvsim
