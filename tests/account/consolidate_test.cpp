/*
 * Checks how merge pools several labelled account ledgers into one. Transactions and cash rows are
 * concatenated and keep their origin for account_of. Rows repeated under one label are dropped as
 * overlapping exports, while mixed currencies are refused unless the caller allows them. The
 * merged ledger keeps only what every part supplied. info returns a summary record only for merges
 * of more than one part, and find_transfers pairs an outgoing transfer with a nearby incoming one
 * in another account. The txn and account helpers build minimal ledgers so each test states only
 * what it varies.
 */
#include "account/consolidate.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brelvik::consolidate {
namespace {

using ::testing::HasSubstr;

// Every helper transaction is in AUD at rate 1.0, so units and prices need no conversion in the
// checks.
Txn txn(const std::string& symbol, const std::string& date, const std::string& type, double qty, double price) {
    Txn t;
    t.symbol = symbol;
    t.trade_date = date;
    t.txn_type = type;
    t.quantity = qty;
    t.price = price;
    t.trade_currency = "AUD";
    t.fx_rate = 1.0;
    return t;
}

// Cash is marked as supplied only when rows are given; the weakest-supplied test relies on this to
// give its second part cash alone.
Ledger account(std::vector<Txn> txns, std::vector<Cash> cash = {}, const std::string& currency = "AUD") {
    Ledger l;
    l.broker = "imported";
    l.currency = currency;
    l.txns = std::move(txns);
    l.cash = std::move(cash);
    if (!l.cash.empty()) l.supplied.insert("cash");
    return l;
}

TEST(ConsolidateMerge, TwoAccountsPoolSymbolsAndKeepTheirOrigin) {
    Ledger merged = merge({{"CommSec", account({txn("VAS", "2024-01-10", "BUY", 100, 90),
                                                txn("CBA", "2024-02-01", "BUY", 50, 100)})},
                           {"Stake", account({txn("VAS", "2024-03-05", "BUY", 60, 95)})}});
    ASSERT_EQ(merged.txns.size(), 3u);
    // The merged broker name joins the part labels with " + " in the order the parts were given.
    EXPECT_EQ(merged.broker, "CommSec + Stake");
    auto pos = merged.positions();
    // Symbols pool across accounts: 100 units plus 60 units gives 160.
    EXPECT_DOUBLE_EQ(pos["VAS"].units, 160);
    EXPECT_DOUBLE_EQ(pos["CBA"].units, 50);
    // account_of maps an index in the merged transactions back to its part label: index 0 came
    // from the first part, index 2 from the second.
    EXPECT_EQ(account_of(merged, 0), "CommSec");
    EXPECT_EQ(account_of(merged, 2), "Stake");
    Json record = *info(merged);
    EXPECT_TRUE(record["per_account"].contains("CommSec"));
    EXPECT_TRUE(record["per_account"].contains("Stake"));
    // Only a symbol held in more than one account is listed, with the labels that hold it.
    EXPECT_EQ(record["shared_symbols"], Json::parse(R"([{"symbol":"VAS","accounts":["CommSec","Stake"]}])"));
    EXPECT_EQ(record["duplicate_txns"], 0);
}

TEST(ConsolidateMerge, DuplicatesOnlyWithinOneAccountAndRepeatsCounted) {
    // Two overlapping exports of one account: their shared purchase is one event.
    Ledger overlap = merge({{"CommSec", account({txn("VAS", "2024-01-10", "BUY", 100, 90),
                                                 txn("VAS", "2024-06-01", "BUY", 50, 92)})},
                            {"CommSec", account({txn("VAS", "2024-06-01", "BUY", 50, 92),
                                                 txn("VAS", "2024-07-01", "BUY", 25, 93)})}});
    // The first part gives 2 rows and the second adds 1 new one; its repeat is counted once as a
    // duplicate, and units are 100 + 50 + 25 = 175.
    EXPECT_EQ(overlap.txns.size(), 3u);
    EXPECT_EQ((*info(overlap))["duplicate_txns"], 1);
    EXPECT_DOUBLE_EQ(overlap.positions()["VAS"].units, 175);

    // The same trade in two accounts is two events.
    Ledger twins = merge({{"CommSec", account({txn("VAS", "2024-01-10", "BUY", 100, 90)})},
                          {"Stake", account({txn("VAS", "2024-01-10", "BUY", 100, 90)})}});
    // Rows under different labels are never treated as duplicates, so the identical trade counts
    // twice, giving 200 units.
    EXPECT_EQ(twins.txns.size(), 2u);
    EXPECT_DOUBLE_EQ(twins.positions()["VAS"].units, 200);

    // Two identical partial fills inside one file stay two; an overlapping export repeating both
    // adds nothing, one repeating them three times adds one.
    auto fill = [] { return txn("VAS", "2024-01-10", "BUY", 10, 90); };
    // Worked: the first part keeps 2 fills, the second repeats both (2 duplicates), and the third
    // holds three, two repeats and one new. That gives 3 kept and 4 duplicates, so a label keeps
    // as many copies of an identical row as the most that any one of its parts holds.
    Ledger fills = merge({{"CommSec", account({fill(), fill()})},
                          {"CommSec", account({fill(), fill()})},
                          {"CommSec", account({fill(), fill(), fill()})},
                          {"Stake", account({})}});
    EXPECT_EQ(fills.txns.size(), 3u);
    EXPECT_EQ((*info(fills))["duplicate_txns"], 4);

    // Deposits and brokerage rows follow the same rule.
    auto deposit = [] { return Cash("2024-01-05", "DEPOSIT", 5000, "AUD", "Deposit"); };
    auto brokerage = [] { return Cash("2024-01-10", "FEE", -19.95, "AUD", "Brokerage"); };
    Ledger same = merge({{"CommSec", account({}, {deposit(), brokerage(), brokerage()})},
                         {"CommSec", account({}, {deposit(), brokerage(), brokerage()})}});
    // Each part holds one deposit and two identical fee rows; the second part repeats all three,
    // so 3 are kept and 3 counted as duplicates.
    EXPECT_EQ(same.cash.size(), 3u);
    EXPECT_EQ((*info(same))["duplicate_cash"], 3);
    Ledger apart = merge({{"CommSec", account({}, {deposit()})}, {"Stake", account({}, {deposit()})}});
    EXPECT_EQ(apart.cash.size(), 2u);
    // Deposits under two labels both count: 5000 + 5000 = 10000 of capital.
    EXPECT_EQ(apart.capital_in(), 10000.0);
}

TEST(ConsolidateMerge, CurrenciesSuppliedAndSinglePart) {
    std::vector<Part> mixed = {{"CommSec", account({txn("VAS", "2024-01-10", "BUY", 1, 90)})},
                               {"Schwab", account({txn("AAPL", "2024-01-11", "BUY", 1, 172)}, {}, "USD")}};
    try {
        merge(mixed);
        FAIL();
    } catch (const CurrencyMismatch& e) {
        // The mismatch message lists the currencies found and points the user to reading an
        // account separately.
        EXPECT_THAT(e.what(), HasSubstr("AUD, USD"));
        EXPECT_THAT(e.what(), HasSubstr("on its own"));
    }
    // Passing false allows mixed currencies; the merged currency is taken from the first part and
    // info lists both.
    Ledger loose = merge(mixed, false);
    EXPECT_EQ(loose.txns.size(), 2u);
    EXPECT_EQ((*info(loose))["currencies"], Json::parse(R"(["AUD","USD"])"));
    EXPECT_EQ(loose.currency, "AUD");

    Ledger a = account({txn("VAS", "2024-01-10", "BUY", 1, 90)}, {Cash("2024-01-01", "DEPOSIT", 100, "AUD")});
    // The first part claims cash and trades and has a closing balance; the second, built by the
    // helper, supplies cash only and has no balance.
    a.supplied = {"cash", "trades"};
    a.closing_balance = 50;
    Ledger b = account({}, {Cash("2024-01-01", "DEPOSIT", 100, "AUD")});
    Ledger weakest = merge({{"CommSec", a}, {"Stake", b}});
    // supplied is the intersection of the parts' sets, so only cash survives.
    EXPECT_EQ(weakest.supplied, std::set<std::string>{"cash"});
    // Because one part has no closing balance, the merged ledger states none.
    EXPECT_FALSE(weakest.closing_balance);

    Ledger single = merge({{"CommSec", a}});
    // A single-part merge yields no info record and keeps the closing balance; account_of then
    // gives the ledger's own broker name, not the part label.
    EXPECT_FALSE(info(single));
    EXPECT_EQ(single.closing_balance, 50);
    EXPECT_EQ(account_of(single, 0), "imported");
    // An empty list of parts is refused with ValueError.
    EXPECT_THROW(merge({}), ValueError);
}

TEST(ConsolidateMerge, SuppliedRoundTripsDoNotHideAnotherAccountsTrades) {
    Ledger broker = account({});
    RoundTrip trip;
    trip.symbol = "TSLA";
    trip.quantity = 1;
    trip.profit = 10;
    broker.trades = {trip};
    Ledger mapped = account({txn("VAS", "2024-01-10", "BUY", 10, 90), txn("VAS", "2024-02-10", "SELL", 10, 95)});
    Ledger merged = merge({{"eToro", broker}, {"CommSec", mapped}});
    // One account supplies a round trip directly and the other yields one from its buy and sell;
    // both must appear, the supplied one first.
    const auto& trips = merged.round_trips();
    ASSERT_EQ(trips.size(), 2u);
    EXPECT_EQ(trips[1].symbol, "VAS");
}

TEST(ConsolidateTransfers, PairedWithinTheWindowOnly) {
    std::vector<Part> parts = {
        {"CommSec", account({txn("VAS", "2024-01-10", "BUY", 100, 90), txn("VAS", "2024-05-01", "TRANSFER_OUT", 100, 0)})},
        {"Stake", account({txn("VAS", "2024-05-03", "TRANSFER_IN", 100, 0), txn("VAS", "2024-09-01", "TRANSFER_IN", 100, 0)})}};
    // The outgoing transfer pairs with the incoming one two days later; the incoming transfer
    // about four months later is outside the window and stays unpaired.
    Json pairs = find_transfers(parts);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], Json::parse(R"({"symbol":"VAS","quantity":100.0,"out_of":"CommSec","out_on":"2024-05-01",
                                        "into":"Stake","in_on":"2024-05-03"})"));
    // Pairing does not remove rows: all four transactions stay in the merge, and the pair is
    // reported through info.
    Ledger merged = merge(parts);
    EXPECT_EQ(merged.txns.size(), 4u);
    EXPECT_EQ((*info(merged))["transfers"].size(), 1u);
}

}  // namespace
}  // namespace brelvik::consolidate
