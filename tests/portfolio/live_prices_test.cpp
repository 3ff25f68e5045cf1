/*
 * Exercises the live price layer against a local fixture server that answers chart requests and
 * records them. It covers how held symbols become ordered candidate tickers, how a batch is priced
 * into US dollars with each failure named, and how the on-disk quote cache is trusted, aged,
 * pruned and rewritten. It also checks that a time budget cuts off a slow answer and that
 * six-month histories are thinned into sparklines. Each test first deletes the cache, history and
 * override files, so whatever a test finds on disk is only what it wrote or what its own fetches
 * left.
 */
#include "portfolio/live_prices.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/workspace.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/yahoo.hpp"
#include "feeds/fetch.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using live_prices::FetchOptions;
using live_prices::Priced;
using testing::Answer;
using testing::ChartOptions;
using testing::FixtureServer;
using testing::Request;

// Every cache, history and override path resolves in the default workspace, the same place the
// fetch code writes, so the tests can read back what a fetch left.
fs::path data(std::string_view name) { return workspace::DEFAULT().path(name); }

// Wall-clock seconds since the epoch as a fraction, on the same scale as the cached_epoch stamps
// that the tests read back and rewrite.
double now_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each test starts without caches or overrides, whichever ran before it in this process.
class LivePrices : public ::testing::Test {
protected:
    // Removal errors are ignored because a file that is already absent is the normal state.
    void SetUp() override {
        for (auto name : {live_prices::CACHE_FILE, live_prices::HISTORY_FILE, live_prices::OVERRIDES_FILE}) {
            std::error_code ignored;
            fs::remove(data(name), ignored);
        }
    }
    // Fetch options with verbose output off; tests take a copy and change further fields, such as
    // budget, on it.
    FetchOptions quiet() {
        FetchOptions o;
        o.verbose = false;
        return o;
    }
    // Serves canned chart answers and records every request, which lets tests count how many
    // fetches reached it.
    FixtureServer server;
    // Points the feed named yahoo at the fixture server's base; it is declared after server, so
    // server is already constructed when base() is called.
    fetch::BaseOverride yahoo{"yahoo", server.base()};
};

TEST_F(LivePrices, ResolvesSymbolsToTickers) {
    // The text exercises parser edge cases: a leading byte-order mark, a comment, a tab separator,
    // a trailing extra field, a blank line, an empty ticker, an empty symbol, and spaces around a
    // repeated symbol. Only two pairs survive, and the later TRIG line replaces the earlier one.
    live_prices::Overrides overrides = live_prices::parse_overrides(
        "\xEF\xBB\xBF# my fixes\nTRIG,TRIG.L\nVUSA\tVUSA.L, extra\n\nBAD,\n,NOPE\nTRIG , TRIG2.L\n");
    EXPECT_EQ(overrides, (live_prices::Overrides{{"TRIG", "TRIG2.L"}, {"VUSA", "VUSA.L"}}));

    struct Case {
        std::string symbol, stream, home;
        std::vector<std::string> want;
    };
    // Each case is symbol, stream, home suffix and the ordered tickers to try. Crypto gets a -USD
    // ending and ignores the home suffix, a bare share code under an .AX home is tried with the
    // suffix first, a suffixed symbol stays as it is, and an empty symbol yields nothing.
    for (const Case& c : std::vector<Case>{
             {"ETH", "CRYPTO", "", {"ETH-USD"}},
             {"ARB", "CRYPTO", "", {"ARB-USD"}},
             {"VOO", "SHARES", "", {"VOO"}},
             {"A", "CRYPTO", "", {"EOS-USD", "A-USD"}},
             {"TRIG", "SHARES", "", {"TRIG2.L"}},  // the override, not the built-in map
             {"SHIBxM", "CRYPTO", "", {"SHIB-USD"}},
             {"CBA", "SHARES", ".AX", {"CBA.AX", "CBA"}},  // an Australian broker's bare code
             {"BHP.AX", "SHARES", ".AX", {"BHP.AX"}},
             {"ARB", "CRYPTO", ".AX", {"ARB-USD"}},
             {"", "SHARES", "", {}},
         }) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(live_prices::candidates(c.symbol, overrides, c.stream, c.home), c.want);
    }
    // The suffix is looked up from the account currency regardless of case; US dollars need none.
    EXPECT_EQ(live_prices::home_suffix("aud"), ".AX");
    EXPECT_EQ(live_prices::home_suffix("USD"), "");

    // Currency follows the exchange ending, lower case included; London lines come back as GBp
    // (pence), and a ticker with no ending is US dollars.
    for (auto [ticker, currency] : std::vector<std::pair<std::string, std::string>>{
             {"RY.TO", "CAD"}, {"7203.T", "JPY"}, {"vod.l", "GBp"}, {"NESN.SW", "CHF"}, {"VOO", "USD"}, {"SAP.DE", "EUR"}}) {
        SCOPED_TRACE(ticker);
        EXPECT_EQ(live_prices::currency_of(ticker), currency);
    }
}

