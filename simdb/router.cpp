/*
 * Keeps the process-wide list of procedure definitions and runs one call against it. runProcedure
 * picks a definition by name, kind, form and package version and copies it out under the
 * registry's lock, then checks the parameters and runs it with a Context, which collects the
 * result and the warnings. The run sits in a transaction or savepoint of its own, kept on success
 * and otherwise closed by endFailed. Refused calls reach the caller as SqlError with state 42000.
 */
#include "router.h"

#include <mutex>
#include <set>

#include "sqlite_util.h"

namespace crvsim {

namespace {

// The mutex guards defs. Pointers into the vector hold only while it is locked, as a push_back may
// move the elements.
struct Registry {
    std::mutex mutex;
    std::vector<ProcedureDef> defs;
};

Registry& registry() {
    // Built on first use, so a registration made during static initialization finds a ready
    // registry whatever the order of the translation units.
    static Registry r;
    return r;
}

// What a running procedure sees of its connection and call. It keeps references to both, so they
// must outlive it, as they do in runProcedure, where it is a local variable.
class Context : public ProcedureContext {
public:
    Context(const ConnectionFacts& facts, const CallText& call)
        : facts_(facts), call_(call), params_(call.params) {}

    sqlite3* db() override { return facts_.db; }
    Kind kind() const override { return facts_.kind; }
    const PackageVersion& version() const override { return facts_.version; }
    const std::string& user() const override { return facts_.user; }
    const std::string& procedureName() const override { return call_.procedure; }
    const Parameters& params() const override { return params_; }
    void warn(const std::string& state, const std::string& message, std::int32_t native) override {
        outcome.warnings.push_back({state, native, message});
    }
    // A second call replaces the first result, while warnings add up in the order given.
    void setResult(ResultSet result) override { outcome.result = std::move(result); }

