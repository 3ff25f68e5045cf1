/*
 * Tests the figures that gather() builds from a ledger: funding in bank and account currency,
 * withdrawals, missing exchange rates, the positions table and income and charges. It also covers
 * a scope of open holdings, the twelve-month tax threshold, live US-dollar quotes, the round trip
 * of the figures map through from_json, the summary file and the time-weighted return verdict.
 * Small builders make ledgers, cash rows and a two-point USD rate table. Most tests call gather()
 * on a fresh in-memory database with the tax schema; the threshold test first builds a file
 * database from its ledger. Expected values are worked by hand from these inputs.
 */
#include "portfolio/portfolio.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dates.hpp"
#include "core/files.hpp"
#include "core/workspace.hpp"
#include "portfolio/benchmark.hpp"
#include "tax/accountdb.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::portfolio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using sqlite::Connection;

// Files are written under the root named by BRELVIK_ROOT, which must be set in the environment.
fs::path root() { return fs::path(std::getenv("BRELVIK_ROOT")); }

fs::path write_text(const std::string& name, std::string_view text) {
    fs::path file = root() / name;
    write_file_atomic(file, text);
    return file;
}

// A deposit credited in US dollars. bank is what left the bank in bank_currency; when it is
// absent, no original currency is set, and the deposit has to be converted by rate.
Cash deposit(std::string date, double credited, std::optional<double> bank = std::nullopt,
             std::string bank_currency = "AUD", std::string method = "BankTransfer") {
    Cash c(std::move(date), "DEPOSIT", credited, "USD");
    c.original = bank;
    if (bank) c.original_currency = std::move(bank_currency);
    c.method = std::move(method);
    return c;
}

Cash money(std::string date, std::string kind, double amount, std::string category = "") {
    return Cash(std::move(date), std::move(kind), amount, "USD", std::move(category));
}

// The ledger gets a single equity sample in its own currency, and that value is what the funding
// figures compare against.
Ledger account(std::vector<Cash> cash, double equity, std::string currency = "USD", std::string broker = "etoro") {
    Ledger l;
    l.broker = std::move(broker);
    l.currency = std::move(currency);
    l.cash = std::move(cash);
    l.equity = {Sample{"2024-12-01", equity, l.currency, std::nullopt}};
    return l;
}

// US dollars: 1.5 Australian dollars from the start of 2024, 1.6 from September.
fxrates::Table usd_rates() {
    fxrates::Table t;
    // 1.5 AUD per USD from the first point and 1.6 from the second, so the default test day and
    // any later day use 1.6.
    t.series["USD"] = {{*dates::parse_iso("2024-01-01"), *dates::parse_iso("2024-09-01")}, {1.5, 1.6}};
    return t;
}

// gather() works against the tax tables, so even ledgers with no parcels need the schema created
// first.
Connection empty_db() {
    Connection db = Connection::memory();
    taxengine::create_schema(db);
    return db;
}

// generated is fixed so the output does not depend on when the test runs; today sets the valuation
// rate and the end date of the return.
Options on(std::string today) {
    Options o;
    o.today = std::move(today);
    o.generated = "14 Dec 2025, 13:05";
    return o;
}

Json gather_of(Ledger l, const fxrates::Table& rates, Options o = on("2025-01-10")) {
    Connection db = empty_db();
    return gather(db, rates, l, o);
}

// The result is dereferenced, so this is only used with flows that have an answer.
double xirr_of(std::vector<benchmark::DatedFlow> flows) { return *benchmark::xirr(std::move(flows)); }