TEST_F(LivePrices, PricesABatchInUsDollarsAndNamesWhatItCouldNot) {
    // This override is what makes the VOD symbol ask for the VOD.L chart.
    write_file_atomic(data(live_prices::OVERRIDES_FILE), "VOD,VOD.L\n");
    testing::serve_chart(server, "AAPL", {190.0, 200.0});
    testing::serve_chart(server, "ETH-USD", {2000.0, 2100.0, 2200.0});
    testing::serve_chart(server, "SHIB-USD", {0.00001});                      // one close: no change today
    // An empty reported currency leaves the .L ending to decide, so the closes are read as pence.
    testing::serve_chart(server, "VOD.L", {2400.0, 2500.0}, {.currency = ""});  // pence by its ending
    testing::serve_chart(server, "BARC.L", {3.0, 4.0}, {.currency = "USD"});    // a London line in dollars
    testing::serve_chart(server, "CSL.AX", {280.0, 300.0}, {.currency = "AUD"});
    testing::serve_chart(server, "GBPUSD=X", {1.2, 1.25});
    testing::serve_chart(server, "AUDUSD=X", {0.6, 0.65});
    testing::serve_chart(server, "ZERO", {3.0, 0.0});
    // A 200 answer whose body stops mid-object, so TORN must end up missing without stopping the
    // rest of the batch.
    server.on(testing::chart_path("TORN"), Answer{200, "{\"chart\":", "application/json"});
    testing::serve_chart(server, "A-USD", {0.5, 0.75});  // EOS-USD, tried first, is not found

    // Ten symbols: seven are priced, GONE has no chart served, TORN cannot be parsed and ZERO
    // closes at zero.
    live_prices::Streams streams = {{"AAPL", "SHARES"},  {"ETH", "CRYPTO"}, {"SHIBxM", "CRYPTO"}, {"VOD", "SHARES"},
                                    {"BARC.L", "SHARES"}, {"CSL.AX", "SHARES"}, {"GONE", "SHARES"}, {"TORN", "SHARES"},
                                    {"ZERO", "SHARES"},  {"A", "CRYPTO"}};
    Priced p = live_prices::fetch(streams, quiet());

    const Json& q = p.quotes;
    EXPECT_EQ(q.size(), 7u);
    EXPECT_DOUBLE_EQ(q["AAPL"]["price_usd"].get<double>(), 200.0);
    EXPECT_DOUBLE_EQ(q["AAPL"]["prev_close"].get<double>(), 190.0);
    // (200 - 190) / 190 * 100 = 5.263..., kept to two decimals.
    EXPECT_DOUBLE_EQ(q["AAPL"]["day_pct"].get<double>(), 5.26);
    EXPECT_EQ(q["ETH"]["yahoo"], "ETH-USD");
    // A single close leaves no previous close and no daily change. SHIBxM is priced as SHIB with a
    // multiplier of a million, so value(7.057) is 7.057 * 0.00001 * 1,000,000 = 70.57.
    EXPECT_TRUE(q["SHIBxM"]["prev_close"].is_null());
    EXPECT_TRUE(q["SHIBxM"]["day_pct"].is_null());
    EXPECT_EQ(q["SHIBxM"]["unit_multiplier"], 1'000'000.0);
    EXPECT_NEAR(*live_prices::value(7.057, "SHIBxM", q), 70.57, 1e-9);
    EXPECT_EQ(q["VOD"]["currency"], "GBp");
    EXPECT_DOUBLE_EQ(q["VOD"]["price_native"].get<double>(), 2500.0);
    EXPECT_DOUBLE_EQ(q["VOD"]["price_usd"].get<double>(), 31.25);  // pence to pounds once, then dollars
    EXPECT_EQ(q["BARC.L"]["currency"], "USD");
    EXPECT_DOUBLE_EQ(q["BARC.L"]["price_usd"].get<double>(), 4.0);
    // 300 AUD at 0.65 US dollars per AUD gives 195; BARC.L above already reports dollars and is
    // not converted.
    EXPECT_DOUBLE_EQ(q["CSL.AX"]["price_usd"].get<double>(), 195.0);
    EXPECT_EQ(q["A"]["yahoo"], "A-USD");
    // A symbol with no quote values to nullopt, not to zero.
    EXPECT_EQ(live_prices::value(3, "GONE", q), std::nullopt);

    EXPECT_EQ(p.missing.size(), 3u);
    for (const char* s : {"GONE", "TORN", "ZERO"}) {
        SCOPED_TRACE(s);
        EXPECT_NE(p.missing[s].find("no usable price for " + std::string(s)), std::string::npos) << p.missing[s];
    }

    Json file = Json::parse(read_file(data(live_prices::CACHE_FILE)));
    // failed holds every ticker that was tried and gave nothing, including EOS-USD, the first
    // candidate for A, even though A was then priced through A-USD.
    EXPECT_EQ(file["failed"], Json::array({"EOS-USD", "GONE", "TORN", "ZERO"}));
    EXPECT_EQ(file["quotes"].size(), 7u);
    // Each quote carries its own stamp, so freshness is judged per symbol rather than once for the
    // whole file.
    EXPECT_GT(file["quotes"]["AAPL"]["cached_epoch"].get<double>(), now_epoch() - 60);
    EXPECT_LT(*live_prices::cache_age_minutes(), 1.0);
}

