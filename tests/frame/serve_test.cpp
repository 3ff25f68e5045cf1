/*
 * Exercises PageCache and PageServer: serving stale pages while one rebuild runs, refusing builds
 * that started before an invalidation, per-workspace state, remembered failures, account-change
 * detection, and the HTTP layer's building page, ETags, refresh routes, answers for each error
 * state, host and origin checks and file serving; then the startup sweep of leftover files and the
 * folder lock. Gate, CountingBuilder and FakeClock let a test hold a build midway and move time
 * without sleeping. ServeHttp builds a cache, a server on a free port and an httplib client, and
 * waits until /api/health answers before the test runs; TearDown stops the server, joins the
 * listener and waits for background builds.
 */
#include "frame/serve.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "frame/desktop.hpp"
#include "pages/pages.hpp"
#include "present/webshell.hpp"

namespace brelvik::serve {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Holds a builder until the test lets it go, so "a slow build" needs no sleeping.
class Gate {
public:
    // The predicate covers both spurious wakeups and a release that came before the wait.
    void wait() {
        std::unique_lock guard(m_);
        open_cv_.wait(guard, [&] { return open_; });
    }
    // Once open the gate stays open, and notify_all wakes every held builder at once.
    void release() {
        std::lock_guard guard(m_);
        open_ = true;
        open_cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable open_cv_;
    bool open_ = false;
};

// Renders "?" when the data has no "v".
Renderer echo_renderer() {
    return [](const Json& data) { return "<p>" + data.value("v", std::string("?")) + "</p>"; };
}

// A builder that counts its calls, hands out {"v": "<label><n>"}, and can be held at a gate.
struct CountingBuilder {
    std::string label;
    std::atomic<int> calls{0};
    Gate* gate = nullptr;
    // The builder captures this, so the CountingBuilder has to outlive every cache holding it.
    Builder make() {
        return [this](PageCache&) {
            // calls rises when a build starts, before the gate, so waiting for a count tells a
            // test that a build is in progress.
            int n = ++calls;
            if (gate) gate->wait();
            return Built{Json{{"v", label + std::to_string(n)}}, echo_renderer()};
        };
    }
};

struct FakeClock {
    // Starts at 1000 s; atomic because builds on other threads read it.
    std::atomic<double> now{1000.0};
    Clock clock() {
        return [this] { return now.load(); };
    }
};

// Polls every 1 ms up to 2000 times, about 2 s, then asserts, so a condition that never holds
// fails the test.
void wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(condition());
}

TEST(ServeCache, StalePageIsServedAtOnceWithExactlyOneRebuild) {
    FakeClock time;
    CountingBuilder portfolio{"p"};
    PageCache cache({{"portfolio", portfolio.make()}}, time.clock());
    // The first get builds before it returns, so the cache holds p1.
    cache.get("portfolio");
    ASSERT_EQ(portfolio.calls, 1);

    Gate gate;
    portfolio.gate = &gate;
    time.now = 1000.0 + 1000.0;  // lifetime 900: stale
    std::vector<std::thread> visitors;
    std::atomic<int> served_stale{0};
    for (int i = 0; i < 5; ++i)
        visitors.emplace_back([&] {
            if (cache.get("portfolio")->data["v"] == "p1") ++served_stale;
        });
    for (auto& v : visitors) v.join();
    // All five got the old p1 at once while the rebuild was held at the gate; a visitor that
    // waited for the rebuild would have hung the joins.
    EXPECT_EQ(served_stale, 5);
    // Five stale visits started exactly one rebuild.
    wait_until([&] { return portfolio.calls == 2; });
    gate.release();
    // true once every background build has finished within 5 s.
    ASSERT_TRUE(cache.await_builds(5));
    EXPECT_EQ(portfolio.calls, 2);
    EXPECT_EQ(cache.get("portfolio")->data["v"], "p2");
    EXPECT_TRUE(cache.fresh("portfolio"));
}

TEST(ServeCache, BuildThatStartedBeforeAnAccountChangeIsNeverStored) {
    // Build A starts at 100; the account changes at 110; build B starts at 120 and lands
    // first; A finishes at 130. The cache keeps B, and A's caller still gets A's data.
    FakeClock time;
    time.now = 100;
    Gate gate;
    CountingBuilder page{"a"};
    page.gate = &gate;
    PageCache cache({{"portfolio", page.make()}}, time.clock());

    std::shared_ptr<const Entry> first;
    // A forced get on its own thread, which blocks inside the builder at the gate.
    std::thread a([&] { first = cache.get("portfolio", true); });
    wait_until([&] { return page.calls == 1; });
    time.now = 110;
    cache.invalidate_all();
    time.now = 125;
    // Build B began at 120, after the invalidation at 110, so it is stored.
    EXPECT_TRUE(cache.store("portfolio", Json{{"v", "b"}}, echo_renderer(), 120));
    time.now = 130;
    gate.release();
    a.join();

    // A's caller still receives A's result even though the cache refused to keep it.
    EXPECT_EQ(first->data["v"], "a1");
    EXPECT_EQ(cache.peek("portfolio")->data["v"], "b");
    // t0 is the start time the build was stored with.
    EXPECT_EQ(cache.peek("portfolio")->t0, 120);
    // An older build never replaces a newer one either, account change or not.
    EXPECT_FALSE(cache.store("portfolio", Json{{"v", "old"}}, echo_renderer(), 115));
}

TEST(ServeCache, DroppingSomePagesRefusesTheirOlderBuildsOnly) {
    FakeClock time;
    PageCache cache({{"tax", CountingBuilder{"t"}.make()}}, time.clock());
    time.now = 2000;
    // Pages are invalidated at 2000 by name, including one the registry does not list.
    cache.invalidate({"tax", "portfolio"});
    // 1990 predates the invalidation, so tax is refused; markets was not invalidated and takes the
    // same time; 2001 is after it and is stored.
    EXPECT_FALSE(cache.store("tax", Json::object(), echo_renderer(), 1990));
    EXPECT_TRUE(cache.store("markets", Json::object(), echo_renderer(), 1990));
    EXPECT_TRUE(cache.store("tax", Json::object(), echo_renderer(), 2001));
}

TEST(ServeCache, StateListsOnlyTheActiveWorkspace) {
    FakeClock time;
    std::string active = "alice";
    // An entry with no builder and a 3600 s lifetime; the third argument names the active
    // workspace.
    PageCache cache({{"tax", nullptr, 3600}}, time.clock(), [&] { return active; });
    // Stored under alice while the clock still reads 1000.
    cache.store("portfolio", Json::object(), echo_renderer(), 990);
    active = "bob";
    cache.store("tax", Json::object(), echo_renderer(), 990);
    // The age is 1042.7 - 1000 = 42.7, counted from when the entry was stored, not from its t0 of
    // 990.
    time.now = 1042.7;
    auto state = cache.state();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].first, "tax");
    EXPECT_NEAR(state[0].second.first, 42.7, 1e-9);
    EXPECT_EQ(state[0].second.second, 3600);
    // keys spans every workspace, as (workspace, page) pairs, unlike state.
    EXPECT_EQ(cache.keys(), (std::vector<CacheKey>{{"alice", "portfolio"}, {"bob", "tax"}}));
}

