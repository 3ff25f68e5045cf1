/*
 * Tests the UK share-matching and capital gains code with table-driven cases, each labelled with
 * SCOPED_TRACE so a failure names its case. match_disposals takes one security's purchases and
 * sales and returns a row per disposal plus the pool left over; each row is split into same-day,
 * thirty-day and Section 104 slices. year_summary and year_summaries turn those rows' gains into a
 * tax year's net gain, losses used, exempt amount and tax at each rate. from_ledger runs ledger
 * transactions through the same matching per symbol, and the console command runs the built-in
 * worked examples.
 */
#include "tax/uktax.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"

namespace brelvik::uktax {
namespace {

// Turns a test's ISO date literal into a Date by dereferencing parse_iso's result, so only
// well-formed literals are passed here.
Date on(const char* iso) { return *dates::parse_iso(iso); }

using Slice = std::tuple<std::string_view, double, double, double>;  // rule, shares, proceeds, cost

// Checks a row against the expected slices, in order. Quantities must agree to 1e-9 and money to
// half a penny. The row's gain must equal the sum of proceeds less cost over the expected slices:
// for the first HS284 case that is (750 − 850) + (5250 − 3500) = 1650.
void expect_slices(const DisposalRow& r, const std::vector<Slice>& want) {
    // ASSERT rather than EXPECT, so a wrong slice count stops here before the loop indexes matches
    // past its end.
    ASSERT_EQ(r.matches.size(), want.size());
    double gain = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Tags any failure with the slice index, since several slices can share a rule.
        SCOPED_TRACE(i);
        const auto& [rule, q, proceeds, cost] = want[i];
        EXPECT_EQ(r.matches[i].rule, rule);
        EXPECT_NEAR(r.matches[i].quantity, q, 1e-9);
        EXPECT_NEAR(r.matches[i].proceeds, proceeds, 0.005);
        EXPECT_NEAR(r.matches[i].cost, cost, 0.005);
        // Summed from the wanted values, not the row's, so the row's own gain is checked
        // independently of its slices.
        gain += proceeds - cost;
    }
    EXPECT_NEAR(r.gain, gain, 0.005);
}

// Each case: a security's purchases and sales, the slices of one of its disposals, and the pool
// left at the end.
TEST(UkTax, DisposalsMatchSameDayThenThirtyDaysThenThePool) {
    // row picks which disposal's row to check when a case has several sales. pool_units and
    // pool_cost describe the pool after every sale in the case has been matched.
    struct Case {
        const char* name;
        std::vector<Acquisition> buys;
        std::vector<Disposal> sells;
        std::size_t row;
        std::vector<Slice> slices;
        double pool_units, pool_cost;
    };
    // Example trace for "all three rules": the 150 sold for 900 gets 6 per share of proceeds. 50
    // match the same-day purchase costing 250, and 50 match the purchase four days later costing
    // 400. The last 50 take half of the pool of 100 costing 100, so they cost 50 and leave 50
    // costing 50. In HS284 example 3 the pool is 1500 costing 6280, so 700 cost 6280 × 700 / 1500
    // = 2930.67.
    const std::vector<Case> cases = {
        {"HS284 example 2, at the pool's own cost: the forward rule first",
         {{on("2020-01-01"), 9500, 9500}, {on("2023-09-11"), 500, 850}},
         {{on("2023-08-30"), 4000, 6000}},
         0,
         {{THIRTY_DAY, 500, 750, 850}, {SECTION_104, 3500, 5250, 3500}},
         6000, 6000},
        {"HS284 example 2 as the helpsheet prices it: a loss of 100 and no gain on the pool",
         {{on("2023-01-01"), 9500, 9500 * 1.50}, {on("2023-09-11"), 500, 500 * 1.70}},
         {{on("2023-08-30"), 4000, 4000 * 1.50}},
         0,
         {{THIRTY_DAY, 500, 750, 850}, {SECTION_104, 3500, 5250, 5250}},
         6000, 9000},
        {"HS284 example 3: costs in the pool, first sale",
         {{on("2015-05-01"), 1000, 4000 + 150}, {on("2018-03-01"), 500, 2050 + 80}},
         {{on("2023-06-01"), 700, 3360 - 100}, {on("2024-11-01"), 400, 2080 - 105}},
         0,
         {{SECTION_104, 700, 3260, 2930.67}},
         400, 1674.67},
        {"HS284 example 3: second sale from the pool of 800 costing 3,349.33",
         {{on("2015-05-01"), 1000, 4000 + 150}, {on("2018-03-01"), 500, 2050 + 80}},
         {{on("2023-06-01"), 700, 3360 - 100}, {on("2024-11-01"), 400, 2080 - 105}},
         1,
         {{SECTION_104, 400, 1975, 1674.67}},
         400, 1674.67},
        {"a purchase the day before is pool: the average cost",
         {{on("2024-01-01"), 100, 100}, {on("2024-05-31"), 100, 500}},
         {{on("2024-06-01"), 100, 300}},
         0,
         {{SECTION_104, 100, 300, 300}},
         100, 300},
        {"a purchase the day after is matched",
         {{on("2024-01-01"), 100, 100}, {on("2024-06-02"), 100, 500}},
         {{on("2024-06-01"), 100, 300}},
         0,
         {{THIRTY_DAY, 100, 300, 500}},
         100, 100},
        {"the 30th day is inside the window",
         {{on("2024-01-01"), 10, 10}, {on("2024-07-01"), 10, 50}},
         {{on("2024-06-01"), 10, 30}},
         0,
         {{THIRTY_DAY, 10, 30, 50}},
         10, 10},
        {"the 31st day is not",
         {{on("2024-01-01"), 10, 10}, {on("2024-07-02"), 10, 50}},
         {{on("2024-06-01"), 10, 30}},
         0,
         {{SECTION_104, 10, 30, 10}},
         10, 50},
        {"all three rules in one disposal, proceeds by share count",
         {{on("2024-01-01"), 100, 100}, {on("2024-06-01"), 50, 250}, {on("2024-06-05"), 50, 400}},
         {{on("2024-06-01"), 150, 900}},
         0,
         {{SAME_DAY, 50, 300, 250}, {THIRTY_DAY, 50, 300, 400}, {SECTION_104, 50, 300, 50}},
         50, 50},
        {"purchases pooled in one order",
         {{on("2024-01-01"), 100, 100}, {on("2024-02-01"), 100, 300}},
         {{on("2024-03-01"), 100, 500}},
         0,
         {{SECTION_104, 100, 500, 200}},
         100, 200},
        {"and in the other: the same gain",
         {{on("2024-01-01"), 100, 300}, {on("2024-02-01"), 100, 100}},
         {{on("2024-03-01"), 100, 500}},
         0,
         {{SECTION_104, 100, 500, 200}},
         100, 200},
        {"what a same-day sale leaves of a purchase goes to the pool",
         {{on("2024-01-10"), 200, 200}},
         {{on("2024-01-10"), 100, 150}, {on("2024-03-01"), 100, 150}},
         1,
         {{SECTION_104, 100, 150, 100}},
         0, 0},
        {"ten years change nothing",
         {{on("2015-01-01"), 100, 100}},
         {{on("2025-01-01"), 100, 1100}},
         0,
         {{SECTION_104, 100, 1100, 100}},
         0, 0},
        // The same-day rule runs for every disposal before any forward match: the 8 April
        // purchase belongs to the 8 April sale, and the 1 April sale comes from the pool.
        {"three passes: a later sale's same-day purchase is not an earlier sale's forward match (1 April)",
         {{on("2025-01-01"), 100, 100}, {on("2025-04-08"), 50, 150}},
         {{on("2025-04-01"), 50, 100}, {on("2025-04-08"), 50, 160}},
         0,
         {{SECTION_104, 50, 100, 50}},
         50, 50},
        {"three passes (8 April)",
         {{on("2025-01-01"), 100, 100}, {on("2025-04-08"), 50, 150}},
         {{on("2025-04-01"), 50, 100}, {on("2025-04-08"), 50, 160}},
         1,
         {{SAME_DAY, 50, 160, 150}},
         50, 50},
        {"two sales forward-match one purchase, the earlier first",
         {{on("2024-01-01"), 100, 100}, {on("2024-03-10"), 60, 300}},
         {{on("2024-03-01"), 40, 80}, {on("2024-03-05"), 40, 80}},
         1,
         {{THIRTY_DAY, 20, 40, 100}, {SECTION_104, 20, 40, 20}},
         80, 80},
    };
    // Each case runs match_disposals from scratch on its own purchases and sales.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rows, pool] = match_disposals(c.buys, c.sells);
        // Guards the rows[c.row] index below, so a missing row fails the case instead of reading
        // out of range.
        ASSERT_GT(rows.size(), c.row);
        expect_slices(rows[c.row], c.slices);
        EXPECT_NEAR(pool.quantity, c.pool_units, 1e-9);
        EXPECT_NEAR(pool.cost, c.pool_cost, 0.005);
        // Every table case is fully covered by holdings, so uncovered must be exactly zero.
        EXPECT_EQ(rows[c.row].uncovered, 0.0);
    }
}

