#include "markets/economy.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/fetch.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/yahoo.hpp"
#include "present/voice.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Answer;
using testing::FixtureServer;

const fs::path FIXTURES = BRELVIK_ECONOMY_FIXTURES;

std::string fixture(const char* name) { return read_file(FIXTURES / name); }

std::string treasury_path(int year) {
    return fmt::format("/resource-center/data-chart-center/interest-rates/daily-treasury-rates.csv/{}/all", year);
}
std::string rba_path(std::string_view table) { return fmt::format("/statistics/tables/csv/{}-data.csv", table); }
std::string ecb_path(std::string_view key) { return "/service/data/" + std::string(key); }

const std::string BLS = "/publicAPI/v2/timeseries/data/";
const std::string WORLD_BANK = "/v2/country/AUS;USA;EMU;JPN;CHN/indicator/NY.GDP.MKTP.KD.ZG";

// The ECB's series keys and the file answering each.
const std::vector<std::pair<std::string, std::string>> ECB_FILES = {
    {"FM/D.U2.EUR.4F.KR.DFR.LEV", "ecb_dfr.csv"},
    {"YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_2Y", "ecb_sr_2y.csv"},
    {"YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_5Y", "ecb_sr_5y.csv"},
    {"YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_10Y", "ecb_sr_10y.csv"},
    {"YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_30Y", "ecb_sr_30y.csv"},
    {"ICP/M.U2.N.000000.4.ANR", "ecb_hicp.csv"},
    {"LFSI/M.I9.S.UNEHRT.TOTAL0.15_74.T", "ecb_unemployment.csv"},
};

const std::vector<std::string> MARKET_TICKERS = {"AUDUSD=X", "DX-Y.NYB", "CL=F", "HG=F", "GC=F", "BHP"};
const std::vector<std::string> PROXIES = {"EWA", "SPY", "VGK", "EWJ", "MCHI"};

int this_year() { return static_cast<int>(dates::today().year()); }

const economy::Series* find_series(const std::vector<economy::Series>& list, std::string_view label) {
    for (const auto& s : list)
        if (s.label == label) return &s;
    return nullptr;
}

const economy::Region& region(const economy::Record& r, std::string_view id) {
    for (const auto& g : r.regions)
        if (g.id == id) return g;
    throw std::runtime_error("no region " + std::string(id));
}

// Every source answering from the files under fixtures/economy, Yahoo from made-up closes.
class EconomyRun : public ::testing::Test {
protected:
    void SetUp() override {
        remove_cache();
        server.file(treasury_path(this_year()), FIXTURES / "treasury_2026.csv");
        for (const char* t : {"f2.1", "g1", "h1", "h5", "h3"})
            server.file(rba_path(t), FIXTURES / fmt::format("rba_{}.csv", t));
        // The cash-rate target comes from the RBA's decisions table, as the policy watch reads it.
        server.file("/statistics/cash-rate/", FIXTURES / ".." / "annotations" / "rba_cash_rate.html", "text/html");
        server.file(WORLD_BANK, FIXTURES / "worldbank_growth.json", "application/json");
        for (const auto& [key, file] : ECB_FILES) server.file(ecb_path(key), FIXTURES / file);
        server.file(BLS, FIXTURES / "bls.json", "application/json");
        // AUD/USD flat at 0.60 and then up 3.4% on the last day: every change is +3.4%.
        std::vector<std::optional<double>> aud(299, 0.60);
        aud.push_back(0.6204);
        testing::serve_chart(server, "AUDUSD=X", aud, {.currency = "USD"});
        for (const char* t : {"DX-Y.NYB", "CL=F", "HG=F", "GC=F"}) testing::serve_chart(server, t, rising(300));
        // A short series with a day the service left null: no three- or twelve-month change.
        std::vector<std::optional<double>> short_one = rising(40);
        short_one[30] = std::nullopt;
        testing::serve_chart(server, "BHP", short_one);
        for (const std::string& t : PROXIES) testing::serve_chart(server, t, rising(300));
    }
    void TearDown() override { remove_cache(); }

    static std::vector<std::optional<double>> rising(int n) {
        std::vector<std::optional<double>> out;
        for (int i = 0; i < n; ++i) out.push_back(100.0 + i * 0.5);
        return out;
    }
    static fs::path cache() { return workspace::DEFAULT().path(economy::CACHE_FILE); }
    static void remove_cache() {
        std::error_code ignored;
        fs::remove(cache(), ignored);
    }
    economy::Record run(bool refresh = true) {
        economy::RunOptions o;
        o.refresh = refresh;
        o.log = [this](const std::string& line) { log.push_back(line); };
        return economy::run(o);
    }

