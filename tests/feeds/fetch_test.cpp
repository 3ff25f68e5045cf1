/*
 * Tests the fetch layer against a local fixture server that records each request it receives. Each
 * test registers answers on its own FixtureServer, calls a fetch function, then checks the reason
 * string of any FetchError and what the server saw through requests() or count(). Together they
 * cover header merging, text and JSON decoding, the wording and timing of failures, redirects, the
 * body size cap, certificate refusal, header injection, concurrent calls, and the service address
 * table with its scoped and environment overrides.
 */
#include "feeds/fetch.hpp"

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "fixtures/fixture_server.hpp"

namespace brelvik {
namespace {

using testing::Answer;
using testing::FixtureServer;

// Runs the call and returns the reason of the FetchError it throws; any other exception passes
// through. A call that returns normally yields a sentinel that no expected prefix matches, so a
// missing failure shows up as a failed comparison rather than a pass.
std::string reason_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const FetchError& e) {
        return e.reason();
    }
    return "(no FetchError)";
}

TEST(Fetch, SendsMergedHeadersAndPostsJson) {
    FixtureServer server;
    server.on("/h", Answer{200, "ok"});
    server.on("/p", Answer{200, R"({"echo": true})", "application/json"});
    // The caller gives "accept" in lower case, yet the checks below read "Accept" and expect the
    // caller's value, so header names are expected to merge regardless of case.
    EXPECT_EQ(fetch::get_bytes(server.url("/h"), {{"accept", "application/json"}, {"Referer", "https://r.example/"}}),
              "ok");
    Json answer = fetch::post_json(server.url("/p"), Json{{"seriesid", {"A", "B"}}}, {{"X-Key", "k"}});
    EXPECT_EQ(answer, Json({{"echo", true}}));

    // Requests are listed in arrival order: index 0 is the GET above and index 1 is the POST.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].headers["Accept"], "application/json");  // not "*/*"
    EXPECT_EQ(seen[0].headers["User-Agent"], fetch::USER_AGENT);
    EXPECT_EQ(seen[0].headers["Referer"], "https://r.example/");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].headers["Content-Type"], "application/json");
    EXPECT_EQ(seen[1].headers["Accept"], "*/*");
    EXPECT_EQ(seen[1].headers["X-Key"], "k");
    EXPECT_EQ(Json::parse(seen[1].body), Json({{"seriesid", {"A", "B"}}}));
}

TEST(Fetch, TextDropsTheByteOrderMarkAndReplacesBadBytes) {
    FixtureServer server;
    auto csv = paths::ROOT() / "bom.csv";
    // The file starts with the UTF-8 byte-order mark, which get_bytes must keep and get_text and
    // get_json must drop.
    write_file_atomic(csv, "\xEF\xBB\xBF" "Date,USD\n02-Jan-2024,1.5\n");
    server.file("/bom.csv", csv);
    // Invalid UTF-8: a lone \xE9 and the overlong pair \xC0\x80. The check at 64 expects three
    // U+FFFD replacements, one for the lone byte and one for each byte of the pair.
    server.on("/bad", Answer{200, "caf\xE9 \xC0\x80!"});
    server.on("/bom.json", Answer{200, "\xEF\xBB\xBF{\"n\": 1}", "application/json"});
    server.on("/html", Answer{200, "<html>not json</html>", "text/html"});

    EXPECT_EQ(fetch::get_bytes(server.url("/bom.csv")).substr(0, 3), "\xEF\xBB\xBF");  // bytes stay bytes
    std::string text = fetch::get_text(server.url("/bom.csv"));
    EXPECT_EQ(text.substr(0, text.find(',')), "Date");
    EXPECT_EQ(fetch::get_text(server.url("/bad")), "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD!");
    EXPECT_EQ(fetch::get_json(server.url("/bom.json"))["n"], 1);
    // Not JSON: the JSON reader's own error, which callers catch beside FetchError.
    EXPECT_THROW(fetch::get_json(server.url("/html")), nlohmann::json::parse_error);
}