TEST(PortfolioFunding, BankDollarsAgainstTodaysValue) {
    // Bank amounts are 1000 and 2000 AUD; the third deposit is marked internal, so it counts in
    // internal_usd and not in the bank funding.
    Ledger l = account({deposit("2024-02-01", 650, 1000), deposit("2024-03-01", 1300, 2000),
                        deposit("2024-03-05", 400, std::nullopt, "", "eToro Money")},
                       3500);
    l.cash.back().internal = true;
    Json f = gather_of(l, usd_rates());

    EXPECT_EQ(f["account"], (Json{{"broker", "eToro"}, {"currency", "USD"}, {"workbook", false}}));
    EXPECT_EQ(f["fx_points"], 2);
    EXPECT_EQ(f["fx_loaded"], true);
    EXPECT_DOUBLE_EQ(f["rate_today"].get<double>(), 1.6);
    const Json& fund = f["funding"];
    // aud 3000 is the sum of the bank amounts; usd is 650 + 1300 = 1950, leaving the internal 400
    // out.
    EXPECT_DOUBLE_EQ(fund["aud"].get<double>(), 3000);
    EXPECT_DOUBLE_EQ(fund["usd"].get<double>(), 1950);
    EXPECT_EQ(fund["n"], 2);
    EXPECT_DOUBLE_EQ(fund["internal_usd"].get<double>(), 400);
    EXPECT_EQ(fund["internal_n"], 1);
    EXPECT_EQ(fund["out_n"], 0);
    EXPECT_DOUBLE_EQ(f["bank_aud"].get<double>(), 3000);
    // Equity of 3500 USD at 1.6 is 5600 AUD, a 2600 gain over 3000 in, 86.667%. In dollars 3500 -
    // 1950 = 1550, 79.487%.
    EXPECT_DOUBLE_EQ(f["equity_aud"].get<double>(), 5600);
    EXPECT_DOUBLE_EQ(f["net_in_aud"].get<double>(), 3000);
    EXPECT_DOUBLE_EQ(f["aud_gain"].get<double>(), 2600);
    EXPECT_NEAR(f["aud_gain_pct"].get<double>(), 86.667, 1e-3);
    EXPECT_DOUBLE_EQ(f["usd_in"].get<double>(), 1950);
    EXPECT_DOUBLE_EQ(f["usd_gain"].get<double>(), 1550);
    EXPECT_NEAR(f["usd_gain_pct"].get<double>(), 79.487, 1e-3);
    // The currency effect is the AUD gain less the USD gain at today's rate: 2600 - 1550 * 1.6 =
    // 120.
    EXPECT_NEAR(f["fx_effect"].get<double>(), 120, 1e-9);
    EXPECT_TRUE(f["aud_why"].is_null());
    // The money-weighted return uses the bank amounts as outflows on their dates and today's AUD
    // equity as the closing inflow.
    EXPECT_NEAR(f["xirr"].get<double>(),
                xirr_of({{"2024-02-01", -1000}, {"2024-03-01", -2000}, {"2025-01-10", 5600}}), 1e-6);
}

TEST(PortfolioFunding, WithdrawalsCountAtTheirOwnDatesRate) {
    // 325 dollars out in August, when a dollar was 1.5 Australian dollars (1.6 today).
    Ledger l = account({deposit("2024-02-01", 650, 1000), deposit("2024-03-01", 1300, 2000),
                        money("2024-08-01", "WITHDRAWAL", -325)},
                       3500);
    // The withdrawal converts at the 1.5 in force on its own date: 325 * 1.5 = 487.5 AUD.
    Json f = gather_of(l, usd_rates());
    const Json& fund = f["funding"];
    EXPECT_EQ(fund["out_n"], 1);
    EXPECT_DOUBLE_EQ(fund["out_usd"].get<double>(), 325);
    EXPECT_DOUBLE_EQ(fund["out_aud"].get<double>(), 487.5);
    EXPECT_EQ(fund["out_rows"], (Json::array({Json{{"date", "2024-08-01"}, {"aud", 487.5}, {"usd", 325.0}}})));
    // Net in is 3000 - 487.5 = 2512.5 AUD; in dollars 1950 - 325 = 1625 in, and 3500 - 1625 = 1875
    // gained.
    EXPECT_DOUBLE_EQ(f["net_in_aud"].get<double>(), 2512.5);
    EXPECT_DOUBLE_EQ(f["aud_gain"].get<double>(), 5600 - 2512.5);
    EXPECT_DOUBLE_EQ(f["usd_in"].get<double>(), 1625);
    EXPECT_DOUBLE_EQ(f["usd_gain"].get<double>(), 1875);
    EXPECT_NEAR(f["fx_effect"].get<double>(), (5600 - 2512.5) - 1875 * 1.6, 1e-9);
    EXPECT_NEAR(f["xirr"].get<double>(),
                xirr_of({{"2024-02-01", -1000}, {"2024-03-01", -2000}, {"2024-08-01", 487.5}, {"2025-01-10", 5600}}),
                1e-6);
}

TEST(PortfolioFunding, AustralianAccountNeedsNoRates) {
    // An AUD account is valued at a rate of 1.0, so an empty rate table is enough and fx_effect is
    // zero.
    Ledger l = account({deposit("2024-01-02", 1000), deposit("2024-06-03", 500)}, 1800, "AUD", "mybroker");
    Json f = gather_of(l, fxrates::Table());
    EXPECT_EQ(f["account"], (Json{{"broker", "mybroker"}, {"currency", "AUD"}, {"workbook", false}}));
    EXPECT_EQ(f["rate_today"], 1.0);
    EXPECT_EQ(f["fx_points"], 0);
    EXPECT_EQ(f["fx_loaded"], true);
    EXPECT_DOUBLE_EQ(f["bank_aud"].get<double>(), 1500);
    EXPECT_DOUBLE_EQ(f["fx_effect"].get<double>(), 0.0);
    EXPECT_GT(f["xirr"].get<double>(), 0.0);
    EXPECT_TRUE(f["aud_why"].is_null());
    EXPECT_TRUE(f["xirr_why"].is_null());
}