TEST_F(LivePrices, TheCacheAnswersWhileEveryQuoteIsFresh) {
    testing::serve_chart(server, "AAPL", {190.0, 200.0});
    testing::serve_chart(server, "MSFT", {400.0, 410.0});
    live_prices::Streams streams = {{"AAPL", "SHARES"}, {"MSFT", "SHARES"}};
    ASSERT_EQ(live_prices::fetch(streams, quiet()).quotes.size(), 2u);
    // Request count after the first fetch; a fetch answered from the cache must leave it
    // unchanged.
    std::size_t asked = server.requests().size();

    Priced again = live_prices::fetch(streams, quiet());
    EXPECT_EQ(again.quotes.size(), 2u);
    EXPECT_EQ(server.requests().size(), asked);  // nothing asked

    // One quote 16 minutes old: every symbol is fetched again.
    Json file = Json::parse(read_file(data(live_prices::CACHE_FILE)));
    // Sixteen minutes counts as stale, and one stale quote makes both symbols be asked for again,
    // including the still-fresh AAPL.
    file["quotes"]["MSFT"]["cached_epoch"] = now_epoch() - 16 * 60;
    write_file_atomic(data(live_prices::CACHE_FILE), file.dump(1));
    live_prices::fetch(streams, quiet());
    EXPECT_EQ(server.count(testing::chart_path("AAPL")), 2u);
    EXPECT_EQ(server.count(testing::chart_path("MSFT")), 2u);

    // A stamp in the future (the clock moved back) is not fresh either.
    file["quotes"]["MSFT"]["cached_epoch"] = now_epoch() + 3600;
    write_file_atomic(data(live_prices::CACHE_FILE), file.dump(1));
    // A stamp later than now is rejected by cached(), not treated as very fresh.
    EXPECT_FALSE(live_prices::cached(std::vector<std::string>{"MSFT"}).contains("MSFT"));

    // An override written since points the symbol at another ticker: the cached quote does not serve.
    write_file_atomic(data(live_prices::OVERRIDES_FILE), "AAPL,AAPL.NE\n");
    testing::serve_chart(server, "AAPL.NE", {30.0}, {.currency = "CAD"});
    testing::serve_chart(server, "CADUSD=X", {0.7});
    // The cached AAPL quote was for the AAPL ticker, so the new override forces a fetch of
    // AAPL.NE: 30 CAD at 0.7 is 21 US dollars.
    EXPECT_DOUBLE_EQ(live_prices::fetch(streams, quiet()).quotes["AAPL"]["price_usd"].get<double>(), 21.0);
}

