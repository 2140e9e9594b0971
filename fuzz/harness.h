// Shared set-up of the fuzz targets: one test host and one simulator DSN per
// process, with a stored linear-regression model and a source table, so that
// the documents the fuzzer writes can reach the database steps that follow
// them. The fixed documents below point at that DSN; the seed corpus does too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "testhost/test_component.h"
#include "testhost/test_host.h"

namespace fuzzing {

constexpr const char* kDsn = "FUZZSIM";
constexpr const char* kUser = "fuzzer";
constexpr const char* kPassword = "fz-pw";
constexpr const char* kPasswordKey = "pw-key";
constexpr const char* kModel = "fz_model";

// A component name by a fuzzed byte (modulo the number of names), over every name the library
// offers: 0, 1 and 2 are the linear-regression builder and applier and the interactor, so the
// seeds that start with the characters '2', '3' and '4' pick those.
const char* ComponentName(std::uint8_t pick);
// A name ending in "applier".
bool IsApplier(const std::string& name);

// The process's host; made (with the DSN and its model) on first use.
testhost::TestHost& Host();

// A component of this host with the password of kPasswordKey, the fixed
// documents set and the records of the source table.
struct Component {
    Component();
    testhost::TestComponent& operator*() { return component; }
    testhost::TestComponent* operator->() { return &component; }
    testhost::TestComponent component;
};

// Valid documents over the DSN: the builder's and the applier's parameters,
// the input data model, the input SQL-generation document.
std::string BuilderParameters();
std::string ApplierParameters();
std::string InputDataModel();
std::string InputSqlGeneration();

// Every answer a component can give after configure, read the host's way,
// so that whatever the document left behind is also serialised.
void DrainAnswers(testhost::TestComponent& component);

inline std::string Text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
