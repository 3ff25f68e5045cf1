/*
 * Checks the HTML shell that pages are built from: head() opens the document up to <body>, nav()
 * draws the top bar, the drawer, the level bar and the section links, and page() joins these with
 * the content and the scripts in a fixed order. The special pages and the planned-module pages are
 * composed from the same pieces. Titles, sections, errors and record texts are expected
 * HTML-escaped, while page_header()'s subtitle passes through as markup. The level bar and the
 * body attributes depend on a settings file, so those cases run in a fixture that deletes it
 * afterwards.
 */
#include "present/webshell.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "frame/special_pages.hpp"
#include "present/levels.hpp"
#include "present/upcoming.hpp"

namespace brelvik::webshell {
namespace {

// Substring test used by every fragment check below.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Webshell, HeadSetsTheStoredThemeBeforeAnyStyleAndEndsAtTheBody) {
    std::string h = head(titled("Tax <draft>"), ".extra{color:red}");
    EXPECT_TRUE(has(h, "<title>Tax &lt;draft&gt; &middot; Brelvik</title>"));
    EXPECT_TRUE(has(h, "<html lang=\"en\">"));
    EXPECT_TRUE(has(h, "<link rel=\"manifest\" href=\"/manifest.webmanifest\">"));
    EXPECT_TRUE(has(h, "<meta name=\"theme-color\" content=\"#14161A\">"));
    EXPECT_TRUE(has(h, "<link rel=\"stylesheet\" href=\"/static/fonts.css\">"));
    EXPECT_TRUE(has(h, "window.BRELVIK_GLOSSARY={\"median\":{\"d\":"));
    // No flash of the wrong palette: the stored theme is applied before the first style.
    ASSERT_TRUE(has(h, "brelvik.theme"));
    EXPECT_LT(h.find("brelvik.theme"), h.find("<style>"));
    // The base stylesheet, then the page's own.
    EXPECT_LT(h.find("--paper:#FBFBF9"), h.find(".extra{color:red}"));
    // With no settings file, the body carries the default level "some" at density 2.
    EXPECT_TRUE(h.ends_with("<body data-level=\"some\" data-density=\"2\">\n"));
}

TEST(Webshell, NavShowsTheCurrentGroupAndMarksTheCurrentPage) {
    struct Case {
        const char* active;
        const char* group;
        const char* title;
    };
    // The settings page has no bar title of its own and shows the site name instead.
    for (const Case& c : {Case{"tax.html", "Yours", "Your Tax Position"}, Case{"atlas.html", "The World", "Atlas"},
                          Case{"settings.html", "Yours", "Brelvik"}}) {
        std::string n = nav(c.active);
        EXPECT_TRUE(has(n, std::string("<span class=\"navgrp\">") + c.group + "</span>")) << c.active;
        EXPECT_TRUE(has(n, std::string("<div class=\"pagetitle\">") + c.title + "</div>")) << c.active;
    }
    std::string n = nav("atlas.html");
    EXPECT_TRUE(has(n, "<a href=\"atlas.html\" title=\"The world, country by country\" aria-current=\"page\">Atlas</a>"));
    EXPECT_FALSE(has(n, "href=\"tax.html\" title"));  // the bar shows only the current group
    EXPECT_TRUE(has(n, "<a href=\"tax.html\"><b>Tax</b>"));  // the drawer shows every page
    // The drawer always ends with About.
    EXPECT_LT(n.find("<h4>The World</h4>"), n.find("<h4>About</h4>"));
    EXPECT_TRUE(has(n, "<a href=\"settings.html\"><b>Settings</b><span>How much to show</span></a>"));
    // With no sections passed, no section navigation is drawn.
    EXPECT_FALSE(has(n, "class=\"secnav\""));

    // The second section carries markup in both its id and its label, and both must come out as
    // entities.
    std::string with_sections = nav("portfolio.html", {{"s-money", "Money"}, {"x\"><script>", "<i>Bad</i>"}});
    EXPECT_TRUE(has(with_sections, "<a href=\"#s-money\">Money</a>"));
    EXPECT_TRUE(has(with_sections, "<a href=\"#x&quot;&gt;&lt;script&gt;\">&lt;i&gt;Bad&lt;/i&gt;</a>"));
    // Ten pages in all have titles.
    EXPECT_EQ(TITLES().size(), 10u);
    EXPECT_EQ(TITLES().at("portfolio.html"), "Your Portfolio");
}

TEST(Webshell, SmallPieces) {
    EXPECT_EQ(page_header("Costs"), "<header><p class=\"eyebrow\">Brelvik</p><h1>Costs</h1></header>\n");
    // The third argument extends the eyebrow after a middot; the subtitle is inserted as given, so
    // its <b> stays markup.
    EXPECT_EQ(page_header("Costs", "Since <b>2021</b>", "tax pack"),
              "<header><p class=\"eyebrow\">Brelvik &middot; tax pack</p><h1>Costs</h1>"
              "<p class=\"sub\">Since <b>2021</b></p></header>\n");
    // The clock shows only the time part of the stamp, while the full stamp goes into
    // data-generated.
    EXPECT_TRUE(has(stale_badge("2026-03-01 14:05"),
                    "data-generated=\"2026-03-01 14:05\"><span class=\"staleclock\">as at 14:05</span>"));
    EXPECT_TRUE(has(live_key(), ">fetched live<"));
    EXPECT_TRUE(has(back_to_top(), "id=\"totop\" title=\"Back to top\" aria-label=\"Back to top\""));
    // A page where the level changes nothing gets an empty level bar.
    EXPECT_EQ(level_bar("accounts.html"), "");
    EXPECT_TRUE(has(std::string(SHELL_JS()), "brelvik:theme"));
    EXPECT_TRUE(has(std::string(MOOD_CSS()), ".gauges"));
}

TEST(Webshell, PageComposesEveryPieceInOneOrder) {
    const std::vector<std::pair<std::string, std::string>> sections = {{"a-one", "One"}};
    // Designated initialisers name only the fields this page needs; the rest keep their defaults.
    std::string p = page({.title = titled("Tax"), .css = ".x{}", .active = "tax.html", .sections = sections,
                          .content = "<p>mine</p>", .scripts = "<script>window.mine=1;</script>\n"});
    EXPECT_TRUE(p.starts_with(head(titled("Tax"), ".x{}") + nav("tax.html", sections) +
                              "<div class=\"wrap\"><p>mine</p></div>\n" + back_to_top()));
    // The shared helpers before the page's own script, the shell's last.
    EXPECT_TRUE(p.ends_with("<script>" + std::string(BASE_JS()) + "</script><script>window.mine=1;</script>\n<script>" +
                            std::string(SHELL_JS()) + "</script>\n</body></html>\n"));
    EXPECT_TRUE(has(std::string(BASE_JS()), "window.Base"));

    // Passing body_attrs replaces the level and density attributes that head() would otherwise put
    // on <body>.
    std::string fixed = page({.title = "T", .active = "x.html", .body_attrs = " data-fold=\"8\""});
    EXPECT_TRUE(has(fixed, "\n</head>\n<body data-fold=\"8\">\n"));
    // Empty content still yields the wrap element.
    EXPECT_TRUE(has(fixed, "<div class=\"wrap\"></div>\n"));
}

TEST(Webshell, SpecialPagesAreComposedInTheShell) {
    std::string empty = serve::empty_state("portfolio");
    EXPECT_TRUE(has(empty, "<title>Your Portfolio &middot; Brelvik</title>"));
    EXPECT_TRUE(has(empty, "class=\"topbar\""));
    EXPECT_TRUE(has(empty, "aria-current=\"page\">Portfolio</a>"));
    EXPECT_TRUE(has(empty, "<p class=\"eyebrow\">Brelvik &middot; portfolio</p><h1>Your Portfolio</h1>"));
    EXPECT_TRUE(has(empty, "<b>Nothing to show yet.</b>"));
    // The first 200 characters of the shell script are enough to show that it was appended.
    EXPECT_TRUE(has(empty, std::string(SHELL_JS()).substr(0, 200)));

    // The error carries a kind, a message and frames; the message and the frames are escaped, and
    // the kind is shown in bold.
    std::string error = serve::error_page("tax_pack", {"ValueError", "bad <input>", {"frame <one>"}});
    EXPECT_TRUE(has(error, "<title>Tax Pack &middot; Brelvik</title>"));
    // The eyebrow keeps the raw page key, underscore included, while the title uses the display
    // name.
    EXPECT_TRUE(has(error, "<p class=\"eyebrow\">Brelvik &middot; tax_pack</p>"));
    EXPECT_TRUE(has(error, "<b>ValueError</b>: bad &lt;input&gt;"));
    EXPECT_TRUE(has(error, "frame &lt;one&gt;"));
    EXPECT_TRUE(has(error, "id=\"totop\""));

    std::string elsewhere = serve::elsewhere_page("tax", "No engine for <XX>.", true);
    EXPECT_TRUE(has(elsewhere, "<p class=\"stub-flag\">No engine for &lt;XX&gt;.</p>"));
    EXPECT_TRUE(has(elsewhere, "<p class=\"sub\">Not addressed to you.</p>"));
}

// The level bar reads the owner's settings file, so these tests write it and remove it after.
class WebshellLevels : public ::testing::Test {
protected:
    // Deleting settings.json after each case puts later tests back on the default level.
    void TearDown() override { std::filesystem::remove(workspace::DEFAULT().path("settings.json")); }
};

TEST_F(WebshellLevels, TheLevelBarIsDrawnOnlyWhereTheLevelChangesSomething) {
    std::string tax = nav("tax.html");
    EXPECT_TRUE(has(tax, "<div class=\"lvlwrap\"><div class=\"lvlbar\"><span>Showing at <b>Some experience</b> level."
                         "<span class=\"mute\"> \u2014 the default.</span></span>"
                         "<a class=\"clink\" href=\"settings.html\">Change</a><span class=\"grow\"></span>"
                         "<button type=\"button\" id=\"showall\" class=\"showall\" title=\"Every figure on this "
                         "page, at full density.\" aria-pressed=\"false\">Show everything</button></div></div>"));
    // These four pages take no level bar, though the wrapper element is still drawn.
    for (const char* page : {"accounts.html", "settings.html", "overview.html", "sources.html"})
        EXPECT_TRUE(has(nav(page), "<div class=\"lvlwrap\"></div>")) << page;

    levels::write(Json{{"level", "experienced"}, {"show_all", true}});
    std::string bar = level_bar("portfolio.html");
    EXPECT_TRUE(has(bar, "Showing at <b>Experienced</b> level.</span>"));  // chosen: no "the default"
    EXPECT_TRUE(has(bar, "aria-pressed=\"true\">Showing everything</button>"));
    EXPECT_EQ(level_bar(), bar);  // no page named: drawn
    // The experienced level raises the density to 3, and show_all adds data-showall.
    EXPECT_TRUE(head("T").ends_with("<body data-level=\"experienced\" data-density=\"3\" data-showall=\"1\">\n"));
}

TEST(Upcoming, PlannedPageEscapesEveryRecordText) {
    // Each text field holds a character that must be escaped; the last field, the note, starts
    // empty.
    upcoming::Planned r{"risk", "Risk <Lens>", 4, "Lede & more", {"How <big>?", "Why"}, "Prices first", ""};
    std::string page = upcoming::planned_page(r);
    EXPECT_TRUE(has(page, "<title>Risk &lt;Lens&gt; &middot; Brelvik</title>"));
    EXPECT_TRUE(has(page, "<h1>Risk &lt;Lens&gt;</h1>"));
    // The lede uses the title in lower case.
    EXPECT_TRUE(has(page, "This is where risk &lt;lens&gt; will live."));
    EXPECT_TRUE(has(page, "<li>How &lt;big&gt;?</li><li>Why</li>"));
    EXPECT_TRUE(has(page, "Planned for phase 4 of the build."));
    // With an empty note, no note section is drawn.
    EXPECT_FALSE(has(page, "u-note"));
    r.note = "Soon";
    EXPECT_TRUE(has(upcoming::planned_page(r), "<section id=\"u-note\"><h2>Worth knowing now</h2><p>Soon</p>"));
    // "portfolio" is not a planned module, so the lookup by key throws KeyError.
    EXPECT_THROW(upcoming::_planned_page("portfolio"), KeyError);

    upcoming::Planned b{"b", "Beta", 2, "Second", {"One"}, "", ""};
    upcoming::Planned a{"a", "Alpha", 2, "First", {}, "", ""};
    upcoming::Planned z{"z", "Zed", 1, "Zeroth", {}, "", ""};
    // The listing orders by phase and, within phase 2, puts Alpha before Beta although b was
    // passed first; a record's questions follow its lede as indented dash lines.
    EXPECT_EQ(upcoming::listing({b, a, z}),
              "\n  Planned modules: 3\n  " + std::string(52, '-') +
                  "\n\n  Zed  (phase 1)  -> z.html\n    Zeroth\n"
                  "\n  Alpha  (phase 2)  -> a.html\n    First\n"
                  "\n  Beta  (phase 2)  -> b.html\n    Second\n      - One\n");
}

}  // namespace
}  // namespace brelvik::webshell