// The same helpsheet example without the table. 3260 − 2930.67 = 329.33. The second call matches
// both sales again, and the 400 sold later cost half the 800-unit pool's 3349.33, which is
// 1674.67, giving 1975 − 1674.67 = 300.33.
TEST(UkTax, HelpsheetExampleThreeLeavesAPoolOf800Costing3349) {
    auto [rows, pool] = match_disposals({{on("2015-05-01"), 1000, 4150}, {on("2018-03-01"), 500, 2130}},
                                        {{on("2023-06-01"), 700, 3260}});
    EXPECT_NEAR(rows[0].gain, 329.33, 0.005);
    EXPECT_NEAR(pool.quantity, 800, 1e-9);
    EXPECT_NEAR(pool.cost, 3349.33, 0.005);
    auto [later, _] = match_disposals({{on("2015-05-01"), 1000, 4150}, {on("2018-03-01"), 500, 2130}},
                                      {{on("2023-06-01"), 700, 3260}, {on("2024-11-01"), 400, 1975}});
    EXPECT_NEAR(later[1].gain, 300.33, 0.005);
}

TEST(UkTax, SellingMoreThanWasHeldNamesTheUncoveredUnits) {
    // The sale of 30 for 600 on 1 February carries 20 of proceeds per unit. The 5 bought on 10
    // February fall within 30 days, so they take 100 of proceeds.
    auto [rows, pool] = match_disposals({{on("2024-01-01"), 10, 100}, {on("2024-02-10"), 5, 60}},
                                        {{on("2024-02-01"), 30, 600}});
    // 5 forward-matched, 10 from the pool, 15 that nothing covers: one pool slice, the pool's cost.
    expect_slices(rows[0], {{THIRTY_DAY, 5, 100, 60}, {SECTION_104, 25, 500, 100}});
    // The shortfall is reported as a unit count on the row rather than as an error.
    EXPECT_NEAR(rows[0].uncovered, 15, 1e-9);
    // The pool is emptied, not driven negative.
    EXPECT_EQ(pool.quantity, 0.0);
    // A disposal with nothing held at all.
    auto [empty, _] = match_disposals({}, {{on("2024-02-01"), 3, 30}});
    expect_slices(empty[0], {{SECTION_104, 3, 30, 0}});
    EXPECT_NEAR(empty[0].uncovered, 3, 1e-9);
}

