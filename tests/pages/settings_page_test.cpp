/*
 * Drives the settings routes through a running test server. Posting JSON to /api/settings writes
 * the display level, the show-all switch and the jurisdiction to settings.json in the default
 * workspace, and a GET reads back what was written. A jurisdiction goes through a gate: a refusal
 * leaves the file untouched, and an accepted change drops the cached tax and portfolio pages but
 * keeps the others. The /settings page is checked for its section order, the level in force, the
 * jurisdiction selector and a support mail link that depends on BRELVIK_SUPPORT_EMAIL. Each test
 * starts with no settings.json, and the fixture removes every file and variable a test may leave.
 */
#include "pages/settings_page.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "account/accounts.hpp"
#include "account/tabular.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "present/levels.hpp"

namespace brelvik::settings_page {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The built page's data is {"v": label} and it renders as the label itself, so the registered
// pages cost nothing to build and each can be told apart in the cache.
serve::Builder plain(const std::string& label) {
    return [label](serve::PageCache&) {
        return serve::Built{Json{{"v", label}}, [](const Json& d) { return d["v"].get<std::string>(); }};
    };
}

// Tests check whether this file exists to prove that a refused request wrote nothing.
fs::path settings_file() { return workspace::DEFAULT().path("settings.json"); }
// A failed request gives an empty Json, so a missing response is not dereferenced.
Json reply(const httplib::Result& r) { return r ? Json::parse(r->body, nullptr, false) : Json(); }

class Settings : public ::testing::Test {
protected:
    // The expected defaults (level "some", density 2, chosen false) hold only when no
    // settings.json is present at the start.
    void SetUp() override {
        workspace::DEFAULT().ensure();
        fs::remove(settings_file());
    }
    // The CSV and the environment variable are set by individual tests, so they are cleared here
    // and cannot leak into the next test.
    void TearDown() override {
        for (const char* name : {"settings.json", "accounts.json"}) fs::remove(workspace::DEFAULT().path(name));
        fs::remove(workspace::DEFAULT().user_root / "commsec.csv");
        ::unsetenv("BRELVIK_SUPPORT_EMAIL");
    }

    // The jurisdiction test needs these three pages registered to see which of them the settings
    // route drops from the cache.
    testing::RunningServer server{serve::Registry{{"portfolio", plain("p")}, {"tax", plain("t")}, {"markets", plain("m")}},
                                  {routes()}};
};

// Each case posts its body against a fresh settings file, then checks both the answer and a later
// GET against it.
TEST_F(Settings, DisplayChangesAreWrittenWhenKnown) {
    struct Case {
        const char* body;
        const char* level;
        int density;
        bool chosen;
        bool show_all;
    };
    // The density follows the level: "new" gives 1, "some" gives 2 and "experienced" gives 3. Only
    // a sent level sets chosen. The number 1 counts as true for show_all, but the string "false"
    // leaves it false.
    for (const Case& c : std::vector<Case>{
             {R"({"level":"experienced"})", "experienced", 3, true, false},
             {R"({"show_all":1})", "some", 2, false, true},
             {R"({"level":"new","show_all":"false"})", "new", 1, true, false},
             {"", "some", 2, false, false},  // absent or unreadable bodies are an empty change
             {"[1,2", "some", 2, false, false},
         }) {
        // Without this removal, each case would start from the previous case's writes instead of
        // the defaults.
        fs::remove(settings_file());
        auto res = server.post_json("/api/settings", c.body);
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, 200) << c.body;
        Json got = reply(res);
        EXPECT_EQ(got["level"], c.level) << c.body;
        EXPECT_EQ(got["density"], c.density) << c.body;
        EXPECT_EQ(got["chosen"], c.chosen) << c.body;
        EXPECT_EQ(got["show_all"], c.show_all) << c.body;
        // No case sends a jurisdiction, so it stays the empty string.
        EXPECT_EQ(got["jurisdiction"], "") << c.body;
        // What was answered is what is on disk, and a GET reads the same.
        EXPECT_EQ(reply(server.client->Get("/api/settings")), got) << c.body;
    }
    // The check reads through levels::read rather than through the route, which confirms that the
    // route writes where the levels module looks.
    server.post_json("/api/settings", R"({"show_all":true})");
    EXPECT_EQ(levels::read()["show_all"], true);
}

