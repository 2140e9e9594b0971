// The built library as the host sees it: its dynamic symbols and the
// answers of the exports reached through dlopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "testhost/library.h"
#include "testhost/test_component.h"
#include "testhost/test_host.h"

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
    static QXHost host{};  // the library keeps it
    EXPECT_EQ(library.initialise(&host), 0u);
    EXPECT_EQ(library.cleanup(), 0u);
    EXPECT_EQ(library.cleanup(), 0u);
}

// Every component name creates its component without touching the status
// word; a name the library does not offer answers 1 with 240001. The names
// offered so far are those whose classes exist.
TEST(Factory, ComponentNames) {
    const std::set<std::string> offered = {
        "interactor",        "dectreebuilder",    "dectreeapplier",    "naivebayesbuilder",
        "naivebayesapplier", "bayesnetbuilder",   "bayesnetapplier",   "regtreebuilder",
        "regtreeapplier",    "lineregressionbuilder", "lineregressionapplier", "glmbuilder",
        "glmapplier",        "pcabuilder",        "pcaapplier",        "knnbuilder",
        "knnapplier",        "kmeansbuilder",     "kmeansapplier",     "timeseriesbuilder",
        "timeseriesapplier", "twostepbuilder",    "twostepapplier", "divclusterbuilder",
        "divclusterapplier"};
    const char* const names[] = {
        "interactor",
        "dectreebuilder",
        "dectreeapplier",
        "kmeansbuilder",
        "kmeansapplier",
        "twostepbuilder",
        "twostepapplier",
        "naivebayesbuilder",
        "naivebayesapplier",
        "bayesnetbuilder",
        "bayesnetapplier",
        "regtreebuilder",
        "regtreeapplier",
        "lineregressionbuilder",
        "lineregressionapplier",
        "pcabuilder",
        "pcaapplier",
        "knnbuilder",
        "knnapplier",
        "divclusterbuilder",
        "divclusterapplier",
        "glmbuilder",
        "glmapplier",
        "timeseriesbuilder",
        "timeseriesapplier",
    };
    testhost::TestHost host;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        testhost::TestComponent component(host);
        const testhost::Result created = component.create(name);
        if (offered.count(name) != 0) {
            EXPECT_EQ(created.result, 0u);
            EXPECT_FALSE(created.statusTouched());
            EXPECT_TRUE(component.created());
        } else {
            EXPECT_EQ(created.result, 1u);
            EXPECT_EQ(created.status, 240001);
            EXPECT_FALSE(component.creationWroteHandle());
        }
    }
}

// Without a place for the handle nothing is made: 1, no status word, and the
// options document (read by every component's constructor) is never asked for.
TEST(Factory, NullHandlePointerAnswersOne) {
    testhost::TestHost host;
    testhost::TestComponent component(host);
    int status = testhost::kStatusUntouched;
    EXPECT_EQ(testhost::Library::instance().createComponent(
                  component.context(), "lineregressionbuilder", nullptr, &status),
              1u);
    EXPECT_EQ(status, testhost::kStatusUntouched);
    EXPECT_TRUE(component.documentCalls(testhost::Document::Options).empty());
}
