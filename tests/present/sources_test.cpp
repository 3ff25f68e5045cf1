/*
 * Cross-checks the source catalogue against the fetcher: every fetched host must appear in some
 * source's hosts. It also checks status meanings, that BY_ID points into SOURCES, the order of
 * flagged sources, the shape of attributions and the text of listing. The citation tests check
 * that link and anchor escape text, fall back to plain escaped labels for unknown keys or rejected
 * addresses, and that reading drops unknown keys.
 */
#include "present/sources.hpp"

#include <gtest/gtest.h>

#include <set>

#include "feeds/fetch.hpp"
#include "present/citations.hpp"

namespace brelvik::sources {
namespace {

std::string host_of(std::string_view base) {
    std::string_view rest = base.substr(base.find("://") + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

// A feed added to the fetcher without a source here would fetch from somewhere the Sources page
// does not name.
TEST(Sources, EveryServiceTheCodeFetchesFromBelongsToASource) {
    std::set<std::string> named;
    // This builds the union of the hosts of all sources.
    for (const Source& s : SOURCES()) named.insert(s.hosts.begin(), s.hosts.end());
    for (const auto& service : fetch::SERVICES)
        EXPECT_TRUE(named.count(host_of(service.base))) << service.id << " (" << service.base << ") is in no source's hosts";

    for (const Source& s : SOURCES()) {
        EXPECT_FALSE(meaning(s.status).empty()) << s.id << " has the unknown standing " << s.status;
        // A local source fetches nothing, so it must list no hosts.
        if (s.status == "local") EXPECT_TRUE(s.hosts.empty()) << s.id;
        // Pointer equality shows that BY_ID refers to the entries of SOURCES themselves.
        EXPECT_EQ(BY_ID().at(s.id), &s);
    }
}

TEST(Sources, FlaggedSourcesAndAttributions) {
    std::vector<std::string> flagged;
    for (const Source* s : blocking()) flagged.push_back(s->id);
    // blocking returns the flagged sources in this fixed order: yahoo, cryptofng, cnn.
    EXPECT_EQ(flagged, (std::vector<std::string>{"yahoo", "cryptofng", "cnn"}));

    auto credits = attributions();
    EXPECT_TRUE(std::is_sorted(credits.begin(), credits.end()));
    EXPECT_EQ(std::set<std::string>(credits.begin(), credits.end()).size(), credits.size());
    // Together with the two checks above, the attributions are sorted, free of duplicates and
    // never empty strings.
    EXPECT_EQ(std::count(credits.begin(), credits.end(), ""), 0);

    std::string text = listing();
    // The header gives the source count and an underline of 58 dashes.
    EXPECT_EQ(text.rfind("\n  External sources: " + std::to_string(SOURCES().size()) + "\n  " + std::string(58, '-') + "\n", 0), 0u);
    // Flagged sources first, the rest by id.
    EXPECT_LT(text.find("BLOCKING  CNN Fear & Greed"), text.find("          Australian Taxation Office"));
    EXPECT_LT(text.find("Australian Bureau of Statistics"), text.find("Australian Taxation Office"));
    EXPECT_NE(text.find("            licence-needed: redistribution in a commercial setting"), std::string::npos);
    EXPECT_NE(text.find("            hosts: www.abs.gov.au, data.api.abs.gov.au\n"), std::string::npos);
    // The summary counts 3 flagged out of 24 sources and lists each flagged id with its status.
    EXPECT_NE(text.find("\n  3 of 24 sources are flagged\n    yahoo       licence-needed\n"), std::string::npos);
    // The open question is wrapped, each piece marked.
    for (std::size_t at = text.find("? "); at != std::string::npos; at = text.find("? ", at + 1)) {
        std::size_t end = text.find('\n', at);
        EXPECT_LE(end - at - 2, 64u);
    }
}

TEST(Citations, LinksOnlyToAKnownWebAddress) {
    std::string cpi = citations::link("cpi_au");
    EXPECT_EQ(cpi,
              "<a class=\"cite\" href=\"https://www.abs.gov.au/statistics/economy/price-indexes-and-inflation/"
              "consumer-price-index-australia\" target=\"_blank\" rel=\"noopener noreferrer\" "
              "title=\"Australian Bureau of Statistics \xE2\x80\x94 opens in a new tab\">ABS Consumer Price Index</a>");
    // The caller's label is escaped before it goes inside the anchor.
    EXPECT_NE(citations::link("fx", "AUD <per> USD").find(">AUD &lt;per&gt; USD</a>"), std::string::npos);
    EXPECT_EQ(citations::link("nosuch", "x"), "x");
    // An unknown key gives no link, just the label as escaped text.
    EXPECT_EQ(citations::link("nosuch", "<b>"), "&lt;b&gt;");

    citations::Cite hostile{"k", "Label", "javascript:alert(1)", "P", "x", ""};
    // An address using the javascript scheme is not linked; only the label comes out.
    EXPECT_EQ(citations::anchor(hostile), "Label");
    citations::Cite quoted{"k", "L", "https://example.org/?a=\"b\"&c", "P \"Q\"", "x", ""};
    // Quotes and the ampersand in the address are escaped inside the href attribute.
    EXPECT_NE(citations::anchor(quoted).find("href=\"https://example.org/?a=&quot;b&quot;&amp;c\""), std::string::npos);

    // A mistyped key costs one link, never the list.
    auto read = citations::reading({"abs_cpi", "no_such_key", "boj"});
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].key, "boj");
    // Every layer's citation key must exist in BY_KEY.
    for (const auto& [layer, key] : citations::FOR_LAYER()) EXPECT_TRUE(citations::BY_KEY().count(key)) << layer;

    auto imf = citations::imf_layer("NGDP_RPCH");
    // The URL is built from the indicator code, and the same code is kept as the expected value.
    EXPECT_EQ(imf.url, "https://www.imf.org/external/datamapper/NGDP_RPCH@WEO/WEOWORLD");
    EXPECT_EQ(imf.expect, "NGDP_RPCH");
}

}  // namespace
}  // namespace brelvik::sources