// Builds a row holding only a date and a gain, which is all the year summaries read in these
// tests.
DisposalRow gain(double g, const char* date) {
    DisposalRow r;
    r.date = on(date);
    r.gain = g;
    return r;
}

// basic and higher are nullopt when the year has no rates in the table. Both are set, or both
// unset, in every case.
TEST(UkTax, YearSummariesSetLossesAndTheExemptAmountInTheLegislationsOrder) {
    struct Case {
        const char* name;
        std::vector<DisposalRow> rows;
        const char* year;
        double brought_forward;
        double net, bf_used, bf_left, exempt, exempt_used, taxable, carried;
        std::optional<double> basic, higher;  // tax at each rate
    };
    // Trace for the first case: 10000 − 2000 = 8000 net, less the 3000 exempt amount, leaves 5000
    // taxable, at 18% = 900 and 24% = 1200. In the third case, 10000 of gain against 9000 brought
    // forward uses only 7000, stopping at the 3000 exempt amount and leaving 2000.
    const std::vector<Case> cases = {
        {"gain less a same-year loss", {gain(10000, "2025-05-01"), gain(-2000, "2025-06-01")}, "2025/26", 0,
         8000, 0, 0, 3000, 3000, 5000, 0, 900, 1200},
        {"a same-year loss comes off in full, wasting the exempt amount",
         {gain(4000, "2025-05-01"), gain(-3500, "2025-06-01")}, "2025/26", 0, 500, 0, 0, 3000, 500, 0, 0, 0, 0},
        {"losses brought forward only down to the exempt amount", {gain(10000, "2025-05-01")}, "2025/26", 9000,
         10000, 7000, 2000, 3000, 3000, 0, 0, 0, 0},
        {"only a loss: carried forward", {gain(-5000, "2025-05-01")}, "2025/26", 0, -5000, 0, 0, 3000, 0, 0, 5000, 0, 0},
        {"both rates, neither chosen", {gain(13000, "2025-05-01")}, "2025/26", 0, 13000, 0, 0, 3000, 3000, 10000, 0,
         1800, 2400},
        {"2022/23: 12,300 exempt at 10% and 20%", {gain(20000, "2022-09-01")}, "2022/23", 0, 20000, 0, 0, 12300,
         12300, 7700, 0, 770, 1540},
        {"2023/24: 6,000 exempt", {gain(20000, "2023-09-01"), gain(-1000, "2024-04-05")}, "2023/24", 0, 19000, 0, 0,
         6000, 6000, 13000, 0, 1300, 2600},
        {"2019/20: 12,000", {gain(12500, "2019-04-06")}, "2019/20", 0, 12500, 0, 0, 12000, 12000, 500, 0, 50, 100},
        // 4,000 before 30 October 2024 at 10/20, 6,000 from it at 18/24; the loss and the exempt
        // amount come off the later gains first, so 1,000 later and 4,000 earlier are taxed.
        {"2024/25 across 30 October", {gain(4000, "2024-10-29"), gain(6000, "2024-10-30"), gain(-2000, "2025-01-10")},
         "2024/25", 0, 8000, 0, 0, 3000, 3000, 5000, 0, 4000 * 0.10 + 1000 * 0.18, 4000 * 0.20 + 1000 * 0.24},
        {"a year past the table: the default exempt amount and no rates", {gain(5000, "2031-05-01")}, "2031/32", 0,
         5000, 0, 0, 3000, 3000, 2000, 0, std::nullopt, std::nullopt},
        {"other years' disposals are not this year's", {gain(5000, "2025-04-05"), gain(5000, "2026-04-06")}, "2025/26",
         0, 0, 0, 0, 3000, 0, 0, 0, 0, 0},
    };
    // EXPECT_DOUBLE_EQ allows only a few units of rounding, so the amounts must come out exactly
    // as these whole numbers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YearSummary s = year_summary(c.rows, c.year, c.brought_forward);
        EXPECT_DOUBLE_EQ(s.net_before_exempt, c.net);
        EXPECT_DOUBLE_EQ(s.brought_forward_used, c.bf_used);
        EXPECT_DOUBLE_EQ(s.brought_forward_left, c.bf_left);
        EXPECT_DOUBLE_EQ(s.exempt_amount, c.exempt);
        EXPECT_DOUBLE_EQ(s.exempt_used, c.exempt_used);
        EXPECT_DOUBLE_EQ(s.taxable, c.taxable);
        EXPECT_DOUBLE_EQ(s.loss_carried_forward, c.carried);
        EXPECT_EQ(s.tax_if_basic.has_value(), c.basic.has_value());
        if (c.basic) {
            // The higher-rate figure is only read when the basic one exists, which the has_value
            // check above ties to the expected case.
            EXPECT_NEAR(*s.tax_if_basic, *c.basic, 1e-9);
            EXPECT_NEAR(*s.tax_if_higher, *c.higher, 1e-9);
        }
    }
}

