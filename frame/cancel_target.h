// The connection that a cancel, possibly from another thread, may reach.
//
// A component publishes its connection while its statements may be stopped
// and withdraws it before its clean-up, so that a late cancel finds nothing
// to stop. The lock is held only to publish, to withdraw and around the
// driver's cancel call itself, never across a statement or a host callback:
// a cancel returns at once, also when the host calls it from inside one of
// its own callbacks on the thread that runs the component.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "odbc/odbc.h"

class CancelTarget {
public:
    CancelTarget() = default;
    CancelTarget(const CancelTarget&) = delete;
    CancelTarget& operator=(const CancelTarget&) = delete;

    // From now on a cancel stops what runs on `connection`.
    void Publish(odbc::Connection& connection);
    // From now on a cancel stops nothing; answers what was published (null
    // when nothing was). Waits at most for a driver cancel call under way.
    odbc::Connection* Withdraw();
    // Asks the published connection, if any, to stop the statement it runs.
    void Cancel();

private:
    std::mutex guard;
    odbc::Connection* published = nullptr;
};

// Publishes a connection for as long as it lives.
class CancelPublication {
public:
    CancelPublication(CancelTarget& target, odbc::Connection& connection) : target(target) {
        target.Publish(connection);
    }
    ~CancelPublication() { target.Withdraw(); }
    CancelPublication(const CancelPublication&) = delete;
    CancelPublication& operator=(const CancelPublication&) = delete;

private:
    CancelTarget& target;
};

// No cancel reaches the target's connection while it lives (a clean-up
// statement runs); the connection is published again afterwards when it was
// published before.
class CancelShield {
public:
    explicit CancelShield(CancelTarget& target) : target(target), withdrawn(target.Withdraw()) {}
    ~CancelShield() {
        if (withdrawn != nullptr) {
            target.Publish(*withdrawn);
        }
    }
    CancelShield(const CancelShield&) = delete;
    CancelShield& operator=(const CancelShield&) = delete;

private:
    CancelTarget& target;
    odbc::Connection* withdrawn;
};

// A clean-up collector whose drops no cancel can interrupt: they run under a
// CancelShield.
class ShieldedCollector {
public:
    ShieldedCollector(CancelTarget& target, odbc::Connection& connection,
                      odbc::GarbageCollector::FailureReporter reporter = {})
        : target(target),
          collector(std::make_unique<odbc::GarbageCollector>(connection, std::move(reporter))) {}
    ~ShieldedCollector() {
        const CancelShield shield(target);
        collector.reset();
    }
    ShieldedCollector(const ShieldedCollector&) = delete;
    ShieldedCollector& operator=(const ShieldedCollector&) = delete;

    odbc::GarbageCollector& get() { return *collector; }

private:
    CancelTarget& target;
    std::unique_ptr<odbc::GarbageCollector> collector;
};
