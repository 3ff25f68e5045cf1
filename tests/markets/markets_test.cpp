/*
 * Tests the markets module through its public functions, from per-area statistics on synthetic
 * price series up to a full run against a loopback fixture server. The helpers at the top build
 * `Series` values whose closes are a function of row position, so every expected figure can be
 * worked out by hand from the dates and that function. The `MarketsRun` fixture points the three
 * services' base addresses at one `FixtureServer` and removes the cache file before and after each
 * test. Its tests depend on call order: the first `markets::run` writes the cache, and later runs
 * either read it or fall back to it when a feed fails.
 */
#include "markets/markets.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/sqlite.hpp"
#include "core/workspace.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/process.hpp"
#include "fixtures/yahoo.hpp"
#include "feeds/fetch.hpp"
#include "pages/markets_page.hpp"
#include "present/voice.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using markets::Series;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Answer;
using testing::FixtureServer;

// Dereferences the parse result without checking it, so every literal passed here must be a valid
// ISO date.
Date day(const char* iso) { return *dates::parse_iso(iso); }

// True Monday to Friday: the date is converted to `sys_days` so that `std::chrono::weekday` can
// name its day of the week.
bool weekday(const Date& d) {
    std::chrono::weekday w{std::chrono::sys_days(d)};
    return w != std::chrono::Saturday && w != std::chrono::Sunday;
}

// Closes from `first` to `last`, every day or weekdays only, each given by its position.
Series make_series(const char* first, const char* last, bool weekdays, const std::function<double(std::size_t)>& close) {
    // The loop includes `last`. On a weekday-only series the position passed to `close` counts
    // kept rows, not calendar days: 2024-01-01 is a Monday, so Saturday 6 January gets no row and
    // Monday 8 January gets position 5.
    Series s;
    for (Date d = day(first); d <= day(last); d = dates::add_days(d, 1)) {
        if (weekdays && !weekday(d)) continue;
        // The close is pushed before its date, so `s.dates.size()` is still this row's position
        // when `close` is called.
        s.closes.push_back(close(s.dates.size()));
        s.dates.push_back(d);
    }
    return s;
}

// Looks up the close on exactly that date, so the date must be one of the series' rows; on a
// weekday series a weekend date is not found.
double at_date(const Series& s, const char* iso) {
    auto found = std::find(s.dates.begin(), s.dates.end(), day(iso));
    EXPECT_NE(found, s.dates.end()) << iso;
    return s.closes[static_cast<std::size_t>(found - s.dates.begin())];
}

// Sample standard deviation of the day-on-day changes dated after `from`.
double changes_sd(const Series& s, const Date& from) {
    // Changes are simple returns, close over previous close minus one, taken only for rows dated
    // strictly after `from`. The divisor n-1 needs at least two changes.
    std::vector<double> c;
    for (std::size_t i = 1; i < s.closes.size(); ++i)
        if (s.dates[i] > from) c.push_back(s.closes[i] / s.closes[i - 1] - 1);
    double m = 0;
    for (double x : c) m += x / static_cast<double>(c.size());
    double ss = 0;
    for (double x : c) ss += (x - m) * (x - m);
    return std::sqrt(ss / static_cast<double>(c.size() - 1));
}

// Percentage change from `then` to `now`: pct(110, 100) gives 10.
double pct(double now, double then) { return (now / then - 1) * 100; }

// Both series rise by one per row, 100 then 101 and so on. Each expected return is looked up by
// date, so the test fails if `area_stats` counts a fixed number of rows instead of going back
// calendar months from the last date.
TEST(MarketsStats, PeriodsAreCalendarTimeOnADailyAndABusinessDaySeries) {
    // A coin trades every day; a fund on weekdays. The same calendar periods must reach the
    // same dates on both, which counting 21, 63 or 252 rows does not.
    auto rising = [](std::size_t i) { return 100.0 + static_cast<double>(i); };
    // 2024 is a leap year, so the coin series has 731 daily rows ending 2025-12-31.
    Series coin = make_series("2024-01-01", "2025-12-31", false, rising);
    Series fund = make_series("2024-01-01", "2025-12-31", true, rising);

    Json c = *markets::area_stats(coin);
    EXPECT_EQ(c["asof"], "2025-12-31");
    // One month before 2025-12-31 is 2025-11-30, and three months before is 2025-09-30, the last
    // day of a shorter month.
    EXPECT_DOUBLE_EQ(c["r1m"].get<double>(), pct(coin.closes.back(), at_date(coin, "2025-11-30")));
    EXPECT_DOUBLE_EQ(c["r3m"].get<double>(), pct(coin.closes.back(), at_date(coin, "2025-09-30")));
    EXPECT_DOUBLE_EQ(c["r12m"].get<double>(), pct(coin.closes.back(), at_date(coin, "2024-12-31")));

    Json f = *markets::area_stats(fund);
    // 30 November 2025 is a Sunday: the close on or before it is Friday's.
    EXPECT_DOUBLE_EQ(f["r1m"].get<double>(), pct(fund.closes.back(), at_date(fund, "2025-11-28")));
    EXPECT_DOUBLE_EQ(f["r12m"].get<double>(), pct(fund.closes.back(), at_date(fund, "2024-12-31")));
    // The series is still rising at its end, so the last close is the high and the distance from
    // it is exactly zero.
    EXPECT_DOUBLE_EQ(f["from_high"].get<double>(), 0.0);
    // On a series rising by one per row, the last 50 closes are last, last-1, …, last-49, whose
    // mean is last-24.5. This line therefore checks a 50-row simple average, not a 50-calendar-day
    // one.
    EXPECT_DOUBLE_EQ(f["vs_50dma"].get<double>(), pct(fund.closes.back(), fund.closes.back() - 24.5));

    // Volatility over the last 30 days, annualised by the closes each series has a year: 365 for
    // the coin, 261 weekdays for the fund.
    auto zigzag = [](std::size_t i) { return i % 3 == 0 ? 100.0 : i % 3 == 1 ? 101.5 : 99.0; };
    // The zigzag repeats every three rows, so the day-on-day changes are nonzero and repeat. This
    // gives a volatility that can be recomputed exactly.
    Series zcoin = make_series("2024-01-01", "2025-12-31", false, zigzag);
    Series zfund = make_series("2024-01-01", "2025-12-31", true, zigzag);
    // Only changes dated after 1 December count: 30 for the coin (2 to 31 December) and fewer for
    // the fund, which has no weekend rows.
    Date window = day("2025-12-01");
    EXPECT_NEAR(markets::area_stats(zcoin)->at("vol30").get<double>(), changes_sd(zcoin, window) * std::sqrt(365.0) * 100, 1e-9);
    EXPECT_NEAR(markets::area_stats(zfund)->at("vol30").get<double>(), changes_sd(zfund, window) * std::sqrt(261.0) * 100, 1e-9);
}