TEST(UkTax, TheYearAcrossTheRateChangeReportsEachPartAtItsOwnRates) {
    // The year splits at 29/30 October 2024. The first part holds 4000 of gains, all taxable at
    // 10% and 20%. The second holds 6000, of which 6000 − 2000 loss − 3000 exempt = 1000 is
    // taxable at 18% and 24%.
    YearSummary s = year_summary({gain(4000, "2024-10-29"), gain(6000, "2024-10-30"), gain(-2000, "2025-01-10")}, "2024/25");
    ASSERT_EQ(s.parts.size(), 2u);
    EXPECT_EQ(s.parts[0].from, "2024-04-06");
    EXPECT_EQ(s.parts[0].to, "2024-10-29");
    EXPECT_EQ(s.parts[1].from, "2024-10-30");
    EXPECT_EQ(s.parts[1].to, "2025-04-05");
    EXPECT_EQ(std::tie(s.parts[0].gains, s.parts[0].taxable, s.parts[0].rate_basic, s.parts[0].rate_higher),
              std::make_tuple(4000.0, 4000.0, 10.0, 20.0));
    EXPECT_EQ(std::tie(s.parts[1].gains, s.parts[1].taxable, s.parts[1].rate_basic, s.parts[1].rate_higher),
              std::make_tuple(6000.0, 1000.0, 18.0, 24.0));
    EXPECT_EQ(s.rate_basic, 18.0);  // the rates in force at the year's end
    // The summary's note names the rate-change date in words.
    EXPECT_NE(s.note.find("30 October 2024"), std::string::npos);
    // A year with no rate change yields a single part.
    EXPECT_EQ(year_summary({gain(100, "2025-05-01")}, "2025/26").parts.size(), 1u);
}