TEST(ServeCache, ExitWaitSharesOneDeadlineAcrossBuilds) {
    PageCache cache({});
    Gate gate;
    // Three tracked jobs, all held at the gate.
    for (int i = 0; i < 3; ++i) cache.track([&] { gate.wait(); });
    auto t0 = std::chrono::steady_clock::now();
    // false because none finished within 0.2 s.
    EXPECT_FALSE(cache.await_builds(0.2));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(waited, 1.0);  // one deadline for all three, not one each
    // running counts tracked jobs not yet finished.
    EXPECT_EQ(cache.running(), 3);
    gate.release();
    EXPECT_TRUE(cache.await_builds(5));
    EXPECT_EQ(cache.running(), 0);
}

TEST(ServeCache, AFailedBuildAnswersForAWhileAndTheAccountChangingEndsIt) {
    FakeClock time;
    std::atomic<int> calls{0};
    std::string account = "statement.xlsx 100";
    PageCache cache({{"tax", [&](PageCache&) -> Built {
                          ++calls;
                          throw ValueError("disposal of 7.75 exceeds holdings");
                      }}},
                    time.clock(), nullptr, [&] { return account; });
    // The failure is remembered: five gets, one build, and each rethrows it.
    for (int i = 0; i < 5; ++i) EXPECT_THROW(cache.get("tax"), ValueError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cache.answers_at_once("tax"));
    EXPECT_THROW(cache.get("tax", /*force=*/true), ValueError);
    EXPECT_EQ(calls, 2) << "a rebuild asked for is a rebuild";

    // Past FAILED_TTL the remembered failure expires and the next get builds again.
    time.now = time.now + FAILED_TTL + 1;
    EXPECT_THROW(cache.get("tax"), ValueError);
    EXPECT_EQ(calls, 3);

    // A statement replaced by hand: the next look at the account tries again.
    account = "statement.xlsx 200";
    // The fake clock is not moved here, so only this real-time sleep can make the account check
    // due.
    std::this_thread::sleep_for(std::chrono::duration<double>(ACCOUNT_CHECK_EVERY * 1.5));
    EXPECT_THROW(cache.get("tax"), ValueError);
    EXPECT_EQ(calls, 4);
}

