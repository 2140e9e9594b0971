#include "testhost/documents.h"

#include <charconv>
#include <ostream>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testhost {

namespace {

std::string serialise(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw);
    return out.str();
}

pugi::xml_document parse(const std::string& text, const char* what) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        throw std::runtime_error(std::string(what) + " does not parse: " + parsed.description() +
                                 " in: " + text);
    }
    return document;
}

// Every text and CDATA child of an element, joined.
std::string textOf(const pugi::xml_node& element, std::size_t* sections = nullptr) {
    std::string text;
    std::size_t count = 0;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
            ++count;
        }
    }
    if (sections != nullptr) {
        *sections = count;
    }
    return text;
}

void writeSettings(pugi::xml_node parent, const Settings& settings) {
    for (const Settings::Entry& entry : settings.entries()) {
        pugi::xml_node setting = parent.append_child("Setting");
        setting.append_attribute("name") = entry.name.c_str();
        setting.append_attribute("type") = entry.type.c_str();
        if (entry.type == "settings") {
            for (const Settings& child : entry.children) {
                writeSettings(setting, child);
            }
        } else if (entry.type == "settingslist") {
            for (const Settings& child : entry.children) {
                writeSettings(setting.append_child("Item"), child);
            }
        } else if (entry.type == "stringlist" || entry.type == "intlist") {
            for (const std::string& item : entry.items) {
                setting.append_child("Item").text() = item.c_str();
            }
        } else if (!entry.text.empty()) {
            setting.text() = entry.text.c_str();
        }
    }
}

SqlStatement readStatement(const pugi::xml_node& element) {
    SqlStatement statement;
    statement.execute = textOf(element.child("Execute"));
    const pugi::xml_node validate = element.child("Validate");
    statement.hasValidate = bool(validate);
    statement.validate = textOf(validate);
    return statement;
}

}  // namespace

std::string formatDouble(double value) {
    char buffer[64];
    const auto converted = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (converted.ec != std::errc()) {
        throw std::runtime_error("cannot format a double");
    }
    return std::string(buffer, converted.ptr);
}

// --- Settings ---

Settings& Settings::put(Entry entry) {
    for (Entry& existing : values) {
        if (existing.name == entry.name) {
            existing = std::move(entry);
            return *this;
        }
    }
    values.push_back(std::move(entry));
    return *this;
}

Settings& Settings::set(const std::string& name, const std::string& value) {
    return put(Entry{name, "string", value, {}, {}});
}

Settings& Settings::setBool(const std::string& name, bool value) {
    return put(Entry{name, "bool", value ? "true" : "false", {}, {}});
}

Settings& Settings::setInt(const std::string& name, int value) {
    return put(Entry{name, "int", std::to_string(value), {}, {}});
}

Settings& Settings::setInt64(const std::string& name, std::int64_t value) {
    return put(Entry{name, "int64", std::to_string(value), {}, {}});
}

Settings& Settings::setDouble(const std::string& name, double value) {
    return put(Entry{name, "double", formatDouble(value), {}, {}});
}

Settings& Settings::nested(const std::string& name, const Settings& value) {
    return put(Entry{name, "settings", "", {}, {value}});
}

Settings& Settings::list(const std::string& name, const std::vector<std::string>& items) {
    return put(Entry{name, "stringlist", "", items, {}});
}

Settings& Settings::intList(const std::string& name, const std::vector<int>& items) {
    Entry entry{name, "intlist", "", {}, {}};
    for (int item : items) {
        entry.items.push_back(std::to_string(item));
    }
    return put(std::move(entry));
}

Settings& Settings::settingsList(const std::string& name, const std::vector<Settings>& items) {
    return put(Entry{name, "settingslist", "", {}, items});
}

Settings& Settings::typed(const std::string& name, const std::string& type,
                          const std::string& text) {
    return put(Entry{name, type, text, {}, {}});
}

Settings& Settings::remove(const std::string& name) {
    std::erase_if(values, [&](const Entry& entry) { return entry.name == name; });
    return *this;
}

bool Settings::has(const std::string& name) const {
    for (const Entry& entry : values) {
        if (entry.name == name) {
            return true;
        }
    }
    return false;
}

std::string Settings::xml(const std::string& root) const {
    pugi::xml_document document;
    writeSettings(document.append_child(root.c_str()), *this);
    return serialise(document);
}

// --- Data model ---

Field::Field(std::string name, std::string storage, std::string measure, std::string role)
    : name(std::move(name)),
      storageName(std::move(storage)),
      measureName(std::move(measure)),
      roleName(std::move(role)) {}

Field& Field::storage(std::string value) {
    storageName = std::move(value);
    return *this;
}

Field& Field::measure(std::string value) {
    measureName = std::move(value);
    return *this;
}

Field& Field::role(std::string value) {
    roleName = std::move(value);
    return *this;
}

