/*
 * Tests the Ledger, which turns a broker's transaction log and cash rows into holdings, FIFO round
 * trips, an equity curve and money figures. Transactions replay in date order, with corporate
 * actions first and sales last on each day. Splits and consolidations restate earlier units and
 * prices, and brokerage is shared by units among the lots a sale closes. Trades, holdings or an
 * equity curve supplied by the broker are used in place of the derived ones, and completeness
 * reports each part as supplied, derived or absent. Helpers build rows in USD at an fx_rate of 1.5
 * in the SHARES stream unless a test changes them.
 */
#include "account/ledger.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"

namespace brelvik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Fields go in stored order: symbol, date, type, quantity, price, brokerage, trade currency,
// fx_rate, stream, ratio.
Txn trade(std::string type, std::string symbol, std::string date, double quantity, double price,
          double brokerage = 0.0, std::string currency = "USD") {
    return Txn{std::move(symbol), std::move(date), std::move(type), quantity, price, brokerage,
               std::move(currency), 1.5, "SHARES", std::nullopt};
}

Txn buy(std::string symbol, std::string date, double quantity, double price, double brokerage = 0.0) {
    return trade("BUY", std::move(symbol), std::move(date), quantity, price, brokerage);
}

Txn sell(std::string symbol, std::string date, double quantity, double price, double brokerage = 0.0) {
    return trade("SELL", std::move(symbol), std::move(date), quantity, price, brokerage);
}

Txn action(std::string type, std::string symbol, std::string date, std::optional<double> ratio) {
    // Quantity and price stay zero; validation of these rows checks the ratio instead of the
    // quantity.
    Txn t = trade(std::move(type), std::move(symbol), std::move(date), 0.0, 0.0);
    t.ratio = ratio;
    return t;
}

Txn split(std::string symbol, std::string date, std::optional<double> ratio) {
    // A split ratio multiplies units, so 2.0 doubles them.
    return action("SPLIT", std::move(symbol), std::move(date), ratio);
}

Txn consolidation(std::string symbol, std::string date, std::optional<double> ratio) {
    // A consolidation divides units by its ratio, so 50 becomes the multiplier 0.02.
    return action("CONSOLIDATION", std::move(symbol), std::move(date), ratio);
}

Ledger ledger_of(std::vector<Txn> txns, std::vector<Cash> cash = {}) {
    Ledger l;
    l.broker = "test";
    l.currency = "USD";
    l.txns = std::move(txns);
    l.cash = std::move(cash);
    return l;
}

Cash deposit(std::string date, double amount, std::string method = "", bool internal = false) {
    Cash c(std::move(date), "DEPOSIT", amount, "USD");
    c.method = std::move(method);
    // internal moves equity and counts as invested, but is left out of capital_in, the deposit
    // lists and the funding sources.
    c.internal = internal;
    return c;
}

Cash fee(std::string date, double amount, std::string category = "", bool affects_equity = true) {
    Cash c(std::move(date), "FEE", amount, "USD", std::move(category));
    // With affects_equity false, the fee still counts in fees_total but adds no equity flow.
    c.affects_equity = affects_equity;
    return c;
}

RoundTrip closed_trip(std::string symbol, std::string closed, double profit) {
    // A bare broker-style trip: one unit, opened 2020-01-01, carrying only a profit.
    RoundTrip t;
    t.symbol = std::move(symbol);
    t.opened = "2020-01-01";
    t.closed = std::move(closed);
    t.quantity = 1.0;
    t.profit = profit;
    return t;
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerTxn, AsRowKeepsTheStoredColumnOrder) {
    Txn t{"ABC", "2024-03-01", "SPLIT", 0.0, 1.25, 3.5, "AUD", 1.0, "CRYPTO", 2.0};
    // as_row must give the fields in exactly the order the constructor takes them.
    EXPECT_EQ(t.as_row(), Txn::Row("ABC", "2024-03-01", "SPLIT", 0.0, 1.25, 3.5, "AUD", 1.0, "CRYPTO", 2.0));
}

TEST(LedgerReplay, SplitRunsFirstAndSaleLastOnTheirDay) {
    // Listed in the worst order a reader could produce: sale, purchase, split, all on one day.
    std::vector<Txn> txns = {
        sell("ABC", "2024-03-01", 40, 12),
        buy("ABC", "2024-03-01", 100, 10),
        split("ABC", "2024-03-01", 2.0),
        buy("ABC", "2024-01-02", 50, 20),
    };
    // Indices come back in replay order: the 2024-01-02 purchase first, then the split, the
    // purchase and the sale of 2024-03-01, though the list has them reversed.
    EXPECT_THAT(ledger::replay_order(txns), ElementsAre(3u, 2u, 1u, 0u));
    // A date that is not plain ISO still orders as text, after the day it begins with.
    std::vector<Txn> with_time = txns;
    with_time.push_back(buy("XYZ", "2024-03-01 09:00", 1, 1));
    with_time.push_back(buy("XYZ", "2024-01-01", 1, 1));
    // Text comparison puts '2024-03-01 09:00' after every plain '2024-03-01', so index 4 replays
    // last while index 5, dated 2024-01-01, comes first.
    EXPECT_THAT(ledger::replay_order(with_time), ElementsAre(5u, 3u, 2u, 1u, 0u, 4u));

    Ledger l = ledger_of(txns);
    // The earlier 50 doubled; the same-day purchase is already in post-split units.
    EXPECT_DOUBLE_EQ(l.positions().at("ABC").units, 160.0);

    auto lots = l.open_lots();
    ASSERT_EQ(lots.size(), 2u);
    EXPECT_EQ(lots[0].opened, "2024-01-02");
    // The old lot's restated 100 units lose the 40 sold, leaving 60; the same-day lot is untouched
    // at 100 units for 1,000.
    EXPECT_DOUBLE_EQ(lots[0].quantity, 60.0);
    EXPECT_EQ(lots[1].opened, "2024-03-01");
    EXPECT_DOUBLE_EQ(lots[1].quantity, 100.0);
    EXPECT_DOUBLE_EQ(lots[1].cost, 1000.0);

    // The sale closes the oldest lot, restated to half its price.
    const auto& trips = l.round_trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].opened, "2024-01-02");
    EXPECT_DOUBLE_EQ(trips[0].quantity, 40.0);
    EXPECT_DOUBLE_EQ(trips[0].open_price, 10.0);
}

