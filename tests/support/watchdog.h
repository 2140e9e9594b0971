// A deadline for code that might hang (a deadlock): the body runs on a thread
// of its own, and when it has not ended by the deadline the test program ends
// with a message instead of waiting for the test runner's time-out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace testsupport {

inline void RunWithin(std::chrono::seconds limit, const std::function<void()>& body) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the code under test did not end within %lld s (a deadlock?)\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(2);
    }
    runner.join();
    done.get();
}

}  // namespace testsupport