// The range from 2025-01-01 to 2025-05-30 holds 31+28+31+30+30 = 150 days. That is fewer than a
// year and fewer than 200 rows, yet enough for a 50-row average.
TEST(MarketsStats, ShortOrEmptySeriesLeaveFiguresAbsentNeverZero) {
    // 150 days rising to 120, then 2% off that high: no year, no 200-day average.
    Series s = make_series("2025-01-01", "2025-05-30", false, [](std::size_t i) {
        // Rows 0 to 139 rise linearly from 100 to exactly 120, and the last 10 rows sit at 117.6,
        // which is 120 × 0.98. The distance from the high is therefore −2%.
        return i < 140 ? 100.0 + 20.0 * static_cast<double>(i) / 139.0 : 117.6;
    });
    ASSERT_EQ(s.closes.size(), 150u);
    Json st = *markets::area_stats(s);
    EXPECT_TRUE(st["r12m"].is_null());
    EXPECT_TRUE(st["vs_200dma"].is_null());
    EXPECT_FALSE(st["vs_50dma"].is_null());
    EXPECT_NEAR(st["from_high"].get<double>(), -2.0, 1e-9);
    // Even 2% off the high with no 12-month or 200-day figure, this stats object scores 2,
    // labelled "up".
    EXPECT_EQ(markets::trend_label(st), (std::pair<std::string, int>{"up", 2}));

    // A zero a month back gives no one-month return; too few days give no volatility.
    Series zero = make_series("2025-05-01", "2025-05-20", false, [](std::size_t i) { return i == 0 ? 0.0 : 10.0; });
    Json z = *markets::area_stats(zero);
    EXPECT_TRUE(z["r1m"].is_null());
    EXPECT_TRUE(z["vol30"].is_null());

    // An empty series, or one whose only close is NaN, yields no stats object at all.
    EXPECT_FALSE(markets::area_stats(Series{}).has_value());
    EXPECT_FALSE(markets::area_stats(Series{{day("2025-01-02")}, {std::nan("")}}).has_value());

    // `months_before` clamps to the last day of the target month: May 31 less three months is
    // February 28 in 2026, and March 31 less one is February 29 in leap year 2024.
    EXPECT_EQ(markets::months_before(day("2026-05-31"), 3), day("2026-02-28"));
    EXPECT_EQ(markets::months_before(day("2024-03-31"), 1), day("2024-02-29"));
}