TEST(LedgerReplay, EqualKeysKeepListOrder) {
    // Same day and same kind: the sale still replays last and meets the first listed purchase, at
    // 5, which it closes whole. The DRP row opens a lot like a purchase, so the lots left cost 10
    // × 7 and 10 × 8.
    Ledger l = ledger_of({
        sell("ABC", "2024-03-01", 10, 9),
        buy("ABC", "2024-03-01", 10, 5),
        buy("ABC", "2024-03-01", 10, 7),
        trade("DRP", "ABC", "2024-03-01", 10, 8),
    });
    const auto& trips = l.round_trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_DOUBLE_EQ(trips[0].open_price, 5.0);
    auto lots = l.open_lots();
    ASSERT_EQ(lots.size(), 2u);
    EXPECT_DOUBLE_EQ(lots[0].cost, 70.0);
    EXPECT_DOUBLE_EQ(lots[1].cost, 80.0);
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerFifo, PurchaseBrokerageIsSharedProRata) {
    // The purchase brokerage of 10 splits by units, 5 to each 50-unit sale. Trip 0 adds its own 2
    // for 7 in fees and a profit of 50 × 2 − 7 = 93. Trip 1 adds 3 for 8 and 50 × 1 − 8 = 42.
    Ledger l = ledger_of({
        buy("ABC", "2024-01-02", 100, 10, 10),
        sell("ABC", "2024-02-01", 50, 12, 2),
        sell("ABC", "2024-03-01", 50, 11, 3),
    });
    const auto& trips = l.round_trips();
    ASSERT_EQ(trips.size(), 2u);
    EXPECT_DOUBLE_EQ(trips[0].fees, 5.0 + 2.0);
    EXPECT_DOUBLE_EQ(trips[0].profit, 50 * 2.0 - 7.0);
    EXPECT_DOUBLE_EQ(trips[1].fees, 5.0 + 3.0);
    EXPECT_DOUBLE_EQ(trips[1].profit, 50 * 1.0 - 8.0);
    for (const RoundTrip& t : trips) {
        EXPECT_EQ(t.opened, "2024-01-02");
        EXPECT_DOUBLE_EQ(t.open_price, 10.0);
        EXPECT_EQ(t.currency, "USD");
        EXPECT_TRUE(t.derived);
    }
    EXPECT_EQ(trips[0].closed, "2024-02-01");
    EXPECT_DOUBLE_EQ(trips[0].close_price, 12.0);
    EXPECT_TRUE(l.open_lots().empty());
}

TEST(LedgerFifo, SaleAcrossLotsSharesItsOwnBrokerageByUnits) {
    // Sale of 50 at 25, brokerage 5, across lots of 30 at 10 (brokerage 3) and 70 at 20 (brokerage
    // 7). The first trip takes all 3 plus 5 × 30/50 = 3 of the sale's. The second takes 7 × 20/70
    // = 2 plus 5 × 20/50 = 2.
    Txn closing = sell("ABC", "2024-03-01", 50, 25, 5);
    closing.stream = "CFD";
    closing.trade_currency = "AUD";
    Ledger l = ledger_of({buy("ABC", "2024-01-02", 30, 10, 3), buy("ABC", "2024-01-05", 70, 20, 7), closing});

    const auto& trips = l.round_trips();
    ASSERT_EQ(trips.size(), 2u);
    EXPECT_DOUBLE_EQ(trips[0].quantity, 30.0);
    EXPECT_DOUBLE_EQ(trips[0].fees, 3.0 + 3.0);
    EXPECT_DOUBLE_EQ(trips[0].profit, 30 * 15.0 - 6.0);
    EXPECT_DOUBLE_EQ(trips[1].quantity, 20.0);
    EXPECT_DOUBLE_EQ(trips[1].fees, 2.0 + 2.0);
    EXPECT_DOUBLE_EQ(trips[1].profit, 20 * 5.0 - 4.0);
    // The trip takes the sale's currency and stream, not the purchase's.
    EXPECT_EQ(trips[1].currency, "AUD");
    EXPECT_EQ(trips[1].stream, "CFD");

    // What is left of the second lot keeps what is left of its brokerage.
    auto lots = l.open_lots();
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_DOUBLE_EQ(lots[0].quantity, 50.0);
    // 7 × 50/70 = 5 of the brokerage stays on the 50 units.
    EXPECT_DOUBLE_EQ(lots[0].cost, 50 * 20.0 + 5.0);
}

