#include "frame/page_cache.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace brelvik::serve {
namespace {

// A presentation setting the renderers read, as the display level is read from settings.json.
std::atomic<int> g_style{0};

TEST(PageCacheRerender, NewBytesAndETagFromTheStoredDataWithoutBuilding) {
    std::atomic<int> builds{0};
    std::atomic<bool> broken{false};
    std::string workspace = "one";
    Builder page = [&](PageCache&) {
        ++builds;
        return Built{Json{{"v", "data"}},
                     [](const Json& d) { return "<p class=\"s" + std::to_string(g_style.load()) + "\">" + d["v"].get<std::string>() + "</p>"; }};
    };
    Builder fragile = [&](PageCache&) {
        ++builds;
        return Built{Json{{"v", "f"}}, [&](const Json&) -> std::string {
                         if (broken) throw std::runtime_error("renderer broke");
                         return "<p>f" + std::to_string(g_style.load()) + "</p>";
                     }};
    };
    PageCache cache({{"portfolio", page}, {"tax", fragile}}, wall_clock, [&] { return workspace; }, [] { return "same"; });
    g_style = 1;
    auto before = cache.get("portfolio");
    auto fragile_before = cache.get("tax");
    workspace = "two";
    auto other_before = cache.get("portfolio");
    workspace = "one";
    ASSERT_EQ(*before->page, "<p class=\"s1\">data</p>");
    ASSERT_EQ(builds, 3);

    g_style = 2;
    broken = true;
    cache.rerender();
    auto after = cache.peek("portfolio");
    EXPECT_EQ(*after->page, "<p class=\"s2\">data</p>");
    EXPECT_NE(after->etag, before->etag);
    EXPECT_EQ(after->at, before->at);  // the figures are as old as they were
    EXPECT_EQ(after->data, before->data);
    EXPECT_EQ(builds, 3);
    // A render that fails now keeps the page it had.
    EXPECT_EQ(cache.peek("tax"), fragile_before);
    // Another account's pages are left to its own change.
    workspace = "two";
    EXPECT_EQ(cache.peek("portfolio"), other_before);

    // Rendering the same again gives the same bytes and ETag: an unchanged reload stays a 304.
    workspace = "one";
    cache.rerender();
    EXPECT_EQ(cache.peek("portfolio")->etag, after->etag);
    EXPECT_EQ(cache.get("portfolio")->etag, after->etag);
    EXPECT_EQ(builds, 3);
}

}  // namespace
}  // namespace brelvik::serve