TEST(ServeCache, AnAccountChangedByHandDropsItsPages) {
    CountingBuilder portfolio{"p"};
    // A scratch user folder, removed before and after the test.
    fs::path user = paths::DATA() / "stamp-test";
    fs::remove_all(user);
    fs::create_directories(user);
    // account_stamp of this workspace is the signal the cache watches for account changes.
    Workspace ws(user, user);
    PageCache cache({{"portfolio", portfolio.make()}}, wall_clock, nullptr, [&] { return ws.account_stamp(); });
    std::ofstream(user / "statement.xlsx") << "first";
    EXPECT_EQ(cache.get("portfolio")->data["v"], "p1");

    // What the builds write themselves is not a change of account.
    std::ofstream(user / "summary.json") << "{}";
    std::this_thread::sleep_for(std::chrono::duration<double>(ACCOUNT_CHECK_EVERY * 1.5));
    // Writing summary.json left the stamp alone, so the page was not rebuilt.
    EXPECT_EQ(cache.get("portfolio")->data["v"], "p1");

    // Different content and a different length from the first write.
    std::ofstream(user / "statement.xlsx") << "second, longer";
    std::this_thread::sleep_for(std::chrono::duration<double>(ACCOUNT_CHECK_EVERY * 1.5));
    EXPECT_EQ(cache.get("portfolio")->data["v"], "p2");
    fs::remove_all(user);
}