TEST(LedgerFifo, DerivedTripsAreSettledOnceAndSuppliedOnesKept) {
    Ledger l = ledger_of({buy("ABC", "2024-01-02", 10, 1), sell("ABC", "2024-01-03", 10, 2)});
    ASSERT_TRUE(l.trades.empty());
    EXPECT_EQ(l.round_trips().size(), 1u);
    EXPECT_TRUE(l.trades.empty());  // reading the account changes nothing
    // round_trips pairs the log without storing anything; settle writes the pairings into trades,
    // and a second settle finds them there and adds none.
    l.settle();
    ASSERT_EQ(l.trades.size(), 1u);
    EXPECT_TRUE(l.trades[0].derived);
    l.settle();
    EXPECT_EQ(l.trades.size(), 1u);
    EXPECT_EQ(l.round_trips().size(), 1u);

    // Once trades holds broker trips, round_trips returns those instead of pairing the log, which
    // here would have given an ABC trip.
    Ledger broker = ledger_of(l.txns);
    broker.trades = {closed_trip("XYZ", "2024-05-01", 3.0)};
    ASSERT_EQ(broker.round_trips().size(), 1u);
    EXPECT_EQ(broker.round_trips()[0].symbol, "XYZ");
    EXPECT_FALSE(broker.round_trips()[0].derived);
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerCorporate, SplitFactorCountsActionsStrictlyAfterTheDate) {
    std::vector<Txn> txns = {
        buy("ABC", "2024-01-10", 50, 44.2),
        split("ABC", "2024-03-01", 2.0),
        consolidation("ABC", "2024-06-01", 10.0),
        split("ABC", "2024-07-01", 0.0),           // unusable: skipped, not a wipe-out
        split("ABC", "2024-08-01", std::nullopt),  // likewise
        split("XYZ", "2024-05-01", 5.0),
    };
    struct Case {
        const char* on;
        double factor;
    };
    // Factors multiply every usable action dated strictly after the day. From 2024-01-10 that is 2
    // × 1/10 = 0.2. From 2024-03-01 the split no longer counts, giving 0.1. From 2024-06-01 only
    // the unusable ratios remain, giving 1.0.
    for (Case c : {Case{"2024-01-10", 0.2}, Case{"2024-02-29", 0.2}, Case{"2024-03-01", 0.1},
                   Case{"2024-06-01", 1.0}, Case{"2025-01-01", 1.0}}) {
        EXPECT_DOUBLE_EQ(ledger::split_factor(txns, "ABC", c.on), c.factor) << c.on;
    }
    // Another symbol's actions never count, and a symbol with no actions has factor 1.0.
    EXPECT_DOUBLE_EQ(ledger::split_factor(txns, "XYZ", "2024-01-01"), 5.0);
    EXPECT_DOUBLE_EQ(ledger::split_factor(txns, "NONE", "2024-01-01"), 1.0);
}

TEST(LedgerCorporate, ConsolidationRestatesEveryDerivation) {
    std::vector<Txn> txns = {buy("ABC", "2023-05-01", 500, 2, 5), consolidation("ABC", "2023-09-01", 50.0)};
    Ledger held = ledger_of(txns);
    // 500 units ÷ 50 = 10, while the cost 500 × 2 + 5 = 1,005 is kept whole and the lot keeps its
    // opening date.
    EXPECT_DOUBLE_EQ(held.positions().at("ABC").units, 10.0);
    EXPECT_DOUBLE_EQ(held.positions().at("ABC").cost, 1005.0);
    auto lots = held.open_lots();
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_DOUBLE_EQ(lots[0].quantity, 10.0);
    EXPECT_DOUBLE_EQ(lots[0].cost, 1005.0);
    EXPECT_EQ(lots[0].opened, "2023-05-01");
    // The consolidation is listed as its multiplier, 1/50.
    EXPECT_THAT(held.splits(), ElementsAre(SplitEvent{"ABC", "2023-09-01", 0.02}));
    EXPECT_DOUBLE_EQ(ledger::split_factor(txns, "ABC", "2023-05-01"), 0.02);

    txns.push_back(sell("ABC", "2024-01-02", 10, 120));
    Ledger sold = ledger_of(txns);
    const auto& trips = sold.round_trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_DOUBLE_EQ(trips[0].quantity, 10.0);
    // The opening price is restated as 2 ÷ 0.02 = 100, so the sale at 120 earns 10 × 20, less the
    // 5 of purchase brokerage.
    EXPECT_DOUBLE_EQ(trips[0].open_price, 100.0);
    EXPECT_DOUBLE_EQ(trips[0].profit, 10 * 20.0 - 5.0);
    EXPECT_TRUE(sold.open_lots().empty());
    EXPECT_TRUE(sold.positions().empty());
}

TEST(LedgerCorporate, SplitsAreOneSortedListOfMultipliers) {
    Ledger l = ledger_of({
        split("XYZ", "2024-02-01", 3.0),
        split("ABC", "2024-05-01", 2.0),
        split("ABC", "2024-05-01", 2.0),  // the same action from two sources
        consolidation("ABC", "2022-01-01", 4.0),
        split("ABC", "2023-01-01", 0.0),
        consolidation("ABC", "2023-01-01", std::nullopt),
        [] {
            Txn odd = buy("ABC", "2023-01-01", 1, 1);
            odd.ratio = 7.0;  // a ratio on a purchase is no corporate action
            return odd;
        }(),
    });
    // Duplicates, zero and absent ratios, and the ratio on the purchase are all dropped, and the
    // consolidation becomes 1/4. Sorting is by symbol before date, which is why XYZ in February
    // follows ABC in May.
    EXPECT_THAT(l.splits(), ElementsAre(SplitEvent{"ABC", "2022-01-01", 0.25}, SplitEvent{"ABC", "2024-05-01", 2.0},
                                        SplitEvent{"XYZ", "2024-02-01", 3.0}));
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerOpenLots, SplitAfterPurchaseHalvesThePriceAndKeepsTheDate) {
    std::vector<Txn> txns = {
        buy("ABC", "2024-01-10", 50, 40, 0),
        split("ABC", "2024-03-01", 2.0),
        sell("ABC", "2024-04-01", 30, 25),
    };
    Ledger l = ledger_of(txns);
    // 50 × 2 − 30 = 70 units, each at the restated 40 ÷ 2 = 20.
    EXPECT_DOUBLE_EQ(l.positions().at("ABC").units, 70.0);

    auto lots = l.open_lots();
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_EQ(lots[0].symbol, "ABC");
    EXPECT_EQ(lots[0].opened, "2024-01-10");
    EXPECT_DOUBLE_EQ(lots[0].quantity, 70.0);
    EXPECT_DOUBLE_EQ(lots[0].cost, 70 * 20.0);
    EXPECT_EQ(lots[0].currency, "USD");
    EXPECT_TRUE(lots[0].derived);

    // The split counts from the purchase day but not from its own day.
    EXPECT_DOUBLE_EQ(ledger::split_factor(txns, "ABC", "2024-01-10"), 2.0);
    EXPECT_DOUBLE_EQ(ledger::split_factor(txns, "ABC", "2024-03-01"), 1.0);
}

