#include "frame/corvane_connection.h"

#include <sstream>

namespace {
const char* const kVersionQuery = "select version from crvm..product";
// The package version assumed on the Lomba kind, which reports none.
constexpr double kLombaPackageVersion = 3.0;

// A failure that says nothing about the package: the link failed (class
// 08), the query timed out, or it was cancelled.
bool LinkFailure(const odbc::Diagnostic& d) {
    return d.state.rfind("08", 0) == 0 || d.state == "HYT00" || d.state == "HYT01" ||
           d.state == "HY008";
}
}  // namespace

double NormaliseVersion(const std::string& text) {
    std::string normalised = text;
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos) {
        std::string rest = text.substr(dot + 1);
        std::erase(rest, '.');
        normalised = text.substr(0, dot) + "." + rest;
    }
    std::istringstream stream(normalised);
    stream.imbue(std::locale::classic());
    double number = 0.0;
    if (!(stream >> number)) {
        return 0.0;
    }
    return number;
}

odbc::Diagnostic CorvaneConnection::Connect(const std::string& dataSource, const std::string& user,
                                            const std::string& password,
                                            const std::string& attributes) {
    odbc::Diagnostic result = connection.connect(dataSource, user, password, attributes);
    if (!result.ok) {
        return result;
    }
    noVersion = false;
    version.reset();
    versionText.clear();
    versionWarning = odbc::Diagnostic::success();
    isLomba = connection.checkLomba();
    if (isLomba) {
        return result;
    }
    std::string text;
    bool isNull = false;
    odbc::Diagnostic fetched;
    odbc::Diagnostic read;
    {
        odbc::Select select(connection, kVersionQuery);
        fetched = select.fetch();
        if (fetched.ok && fetched.row) {
            read = select.getString(0, text, &isNull);
        }
    }
    if (!fetched.ok && LinkFailure(fetched)) {
        // Taking this for the old package would call the procedures with the
        // wrong parameters; the connect fails with the real reason instead.
        connection.disconnect();
        return fetched;
    }
    if (fetched.ok && fetched.warnings) {
        versionWarning = fetched;
    }
    if (!fetched.ok || !fetched.row) {
        noVersion = true;
        return result;
    }
    if (!read.ok && LinkFailure(read)) {
        // The same for the read of the version text (a cancel can land there).
        connection.disconnect();
        return read;
    }
    if (!read.ok || isNull) {
        return result;
    }
    versionText = text;
    version = NormaliseVersion(text);
    return result;
}

std::string CorvaneConnection::ProcedureName(const std::string& name, Naming rule) const {
    return (rule == Naming::ByKind && isLomba ? "TELM." : "crv..") + name;
}

std::string CorvaneConnection::ProcedureName(const std::string& corvaneName,
                                             const std::string& lombaName) const {
    return isLomba ? "TELM." + lombaName : "crv.." + corvaneName;
}

bool CorvaneConnection::PackageAtLeast(double required) const {
    if (isLomba) {
        return kLombaPackageVersion >= required;
    }
    return version.has_value() && *version >= required;
}

bool CorvaneConnection::CorvaneVersionAtLeast(double required) const {
    return !isLomba && version.has_value() && *version >= required;
}

std::string BuildCreateAsSelectSQL(CorvaneConnection& conn, const std::string& name,
                                   const std::string& select, bool asView) {
    std::string sql = asView && !conn.isLomba ? "CREATE VIEW " : "CREATE TABLE ";
    sql += conn.connection.quoteTableIdentifier(name) + " AS (" + select + ")";
    if (conn.isLomba) {
        sql += " WITH DATA";
    }
    return sql;
}