Field& Field::value(std::string value, std::string definePartition) {
    valueList.push_back(Value{std::move(value), std::move(definePartition)});
    withValues = true;
    return *this;
}

Field& Field::values(const std::vector<std::string>& list) {
    for (const std::string& item : list) {
        value(item);
    }
    withValues = true;
    return *this;
}

Field& Field::emptyValues() {
    withValues = true;
    return *this;
}

DataModel& DataModel::field(Field field) {
    list.push_back(std::move(field));
    return *this;
}

DataModel& DataModel::field(const std::string& name, const std::string& storage,
                            const std::string& measure, const std::string& role) {
    return field(Field(name, storage, measure, role));
}

std::string DataModel::xml() const {
    pugi::xml_document document;
    pugi::xml_node fields = document.append_child("DataModel").append_child("Fields");
    fields.append_attribute("count") = static_cast<unsigned long long>(list.size());
    for (const Field& field : list) {
        pugi::xml_node element = fields.append_child("Field");
        element.append_attribute("name") = field.name.c_str();
        element.append_attribute("storage") = field.storageName.c_str();
        if (!field.measureName.empty()) {
            element.append_attribute("measure") = field.measureName.c_str();
        }
        if (!field.roleName.empty()) {
            element.append_attribute("role") = field.roleName.c_str();
        }
        if (field.withValues) {
            pugi::xml_node values = element.append_child("Values");
            for (const Field::Value& value : field.valueList) {
                pugi::xml_node item = values.append_child("Value");
                item.append_attribute("value") = value.value.c_str();
                if (!value.definePartition.empty()) {
                    item.append_attribute("definePartition") = value.definePartition.c_str();
                }
            }
        }
    }
    return serialise(document);
}

DataModel DataModel::parse(const std::string& text) {
    const pugi::xml_document document = testhost::parse(text, "data model");
    DataModel model;
    const pugi::xml_node fields = document.find_node([](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::string(node.name()) == "Fields";
    });
    for (const pugi::xml_node& element : fields.children("Field")) {
        Field field(element.attribute("name").value(), element.attribute("storage").value(),
                    element.attribute("measure").value(), element.attribute("role").value());
        if (const pugi::xml_node values = element.child("Values")) {
            field.emptyValues();
            for (const pugi::xml_node& value : values.children("Value")) {
                field.value(value.attribute("value").value(),
                            value.attribute("definePartition").value());
            }
        }
        model.field(std::move(field));
    }
    return model;
}

// --- SQL generation ---

SqlGeneration& SqlGeneration::properties(std::string datasource, std::string user,
                                         std::string key) {
    withProperties = true;
    datasourceName = std::move(datasource);
    userName = std::move(user);
    passwordKey = std::move(key);
    return *this;
}

SqlGeneration& SqlGeneration::preSql(std::string execute) {
    pre.push_back(std::move(execute));
    return *this;
}

SqlGeneration& SqlGeneration::postSql(std::string execute) {
    post.push_back(std::move(execute));
    return *this;
}

SqlGeneration& SqlGeneration::sql(std::string text) {
    sections = {std::move(text)};
    return *this;
}

SqlGeneration& SqlGeneration::sqlSections(std::vector<std::string> list) {
    sections = std::move(list);
    return *this;
}

SqlGeneration& SqlGeneration::binding(std::string fieldName, std::string unquotedColumnName) {
    bindingList.emplace_back(std::move(fieldName), std::move(unquotedColumnName));
    return *this;
}

SqlGeneration& SqlGeneration::bindings(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        binding(name, name);
    }
    return *this;
}