TEST(MarketsStats, TrendTilesAndDialTones) {
    struct Trend {
        Json stats;
        std::string word;
        int score;
    };
    // Each case pairs the three inputs with the expected word and score. A null `vs_200dma` beside
    // a strong three-month rise gives "mixed" with score 1, not a down trend.
    for (const Trend& t : std::vector<Trend>{
             {{{"vs_200dma", -3.0}, {"r3m", -8.0}, {"from_high", -25.0}}, "deeply down", -3},
             {{{"vs_200dma", 3.0}, {"r3m", 8.0}, {"from_high", -1.0}}, "strongly up", 3},
             {{{"vs_200dma", -3.0}, {"r3m", -8.0}, {"from_high", -10.0}}, "down", -2},
             {{{"vs_200dma", nullptr}, {"r3m", 8.0}, {"from_high", -10.0}}, "mixed", 1},
         }) {
        EXPECT_EQ(markets::trend_label(t.stats), (std::pair<std::string, int>{t.word, t.score})) << t.stats.dump();
    }
    // With no stats at all, the label is "no data" with score 0.
    EXPECT_EQ(markets::trend_label(std::nullopt), (std::pair<std::string, int>{"no data", 0}));

    // Band edges for tiles: 0 and 2.9 share the lowest up band, 3.0 starts the next, 17 reaches
    // the top up band, and −7.5 and −40 fall in down bands 3 and 5.
    for (auto [value, klass] : std::vector<std::pair<double, std::string>>{
             {0.0, "tile up1"}, {2.9, "tile up1"}, {3.0, "tile up2"}, {17.0, "tile up5"}, {-7.5, "tile dn3"}, {-40, "tile dn5"}}) {
        EXPECT_THAT(markets::tile("Japan", value), HasSubstr("class=\"" + klass + "\"")) << value;
    }
    // The title shows the value with a sign and one decimal, so zero reads as "+0.0%".
    EXPECT_THAT(markets::tile("Japan", 0.0), HasSubstr("title=\"Japan +0.0%\""));
    // A missing value gives the "none" class, and the label is HTML-escaped inside the tile.
    EXPECT_THAT(markets::tile("A<b>", std::nullopt), HasSubstr("class=\"tile none\"><span class=\"tl\">A&lt;b&gt;"));

    // Scores at or beyond 25 and 75 give "x"; 26, 45 and 55 give "m"; only scores strictly between
    // 45 and 55, such as 50 and 54.9, give "n".
    for (auto [score, t] : std::vector<std::pair<double, std::string>>{
             {25, "x"}, {75, "x"}, {-3, "x"}, {26, "m"}, {45, "m"}, {55, "m"}, {50, "n"}, {54.9, "n"}}) {
        EXPECT_EQ(markets::tone(score), t) << score;
    }
    // The bar has 24 cells, filled in proportion to score/100 and rounded to the nearest cell. 50
    // gives 12; 6.25 gives 1.5, which rounds to 2; 2.08333333 gives just under 0.5, which rounds
    // to 0; scores below 0 or above 100 clamp to 0 or 24.
    for (auto [score, hashes] : std::vector<std::pair<double, std::size_t>>{
             {50, 12}, {2.08333333, 0}, {6.25, 2}, {100, 24}, {150, 24}, {-5, 0}}) {
        EXPECT_EQ(markets::bar(score), std::string(hashes, '#') + std::string(24 - hashes, '.')) << score;
    }
}

TEST(MarketsStats, GaugesFromTheVixCurveAndBreadth) {
    // Returns a close function that ignores the row position and always gives `v`.
    auto flat = [](double v) { return [v](std::size_t) { return v; }; };
    std::map<std::string, Series, std::less<>> by;
    by["SPY"] = make_series("2025-01-01", "2025-12-31", true, flat(100));
    // Equal-weight 50 until the start of October, then 49: it lagged by 2% over three months.
    by["RSP"] = make_series("2025-01-01", "2025-12-31", true, [&](std::size_t i) {
        // RSP reuses SPY's weekday dates, which were built on the line above, to switch from 50 to
        // 49 on the first row on or after 2025-10-01. Over three months RSP returns 49/50−1 = −2%
        // against SPY's 0%.
        return by["SPY"].dates.size() > i && by["SPY"].dates[i] < day("2025-10-01") ? 50.0 : 49.0;
    });
    by["^VIX"] = make_series("2025-12-01", "2025-12-31", true, flat(22.1));
    by["^VIX3M"] = make_series("2025-12-01", "2025-12-31", true, flat(20.4));
    // SPY is the only area ticker present, so exactly one area comes back. VIX spot 22.1 above the
    // three-month 20.4 gives a spread of −1.7, read as backwardation.
    Json g = markets::areas_from(by);
    EXPECT_EQ(g["areas"].size(), 1u);
    EXPECT_EQ(g["areas"][0]["label"], "United States");
    EXPECT_EQ(g["gauges"]["vix"], Json::parse(R"({"spot":22.1,"three_month":20.4,"spread":-1.7,"state":"backwardation - stress"})"));
    EXPECT_EQ(g["gauges"]["breadth"], Json::parse(R"({"change_3m":-2.0,"state":"narrowing - a few megacaps are carrying it"})"));

    by["^VIX"] = make_series("2025-12-01", "2025-12-31", true, flat(0));
    by.erase("RSP");
    // A zero VIX spot and a missing RSP each drop their gauge, leaving an empty object rather than
    // zero-valued gauges.
    EXPECT_EQ(markets::areas_from(by)["gauges"], Json::object());
}