TEST(PortfolioFunding, MissingRatesLeaveTheAustralianFiguresAbsent) {
    // No rate table at all: the account cannot be valued in Australian dollars, and a deposit
    // without a bank amount cannot be converted either.
    Ledger l = account({deposit("2024-02-01", 650, 1000), deposit("2024-03-01", 1300)}, 3500);
    // With no table, every AUD figure is null and aud_why and xirr_why carry the reasons, while
    // the USD figures are still produced.
    Json f = gather_of(l, fxrates::Table());
    EXPECT_EQ(f["fx_loaded"], false);
    for (const char* key : {"rate_today", "equity_aud", "bank_aud", "net_in_aud", "aud_gain", "aud_gain_pct",
                            "fx_effect", "xirr"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(f[key].is_null());
    }
    EXPECT_TRUE(f["funding"]["aud"].is_null());
    // Only the second deposit lacks a bank amount, so one is counted unknown, and the first row
    // keeps its 1000.
    EXPECT_EQ(f["funding"]["aud_unknown_n"], 1);
    EXPECT_DOUBLE_EQ(f["funding"]["rows"][0]["aud"].get<double>(), 1000);
    EXPECT_TRUE(f["funding"]["rows"][1]["aud"].is_null());
    EXPECT_THAT(f["aud_why"].get<std::string>(), HasSubstr("USD/AUD"));
    EXPECT_FALSE(f["xirr_why"].get<std::string>().empty());
    EXPECT_DOUBLE_EQ(f["usd_gain"].get<double>(), 1550);

    // With rates, the deposit without a bank amount is converted at its own date's rate.
    Json priced = gather_of(l, usd_rates());
    // 1300 converts at the 1.5 of its own date: 1000 + 1950 = 2950.
    EXPECT_DOUBLE_EQ(priced["bank_aud"].get<double>(), 1000 + 1300 * 1.5);
    EXPECT_EQ(priced["funding"]["aud_unknown_n"], 0);
}

TEST(PortfolioPositions, ClosedAndOpenRowsShareOneTable) {
    Ledger l = account({}, 0);
    // Every trip holds 2 units at 50, so each closed row's cost is 100.
    auto trip = [](std::string symbol, std::string opened, std::string closed, double held, std::string from = "") {
        RoundTrip t;
        t.symbol = std::move(symbol);
        t.opened = std::move(opened);
        t.closed = std::move(closed);
        t.quantity = 2;
        t.open_price = 50;
        t.profit = 10;
        t.held_days = held;
        t.copied_from = std::move(from);
        return t;
    };
    // The set covers a trade straddling 30 June, a copied trade, a symbol longer than 24
    // characters, a fractional holding period, an unreadable opening date and an open trade with
    // no close and no held days.
    l.trades = {trip("AAPL", "2024-06-30", "2024-07-03", 3), trip("MSFT", "2024-01-01", "2024-01-11", 10, "trader"),
                trip("A_VERY_LONG_SYMBOL_NAME_OF_30CH", "2024-01-01", "2024-02-10", 40),
                trip("NVDA", "2024-01-01", "2024-02-11", 41.5), trip("BAD", "someday", "2024-02-11", 5),
                trip("OPEN", "2024-01-01", "", std::nan(""))};
    // A bought parcel of 10 at 5 with 1 in charges: its cost is 10 * 5 + 1 = 51.
    l.txns = {Txn{"BHP", "2024-08-01", "BUY", 10, 5, 1, "AUD", 1.0, "SHARES", std::nullopt}};

    Positions rows = build_positions(l);
    ASSERT_EQ(rows.size(), 6u);  // the unreadable opening date is dropped
    EXPECT_EQ(rows[0].src, "Your own trades");
    // Years end on 30 June, so a trade opened on the 30th and closed three days later spans FY2024
    // and FY2025.
    EXPECT_EQ(rows[0].fy_open, "FY2024");
    EXPECT_EQ(rows[0].fy_close, "FY2025");
    EXPECT_DOUBLE_EQ(rows[0].cost, 100);
    EXPECT_EQ(rows[1].src, "trader");
    // Symbols are cut to their first 24 characters.
    EXPECT_EQ(rows[2].symbol, "A_VERY_LONG_SYMBOL_NAME_");
    const PositionRow& open = rows.back();
    EXPECT_EQ(open.state, "open");
    EXPECT_EQ(open.close_dt, "");
    EXPECT_EQ(open.fy_close, "");
    EXPECT_DOUBLE_EQ(open.cost, 51);
    EXPECT_DOUBLE_EQ(open.profit, 0.0);

    // Five of the six trades have a close date; only the open one is left out.
    EXPECT_EQ(trips_of(l).size(), 5u);
    // 3, 10, 40 and 41 whole days (5 from the undatable trip counts too: it has both dates).
    Json f = gather_of(l, fxrates::Table());
    // Held days count as whole days, 3, 5, 10, 40 and 41, with a median of 10. Without the BAD
    // trade, the four left give (10 + 40) / 2 = 25.
    EXPECT_DOUBLE_EQ(f["held_median"].get<double>(), 10.0);
    l.trades.erase(l.trades.begin() + 4);
    EXPECT_DOUBLE_EQ(gather_of(l, fxrates::Table())["held_median"].get<double>(), 25.0);
    // open_recs here holds one record: the BHP parcel with 10 units and a cost of 51.
    EXPECT_EQ(f["open_recs"], (Json::array({Json{{"st", "Shares & ETFs"}, {"src", "Your own trades"},
                                                 {"sym", "BHP"}, {"u", 10.0}, {"c", 51.0}}})));
}

// What an eToro statement states beside its log (its profit line, dividends with withholding,
// charges under its own labels), as the reader hands it over.
Stated statement(std::optional<double> closed_profit) {
    Stated st;
    st.closed_profit = closed_profit;
    // Dividends are date, gross and withholding; charges are label, date, amount and a flag.
    st.dividends = {{"2022-03-15", 8.50, 1.50}, {"2022-08-20", 4, 0}};
    st.charge_labels = {"Overnight fee", "Opening and Closing Spread", "Deposit Conversion Fee", "Index price adjustment"};
    st.charges = {{"Overnight fee", "2022-02-01", -0.30, true},
                  {"Overnight fee", "2022-02-03", -0.20, true},
                  {"Deposit Conversion Fee", "2022-02-05", -2, false},
                  {"Opening and Closing Spread", "2022-02-06", -1000.5, false}};
    // The first activity day falls in FY2021, which has no income, so that year is listed with
    // zero fees.
    st.activity_days = {"2021-01-02", "2022-02-01", "2022-02-03", "2022-02-05", "2022-02-06"};
    return st;
}

TEST(PortfolioIncome, WorkbookFiguresAndReconciliation) {
    Ledger l = account({}, 0);
    RoundTrip t;
    t.symbol = "AAPL";
    t.opened = "2024-01-01";
    t.closed = "2024-02-01";
    t.profit = 1234.57;
    l.trades = {t};
    l.opening_balance = 250;
    l.closing_balance = 4000;

    struct Case {
        std::optional<double> stated;
        Json reconciles;
    };
    // A trade profit of 1234.57 reconciles against a stated 1234.56 but not against 1234.60; with
    // no stated figure the result is null, as it is with no statement at all.
    for (const Case& c : {Case{1234.56, true}, Case{1234.60, false}, Case{std::nullopt, nullptr}}) {
        SCOPED_TRACE(c.stated.value_or(-1));
        Ledger with = l;
        with.stated = statement(c.stated);
        Json f = gather_of(with, usd_rates());
        EXPECT_EQ(f["reconciles"], c.reconciles);
    }
    EXPECT_TRUE(gather_of(l, usd_rates())["reconciles"].is_null());

    l.stated = statement(1234.56);
    Json f = gather_of(l, usd_rates());
    EXPECT_EQ(f["account"]["workbook"], true);
    EXPECT_DOUBLE_EQ(f["equity"].get<double>(), 4000);
    EXPECT_DOUBLE_EQ(f["opening"].get<double>(), 250);
    EXPECT_DOUBLE_EQ(f["stated_pnl"].get<double>(), 1234.56);
    // 8.50 + 4 = 12.5; only the first dividend has withholding, 1.50.
    EXPECT_DOUBLE_EQ(f["div_total"].get<double>(), 12.5);
    EXPECT_DOUBLE_EQ(f["wht_total"].get<double>(), 1.5);
    EXPECT_EQ(f["wht_known"], true);
    // -0.30 - 0.20 - 2 - 1000.5 = -1003. The breakdown sums each label, follows the order of
    // charge_labels and leaves out Index price adjustment, which has no charges.
    EXPECT_NEAR(f["fee_total"].get<double>(), -1003.0, 1e-9);
    EXPECT_EQ(f["fee_breakdown"], (Json::array({Json{{"name", "Overnight fee"}, {"amount", -0.5}},
                                                Json{{"name", "Opening and Closing Spread"}, {"amount", -1000.5}},
                                                Json{{"name", "Deposit Conversion Fee"}, {"amount", -2.0}}})));
    // The March dividend falls in FY2022, the August one in FY2023, and the first activity day
    // adds FY2021.
    EXPECT_EQ(f["inc_fys"], (Json::array({"FY2021", "FY2022", "FY2023"})));
    EXPECT_DOUBLE_EQ(f["div_by_fy"]["FY2022"].get<double>(), 8.5);
    EXPECT_DOUBLE_EQ(f["div_by_fy"]["FY2023"].get<double>(), 4);
    EXPECT_DOUBLE_EQ(f["fee_by_fy"]["FY2021"].get<double>(), 0.0);
    // The date of the latest overnight fee, written as day, short month and year.
    EXPECT_EQ(f["last_overnight"], "03 Feb 2022");
}

TEST(PortfolioIncome, LedgerAloneAndDividendMonths) {
    // Includes an undated dividend and a positive entry among the fees.
    Ledger l = account({money("2022-03-10", "DIVIDEND", 1.005), money("2024-03-11", "DIVIDEND", 2),
                        money("2024-06-12", "DIVIDEND", 3), money("", "DIVIDEND", 7),
                        money("2024-06-20", "FEE", -4, "Overnight financing"), money("2024-07-01", "FEE", -1, "Brokerage"),
                        money("2024-07-02", "FEE", 0.5, "Overnight financing")},
                       0);
    Json f = gather_of(l, fxrates::Table());
    // The undated 7 still counts in the total: 1.005 + 2 + 3 + 7 = 13.005. With no statement,
    // withholding is not known.
    EXPECT_NEAR(f["div_total"].get<double>(), 13.005, 1e-9);
    EXPECT_EQ(f["wht_known"], false);
    // The fees net to -4 - 1 + 0.5 = -4.5.
    EXPECT_DOUBLE_EQ(f["fee_total"].get<double>(), -4.5);
    EXPECT_EQ(f["fee_breakdown"], (Json::array({Json{{"name", "Overnight financing"}, {"amount", -4.5}},
                                                Json{{"name", "Brokerage"}, {"amount", -1.0}}})));
    // July entries fall in the next year, FY2025, and the undated dividend adds no year.
    EXPECT_EQ(f["inc_fys"], (Json::array({"FY2022", "FY2024", "FY2025"})));
    EXPECT_TRUE(f["last_overnight"].is_null());

    const Json& months = f["div_months"];
    // There are twelve month buckets: March holds two dividends from two different years, June
    // holds one, and January has none.
    ASSERT_EQ(months.size(), 12u);
    EXPECT_EQ(months[2], (Json{{"m", 3}, {"total", 3.0}, {"n", 2}, {"years", 2}}));
    EXPECT_EQ(months[5], (Json{{"m", 6}, {"total", 3.0}, {"n", 1}, {"years", 1}}));
    EXPECT_EQ(months[0]["n"], 0);
}

TEST(PortfolioScope, PricedAndUnpricedHoldings) {
    auto row = [](std::string symbol, std::string stream, std::string opened, double units, double cost) {
        PositionRow r;
        r.symbol = std::move(symbol);
        r.stream = std::move(stream);
        r.src = "Your own trades";
        r.open_dt = std::move(opened);
        r.units = units;
        r.cost = cost;
        r.state = "open";
        r.fy_open = "FY2024";
        return r;
    };
    // The rows open in January, March and February, so the cumulative cost follows the open dates,
    // not the row order.
    std::vector<PositionRow> rows = {row("A", "SHARES", "2024-01-15", 10, 100), row("B", "SHARES", "2024-03-02", 5, 200),
                                     row("C", "CRYPTO", "2024-02-10", 1, 50)};
    Json prices = {{"A", {{"price", 12.0}, {"day_pct", 1.5}}}, {"B", {{"price", 50.0}, {"day_pct", nullptr}}},
                   {"C", {{"price", 0.0}}}};

    // Rate 1.5, a price map per symbol and a sparkline for A only; C's price of 0 leaves it
    // unpriced.
    Json b = scope_block(rows, "Current positions", 1.5, prices, {{"A", {11.0, 12.0}}});
    EXPECT_EQ(b["unpriced"], Json::array({"C"}));
    // Market value counts only A and B: 10 * 12 + 5 * 50 = 370 against their cost of 300, so 70
    // unrealised, or 23.3% to one decimal. aud_cost covers all three rows: 350 * 1.5 = 525.
    EXPECT_DOUBLE_EQ(b["mkt"].get<double>(), 370);
    EXPECT_DOUBLE_EQ(b["priced_cost"].get<double>(), 300);
    EXPECT_DOUBLE_EQ(b["unreal"].get<double>(), 70);
    EXPECT_DOUBLE_EQ(b["unreal_pct"].get<double>(), 23.3);
    EXPECT_DOUBLE_EQ(b["aud_cost"].get<double>(), 525);
    EXPECT_EQ(b["assets"], 3);
    EXPECT_EQ(b["rows"][0]["symbol"], "B");
    // B comes first, with pct 57.1 from its 200 of the 350 total cost.
    EXPECT_DOUBLE_EQ(b["rows"][0]["pct"].get<double>(), 57.1);
    EXPECT_EQ(b["largest"], b["rows"][0]);
    EXPECT_EQ(b["rows"][1]["day_pct"], 1.5);
    EXPECT_EQ(b["rows"][1]["spark"], Json::array({11.0, 12.0}));
    EXPECT_TRUE(b["rows"][2]["mkt"].is_null());
    // Cost builds up by month per stream: A's 100 in January, C's 50 in February, B's 200 in
    // March. by_fy also lists CFD at zero, though no row has that stream.
    EXPECT_EQ(b["cum_labels"], Json::array({"2024-01", "2024-02", "2024-03"}));
    EXPECT_EQ(b["cum"], (Json{{"SHARES", {100.0, 100.0, 300.0}}, {"CRYPTO", {0.0, 50.0, 50.0}}}));
    EXPECT_EQ(b["by_fy"], (Json{{"SHARES", {300.0}}, {"CRYPTO", {50.0}}, {"CFD", {0.0}}}));
    EXPECT_EQ(b["by_stream"]["CRYPTO"], (Json{{"n", 1}, {"cost", 50.0}, {"profit", 0.0}}));

    // With no rate and no prices, the value figures are null and nothing is listed as unpriced.
    Json plain = scope_block(rows, "Full history", std::nullopt);
    for (const char* key : {"mkt", "unreal", "unreal_pct", "aud_cost"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(plain[key].is_null());
    }
    EXPECT_TRUE(plain["unpriced"].empty());
    // An empty set of rows has no largest position.
    EXPECT_FALSE(scope_block({}, "Current positions", 1.0).largest);
}

// One buy of 4 units per symbol at cost / 4 with no charges, so each parcel's cost base equals the
// cost given.
Ledger aud_buys(std::vector<std::pair<std::string, double>> cost_by_symbol, const std::string& day) {
    Ledger l = account({}, 0, "AUD", "mybroker");
    for (auto& [symbol, cost] : cost_by_symbol)
        l.txns.push_back(Txn{symbol, day, "BUY", 4, cost / 4, 0, "AUD", 1.0, "SHARES", std::nullopt});
    return l;
}

TEST(PortfolioThreshold, MaterialityAndTheDiscountSaved) {
    // Parcels 330 days old pass the twelve-month line in 35 or 36 days, by the time of day.
    std::string day = dates::iso(dates::add_days(dates::today(), -330));
    Ledger l = aud_buys({{"BIG", 400}, {"EDGE", 100}, {"SMALL", 99}}, day);
    fs::path file = root() / "threshold.sqlite";
    // The parcels are written for entity SMSF into a file database, which gather then reads for
    // the threshold rows.
    accountdb::build(file, l, "SMSF");
    Connection db = taxengine::open_db(file);

    struct Case {
        double price;
        double gain;
        double saving;
    };
    // 4 units at 100 (account currency, AUD here) is 400 of gain over the 400 cost base.
    // Quotes arrive in US dollars and reach this AUD account at 1.6 AUD per USD.
    fxrates::Table rates = fxrates::usd_file(write_text("threshold-fx.csv", "date,rate\n2020-01-01,1.6\n"));
    // At 200 AUD, BIG is worth 800, a 400 gain, and the test expects 133.33 saved; at 80 it is
    // worth 320, an 80 loss, and nothing is saved.
    for (const Case& c : {Case{200, 400, 133.33}, Case{80, -80, 0.0}}) {
        SCOPED_TRACE(c.price);
        Options o = on(dates::iso(dates::today()));
        o.entity = "SMSF";
        // price_usd is the AUD price divided by 1.6, so today's rate turns it back into exactly
        // c.price.
        o.prices = {{"BIG", {{"price_usd", c.price / 1.6}}}};
        Ledger copy = l;
        Json f = gather(db, rates, copy, o);
        // BIG and EDGE are listed, while SMALL, at 99, is counted in threshold_hidden, so the line
        // falls between 99 and 100 of cost.
        ASSERT_EQ(f["threshold"].size(), 2u);
        const Json& big = f["threshold"][0];
        EXPECT_EQ(big["symbol"], "BIG");
        EXPECT_DOUBLE_EQ(big["cost"].get<double>(), 400);
        EXPECT_EQ(big["n"], 1);
        EXPECT_GE(big["days"].get<int>(), 35);
        EXPECT_LE(big["days"].get<int>(), 36);
        EXPECT_DOUBLE_EQ(big["gain"].get<double>(), c.gain);
        EXPECT_DOUBLE_EQ(big["saving"].get<double>(), c.saving);
        EXPECT_EQ(f["threshold"][1]["symbol"], "EDGE");
        // EDGE has no quote, so its market value is null.
        EXPECT_TRUE(f["threshold"][1]["mkt"].is_null());
        EXPECT_DOUBLE_EQ(f["threshold_saving"].get<double>(), c.saving);
        EXPECT_EQ(f["threshold_hidden"], 1);
        // n_parcels counts all three parcels, the hidden one included.
        EXPECT_EQ(f["n_parcels"], 3);
    }
}

TEST(PortfolioLive, UsDollarQuotesValueAnotherCurrencysHoldingsAtTodaysRate) {
    Ledger l = aud_buys({{"BIG", 400}, {"ODD", 100}}, "2024-05-01");
    Options o = on("2025-01-10");
    // 125 US dollars at 1.6 is 200 AUD a unit; 4 units make 800 against a cost of 400, so 400 is
    // unrealised.
    o.prices = {{"BIG", {{"yahoo", "BIG.AX"}, {"price_usd", 125.0}, {"unit_multiplier", 1.0}, {"day_pct", 0.4}}}};
    o.unpriced_why = {{"ODD", "Yahoo Finance gave no usable price for ODD.AX, ODD"}};
    o.price_age = 3.0;

    Json f = gather_of(l, usd_rates(), o);  // 1.6 AUD per USD on the day
    EXPECT_DOUBLE_EQ(f["prices"]["BIG"]["price"].get<double>(), 200.0);
    EXPECT_DOUBLE_EQ(f["now"]["mkt"].get<double>(), 800.0);
    EXPECT_DOUBLE_EQ(f["now"]["unreal"].get<double>(), 400.0);
    EXPECT_EQ(f["now"]["unpriced"], Json::array({"ODD"}));
    EXPECT_EQ(f["unpriced_why"]["ODD"], "Yahoo Finance gave no usable price for ODD.AX, ODD");
    EXPECT_EQ(f["price_age"], 3.0);
    EXPECT_TRUE(f["prices_why"].is_null());

    // Without a US-dollar rate nothing is valued at a made-up one, and the page is told why.
    Json none = gather_of(l, fxrates::Table(), o);
    EXPECT_TRUE(none["prices"].empty());
    EXPECT_TRUE(none["now"]["mkt"].is_null());
    EXPECT_TRUE(none["price_age"].is_null());
    EXPECT_NE(none["prices_why"].get<std::string>().find("no USD/AUD rate for today"), std::string::npos);

    // A fetch that priced nothing says so too, rather than leaving the owner to guess.
    Options offline = on("2025-01-10");
    offline.unpriced_why = {{"BIG", "no price reached this build from Yahoo Finance"}};
    // No prices plus a reason for a symbol produces a prices_why message; no prices and no reasons
    // produce none.
    EXPECT_NE(gather_of(l, usd_rates(), offline)["prices_why"].get<std::string>().find("No live price reached"),
              std::string::npos);
    EXPECT_TRUE(gather_of(l, usd_rates())["prices_why"].is_null());
}

// The page cache keeps the map and the page reads it back into the figures: every key comes
// back in its place with the same value, whole numbers whole, absent figures null, parts that
// are there only sometimes (the benchmark) there or not as they were.
TEST(PortfolioFigures, TheKeptMapReadsBackIntoTheSameFigures) {
    Ledger l = aud_buys({{"BIG", 400}, {"ODD", 100}}, "2024-05-01");
    l.cash = {deposit("2024-04-01", 600, 600), deposit("2024-04-02", 100, std::nullopt, "", "Card"),
              money("2024-08-01", "WITHDRAWAL", -50), money("2024-09-01", "DIVIDEND", 3.5),
              money("2024-10-01", "FEE", -1.25, "Overnight fee")};
    Options priced = on("2025-01-10");
    priced.prices = {{"BIG", {{"yahoo", "BIG.AX"}, {"price_usd", 125.0}, {"unit_multiplier", 1.0}, {"day_pct", 0.4}}}};
    priced.unpriced_why = {{"ODD", "Yahoo Finance gave no usable price for ODD.AX, ODD"}};
    priced.price_age = 3.0;
    priced.sparks = {{"BIG", {1.0, 2.0, 1.5, 3.0}}};
    Options plain = on("2025-01-10");
    plain.benchmarks = false;
    // Each pairing of priced or plain options with or without rates must come back unchanged
    // through from_json, compared as dumped text, so key order and how numbers are written both
    // count.
    for (const Options& o : {priced, plain}) {
        for (const fxrates::Table& rates : {usd_rates(), fxrates::Table()}) {
            Connection db = empty_db();
            Json map = gather(db, rates, l, o);
            EXPECT_EQ(Json(from_json(map)).dump(), map.dump());
        }
    }

    // With a value history the figures carry the curve's marks: the falls are worked out from it,
    // and the banks' records (out of reach in a test) are named as the reason there are none.
    const fs::path history = workspace::DEFAULT().path("history.json");
    // Three weekly values: the fall from 100 to 80 is a drawdown of 20% below the peak.
    write_file_atomic(history, R"({"series":[{"date":"2024-05-06","value":100},{"date":"2024-05-13","value":80},
                                             {"date":"2024-05-20","value":101}]})");
    Connection db = empty_db();
    Json map = gather(db, usd_rates(), l, plain);
    fs::remove(history);
    EXPECT_EQ(Json(from_json(map)).dump(), map.dump());
    EXPECT_EQ(map["ann"]["drawdowns"][0]["label"], "20% below peak");
    // The RBA path has one null for each point of the series, and policy_error records the failed
    // RBA fetch.
    EXPECT_EQ(map["ann"]["path"]["rba"], Json::array({nullptr, nullptr, nullptr}));
    EXPECT_NE(map["ann"]["policy_error"].get<std::string>().find("RBA: FetchError"), std::string::npos);
}