TEST(LedgerOpenLots, SuppliedLotsAreRestatedByLaterActionsOnly) {
    Ledger l = ledger_of({split("ABC", "2024-03-01", 2.0), consolidation("ABC", "2024-09-01", 50.0)});
    auto lot = [](std::string symbol, std::string opened, double quantity, double cost) {
        Holding h;
        h.symbol = std::move(symbol);
        h.opened = std::move(opened);
        h.quantity = quantity;
        h.cost = cost;
        h.currency = "USD";
        return h;
    };
    // Supplied lots keep their costs and timestamped dates; only their quantities move, and only
    // by actions dated after the lot.
    l.holdings = {
        lot("ABC", "2024-01-10 09:30:00", 500, 2210),
        lot("ABC", "2024-03-01 15:00:00", 100, 900),  // opened on the split's day: already split
        lot("XYZ", "2024-01-10 09:30:00", 7, 70),
    };
    auto lots = l.open_lots();
    ASSERT_EQ(lots.size(), 3u);
    // Both actions follow the first lot: 500 × 2 ÷ 50 = 20 units for the same 2,210.
    EXPECT_DOUBLE_EQ(lots[0].quantity, 500 * 2 / 50.0);
    EXPECT_DOUBLE_EQ(lots[0].cost, 2210.0);
    EXPECT_EQ(lots[0].opened, "2024-01-10 09:30:00");
    // The second lot sees only the consolidation, 100 ÷ 50 = 2; XYZ has no actions and stays at 7.
    EXPECT_DOUBLE_EQ(lots[1].quantity, 2.0);
    EXPECT_DOUBLE_EQ(lots[2].quantity, 7.0);
    EXPECT_FALSE(lots[0].derived);
}

TEST(LedgerOpenLots, OrderedByDateThenSymbolWithAccountCurrencyAsFallback) {
    Txn no_currency = buy("AAA", "2023-12-01", 1, 1);
    // A blank trade currency falls back to the ledger's own currency, set below to AUD.
    no_currency.trade_currency = "";
    Ledger l = ledger_of({buy("ZZZ", "2024-01-01", 1, 1), buy("AAA", "2024-01-01", 2, 1), no_currency});
    l.currency = "AUD";
    auto lots = l.open_lots();
    ASSERT_EQ(lots.size(), 3u);
    // Sorting is by opening date first and symbol second, so the December AAA lot leads.
    EXPECT_EQ(lots[0].symbol + " " + lots[0].opened + " " + lots[0].currency, "AAA 2023-12-01 AUD");
    EXPECT_EQ(lots[1].symbol + " " + lots[1].opened + " " + lots[1].currency, "AAA 2024-01-01 USD");
    EXPECT_EQ(lots[2].symbol + " " + lots[2].opened, "ZZZ 2024-01-01");
}

TEST(LedgerOpenLots, RoundingDustClosesALot) {
    // 0.1 + 0.2 - 0.3 leaves about 5.6e-17 units: closed, not a holding.
    Ledger l = ledger_of({buy("ABC", "2024-01-01", 0.1, 1), buy("ABC", "2024-01-02", 0.2, 1), sell("ABC", "2024-01-03", 0.3, 1)});
    EXPECT_TRUE(l.open_lots().empty());
    EXPECT_TRUE(l.positions().empty());
    // The sale still closes both lots, giving two trips.
    EXPECT_EQ(l.round_trips().size(), 2u);
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerEquity, RebuiltFromCashAndClosedTrips) {
    Ledger l = ledger_of({}, {deposit("2024-01-10", 1000), Cash("2024-02-01", "DIVIDEND", 5, "USD")});
    l.trades = {closed_trip("ABC", "2023-06-01", 100)};
    // The closed trip's profit of 100 moves equity before any deposit, so the first point has
    // equity 100 and invested 0. The deposit then adds 1,000 to both, and the dividend adds 5 to
    // equity only.
    auto curve = l.equity_curve();
    ASSERT_EQ(curve.size(), 3u);
    EXPECT_EQ(curve[0].date, "2023-06-01");
    EXPECT_DOUBLE_EQ(curve[0].equity, 100.0);
    EXPECT_EQ(curve[0].invested, 0.0);
    EXPECT_EQ(curve[1].date, "2024-01-10");
    EXPECT_DOUBLE_EQ(curve[1].equity, 1100.0);
    EXPECT_EQ(curve[1].invested, 1000.0);
    EXPECT_EQ(curve[2].date, "2024-02-01");
    EXPECT_DOUBLE_EQ(curve[2].equity, 1105.0);
    EXPECT_EQ(curve[2].invested, 1000.0);
    EXPECT_EQ(curve[2].currency, "USD");
}

TEST(LedgerEquity, ChargeAlreadyNettedOffIsACostButNotAMove) {
    Ledger l = ledger_of({}, {
                                 fee("2024-01-05", -20, "Conversion", false),
                                 deposit("2024-01-10", 1000),
                                 fee("2024-01-10", -15, "Conversion", false),
                                 deposit("2024-01-12", 50, "", true),
                             });
    // Both conversion fees count in fees_total, 20 + 15 = 35, yet neither becomes a flow, so
    // 2024-01-05 makes no point on the curve.
    EXPECT_DOUBLE_EQ(l.fees_total(), 35.0);
    auto flows = l.equity_flows();
    ASSERT_EQ(flows.size(), 2u);
    EXPECT_DOUBLE_EQ(flows[0].amount, 1000.0);
    EXPECT_DOUBLE_EQ(flows[1].amount, 50.0);

    auto curve = l.equity_curve();
    ASSERT_EQ(curve.size(), 2u);
    EXPECT_EQ(curve[0].date, "2024-01-10");
    EXPECT_DOUBLE_EQ(curve[0].equity, 1000.0);
    // Invested counts every deposit, the internal one included.
    EXPECT_EQ(curve[1].invested, 1050.0);
}