// A real server on a free loopback port, with builders the test controls.
class ServeHttp : public ::testing::Test {
protected:
    void start(Registry pages, Clock clock = wall_clock) {
        cache = std::make_unique<PageCache>(std::move(pages), std::move(clock));
        ServerOptions options;
        // A first visit waits at most 0.3 s for its build before getting the building page.
        options.first_build_wait = 0.3;
        server = std::make_unique<PageServer>(*cache, options);
        ASSERT_TRUE(server->bind(0));
        listener = std::thread([this] { server->listen(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        // Waits until the server answers, so no test request races its start.
        wait_until([&] { return static_cast<bool>(client->Get("/api/health")); });
    }
    void TearDown() override {
        if (server) server->stop();
        if (listener.joinable()) listener.join();
        // The server is stopped first so no new request starts a build, then builds already
        // running get up to 5 s.
        if (cache) cache->await_builds(5);
    }
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        return client->Get(path.c_str(), headers);
    }

    std::unique_ptr<PageCache> cache;
    std::unique_ptr<PageServer> server;
    std::thread listener;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(ServeHttp, FirstVisitGetsTheBuildingPageThenTheBuiltPage) {
    Gate gate;
    CountingBuilder journal{"m"};
    journal.gate = &gate;
    start({{"journal", journal.make()}});

    auto t0 = std::chrono::steady_clock::now();
    auto first = get("/journal");
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // no-store keeps the placeholder out of the browser cache, so the refresh fetches the page
    // again.
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(first->body.find("Building the journal page for the first time."), std::string::npos);
    EXPECT_NE(first->body.find("http-equiv=\"refresh\" content=\"3\""), std::string::npos);
    // Bounded by the 0.3 s first-build wait, not by the build held at the gate.
    EXPECT_LT(waited, 2.0);

    gate.release();
    ASSERT_TRUE(cache->await_builds(5));
    // The .html form of the path serves the same page.
    auto second = get("/journal.html");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, "<p>m1</p>");
    EXPECT_EQ(second->get_header_value("X-Brelvik-Age"), "0");
    EXPECT_EQ(journal.calls, 1);
}

TEST_F(ServeHttp, StalePageAnswersAtOnceWithItsAgeAndOneRebuild) {
    FakeClock time;
    Gate gate;
    CountingBuilder portfolio{"p"};
    start({{"portfolio", portfolio.make()}}, time.clock());
    cache->get("portfolio");
    portfolio.gate = &gate;
    // 1000 s after the build, past the lifetime, which the age header reports.
    time.now = 2000;

    std::vector<std::thread> visitors;
    std::atomic<int> old_pages{0};
    for (int i = 0; i < 5; ++i)
        visitors.emplace_back([&] {
            // Each visitor uses its own client, so the five requests overlap.
            httplib::Client own("127.0.0.1", server->port());
            auto res = own.Get("/portfolio");
            if (res && res->status == 200 && res->body == "<p>p1</p>" &&
                res->get_header_value("X-Brelvik-Age") == "1000")
                ++old_pages;
        });
    for (auto& v : visitors) v.join();
    EXPECT_EQ(old_pages, 5);
    gate.release();
    ASSERT_TRUE(cache->await_builds(5));
    EXPECT_EQ(portfolio.calls, 2);
}

TEST_F(ServeHttp, APageIsRenderedOnceAndAnUnchangedReloadIsA304) {
    std::atomic<int> renders{0};
    start({{"journal", [&](PageCache&) {
                return Built{Json{{"v", "m"}}, [&](const Json&) {
                                 ++renders;
                                 return std::string("<p>m</p>");
                             }};
            }}});
    cache->get("journal");
    auto first = get("/journal");
    auto second = get("/journal");
    EXPECT_EQ(second->body, "<p>m</p>");
    // Two requests, one render: the cached bytes are served again.
    EXPECT_EQ(renders, 1);
    std::string etag = first->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(second->get_header_value("ETag"), etag);

    // The page's own ETag gives a 304 with no body; any other tag gets the full 200.
    auto again = get("/journal", {{"If-None-Match", etag}});
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());
    EXPECT_EQ(get("/journal", {{"If-None-Match", "\"other\""}})->status, 200);
}

TEST_F(ServeHttp, AFailingPageIsBuiltOnceForManyQuickRequests) {
    std::stringstream log;
    // Console output goes into log for the test and is put back to the default at the end.
    set_console_default(log.rdbuf());
    std::atomic<int> calls{0};
    start({{"portfolio", [&](PageCache&) -> Built {
                ++calls;
                // The 50 ms keep the build running while the other requests arrive, so they share
                // its one failure.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                throw ValueError("the statement's closed positions sheet is corrupt");
            }}});
    std::vector<std::thread> visitors;
    std::atomic<int> error_pages{0};
    for (int i = 0; i < 10; ++i)
        visitors.emplace_back([&] {
            httplib::Client own("127.0.0.1", server->port());
            auto res = own.Get("/portfolio");
            if (res && res->status == 500 && res->body.find("closed positions sheet is corrupt") != std::string::npos)
                ++error_pages;
        });
    for (auto& v : visitors) v.join();
    ASSERT_TRUE(cache->await_builds(5));
    set_console_default(nullptr);
    EXPECT_EQ(error_pages, 10);
    EXPECT_EQ(calls, 1);
}

TEST_F(ServeHttp, RefreshRoutes) {
    CountingBuilder markets{"m"};
    start({{"markets", markets.make()},
           {"tax", [](PageCache&) -> Built { throw ValueError(std::string(600, 'x')); }},
           {"portfolio", [](PageCache&) -> Built { throw NoStatement(); }}});

    // Refreshing everything redirects home, and markets is built even though two other pages fail.
    auto all = get("/refresh/all");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->status, 302);
    EXPECT_EQ(all->get_header_value("Location"), "/");
    EXPECT_EQ(markets.calls, 1);

    auto unknown = get("/refresh/nosuch");
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, "Unknown");

    auto tax = get("/refresh/tax");
    EXPECT_EQ(tax->status, 500);
    // The message is cut to 400 characters: 400 x's end at </p>, and no run of 401 appears
    // anywhere.
    EXPECT_NE(tax->body.find("<b>ValueError</b>: " + std::string(400, 'x') + "</p>"), std::string::npos);
    EXPECT_EQ(tax->body.find(std::string(401, 'x')), std::string::npos);
    // The error page links to its own refresh so the owner can try again.
    EXPECT_NE(tax->body.find("href=\"/refresh/tax\""), std::string::npos);

    auto one = get("/refresh/markets");
    EXPECT_EQ(one->status, 302);
    // Refreshing one page redirects to that page.
    EXPECT_EQ(one->get_header_value("Location"), "/markets");
    EXPECT_EQ(markets.calls, 2);
}

