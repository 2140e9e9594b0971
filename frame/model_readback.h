// Reading a built model back from the database into a host container: the
// printed model text, the PMML export select, and the PMML read-back through
// a table that the package fills. Each builder that hands the host a model
// description calls these from thin members of its own, with the procedure
// names and forms it uses chosen by the helpers below.
#pragma once

#include <functional>
#include <string>

#include "frame/corvane_connection.h"
#include "odbc/odbc.h"

class CorvaneBuilderPeer;

namespace readback {

// The print procedure: "TELM.PRINT_MODEL" on the Lomba kind; on the Corvane
// kind "crv.." + `oldPackageName` when the package has no version row, else
// "crv..PRINT_MODEL".
std::string PrintProcedure(const CorvaneConnection& conn, const std::string& oldPackageName);

// The PMML read-back procedure and the layout of the table it fills.
struct PmmlProcedure {
    std::string name;            // the procedure
    std::string sequenceColumn;  // the column giving the pieces' order
    bool passTarget = false;     // the call takes the target column
};
// "TELM.PMML_MODEL" on the Lomba kind; on the Corvane kind without a version
// row "crv.." + `oldPackageName` (sequence PMML_SEQ_ID, with the target when
// `oldTakesTarget`), else "crv..PMML_MODEL" (sequence SEQID).
PmmlProcedure PmmlReadBack(const CorvaneConnection& conn, const std::string& oldPackageName,
                           bool oldTakesTarget);

// The export select of the model `model`:
//   select crv..export_pmml('model="<model>",type=tavo')
// on the Corvane kind, TELM.EXPORT_PMML on the Lomba kind with "SELECT" in
// capitals when `capitalSelectOnLomba`. Double quotes of the name are doubled
// inside model="...", then every single quote is doubled, so the name can
// neither end the value nor the literal.
std::string ExportSelectText(const CorvaneConnection& conn, const std::string& model,
                             bool capitalSelectOnLomba);

// Reads column 0 of every row of `select` and joins the texts; `separator`
// goes between a text and the next one only once something was gathered (so
// leading empty rows add nothing). Warnings of a fetch or read are reported
// (116). Answers the diagnostic that ended the loop: ok at the end of the
// rows, or the failing fetch or read.
odbc::Diagnostic JoinRows(CorvaneBuilderPeer& peer, odbc::Select& select,
                          const std::string& separator, std::string& text);

// Runs the print procedure `procedure` on the model "tableName" as a query and
// writes its rows joined by line feeds as container "modelFile". 0 or the
// container write's result; 1 after 107 and 100 when the query or a read
// fails.
unsigned WriteModelText(CorvaneBuilderPeer& peer, CorvaneConnection& conn, int* status,
                        const std::string& procedure);

// Runs the export select `selectText` and writes its one value as container
// "modelFile" (empty without a row). When the select fails, `fallback` is run
// instead and its result answered. 1 after 107 and 100 when the value cannot
// be read or is NULL.
unsigned ExportModelPMML(CorvaneBuilderPeer& peer, CorvaneConnection& conn, int* status,
                         const std::string& selectText, const std::function<unsigned()>& fallback);

// Has `procedure` write the PMML of the model "tableName" into a fresh table
// (registered with `collector` just before the call) and writes its pieces in
// sequence order, concatenated, as container `container`. A failing call or
// read is warning 117 and 116 and answers 0 without a container; otherwise 0
// or the container write's result. `targetColumn` is passed (column-quoted)
// only when the procedure takes it.
unsigned FetchModelPMML(CorvaneBuilderPeer& peer, CorvaneConnection& conn,
                        odbc::GarbageCollector& collector, int* status,
                        const PmmlProcedure& procedure, const std::string& targetColumn,
                        const std::string& container);

}  // namespace readback