    FixtureServer server;
    fetch::BaseOverride treasury{"us_treasury", server.base()};
    fetch::BaseOverride rba{"rba", server.base()};
    fetch::BaseOverride world_bank{"world_bank", server.base()};
    fetch::BaseOverride ecb{"ecb_data", server.base()};
    fetch::BaseOverride bls{"bls", server.base()};
    fetch::BaseOverride yahoo{"yahoo", server.base()};
    std::vector<std::string> log;
};

TEST_F(EconomyRun, EverySourceAnsweringBuildsTheRecordAndItsRegions) {
    economy::Record r = run();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_THAT(log, ElementsAre("Fetching yield curves and macro series...", "Fetching GDP growth...",
                                 "Fetching euro area and US macro...",
                                 "Fetching commodities, currencies and regional equity...",
                                 "Fetching IMF, ABS, OECD, Eurostat and US Treasury..."));

    // The Treasury's latest row, its own tenors only (no 1.5, 2 or 4 months).
    EXPECT_EQ(r.us_curve.error, "");
    EXPECT_EQ(r.us_curve.asof, "2026-12-15");
    ASSERT_EQ(r.us_curve.points.size(), 11u);
    EXPECT_EQ(r.us_curve.points[0].label, "1 Mo");
    EXPECT_NEAR(r.us_curve.points[0].years, 1.0 / 12, 1e-12);
    EXPECT_EQ(r.us_curve.points[4].label, "2 Yr");
    EXPECT_EQ(r.us_curve.points[4].yield, 3.80);

    // The RBA: the curve with each point's date as the table writes it, and the headline series,
    // each table asked for once although H5 gives two series.
    ASSERT_EQ(r.au.curve.points.size(), 4u);
    EXPECT_EQ(r.au.curve.points[3].label, "10 year");
    EXPECT_EQ(r.au.curve.points[3].yield, 4.30);
    EXPECT_EQ(r.au.curve.points[3].asof, "15-Dec-2026");
    EXPECT_EQ(r.au.curve.asof, "15-Dec-2026");
    EXPECT_TRUE(r.au.errors.empty()) << r.au.errors[0];
    ASSERT_EQ(r.au.series.size(), 5u);
    const auto* inflation = find_series(r.au.series, "Inflation, year-ended");
    ASSERT_TRUE(inflation);
    EXPECT_EQ(inflation->value, 3.2);  // the placeholder rows for coming quarters are passed over
    EXPECT_EQ(inflation->asof, "30/09/2026");
    EXPECT_EQ(inflation->table, "G1");
    EXPECT_EQ(find_series(r.au.series, "Participation rate")->value, 67.0);
    EXPECT_EQ(find_series(r.au.series, "Consumer sentiment index")->unit, "");
    EXPECT_EQ(server.count(rba_path("h5")), 1u);

    EXPECT_EQ(r.cash_rate.error, "");
    EXPECT_EQ(r.cash_rate.value, 3.60);
    EXPECT_EQ(r.cash_rate.asof, "2026-03-31");

    // The World Bank: China's null is absent, never 0; the euro area answers as XC.
    EXPECT_EQ(r.growth.size(), 4u);
    EXPECT_EQ(r.growth.count("cn"), 0u);
    EXPECT_EQ(r.growth.at("eu").year, "2025");
    EXPECT_NEAR(r.growth.at("us").value, 2.795, 1e-3);

    ASSERT_TRUE(r.eu.policy);
    EXPECT_EQ(r.eu.policy->value, 2.0);
    EXPECT_EQ(r.eu.policy->asof, "2026-12-16");
    EXPECT_EQ(r.eu.curve.points.size(), 4u);
    EXPECT_EQ(r.eu.series.size(), 2u);
    EXPECT_EQ(find_series(r.eu.series, "Unemployment rate")->asof, "2026-10");

    // BLS: year-ended against November a year before, not against October.
    ASSERT_EQ(r.us_macro.size(), 2u);
    EXPECT_NEAR(r.us_macro[0].value, (333.412 / 324.122 - 1) * 100, 1e-9);
    EXPECT_EQ(r.us_macro[0].asof, "November 2026");
    EXPECT_EQ(r.us_macro[1].label, "Unemployment rate");
    EXPECT_EQ(r.us_macro[1].value, 4.5);

    // Markets: positions back, the short series without its longer changes.
    ASSERT_EQ(r.markets.size(), 6u);
    EXPECT_EQ(r.markets[0].ticker, "AUDUSD=X");
    EXPECT_NEAR(*r.markets[0].r3m, 3.4, 1e-9);
    const economy::Market& bhp = r.markets[5];
    EXPECT_EQ(bhp.price, 119.5);
    EXPECT_NEAR(*bhp.r1m, (119.5 / 108.5 - 1) * 100, 1e-9);  // 21 closes back: the null day is not one of them
    EXPECT_FALSE(bhp.r3m);
    EXPECT_FALSE(bhp.r12m);
    EXPECT_TRUE(r.markets_error.empty());
    ASSERT_EQ(r.equity.size(), 5u);
    const economy::Equity& spy = r.equity.at("SPY");
    EXPECT_EQ(spy.spark.size(), 42u);
    EXPECT_EQ(spy.spark.front(), 100.0 + 174 * 0.5);
    EXPECT_EQ(*spy.from_high, 0.0);

    EXPECT_FALSE(r.macro.ok);

    // Regions: one shape for all five.
    ASSERT_EQ(r.regions.size(), 5u);
    const economy::Region& au = region(r, "au");
    ASSERT_TRUE(au.policy);
    EXPECT_EQ(au.policy->label, "RBA cash rate target");
    EXPECT_EQ(au.policy->value, 3.60);
    EXPECT_EQ(au.policy->asof, "2026-03-31");
    EXPECT_NEAR(*au.spread, 62.0, 1e-9);
    EXPECT_EQ(au.series.back().label, "Real GDP growth");
    const economy::Region& us = region(r, "us");
    ASSERT_TRUE(us.policy);
    EXPECT_EQ(us.policy->label, "3-month Treasury bill");
    EXPECT_EQ(us.policy->value, 3.66);
    EXPECT_EQ(us.policy->asof, "2026-12-15");
    EXPECT_NEAR(*us.spread, 25.0, 1e-9);
    EXPECT_EQ(economy::curve_state(us.spread), "upward sloping");
    const economy::Region& jp = region(r, "jp");
    EXPECT_TRUE(jp.curve.points.empty());
    EXPECT_FALSE(jp.spread);
    ASSERT_EQ(jp.series.size(), 1u);
    EXPECT_EQ(jp.series[0].table, "World Bank");
    EXPECT_EQ(jp.equity_data->price, spy.price);
    const economy::Region& cn = region(r, "cn");
    EXPECT_TRUE(cn.series.empty());
    EXPECT_FALSE(cn.growth);

    // What was asked: BLS by POST with both series over three calendar years, the World Bank
    // with its query keys, the ECB for one observation.
    for (const testing::Request& q : server.requests()) {
        if (q.path == BLS) {
            EXPECT_EQ(q.method, "POST");
            Json body = Json::parse(q.body);
            EXPECT_EQ(body["seriesid"], Json::parse(R"(["CUUR0000SA0","LNS14000000"])"));
            EXPECT_EQ(body["startyear"], std::to_string(this_year() - 2));
            EXPECT_EQ(body["endyear"], std::to_string(this_year()));
        }
        if (q.path == WORLD_BANK) {
            EXPECT_EQ(q.query, "format=json&per_page=400&mrnev=1");
        }
        if (q.path == ecb_path(ECB_FILES[0].first)) {
            EXPECT_EQ(q.query, "lastNObservations=1&format=csvdata");
        }
        if (q.path == treasury_path(this_year())) {
            EXPECT_EQ(q.query, fmt::format("type=daily_treasury_yield_curve&field_tdr_date_value={}&page&_format=csv",
                                           this_year()));
        }
    }
}

