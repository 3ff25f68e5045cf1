#include "pages/sources_page.hpp"

#include <gtest/gtest.h>

namespace brelvik::sources_page {
namespace {

// The row of one source, from its opening tag to its end.
std::string row_of(const std::string& page, const std::string& id) {
    std::size_t at = page.find("<tr data-source=\"" + id + "\">");
    if (at == std::string::npos) return "";
    return page.substr(at, page.find("</tr>", at) - at);
}

TEST(SourcesPage, EverySourceWithWhereFromAndItsCitations) {
    std::string page = render();
    EXPECT_NE(page.find("<h1>Where every figure comes from</h1>"), std::string::npos);
    for (const auto& s : sources::SOURCES()) EXPECT_FALSE(row_of(page, s.id).empty()) << s.id;
    // Ordered by name ignoring case: "Alternative.me" before "Apache", "jsDelivr" among the j's.
    EXPECT_LT(page.find("data-source=\"cryptofng\""), page.find("data-source=\"echarts\""));
    EXPECT_LT(page.find("data-source=\"jsdelivr\""), page.find("data-source=\"naturalearth\""));

    // The BLS's citation is published under a name its source's name contains.
    std::string bls = row_of(page, "bls");
    EXPECT_NE(bls.find("class=\"cite\" href=\"https://www.bls.gov/cpi/\""), std::string::npos);
    EXPECT_NE(bls.find(">US Bureau of Labor Statistics</a>"), std::string::npos);
    // Comtrade's citation is the United Nations', which neither contains nor is contained in it.
    std::string comtrade = row_of(page, "comtrade");
    EXPECT_EQ(comtrade.find("class=\"cite\""), std::string::npos);
    EXPECT_NE(comtrade.find("<span class=\"mute\">\xE2\x80\x94</span>"), std::string::npos);
    // The RBA has two citations of its own.
    std::string rba = row_of(page, "rba");
    EXPECT_NE(rba.find(">RBA cash rate decisions</a><br><a"), std::string::npos);
    for (const char* id : {"echarts", "naturalearth"})
        EXPECT_NE(row_of(page, id).find("No request is made at run time."), std::string::npos) << id;
    EXPECT_NE(row_of(page, "echarts").find("Apache License 2.0"), std::string::npos);
    EXPECT_NE(page.find("<section id=\"terms\"><h2>What this software is not</h2>"), std::string::npos);
}

TEST(SourcesPage, OutsideTextIsEscapedAndOnlyWebAddressesAreLinked) {
    std::vector<sources::Source> list = {{"x", "Evil <script>", "gives \"quotes\"", {"a.example"}, "official",
                                          "<i>credit</i>", "", "", {}}};
    std::vector<citations::Cite> cites = {{"k1", "One <b>", "javascript:alert(1)", "Evil <script>", "x", ""},
                                          {"k2", "Two", "https://ok.example/?a=1&b=2", "Evil <script>", "x", ""}};
    std::string page = render(list, cites);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("Evil <script>"), std::string::npos);
    EXPECT_EQ(page.find("<i>credit"), std::string::npos);
    EXPECT_EQ(page.find("javascript:"), std::string::npos);
    EXPECT_NE(page.find("One &lt;b&gt;<br><a class=\"cite\" href=\"https://ok.example/?a=1&amp;b=2\" target=\"_blank\" "
                        "rel=\"noopener noreferrer\""),
              std::string::npos);
}

}  // namespace
}  // namespace brelvik::sources_page
