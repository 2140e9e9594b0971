#include "frame/input_form.h"

#include "frame/corvane_peer.h"
#include "frame/messages.h"

InputObjectText CreateInputObjectSQL(CorvaneConnection& conn, const std::string& name,
                                     const std::string& select, InputForm form) {
    switch (form) {
        case InputForm::View:
            return {odbc::CreateViewSQLHelper(conn.connection, name, select, false).getText(),
                    true};
        case InputForm::ViewOnCorvane:
            return {BuildCreateAsSelectSQL(conn, name, select, true), !conn.isLomba};
        case InputForm::Table:
        default:
            return {BuildCreateAsSelectSQL(conn, name, select, false), false};
    }
}

std::string DropInputObjectSQL(CorvaneConnection& conn, const std::string& name, bool isView) {
    return (isView ? "DROP VIEW " : "DROP TABLE ") + conn.connection.quoteTableIdentifier(name);
}

void RegisterInputObject(odbc::GarbageCollector& collector, const std::string& name, bool isView) {
    if (isView) {
        collector.addView(name);
    } else {
        collector.addTable(name);
    }
}

bool CheckFieldsBound(CorvanePeer& peer, const std::vector<std::string>& fields,
                      const std::map<std::string, std::string>& bindings) {
    for (const std::string& field : fields) {
        if (bindings.find(field) == bindings.end()) {
            peer.CollectError(Msg::InputFieldMissing, {field});
            return false;
        }
    }
    return true;
}
