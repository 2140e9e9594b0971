// The built library as the host sees it: its dynamic symbols and the
// answers of the exports reached through dlopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "testhost/library.h"

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::set<std::string> symbols;
    const std::string command = "nm -D --defined-only '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return symbols;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        text.erase(text.find_last_not_of("\r\n") + 1);
        const std::size_t space = text.rfind(' ');
        if (space == std::string::npos || space < 2) {
            continue;
        }
        const char kind = text[space - 1];
        if (kind == 'T' || kind == 'W' || kind == 'D' || kind == 'B' || kind == 'R' ||
            kind == 'V' || kind == 'i' || kind == 'u') {
            symbols.insert(text.substr(space + 1));
        }
    }
    pclose(pipe);
    return symbols;
}

}  // namespace

TEST(ExportList, ExactlyTheEighteenExports) {
    testhost::Library& library = testhost::Library::instance();
    const auto& names = testhost::Library::exportNames();
    ASSERT_EQ(names.size(), 18u);
    for (const std::string& name : names) {
        EXPECT_NE(library.symbol(name), nullptr) << name;
    }
    const std::set<std::string> symbols = DefinedDynamicSymbols(library.path());
    const std::set<std::string> expected(names.begin(), names.end());
    EXPECT_EQ(symbols, expected);
    // Nothing of the implementation is reachable from outside.
    EXPECT_EQ(library.symbol("_ZN11CorvanePeerD2Ev"), nullptr);
}

TEST(ExportList, InitialiseAndCleanup) {
    testhost::Library& library = testhost::Library::instance();
    EXPECT_EQ(library.initialise(nullptr), 2u);
    QXHost host{};
    EXPECT_EQ(library.initialise(&host), 0u);
    EXPECT_EQ(library.cleanup(), 0u);
    EXPECT_EQ(library.cleanup(), 0u);
}