    ProcedureOutcome outcome;

private:
    const ConnectionFacts& facts_;
    const CallText& call_;
    Parameters params_;
};

[[noreturn]] void refuse(const std::string& message) {
    throw SqlError("42000", message);
}

bool hasPrefix(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Narrows the candidates by kind, then form, then version, so the message names the first test
// that left none. The result points into the registry, so the caller must hold its lock until the
// definition is copied.
const ProcedureDef& choose(const std::vector<const ProcedureDef*>& named,
                           const ConnectionFacts& facts, const CallText& call) {
    std::vector<const ProcedureDef*> ofKind;
    for (const auto* d : named)
        for (const auto& n : d->names)
            if (n.name == call.procedure && contains(n.kinds, facts.kind)) {
                ofKind.push_back(d);
                // One matching name is enough; going on could list the same definition twice.
                break;
            }
    if (ofKind.empty())
        refuse("procedure " + call.procedure + " is not available on the " + kindName(facts.kind) +
               " kind");
    std::vector<const ProcedureDef*> ofForm;
    for (const auto* d : ofKind)
        if (d->form == call.form)
            ofForm.push_back(d);
    if (ofForm.empty())
        refuse(call.form == Form::Call ? call.procedure + " is a function, not a procedure"
                                       : call.procedure + " is a procedure, not a function");
    // The first accepting definition in registration order wins; one without an accepts function
    // fits every version.
    for (const auto* d : ofForm)
        if (!d->accepts || d->accepts(facts.kind, facts.version))
            return *d;
    refuse("procedure " + call.procedure + " is not available in package version " +
           describeVersion(facts.version));
}

void checkParameters(const ProcedureDef& def, const CallText& call) {
    std::set<std::string> seen;
    for (const auto& p : call.params) {
        // insert reports false for a name already seen, so a=1,a=2 is refused even where any
        // parameter name is allowed.
        if (!seen.insert(p.name).second)
            refuse("duplicate parameter '" + p.name + "' in the call of " + call.procedure);
        if (def.anyParameters)
            continue;
        bool known = false;
        for (const auto& declared : def.parameters)
            known = known || declared.name == p.name;
        if (!known)
            refuse("unknown parameter '" + p.name + "' for " + call.procedure);
    }
    // Runs for definitions with anyParameters too: free names do not waive the required ones.
    for (const auto& declared : def.parameters)
        if (declared.need == Need::Required && !seen.count(declared.name))
            refuse("missing parameter '" + declared.name + "' for " + call.procedure);
}

// Runs one statement of an undo; a cancel that arrives meanwhile is
// forgotten and the statement tried again, so the undo always completes.
int runUndoStatement(const ConnectionFacts& facts, const char* sql) {
    // Starting from the interrupted code makes the loop run at least once; any other result ends
    // it.
    int rc = SQLITE_INTERRUPT;
    for (int attempt = 0; attempt < 100 && rc == SQLITE_INTERRUPT; ++attempt) {
        if (facts.interrupt)
            facts.interrupt->store(false);
        rc = sqlite3_exec(facts.db, sql, nullptr, nullptr, nullptr);
    }
    return rc;
}

// Ends a failed procedure, leaving no transaction of its own open: undoes what it did, or keeps
// it when the control switch asks for partial output.
void endFailed(const ConnectionFacts& facts, bool own) {
    if (own) {
        // An interrupted write may already have ended the transaction.
        if (sqlite3_get_autocommit(facts.db))
            return;
        // A commit that fails goes on to the rollback, so the transaction is not left open by it.
        if (facts.keepPartial && runUndoStatement(facts, "COMMIT") == SQLITE_OK)
            return;
        runUndoStatement(facts, "ROLLBACK");
        return;
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint in place, so the RELEASE below is
    // needed whether the changes are kept or not. If it fails, for instance because the whole
    // transaction is already gone, the release is skipped.
    if (!facts.keepPartial && runUndoStatement(facts, "ROLLBACK TO crv_procedure") != SQLITE_OK)
        return;
    runUndoStatement(facts, "RELEASE crv_procedure");
}

}  // namespace

std::string describeVersion(const PackageVersion& v) {
    switch (v.form) {
        case VersionForm::Text:
            return v.text;
        case VersionForm::Null:
            return "NULL";
        case VersionForm::NoRow:
        case VersionForm::NoTable:
            return "(none)";
    }
    return "(none)";
}

ProcedureOutcome runProcedure(const ConnectionFacts& facts, const CallText& call) {
    // A copy, so the procedure runs without the registry lock and a registration made meanwhile
    // cannot pull the definition away.
    ProcedureDef def;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        std::vector<const ProcedureDef*> named;
        for (const auto& d : r.defs)
            for (const auto& n : d.names)
                if (n.name == call.procedure) {
                    named.push_back(&d);
                    break;
                }
        if (named.empty()) {
            if (facts.kind == Kind::Corvane && (hasPrefix(call.procedure, "TELM.")))
                refuse("procedure " + call.procedure + " does not exist on the Corvane kind");
            refuse("unknown procedure " + call.procedure);
        }
        def = choose(named, facts, call);
    }
    checkParameters(def, call);

    Context ctx(facts, call);
    // Taking the write lock first lets calls on several connections of one data file wait for
    // each other; a read before the first write would fail at once instead ("database is
    // locked"), since the lock of a read transaction cannot be raised while another writes.
    const bool own = sqlite3_get_autocommit(facts.db) != 0;
    try {
        // BEGIN fails inside an open transaction, so there a savepoint marks the point to return
        // to.
        exec(facts.db, own ? "BEGIN IMMEDIATE" : "SAVEPOINT crv_procedure");
    } catch (const SqlError&) {
        // With the cancel flag set, whatever error came back is reported as a cancel. Nothing has
        // been opened yet, so there is nothing to undo.
        if (facts.interrupt && facts.interrupt->load())
            throw SqlError("HY008", "operation cancelled");
        throw;
    }
    try {
        def.run(ctx);
        // This hook and the commit stand inside the try as well, so an error from either is undone
        // like one from the procedure itself.
        if (facts.afterRun)
            facts.afterRun();
        exec(facts.db, own ? "COMMIT" : "RELEASE crv_procedure");
    } catch (const SqlError&) {
        endFailed(facts, own);
        throw;
    } catch (const std::exception& e) {
        endFailed(facts, own);
        throw SqlError("HY000", "procedure " + call.procedure + " failed: " + e.what());
    }
    // A member is not moved implicitly on return; without std::move the result would be copied.
    return std::move(ctx.outcome);
}

}  // namespace crvsim

// Stores a copy, so the caller need not keep its definition; a null pointer is ignored.
extern "C" void crvsim_register_procedure(const crvsim::ProcedureDef* def) {
    if (!def)
        return;
    auto& r = crvsim::registry();
    std::lock_guard lock(r.mutex);
    r.defs.push_back(*def);
}
