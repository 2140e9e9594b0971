// The forms a component's input object takes inside the database, one
// description for the builders' input views and the appliers' scoring input.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "frame/corvane_connection.h"
#include "odbc/odbc.h"

class CorvanePeer;

enum class InputForm {
    View,           // a view on both kinds (appliers, divisive clustering)
    ViewOnCorvane,  // a view on the Corvane kind, a table WITH DATA on Lomba (builders)
    Table,          // a table on both kinds, WITH DATA on Lomba
};

// ViewOnCorvane when the setting "useDeterministicData" is set, else Table.
inline InputForm DeterministicForm(bool useDeterministicData) {
    return useDeterministicData ? InputForm::ViewOnCorvane : InputForm::Table;
}

// The creation text of an input object and whether it made a view.
struct InputObjectText {
    std::string createText;
    bool isView = true;
};

// "CREATE VIEW|TABLE <name> AS (<select>)", " WITH DATA" for a table on the
// Lomba kind, as `form` says.
InputObjectText CreateInputObjectSQL(CorvaneConnection& conn, const std::string& name,
                                     const std::string& select, InputForm form);
// The statement that drops what CreateInputObjectSQL made.
std::string DropInputObjectSQL(CorvaneConnection& conn, const std::string& name, bool isView);
// Registers the object with `collector` as a view or a table.
void RegisterInputObject(odbc::GarbageCollector& collector, const std::string& name, bool isView);

// Every field of `fields` must have a binding (field name -> column of the
// input's SQL); the first that has none is refused with 112 [field], and
// false is answered.
bool CheckFieldsBound(CorvanePeer& peer, const std::vector<std::string>& fields,
                      const std::map<std::string, std::string>& bindings);
