// Waiting in a test for a statement that another thread sends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/simenv.h"

namespace testsupport {

// Waits until a statement holding `part` reached the database (at most 20 s)
// and answers its text.
inline std::string AwaitStatement(sim::SimControl& control, const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& text : control.statements()) {
            if (text.find(part) != std::string::npos) {
                return text;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no statement with " << part;
    return "";
}

}  // namespace testsupport