TEST(LedgerEquity, BrokerCloseTimesLandOnTheirDayAndDerivedTripsCount) {
    Ledger l = ledger_of({buy("ABC", "2024-01-02", 10, 1), sell("ABC", "2024-01-10", 10, 3)},
                         {deposit("2024-01-02", 100), deposit("", 999), fee("2024-01-10", -0.5)});
    // A derived trip closed on the 10th: profit 20.
    auto derived = l.equity_curve();
    ASSERT_EQ(derived.size(), 2u);
    EXPECT_EQ(derived[1].date, "2024-01-10");
    EXPECT_DOUBLE_EQ(derived[1].equity, 119.5);
    EXPECT_EQ(derived[1].invested, 100.0);

    Ledger broker = ledger_of({}, {deposit("2024-01-10", 100)});
    // Close times are cut to their day, and points come out in date order whatever the list order:
    // 1 on the 9th, then 1 + 100 + 7 = 108 on the 10th.
    broker.trades = {closed_trip("ABC", "2024-01-10 14:02:11", 7), closed_trip("ABC", "2024-01-09 23:59:59", 1)};
    auto curve = broker.equity_curve();
    ASSERT_EQ(curve.size(), 2u);
    EXPECT_EQ(curve[0].date, "2024-01-09");
    EXPECT_DOUBLE_EQ(curve[0].equity, 1.0);
    EXPECT_EQ(curve[1].date, "2024-01-10");
    EXPECT_DOUBLE_EQ(curve[1].equity, 108.0);
}

TEST(LedgerEquity, SuppliedCurveIsReturnedAsIs) {
    Ledger l = ledger_of({}, {deposit("2024-01-10", 1000)});
    // A supplied curve wins over rebuilding from cash, and carries no invested figure.
    l.equity = {Sample{"2024-01-31", 987.65, "USD", std::nullopt}};
    auto curve = l.equity_curve();
    ASSERT_EQ(curve.size(), 1u);
    EXPECT_DOUBLE_EQ(curve[0].equity, 987.65);
    EXPECT_FALSE(curve[0].invested.has_value());
}

// ---------------------------------------------------------------------------------------------

