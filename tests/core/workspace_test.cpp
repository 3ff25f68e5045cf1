/*
 * Tests the workspace model. A fixed set of known file names is classified as shared, user or app
 * data, and a Workspace resolves each name to the root for its kind. The tests also check how a
 * workspace picks its statement workbook, which files count as set aside, how for_account builds a
 * workspace for an account folder, and the classification printout, both called directly and
 * through the workspace command.
 */
#include "core/workspace.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/paths.hpp"
#include "fixtures/process.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;

class WorkspaceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder named after the test, emptied before use.
        dir = paths::ROOT() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Writes a one-byte file and backdates its modification time by age_seconds, so tests can
    // control which file is newest.
    void touch(const std::string& name, int age_seconds = 0) {
        std::ofstream(dir / name) << "x";
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    }
    fs::path dir;
};

TEST(Workspace, ClassifiesEveryKnownNameAndRefusesOthers) {
    EXPECT_EQ(Workspace::kind("portfolio.sqlite"), "user");
    EXPECT_EQ(Workspace::kind("fx_aud_usd.csv"), "shared");
    EXPECT_EQ(Workspace::kind("desktop.log"), "app");
    try {
        Workspace::kind("notes.json");
        FAIL() << "an unclassified name resolved";
    } catch (const Unclassified& e) {
        // The whole message is checked word for word, including the three kinds it offers.
        EXPECT_EQ(std::string(e.what()),
                  "'notes.json' is not classified in workspace. Decide whether it is the same for every account "
                  "(SHARED), belongs to one person (USER), or belongs to the installation (APP), and add it. Do "
                  "not guess: shared leaks, user duplicates.");
        EXPECT_EQ(e.kind(), "Unclassified");
    }
    // A lookup failure to anyone who catches those.
    EXPECT_THROW(workspace::DEFAULT().path("NOTES.json"), KeyError);
    // Names are exact and case-sensitive, and the sets are disjoint.
    EXPECT_THROW(Workspace::kind("Portfolio.sqlite"), Unclassified);
    auto known = workspace::KNOWN();
    // The count of 32 and a distinct count of 32 together show that no name appears twice across
    // the sets.
    EXPECT_EQ(known.size(), 32u);
    std::set<std::string_view> unique(known.begin(), known.end());
    EXPECT_EQ(unique.size(), 32u);
}

TEST(Workspace, ResolvesEachKindToItsRoot) {
    for (auto name : workspace::KNOWN()) EXPECT_EQ(workspace::DEFAULT().path(name), paths::DATA() / name) << name;

    // With only two roots given, app files resolve to the shared root.
    Workspace two("/u", "/s");
    EXPECT_EQ(two.path("desktop.log"), fs::path("/s/desktop.log"));
    // A third root takes the app files, and the fourth argument is the name that text shows.
    Workspace three("/u", "/s", fs::path("/a"), "acct");
    EXPECT_EQ(three.path("desktop.log"), fs::path("/a/desktop.log"));
    EXPECT_EQ(three.path("summary.json"), fs::path("/u/summary.json"));
    EXPECT_EQ(three.path("fx_rates.csv"), fs::path("/s/fx_rates.csv"));
    EXPECT_EQ(three.text(), "Workspace('acct', user=/u, shared=/s)");

    // user_file and shared_file check the name's kind before resolving it, and throw Unclassified
    // with a short message naming the file when the kind differs.
    EXPECT_EQ(three.user_file("summary.json"), fs::path("/u/summary.json"));
    EXPECT_EQ(three.shared_file("fx_rates.csv"), fs::path("/s/fx_rates.csv"));
    try {
        three.user_file("fx_rates.csv");
        FAIL();
    } catch (const Unclassified& e) {
        EXPECT_STREQ(e.what(), "'fx_rates.csv' is not user data");
    }
    try {
        three.shared_file("summary.json");
        FAIL();
    } catch (const Unclassified& e) {
        EXPECT_STREQ(e.what(), "'summary.json' is not shared data");
    }
}

TEST(Workspace, FolderLayoutSitsUnderRoot) {
    EXPECT_EQ(paths::DATA(), paths::ROOT() / "data");
    EXPECT_EQ(paths::REPORTS(), paths::ROOT() / "reports");
    EXPECT_EQ(paths::DOCS(), paths::ROOT() / "docs");
    EXPECT_TRUE(fs::is_directory(paths::DATA()));
    EXPECT_TRUE(fs::is_directory(paths::REPORTS()));
    EXPECT_TRUE(paths::APP().is_absolute());
}

