/*
 * A fixture gives each test a fresh settings directory, and tests write raw settings.json text
 * into it, including damaged text. Every reader (body_attrs, current, chosen, show_all,
 * fold_after, listing) is called again after each write, so each result reflects only the file as
 * it stands. The tests also cover set_level merging into existing keys and two processes writing
 * at once without losing updates.
 */
#include "present/levels.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "fixtures/process.hpp"

namespace brelvik::levels {
namespace {

namespace fs = std::filesystem;

// Each test works in its own directory under BRELVIK_ROOT, named after the test, so tests never
// share a settings file.
class Levels : public ::testing::Test {
protected:
    void SetUp() override {
        // BRELVIK_ROOT must be set in the environment before these tests run.
        dir = fs::path(std::getenv("BRELVIK_ROOT")) / "levels" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The directory is wiped first so that files left by an earlier run cannot change the
        // result.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Both Workspace arguments point at the fixture directory, so settings are read from and
    // written to the same place.
    Workspace ws() const { return Workspace(dir, dir); }
    // Raw text, so damaged files can be written too; nullptr removes the file.
    void settings(const char* text) const {
        // The old file is removed first so that a nullptr argument leaves no file at all.
        fs::remove(dir / "settings.json");
        if (text) std::ofstream(dir / "settings.json") << text;
    }

    fs::path dir;
};

TEST_F(Levels, BodyAttributesFollowTheLevelAndShowEverythingOutranksIt) {
    struct Case {
        const char* file;  // settings.json, or none
        const char* attrs;
        const char* level;
        bool chosen, all;
    };
    // Only "new" adds the fold attributes (8 and 10), and show_all replaces them with
    // data-showall; density runs 1, 2, 3 for new, some, experienced.
    const Case cases[] = {
        {nullptr, R"( data-level="some" data-density="2")", "some", false, false},
        {R"({"level": "new"})", R"( data-level="new" data-density="1" data-fold="8" data-fold-min="10")", "new", true,
         false},
        {R"({"level": "new", "show_all": true})", R"( data-level="new" data-density="1" data-showall="1")", "new",
         true, true},
        {R"({"level": "experienced", "show_all": false})", R"( data-level="experienced" data-density="3")",
         "experienced", true, false},
        {R"({"level": "some", "show_all": true})", R"( data-level="some" data-density="2" data-showall="1")", "some",
         true, true},
        // A key no longer known, or a value of the wrong kind, is the default and not chosen.
        {R"({"level": "expert", "show_all": "yes"})", R"( data-level="some" data-density="2")", "some", false, false},
        {R"({"level": 1})", R"( data-level="some" data-density="2")", "some", false, false},
        // Damaged files read as empty.
        {"[1, 2]", R"( data-level="some" data-density="2")", "some", false, false},
        {R"({"level": "new",)", R"( data-level="some" data-density="2")", "some", false, false},
    };
    // The file is rewritten before every case, so the cases do not depend on one another.
    for (const Case& c : cases) {
        settings(c.file);
        SCOPED_TRACE(c.file ? c.file : "no file");
        // Passing nullptr asks for the level in force, which comes from the file or the "some"
        // default.
        EXPECT_EQ(body_attrs(nullptr, ws()), c.attrs);
        EXPECT_EQ(current(ws()).key, c.level);
        EXPECT_EQ(chosen(ws()), c.chosen);
        EXPECT_EQ(show_all(ws()), c.all);
    }

    // A level given explicitly wins over the one in force; show everything still outranks it.
    settings(R"({"level": "experienced"})");
    // An explicit "new" overrides the "experienced" stored in the file, so folding attributes
    // appear.
    EXPECT_EQ(body_attrs(&BY_KEY().at("new"), ws()), R"( data-level="new" data-density="1" data-fold="8" data-fold-min="10")");
    EXPECT_EQ(fold_after(&BY_KEY().at("new"), ws()), 8);
    // With no explicit level, "experienced" is in force and does not fold, so the result is
    // nullopt.
    EXPECT_EQ(fold_after(nullptr, ws()), std::nullopt);
    settings(R"({"level": "experienced", "show_all": true})");
    // Once show_all is set, even an explicit "new" does not fold.
    EXPECT_EQ(fold_after(&BY_KEY().at("new"), ws()), std::nullopt);
}

TEST_F(Levels, SetLevelKeepsOtherKeysAndRefusesAnUnknownKey) {
    settings(R"({"jurisdiction": "GB", "show_all": true})");
    // set_level returns the level record, whose display name is checked here.
    EXPECT_EQ(set_level("new", ws()).name, "New to investing");
    Json stored = read(ws());
    // The stored object keeps jurisdiction and show_all and only adds level.
    EXPECT_EQ(stored, (Json{{"jurisdiction", "GB"}, {"show_all", true}, {"level", "new"}}));

    try {
        set_level("pro", ws());
        FAIL() << "an unknown level was stored";
    } catch (const ValueError& e) {
        // The message names the refused key and lists the valid keys in their defined order.
        EXPECT_STREQ(e.what(), "'pro' is not one of the display levels new, some, experienced - pick one");
    }
    // The refused call left the earlier "new" in place.
    EXPECT_EQ(read(ws())["level"], "new");
}

// A server and another program (or a second server) changing settings at the same moment:
// each merge reads and writes under one lock across processes, so neither change is lost.
TEST_F(Levels, ChangesFromTwoProcessesAtOnceAreBothKept) {
    // Each round runs 2 processes that each write 5 distinct keys, so a lost update shows up as
    // fewer than 10 keys.
    constexpr int ROUNDS = 10, EACH = 5;
    const Workspace folder = ws();
    for (int round = 0; round < ROUNDS; ++round) {
        // Each round starts from no settings file at all.
        settings(nullptr);
        ASSERT_TRUE(testing::in_processes(2, [&](int p) {
            for (int i = 0; i < EACH; ++i) write(Json{{"key " + std::to_string(p) + "-" + std::to_string(i), i}}, folder);
        }));
        // 2 processes times 5 keys gives 10; the dump is printed to show which keys went missing.
        EXPECT_EQ(read(folder).size(), 2u * EACH) << "round " << round << ": " << read(folder).dump();
    }
}

TEST_F(Levels, ConstantsAndAffectedPages) {
    EXPECT_EQ(FOLDABLE_AT, 8);
    EXPECT_EQ(FOLDS_ABOVE, 10);
    EXPECT_EQ(BY_KEY().size(), LEVELS.size());
    EXPECT_EQ(BY_KEY().at(std::string(DEFAULT_KEY)).name, "Some experience");
    // affects matches whole page names: "tax.html" counts, while a bare "tax" and the empty string
    // do not.
    EXPECT_TRUE(affects("tax.html"));
    EXPECT_TRUE(affects("portfolio.html"));
    for (const char* page : {"accounts.html", "settings.html", "overview.html", "sources.html", "tax", ""})
        EXPECT_FALSE(affects(page)) << page;
}

TEST_F(Levels, ListingMarksTheLevelInForce) {
    settings(R"({"level": "new"})");
    std::string text = listing(ws());
    // The header is underlined with 46 dashes, and "->" marks the level in force, followed by its
    // quoted description.
    EXPECT_TRUE(text.starts_with("\n  Experience levels\n  " + std::string(46, '-') + "\n\n  -> New to investing  (new)\n"
                                 "       \u201cI haven't bought anything yet\u201d\n"));
    EXPECT_NE(text.find("       density 1, glossary expanded, tables folded to 8 rows\n"), std::string::npos);
    EXPECT_NE(text.find("\n     Some experience  (some)\n"), std::string::npos);
    EXPECT_NE(text.find("       density 3, glossary on hover, tables complete\n"), std::string::npos);
    // The footer prints the chosen and show-everything flags as True and False.
    EXPECT_TRUE(text.ends_with("  chosen        : True\n  show everything: False\n\n"));
    // The listing names the full path of the settings file.
    EXPECT_NE(text.find("  settings file : " + (dir / "settings.json").string() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace brelvik::levels
