// Builders and readers of the documents exchanged with the components:
// parameter (settings) documents, input data models, SQL-generation
// documents, and the message and status-detail documents they answer with.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testhost/common.h"

namespace testhost {

// A parameter document built from C++:
//   Settings().set("tableName", "m1").setBool("replaceExisting", true)
//       .nested("DBDescriptor", Settings().set("datasourceName", "dsn"))
//       .list("InputFieldList", {"A", "B"}).xml()
// Setting a name again replaces its earlier value in place.
class Settings {
public:
    Settings& set(const std::string& name, const std::string& value);
    Settings& set(const std::string& name, const char* value) {
        return set(name, std::string(value));
    }
    Settings& setBool(const std::string& name, bool value);
    Settings& setInt(const std::string& name, int value);
    Settings& setInt64(const std::string& name, std::int64_t value);
    Settings& setDouble(const std::string& name, double value);
    Settings& nested(const std::string& name, const Settings& value);
    Settings& list(const std::string& name, const std::vector<std::string>& items);
    Settings& intList(const std::string& name, const std::vector<int>& items);
    Settings& settingsList(const std::string& name, const std::vector<Settings>& items);
    // A setting with any type name and text, e.g. to feed a malformed one.
    Settings& typed(const std::string& name, const std::string& type, const std::string& text);
    Settings& remove(const std::string& name);
    bool has(const std::string& name) const;

    // The document, with root element `root`.
    std::string xml(const std::string& root = "Parameters") const;

    struct Entry {
        std::string name;
        std::string type;
        std::string text;                // scalar value
        std::vector<std::string> items;  // stringlist, intlist
        std::vector<Settings> children;  // settings (one), settingslist (each item)
    };
    const std::vector<Entry>& entries() const { return values; }

private:
    Settings& put(Entry entry);
    std::vector<Entry> values;
};

// Text of a double as the settings and data-model documents carry it
// (shortest form that reads back to the same value).
std::string formatDouble(double value);

// One field of a data model.
class Field {
public:
    explicit Field(std::string name, std::string storage = "string", std::string measure = "",
                   std::string role = "");
    Field& storage(std::string value);
    Field& measure(std::string value);
    Field& role(std::string value);
    // Adds a "Value" element (with "definePartition" when not empty).
    Field& value(std::string value, std::string definePartition = "");
    Field& values(const std::vector<std::string>& list);
    // Writes an empty "Values" element when no value was added.
    Field& emptyValues();

    struct Value {
        std::string value;
        std::string definePartition;
    };
    std::string name;
    std::string storageName;
    std::string measureName;
    std::string roleName;
    std::vector<Value> valueList;
    bool withValues = false;
};

// A data-model document:
//   <DataModel><Fields count="n"><Field name storage measure role>
//     <Values><Value value definePartition/></Values></Field></Fields></DataModel>
class DataModel {
public:
    DataModel& field(Field field);
    DataModel& field(const std::string& name, const std::string& storage,
                     const std::string& measure = "", const std::string& role = "");
    std::string xml() const;
    const std::vector<Field>& fields() const& { return list; }
    // A temporary model hands its fields over, so that
    // `for (auto& f : DataModel::parse(text).fields())` is safe.
    std::vector<Field> fields() && { return std::move(list); }

    // Reads the fields of a data-model document (for example an applier's
    // output data model). Throws std::runtime_error when it does not parse.
    static DataModel parse(const std::string& text);

private:
    std::vector<Field> list;
};

// A statement pair of a PreSql or PostSql element.
struct SqlStatement {
    std::string execute;
    std::string validate;  // empty when the element has no "Validate"
    bool hasValidate = false;
};

// An input SQL-generation document:
//   <SqlGeneration><Properties datasourceName userName passwordKey/>
//     <Statement><PreSql><Execute>..</Execute></PreSql><Sql>SELECT ..</Sql>
//       <Bindings><Binding fieldName unquotedColumnName/></Bindings>
//       <TableParameters><TableParameter name value/></TableParameters>
//       <PostSql><Execute>..</Execute></PostSql></Statement></SqlGeneration>
class SqlGeneration {
public:
    SqlGeneration& properties(std::string datasourceName, std::string userName,
                              std::string passwordKey);
    SqlGeneration& preSql(std::string execute);
    SqlGeneration& postSql(std::string execute);
    SqlGeneration& sql(std::string text);
    // The SELECT split over several text sections (the later ones as CDATA).
    SqlGeneration& sqlSections(std::vector<std::string> sections);
    SqlGeneration& binding(std::string fieldName, std::string unquotedColumnName);
    // One binding per name, field and column named alike.
    SqlGeneration& bindings(const std::vector<std::string>& names);
    SqlGeneration& tableParameter(std::string name, std::string value);
    std::string xml() const;

private:
    bool withProperties = false;
    std::string datasourceName, userName, passwordKey;
    std::vector<std::string> pre, post, sections;
    std::vector<std::pair<std::string, std::string>> bindingList, tableParameters;
};

// An SQL-generation document as read back (a component's answer).
struct ParsedSqlGeneration {
    std::string root;
    bool componentExecution = false;  // a "ComponentExecution" child of the root
    bool hasProperties = false;
    std::string datasourceName, userName, passwordKey;
    bool hasStatement = false;
    std::vector<SqlStatement> preSql;  // in document order
    std::string sql;                   // every text section of "Sql", joined
    std::size_t sqlSections = 0;
    std::vector<std::pair<std::string, std::string>> bindings;         // field, column
    std::vector<std::pair<std::string, std::string>> tableParameters;  // name, value
    std::vector<SqlStatement> postSql;                                 // in document order
    // Names of the child elements of "Statement", in order.
    std::vector<std::string> statementChildren;
};
// Throws std::runtime_error when the text does not parse.
ParsedSqlGeneration parseSqlGeneration(const std::string& text);

// The messages of a getMessages answer or of one live status detail: root
// "StatusDetail", one "Diagnostic" (attributes "code", "severity") per
// message with its "Parameter" children in order. Throws std::runtime_error
// when the text does not have that layout.
std::vector<Message> parseMessages(const std::string& text);
inline std::vector<Message> parseStatusDetail(const std::string& text) {
    return parseMessages(text);
}

// The message type of a severity text (3, 2, 1; 0 for anything else).
int typeOfSeverity(const std::string& severity);
const char* severityOfType(int type);

}  // namespace testhost