struct ValidateCase {
    const char* name;
    Txn txn;
    std::vector<std::string> problems;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class LedgerValidate : public ::testing::TestWithParam<ValidateCase> {};

// validate returns one message per fault, each prefixed with the 1-based row number and the row's
// symbol and date.
TEST_P(LedgerValidate, ReportsEachFaultInWords) {
    // The faulty row comes second, so the row number is the list position counted from 1.
    std::vector<Txn> txns = {buy("OK", "2024-03-12", 1, 1), GetParam().txn};
    EXPECT_EQ(ledger::validate(txns), GetParam().problems);
}

Txn with_fx(Txn t, std::string currency, double fx) {
    t.trade_currency = std::move(currency);
    t.fx_rate = fx;
    return t;
}

Txn with_stream(Txn t, std::string stream) {
    t.stream = std::move(stream);
    return t;
}

// The full list of accepted transaction types, as the bad-type message spells it out.
const std::string TYPES =
    "expected one of BUY, SELL, DIVIDEND, DRP, SPLIT, CONSOLIDATION, RETURN_OF_CAPITAL, FEE, INTEREST, "
    "TRANSFER_IN, TRANSFER_OUT";
// Only a USD rate below 1.0 draws this message; other currencies, a zero rate and corporate
// actions go unchecked, as the cases below show.
const std::string INVERTED =
    " looks inverted — this field is AUD per unit of trade currency, so USD should be above 1.0";

// Numbers in messages print with at least one decimal (0 as 0.0, -50 as -50.0), and NaN or a
// missing ratio reads absent. A date carrying a time is not plain ISO. A sale at price 0 and a
// dividend with no quantity pass. Several faults on one row come out in the order type, stream,
// rate, date.
INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerValidate,
    ::testing::Values(
        ValidateCase{"clean", sell("ABC", "2024-03-12", 5, 0), {}},
        ValidateCase{"non_iso_date",
                     buy("ABC", "12/03/2024", 10, 5),
                     {"row 2 (ABC 12/03/2024): trade_date '12/03/2024' is not ISO YYYY-MM-DD"}},
        ValidateCase{"date_with_time",
                     buy("ABC", "2024-03-12 10:00", 10, 5),
                     {"row 2 (ABC 2024-03-12 10:00): trade_date '2024-03-12 10:00' is not ISO YYYY-MM-DD"}},
        ValidateCase{"inverted_usd_rate",
                     with_fx(buy("ABC", "2024-03-12", 10, 5), "USD", 0.65),
                     {"row 2 (ABC 2024-03-12): fx_rate 0.65" + INVERTED}},
        ValidateCase{"low_rate_other_currency", with_fx(buy("ABC", "2024-03-12", 10, 5), "GBP", 0.5), {}},
        ValidateCase{"rate_not_known", with_fx(buy("ABC", "2024-03-12", 10, 5), "USD", 0.0), {}},
        ValidateCase{"corporate_action_has_no_rate", with_fx(split("ABC", "2024-03-12", 2.0), "USD", 0.65), {}},
        ValidateCase{"zero_ratio_split",
                     split("ABC", "2024-03-12", 0.0),
                     {"row 2 (ABC 2024-03-12): SPLIT needs a positive ratio, got 0.0"}},
        ValidateCase{"negative_ratio_consolidation",
                     consolidation("ABC", "2024-03-12", -50.0),
                     {"row 2 (ABC 2024-03-12): CONSOLIDATION needs a positive ratio, got -50.0"}},
        ValidateCase{"absent_ratio",
                     consolidation("ABC", "2024-03-12", std::nullopt),
                     {"row 2 (ABC 2024-03-12): CONSOLIDATION needs a positive ratio, got absent"}},
        ValidateCase{"bad_type",
                     trade("BOUGHT", "ABC", "2024-03-12", 10, 5),
                     {"row 2 (ABC 2024-03-12): txn_type is 'BOUGHT', " + TYPES}},
        ValidateCase{"bad_stream",
                     with_stream(buy("ABC", "2024-03-12", 10, 5), "ETF"),
                     {"row 2 (ABC 2024-03-12): stream is 'ETF', expected one of SHARES, CRYPTO, CFD"}},
        ValidateCase{"zero_quantity",
                     sell("ABC", "2024-03-12", 0, 5),
                     {"row 2 (ABC 2024-03-12): quantity is 0.0"}},
        ValidateCase{"unread_quantity_and_negative_price",
                     buy("ABC", "2024-03-12", NaN, -1.5),
                     {"row 2 (ABC 2024-03-12): quantity is absent", "row 2 (ABC 2024-03-12): price is -1.5"}},
        ValidateCase{"unread_price", buy("ABC", "2024-03-12", 3, NaN), {"row 2 (ABC 2024-03-12): price is absent"}},
        ValidateCase{"dividend_needs_no_quantity", trade("DIVIDEND", "ABC", "2024-03-12", 0, 0), {}},
        ValidateCase{"faults_in_check_order",
                     with_fx(with_stream(trade("Buy", "ABC", "2024/03/12", 1, 1), "etf"), "USD", 0.7),
                     {"row 2 (ABC 2024/03/12): txn_type is 'Buy', " + TYPES,
                      "row 2 (ABC 2024/03/12): stream is 'etf', expected one of SHARES, CRYPTO, CFD",
                      "row 2 (ABC 2024/03/12): fx_rate 0.7" + INVERTED,
                      "row 2 (ABC 2024/03/12): trade_date '2024/03/12' is not ISO YYYY-MM-DD"}}),
    [](const ::testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(LedgerCash, KindOutsideTheVocabularyIsRefusedAtOnce) {
    // The constructor itself throws on an unknown kind, so no Cash with a bad kind can exist.
    try {
        Cash("2024-01-01", "BONUS", 10, "USD");
        FAIL() << "a cash row with kind BONUS was built";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "cash kind 'BONUS' is not one of DEPOSIT, WITHDRAWAL, FEE, INTEREST, DIVIDEND, ADJUSTMENT - "
                     "map the broker's own label onto one of these rather than inventing a kind, and keep its "
                     "wording in `category`");
    }
    // The kind check is case-sensitive, so lowercase is refused.
    EXPECT_THROW(Cash("2024-01-01", "deposit", 10, "USD"), ValueError);
    // Every name in CASH_KINDS is accepted.
    for (auto kind : CASH_KINDS) EXPECT_NO_THROW(Cash("2024-01-01", std::string(kind), 1, "USD"));
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerMoney, NoDepositsIsAbsentButInternalOnlyIsZero) {
    Ledger none = ledger_of({buy("ABC", "2024-01-02", 1, 1)}, {fee("2024-01-03", -1)});
    // With no deposit row at all, capital in is absent rather than zero, and problems explains
    // why.
    EXPECT_FALSE(none.knows_deposits());
    EXPECT_FALSE(none.capital_in().has_value());
    EXPECT_THAT(none.problems(), ::testing::Contains("no deposits in this export, so capital paid in and any "
                                                     "money-weighted return cannot be computed"));

    // An internal deposit alone makes deposits known but not capital. capital_in is 0, and the
    // deposit lists skip the deposit unless deposits(false) asks for it. There is also no
    // original-currency figure.
    Ledger internal = ledger_of({buy("ABC", "2024-01-02", 1, 1)}, {deposit("2024-01-01", 25, "Bonus", true)});
    EXPECT_TRUE(internal.knows_deposits());
    ASSERT_TRUE(internal.capital_in().has_value());
    EXPECT_EQ(*internal.capital_in(), 0.0);
    EXPECT_TRUE(internal.deposit_rows().empty());
    EXPECT_TRUE(internal.deposits().empty());
    EXPECT_EQ(internal.deposits(false).size(), 1u);
    EXPECT_FALSE(internal.capital_in_original().has_value());
    EXPECT_THAT(internal.problems(), ::testing::Not(::testing::Contains(HasSubstr("no deposits"))));
}

TEST(LedgerMoney, FeesAreMagnitudesWhileFlowsKeepTheirSign) {
    Ledger l = ledger_of({}, {fee("2024-01-05", -3), fee("2024-01-05", 1)});
    // fees_total adds magnitudes, |−3| + |1| = 4, while equity_flows keep each sign.
    EXPECT_EQ(l.fees_total(), 4.0);
    auto flows = l.equity_flows();
    ASSERT_EQ(flows.size(), 2u);
    EXPECT_EQ(flows[0].amount, -3.0);
    EXPECT_EQ(flows[1].amount, 1.0);
}

TEST(LedgerMoney, DepositAndWithdrawalFiguresRoundToCents) {
    Cash out1("2024-04-01", "WITHDRAWAL", -50.126, "USD");
    Cash out2("2024-04-01", "WITHDRAWAL", -10.0, "USD");
    // The internal 40 Bonus deposit is left out of every figure below except dated_flows.
    Ledger l = ledger_of({}, {
                                 deposit("2024-02-01", 0.333, "CreditCard"),
                                 deposit("2024-01-15", 100, ""),
                                 deposit("2024-01-01", 0.333, "CreditCard"),
                                 deposit("2024-03-01", 0.333, "CreditCard"),
                                 deposit("2024-01-20", 40, "Bonus", true),
                                 out1,
                                 out2,
                             });
    // 100.999 to cents.
    EXPECT_EQ(l.capital_in(), 101.0);
    // Withdrawals sum as a positive magnitude: 50.126 + 10 = 60.126, rounded to 60.13.
    EXPECT_EQ(l.withdrawals(), 60.13);

    // The running total is rounded at every addition: 0.33, 0.66, 0.99 (never 1.00).
    auto sources = l.funding_sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].first, "CreditCard");
    EXPECT_EQ(sources[0].second.n, 3);
    EXPECT_EQ(sources[0].second.total, 0.99);
    EXPECT_EQ(sources[1].first, "Unspecified");
    EXPECT_EQ(sources[1].second.total, 100.0);

    auto rows = l.deposit_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].date, "2024-01-01");
    EXPECT_EQ(rows[1].date, "2024-01-15");
    // A blank method is reported as Unspecified, as in funding_sources.
    EXPECT_EQ(rows[1].method, "Unspecified");
    EXPECT_EQ(rows[3].date, "2024-03-01");

    // Internal deposits are money flows of the account all the same.
    auto flows = l.dated_flows();
    // All seven rows stay unrounded in date order, with the two withdrawals of one day in list
    // order.
    ASSERT_EQ(flows.size(), 7u);
    EXPECT_EQ(flows[2].date, "2024-01-20");
    EXPECT_EQ(flows[5].amount, -50.126);
    EXPECT_EQ(flows[6].amount, -10.0);

    Ledger none = ledger_of({}, {deposit("2024-01-01", 1)});
    EXPECT_EQ(none.withdrawals(), 0.0);
    // With no withdrawals the figure is +0.0, not −0.0.
    EXPECT_FALSE(std::signbit(none.withdrawals()));
}