TEST(MarketsExposure, AreasByCostBaseFromTheTaxDatabase) {
    // Only positive values count: GONE at 0 and OWED at −50 are dropped, so the 10000 total gives
    // 60/30/10%. XYZ, streamed as CFD, lands in "Unmapped".
    Json e = markets::exposure({{"VOO", 6000}, {"NVDA", 3000}, {"XYZ", 1000}, {"GONE", 0}, {"OWED", -50}},
                               {{"XYZ", "CFD"}});
    EXPECT_EQ(e, Json::parse(R"([{"area":"United States","value":6000.0,"pct":60.0},
        {"area":"Semiconductors","value":3000.0,"pct":30.0},{"area":"Unmapped","value":1000.0,"pct":10.0}])"));
    // A CRYPTO stream maps to "Bitcoin" whatever the symbol, and a SHARES stream with a symbol
    // that has no specific mapping maps to "United States".
    EXPECT_EQ(markets::area_of("ETH", {{"ETH", "CRYPTO"}}), "Bitcoin");
    EXPECT_EQ(markets::area_of("CBA", {{"CBA", "SHARES"}}), "United States");
    EXPECT_EQ(markets::exposure({}, {}), Json::array());

    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    // With no database file, `local_holdings` reports no database and no holdings rather than
    // failing.
    fs::remove(db);
    markets::Local none = markets::local_holdings();
    EXPECT_FALSE(none.has_database);
    EXPECT_TRUE(none.holdings.empty());
    {
        // The connection lives only inside this block, so it is closed before `local_holdings`
        // opens the same file.
        sqlite::Connection c(db);
        c.exec("CREATE TABLE instruments (symbol TEXT PRIMARY KEY, asset_class TEXT);"
               "CREATE TABLE tax_parcels (symbol TEXT, quantity_left REAL, cost_base_per_unit REAL);"
               "INSERT INTO instruments VALUES ('BTC', 'crypto'), ('VOO', 'EQUITY');"
               "INSERT INTO tax_parcels VALUES ('BTC', 0.5, 40000), ('VOO', 2, 500), ('VOO', 1, 560), ('SOLD', 0, 10);");
    }
    markets::Local local = markets::local_holdings();
    EXPECT_TRUE(local.has_database);
    // Holdings are the sum of quantity left times cost per unit: BTC 0.5 × 40000 = 20000, and VOO
    // 2 × 500 + 1 × 560 = 1560. The SOLD parcel, with no quantity left, does not appear.
    EXPECT_EQ(local.holdings, (markets::Holdings{{"BTC", 20000.0}, {"VOO", 1560.0}}));
    // Asset classes are mapped case by case: lower-case "crypto" becomes CRYPTO and "EQUITY"
    // becomes SHARES.
    EXPECT_EQ(local.streams, (markets::Streams{{"BTC", "CRYPTO"}, {"VOO", "SHARES"}}));
    fs::remove(db);
}

// A record as run() gives it, with the figures each case changes.
Json record_with(double cnn, std::optional<double> crypto = std::nullopt) {
    Json r = {{"ok", true}, {"cnn", {{"score", cnn}, {"rating", "Neutral"}, {"components", Json::array()}}}};
    r["crypto"] = crypto ? Json{{"score", *crypto}, {"rating", "Neutral"}} : Json{{"error", "FetchError: down"}};
    r["areas"] = Json::array();
    r["gauges"] = Json::object();
    return r;
}

// The trend word follows the score only at −2: scores of −2 or less read "down", anything higher
// "up".
Json us_area(double from_high, int score = 0, double r3m = 1.0) {
    return {{"label", "United States"}, {"ticker", "SPY"}, {"group", "Regions"}, {"trend", score <= -2 ? "down" : "up"},
            {"score", score}, {"from_high", from_high}, {"r3m", r3m}};
}

// Joins each observation as "kind: text" on its own line, so expectations can match a kind prefix
// such as "exposure:".
std::string all_text(const Json& observations) {
    std::string out;
    for (const Json& o : observations) out += o["kind"].get<std::string>() + ": " + o["text"].get<std::string>() + "\n";
    return out;
}