TEST_F(LivePrices, AnOldOrDamagedCacheIsReadForWhatItIsWorth) {
    double now = now_epoch();
    // The older layout: one stamp for a `prices` map; entries that are not maps are skipped.
    write_file_atomic(data(live_prices::CACHE_FILE),
                      Json{{"fetched_epoch", now - 60}, {"prices", {{"OLD", {{"yahoo", "OLD"}, {"price_usd", 2.0}}}, {"X", 3}}}}
                          .dump());
    Json cached = live_prices::cached();
    EXPECT_EQ(cached.size(), 1u);
    EXPECT_DOUBLE_EQ(cached["OLD"]["cached_epoch"].get<double>(), now - 60);

    // Eight days old leaves the file at the next write; six days stays and still counts for the age.
    write_file_atomic(data(live_prices::CACHE_FILE),
                      Json{{"quotes",
                            {{"EIGHT", {{"yahoo", "EIGHT"}, {"price_usd", 1.0}, {"cached_epoch", now - 8 * 86400}}},
                             {"SIX", {{"yahoo", "SIX"}, {"price_usd", 1.0}, {"cached_epoch", now - 6 * 86400}}}}}}
                          .dump());
    // SIX alone is six days old, 6 * 1440 = 8640 minutes, checked within one minute.
    EXPECT_NEAR(*live_prices::cache_age_minutes(std::vector<std::string>{"SIX"}), 6 * 1440.0, 1.0);
    testing::serve_chart(server, "NEW", {5.0});
    // Writing the cache prunes old entries: EIGHT is gone afterwards, while SIX and the new quote
    // remain.
    live_prices::fetch({{"NEW", "SHARES"}}, quiet());
    Json file = Json::parse(read_file(data(live_prices::CACHE_FILE)));
    EXPECT_TRUE(file["quotes"].contains("SIX"));
    EXPECT_FALSE(file["quotes"].contains("EIGHT"));
    EXPECT_TRUE(file["quotes"].contains("NEW"));

    // An unreadable file is an empty cache, and the next fetch writes a good one.
    write_file_atomic(data(live_prices::CACHE_FILE), "{not json");
    EXPECT_TRUE(live_prices::cached().empty());
    EXPECT_EQ(live_prices::cache_age_minutes(), std::nullopt);
    EXPECT_EQ(live_prices::fetch({{"NEW", "SHARES"}}, quiet()).quotes.size(), 1u);
    EXPECT_TRUE(Json::parse(read_file(data(live_prices::CACHE_FILE)))["quotes"].contains("NEW"));
}