TEST(UkTax, UnusedLossesAreBroughtForwardYearByYear) {
    // 2022/23 loses 5,000; 2023/24 gains 8,000 against 6,000 exempt (2,000 of the loss used);
    // nothing in 2024/25; 2025/26 gains 10,000 and uses the remaining 3,000.
    std::vector<YearSummary> years = year_summaries(
        {gain(-5000, "2022-06-01"), gain(8000, "2023-06-01"), gain(10000, "2025-06-01")});
    // Only years with disposals appear, so 2024/25 is absent, yet the remaining loss still reaches
    // 2025/26.
    ASSERT_EQ(years.size(), 3u);
    EXPECT_EQ(years[0].year, "2022/23");
    EXPECT_EQ(years[0].loss_carried_forward, 5000);
    EXPECT_EQ(std::tie(years[1].brought_forward, years[1].brought_forward_used, years[1].brought_forward_left),
              std::make_tuple(5000.0, 2000.0, 3000.0));
    EXPECT_EQ(years[1].taxable, 0);
    EXPECT_EQ(years[2].year, "2025/26");
    // 10000 − 3000 brought forward − 3000 exempt = 4000 taxable.
    EXPECT_EQ(std::tie(years[2].brought_forward, years[2].brought_forward_used, years[2].taxable),
              std::make_tuple(3000.0, 3000.0, 4000.0));
}

