/*
 * Tests reading chart answers and downloading closes for many tickers. yahoo_chart::read turns one
 * JSON body into a series of dates, closes and currency; its second argument picks adjusted
 * closes, and any malformed body raises ChartError with a readable cause.
 * market_data::chart_address builds the request address for a ticker, and market_data::download
 * fetches every listed ticker through the overridable "yahoo" service, merges the results into one
 * Closes table and records each ticker that fails instead of stopping.
 */
#include "feeds/market_data.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/yahoo.hpp"
#include "feeds/fetch.hpp"
#include "feeds/yahoo_chart.hpp"

namespace brelvik {
namespace {

using testing::Answer;
using testing::ChartOptions;
using testing::FixtureServer;

// Dereferences the parse result unchecked, so it is used only with valid ISO literals.
Date day(const char* iso) { return *dates::parse_iso(iso); }

TEST(YahooChart, ReadsDatesInTheExchangesOffsetAndDropsNullCloses) {
    // A Sydney bar opens at 10:00 local, which is 23:00 UTC the day before.
    ChartOptions sydney;
    sydney.currency = "AUD";
    // An offset of 36000 seconds is ten hours, so each bar's date is read in exchange time rather
    // than UTC.
    sydney.gmtoffset = 36000;
    sydney.last = day("2025-03-04");
    sydney.adjust = 0.5;
    std::string body = testing::chart_answer({10.0, std::nullopt, 12.5}, sydney);

    yahoo_chart::Series raw = yahoo_chart::read(body, false);
    EXPECT_EQ(raw.currency, "AUD");
    // The three bars end on 2025-03-04. The middle bar has a null close, so both its date and its
    // close are dropped, not kept as zero.
    EXPECT_EQ(raw.dates, (std::vector<Date>{day("2025-03-02"), day("2025-03-04")}));
    EXPECT_EQ(raw.closes, (std::vector<double>{10.0, 12.5}));
    // With adjusted closes requested, the adjust factor of 0.5 applies: 10.0 becomes 5.0 and 12.5
    // becomes 6.25.
    EXPECT_EQ(yahoo_chart::read(body, true).closes, (std::vector<double>{5.0, 6.25}));

    // Today's running bar repeats the last date: the later bar stands. Escaped keys are keys.
    std::string twice = R"({"chart":{"result":[{"meta":{"currency":"GBp","gmtoffset":0},
        "timestamp":[1735725600,1735812000,1735830000],
        "indicators":{"quote":[{"\u0063lose":[1.5,2,2.25e0]}],"adjclose":[{"adjclose":[1,2,3]}]}}],"error":null}})";
    yahoo_chart::Series s = yahoo_chart::read(twice, false);
    EXPECT_EQ(s.currency, "GBp");
    EXPECT_EQ(s.dates, (std::vector<Date>{day("2025-01-01"), day("2025-01-02")}));
    // The last two timestamps fall on the same date, so the later close, 2.25, replaces the 2. The
    // escaped key and the exponent form must both parse, and adjclose is ignored when adjusted
    // closes are not asked for.
    EXPECT_EQ(s.closes, (std::vector<double>{1.5, 2.25}));
}