TEST(Fetch, FailuresCarryAReadableReason) {
    FixtureServer server;
    server.on("/gone", Answer{404, "nothing here"});
    server.on("/busy", Answer{503, "try later"});
    server.on("/slow", Answer{200, "late"}.after(3000));
    int closed_port;
    {
        // Once the server's scope ends, its port no longer answers, which gives a connection
        // failure without reaching any outside host.
        FixtureServer stopped;
        closed_port = stopped.port();
    }
    // Suffix that every GET failure reason must carry. POST failures are checked to end without
    // it.
    const std::string no_second = " / FileNotFoundError: this system has no second route";
    struct Case {
        std::string url;
        int timeout;
        std::string starts;
    } cases[] = {
        {server.url("/gone"), 5, "HTTPError: HTTP Error 404: Not Found" + no_second},
        {server.url("/busy"), 5, "HTTPError: HTTP Error 503: Service Unavailable" + no_second},
        {server.url("/slow"), 1, "TimeoutError: timed out after 1 s" + no_second},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", 5, "ConnectionError: "},
        {"ftp://127.0.0.1/x", 5, "URLError: "},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        std::string reason = reason_of([&] { fetch::get_bytes(c.url, {}, c.timeout); });
        EXPECT_EQ(reason.substr(0, c.starts.size()), c.starts) << c.url << "\n" << reason;
        // The connection and URL cases are only checked by prefix, so this line is what requires
        // the second-route note on every GET failure.
        EXPECT_NE(reason.find(" / FileNotFoundError: "), std::string::npos) << reason;
        // The timeout must bound the whole call: for /slow, a 1 s timeout has to finish in under 3
        // s even though the answer is delayed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.timeout + 2)) << c.url;
    }
}

TEST(Fetch, PostFailsOnceWithoutASecondAttempt) {
    FixtureServer server;
    server.on("/busy", Answer{503, "down"});
    server.on("/html", Answer{200, "<p>maintenance</p>", "text/html"});
    // POST reasons match exactly, so they carry no " / FileNotFoundError" part, and the count of 1
    // shows no retry.
    EXPECT_EQ(reason_of([&] { fetch::post_json(server.url("/busy"), Json::object()); }),
              "HTTPError: HTTP Error 503: Service Unavailable");
    EXPECT_EQ(server.count("/busy"), 1u);
    std::string reason = reason_of([&] { fetch::post_json(server.url("/html"), Json::array()); });
    EXPECT_EQ(reason.substr(0, 12), "ValueError: ") << reason;
    // A non-JSON answer to a POST gives a ValueError whose text after the 12-character prefix
    // stays within 120 characters, so a long page is not copied whole into the reason.
    EXPECT_LE(reason.size(), 12u + 120u);
}

TEST(Fetch, FollowsRedirectsWithinBounds) {
    FixtureServer server;
    server.redirect("/old", "/new", 301);
    server.on("/new", Answer{200, "moved here"});
    server.redirect("/loop", "/loop");
    server.redirect("/away", "https://www.rba.gov.au/statistics/");
    server.redirect("/ftp", "ftp://127.0.0.1/pub/x");
    EXPECT_EQ(fetch::get_text(server.url("/old")), "moved here");
    EXPECT_NE(reason_of([&] { fetch::get_bytes(server.url("/loop")); }).find("more than 5 redirects"),
              std::string::npos);
    // Six requests to /loop: the first plus five followed redirects, after which the sixth
    // redirect is refused.
    EXPECT_EQ(server.count("/loop"), 6u);
    // Every hop is held to the same rules as the first address.
    EXPECT_NE(reason_of([&] { fetch::get_bytes(server.url("/away")); }).find("refused https://www.rba.gov.au"),
              std::string::npos);
    // A redirect to an unsupported scheme fails the same way as giving that scheme directly.
    EXPECT_EQ(reason_of([&] { fetch::get_bytes(server.url("/ftp")); }).substr(0, 10), "URLError: ");
}