TEST(UkTax, TaxYearsAndTheirBounds) {
    // Tax years run from 6 April to 5 April, so 5 April still belongs to the earlier year.
    EXPECT_EQ(tax_year(on("2026-04-05")), "2025/26");
    EXPECT_EQ(tax_year(on("2026-04-06")), "2026/27");
    EXPECT_EQ(tax_year(on("2025-12-31")), "2025/26");
    EXPECT_EQ(year_bounds("2025/26"), (std::pair<Date, Date>{on("2025-04-06"), on("2026-04-05")}));
    // The two-digit suffix wraps past the century: 1999/00 ends in 2000.
    EXPECT_EQ(year_bounds("1999/00").second, on("2000-04-05"));
    // Each string breaks the "YYYY/YY" form. "2025/27" is well formed but its suffix is not the
    // following year, and all of them must throw ValueError.
    for (const char* bad : {"2025-26", "2025/27", "FY2026", "", "25/26"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(year_bounds(bad), ValueError);
    }
    EXPECT_EQ(rates_for("2023/24").exempt, 6000);
    EXPECT_EQ(rates_for("2020/21").exempt, 12300);
    // A year past the table still returns rates, but with an empty rate list.
    EXPECT_TRUE(rates_for("2040/41").rates.empty());
}

// Fills a Txn with GBP, SHARES and the same fixed values in the other fields for every trade.
// ratio is only set for splits.
Txn trade(std::string symbol, std::string date, std::string type, double qty, double price, double fee = 0,
          std::optional<double> ratio = std::nullopt) {
    return Txn{std::move(symbol), std::move(date), std::move(type), qty, price, fee, "GBP", 0.0, "SHARES", ratio};
}

TEST(UkTax, FromALedgerInTodaysUnitsWithFeesInCostAndProceeds) {
    Ledger l;
    // SPLT costs 50 × 44 + 10 fee = 2210, and the split makes it 100 units. The sale yields 30 ×
    // 24 − 6 = 714 and costs 2210 × 30 / 100 = 663, leaving a pool of 70 costing 1547. The
    // DIVIDEND's timestamped date changes nothing. HELD pools a DRP of 10 and a TRANSFER_IN of 20.
    // MOVED's TRANSFER_OUT is a disposal: 15 − 10 = 5.
    l.txns = {trade("SPLT", "2024-02-15", "BUY", 50, 44.00, 10),
              trade("SPLT", "2024-10-01", "SPLIT", 0, 0, 0, 2.0),
              trade("SPLT", "2025-02-01", "SELL", 30, 24.00, 6),
              trade("SPLT", "2025-03-01T10:00:00", "DIVIDEND", 0, 0, 0),
              trade("ZERO", "2025-02-01", "BUY", 0, 5.0),
              trade("BAD", "01/02/2025", "BUY", 5, 5.0),
              trade("HELD", "2024-01-01", "DRP", 5, 2.0),
              trade("HELD", "2024-01-02", "TRANSFER_IN", 5, 4.0),
              trade("MOVED", "2024-01-01", "BUY", 5, 2.0),
              trade("MOVED", "2024-06-01", "TRANSFER_OUT", 5, 3.0)};
    AccountResult r = from_ledger(l);
    // Only SPLT and MOVED have disposals, so only they appear in by_symbol.
    ASSERT_EQ(r.by_symbol.size(), 2u);
    const DisposalRow& sale = r.by_symbol.at("SPLT").at(0);
    EXPECT_NEAR(sale.cost, 663, 1e-9);  // 30 of the 100 post-split units costing 2,210
    EXPECT_NEAR(sale.gain, 51, 1e-9);   // 714 less the fee of 6, less 663
    EXPECT_NEAR(r.pools.at("SPLT").quantity, 70, 1e-9);
    EXPECT_NEAR(r.pools.at("SPLT").cost, 1547, 1e-9);
    EXPECT_NEAR(r.pools.at("HELD").cost, 30, 1e-9);
    EXPECT_NEAR(r.by_symbol.at("MOVED").at(0).gain, 5, 1e-9);
    EXPECT_EQ(r.pools.count("MOVED"), 0u);  // empty pools are left out
    // A zero-quantity purchase and a non-ISO date both leave no pool behind.
    EXPECT_EQ(r.pools.count("ZERO") + r.pools.count("BAD"), 0u);
}

TEST(UkTax, TheConsoleCommandRunsTheWorkedExamples) {
    // worked_examples yields name and pass-flag pairs, so a failure names its example.
    for (const auto& [name, ok] : worked_examples()) EXPECT_TRUE(ok) << name;
    std::ostringstream out;
    {
        // The inner block ends the redirect before out is read, so all the command's console
        // output lands in the stream.
        ConsoleRedirect to(out.rdbuf());
        CLI::App app;
        install_command(app);
        app.parse(std::vector<std::string>{"test", "uktax"});  // CLI11 reads the list backwards
    }
    // command_status holds the exit status the parsed command left, and 0 means every example
    // passed.
    EXPECT_EQ(command_status(), 0);
    EXPECT_NE(out.str().find(fmt::format("{0} of {0} worked examples pass.", worked_examples().size())), std::string::npos)
        << out.str();
    std::ostringstream about;
    {
        ConsoleRedirect to(about.rdbuf());
        // console with no arguments returns 0 and prints a description whose text mentions Section
        // 104.
        EXPECT_EQ(console({}), 0);
    }
    EXPECT_NE(about.str().find("Section 104"), std::string::npos);
}

}  // namespace
}  // namespace brelvik::uktax
