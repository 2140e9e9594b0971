// A component's database connection with what is learnt right after
// connecting: the database kind and, on the Corvane kind, the version of the
// analytics package.
#pragma once

#include <optional>
#include <string>

#include "odbc/odbc.h"

class CorvaneConnection {
public:
    CorvaneConnection() = default;
    CorvaneConnection(const CorvaneConnection&) = delete;
    CorvaneConnection& operator=(const CorvaneConnection&) = delete;

    // Connects, decides the kind and reads the package version on the Corvane
    // kind. Answers the diagnostic of the connect call itself, or the version
    // query's failure when the link failed, timed out or was cancelled during
    // it (the connection is then closed). Every successful connect forgets
    // what an earlier one learnt.
    odbc::Diagnostic Connect(const std::string& dataSource, const std::string& user,
                             const std::string& password, const std::string& attributes);

    // Procedure naming. Each call states its rule where it is built; the
    // name is used with its letter case as written ("glm", "export_pmml").
    //   ByKind         "TELM." on the Lomba kind, "crv.." on the Corvane kind
    //   CorvaneOnBoth  "crv.." on both kinds
    enum class Naming { ByKind, CorvaneOnBoth };
    std::string ProcedureName(const std::string& name, Naming rule) const;
    // A procedure spelt differently by kind (prefix included by the rule
    // ByKind): corvaneName on the Corvane kind, lombaName on the Lomba kind.
    std::string ProcedureName(const std::string& corvaneName, const std::string& lombaName) const;

    // The version gates of the builders.
    //
    // PackageAtLeast: gates that choose newer procedure forms which exist on
    // both kinds (printing against exporting PMML, the K-means "idbased"
    // parameter). The Lomba kind reads no version and counts as 3.0.
    bool PackageAtLeast(double required) const;
    // CorvaneVersionAtLeast: the version blocks of the "statistics" rules;
    // they apply on the Corvane kind only, with a known version.
    bool CorvaneVersionAtLeast(double required) const;

    odbc::Connection connection;
    bool noVersion = false;         // Corvane kind: no version row, or a failed query
    std::optional<double> version;  // Corvane kind: the version as a number
    std::string versionText;        // the version as the database gave it
    // The warning of the version query of the last connect (`warnings` false
    // when it gave none), for the caller to pass on like the connect's own.
    odbc::Diagnostic versionWarning;
    bool isLomba = false;
};

// The number of a version text: the part before the first "." followed by
// "." and the rest with every further "." removed, read as a decimal number
// from the start (0 when none can be read). "3.0.2" gives 3.02.
double NormaliseVersion(const std::string& text);

// "CREATE VIEW|TABLE <name> AS (<select>)", a table on the Lomba kind, created
// " WITH DATA" there.
std::string BuildCreateAsSelectSQL(CorvaneConnection& conn, const std::string& name,
                                   const std::string& select, bool asView);