TEST_F(EconomyRun, EachSourceFailsOnItsOwnAndTheRestOfTheRecordStands) {
    const std::string no_cpi_a_year_back =
        R"({"status":"REQUEST_SUCCEEDED","responseTime":88,"message":[],"Results":{"series":[)"
        R"({"seriesID":"CUUR0000SA0","data":[{"year":"2026","period":"M11","periodName":"November","latest":"true","value":"333.412","footnotes":[{}]},)"
        R"({"year":"2026","period":"M10","periodName":"October","value":"333.938","footnotes":[{}]}]},)"
        R"({"seriesID":"LNS14000000","data":[{"year":"2026","period":"M11","periodName":"November","latest":"true","value":"4.5","footnotes":[{}]}]}]}})";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Answer>> answers;
        std::function<void(const economy::Record&)> check;
    };
    const std::string treasury = treasury_path(this_year());
    std::vector<Case> cases = {
        {"treasury down",
         {{treasury, Answer{503, "Service Unavailable"}}},
         [](const economy::Record& r) {
             EXPECT_THAT(r.us_curve.error, ::testing::StartsWith("FetchError: "));
             EXPECT_TRUE(r.us_curve.points.empty());
             EXPECT_FALSE(region(r, "us").policy);
             EXPECT_FALSE(region(r, "us").spread);
             EXPECT_EQ(r.au.series.size(), 5u);
         }},
        {"treasury before the year's first row",
         {{treasury, Answer{200, "Date,\"1 Mo\",\"1.5 Month\",\"2 Mo\",\"3 Mo\"\r\n", "text/csv"}}},
         [](const economy::Record& r) { EXPECT_EQ(r.us_curve.error, "no dated rows in the Treasury file"); }},
        {"treasury without a known tenor",
         {{treasury, Answer{200, "Date,\"1.5 Month\",\"4 Mo\"\r\n12/15/2026,3.71,3.62\r\n", "text/csv"}}},
         [](const economy::Record& r) { EXPECT_EQ(r.us_curve.error, "no usable tenors"); }},
        {"F2.1 missing",
         {{rba_path("f2.1"), Answer{404, "Not Found"}}},
         [](const economy::Record& r) {
             EXPECT_TRUE(r.au.curve.points.empty());
             ASSERT_EQ(r.au.errors.size(), 1u);
             EXPECT_THAT(r.au.errors[0], ::testing::StartsWith("F2.1: FetchError"));
             EXPECT_EQ(r.au.series.size(), 5u);
             EXPECT_FALSE(region(r, "au").spread);
         }},
        {"H5 down",
         {{rba_path("h5"), Answer{500, "Internal Server Error"}}},
         [](const economy::Record& r) {
             ASSERT_EQ(r.au.errors.size(), 1u);
             EXPECT_THAT(r.au.errors[0], ::testing::StartsWith("h5: FetchError"));
             EXPECT_FALSE(find_series(r.au.series, "Unemployment rate"));
             EXPECT_FALSE(find_series(r.au.series, "Participation rate"));
             EXPECT_EQ(r.au.series.size(), 3u);
         }},
        {"G1 with another title",
         {{rba_path("g1"), Answer{200, "G1 CONSUMER PRICE INFLATION,\r\nTitle,Consumer price index\r\nSeries ID,GCPIAG\r\n30/09/2026,141.2\r\n", "text/csv"}}},
         [](const economy::Record& r) {
             EXPECT_THAT(r.au.errors, ElementsAre("g1: 'Year-ended inflation' not found"));
             EXPECT_FALSE(find_series(r.au.series, "Inflation, year-ended"));
         }},
        {"H3 that is not a table",
         {{rba_path("h3"), Answer{200, "<html><body>Page moved</body></html>", "text/html"}}},
         [](const economy::Record& r) {
             ASSERT_EQ(r.au.errors.size(), 1u);
             EXPECT_THAT(r.au.errors[0], ::testing::StartsWith("h3: ValueError"));
         }},
        {"World Bank malformed",
         {{WORLD_BANK, Answer{200, "[{\"page\":1", "application/json"}}},
         [](const economy::Record& r) {
             EXPECT_TRUE(r.growth.empty());
             EXPECT_FALSE(region(r, "jp").growth);
             EXPECT_TRUE(region(r, "jp").series.empty());
         }},
        {"World Bank refusing the query",
         {{WORLD_BANK, Answer{200, R"([{"message":[{"id":"120","key":"Invalid value","value":"The provided parameter value is not valid"}]}])", "application/json"}}},
         [](const economy::Record& r) { EXPECT_TRUE(r.growth.empty()); }},
        {"one ECB series gone",
         {{ecb_path("YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_30Y"), Answer{404, "No results found."}},
          {ecb_path("FM/D.U2.EUR.4F.KR.DFR.LEV"), Answer{200, "", "text/csv"}}},
         [](const economy::Record& r) {
             EXPECT_EQ(r.eu.curve.points.size(), 3u);
             EXPECT_FALSE(r.eu.policy);
             EXPECT_FALSE(region(r, "eu").policy);
             EXPECT_EQ(r.eu.series.size(), 2u);
         }},
        {"BLS over its daily limit",
         {{BLS, Answer{200, R"({"status":"REQUEST_NOT_PROCESSED","responseTime":12,"message":["Request could not be serviced, as the daily threshold for total number of requests allocated to the user has been reached."],"Results":{}})", "application/json"}}},
         [](const economy::Record& r) { EXPECT_TRUE(r.us_macro.empty()); }},
        {"BLS without the month a year back",
         {{BLS, Answer{200, no_cpi_a_year_back, "application/json"}}},
         [](const economy::Record& r) {
             ASSERT_EQ(r.us_macro.size(), 1u);
             EXPECT_EQ(r.us_macro[0].label, "Unemployment rate");
         }},
        {"market prices down",
         {{testing::chart_path("AUDUSD=X"), Answer{500, ""}}, {testing::chart_path("DX-Y.NYB"), Answer{500, ""}},
          {testing::chart_path("CL=F"), Answer{500, ""}}, {testing::chart_path("HG=F"), Answer{500, ""}},
          {testing::chart_path("GC=F"), Answer{500, ""}}, {testing::chart_path("BHP"), Answer{500, ""}}},
         [](const economy::Record& r) {
             EXPECT_TRUE(r.markets.empty());
             EXPECT_THAT(r.markets_error, ::testing::StartsWith("FetchError: Yahoo returned no prices."));
             EXPECT_LE(r.markets_error.size(), std::string("FetchError: ").size() + 100);
             EXPECT_EQ(r.equity.size(), 5u);
         }},
        {"equity proxies down",
         {{testing::chart_path("EWA"), Answer{404, ""}}, {testing::chart_path("SPY"), Answer{404, ""}},
          {testing::chart_path("VGK"), Answer{404, ""}}, {testing::chart_path("EWJ"), Answer{404, ""}},
          {testing::chart_path("MCHI"), Answer{404, ""}}},
         [](const economy::Record& r) {
             EXPECT_TRUE(r.equity.empty());
             EXPECT_FALSE(region(r, "us").equity_data);
             EXPECT_EQ(r.markets.size(), 6u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& [path, answer] : c.answers) server.on(path, answer);
        economy::Record r = run();
        ASSERT_TRUE(r.ok);
        c.check(r);
    }
}

TEST_F(EconomyRun, NoCurveAndNoAustralianSeriesIsUnavailableAndNotCached) {
    server.on(treasury_path(this_year()), Answer{404, ""});
    for (const char* t : {"g1", "h1", "h5", "h3"}) server.on(rba_path(t), Answer{404, ""});
    economy::Record r = run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No macro source could be reached.");
    EXPECT_FALSE(fs::exists(cache()));
    EXPECT_THAT(economy::text_report(r), HasSubstr("No macro source could be reached."));
}

// The RBA's G1 with the given data rows under its real heading block.
std::string g1_with(const std::vector<std::string>& rows) {
    std::string text = fixture("rba_g1.csv");
    std::string head = text.substr(0, text.find("\r\n", text.find("Series ID")) + 2);
    for (const std::string& row : rows) head += row + "\r\n";
    return head;
}

TEST_F(EconomyRun, TheRbaLatestValueIsTheOneOnTheLatestDate) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::optional<double> value;
        std::string asof;
    };
    const std::vector<Case> cases = {
        {"placeholder rows for coming quarters",
         {"30/06/2026,139.9,3.0", "30/09/2026,141.2,3.2", "31/12/2026,,", "31/03/2027,,"}, 3.2, "30/09/2026"},
        {"rows out of order", {"30/09/2026,141.2,3.2", "31/03/2026,139.1,2.9", "30/06/2026,139.9,3.0"}, 3.2, "30/09/2026"},
        {"the latest quarter left blank", {"31/03/2026,139.1,2.9", "30/06/2026,139.9,3.0", "30/09/2026,141.2,"}, 3.0,
         "30/06/2026"},
        {"a note below the table", {"30/06/2026,139.9,3.0", "Note: revised,,9.9"}, 3.0, "30/06/2026"},
        {"abbreviated months", {"Sep-2026,141.2,3.1", "31-Aug-2026,140.9,2.8", "Oct-2026,141.5,3.3"}, 3.3, "Oct-2026"},
        {"full month names", {"30-November-2026,141.9,3.4", "31-October-2026,141.5,3.3", "Sep-2026,141.2,3.1"}, 3.4,
         "30-November-2026"},
        {"nothing dated", {"n/a,,3.3"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.on(rba_path("g1"), Answer{200, g1_with(c.rows), "text/csv"});
        economy::Au au = economy::fetch_au();
        const auto* s = find_series(au.series, "Inflation, year-ended");
        if (!c.value) {
            EXPECT_FALSE(s);
            EXPECT_THAT(au.errors, ElementsAre("g1: no value for 'Year-ended inflation'"));
            continue;
        }
        ASSERT_TRUE(s);
        EXPECT_EQ(s->value, *c.value);
        EXPECT_EQ(s->asof, c.asof);
    }
}

TEST_F(EconomyRun, TheCacheServesAnHourAndNotAStampFromTheFuture) {
    economy::Record first = run(false);
    ASSERT_TRUE(first.ok);
    Json file = Json::parse(read_file(cache()));
    ASSERT_TRUE(file["fetched_at"].is_number());
    const double now = file["fetched_at"].get<double>();
    auto stamp = [&](const Json& at) {
        file["fetched_at"] = at;
        write_file_atomic(cache(), file.dump());
    };
    struct Case {
        const char* name;
        Json fetched_at;
        bool used;
    };
    std::time_t earlier = static_cast<std::time_t>(now) - 59 * 60;
    const std::vector<Case> cases = {
        {"59 minutes old", now - 59 * 60, true},
        {"59 minutes old, as ISO text", dates::local_time(earlier, "%Y-%m-%dT%H:%M:%S"), true},
        {"61 minutes old", now - 61 * 60, false},
        {"stamped ten minutes ahead", now + 600, false},
        {"no stamp", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stamp(c.fetched_at);
        std::size_t before = server.requests().size();
        log.clear();
        economy::Record r = run(false);
        EXPECT_TRUE(r.ok);
        if (c.used) {
            EXPECT_EQ(server.requests().size(), before);
            EXPECT_THAT(log, ElementsAre("Using cached macro data."));
            EXPECT_EQ(economy::to_json(r), economy::to_json(first));
        } else {
            EXPECT_GT(server.requests().size(), before);
        }
    }
    // Refresh ignores a fresh cache.
    std::size_t before = server.requests().size();
    run(true);
    EXPECT_GT(server.requests().size(), before);
}

TEST_F(EconomyRun, TheCachedFormReadsBackEveryField) {
    economy::Record r = run();
    Json written = economy::to_json(r);
    EXPECT_EQ(economy::to_json(economy::record_from(written)), written);
    // The keys the overview and the watch read, with unknowns as null rather than 0.
    EXPECT_EQ(written["us_curve"]["asof"], "2026-12-15");
    EXPECT_EQ(written["au"]["curve"]["points"][0]["asof"], "15-Dec-2026");
    EXPECT_FALSE(written["us_curve"]["points"][0].contains("asof"));
    EXPECT_EQ(written["cash_rate"]["value"], 3.60);
    EXPECT_FALSE(written["cash_rate"].contains("error"));
    EXPECT_TRUE(written["markets"][5]["r12m"].is_null());
    EXPECT_TRUE(written["regions"][3]["spread"].is_null());
    EXPECT_TRUE(written["regions"][3]["policy"].is_null());
    EXPECT_TRUE(written["regions"][4]["growth"].is_null());
    EXPECT_EQ(written["regions"][1]["policy"]["source"], "US Treasury, policy proxy");
    EXPECT_FALSE(written.contains("markets_error"));
    EXPECT_FALSE(written["macro"]["ok"]);

    // A map missing parts and mistyped in others reads as absent, never as 0.
    economy::Record odd = economy::record_from(Json::parse(
        R"({"ok":true,"us_curve":{"error":"no usable tenors"},"cash_rate":{"value":"4.10"},
            "markets":[{"label":"Gold","price":null}],"regions":[{"id":"au","spread":"12"}]})"));
    EXPECT_EQ(odd.us_curve.error, "no usable tenors");
    EXPECT_FALSE(odd.cash_rate.value);
    EXPECT_TRUE(odd.markets.empty());
    ASSERT_EQ(odd.regions.size(), 1u);
    EXPECT_FALSE(odd.regions[0].spread);
}

TEST_F(EconomyRun, TheTextReportReadsAsPlainText) {
    economy::Record r = run();
    r.au.errors = {"h3: FetchError: 404"};
    std::string text = economy::text_report(r);
    const std::string rule(74, '-');
    EXPECT_EQ(text.rfind(rule + "\nECONOMY\n" + rule + "\n", 0), 0u);
    EXPECT_THAT(text, HasSubstr("US curve as at 2026-12-15\n  1 Mo 3.72  3 Mo 3.66  6 Mo 3.55"));
    EXPECT_THAT(text, HasSubstr("  2s10s +25 bp (upward sloping)\n"));
    EXPECT_THAT(text, HasSubstr("AU curve as at 15-Dec-2026\n  2 year 3.68  3 year 3.73  5 year 3.92  10 year 4.30\n"));
    EXPECT_THAT(text, HasSubstr(fmt::format("  {:<34}3.2% as at 30/09/2026\n", "Inflation, year-ended")));
    EXPECT_THAT(text, HasSubstr("  notes: h3: FetchError: 404\n"));
    EXPECT_THAT(text, HasSubstr("3m      --"));
    EXPECT_THAT(text, HasSubstr("   - The Australian dollar has risen 3.4% in three months."));
    EXPECT_THAT(text, HasSubstr("RBA's 2-3% target"));
    EXPECT_THAT(text, Not(HasSubstr("<")));
    EXPECT_THAT(text, Not(HasSubstr("&")));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(utf8_length(std::string_view(text).substr(start, end - start)), 74u);
    EXPECT_THAT(text, ::testing::EndsWith("Not advice, not a forecast.\n"));
}

// ---- Figures and sentences on hand-made records ---------------------------------------------

std::vector<economy::CurvePoint> curve(double two, double ten, double two_years = 2) {
    return {{"2 Yr", two_years, two, ""}, {"10 Yr", 10, ten, ""}};
}

TEST(EconomyFigures, SpreadAndCurveStateAtTheirEdges) {
    struct Case {
        std::vector<economy::CurvePoint> points;
        std::optional<double> bp;
        const char* state;
    };
    const std::vector<Case> cases = {
        {curve(4.10, 3.95), -15, "inverted"},
        {curve(4.10, 4.00), -10, "flat"},
        {curve(4.10, 4.05), -5, "flat"},
        {curve(4.00, 4.10), 10, "upward sloping"},
        {curve(3.00, 3.99), 99, "upward sloping"},
        {curve(3.00, 4.00), 100, "steep"},
        {curve(3.00, 4.00, 1.995), 100, "steep"},  // within a hundredth of a year
        {curve(3.00, 4.00, 2.02), std::nullopt, "unknown"},
        {{{"10 Yr", 10, 4.0, ""}}, std::nullopt, "unknown"},
    };
    for (const Case& c : cases) {
        auto bp = economy::spread(c.points);
        ASSERT_EQ(bp.has_value(), c.bp.has_value());
        if (bp) {
            EXPECT_DOUBLE_EQ(*bp, *c.bp);
        }
        EXPECT_EQ(economy::curve_state(bp), c.state);
    }
}

economy::Record hand_made() {
    economy::Record r;
    r.us_curve.asof = "2026-12-15";
    r.us_curve.points = curve(4.10, 4.05);
    return r;
}

std::string all_text(const std::vector<economy::Observation>& obs) {
    std::string out;
    for (const auto& o : obs) out += "[" + o.kind + "] " + o.text + "\n";
    return out;
}

TEST(EconomySynthesis, SentencesFollowTheFigures) {
    economy::Record r = hand_made();
    r.us_curve.points = curve(4.10, 3.95);
    auto obs = economy::synthesise(r);
    ASSERT_EQ(obs.size(), 1u);
    EXPECT_EQ(obs[0].kind, "extreme");
    EXPECT_THAT(obs[0].text, HasSubstr("<b>The US yield curve is inverted.</b> Ten-year yields sit "
                                       "<span class=\"num\">15</span> basis points below two-year."));

    r = hand_made();  // -5 bp: flat, said as a signed figure
    obs = economy::synthesise(r);
    EXPECT_EQ(obs[0].kind, "note");
    EXPECT_THAT(obs[0].text, HasSubstr("<b>The US yield curve is flat.</b> Ten-year yields are <span class=\"num\">"
                                       "\xE2\x88\x92" "5</span> basis points above two-year."));

    // The ten-year gap against the United States.
    r.au.curve.points = {{"2 year", 2, 3.7, "15-Dec-2026"}, {"10 year", 10, 4.30, "15-Dec-2026"}};
    obs = economy::synthesise(r);
    ASSERT_EQ(obs.size(), 2u);
    EXPECT_EQ(obs[1].kind, "exposure");
    EXPECT_THAT(obs[1].text, HasSubstr("<b>Australian ten-year yields are <span class=\"num\">25</span> basis points "
                                       "above US.</b>"));

    // Inflation against the band, judged at one decimal; the fetched date escaped.
    struct Band {
        double value;
        const char* kind;
        const char* lead;
    };
    for (const Band& b : std::vector<Band>{{3.0, "note", "inside the target band"},
                                           {3.1, "extreme", "above the target band."},
                                           {3.04, "note", "inside the target band"},
                                           {1.9, "note", "below the target band"},
                                           {2.0, "note", "inside the target band"}}) {
        SCOPED_TRACE(b.value);
        economy::Record i = hand_made();
        i.au.series = {{"Inflation, year-ended", b.value, "%", 1, "30/09/2026 <i>", "G1"}};
        auto o = economy::synthesise(i);
        ASSERT_EQ(o.size(), 2u);
        EXPECT_EQ(o[1].kind, b.kind);
        EXPECT_THAT(o[1].text, HasSubstr(std::string("Australian inflation is ") + b.lead));
        EXPECT_THAT(o[1].text, HasSubstr("as at 30/09/2026 &lt;i&gt;"));
    }

    // The Australian dollar's three months: beyond 3% either way, not at it.
    struct Move {
        double r3m;
        const char* says;  // "" for no observation
    };
    for (const Move& m : std::vector<Move>{{3.4, "has risen <span class=\"num\">3.4</span>% in three months."},
                                           {-3.4, "has fallen <span class=\"num\">3.4</span>% in three months."},
                                           {3.0, ""},
                                           {-3.0, ""}}) {
        SCOPED_TRACE(m.r3m);
        economy::Record a;
        a.us_curve.error = "no dated rows in the Treasury file";
        a.markets = {{"AUD/USD", "AUDUSD=X", "Currencies", 4, 0.66, std::nullopt, m.r3m, std::nullopt, "2026-12-15"}};
        auto o = economy::synthesise(a);
        ASSERT_EQ(o.size(), 1u);
        if (*m.says) {
            EXPECT_EQ(o[0].kind, "exposure");
            EXPECT_THAT(o[0].text, HasSubstr(m.says));
        } else {
            EXPECT_THAT(o[0].text, HasSubstr("<b>Nothing unusual.</b>"));
        }
    }
}

TEST(EconomySynthesis, OnlyTheAccountsCurrencyLetsASentenceSpeakOfTheAccount) {
    economy::Record r = hand_made();
    r.au.curve.points = {{"10 year", 10, 4.30, "15-Dec-2026"}};
    r.markets = {{"AUD/USD", "AUDUSD=X", "Currencies", 4, 0.66, std::nullopt, 3.4, std::nullopt, "2026-12-15"}};

    std::string unknown = all_text(economy::synthesise(r));
    EXPECT_THAT(unknown, Not(HasSubstr("Your")));
    EXPECT_THAT(unknown, Not(HasSubstr("statement")));
    EXPECT_THAT(unknown, HasSubstr("An account held in US dollars feels this through translation"));
    EXPECT_THAT(unknown, HasSubstr("worth less in Australian dollars"));
    EXPECT_EQ(all_text(economy::synthesise(r, "AUD")), unknown);

    std::string dollars = all_text(economy::synthesise(r, "USD"));
    EXPECT_THAT(dollars, HasSubstr("Your account is denominated in USD, so it reaches 100% of your portfolio"));
    EXPECT_THAT(dollars, HasSubstr("Your holdings are priced in USD, so this alone moves their AUD value, reducing it"));
    r.markets[0].r3m = -3.4;
    EXPECT_THAT(all_text(economy::synthesise(r, "USD")), HasSubstr("increasing it"));

    // Every sentence describes; none judges or advises, whatever the figures.
    r.us_curve.points = curve(4.10, 3.95);
    r.au.series = {{"Inflation, year-ended", 3.6, "%", 1, "30/09/2026", "G1"}};
    for (const auto& currency : {std::optional<std::string>(), std::optional<std::string>("USD")})
        for (const economy::Observation& o : economy::synthesise(r, currency))
            EXPECT_TRUE(voice::audit(o.text).empty()) << o.text;
}

}  // namespace
}  // namespace brelvik
