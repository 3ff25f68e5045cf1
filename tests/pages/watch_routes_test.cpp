/*
 * Checks the watch routes. A JSON POST to /api/seen stores the current figures from summary.json
 * as the last-seen snapshot and drops the cached overview. /api/watch then reports whether this is
 * a first visit, the time last seen and the number of changes since. The fixture writes
 * summary.json with a single figure and registers an overview page whose builder counts its
 * builds. The tests cover both the refusals that leave the seen file unwritten and the recording
 * path.
 */
#include "pages/watch_routes.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "markets/watch.hpp"

namespace brelvik::watch_routes {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each build increments the shared counter and renders the new count, so the test can tell whether
// the overview was rebuilt.
serve::Builder counted(int* builds) {
    return [builds](serve::PageCache&) {
        ++*builds;
        return serve::Built{Json{{"n", *builds}}, [](const Json& d) { return d["n"].dump(); }};
    };
}

class WatchRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        workspace::DEFAULT().ensure();
        // The 50000 equity figure is the value /api/seen is expected to record.
        write_file_atomic(workspace::DEFAULT().path("summary.json"), Json{{"equity_aud", 50000.0}}.dump());
    }
    void TearDown() override {
        fs::remove(seen_file());
        fs::remove(workspace::DEFAULT().path("summary.json"));
    }
    // The seen file's name comes from the watch module, so the tests look where the module writes.
    static fs::path seen_file() { return workspace::DEFAULT().path(watch::SEEN_FILE); }

    int builds = 0;
    testing::RunningServer server{serve::Registry{{"overview", counted(&builds), 300}}, {routes()}};
};

// Only our own page may mark the figures as seen: a cross-site post, a form that is not JSON
// and a plain visit all leave the seen file alone.
TEST_F(WatchRoutes, SeenIsRefusedUnlessPostedAsJsonFromOurOwnPages) {
    // The three refusals differ: a cross-site post gets 403, a form body gets 400, and a GET gets
    // 405 with Allow set to POST.
    auto cross = server.client->Post("/api/seen", {{"Origin", "https://elsewhere.example"}, {"Sec-Fetch-Site", "cross-site"}},
                                     "{}", "application/json");
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->status, 403);
    auto form = server.client->Post("/api/seen", server.own_page(), "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 400);
    auto visit = server.client->Get("/api/seen");
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->status, 405);
    EXPECT_EQ(visit->get_header_value("Allow"), "POST");
    EXPECT_FALSE(fs::exists(seen_file()));
}

TEST_F(WatchRoutes, SeenRecordsTheFiguresAndDropsTheCachedOverview) {
    // Building once first means the later peek can show that the seen post removed the entry.
    server.cache->get("overview");
    ASSERT_EQ(builds, 1);

    auto before = server.client->Get("/api/watch");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 200);
    Json first = Json::parse(before->body);
    EXPECT_TRUE(first["first_visit"].get<bool>());
    EXPECT_TRUE(first["since"].is_null());

    auto seen = server.post_json("/api/seen", "{}");
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->status, 200) << seen->body;
    Json answer = Json::parse(seen->body);
    EXPECT_TRUE(answer["ok"].get<bool>());
    // The stored timestamp equals the one answered, and the stored equity equals the summary's
    // 50000.
    EXPECT_EQ(watch::load_seen().at, answer["at"].get<std::string>());
    EXPECT_EQ(*watch::load_seen().value("equity_aud"), 50000.0);
    EXPECT_EQ(server.cache->peek("overview"), nullptr);

    Json after = Json::parse(server.client->Get("/api/watch")->body);
    EXPECT_FALSE(after["first_visit"].get<bool>());
    EXPECT_EQ(after["since"], answer["at"]);
    // The figures have not changed since they were marked, so the change count is 0 and "since" is
    // the answered time.
    EXPECT_EQ(after["n_changes"], 0);
}

}  // namespace
}  // namespace brelvik::watch_routes