std::string slurp(const fs::path& p) { return read_file(p); }

TEST(PortfolioSummary, WrittenInItsOwnKeyOrder) {
    Ledger l = account({deposit("2024-02-01", 650, 1000)}, 700);
    Json f = gather_of(l, usd_rates());
    // The summary goes to summary.json in the default workspace, on a single line.
    write_summary(f);
    std::string text = slurp(workspace::DEFAULT().path("summary.json"));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    Json s = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("generated_iso", "bank_aud", "equity_aud", "aud_gain", "aud_gain_pct", "usd_gain_pct",
                                  "fx_effect", "xirr", "reconciles", "n_open", "n_all", "priced", "unpriced",
                                  "threshold_saving", "threshold_n", "best_benchmark", "cgt", "currency",
                                  "n_withdrawals", "withdrawn_aud"));
    // bank_aud is the single deposit's 1000; reconciles and best_benchmark are null, and
    // threshold_saving is 0.0 rather than null.
    EXPECT_DOUBLE_EQ(s["bank_aud"].get<double>(), 1000);
    EXPECT_TRUE(s["reconciles"].is_null());
    EXPECT_TRUE(s["best_benchmark"].is_null());
    EXPECT_EQ(s["threshold_saving"], 0.0);
}

TEST(PortfolioReturns, TimeWeightedVerdicts) {
    struct Case {
        Json figures;
        std::string verdict;  // empty: no sentences
    };
    // The gap is the XIRR as a percentage minus the annual time-weighted return: 10 - 7.5 = 2.5
    // better, 5 - 8 = 3.0 worse, and 8.02 - 8 = 0.02, close enough to count as neutral. Without
    // both figures there are no sentences.
    const std::vector<Case> cases = {
        {Json{{"xirr", 0.1}}, ""},
        {Json{{"xirr", nullptr}, {"twr", {{"annual_pct", 8.0}}}}, ""},
        {Json{{"xirr", 0.1}, {"twr", {{"annual_pct", 7.5}, {"cumulative_pct", 20.0}}}},
         "Your money did 2.5 points a year better than the assets themselves — the deposits landed at "
         "better-than-average times."},
        {Json{{"xirr", 0.05}, {"twr", {{"annual_pct", 8.0}}}},
         "Your money did 3.0 points a year worse than the assets themselves — the deposits landed at "
         "worse-than-average times."},
        {Json{{"xirr", 0.0802}, {"twr", {{"annual_pct", 8.0}}}},
         "Your deposits were timed neutrally — your money did what the assets did."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figures.dump());
        Json t = twr_sentences(c.figures);
        if (c.verdict.empty()) {
            EXPECT_TRUE(t.is_null());
            continue;
        }
        EXPECT_EQ(t["verdict"], c.verdict);
        // gap must equal exactly xirr_pct minus twr_annual as the result reports them.
        EXPECT_DOUBLE_EQ(t["gap"].get<double>(), t["xirr_pct"].get<double>() - t["twr_annual"].get<double>());
    }
}

}  // namespace
}  // namespace brelvik::portfolio