TEST(MarketsSynthesis, SentencesFollowTheFiguresAndNameOnlyWhatTheDataShows) {
    struct Case {
        std::string name;
        Json record;
        std::vector<std::string> has, lacks;
    };
    // An equity score of 35 with US prices 3% off the high should produce the fearful-near-highs
    // sentence; at 6% off it should not.
    Json divergent = record_with(35);
    divergent["areas"].push_back(us_area(-3.0));
    Json far = record_with(35);
    far["areas"].push_back(us_area(-6.0));
    Json spread = record_with(50);
    // Component scores spread from 12 to 60. The sentence names the lowest and the highest with
    // their labels in lower case.
    spread["cnn"]["components"] = Json::parse(R"j([{"label":"Put/call ratio","score":12},{"label":"Junk bond demand","score":60},
        {"label":"Safe-haven demand","score":52.4},{"label":"Volatility (VIX)","score":30}])j");
    Json stressed = record_with(50);
    stressed["gauges"] = Json::parse(R"({"vix":{"spot":22.1,"three_month":20.4},"breadth":{"change_3m":-2.5}})");
    Json mine = stressed;
    mine["areas"].push_back(us_area(-12.0, -2, -9.0));
    mine["exposure"] = Json::parse(R"([{"area":"United States","value":600,"pct":60},{"area":"Unmapped","value":400,"pct":40}])");
    Json unmapped = record_with(50);
    unmapped["areas"].push_back(us_area(-1.0, 3));
    unmapped["exposure"] = Json::parse(R"([{"area":"Unmapped","value":400,"pct":100}])");

    for (const Case& c : std::vector<Case>{
             {"fear", record_with(22.0), {"<b>US equity sentiment is at an extreme.</b>", "which is fear."}, {"deep"}},
             {"deep fear", record_with(12.0), {"which is deep fear."}, {}},
             {"greed", record_with(75), {"<span class=\"num\">75</span> of 100, which is greed."}, {}},
             {"not extreme", record_with(74.9), {"Nothing stands out."}, {"sentiment is at an extreme"}},
             {"fearful near highs", divergent, {"Fearful mood, but prices are near their highs.", "\xE2\x88\x92" "3.0</span>%"}, {}},
             {"fearful far from highs", far, {}, {"Fearful mood"}},
             {"crypto apart", record_with(70, 40),
              {"<span class=\"num\">30</span> points separate them, with equities the calmer of the two."}, {}},
             {"inputs apart", spread, {"span <span class=\"num\">12</span> (put/call ratio) to <span class=\"num\">60</span> (junk bond demand)"}, {}},
             {"stress, no account", stressed, {"Hedging costs more now than later.", "The rally is narrowing."},
              {"Your United States", "your own", "megacaps"}},
             {"stress, with holdings", mine,
              {"Your United States holdings are <span class=\"num\">60</span>% of your cost base",
               "exposure: <b>United States is your <span class=\"num\">60</span>% position and it is down.</b>"},
              {"Unmapped is your"}},
             {"holdings outside the tracked areas", unmapped,
              {"Nothing stands out.", "none of your larger positions is in an unusual state."}, {"is your"}},
         }) {
        SCOPED_TRACE(c.name);
        // Each case checks both the text that must appear and the text that must not. Every
        // observation's text must also pass `voice::audit` with nothing reported.
        Json obs = markets::synthesise(c.record);
        std::string text = all_text(obs);
        for (const std::string& s : c.has) EXPECT_THAT(text, HasSubstr(s));
        for (const std::string& s : c.lacks) EXPECT_THAT(text, Not(HasSubstr(s)));
        for (const Json& o : obs) EXPECT_TRUE(voice::audit(o["text"].get<std::string>()).empty()) << o["text"];
    }
    // Without holdings the quiet reading speaks of no positions at all.
    EXPECT_THAT(all_text(markets::synthesise(record_with(50))), Not(HasSubstr("positions")));
}

// Stand-ins for the three services, on one loopback server.
std::string cnn_answer(double score, const std::string& rating = "extreme fear") {
    Json j = {{"fear_and_greed", {{"score", score}, {"rating", rating}, {"timestamp", "2026-05-02T23:59:54+00:00"},
                                  {"previous_close", 24.04}, {"previous_1_week", 30.0}, {"previous_1_month", 45.55}}}};
    // The six scored components get 20, 30, …, 70 because `s += 10` runs before each use.
    double s = 10;
    for (const char* key : {"market_momentum_sp125", "stock_price_strength", "stock_price_breadth", "put_call_options",
                            "market_volatility_vix", "junk_bond_demand"})
        j[key] = {{"score", s += 10}, {"rating", "FEAR"}};
    // Without a score this component is dropped, which is why the run expects six components, not
    // seven.
    j["safe_haven_demand"] = {{"rating", "fear"}};  // no score: left out
    return j.dump();
}

std::string crypto_answer(std::size_t rows, const std::string& rating = "Fear") {
    Json data = Json::array();
    for (std::size_t i = 0; i < rows; ++i)
        data.push_back({{"value", std::to_string(40 + i)}, {"value_classification", i == 0 ? rating : "Fear"},
                        {"timestamp", std::to_string(1777766400 - 86400 * static_cast<long>(i))}});
    return Json{{"name", "Fear and Greed Index"}, {"data", data}, {"metadata", {{"error", nullptr}}}}.dump();
}

const std::string CNN = std::string(markets::CNN_PATH);
const std::string FNG = "/fng/";

class MarketsRun : public ::testing::Test {
protected:
    // Each run starts without a cache and with every feed answering: the equity score is 22,
    // crypto has 30 rows, and the area series are 60 rows long.
    void SetUp() override {
        std::error_code ignored;
        fs::remove(cache(), ignored);
        server.on(CNN, Answer{200, cnn_answer(22.0), "application/json"});
        server.on(FNG, Answer{200, crypto_answer(30), "application/json"});
        serve_areas(60);
        testing::serve_chart(server, "^VIX", {15.0, 16.0});
        testing::serve_chart(server, "^VIX3M", {18.0, 19.0});
    }
    // Daily closes a ticker, rising. Short unless a test reads the statistics: the answers'
    // size, not their number, is what a run spends its time on.
    void serve_areas(int days) {
        std::vector<std::optional<double>> rising;
        // Closes rise by 0.1 a row. Sixty rows are too few for the 12-month figures, so tests that
        // read those figures serve 400.
        for (int i = 0; i < days; ++i) rising.push_back(100.0 + i * 0.1);
        for (const auto& a : markets::AREAS) testing::serve_chart(server, a.ticker, rising);
        testing::serve_chart(server, "RSP", rising);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(cache(), ignored);
    }
    static fs::path cache() { return workspace::DEFAULT().path(markets::CACHE_FILE); }
    // Short timeouts keep failing runs fast. The CFD stream is always set, so XYZ maps to
    // "Unmapped" whenever holdings are included.
    markets::RunOptions options(bool holdings = false) {
        markets::RunOptions o;
        o.log = [this](const std::string& line) { log.push_back(line); };
        o.timeout = 1;
        o.deadline = 1.5;
        if (holdings) o.holdings = markets::Holdings{{"VOO", 6000}, {"NVDA", 3000}, {"XYZ", 1000}};
        o.streams = {{"XYZ", "CFD"}};
        return o;
    }
    void fail_areas(const Answer& answer) {
        // Fails every area chart and every extra series at once, covering the whole
        // price-statistics fetch.
        for (const auto& a : markets::AREAS) server.on(testing::chart_path(a.ticker), answer);
        for (auto t : markets::EXTRAS) server.on(testing::chart_path(t), answer);
    }
    std::size_t asked() const { return server.requests().size(); }

