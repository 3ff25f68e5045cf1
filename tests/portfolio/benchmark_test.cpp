#include "portfolio/benchmark.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/workspace.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/yahoo.hpp"
#include "feeds/fetch.hpp"

namespace brelvik::benchmark {
namespace {

namespace fs = std::filesystem;

Date day(const char* iso) { return *dates::parse_iso(iso); }

fxrates::Table rates_of(std::initializer_list<std::pair<const char*, std::vector<std::pair<const char*, double>>>> codes) {
    fxrates::Table t;
    for (const auto& [code, points] : codes) {
        fxrates::Series s;
        for (const auto& [when, rate] : points) {
            s.dates.push_back(day(when));
            s.rates.push_back(rate);
        }
        t.series[code] = s;
    }
    return t;
}

struct Case {
    std::string name;
    std::vector<DatedFlow> flows;
    std::optional<double> rate;  // nothing: no answer expected
    double within = 1e-6;
};

TEST(XirrSolver, WorkedCasesAndRefusals) {
    const std::vector<Case> cases = {
        {"one year, ten per cent", {{"2021-01-01", -1000}, {"2022-01-01", 1100}}, 0.1, 1e-7},
        // 366 days in a 365-day year.
        {"leap year", {{"2020-01-01", -1000}, {"2021-01-01", 1100}}, std::pow(1.1, 365.0 / 366.0) - 1.0},
        {"two deposits", {{"2021-01-01", -1000}, {"2021-07-02", -1000}, {"2022-01-01", 2300}}, 0.2029, 1e-4},
        {"half lost", {{"2021-01-01", -1000}, {"2022-01-01", 500}}, -0.5},
        {"spreadsheet documentation example",
         {{"2008-01-01", -10000}, {"2008-03-01", 2750}, {"2008-10-30", 4250}, {"2009-02-15", 3250}, {"2009-04-01", 2750}},
         0.373362535},
        {"given out of order",
         {{"2009-04-01", 2750}, {"2008-10-30", 4250}, {"2008-01-01", -10000}, {"2009-02-15", 3250}, {"2008-03-01", 2750}},
         0.373362535},
        {"beyond the bracket", {{"2021-01-01", -1000}, {"2022-01-01", 12000}}, std::nullopt},
        {"a single flow", {{"2021-01-01", -1000}}, std::nullopt},
        {"only money in", {{"2021-01-01", -1000}, {"2022-01-01", -500}}, std::nullopt},
        {"only money out", {{"2021-01-01", 1000}, {"2022-01-01", 500}}, std::nullopt},
        {"an unreadable date", {{"2021-01-01", -1000}, {"01/01/2022", 1100}}, std::nullopt},
        {"an amount that is not a number", {{"2021-01-01", -1000}, {"2022-01-01", std::nan("")}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = xirr(c.flows);
        ASSERT_EQ(got.has_value(), c.rate.has_value());
        if (c.rate) {
            EXPECT_NEAR(*got, *c.rate, c.within);
        }
    }
}

// Worked by hand, an AUD fund: 1,000 on 2024-01-02 at 50 buys 20 units; 1,000 on 2024-07-01 at
// 40 buys 25; 1,600 on 2025-01-02 at 64 buys 25. 70 units at the last close of 80 are worth 5,600
// on 2025-06-30: a gain of 2,000 on 3,600 paid in (55.56%). The spreadsheet XIRR of -1,000,
// -1,000, -1,600, +5,600 on those dates (days / 365, solved to 1e-12) is 0.5914005144.
TEST(Benchmark, ThreeDepositsAgreeWithTheHandWorking) {
    Series fund(std::map<std::string, double>{
        {"2024-01-02", 50.0}, {"2024-07-01", 40.0}, {"2024-10-10", 0.0}, {"2025-01-02", 64.0}, {"2025-06-30", 80.0}});
    EXPECT_EQ(fund.size(), 4u);  // a close of 0 is no close
    EXPECT_EQ(fund.asof(day("2024-07-06")), 40.0);  // a weekend deposit takes the Friday before
    EXPECT_EQ(fund.asof(day("2024-01-01")), std::nullopt);
    std::vector<Deposit> in = {{"2024-01-02", 1000.0}, {"2024-07-01", 1000.0}, {"2025-01-02", 1600.0}};
    auto r = simulate(in, fund, "AUD", fxrates::Table(), day("2025-06-30"));
    ASSERT_TRUE(r);
    EXPECT_NEAR((*r)["units"].get<double>(), 70.0, 1e-9);
    EXPECT_NEAR((*r)["final_aud"].get<double>(), 5600.0, 0.005);
    EXPECT_NEAR((*r)["gain_aud"].get<double>(), 2000.0, 0.005);
    EXPECT_NEAR((*r)["gain_pct"].get<double>(), 55.5556, 1e-4);
    EXPECT_NEAR((*r)["xirr"].get<double>(), 0.5914005144, 1e-6);
    EXPECT_EQ((*r)["last_date"], "2025-06-30");
}

TEST(Benchmark, FundsAreBoughtInAustralianDollarsAtEachDepositsRate) {
    auto rates = rates_of({{"USD", {{"2024-03-01", 1.5}, {"2025-06-01", 1.6}}}, {"GBP", {{"2024-03-01", 2.0}}}});
    struct Case {
        std::string name, ccy;
        std::vector<Deposit> deposits;
        double units, final_aud;
        int skipped;
    };
    // A close of 400 on the deposit's day and 500 at the end, in whatever the fund is quoted in.
    Series fund(std::map<std::string, double>{{"2024-03-04", 400.0}, {"2025-06-02", 500.0}});
    for (const Case& c : std::vector<Case>{
             // 1,000 AUD at 1.5 buys 1000 / 600 units, worth 1000 / 600 x 500 x 1.6 = 1,333.33 today.
             {"a US fund", "USD", {{"2024-03-05", 1000.0}}, 1000.0 / 600.0, 1333.33, 0},
             {"an ASX fund", "AUD", {{"2024-03-05", 1000.0}}, 2.5, 1250.0, 0},
             // Pence: 400p is 4 GBP, 8 AUD a unit.
             {"a London fund in pence", "GBp", {{"2024-03-05", 1000.0}}, 125.0, 1250.0, 0},
             {"a deposit before the first close", "AUD", {{"2024-02-01", 300.0}, {"2024-03-05", 1000.0}}, 2.5, 1250.0, 1},
             // Half sold on the day after buying, at the same price; the fund keeps the other half.
             {"a withdrawal", "AUD", {{"2024-03-05", 1000.0}, {"2024-03-06", 500.0, true}}, 1.25, 625.0, 0},
             // More taken out than the fund holds: it sells what it has.
             {"a withdrawal beyond the holding", "AUD", {{"2024-03-05", 1000.0}, {"2024-03-06", 5000.0, true}}, 0.0, 0.0, 0},
         }) {
        SCOPED_TRACE(c.name);
        auto r = simulate(c.deposits, fund, c.ccy, rates, day("2025-06-10"));
        ASSERT_TRUE(r);
        EXPECT_NEAR((*r)["units"].get<double>(), c.units, 1e-9);
        EXPECT_NEAR((*r)["final_aud"].get<double>(), c.final_aud, 0.005);
        EXPECT_EQ((*r)["skipped"], c.skipped);
    }
    auto out = simulate({{"2024-03-05", 1000.0}, {"2024-03-06", 500.0, true}}, fund, "AUD", rates, day("2025-06-10"));
    EXPECT_NEAR((*out)["gain_aud"].get<double>(), 125.0, 1e-9);  // 625 held + 500 taken out - 1,000 paid in
    EXPECT_EQ(simulate({{"2024-01-01", 1000.0}}, fund, "AUD", rates), std::nullopt);  // nothing bought
    EXPECT_EQ(simulate({{"2024-03-05", 1000.0}}, fund, "EUR", rates), std::nullopt);  // no EUR rate at all
}

class BenchmarkRun : public ::testing::Test {
protected:
    void SetUp() override { fs::remove(workspace::DEFAULT().path(CACHE_FILE)); }
    void TearDown() override { fs::remove(workspace::DEFAULT().path(CACHE_FILE)); }
    testing::FixtureServer yahoo;
    fetch::BaseOverride base{"yahoo", yahoo.base()};
};

TEST_F(BenchmarkRun, ComparesEveryFundItCanAndSaysWhyItLeftTheOthersOut) {
    // Thirty daily bars to 2025-06-30, closing 100, 101, ... 129.
    std::vector<std::optional<double>> closes;
    for (int k = 0; k < 30; ++k) closes.push_back(100.0 + k);
    testing::ChartOptions aud, usd, eur;
    aud.currency = "AUD";
    aud.gmtoffset = 36000;
    aud.last = usd.last = eur.last = day("2025-06-30");
    eur.currency = "EUR";
    testing::serve_chart(yahoo, "VAS.AX", closes, aud);
    testing::serve_chart(yahoo, "VOO", closes, usd);
    testing::serve_chart(yahoo, "SAP.DE", closes, eur);
    auto rates = rates_of({{"USD", {{"2025-01-01", 1.5}}}});

    std::vector<Deposit> flows = {{"2025-05-20", 200.0},          // before the first close: skipped
                                  {"2025-06-05", 1000.0},         // 1000 / 104 units
                                  {"2025-06-15", 500.0},          // 500 / 114
                                  {"2025-06-18", std::nullopt},   // no AUD amount: left out of both sides
                                  {"2025-06-20", 300.0, true}};  // sells 300 / 119
    Json r = run(flows, 1600.0, rates, {"VAS.AX", "VOO", "SAP.DE", "GONE"}, false, {}, day("2025-06-30"));
    ASSERT_EQ(r["ok"], true) << r.dump(1);
    EXPECT_EQ(r["n_deposits"], 3);
    EXPECT_EQ(r["n_withdrawals"], 1);
    EXPECT_EQ(r["unconverted"], 1);
    EXPECT_EQ(r["first_deposit"], "2025-05-20");
    EXPECT_DOUBLE_EQ(r["invested_aud"].get<double>(), 1700.0);
    EXPECT_DOUBLE_EQ(r["actual"]["gain_aud"].get<double>(), 200.0);  // 1,600 + 300 out - 1,700 in

    const Json& vas = r["benchmarks"]["VAS.AX"];
    double units = 1000.0 / 104 + 500.0 / 114 - 300.0 / 119;
    EXPECT_NEAR(vas["final_aud"].get<double>(), units * 129, 1e-6);
    EXPECT_EQ(vas["skipped"], 1);
    EXPECT_DOUBLE_EQ(vas["invested_aud"].get<double>(), 1500.0);
    EXPECT_EQ(vas["name"], "Vanguard Australian Shares (ASX 300)");
    EXPECT_NEAR(vas["vs_actual_aud"].get<double>(), 1600.0 - units * 129, 1e-6);
    EXPECT_NEAR(r["benchmarks"]["VOO"]["final_aud"].get<double>(), units * 129, 1e-6);  // USD at a flat 1.5
    EXPECT_FALSE(r["benchmarks"].contains("SAP.DE"));
    EXPECT_EQ(r["refused"]["SAP.DE"],
              "SAP.DE is quoted in EUR, and the exchange-rate files hold no EUR/AUD rate, so it cannot be compared in "
              "Australian dollars.");
    EXPECT_EQ(r["refused"]["GONE"], "Yahoo Finance had no history for GONE.");

    // The same funds again come from the cache; another set, or earlier deposits, are fetched.
    std::size_t asked = yahoo.count(testing::chart_path("VAS.AX"));
    run(flows, 1600.0, rates, {"VAS.AX", "VOO", "SAP.DE"}, false, {}, day("2025-06-30"));
    EXPECT_EQ(yahoo.count(testing::chart_path("VAS.AX")), asked);
    run({{"2025-01-02", 100.0}}, 1600.0, rates, {"VAS.AX", "VOO", "SAP.DE"}, false, {}, day("2025-06-30"));
    EXPECT_EQ(yahoo.count(testing::chart_path("VAS.AX")), asked + 1);
    run(flows, 1600.0, rates, {"VAS.AX"}, false, {}, day("2025-06-30"));
    EXPECT_EQ(yahoo.count(testing::chart_path("VAS.AX")), asked + 1);  // a subset of what the cache holds
    run(flows, 1600.0, rates, {"VAS.AX", "QQQ"}, false, {}, day("2025-06-30"));
    EXPECT_EQ(yahoo.count(testing::chart_path("VAS.AX")), asked + 2);

    // A cache thirteen hours old is not used.
    fs::path cache = workspace::DEFAULT().path(CACHE_FILE);
    Json file = Json::parse(read_file(cache));
    file["fetched_at"] = file["fetched_at"].get<double>() - 13 * 3600;
    write_file_atomic(cache, file.dump());
    run(flows, 1600.0, rates, {"VAS.AX"}, false, {}, day("2025-06-30"));
    EXPECT_EQ(yahoo.count(testing::chart_path("VAS.AX")), asked + 3);
}

TEST_F(BenchmarkRun, FailuresAreWordsNeverZeros) {
    auto rates = rates_of({{"USD", {{"2025-01-01", 1.5}}}});
    EXPECT_EQ(run({{"2025-06-05", std::nullopt}}, 100.0, rates)["error"], "No dated AUD deposits to work from.");
    Json r = run({{"2025-06-05", 1000.0}}, 1100.0, rates, {"GONE"}, false, {}, day("2025-06-30"));
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["error"].get<std::string>().find("Yahoo returned no benchmark history at all (GONE: "), std::string::npos)
        << r["error"];
    EXPECT_TRUE(r["actual"].is_object());  // the account's own side is kept
}

}  // namespace
}  // namespace brelvik::benchmark