TEST_F(Settings, AJurisdictionGoesThroughTheGateAndDropsTheTaxAndPortfolioPages) {
    // A refusal is the gate's own words and changes nothing, not even the level sent beside it.
    auto refused = server.post_json("/api/settings", R"({"jurisdiction":"ZZ","level":"new"})");
    // The request itself must succeed; only its answer is a refusal.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(reply(refused)["ok"], false);
    // The error lists every accepted code, and XX is among them.
    EXPECT_THAT(reply(refused)["error"].get<std::string>(), HasSubstr("AU, CA, GB, IE, NZ, SG, US, XX"));
    EXPECT_FALSE(fs::exists(settings_file()));
    // So is a level that is not one, and the place sent beside it is not taken either.
    refused = server.post_json("/api/settings", R"({"level":"expert","jurisdiction":"GB"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    // Both fields are validated before anything is written, so a valid GB sent beside an invalid
    // level is not stored either.
    EXPECT_EQ(reply(refused)["error"], "'expert' is not one of the display levels new, some, experienced - pick one");
    EXPECT_FALSE(fs::exists(settings_file()));

    // All three pages are built first, so the peeks that follow show which entries the change
    // removed.
    for (const char* page : {"tax", "portfolio", "markets"}) server.cache->get(page);
    // The lower-case code is accepted and stored upper-cased as "GB", along with its display name.
    auto res = server.post_json("/api/settings", R"({"jurisdiction":"gb"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    Json got = reply(res);
    EXPECT_EQ(got["jurisdiction"], "GB");
    EXPECT_EQ(got["jurisdiction_name"], "United Kingdom");
    EXPECT_EQ(got["tax_applies"], true);
    // Only tax and portfolio are dropped, while markets stays built.
    EXPECT_EQ(server.cache->peek("tax"), nullptr);
    EXPECT_EQ(server.cache->peek("portfolio"), nullptr);
    EXPECT_NE(server.cache->peek("markets"), nullptr);

    // A place without rules is accepted and says the tax pages are off.
    got = reply(server.post_json("/api/settings", R"({"jurisdiction":"IE"})"));
    // IE is a valid jurisdiction with tax_applies false.
    EXPECT_EQ(got["jurisdiction"], "IE");
    EXPECT_EQ(got["tax_applies"], false);
}

TEST_F(Settings, ChangesFromAFormOrAnotherSiteAreRefusedUnwritten) {
    // The request carries the server's own-page headers, so the refusal comes from the form
    // content type. It is answered with 400 and a message that nothing changed.
    auto form = server.client->Post("/api/settings", server.own_page(), "level=new", "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 400);
    EXPECT_THAT(reply(form)["error"].get<std::string>(), HasSubstr("nothing was changed"));

    // The request comes from another site's Origin, and it is refused with 403 even though its
    // body is valid JSON.
    auto foreign = server.client->Post("/api/settings", httplib::Headers{{"Origin", "https://evil.example"}},
                                       R"({"level":"new","jurisdiction":"AU"})", "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_FALSE(fs::exists(settings_file()));
}

// The part of the page from one section's opening tag to the next section's.
std::string section(const std::string& page, const std::string& id) {
    // The search matches the exact id in quotes, so one id cannot match a longer id that starts
    // with it.
    auto from = page.find("<section id=\"" + id + "\"");
    if (from == std::string::npos) return "";
    // The search starts one character past the section's own tag so it does not find that tag
    // again. With no later section, the substring runs to the end of the page.
    auto to = page.find("<section id=", from + 1);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST_F(Settings, ThePageShowsTheLevelInForceAndOffersTheAccountsCountryWithoutChoosingIt) {
    // An AUD account, nothing chosen yet.
    write_file_atomic(workspace::DEFAULT().user_root / "commsec.csv",
                      "Date,Type,Code,Quantity,Unit Price,Brokerage,Net Amount\n10/01/2024,B,VAS,100,90,0,9000\n");
    // An AUD account is saved, so the selector should suggest Australia as matching the account
    // currency without selecting it.
    accounts::save("commsec.csv", tabular::propose(tabular::PROFILE_BY_KEY("commsec")->sample_table()), "commsec", "AUD",
                   "commsec", 1, 0, "CommSec");
    auto res = server.client->Get("/settings");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string& page = res->body;
    std::vector<std::size_t> order;
    // Each section must exist and have a matching "#id" link. The positions collected here must
    // rise in the order level, where, support.
    for (const char* id : {"set-level", "set-where", "set-support"}) {
        order.push_back(page.find(std::string("<section id=\"") + id + "\""));
        ASSERT_NE(order.back(), std::string::npos) << id;
        EXPECT_THAT(page, HasSubstr(std::string("href=\"#") + id + "\"")) << id;
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_THAT(page, HasSubstr("&middot; settings</p><h1>Settings</h1>"));

    std::string level = section(page, "set-level");
    // With nothing chosen, "some" is the level marked on and labelled Current, while "new" offers
    // a pick button.
    EXPECT_THAT(level, HasSubstr("<div class=\"lvl lvl-on\" data-level=\"some\">"));
    EXPECT_THAT(level, HasSubstr("data-pick=\"some\" aria-pressed=\"true\">Current</button>"));
    EXPECT_THAT(level, HasSubstr("data-pick=\"new\">Use this</button>"));
    EXPECT_THAT(level, HasSubstr("<li>\xE2\x80\x9CI know what a franking credit is\xE2\x80\x9D</li>"));

    std::string where = section(page, "set-where");
    // An unset jurisdiction shows the "Not set." flag and an empty choice, and none of the options
    // carries " selected".
    EXPECT_THAT(where, HasSubstr("<p class=\"stub-flag\"><b>Not set.</b> Until you answer this"));
    EXPECT_THAT(where, HasSubstr("<option value=\"\">Choose\xE2\x80\xA6</option>"));
    EXPECT_THAT(where, HasSubstr("<option value=\"AU\">Australia (matches your account currency)</option>"));
    EXPECT_THAT(where, HasSubstr("<option value=\"IE\">Ireland \xE2\x80\x94 tax pages off</option>"));
    EXPECT_THAT(where, Not(HasSubstr(" selected")));
    EXPECT_THAT(where, HasSubstr("<option value=\"XX\">"));
    EXPECT_THAT(where, Not(HasSubstr("<tr><td>Somewhere else</td>")));  // in the selector, not the table
    // The table row gives Singapore's date and its "no" answer for the same jurisdiction data the
    // selector uses.
    EXPECT_THAT(where, HasSubstr("<tr><td>Singapore</td><td>31 December</td><td>no</td>"));

    // Once chosen, the gate's statement stands in the flag and the suggestion is no longer offered.
    server.post_json("/api/settings", R"({"jurisdiction":"GB","level":"new"})");
    // /settings.html serves the same page as /settings.
    std::string after = server.client->Get("/settings.html")->body;
    // After GB and "new" are posted, the flag names the place, GB is selected, the currency hint
    // is gone and "new" is the level marked on.
    EXPECT_THAT(section(after, "set-where"), HasSubstr("<p class=\"stub-flag\">Filing in United Kingdom."));
    EXPECT_THAT(section(after, "set-where"), HasSubstr("<option value=\"GB\" selected>United Kingdom</option>"));
    EXPECT_THAT(section(after, "set-where"), Not(HasSubstr("matches your account currency")));
    EXPECT_THAT(section(after, "set-level"), HasSubstr("<div class=\"lvl lvl-on\" data-level=\"new\">"));
}

TEST_F(Settings, TheMailLinkAppearsOnlyForAPlainAddress) {
    struct Case {
        const char* address;  // nullptr: unset
        const char* shows;
    };
    // Only the first address yields a mailto link. An unset variable, an address carrying markup
    // and an address carrying a query part all fall back to the support-page sentence.
    for (const Case& c : std::vector<Case>{
             {"help@brelvik.example", "<a id=\"supmail\" href=\"mailto:help@brelvik.example?subject=Brelvik%20problem%20report\">email help@brelvik.example</a>"},
             {nullptr, "the address to send it to is on the website\xE2\x80\x99s support page"},
             {"\"><script>alert(1)</script>@x.example", "the address to send it to is on the website\xE2\x80\x99s support page"},
             {"help@x.example?cc=someone@y.example", "the address to send it to is on the website\xE2\x80\x99s support page"},
         }) {
        // The last argument 1 overwrites any value a previous case set.
        if (c.address) ::setenv("BRELVIK_SUPPORT_EMAIL", c.address, 1);
        else ::unsetenv("BRELVIK_SUPPORT_EMAIL");
        std::string support = section(server.client->Get("/settings")->body, "set-support");
        EXPECT_THAT(support, HasSubstr(c.shows)) << (c.address ? c.address : "unset");
        // These checks hold in every case, so neither the markup nor the cc query part can reach
        // the section in any form.
        EXPECT_THAT(support, Not(HasSubstr("alert(1)"))) << (c.address ? c.address : "unset");
        EXPECT_THAT(support, Not(HasSubstr("cc=someone"))) << (c.address ? c.address : "unset");
        // The API returns the address only when the case expects the link, that is when its
        // expected text starts with '<'. Otherwise it returns the empty string.
        EXPECT_EQ(reply(server.client->Get("/api/support"))["email"], c.address && c.shows[0] == '<' ? c.address : "");
    }
}

}  // namespace
}  // namespace brelvik::settings_page
