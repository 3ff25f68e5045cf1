/*
 * Tests the citation checker. verify fetches each citation's URL and records the HTTP status, the
 * final address after redirects, whether the expected phrase appeared within the first
 * VERIFY_BYTES bytes, and any error. report prints one line per citation and returns 1 unless
 * every citation verified. A local FixtureServer serves the pages and records each request, and
 * the second test points the citations command at one through a service variable.
 */
#include "feeds/citations_verify.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/fixture_server.hpp"
#include "fixtures/process.hpp"

namespace brelvik::citations {
namespace {

using testing::Answer;
using testing::FixtureServer;

// Builds a Cite using the key in its first two fields, a fixed publisher, the expected phrase
// (defaulting to "Cash Rate"), and an empty last field.
Cite cite(const std::string& key, const std::string& url, const std::string& expect = "Cash Rate") {
    return {key, key, url, "Publisher", expect, ""};
}

TEST(CitationsVerify, ReportsEachPageAsItAnswered) {
    FixtureServer server;
    // The page says "cash rate" in lower case yet is expected to match, so the phrase search
    // ignores case.
    server.on("/ok", Answer{200, "<h1>The cash rate target</h1>", "text/html"});
    server.on("/other", Answer{200, "<h1>Something else now</h1>", "text/html"});
    server.redirect("/old", "/new", 301);
    server.on("/new", Answer{200, "Cash Rate", "text/html"});
    // The phrase only past the bytes a check reads.
    server.on("/long", Answer{200, std::string(VERIFY_BYTES, 'x') + "Cash Rate", "text/html"});
    std::string refused;
    {
        // This server is destroyed at the end of the block, so the URL kept from it points at a
        // port nobody serves.
        FixtureServer gone;  // its port answers nothing once it is gone
        refused = gone.url("/gone");
    }
    std::vector<Cite> cites = {cite("found", server.url("/ok")),      cite("moved_on", server.url("/other")),
                               cite("missing", server.url("/nothing")), cite("redirected", server.url("/old")),
                               cite("long", server.url("/long")),      cite("refused", refused)};

    auto results = verify(5, cites);
    // Results come back one per citation, in input order.
    ASSERT_EQ(results.size(), cites.size());
    EXPECT_TRUE(results[0].ok());
    // agent records which request style got the answer; the first style is "browser".
    EXPECT_EQ(results[0].agent, "browser");
    EXPECT_EQ(results[1].status, 200);
    EXPECT_FALSE(results[1].found);
    EXPECT_EQ(results[2].status, 404);
    EXPECT_EQ(results[2].error, "HTTP 404");
    EXPECT_TRUE(results[3].ok());
    EXPECT_EQ(results[3].final, server.url("/new"));
    EXPECT_FALSE(results[4].found);
    EXPECT_EQ(results[5].status, 0);
    EXPECT_NE(results[5].error.find("ConnectionError"), std::string::npos) << results[5].error;

    // A page that refuses each request style is asked in all three, the last with no identity.
    std::vector<testing::Request> asked;
    for (const auto& r : server.requests())
        if (r.path == "/nothing") asked.push_back(r);
    // The three styles are, in order: a browser User-Agent with a full Accept, then Brelvik/1.0,
    // then no User-Agent with a plain Accept.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].headers["User-Agent"], fetch::USER_AGENT);
    EXPECT_EQ(asked[0].headers["Accept"], "text/html,application/xhtml+xml");
    EXPECT_EQ(asked[1].headers["User-Agent"], "Brelvik/1.0");
    EXPECT_EQ(asked[2].headers.count("User-Agent"), 0u);
    EXPECT_EQ(asked[2].headers["Accept"], "text/html");

    std::ostringstream out;
    // Four of the six citations fail or could not be checked, so report returns 1.
    EXPECT_EQ(report(out, true, cites, 5), 1);
    std::string text = out.str();
    EXPECT_NE(text.find("  Verifying 6 citations\n  " + std::string(68, '-') + "\n"), std::string::npos);
    EXPECT_NE(text.find("  ok  found              200  expect-found=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  BAD moved_on           200  expect-found=false\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  BAD missing            404  expect-found=false  HTTP 404\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  ok  redirected         200  expect-found=true\n      redirected -> " + server.url("/new") + "\n"),
              std::string::npos) << text;
    // Nothing answered: the report says so and never that the citation is fine.
    EXPECT_NE(text.find("  ??  refused              -  could not check: ConnectionError"), std::string::npos) << text;
    // Only found and redirected verify, which gives 2/6.
    EXPECT_TRUE(text.ends_with("\n  2/6 verified\n")) << text;

    std::ostringstream good;
    // With only the two citations that verify, report returns 0.
    EXPECT_EQ(report(good, true, {cites[0], cites[3]}, 5), 0);
}

// The command checks the register through the configured services, so a test can point one at
// a fixture server; every other citation is outside loopback and cannot be checked here.
TEST(CitationsVerify, CommandListsAndVerifiesTheRegister) {
    // Without --verify the command only lists the register, with its count and each entry's key,
    // publisher and URL, and exits 0.
    auto listed = testing::run_brelvik({"citations"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.output.find("  Citations \xE2\x80\x94 where a figure comes from: " + std::to_string(CITES().size()) +
                                 "\n  " + std::string(68, '-') + "\n  rba_cash_rate     Reserve Bank of Australia\n"
                                 "      https://www.rba.gov.au/statistics/cash-rate/\n"),
              std::string::npos)
        << listed.output;

    FixtureServer rba;
    rba.on("/statistics/cash-rate/", Answer{200, "<title>Cash Rate Target</title>", "text/html"});
    rba.on("/statistics/tables/", Answer{200, "<title>Statistical tables</title>", "text/html"});
    // BRELVIK_SERVICE_RBA sends the RBA citations to the fixture server. The table page lacks
    // rba_f11's phrase, and ato_cgt cannot be reached from the test, so it is reported as refused.
    auto checked = testing::run_brelvik({"citations", "--verify"}, {{"BRELVIK_SERVICE_RBA", rba.base()}});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find("  ok  rba_cash_rate      200  expect-found=true\n"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("  BAD rba_f11            200  expect-found=false\n"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("  ??  ato_cgt              -  could not check: refused"), std::string::npos)
        << checked.output;
    // Only rba_cash_rate verifies, so the count is 1 out of the whole register.
    EXPECT_NE(checked.output.find("\n  1/" + std::to_string(CITES().size()) + " verified\n"), std::string::npos);
}

}  // namespace
}  // namespace brelvik::citations
