/*
 * Turns a model that already exists in the database into text and hands it to the host through the
 * peer's WriteContainerFile. PrintProcedure, PmmlReadBack and ExportSelectText pick names and SQL
 * text from the connection's flags without touching the database; the three unsigned functions
 * then run that SQL. Rows are gathered in a local string and the container is written only after
 * reading has succeeded, so a failed read leaves no partial container. Failures leave through one
 * of two helpers: ReadBackFailed answers Failed, PmmlFailed answers Ok.
 */
#include "frame/model_readback.h"

#include "frame/builder_base.h"
#include "frame/messages.h"
#include "frame/setting_keys.h"
#include "frame/sql_literals.h"
#include "frame/status.h"

namespace readback {

namespace {

// Shared by WriteModelText and ExportModelPMML, so both write to the same container name;
// FetchModelPMML takes its container name from the caller.
const std::string kModelFile = "modelFile";
const std::string kPmmlColumn = "PMML";

// Doubles each occurrence of `quote` and copies the rest: a"b becomes a""b.
std::string DoubledQuotes(const std::string& text, char quote) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == quote) {
            out += c;
        }
    }
    return out;
}

// The failure of a read-back step that ends the build: 107, then 100.
unsigned ReadBackFailed(CorvaneBuilderPeer& peer, const odbc::Diagnostic& d) {
    peer.CollectError(Msg::ModelReadBackFailed);
    peer.ReportOdbcError(d);
    return Status::Failed;
}

// The failure of the PMML read-back, which never ends the build: 117, 116.
unsigned PmmlFailed(CorvaneBuilderPeer& peer, const odbc::Diagnostic& d) {
    // The warning gets a local status, so the caller's own status is not altered by a read-back
    // that is allowed to fail.
    int ownStatus = 0;
    peer.CollectMsgs(Msg::Warning, Msg::PmmlReadBackFailed, &ownStatus);
    peer.ReportOdbcWarning(d);
    return Status::Ok;
}

}  // namespace

std::string PrintProcedure(const CorvaneConnection& conn, const std::string& oldPackageName) {
    // The Lomba test comes first, so noVersion and the old package name have no effect on that
    // kind.
    if (conn.isLomba) {
        return "TELM.PRINT_MODEL";
    }
    return conn.noVersion ? "crv.." + oldPackageName : std::string("crv..PRINT_MODEL");
}

PmmlProcedure PmmlReadBack(const CorvaneConnection& conn, const std::string& oldPackageName,
                           bool oldTakesTarget) {
    if (conn.isLomba) {
        return {"TELM.PMML_MODEL", "SEQID", false};
    }
    if (conn.noVersion) {
        return {"crv.." + oldPackageName, "PMML_SEQ_ID", oldTakesTarget};
    }
    return {"crv..PMML_MODEL", "SEQID", false};
}

// The two quoting steps must stay in this order, since the second wraps the result of the first.
// For the model a"b'c the inner text is model="a""b'c",type=tavo and the literal becomes
// 'model="a""b''c",type=tavo'.
std::string ExportSelectText(const CorvaneConnection& conn, const std::string& model,
                             bool capitalSelectOnLomba) {
    std::string opening;
    if (conn.isLomba) {
        opening = capitalSelectOnLomba ? "SELECT TELM.EXPORT_PMML(" : "select TELM.EXPORT_PMML(";
    } else {
        opening = "select crv..export_pmml(";
    }
    // The model name's double quotes are doubled inside model="...", then the
    // whole value is a string literal (its single quotes doubled).
    return opening + SqlStringLiteral("model=\"" + DoubledQuotes(model, '"') + "\",type=tavo") +
           ")";
}

