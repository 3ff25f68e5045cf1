/*
 * Starts a real PageServer on a free port in a listener thread and polls /api/health until it
 * answers. It then checks the manifest and service worker responses: status, headers, JSON fields
 * and the generated cache name. A second test runs the pwa and upcoming console commands and
 * checks their printed output. The server must be stopped before the thread is joined.
 */
#include "present/pwa.hpp"

#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fixtures/process.hpp"
#include "frame/page_cache.hpp"
#include "frame/serve.hpp"
#include "present/upcoming.hpp"

namespace brelvik::pwa {
namespace {

TEST(Pwa, ManifestAndServiceWorkerAreServedWithTheirHeaders) {
    serve::PageCache cache({});
    serve::PageServer server(cache);
    // Binding port 0 lets the system pick a free port, which port() then reports to the client.
    ASSERT_TRUE(server.bind(0));
    std::thread listener([&] { server.listen(); });
    httplib::Client client("127.0.0.1", server.port());
    // Polls up to 200 times at 10 ms intervals, about two seconds, and stops at the first health
    // response.
    for (int i = 0; i < 200 && !client.Get("/api/health"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto manifest = client.Get("/manifest.webmanifest");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, 200);
    EXPECT_EQ(manifest->get_header_value("Content-Type"), "application/manifest+json");
    // The manifest may be cached for an hour, while the service worker below is marked no-cache.
    EXPECT_EQ(manifest->get_header_value("Cache-Control"), "public, max-age=3600");
    Json m = Json::parse(manifest->body);
    EXPECT_EQ(m["name"], "Brelvik \xE2\x80\x94 portfolio analysis, tax reports and markets");
    EXPECT_EQ(m["icons"].size(), 4u);
    // The fourth icon, index 3, is the maskable one.
    EXPECT_EQ(m["icons"][3]["purpose"], "maskable");
    EXPECT_EQ(m["shortcuts"][1]["url"], "/tax");
    // This checks the raw body, which must be pretty-printed with a two-space indent.
    EXPECT_NE(manifest->body.find("\n  \"short_name\": \"Brelvik\""), std::string::npos);

    auto sw = client.Get("/sw.js");
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->get_header_value("Content-Type"), "text/javascript");
    EXPECT_EQ(sw->get_header_value("Cache-Control"), "no-cache");
    // This header lets the worker's scope cover the whole site from /.
    EXPECT_EQ(sw->get_header_value("Service-Worker-Allowed"), "/");
    // The build names the cache from the files it keeps, so an upgrade never serves the old ones.
    EXPECT_TRUE(std::regex_search(sw->body, std::regex("\nvar CACHE = \"brelvik-shell-[0-9a-f]{12}\";\n"))) << sw->body;
    // No @BRELVIK marker may remain in the served script.
    EXPECT_EQ(sw->body.find("@BRELVIK"), std::string::npos);
    // stop comes first; otherwise listen would not return and join would block.
    server.stop();
    listener.join();
}

TEST(Pwa, ConsoleCommandsPrintTheManifestAndThePlannedList) {
    auto printed = testing::run_brelvik({"pwa"});
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(Json::parse(printed.output)["start_url"], "/");
    auto planned = testing::run_brelvik({"upcoming"});
    EXPECT_EQ(planned.status, 0);
    // Only the atlas (phase 39) is still planned.
    std::string header = "\n  Planned modules: " + std::to_string(upcoming::UPCOMING().size()) + "\n  " + std::string(52, '-') + "\n";
    EXPECT_EQ(planned.output.rfind(header, 0), 0u) << planned.output;
    // The Atlas entry must start exactly where the header ends, making it the first planned module
    // listed.
    EXPECT_EQ(planned.output.find("\n  Atlas  (phase 39)  -> atlas.html\n    The world, country by country.\n"), header.size())
        << planned.output;
}

}  // namespace
}  // namespace brelvik::pwa