TEST_F(LivePrices, NothingPricedLeavesTheCacheAlone) {
    // This exact text must still be there byte for byte afterwards: a fetch that prices nothing
    // does not rewrite the file.
    write_file_atomic(data(live_prices::CACHE_FILE), "{\"quotes\": {}}");
    Priced p = live_prices::fetch({{"GONE", "SHARES"}}, quiet());
    EXPECT_TRUE(p.quotes.empty());
    EXPECT_EQ(p.missing.size(), 1u);
    EXPECT_EQ(read_file(data(live_prices::CACHE_FILE)), "{\"quotes\": {}}");

    // A currency whose pair cannot be fetched leaves its holdings out, named, and not as "failed".
    testing::serve_chart(server, "RY.TO", {130.0}, {.currency = ""});
    Priced no_rate = live_prices::fetch({{"RY.TO", "SHARES"}}, quiet());
    EXPECT_TRUE(no_rate.quotes.empty());
    EXPECT_NE(no_rate.missing["RY.TO"].find("no rate from CAD to US dollars"), std::string::npos);
    EXPECT_EQ(Json::parse(read_file(data(live_prices::CACHE_FILE)))["failed"], Json::array());
}

TEST_F(LivePrices, TheBudgetEndsASlowAnswer) {
    testing::serve_chart(server, "FAST", {10.0});
    // SLOW is answered only after after(4000), while the budget is one second. FAST must still be
    // priced, and the call must come back before the slow answer.
    server.on(testing::chart_path("SLOW"), Answer{200, testing::chart_answer({1.0}), "application/json"}.after(4000));
    FetchOptions o = quiet();
    o.budget = 1.0;
    auto started = std::chrono::steady_clock::now();
    Priced p = live_prices::fetch({{"FAST", "SHARES"}, {"SLOW", "SHARES"}}, o);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(p.quotes.contains("FAST"));
    EXPECT_FALSE(p.quotes.contains("SLOW"));
    EXPECT_LT(took, 3.5);  // returned before the slow answer came
}

TEST_F(LivePrices, SparklinesThinSixMonthsToAboutFortyPoints) {
    std::vector<std::optional<double>> half_year, week;
    // 126 daily closes rising by a third each day; keeping every third one gives 42 points.
    for (int k = 0; k < 126; ++k) half_year.push_back(100.0 + k / 3.0);
    for (int k = 0; k < 7; ++k) week.push_back(5.0 + k);
    // adjust = 0.5 halves the adjusted closes, so the second point kept (k = 3, close 101) is
    // 50.5.
    testing::serve_chart(server, "LONG", half_year, {.adjust = 0.5});
    testing::serve_chart(server, "NEWCO", week);
    std::vector<std::optional<double>> tiny(10, 1.234567e-5);
    testing::serve_chart(server, "TINY", tiny);
    live_prices::Streams streams = {{"LONG", "SHARES"}, {"NEWCO", "SHARES"}, {"TINY", "SHARES"}};

    live_prices::Sparks s = live_prices::history(streams, quiet());
    ASSERT_TRUE(s.count("LONG"));
    EXPECT_EQ(s["LONG"].size(), 42u);
    EXPECT_DOUBLE_EQ(s["LONG"][1], 50.5);  // adjusted closes, every third
    // Seven closes are too few for a sparkline, so NEWCO is left out.
    EXPECT_FALSE(s.count("NEWCO"));
    ASSERT_TRUE(s.count("TINY"));
    EXPECT_DOUBLE_EQ(s["TINY"][1], 1.23457e-5);  // six significant digits keep a token's shape
    Request asked = server.requests().front();
    // The history request asks for six months of data.
    EXPECT_NE(asked.query.find("range=6mo"), std::string::npos);

    // Within six hours the file answers, without a request, while it covers every symbol.
    std::size_t before = server.requests().size();
    // A second call inside six hours is answered from the history file, since the file covers
    // every requested symbol.
    EXPECT_EQ(live_prices::history({{"LONG", "SHARES"}}, quiet()).at("LONG").size(), 42u);
    EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace brelvik