TEST(LedgerMoney, OriginalCapitalIsInTheCommonestBankCurrency) {
    auto from_bank = [](double amount, double original, std::string currency) {
        Cash c = deposit("2024-01-01", amount);
        c.original = original;
        c.original_currency = std::move(currency);
        return c;
    };
    Ledger l = ledger_of({}, {from_bank(130, 100.004, "GBP"), from_bank(60, 50, "EUR"), from_bank(65, 50.002, "GBP"),
                              from_bank(10, 0, "EUR"), from_bank(10, 8, "")});
    // The GBP originals total 100.004 + 50.002 = 150.006, rounded to 150.01, while the deposit
    // rows keep the unrounded 100.004.
    auto money = l.capital_in_original();
    ASSERT_TRUE(money.has_value());
    EXPECT_EQ(money->currency, "GBP");
    EXPECT_EQ(money->amount, 150.01);
    ASSERT_EQ(l.deposit_rows()[0].original, 100.004);
    EXPECT_EQ(l.deposit_rows()[0].currency, "GBP");

    // A tie goes to the currency met first.
    Ledger tie = ledger_of({}, {from_bank(60, 50, "EUR"), from_bank(130, 100, "GBP")});
    EXPECT_EQ(tie.capital_in_original()->currency, "EUR");
}

TEST(LedgerMoney, FeesByCategoryLargestFirst) {
    Ledger l = ledger_of({}, {
                                 fee("2024-01-01", -1, "Brokerage"),
                                 fee("2024-01-02", -0.333, "Overnight financing"),
                                 fee("2024-01-03", -0.333, "Overnight financing"),
                                 fee("2024-01-04", -0.333, "Overnight financing"),
                                 fee("2024-01-05", 1, ""),
                                 fee("2024-01-06", -2.5, "Withdrawal fee"),
                             });
    // Magnitudes by category, the blank one named Fee: Withdrawal fee 2.5, then Brokerage and Fee
    // at 1 each, then Overnight financing at 0.33 × 3 = 0.99, rounded at each addition.
    auto groups = l.fees_by_category();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].first, "Withdrawal fee");
    // Equal totals keep the order in which they first appear.
    EXPECT_EQ(groups[1].first, "Brokerage");
    EXPECT_EQ(groups[2].first, "Fee");
    EXPECT_EQ(groups[2].second.total, 1.0);
    EXPECT_EQ(groups[3].first, "Overnight financing");
    EXPECT_EQ(groups[3].second.n, 3);
    EXPECT_EQ(groups[3].second.total, 0.99);
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerProblems, SaleBeyondTheHoldingLeavesNegativeUnits) {
    Ledger l = ledger_of({buy("ABC", "2024-01-02", 100, 10), sell("ABC", "2024-02-01", 120, 11)},
                         {deposit("2024-01-01", 1000)});
    // Replay lets units go negative, 100 − 120 = −20, and the cost stops at 0 rather than going
    // below it.
    auto positions = l.positions();
    ASSERT_EQ(positions.count("ABC"), 1u);
    EXPECT_DOUBLE_EQ(positions.at("ABC").units, -20.0);
    EXPECT_DOUBLE_EQ(positions.at("ABC").cost, 0.0);
    EXPECT_THAT(l.problems(), ElementsAre("negative holdings after replay: ABC - usually a missing corporate action "
                                          "or an opening balance the export does not carry"));
    // FIFO matches what was there and ignores the rest.
    ASSERT_EQ(l.round_trips().size(), 1u);
    EXPECT_DOUBLE_EQ(l.round_trips()[0].quantity, 100.0);
}

TEST(LedgerProblems, NamesAtMostFiveNegativeHoldings) {
    std::vector<Txn> txns;
    // Six symbols are each sold without a holding; the message names the first five alphabetically
    // and leaves out FFF.
    for (const char* symbol : {"FFF", "BBB", "EEE", "AAA", "DDD", "CCC"}) txns.push_back(sell(symbol, "2024-01-02", 1, 1));
    Ledger l = ledger_of(txns, {deposit("2024-01-01", 1)});
    EXPECT_THAT(l.problems(), ElementsAre(HasSubstr("after replay: AAA, BBB, CCC, DDD, EEE - usually")));
}

TEST(LedgerProblems, TradesInSeveralCurrencies) {
    Txn lower = buy("ABC", "2024-01-02", 1, 1);
    lower.trade_currency = "aud";
    Txn blank = buy("ABC", "2024-01-03", 1, 1);
    blank.trade_currency = "";
    Txn dividend = trade("DIVIDEND", "ABC", "2024-01-04", 0, 0, 0, "EUR");
    // The lowercase code is uppercased, and neither the blank code nor the dividend's EUR adds a
    // currency of its own to the list.
    Ledger l = ledger_of({lower, blank, dividend, buy("XYZ", "2024-01-05", 1, 1)}, {deposit("2024-01-01", 1)});
    EXPECT_THAT(l.problems(), ElementsAre("trades in more than one currency (AUD, USD) - totals here add them "
                                          "together, and only AUD/USD can be converted"));
}