odbc::Diagnostic JoinRows(CorvaneBuilderPeer& peer, odbc::Select& select,
                          const std::string& separator, std::string& text) {
    for (;;) {
        odbc::Diagnostic d = select.fetch();
        // A failed fetch and the end of the rows both leave here; the caller tells them apart by
        // d.ok. Warnings are reported only for the ok case, because the caller reports a failing
        // diagnostic itself.
        if (!d.ok || !d.row) {
            if (d.ok && d.warnings) {
                peer.ReportOdbcWarning(d);
            }
            return d;
        }
        if (d.warnings) {
            peer.ReportOdbcWarning(d);
        }
        // The test is on the gathered text, not on a row count. With a line feed as separator, the
        // rows "", "a", "", "b" give "a", two line feeds, "b": the leading empty row vanishes, the
        // inner one stays as an empty line.
        if (!text.empty()) {
            text += separator;
        }
        std::string value;
        d = select.getString(0, value);
        if (d.warnings) {
            peer.ReportOdbcWarning(d);
        }
        // The separator may already have been appended, so after a failure `text` is incomplete
        // and must not be used.
        if (!d.ok) {
            return d;
        }
        text += value;
    }
}

unsigned WriteModelText(CorvaneBuilderPeer& peer, CorvaneConnection& conn, int* status,
                        const std::string& procedure) {
    odbc::StoredProcedureSQLHelper call(procedure);
    call.addParameter("model", conn.connection.quoteNameIdentifier(
                                   peer.GetStringSetting(SettingKeys::tableName)));
    std::string text;
    {
        odbc::Select select(conn.connection, call.getText());
        const odbc::Diagnostic d = JoinRows(peer, select, "\n", text);
        if (!d.ok) {
            return ReadBackFailed(peer, d);
        }
    }
    return peer.WriteContainerFile(status, kModelFile, text);
}

unsigned ExportModelPMML(CorvaneBuilderPeer& peer, CorvaneConnection& conn, int* status,
                         const std::string& selectText, const std::function<unsigned()>& fallback) {
    std::string value;
    {
        odbc::Select select(conn.connection, selectText);
        odbc::Diagnostic d = select.fetch();
        if (!d.ok) {
            // An empty std::function counts as false and would throw if called, so without a
            // fallback the answer is Ok and no container is written.
            return fallback ? fallback() : Status::Ok;
        }
        if (d.warnings) {
            peer.ReportOdbcWarning(d);
        }
        if (d.row) {
            bool isNull = false;
            d = select.getString(0, value, &isNull);
            // A NULL has no failing diagnostic of its own, so one with state 22002 is made up to
            // send it down the same path as a failed read.
            if (!d.ok || isNull) {
                return ReadBackFailed(
                    peer,
                    d.ok ? odbc::Diagnostic::failure("22002", "the exported PMML is NULL") : d);
            }
            if (d.warnings) {
                peer.ReportOdbcWarning(d);
            }
        }
    }
    return peer.WriteContainerFile(status, kModelFile, value);
}

unsigned FetchModelPMML(CorvaneBuilderPeer& peer, CorvaneConnection& conn,
                        odbc::GarbageCollector& collector, int* status,
                        const PmmlProcedure& procedure, const std::string& targetColumn,
                        const std::string& container) {
    odbc::Connection& db = conn.connection;
    const std::string out = db.getUniqueTableName();
    odbc::StoredProcedureSQLHelper call(procedure.name);
    call.addParameter("model",
                      db.quoteNameIdentifier(peer.GetStringSetting(SettingKeys::tableName)));
    if (procedure.passTarget) {
        call.addParameter("target", db.quoteColumnIdentifier(targetColumn));
    }
    call.addParameter("outtable", db.quoteTableIdentifier(out));

    // Registered before the call, so that a table created by a procedure that fails afterwards is
    // still known to the collector.
    collector.addTable(out);
    const odbc::Diagnostic made = db.executeDDL(call.getText());
    if (!made.ok) {
        return PmmlFailed(peer, made);
    }
    if (made.warnings) {
        peer.ReportOdbcWarning(made);
    }

    odbc::SelectSQLHelper pieces(db);
    // SQL promises no row order without an ORDER BY, and pieces joined out of sequence would not
    // form the document again.
    pieces.addColumn(kPmmlColumn, "")
        .addFromTable(out)
        .addOrderByColumn(procedure.sequenceColumn, false);
    std::string text;
    {
        odbc::Select select(db, pieces);
        // The separator is empty because the pieces are parts of one text; anything put between
        // them would end up inside the PMML.
        const odbc::Diagnostic d = JoinRows(peer, select, "", text);
        if (!d.ok) {
            return PmmlFailed(peer, d);
        }
    }
    return peer.WriteContainerFile(status, container, text);
}

}  // namespace readback