SqlGeneration& SqlGeneration::tableParameter(std::string name, std::string value) {
    tableParameters.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::string SqlGeneration::xml() const {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("SqlGeneration");
    if (withProperties) {
        pugi::xml_node element = root.append_child("Properties");
        element.append_attribute("datasourceName") = datasourceName.c_str();
        element.append_attribute("userName") = userName.c_str();
        element.append_attribute("passwordKey") = passwordKey.c_str();
    }
    pugi::xml_node statement = root.append_child("Statement");
    for (const std::string& execute : pre) {
        statement.append_child("PreSql").append_child("Execute").text() = execute.c_str();
    }
    pugi::xml_node sql = statement.append_child("Sql");
    for (std::size_t i = 0; i < sections.size(); ++i) {
        sql.append_child(i == 0 ? pugi::node_pcdata : pugi::node_cdata)
            .set_value(sections[i].c_str());
    }
    pugi::xml_node bindingsElement = statement.append_child("Bindings");
    for (const auto& [field, column] : bindingList) {
        pugi::xml_node element = bindingsElement.append_child("Binding");
        element.append_attribute("fieldName") = field.c_str();
        element.append_attribute("unquotedColumnName") = column.c_str();
    }
    if (!tableParameters.empty()) {
        pugi::xml_node parameters = statement.append_child("TableParameters");
        for (const auto& [name, value] : tableParameters) {
            pugi::xml_node element = parameters.append_child("TableParameter");
            element.append_attribute("name") = name.c_str();
            element.append_attribute("value") = value.c_str();
        }
    }
    for (const std::string& execute : post) {
        statement.append_child("PostSql").append_child("Execute").text() = execute.c_str();
    }
    return serialise(document);
}

ParsedSqlGeneration parseSqlGeneration(const std::string& text) {
    const pugi::xml_document document = parse(text, "SQL-generation document");
    ParsedSqlGeneration parsed;
    const pugi::xml_node root = document.document_element();
    parsed.root = root.name();
    parsed.componentExecution = bool(root.child("ComponentExecution"));
    if (const pugi::xml_node properties = root.child("Properties")) {
        parsed.hasProperties = true;
        parsed.datasourceName = properties.attribute("datasourceName").value();
        parsed.userName = properties.attribute("userName").value();
        parsed.passwordKey = properties.attribute("passwordKey").value();
    }
    const pugi::xml_node statement = root.child("Statement");
    parsed.hasStatement = bool(statement);
    for (const pugi::xml_node& child : statement.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::string name = child.name();
        parsed.statementChildren.push_back(name);
        if (name == "PreSql") {
            parsed.preSql.push_back(readStatement(child));
        } else if (name == "PostSql") {
            parsed.postSql.push_back(readStatement(child));
        } else if (name == "Sql") {
            std::size_t sections = 0;
            parsed.sql += textOf(child, &sections);
            parsed.sqlSections += sections;
        } else if (name == "Bindings") {
            for (const pugi::xml_node& binding : child.children("Binding")) {
                parsed.bindings.emplace_back(binding.attribute("fieldName").value(),
                                             binding.attribute("unquotedColumnName").value());
            }
        } else if (name == "TableParameters") {
            for (const pugi::xml_node& parameter : child.children("TableParameter")) {
                parsed.tableParameters.emplace_back(parameter.attribute("name").value(),
                                                    parameter.attribute("value").value());
            }
        }
    }
    return parsed;
}

// --- Messages ---

int typeOfSeverity(const std::string& severity) {
    if (severity == "error") {
        return 3;
    }
    if (severity == "warning") {
        return 2;
    }
    if (severity == "information") {
        return 1;
    }
    return 0;
}

const char* severityOfType(int type) {
    switch (type) {
        case 3:
            return "error";
        case 2:
            return "warning";
        case 1:
            return "information";
        default:
            return "unknown";
    }
}

std::vector<Message> parseMessages(const std::string& text) {
    const pugi::xml_document document = parse(text, "status-detail document");
    const pugi::xml_node root = document.document_element();
    if (std::string(root.name()) != "StatusDetail") {
        throw std::runtime_error("status-detail document with root <" + std::string(root.name()) +
                                 ">: " + text);
    }
    std::vector<Message> messages;
    for (const pugi::xml_node& element : root.children()) {
        if (element.type() != pugi::node_element) {
            continue;
        }
        if (std::string(element.name()) != "Diagnostic") {
            throw std::runtime_error("unexpected <" + std::string(element.name()) +
                                     "> in a status-detail document: " + text);
        }
        Message message;
        const std::string code = element.attribute("code").value();
        const auto converted =
            std::from_chars(code.data(), code.data() + code.size(), message.code);
        if (code.empty() || converted.ec != std::errc() ||
            converted.ptr != code.data() + code.size()) {
            throw std::runtime_error("diagnostic code \"" + code + "\" is not an integer: " + text);
        }
        message.severity = element.attribute("severity").value();
        message.type = typeOfSeverity(message.severity);
        for (const pugi::xml_node& parameter : element.children("Parameter")) {
            message.parameters.push_back(textOf(parameter));
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

// --- Message helpers (common.h) ---

Message Message::error(int code, std::vector<std::string> parameters) {
    return Message{3, "error", code, std::move(parameters)};
}

Message Message::warning(int code, std::vector<std::string> parameters) {
    return Message{2, "warning", code, std::move(parameters)};
}

Message Message::information(int code, std::vector<std::string> parameters) {
    return Message{1, "information", code, std::move(parameters)};
}

std::string describe(const Message& message) {
    std::string text = severityOfType(message.type);
    text += " " + std::to_string(message.code) + " [";
    for (std::size_t i = 0; i < message.parameters.size(); ++i) {
        text += (i == 0 ? "\"" : ", \"") + message.parameters[i] + "\"";
    }
    return text + "]";
}

std::string describe(const std::vector<Message>& messages) {
    std::string text;
    for (const Message& message : messages) {
        text += (text.empty() ? "" : "; ") + describe(message);
    }
    return text.empty() ? "(no messages)" : text;
}

std::ostream& operator<<(std::ostream& out, const Message& message) {
    return out << describe(message);
}

}  // namespace testhost