TEST(Fetch, RefusesAnAnswerPastTheSizeCap) {
    // The fixture server compresses when asked, so these answers cross the wire small and
    // swell past the cap only as they are inflated: the cap holds for what is kept.
    FixtureServer server;
    server.on("/declared", Answer{200, std::string(fetch::MAX_BODY + 1, 'x')});
    server.on("/streamed", Answer{200, std::string(fetch::MAX_BODY + 1, 'x')}.streamed());
    server.on("/small", Answer{200, std::string(100'000, 'x')}.streamed());
    // One answer declares its full length and one is streamed; both must be stopped with a
    // TooLarge reason, while the 100,000-byte streamed answer passes.
    for (const char* path : {"/declared", "/streamed"})
        EXPECT_EQ(reason_of([&] { fetch::get_bytes(server.url(path)); }).substr(0, 10), "TooLarge: ") << path;
    EXPECT_EQ(fetch::get_bytes(server.url("/small")).size(), 100'000u);
}

TEST(Fetch, RefusesACertificateNobodyVouchesFor) {
    // Passing true builds a server whose certificate the fetch layer rejects. Both GET and POST
    // fail, and the empty request list shows the refusal came before any request was handled.
    FixtureServer server(true);
    server.on("/x", Answer{200, R"({"ok": true})", "application/json"});
    std::string reason = reason_of([&] { fetch::get_bytes(server.url("/x")); });
    EXPECT_EQ(reason.substr(0, 10), "SSLError: ") << reason;
    EXPECT_NE(reason.find(" / FileNotFoundError: "), std::string::npos) << reason;
    reason = reason_of([&] { fetch::post_json(server.url("/x"), Json::object()); });
    EXPECT_EQ(reason.substr(0, 10), "SSLError: ") << reason;
    EXPECT_EQ(server.requests().size(), 0u);  // nothing reached the handler
}

TEST(Fetch, RefusesAHeaderThatCouldSplitTheRequest) {
    FixtureServer server;
    server.on("/h", Answer{200, "ok"});
    // A CR LF inside a header value must be refused before sending; the zero count proves nothing
    // reached the server.
    EXPECT_THROW(fetch::get_bytes(server.url("/h"), {{"X-A", "1\r\nX-Injected: yes"}}), FetchError);
    EXPECT_EQ(server.count("/h"), 0u);
}

// Eight threads fetch eight different paths at once, and each must get back only its own body.
TEST(Fetch, CallsFromManyThreadsStayApart) {
    FixtureServer server;
    for (int i = 0; i < 8; ++i) server.on("/n" + std::to_string(i), Answer{200, std::to_string(i)});
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[i] = fetch::get_text(server.url("/n" + std::to_string(i)), {}, 10); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

TEST(FetchServices, OutsideAddressesAreRefusedAtOnceUnderTests) {
    ASSERT_TRUE(fetch::under_tests());
    auto start = std::chrono::steady_clock::now();
    std::string reason = reason_of([] { fetch::get_bytes(fetch::address("rba", "/statistics/tables/csv/f11.1-data.csv")); });
    // 69 is the length of the expected prefix: 8 for "refused ", 22 for the host and 37 for the
    // path, plus ": ".
    EXPECT_EQ(reason.substr(0, 69), "refused https://www.rba.gov.au/statistics/tables/csv/f11.1-data.csv: ");
    reason = reason_of([] { fetch::post_json("https://api.bls.gov/publicAPI/v2/timeseries/data/", Json::object()); });
    EXPECT_NE(reason.find("refused https://api.bls.gov"), std::string::npos) << reason;
    // Both refusals together must take under a second, so no connection to an outside host is
    // attempted.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    for (auto [url, loopback] : std::initializer_list<std::pair<const char*, bool>>{
             {"http://127.0.0.1:80/x", true}, {"http://localhost/x", true}, {"http://[::1]:8/x", true},
             {"http://127.0.0.1.example.com/x", false}, {"http://10.0.0.1/", false}, {"not a url", false}})
        EXPECT_EQ(fetch::is_loopback(url), loopback) << url;
}

TEST(FetchServices, AnOverridePointsOneServiceAtAFixtureServer) {
    FixtureServer server;
    server.on("/statistics/x.csv", Answer{200, "a,b"});
    {
        // The override lasts for this block only. The trailing slash is dropped, since address()
        // is expected to equal server.url() for the same path.
        fetch::BaseOverride rba("rba", server.base() + "/");
        EXPECT_EQ(fetch::address("rba", "/statistics/x.csv"), server.url("/statistics/x.csv"));
        EXPECT_EQ(fetch::get_text(fetch::address("rba", "/statistics/x.csv")), "a,b");
        EXPECT_EQ(fetch::base("abs"), "https://www.abs.gov.au");  // others untouched
    }
    EXPECT_EQ(fetch::base("rba"), "https://www.rba.gov.au");
    // An unknown service id throws KeyError rather than returning an empty base.
    EXPECT_THROW(fetch::base("nowhere"), KeyError);

    // The environment's override, for a whole program under test, takes loopback addresses only.
    ::setenv("BRELVIK_SERVICE_YAHOO", (server.base() + "/").c_str(), 1);
    EXPECT_EQ(fetch::base("yahoo"), server.base());
    ::setenv("BRELVIK_SERVICE_YAHOO", "https://elsewhere.example", 1);
    // A non-loopback value in the environment is ignored and the built-in base is used.
    EXPECT_EQ(fetch::base("yahoo"), "https://query1.finance.yahoo.com");
    ::unsetenv("BRELVIK_SERVICE_YAHOO");

    // Ids must be unique, and each base must be https with no trailing slash, so that address()
    // can join a base to a path that starts with "/".
    std::set<std::string_view> ids;
    for (const auto& s : fetch::SERVICES) {
        EXPECT_TRUE(ids.insert(s.id).second) << s.id;
        EXPECT_EQ(s.base.substr(0, 8), "https://") << s.id;
        EXPECT_NE(s.base.back(), '/') << s.id;
    }
}

}  // namespace
}  // namespace brelvik