TEST_F(ServeHttp, NoStatementIsAnEmptyStateNotAFault) {
    // The real builders, on a data folder with no statement in it.
    auto builders = pages::BUILDERS();
    CountingBuilder markets{"m"};
    builders["markets"] = markets.make();
    start(std::move(builders));

    auto portfolio = get("/portfolio");
    EXPECT_EQ(portfolio->status, 200);
    EXPECT_NE(portfolio->body.find("<b>Nothing to show yet.</b>"), std::string::npos);
    EXPECT_NE(portfolio->body.find("Waiting on a broker statement."), std::string::npos);

    auto data = get("/api/data/portfolio");
    EXPECT_EQ(data->status, 500);
    // The HTML route shows NoStatement as an empty state with 200, while the JSON data route
    // reports 500 with the error's name first.
    EXPECT_EQ(Json::parse(data->body)["error"].get<std::string>().rfind("NoStatement", 0), 0u);

    EXPECT_NE(get("/atlas")->body.find("<b>Not built yet.</b>"), std::string::npos);  // planned before built
    auto markets_data = Json::parse(get("/api/data/markets")->body);
    EXPECT_EQ(markets_data["data"]["v"], "m1");
    // Built just now by this request, so its age is 0.
    EXPECT_EQ(markets_data["age"], 0);

    EXPECT_EQ(get("/api/data/nosuch")->status, 404);
    auto history = get("/history");
    EXPECT_EQ(history->status, 404);
    EXPECT_EQ(history->body, "Not found");
    EXPECT_EQ(history->get_header_value("Content-Type").rfind("text/plain", 0), 0u);

    auto health = Json::parse(get("/api/health")->body);
    EXPECT_EQ(health["brand"], "Brelvik");
    // Only markets has been built so far, cached in the "default" workspace.
    EXPECT_EQ(health["cached"], Json::parse(R"([["default", "markets"]])"));
    EXPECT_EQ(health["pages"].size(), 7u);
    auto state = Json::parse(get("/api/state")->body);
    // markets lives for 1800 s.
    EXPECT_EQ(state["markets"]["ttl"], 1800);
}

TEST_F(ServeHttp, StatesHaveAnswersOfTheirOwnAndOnlyFaultsAreLogged) {
    std::stringstream log;
    set_console_default(log.rdbuf());
    FakeClock time;
    Gate gate;
    std::atomic<int> policy_builds{0};
    std::atomic<bool> feed_down{false};
    start({{"portfolio", [](PageCache&) -> Built { throw NoStatement(); }},
           {"tax", [](PageCache&) -> Built { throw WrongJurisdiction("No tax engine covers Atlantis."); }},
           {"atlas", [](PageCache&) -> Built { throw NotImplementedError("the atlas is not part of this build."); }},
           {"economy", [](PageCache&) -> Built { throw std::runtime_error("the series file is corrupt"); }},
           {"journal",
            [&](PageCache&) -> Built {
                int n = ++policy_builds;
                // Only the first build waits at the gate, so the first visit outlasts the 0.3 s
                // wait and later builds fail at once.
                if (n == 1) gate.wait();
                throw ValueError("no dates in the calendar, try " + std::to_string(n));
            }},
           {"watch",
            [&](PageCache&) -> Built {
                if (feed_down) throw ValueError("the mood feed answered nothing: try again later");
                return Built{Json{{"v", "m"}}, echo_renderer()};
            }}},
          time.clock());

    // A first visit that outlasts the wait fails after its request was answered.
    EXPECT_NE(get("/journal")->body.find("Building the journal page for the first time."), std::string::npos);
    gate.release();
    ASSERT_TRUE(cache->await_builds(5));

    // Refreshing everything runs each builder, including journal's second try.
    EXPECT_EQ(get("/refresh/all")->status, 302);
    auto empty = get("/refresh/portfolio");
    // NoStatement and WrongJurisdiction are answered 200 with a page of their own;
    // NotImplementedError and a plain runtime_error are 500 faults.
    EXPECT_EQ(empty->status, 200);
    EXPECT_NE(empty->body.find("<b>Nothing to show yet.</b>"), std::string::npos);
    auto elsewhere = get("/refresh/tax");
    EXPECT_EQ(elsewhere->status, 200);
    EXPECT_NE(elsewhere->body.find("No tax engine covers Atlantis."), std::string::npos);
    auto not_built = get("/refresh/atlas");
    EXPECT_EQ(not_built->status, 500);
    EXPECT_NE(not_built->body.find("<b>NotImplementedError</b>: the atlas is not part of this build."),
              std::string::npos);
    auto fault = get("/refresh/economy");
    EXPECT_EQ(fault->status, 500);
    EXPECT_NE(fault->body.find("<b>RuntimeError</b>: the series file is corrupt"), std::string::npos);

    // A stale page whose rebuild fails is still served, and only the log tells of the failure.
    feed_down = true;
    // Moving 2000 s on makes watch stale, so it is served from cache while a background rebuild
    // runs and fails.
    time.now = time.now + 2000;
    EXPECT_EQ(get("/watch")->body, "<p>m</p>");
    ASSERT_TRUE(cache->await_builds(5));
    set_console_default(nullptr);

    std::string lines = log.str();
    // A background rebuild logs as "Rebuilding", a first or forced build as "Building".
    for (const char* expected : {"  Building the journal page failed: ValueError: no dates in the calendar, try 1\n",
                                 "  Building the journal page failed: ValueError: no dates in the calendar, try 2\n",
                                 "  Building the economy page failed: RuntimeError: the series file is corrupt\n",
                                 "  Rebuilding the watch page failed: ValueError: the mood feed answered nothing"})
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << "\nin:\n" << lines;
    // States are never logged: neither the error names nor their pages appear in the log.
    for (const char* state : {"NoStatement", "WrongJurisdiction", "NotImplementedError", "portfolio", "tax", "atlas"})
        EXPECT_EQ(lines.find(state), std::string::npos) << state << "\nin:\n" << lines;
}

