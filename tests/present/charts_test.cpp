/*
 * Checks that payload emits one script element assigning a JSON value to a window global, with
 * markup characters turned into escapes, infinity written as the string "inf", null kept, NaN
 * refused and non-identifier names refused. It also pins the exact markup of div and readout, and
 * checks that script_tag, runtime and CHART_CSS carry their expected fragments.
 */
#include "present/charts.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace brelvik::charts {
namespace {

TEST(Charts, PayloadAssignsOneJsonObjectThatCannotCloseItsScript) {
    EXPECT_EQ(payload("PF", Json{{"x", 1}}), "<script>window.PF={\"x\":1};</script>\n");
    // A symbol from an uploaded file is data, never markup or code.
    std::string hostile = payload("PF", Json{{"sym", "</script><script>alert(1)</script>\xE2\x80\xA8&"}});
    // The literal closing-then-opening tag pair from the symbol must not survive into the output.
    EXPECT_EQ(hostile.find("</script><script>"), std::string::npos);
    EXPECT_NE(hostile.find("\\u003c/script\\u003e"), std::string::npos);
    EXPECT_NE(hostile.find("\\u2028\\u0026"), std::string::npos);

    // JSON has no infinity, so it is written as the string "inf", while null passes through
    // unchanged.
    EXPECT_EQ(payload("D", Json{{"up", std::numeric_limits<double>::infinity()}, {"gap", nullptr}}),
              "<script>window.D={\"up\":\"inf\",\"gap\":null};</script>\n");
    // A NaN anywhere in the value, even nested in an array, throws rather than being written.
    EXPECT_THROW(payload("D", Json{{"series", {1.0, std::nan("")}}}), ValueError);
    // The name goes straight after "window.", so an empty name, a leading digit, a dot, statement
    // text and a space are each refused.
    for (const char* name : {"", "1x", "a.b", "x=alert(1);y", "a b"}) EXPECT_THROW(payload(name, 1), ValueError) << name;
}

TEST(Charts, BoxesReadoutsAndTheLibraryTag) {
    EXPECT_EQ(div("c-value"), "<div id=\"c-value\" class=\"chart\"></div>");
    // A quote in the id is escaped as &quot;, and the style attribute appears only when a style is
    // passed.
    EXPECT_EQ(div("c\"x", "chart tall", "height:10px"),
              "<div id=\"c&quot;x\" class=\"chart tall\" style=\"height:10px\"></div>");
    EXPECT_EQ(readout("r1", "5 <years>"),
              "<div id=\"r1\" class=\"readout\" aria-live=\"off\"><span class=\"rowhen\"></span>"
              "<span class=\"rovals\"></span><span class=\"ronote\">5 &lt;years&gt;</span></div>");
    std::string tag = script_tag();
    // rfind at position 0 returning 0 is a starts-with check on the tag.
    EXPECT_EQ(tag.rfind("<script src=\"/static/echarts.min.js\"></script>", 0), 0u);
    EXPECT_NE(tag.find("Open the page through Brelvik to see them"), std::string::npos);
    EXPECT_NE(runtime().find("window.V ="), std::string::npos);
    EXPECT_NE(std::string(CHART_CSS()).find(".chart.hist{height:552px}"), std::string::npos);
}

}  // namespace
}  // namespace brelvik::charts