    FixtureServer server;
    // These overrides read `server.base()`, which works only because `server` is declared earlier
    // and members are initialised in declaration order.
    fetch::BaseOverride cnn{markets::CNN_SERVICE, server.base()};
    fetch::BaseOverride fng{markets::CRYPTO_SERVICE, server.base()};
    fetch::BaseOverride yahoo{"yahoo", server.base()};
    std::vector<std::string> log;
};

TEST_F(MarketsRun, EveryFeedAnsweringBuildsThePageAndTheCacheServesTheNextBuild) {
    server.on(CNN, Answer{200, cnn_answer(22.04, "extreme <b>fear</b>"), "application/json"});
    server.on(FNG, Answer{200, crypto_answer(30, "<img src=x onerror=alert(1)>"), "application/json"});
    serve_areas(400);
    // The 400-row area series give enough history for year-long figures and the 200-day average.
    Json r = markets::run(options(true));
    ASSERT_TRUE(r["ok"]) << r.dump(1);
    // The score 22.04 reads as 22.0, and the previous close 24.04 as 24.0. The rating gets a
    // capital first letter, but its markup is kept as given.
    EXPECT_EQ(r["cnn"]["score"], 22.0);
    EXPECT_EQ(r["cnn"]["rating"], "Extreme <b>fear</b>");
    EXPECT_EQ(r["cnn"]["prev_close"], 24.0);
    EXPECT_TRUE(r["cnn"]["prev_year"].is_null());  // the source left it out: absent, not 0
    EXPECT_EQ(r["cnn"]["components"].size(), 6u);
    EXPECT_EQ(r["cnn"]["components"][0], Json::parse(R"({"label":"Momentum vs 125-day average","score":20.0,"rating":"Fear"})"));
    EXPECT_EQ(r["crypto"]["score"], 40);
    // Crypto history is 40 at the newest row and 69 at the oldest. A week back is row 7 (47) and a
    // month back row 29 (69), and `history` lists oldest first.
    EXPECT_EQ(r["crypto"]["prev_week"], 47.0);
    EXPECT_EQ(r["crypto"]["prev_month"], 69.0);
    EXPECT_EQ(r["crypto"]["history"].size(), 30u);
    EXPECT_EQ(r["crypto"]["history"][0], 69.0);
    EXPECT_EQ(r["crypto"]["asof"], "2026-05-03");
    EXPECT_EQ(r["areas"].size(), 19u);
    EXPECT_EQ(r["areas"][0]["trend"], "strongly up");
    EXPECT_EQ(r["gauges"]["vix"]["state"], "contango - calm");
    EXPECT_EQ(r["gauges"]["breadth"]["change_3m"], 0.0);
    EXPECT_EQ(r["exposure"][0]["area"], "United States");
    // The second log line counts 22 market series for this run.
    EXPECT_THAT(log, ::testing::ElementsAre("Fetching sentiment gauges...", "Fetching 22 market series..."));
    for (const auto& req : server.requests())
        if (req.path == CNN) {
            EXPECT_EQ(req.headers.at("Accept"), "application/json");
        }

    // The page: sentiment and statistics apart, fetched text escaped, weights by area.
    std::string html = markets::page(r);
    for (const char* id : {"m-synth", "m-gauges", "m-heat", "m-pos", "m-yours", "m-all"})
        EXPECT_THAT(html, HasSubstr(std::string("<section id=\"") + id + "\">"));
    // The markup carried in both ratings must appear escaped in the page, never as live tags.
    EXPECT_THAT(html, HasSubstr("Extreme &lt;b&gt;fear&lt;/b&gt;"));
    EXPECT_THAT(html, HasSubstr("&lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_THAT(html, Not(HasSubstr("<img src=x")));
    EXPECT_THAT(html, HasSubstr("year ago \xE2\x80\x94"));
    EXPECT_THAT(html, HasSubstr("<td class=\"prose mute\">not tracked</td>"));  // the unmapped CFD

    // The cache holds the record without the owner's weights; the next build reads it.
    Json file = Json::parse(read_file(cache()));
    EXPECT_TRUE(file["fetched_at"].is_number());
    // The owner's weights are left out of the cache file. The second run, which asks the server
    // nothing, rebuilds exposure from the holdings passed in options.
    EXPECT_FALSE(file["data"].contains("exposure"));
    std::size_t before = asked();
    log.clear();
    Json again = markets::run(options(true));
    EXPECT_EQ(asked(), before);
    EXPECT_EQ(log, std::vector<std::string>{"Using cached market mood."});
    EXPECT_EQ(again["exposure"], r["exposure"]);
    // Without holdings in the options, the cached record yields no exposure array.
    EXPECT_FALSE(markets::run(options())["exposure"].is_array());
}

TEST_F(MarketsRun, EachFeedFailsOnItsOwnAndTheRestOfThePageStands) {
    struct Failure {
        std::string name;
        Answer answer;
        std::string says;
    };
    for (const Failure& f : std::vector<Failure>{
             {"not found", Answer{404, "gone"}, "404"},
             {"malformed", Answer{200, "{\"fear_and_greed\": [", "application/json"}, ""},
             {"too slow", Answer{200, "{}", "application/json"}.after(2500), ""},
         }) {
        // `SetUp` is called again for each case to clear the cache and restore every answer, so
        // only one feed fails at a time.
        for (const std::string feed : {"cnn", "crypto", "areas"}) {
            SCOPED_TRACE(f.name + " " + feed);
            SetUp();
            if (feed == "cnn") server.on(CNN, f.answer);
            if (feed == "crypto") server.on(FNG, f.answer);
            if (feed == "areas") fail_areas(f.answer);
            Json r = markets::run(options());
            ASSERT_TRUE(r["ok"]);
            std::string html = markets::page(r);
            if (feed == "areas") {
                EXPECT_THAT(r["areas_error"].get<std::string>(), HasSubstr("Yahoo returned no market history."));
                EXPECT_THAT(r["areas_error"].get<std::string>(), HasSubstr(f.says));
                EXPECT_THAT(html, HasSubstr("Price statistics unavailable: Yahoo returned no market history."));
                EXPECT_THAT(html, Not(HasSubstr("id=\"m-heat\"")));
                EXPECT_EQ(r["cnn"]["score"], 22.0);
            } else {
                std::string error = r[feed]["error"].get<std::string>();
                EXPECT_THAT(error, HasSubstr(f.says));
                // The error text is bounded: a type prefix as long as "JSONError: ", 120
                // characters of detail, and 20 more.
                EXPECT_LE(error.size(), std::string("JSONError: ").size() + 120 + 20);
                EXPECT_THAT(html, HasSubstr("Unavailable: " + error.substr(0, 10)));
                EXPECT_EQ(r["areas"].size(), 19u);
                EXPECT_THAT(html, HasSubstr("id=\"m-heat\""));
            }
            EXPECT_THAT(html, HasSubstr("<section id=\"m-all\">"));
            EXPECT_THAT(html, HasSubstr("Not financial advice"));
        }
    }
    // An empty crypto answer is its own error; nothing at all reachable is the unavailable page.
    SetUp();
    server.on(FNG, Answer{200, R"({"data":[]})", "application/json"});
    // An answer whose data list is empty gives the error "empty response" rather than a score.
    EXPECT_EQ(markets::run(options())["crypto"], Json::parse(R"({"error":"empty response"})"));
    // The cache from the previous run is removed, so no earlier reading can stand in for the feeds
    // that now fail.
    fs::remove(cache());
    server.on(CNN, Answer{500, ""});
    fail_areas(Answer{404, ""});
    Json none = markets::run(options());
    EXPECT_FALSE(none["ok"]);
    EXPECT_EQ(none["error"], "No sentiment source could be reached.");
    // A run in which nothing is reachable returns `ok` false and leaves no cache file.
    EXPECT_FALSE(fs::exists(cache()));  // a total failure is never written
    std::string unavailable = markets::page(none);
    EXPECT_THAT(unavailable, HasSubstr("<h2>Unavailable</h2><p class=\"lede\">No sentiment source could be reached."));
    // Nothing was fetched, so nothing is dated as fetched or inked live, and the index names only what is there.
    EXPECT_THAT(unavailable, HasSubstr("nothing could be fetched"));
    EXPECT_THAT(unavailable, Not(HasSubstr("fetched live")));
    EXPECT_THAT(unavailable, Not(HasSubstr("#m-gauges")));
}

TEST_F(MarketsRun, AStaleCacheStandsInForAFeedThatFailsOnRefresh) {
    // This first run writes the cache whose copy `age_cache` rewrites with a different
    // `fetched_at` stamp.
    Json good = markets::run(options());
    ASSERT_TRUE(good["ok"]);
    Json file = Json::parse(read_file(cache()));
    auto age_cache = [&](const Json& stamp) {
        Json f = file;
        f["fetched_at"] = stamp;
        write_file_atomic(cache(), f.dump());
    };
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    // Three hours old, as an ISO stamp: expired, so everything is asked again; CNN fails and its
    // earlier reading is kept, marked with when it was fetched and why it is not fresh.
    std::time_t then = static_cast<std::time_t>(now - 3 * 3600);
    std::tm utc{};
    gmtime_r(&then, &utc);
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // A stamp three hours old is expired, so this run asks every feed again.
    age_cache(iso);
    server.on(CNN, Answer{503, "busy"});
    std::size_t before = asked();
    Json r = markets::run(options());
    EXPECT_GT(asked(), before);
    // CNN answers 503, so its cached reading is kept as it was. `held.cnn` records why and the
    // time of the original fetch.
    EXPECT_EQ(r["cnn"], good["cnn"]);
    EXPECT_THAT(r["held"]["cnn"]["why"].get<std::string>(), HasSubstr("503"));
    EXPECT_EQ(r["held"]["cnn"]["fetched"], good["generated"]);
    EXPECT_THAT(markets::page(r), HasSubstr("Not refreshed: FetchError"));

    // The same with the price statistics.
    fail_areas(Answer{404, ""});
    // The extra `refresh = true` asks every feed again while the areas fail. The cached areas
    // stand in without an `areas_error`, and the CNN hold keeps its first fetch time.
    r = markets::run([&] { auto o = options(); o.refresh = true; return o; }());
    EXPECT_EQ(r["areas"], good["areas"]);
    EXPECT_FALSE(r.contains("areas_error"));
    EXPECT_EQ(r["held"]["cnn"]["fetched"], good["generated"]);  // still the first fetch's time
    EXPECT_TRUE(r["held"].contains("areas"));

    // A stamp in the future is expired, not fresh; too old a cache is not carried over.
    before = asked();
    // A stamp 600 seconds in the future counts as expired, so the run asks the feeds again.
    age_cache(now + 600);
    markets::run(options());
    EXPECT_GT(asked(), before);
    // Beyond `HOLD_LIMIT` the cached reading is not carried over, so the failing CNN feed reports
    // an error.
    age_cache(now - markets::HOLD_LIMIT - 60);
    EXPECT_TRUE(markets::run(options())["cnn"].contains("error"));
}

TEST(MarketsCache, StampsAreReadInEitherForm) {
    // Stamps are read as whole or fractional numbers, numeric strings, or ISO times with Z or a
    // numeric offset. A space separator and fractional seconds are accepted too.
    EXPECT_EQ(markets::read_stamp(Json(1777766400)), 1777766400.0);
    EXPECT_EQ(markets::read_stamp(Json(1777766400.5)), 1777766400.5);
    EXPECT_EQ(markets::read_stamp(Json("1777766400")), 1777766400.0);
    EXPECT_EQ(markets::read_stamp(Json("2026-05-03T00:00:00Z")), 1777766400.0);
    EXPECT_EQ(markets::read_stamp(Json("2026-05-03T10:00:00+10:00")), 1777766400.0);
    EXPECT_EQ(markets::read_stamp(Json("2026-05-02 19:00:00.250-05:00")), 1777766400.0);
    // With no zone the time is read as local, so only its presence is checked, not its value.
    EXPECT_TRUE(markets::read_stamp(Json("2026-05-03T00:00")).has_value());  // local time
    // These are rejected: an empty string, a word, a date with no time, hour 25, and a one-digit
    // offset.
    for (const char* bad : {"", "yesterday", "2026-05-03", "2026-05-03T25:00:00Z", "2026-05-03T00:00:00+1"})
        EXPECT_FALSE(markets::read_stamp(Json(bad)).has_value()) << bad;
    EXPECT_FALSE(markets::read_stamp(Json(nullptr)).has_value());
}

TEST(MarketsConsole, TextReportSaysWhatFailed) {
    Json r = record_with(22.0, 40);
    r["cnn"] = Json{{"error", "FetchError: HTTP 404"}};
    r["areas"].push_back(us_area(-3.0));
    r["areas"][0]["r1m"] = nullptr;
    r["held"]["crypto"] = {{"fetched", "02 May 2026, 14:05"}, {"why", "FetchError: HTTP 503"}};
    std::string text = markets::text_report(r);
    EXPECT_THAT(text, HasSubstr("(not refreshed: FetchError: HTTP 503; fetched 02 May 2026, 14:05)"));
    // The report must begin with the banner: 74 dashes, the title, then 74 dashes again.
    EXPECT_EQ(text.rfind(std::string(74, '-') + "\nMARKET MOOD - WHAT OTHER INVESTORS ARE DOING\n" + std::string(74, '-'), 0), 0u);
    EXPECT_THAT(text, HasSubstr("US EQUITIES - unavailable (FetchError: HTTP 404)"));
    // A score of 40 fills 24 × 0.4 = 9.6 cells, rounded to 10 hashes.
    EXPECT_THAT(text, HasSubstr("CRYPTO - Fear & Greed\n     40  ##########..............  Neutral"));
    // A missing one-month return prints as "--" rather than 0.
    EXPECT_THAT(text, HasSubstr("  United States               --"));
    EXPECT_THAT(markets::text_report(Json{{"ok", false}, {"error", "No sentiment source could be reached."}}),
                HasSubstr("Market mood unavailable: No sentiment source could be reached."));

    // The command itself, with nothing reachable under tests and no earlier cache: the reason and status 1.
    fs::remove(workspace::DEFAULT().path(markets::CACHE_FILE));
    // Runs the real command, with a forced refresh and no cache, so every source is unreachable.
    // It must exit with status 1 and print the reason.
    auto run = testing::run_brelvik({"markets", "--text", "--refresh"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Market mood unavailable: No sentiment source could be reached."));
}

}  // namespace
}  // namespace brelvik