TEST(YahooChart, RefusesAnythingButOneWholeAnswer) {
    std::string good = testing::chart_answer({1.0, 2.0, 3.0});
    // Two hundred open brackets, enough to pass the reader's nesting limit.
    std::string deep(200, '[');
    struct Case {
        std::string name, body, reason;
    };
    for (const Case& c : std::vector<Case>{
             {"cut short", good.substr(0, good.size() / 2), "ends early"},
             {"text after it", good + " x", "text after the answer"},
             {"misaligned", R"({"chart":{"result":[{"timestamp":[1,2,3],"indicators":{"quote":[{"close":[1,2]}]}}]}})",
              "3 dates but 2 closes"},
             {"service error",
              R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})",
              "No data found, symbol may be delisted"},
             {"no chart", R"({"finance":{"error":"x"}})", "holds no chart"},
             {"nested too deep", R"({"chart":{"result":[{"meta":)" + deep, "nested too deep"},
             {"bad number", R"({"chart":{"result":[{"timestamp":[01]}]}})", "expected ','"},
             {"huge number", R"({"chart":{"result":[{"timestamp":[1],"indicators":{"quote":[{"close":[1e999]}]}}]}})",
              "out of range"},
             {"control character", "{\"chart\":{\"result\":[{\"meta\":{\"currency\":\"US\nD\"}}]}}", "control character"},
         }) {
        SCOPED_TRACE(c.name);
        try {
            yahoo_chart::read(c.body, false);
            // Reached only if read returned, which counts as a failure for this case.
            ADD_FAILURE() << "read";
        } catch (const yahoo_chart::ChartError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(yahoo_chart::read(R"({"chart":{"result":[{"timestamp":[1],"indicators":{"quote":[{"close":[1]}]}}]}})", true),
                 yahoo_chart::ChartError);  // adjusted closes asked for, none sent
    // A chart with no timestamps and an empty quote is a valid answer with no trading days.
    EXPECT_TRUE(yahoo_chart::read(R"({"chart":{"result":[{"meta":{"currency":"USD"},"indicators":{"quote":[{}]}}]}})", false)
                    .dates.empty());  // no trading in the range is an empty series, not an error
}

TEST(MarketData, EncodesEveryTickerInItsAddress) {
    market_data::Request r;
    r.period = "6mo";
    r.adjusted = true;
    std::string vix = market_data::chart_address("^VIX", r);
    EXPECT_NE(vix.find("query1.finance.yahoo.com/v8/finance/chart/%5EVIX?range=6mo&interval=1d"), std::string::npos);
    EXPECT_NE(vix.find("includeAdjustedClose=true"), std::string::npos);
    // With a default Request the range is 5d, and "=" is percent-encoded inside the path.
    EXPECT_NE(market_data::chart_address("GBPUSD=X", {}).find("/chart/GBPUSD%3DX?range=5d"), std::string::npos);
    // "/" and "?" are encoded too, so a ticker cannot change the path or start a query.
    EXPECT_NE(market_data::chart_address("../../x?y", {}).find("/chart/..%2F..%2Fx%3Fy?"), std::string::npos);
    market_data::Request from;
    from.start = day("2024-01-02");
    // With a start date, period1 replaces range: 1704153600 is a whole number of days in seconds,
    // that is, midnight UTC at the start of 2024-01-02. The hyphen in BRK-B is left as it is.
    EXPECT_NE(market_data::chart_address("BRK-B", from).find("/chart/BRK-B?period1=1704153600&period2="), std::string::npos);
}

TEST(MarketData, OneTickersFailureLeavesTheOthers) {
    FixtureServer server;
    fetch::BaseOverride yahoo("yahoo", server.base());
    ChartOptions at;
    at.last = day("2025-06-03");
    testing::serve_chart(server, "^VIX", {15.0, 16.5, 14.0}, at);
    testing::serve_chart(server, "BRK-B", {400.0, std::nullopt, 410.0}, at);
    server.on(testing::chart_path("TORN"), Answer{200, R"({"chart":{"result":[{"timestamp":[1,2)", "application/json"});
    server.on(testing::chart_path("SLOW"), Answer{200, testing::chart_answer({1.0}), "application/json"}.after(3000));
    // GONE has no answer: the fixture server's 404.

    market_data::Request r;
    r.tickers = {"^VIX", "BRK-B", "GONE", "TORN", "SLOW", "^VIX"};
    // SLOW answers only after a delay, so with this deadline it must fail as a timeout rather than
    // hold up the other tickers.
    r.deadline = 1.0;
    // download does not throw on failures for single tickers; they go into c.failed, keyed by
    // ticker.
    market_data::Closes c = market_data::download(r);

    // Tickers come back sorted and without duplicates; "B" sorts before "^" in byte order.
    EXPECT_EQ(c.tickers(), (std::vector<std::string>{"BRK-B", "^VIX"}));
    EXPECT_EQ(c.dates(), (std::vector<Date>{day("2025-06-01"), day("2025-06-02"), day("2025-06-03")}));
    EXPECT_EQ(c.at(day("2025-06-02"), "^VIX"), 16.5);
    EXPECT_EQ(c.at(day("2025-06-02"), "BRK-B"), std::nullopt);  // null on that day: absent, not 0
    EXPECT_EQ(c.currency("^VIX"), "USD");
    ASSERT_EQ(c.failed.size(), 3u);
    EXPECT_NE(c.failed["GONE"].find("404"), std::string::npos) << c.failed["GONE"];
    EXPECT_NE(c.failed["TORN"].find("ends early"), std::string::npos) << c.failed["TORN"];
    EXPECT_NE(c.failed["SLOW"].find("timed out"), std::string::npos) << c.failed["SLOW"];
    EXPECT_EQ(server.count(testing::chart_path("^VIX")), 1u);  // asked once though listed twice
}

}  // namespace
}  // namespace brelvik
