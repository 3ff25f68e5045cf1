// The layer check that scripts/test runs: an include that climbs is named and fails the run.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/process.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a fresh tree of small source files under the folder named by BRELVIK_ROOT, creating each
// file's parent folders, and returns its root. The environment variable must be set when the test
// runs.
fs::path tree(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path root = fs::path(std::getenv("BRELVIK_ROOT")) / "layers" / name;
    fs::remove_all(root);
    for (const auto& [file, text] : files) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    }
    return root;
}

// Runs the layers bash script from the BRELVIK_SCRIPTS folder against one tree and returns its
// exit status and combined output.
testing::ProcessResult check(const fs::path& app) {
    return testing::run_program("/bin/bash", {std::string(BRELVIK_SCRIPTS) + "/layers", app.string()});
}

TEST(Layers, AnIncludeThatClimbsIsNamedAndFails) {
    // Expected locations count lines from 1 within each file. The include in core/text.cpp has
    // spaces before and after the #, so the check has to see past that whitespace.
    fs::path bad = tree("bad", {{"frame/serve.cpp", "#include \"core/text.hpp\"\n#include \"account/ledger.hpp\"\n"},
                                {"present/shell.cpp", "#include \"frame/page_cache.hpp\"\n"},
                                {"core/text.cpp", "  #  include \"feeds/fxrates.hpp\"\n"},
                                {"feeds/fetch.cpp", "#include \"account/ledger.hpp\"\n"},
                                {"account/reader.cpp", "#include \"feeds/fxrates.hpp\"\n#include \"tax/accountdb.hpp\"\n"},
                                {"journal/journal.cpp", "#include \"core/text.hpp\"\n"},
                                {"tax/pack.cpp", "#include \"account/ledger.hpp\"\n#include \"pages/pages.hpp\"\n"}});
    auto run = check(bad);
    // Exit status 1 is how the script reports that at least one include climbs.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("frame/serve.cpp:2:#include \"account/ledger.hpp\""));
    // For the spaced include only the file and line are asserted, not how the script echoes the
    // line.
    EXPECT_THAT(run.output, HasSubstr("core/text.cpp:1:"));
    EXPECT_THAT(run.output, HasSubstr("account/reader.cpp:2:#include \"tax/accountdb.hpp\""));
    EXPECT_THAT(run.output, HasSubstr("tax/pack.cpp:2:#include \"pages/pages.hpp\""));
    EXPECT_THAT(run.output, HasSubstr("feeds/fetch.cpp:1:#include \"account/ledger.hpp\""));
    // A folder no layer names is a failure of its own, so a new subsystem is placed on purpose.
    EXPECT_THAT(run.output, HasSubstr("no layer names the folder app/journal"));
    // Includes within the rules pass: frame beside present, account reading the rate table,
    // tax reading account.
    EXPECT_THAT(run.output, Not(HasSubstr("present/shell.cpp")));
    EXPECT_THAT(run.output, Not(HasSubstr("account/reader.cpp:1:")));
    EXPECT_THAT(run.output, Not(HasSubstr("tax/pack.cpp:1:")));

    // A second tree whose includes all respect the layers: pages reads portfolio and portfolio
    // reads tax. It must pass with status 0.
    fs::path good = tree("good", {{"pages/pages.cpp", "#include \"portfolio/portfolio.hpp\"\n"},
                                  {"portfolio/figures.cpp", "#include \"tax/accountdb.hpp\"\n"}});
    auto clean = check(good);
    EXPECT_EQ(clean.status, 0) << clean.output;
    EXPECT_THAT(clean.output, HasSubstr("no include climbs"));
}

}  // namespace
}  // namespace brelvik