TEST(LedgerProblems, EmptyLogAndFirstBadQuantity) {
    // An empty ledger reports its missing transactions before its missing deposits.
    EXPECT_THAT(ledger_of({}).problems(),
                ElementsAre("no transactions", HasSubstr("no deposits in this export")));

    // Only the first bad quantity is named; the buy of −2 XYZ shows up only as a negative holding.
    Ledger l = ledger_of({buy("ABC", "2024-01-02", 5, 1), sell("ABC", "2024-01-03", 0, 1), buy("XYZ", "2024-01-04", -2, 1)},
                         {deposit("2024-01-01", 1)});
    EXPECT_THAT(l.problems(), ElementsAre("ABC 2024-01-03: quantity 0.0", HasSubstr("negative holdings")));
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerSummary, CompletenessTellsSuppliedFromDerived) {
    struct Case {
        const char* name;
        bool txns, cash;
        std::set<std::string> supplied;
        std::vector<std::string> states;  // txns, cash, trades, holdings, equity
    };
    // A part named in supplied reads supplied. Otherwise trades and holdings derive from the log
    // and equity from the log or cash, and a part with nothing to build from is absent.
    for (const Case& c : {
             Case{"empty", false, false, {}, {"absent", "absent", "absent", "absent", "absent"}},
             Case{"log only", true, false, {}, {"supplied", "absent", "derived", "derived", "derived"}},
             Case{"cash only", false, true, {}, {"absent", "derived", "absent", "absent", "derived"}},
             Case{"broker supplied", true, true, {"cash", "trades", "holdings", "equity"},
                  {"supplied", "supplied", "supplied", "supplied", "supplied"}},
         }) {
        Ledger l = ledger_of(c.txns ? std::vector<Txn>{buy("ABC", "2024-01-02", 1, 1)} : std::vector<Txn>{},
                             c.cash ? std::vector<Cash>{deposit("2024-01-01", 1)} : std::vector<Cash>{});
        l.supplied = c.supplied;
        std::vector<std::string> parts, states;
        for (const auto& [part, state] : l.completeness()) {
            parts.push_back(part);
            states.push_back(state);
        }
        EXPECT_THAT(parts, ElementsAre("txns", "cash", "trades", "holdings", "equity"));
        EXPECT_EQ(states, c.states) << c.name;
    }
}

TEST(LedgerSummary, HeadlineFiguresInOrder) {
    // Traced: 3 transactions. ABC is left at 6 and XYZ at 1, for two open positions. The sale of 4
    // makes one trip, and 5 is withdrawn as a magnitude. Fees of 1.234 round to 1.23, and
    // capital_in is null with no deposits.
    Ledger l = ledger_of({buy("ABC", "2024-01-02", 10, 1), sell("ABC", "2024-01-03", 4, 2), buy("XYZ", "2024-01-02", 1, 1)},
                         {fee("2024-01-03", -1.234), Cash("2024-02-01", "WITHDRAWAL", -5, "USD")});
    Json s = l.summary();
    std::vector<std::string> keys;
    for (const auto& item : s.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("broker", "currency", "txns", "cash_rows", "open_positions", "round_trips",
                                  "capital_in", "withdrawn", "fees", "completeness", "problems"));
    EXPECT_EQ(s["broker"], "test");
    EXPECT_EQ(s["txns"], 3);
    EXPECT_EQ(s["cash_rows"], 2);
    EXPECT_EQ(s["open_positions"], 2);
    EXPECT_EQ(s["round_trips"], 1);
    EXPECT_TRUE(s["capital_in"].is_null());
    EXPECT_EQ(s["withdrawn"], 5.0);
    EXPECT_EQ(s["fees"], 1.23);
    EXPECT_EQ(s["completeness"].dump(),
              R"({"txns":"supplied","cash":"derived","trades":"derived","holdings":"derived","equity":"derived"})");
    EXPECT_THAT(s["problems"].get<std::vector<std::string>>(), ElementsAre(HasSubstr("no deposits")));
    // Counting the pairings stored none.
    EXPECT_TRUE(l.trades.empty());
}

// ---------------------------------------------------------------------------------------------

TEST(LedgerRoundTrip, DaysHeldAndStaked) {
    RoundTrip t;
    t.opened = "2024-01-10 10:00:00";
    t.closed = "2024-03-01";
    t.quantity = 10;
    t.open_price = -20;  // a short's price as some brokers sign it
    // days_held uses the date part only: 10 January to 1 March 2024 is 21 + 29 + 1 = 51 days.
    EXPECT_DOUBLE_EQ(t.days_held(), 51.0);
    // staked is |open_price| × quantity, divided by leverage when it is positive: 200, then 200 ÷
    // 5 = 40, and 200 again at leverage 0.
    EXPECT_DOUBLE_EQ(t.staked(), 200.0);
    t.leverage = 5.0;
    EXPECT_DOUBLE_EQ(t.staked(), 40.0);
    t.leverage = 0.0;
    EXPECT_DOUBLE_EQ(t.staked(), 200.0);
    t.amount = 55.5;
    t.held_days = 3.25;
    // A supplied amount and held_days override both computed figures.
    EXPECT_DOUBLE_EQ(t.staked(), 55.5);
    EXPECT_DOUBLE_EQ(t.days_held(), 3.25);

    RoundTrip unreadable;
    unreadable.opened = "10/01/2024";
    unreadable.closed = "2024-03-01";
    // A date that is not ISO gives 0 days rather than an error.
    EXPECT_EQ(unreadable.days_held(), 0.0);
}

TEST(LedgerCommand, WithoutAStatementSaysSoAndFails) {
    // Other tests in this process may have left a workbook in the shared data folder.
    for (const auto& entry : std::filesystem::directory_iterator(paths::DATA()))
        if (entry.path().extension() == ".xlsx") std::filesystem::remove(entry.path());
    CLI::App app{"test", "brelvik"};
    ledger::install_command(app);
    std::stringbuf out;
    {
        ConsoleRedirect capture(&out);
        // With no workbook present, the command prints a single line and leaves command_status at
        // 1.
        app.parse("ledger", false);
    }
    EXPECT_EQ(command_status(), 1);
    EXPECT_EQ(out.str(), "No statement loaded.\n");
}

}  // namespace
}  // namespace brelvik