// Names beginning previous-, .incoming- or ~$ are passed over, as are files that are not xlsx.
// Among the rest the newest wins: b.xlsx, aged 10 s, beats a.xlsx, aged 100 s.
TEST_F(WorkspaceFolder, StatementIsTheNewestWorkbookThatIsNotSetAside) {
    Workspace ws(dir, dir);
    EXPECT_FALSE(ws.statement());
    touch("previous-b.xlsx");
    touch(".incoming-c.xlsx");
    touch("~$d.xlsx");
    touch("export.csv");
    EXPECT_FALSE(ws.statement());
    touch("a.xlsx", 100);
    touch("b.xlsx", 10);
    EXPECT_EQ(ws.statement(), dir / "b.xlsx");
    fs::create_directories(dir / "newer.xlsx");  // a folder is never the statement
    EXPECT_EQ(ws.statement(), dir / "b.xlsx");
}

TEST_F(WorkspaceFolder, SupersededListsOnlySetAsideStatements) {
    Workspace ws(dir, dir);
    for (auto name : {"previous-a.xlsx", "previous-b.csv", "previous-notes.json", "a.xlsx", ".incoming-x.TXT"})
        touch(name);
    // Only previous- and .incoming- names are listed, in name order. The extension matters too:
    // csv, xlsx and an uppercase TXT are kept, but previous-notes.json is left out.
    EXPECT_EQ(ws.superseded(), (std::vector<fs::path>{dir / ".incoming-x.TXT", dir / "previous-a.xlsx",
                                                      dir / "previous-b.csv"}));
    // Nothing in this folder counts as an imported source.
    EXPECT_TRUE(ws.imported_sources().empty());
    EXPECT_FALSE(ws.imported_source());
}

TEST_F(WorkspaceFolder, ForAccountSharesTheCommonDataAndCreatesItsFolders) {
    // The name comes from the account folder's last component, and both the shared and app roots
    // are paths::DATA. The folder is created along with its missing parents.
    auto ws = workspace::for_account(dir / "x" / "acct7");
    EXPECT_EQ(ws.name, "acct7");
    EXPECT_EQ(ws.shared_root, paths::DATA());
    EXPECT_EQ(ws.app_root, paths::DATA());
    EXPECT_TRUE(fs::is_directory(dir / "x" / "acct7"));
    // Given an explicit common folder and name, for_account uses that name and creates the common
    // folder as well.
    auto named = workspace::for_account(dir / "y", dir / "common", "Joint");
    EXPECT_EQ(named.name, "Joint");
    EXPECT_TRUE(fs::is_directory(dir / "common"));
}

TEST_F(WorkspaceFolder, ClassificationPrintout) {
    Workspace ws(dir, dir);
    touch("summary.json");
    touch("fx_rates.csv");
    touch("Jan statement.xlsx");
    std::stringstream out;
    {
        ConsoleRedirect capture(out.rdbuf());
        EXPECT_EQ(workspace::print_classification(ws), 0);
    }
    std::string text = out.str();
    // rfind with position 0 checks that the text starts with the heading and a 46-dash rule.
    EXPECT_EQ(text.rfind("\n  Workspace classification\n  " + std::string(46, '-') + "\n", 0), 0u) << text;
    // The set counts 14, 14 and 4 add up to the 32 known names. Files present on disk are marked
    // "ok" and absent ones "-", and the statement line names the workbook found.
    for (auto line : {"  shared - one copy serves everyone  (14)\n", "  user   - never crosses an account  (14)\n",
                      "  app    - belongs to the install  (4)\n", "ok fx_rates.csv\n", "ok summary.json\n",
                      "-  accounts.json\n", "-  desktop.log\n", "  statement: Jan statement.xlsx\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_TRUE(text.ends_with("  32 files classified\n"));
    // Members print in sorted order within their set.
    EXPECT_LT(text.find("_health.sqlite"), text.find("desktop.log"));
}

// Runs the real binary. The test expects its default data folder to hold no statement, so the
// statement line reads "(none found)".
TEST(WorkspaceCommand, PrintsTheClassificationAndExitsZero) {
    auto result = testing::run_brelvik({"workspace"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("  statement: (none found)\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("  32 files classified\n"), std::string::npos);
}

}  // namespace
}  // namespace brelvik