TEST_F(ServeHttp, RefusesForeignHostsCrossSiteRequestsAndPathsOutsideTheirFolder) {
    CountingBuilder markets{"m"};
    start({{"markets", markets.make()}});

    // DNS rebinding: another name that resolves to us.
    EXPECT_EQ(get("/api/health", {{"Host", "evil.example:" + std::to_string(server->port())}})->status, 403);
    // The right address with a port other than ours is refused too.
    EXPECT_EQ(get("/api/health", {{"Host", "127.0.0.1:1"}})->status, 403);
    // localhost with our own port is accepted.
    EXPECT_EQ(get("/api/health", {{"Host", "localhost:" + std::to_string(server->port())}})->status, 200);

    // State changes from another site.
    auto post = client->Post("/api/anything", httplib::Headers{{"Origin", "https://evil.example"}}, "{}",
                             "application/json");
    // A POST carrying another site's Origin is forbidden.
    EXPECT_EQ(post->status, 403);
    EXPECT_EQ(get("/refresh/markets", {{"Sec-Fetch-Site", "cross-site"}})->status, 403);
    // localhost on a different port counts as another origin.
    EXPECT_EQ(get("/refresh/markets", {{"Origin", "http://localhost:1"}})->status, 403);
    // None of the refused refreshes reached the builder.
    EXPECT_EQ(markets.calls, 0);
    EXPECT_EQ(get("/refresh/markets", {{"Sec-Fetch-Site", "same-origin"}})->status, 302);

    // Files: inside their folder only, symbolic links included.
    fs::create_directories(paths::REPORTS());
    std::ofstream(paths::REPORTS() / "Tax working papers FY2025.pdf") << "%PDF-1.4";
    std::ofstream(paths::DATA() / "secret.txt") << "owner's data";
    fs::remove(paths::REPORTS() / "leak.txt");
    // A symbolic link inside the reports folder that points at a file outside it.
    fs::create_symlink(paths::DATA() / "secret.txt", paths::REPORTS() / "leak.txt");
    auto pdf = get("/reports/Tax%20working%20papers%20FY2025.pdf");
    EXPECT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->body, "%PDF-1.4");
    // Reports are sent as attachments.
    EXPECT_NE(pdf->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    // Paths now go out exactly as written, so "..", "%2e" and "//" reach the server unchanged.
    client->set_url_encode(false);
    for (const char* path : {"/reports/leak.txt", "/reports/../data/secret.txt", "/reports/%2e%2e/data/secret.txt",
                             "/static/../../../../etc/passwd", "/static/%2e%2e/%2e%2e/CMakeLists.txt",
                             "/reports//etc/passwd"}) {
        auto res = get(path);
        ASSERT_TRUE(res) << path;
        // Each path is answered 404 and none leaks the owner's file.
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("owner's data"), std::string::npos) << path;
    }
}

