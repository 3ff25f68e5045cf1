#include "portfolio/history.hpp"

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/workspace.hpp"
#include "account/etoro_adapter.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/workbooks.hpp"
#include "fixtures/yahoo.hpp"
#include "feeds/fetch.hpp"

namespace brelvik::history {
namespace {

namespace fs = std::filesystem;

Date day(const char* iso) { return *dates::parse_iso(iso); }

Cash cash(std::string date, std::string kind, double amount) { return Cash(std::move(date), std::move(kind), amount, "USD"); }

RoundTrip trip(std::string symbol, std::string opened, std::string closed, double units, double staked, double profit,
               std::string stream = "SHARES") {
    RoundTrip t;
    t.symbol = std::move(symbol);
    t.opened = std::move(opened);
    t.closed = std::move(closed);
    t.quantity = units;
    t.amount = staked;
    t.open_price = staked / units;
    t.profit = profit;
    t.stream = std::move(stream);
    t.currency = "USD";
    return t;
}

Holding lot(std::string symbol, std::string opened, double units, double cost, std::string stream = "SHARES") {
    Holding h;
    h.symbol = std::move(symbol);
    h.opened = std::move(opened);
    h.quantity = units;
    h.cost = cost;
    h.stream = std::move(stream);
    h.currency = "USD";
    return h;
}

Ledger account(std::vector<Cash> money, std::vector<RoundTrip> trips = {}, std::vector<Holding> lots = {}) {
    Ledger l;
    l.broker = "etoro";
    l.currency = "USD";
    l.cash = std::move(money);
    l.trades = std::move(trips);
    l.holdings = std::move(lots);
    l.supplied = {"cash", "trades", "holdings"};
    return l;
}

std::vector<std::string> dates_of(const Json& h) {
    std::vector<std::string> out;
    for (const Json& s : h["series"]) out.push_back(s["date"]);
    return out;
}

std::vector<double> column(const Json& h, const char* key) {
    std::vector<double> out;
    for (const Json& s : h["series"]) out.push_back(s[key].get<double>());
    return out;
}

TEST(ValueHistory, SamplesWeeklyFromTheFirstMarkAndCountTheDaysOwnActivity) {
    // Monday 1 January to Wednesday 17 January: three weekly samples and the last day.
    Ledger spread = account({cash("2024-01-01", "DEPOSIT", 1000), cash("2024-01-17", "WITHDRAWAL", -100)});
    EXPECT_EQ(dates_of(build(spread)), (std::vector<std::string>{"2024-01-01", "2024-01-08", "2024-01-15", "2024-01-17"}));

    // Opened in the afternoon of the first day and closed in the afternoon of the last: both
    // belong to their own day's sample.
    Ledger l = account({cash("2024-01-01", "DEPOSIT", 1000)},
                       {trip("AAA", "2024-01-01 14:00:00", "2024-01-10 15:30:00", 8, 800, 50)});
    l.closing_balance = 1050.0;
    Json h = build(l);
    EXPECT_EQ(dates_of(h), (std::vector<std::string>{"2024-01-01", "2024-01-08", "2024-01-10"}));
    EXPECT_EQ(column(h, "realised"), (std::vector<double>{1000, 1000, 1050}));
    EXPECT_EQ(column(h, "at_cost"), (std::vector<double>{800, 800, 0}));
    EXPECT_EQ(column(h, "deposited"), (std::vector<double>{1000, 1000, 1000}));
    EXPECT_EQ(h["reconciles"], true);
    EXPECT_EQ(h["gap"], 0.0);

    Ledger none = account({});
    EXPECT_THROW(build(none), ValueError);
}

// A generated eToro statement whose realised-equity column is kept as the broker keeps it:
// deposits, withdrawals, fees and dividends move it at once, a position only when it closes, and
// a deposit's conversion fee not at all (it was taken before the money was credited).
TEST(ValueHistory, RealisedEquityReconcilesToTheCentWithAGeneratedStatement) {
    testing::EtoroBook b;
    double equity = 0.0;
    auto act = [&](std::string date, std::string type, std::string details, double amount, bool moves = true,
                   std::string id = "", std::string units = "") {
        if (moves) equity += amount;
        b.activity.push_back({std::move(date), std::move(type), std::move(details), amount, std::move(units), equity,
                              std::move(id), id.empty() ? "" : "Stocks"});
    };
    act("02/01/2023 08:00:00", "Deposit", "5,000.00 AUD CreditCard", 3250.0);
    act("02/01/2023 08:00:01", "Deposit Conversion Fee", "AUD", -16.25, false);
    const std::vector<std::string> names = {"Apple Inc (AAPL)", "Microsoft (MSFT)", "Tesla Motors, Inc. (TSLA)"};
    for (int i = 0; i < 60; ++i) {
        std::string id = std::to_string(3000 + i);
        int month = 1 + i / 6, opened = 1 + (i % 6) * 4;
        std::string open = fmt::format("{:02}/{:02}/2023 10:{:02}:00", opened, month, i % 60);
        std::string close = fmt::format("{:02}/{:02}/2023 15:00:00", opened + 2, month);
        double amount = 100.0 + 7.0 * i, profit = (i % 5 == 0 ? -1.0 : 1.0) * (3.17 * (i % 11) + 0.01 * i);
        testing::ClosedRow r;
        r.position_id = id;
        r.action = names[i % 3];
        r.amount = amount;
        r.units = 2.0;
        r.open_date = open;
        r.close_date = close;
        r.open_rate = amount / 2.0;
        r.close_rate = (amount + profit) / 2.0;
        r.profit = profit;
        b.closed.push_back(r);
        std::string ticker = names[i % 3].substr(names[i % 3].rfind('(') + 1);
        ticker.pop_back();
        act(open, "Open Position", ticker + "/USD", amount, false, id, "2");
        equity += profit;
        act(close, "Position closed", ticker + "/USD", amount + profit, false, id, "2");
        if (i % 7 == 3) act(fmt::format("{:02}/{:02}/2023 22:00:00", opened + 1, month), "Overnight fee", ticker + "/USD", -0.37);
        if (i % 9 == 4) act(fmt::format("{:02}/{:02}/2023 12:00:00", opened + 1, month), "Dividend", ticker + "/USD", 1.23);
    }
    act("20/11/2023 09:00:00", "Withdraw Request", "", -400.0);
    b.summary = {{"Beginning Realized Equity", 0.0}, {"Ending Realized Equity", std::round(equity * 100.0) / 100.0}};
    fs::path file = fs::path(std::getenv("BRELVIK_ROOT")) / "history-statement.xlsx";
    // Headed as exports head it, "Details" and a blank cell: the closing balance is still found.
    testing::WorkbookOptions options;
    options.summary_headings = {"Details", ""};
    testing::write_etoro(file, b, options);
    fxrates::Table rates;
    rates.series["USD"] = {{day("2015-01-01")}, {1.55}};
    Ledger l = etoro_adapter::build(file, rates);
    Json h = build(l);
    ASSERT_EQ(l.closing_balance, std::round(equity * 100.0) / 100.0);
    EXPECT_EQ(h["reconciles"], true) << h["final_realised"] << " against " << h["stated_equity"];
    EXPECT_EQ(h["gap"], 0.0);
    EXPECT_EQ(h["final_realised"], h["stated_equity"]);
    fs::remove(file);
}

TEST(ValueHistory, ClosesValueWhatIsOpenAndNothingIsValuedAtZero) {
    // A share bought for 1,000 as 10 units, a CFD for 500, and a holding Yahoo has no closes for.
    Ledger l = account({cash("2024-01-01", "DEPOSIT", 3000), cash("2024-01-01", "FEE", -3.5)},
                       {trip("OLD", "2024-01-01", "2024-01-09", 10, 1000, 100)},
                       {lot("AAA", "2024-01-01", 10, 1000), lot("CFD1", "2024-01-01", 5, 500, "CFD"),
                        lot("NOPE", "2024-01-02", 1, 200)});
    // A conversion fee already netted off the deposit moves no equity.
    l.cash[1].affects_equity = false;
    ClosesMap closes;
    closes.emplace("AAA", benchmark::Series(std::vector<Date>{day("2024-01-01"), day("2024-01-08")}, std::vector<double>{110.0, 90.0}));
    closes.emplace("OLD", benchmark::Series(std::vector<Date>{day("2024-01-01")}, std::vector<double>{25.0}));
    Json h = build(l, closes);
    const Json& first = h["series"][0];
    EXPECT_EQ(first["realised"], 3000.0);
    EXPECT_EQ(first["at_cost"], 2500.0);  // the CFD is carried at cost and never priced
    EXPECT_EQ(first["unpriced"], 0);      // NOPE is not open yet
    const Json& second = h["series"][1];
    EXPECT_EQ(second["unpriced"], 1);                     // NOPE: carried at cost, counted
    EXPECT_EQ(second["unrealised"], (900.0 - 1000.0) + (250.0 - 1000.0));  // AAA at 90, OLD still at 25
    EXPECT_EQ(second["value"], 3000.0 - 850.0);
    EXPECT_EQ(first["unrealised"], 100.0 + (250.0 - 1000.0));  // AAA at 110; OLD's 10 units at 25
}

TEST(ValueHistory, ASplitAfterAPositionClosedDoesNotMakeItsValueJump) {
    // Ten units bought at 100 and sold before a 4-for-1 split; Yahoo's adjusted closes for those
    // days are a quarter of what traded.
    Ledger l = account({cash("2024-01-01", "DEPOSIT", 1000)}, {trip("NVDA", "2024-01-01", "2024-01-20", 10, 1000, 0)});
    l.txns.push_back(Txn{"NVDA", "2024-06-10", "SPLIT", 0.0, 0.0, 0.0, "USD", 1.0, "SHARES", 4.0});
    ClosesMap closes;
    closes.emplace("NVDA", benchmark::Series(std::vector<Date>{day("2024-01-01"), day("2024-01-08"), day("2024-01-15")}, std::vector<double>{25.0, 27.5, 25.0}));
    Json h = build(l, closes);
    EXPECT_EQ(column(h, "value"), (std::vector<double>{1000, 1100, 1000, 1000}));
}

TEST(ValueHistory, TheWorstFallRunsFromItsPeakAndRecoversOrNot) {
    auto walk = [](std::vector<double> steps) {
        std::vector<Cash> money;
        Date d = day("2024-01-01");
        for (double s : steps) {
            money.push_back(cash(dates::iso(d), s >= 0 ? "DEPOSIT" : "WITHDRAWAL", s));
            d = dates::add_days(d, 7);
        }
        Ledger l = account(money);
        return build(l)["drawdown"];
    };
    Json recovered = walk({100, 20, -30, 40});  // 100, 120, 90, 130
    EXPECT_EQ(recovered, (Json{{"pct", -25.0}, {"from", "2024-01-08"}, {"to", "2024-01-15"}, {"peak", 120.0},
                               {"trough", 90.0}, {"recovered", "2024-01-22"}}));
    EXPECT_TRUE(walk({100, 20, -30})["recovered"].is_null());
    EXPECT_EQ(walk({100, 20})["pct"], 0.0);
}

TEST(ValueHistory, TimeWeightedReturnTakesMoneyInAndOutOfEachPeriod) {
    auto series = [](std::vector<std::pair<const char*, double>> points) {
        Json s = Json::array();
        for (auto [d, v] : points) s.push_back({{"date", d}, {"value", v}});
        return s;
    };
    // 1,000 grows to 2,100 with 1,000 paid in between: 2,100 / 2,000.
    auto r = twr(series({{"2024-01-01", 1000}, {"2025-01-01", 2100}}), {{"2024-06-01", 1000}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["cumulative_pct"], 5.0);
    EXPECT_EQ((*r)["periods"], 1);
    EXPECT_EQ((*r)["days"], 366);
    // 1,000 becomes 500 after 600 was taken out: the 400 left grew to 500.
    EXPECT_EQ((*twr(series({{"2024-01-01", 1000}, {"2024-02-01", 500}}), {{"2024-01-15", -600}}))["cumulative_pct"], 25.0);
    // An account worth nothing at the first sample and no money in by the next: passed over.
    auto empty_start = twr(series({{"2024-01-01", 0}, {"2024-01-08", 0}, {"2024-01-15", 110}}), {{"2024-01-09", 100}});
    ASSERT_TRUE(empty_start);
    EXPECT_EQ((*empty_start)["periods"], 1);
    EXPECT_EQ((*empty_start)["cumulative_pct"], 10.0);
    // Wiped out: no annual figure, never a NaN.
    auto gone = twr(series({{"2024-01-01", 100}, {"2024-01-08", 0}}), {});
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["cumulative_pct"], -100.0);
    EXPECT_TRUE((*gone)["annual_pct"].is_null());
    EXPECT_FALSE(twr(series({{"2024-01-01", 100}}), {}));
    EXPECT_FALSE(twr(series({{"2024-01-01", 0}, {"2024-01-08", 0}}), {}));
    EXPECT_FALSE(twr(series({{"2024-01-01", 100}, {"2024-01-01", 110}}), {}));  // no days between
}

TEST(ValueHistory, ClosesAreFetchedOnceInMajorUnitsAndCached) {
    fs::remove(workspace::DEFAULT().path(PRICES_FILE));
    testing::FixtureServer yahoo;
    fetch::BaseOverride base("yahoo", yahoo.base());
    testing::ChartOptions london;
    london.currency = "GBp";
    testing::serve_chart(yahoo, "LLOY.L", {2500.0, 2500.0, 2500.0, 2500.0, 2500.0, 2510.0}, london);
    testing::serve_chart(yahoo, "AAPL", {1.0, 2.0, 3.0}, {});  // too short to be a history
    std::map<std::string, std::string> symbols = {{"LLOY.L", "SHARES"}, {"AAPL", "SHARES"}};
    ClosesMap got = fetch_history_prices(symbols, day("2024-01-01"), false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at("LLOY.L").values().front(), 25.0);  // pence to pounds
    EXPECT_EQ(price_on(got, "LLOY.L", dates::today()), 25.1);
    EXPECT_EQ(price_on(got, "AAPL", dates::today()), std::nullopt);
    // The cache covers only LLOY.L, so asking for it alone is answered from the file.
    std::size_t asked = yahoo.count(testing::chart_path("LLOY.L"));
    fetch_history_prices({{"LLOY.L", "SHARES"}}, day("2024-01-01"), false);
    EXPECT_EQ(yahoo.count(testing::chart_path("LLOY.L")), asked);
    // Written by hand (indented), the file is still the cache: the full reader takes it.
    fs::path cache = workspace::DEFAULT().path(PRICES_FILE);
    write_file_atomic(cache, nlohmann::json::parse(read_file(cache)).dump(2));
    EXPECT_EQ(fetch_history_prices({{"LLOY.L", "SHARES"}}, day("2024-01-01"), false).at("LLOY.L").values().back(), 25.1);
    EXPECT_EQ(yahoo.count(testing::chart_path("LLOY.L")), asked);
    fetch_history_prices({{"LLOY.L", "SHARES"}}, day("2024-01-01"), true);
    EXPECT_EQ(yahoo.count(testing::chart_path("LLOY.L")), asked + 1);
    // A damaged file is no cache.
    write_file_atomic(cache, "{\"series\":{\"LLOY.L\":{\"d\":[\"2024-01-0");
    fetch_history_prices({{"LLOY.L", "SHARES"}}, day("2024-01-01"), false);
    EXPECT_EQ(yahoo.count(testing::chart_path("LLOY.L")), asked + 2);
    fs::remove(workspace::DEFAULT().path(PRICES_FILE));
}

}  // namespace
}  // namespace brelvik::history