// What a run killed midway leaves goes at the next start; a write or upload still in progress,
// and anything not of our own naming, stays.
TEST(ServeStart, LeftoversOfOurOwnNamingAreSweptOnceOld) {
    // One reading of the file clock both backdates the files and serves as the sweep's now, so
    // each age is exact.
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        fs::path file;
        std::chrono::minutes age;
        bool removed;
    };
    const fs::path data = paths::OWNER_DATA(), reports = paths::OWNER_REPORTS();
    fs::create_directories(reports);
    // Going by the table, temporary and .part files are kept at 1 and 2 minutes old and swept from
    // 11 minutes on.
    const std::vector<Case> cases = {
        {data / ".settings.json.tmp-4242-7", std::chrono::minutes(11), true},
        {data / ".accounts.json.tmp-4242-8", std::chrono::minutes(2), false},  // being written now
        {data / ".incoming-0123456789abcdef.part", std::chrono::minutes(30), true},
        {data / ".incoming-fedcba9876543210.part", std::chrono::minutes(1), false},  // still arriving
        {data / "instance_token.4242.tmp", std::chrono::minutes(60), true},
        {reports / ".summary.html.tmp-17-0", std::chrono::minutes(60), true},
        // Not ours, or not a leftover: a pending upload waits for its mapping, a name alike is the owner's.
        {data / ".incoming-trades.csv", std::chrono::minutes(60), false},
        {data / ".incoming-trades.csv.part", std::chrono::minutes(60), false},
        {data / ".notes.tmp-a-1", std::chrono::minutes(60), false},
        {data / "settings.json.tmp-4242-7", std::chrono::minutes(60), false},
        {data / "statement.tmp", std::chrono::minutes(60), false},
    };
    for (const Case& c : cases) {
        std::ofstream(c.file) << "x";
        // Ages are set by backdating each file's modification time.
        fs::last_write_time(c.file, now - c.age);
    }
    // sweep_leftovers returns the paths it removed; each swept file must appear exactly once.
    auto removed = sweep_leftovers(now);
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(c.file), c.removed) << c.file.filename();
        EXPECT_EQ(std::count(removed.begin(), removed.end(), c.file), c.removed ? 1 : 0) << c.file.filename();
        // Files the sweep kept are removed here so the next run starts clean.
        fs::remove(c.file);
    }
}

TEST(ServerLock, ASecondServerOnTheFolderIsRefusedWithThePortOfTheFirst) {
    // Claims the default lock file and records port 4321 in it.
    FolderClaim first(4321);
    ASSERT_TRUE(first.held()) << first.refusal();
    EXPECT_EQ(running_port(), 4321);

    // The real command, on another port: it names where the running one is and serves nothing.
    int other = desktop::free_port();
    // The real command on another port is refused and names where the first server is.
    auto second = testing::run_brelvik({"serve", "--no-open", "--port", std::to_string(other)});
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_THAT(second.output, HasSubstr("Another Brelvik server already serves this data folder, at "
                                         "http://127.0.0.1:4321/ (port 4321)."));
    // The refused command did not overwrite the recorded port.
    EXPECT_EQ(running_port(), 4321);
}

TEST(ServerLock, AHolderThatDiedLeavesTheFolderFree) {
    fs::path file = server_lock_file();
    // The pipe lets the parent wait until the child has tried its claim.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child takes the claim and then sleeps in pause until it is killed, never returning to
    // the test runner.
    if (child == 0) {
        FolderClaim held(4322, file);
        char c = held.held() ? 'y' : 'n';
        // One byte, 'y' if the claim is held, 'n' otherwise.
        [[maybe_unused]] auto wrote = ::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    char c = 0;
    // Blocks until the child has written.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(running_port(file), 4322);
    // While the child lives, a second claim on the same file fails.
    EXPECT_FALSE(FolderClaim(4323, file).held());

    // Killed outright, it leaves its file and its port behind: neither counts without the lock.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(fs::exists(file));
    // With no process holding the lock, the recorded port is ignored.
    EXPECT_EQ(running_port(file), std::nullopt);
    // A new claim succeeds and records its own port.
    FolderClaim next(4323, file);
    EXPECT_TRUE(next.held()) << next.refusal();
    EXPECT_EQ(running_port(file), 4323);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace brelvik::serve
