#include "tax/transfer_answers.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/consolidate.hpp"
#include "core/errors.hpp"
#include "core/workspace.hpp"
#include "tax/accountdb.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::transfer_answers {
namespace {

using ::testing::HasSubstr;

Txn txn(std::string symbol, std::string date, std::string type, double qty, double price,
        std::string stream = "SHARES") {
    return Txn{std::move(symbol), std::move(date), std::move(type), qty, price, 0.0, "AUD", 1.0, std::move(stream),
               std::nullopt};
}

Ledger part(std::vector<Txn> txns) {
    Ledger l;
    l.broker = "imported";
    l.currency = "AUD";
    l.txns = std::move(txns);
    return l;
}

struct Disposal {
    std::string date;
    double quantity;
    double proceeds;
    double cost_base;
    bool eligible;
    bool operator==(const Disposal&) const = default;
};

void PrintTo(const Disposal& d, std::ostream* os) {
    *os << d.date << " " << d.quantity << " " << d.proceeds << " " << d.cost_base << (d.eligible ? " eligible" : "");
}

std::vector<Disposal> disposals(sqlite::Connection& db) {
    std::vector<Disposal> out;
    auto q = db.prepare(
        "SELECT disposal_date, quantity, proceeds, cost_base, discount_eligible FROM disposals ORDER BY disposal_id");
    while (q.step()) out.push_back({q.text(0), q.real(1), q.real(2), q.real(3), q.integer(4) != 0});
    return out;
}

// CommSec buys 100 VAS at 90 and sends them out on 2024-05-01 at a price of 0, as transfer rows
// carry; Stake receives 100 VAS (on `in_on`, in `stream`) and sells them on 2024-06-10 at 100.
struct Case {
    std::string name;
    std::optional<std::string> in_on;  // nothing: the units arrive in no account loaded
    std::string stream = "SHARES";
    std::optional<std::string> answer;
    std::vector<Disposal> expected;
    std::size_t parcels;
    bool pending;
};

TEST(TransferAnswers, WhatATransferOutDoesToTheFigures) {
    const std::vector<Case> cases = {
        // The parcel carries across: one sale, at the first cost, discounted by the first date.
        {"moved", "2024-05-03", "SHARES", "moved", {{"2024-06-10", 100, 10000, 9000, true}}, 1, false},
        {"not answered", "2024-05-03", "SHARES", std::nullopt, {{"2024-06-10", 100, 10000, 9000, true}}, 1, true},
        // Into another stream account: the parcel moves there, its date with it.
        {"moved across streams", "2024-05-03", "CRYPTO", std::nullopt, {{"2024-06-10", 100, 10000, 9000, true}}, 2,
         true},
        // What the rows literally say: a sale at 0, then a new parcel at 0 with a new clock.
        {"disposal",
         "2024-05-03",
         "SHARES",
         "disposal",
         {{"2024-05-01", 100, 0, 9000, false}, {"2024-06-10", 100, 10000, 0, false}},
         2,
         false},
        {"unmatched", std::nullopt, "SHARES", std::nullopt, {}, 1, true},
        {"unmatched, answered moved", std::nullopt, "SHARES", "moved", {}, 1, false},
        {"unmatched, answered disposal", std::nullopt, "SHARES", "disposal", {{"2024-05-01", 100, 0, 9000, false}}, 1,
         false},
    };
    auto db_path = workspace::DEFAULT().path("portfolio.sqlite");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(db_path);
        std::vector<Txn> stake = {txn("NDQ", "2024-01-02", "BUY", 10, 38)};
        if (c.in_on) {
            stake.push_back(txn("VAS", *c.in_on, "TRANSFER_IN", 100, 0, c.stream));
            stake.push_back(txn("VAS", "2024-06-10", "SELL", 100, 100, c.stream));
        }
        Ledger merged = consolidate::merge(
            {{"CommSec", part({txn("VAS", "2023-01-10", "BUY", 100, 90), txn("VAS", "2024-05-01", "TRANSFER_OUT", 100, 0)})},
             {"Stake", part(stake)}});
        accountdb::build(db_path, merged, "INDIVIDUAL", fxrates::Table());
        if (c.answer) {
            record("VAS", "2024-05-01", "CommSec", 100, *c.answer);
            accountdb::build(db_path, merged, "INDIVIDUAL", fxrates::Table());  // the answer survives population
        }
        auto db = taxengine::open_db(db_path);
        EXPECT_EQ(disposals(db), c.expected);
        EXPECT_TRUE(taxengine::unmatched_disposals(db).empty());
        auto count = db.prepare("SELECT COUNT(*) FROM tax_parcels");
        ASSERT_TRUE(count.step());
        EXPECT_EQ(static_cast<std::size_t>(count.integer(0)), c.parcels + 1);  // and NDQ's
        auto open = db.prepare("SELECT COALESCE(SUM(quantity_left), 0) FROM tax_parcels WHERE symbol = 'VAS'");
        ASSERT_TRUE(open.step());
        EXPECT_NEAR(open.real(0), 0.0, 1e-9);
        auto listed = pending(db);
        ASSERT_EQ(listed.size(), c.pending ? 1u : 0u);
        if (c.pending) {
            EXPECT_EQ(listed[0].into.has_value(), c.in_on.has_value());
            EXPECT_EQ(listed[0].cost_base, 9000.0);
            EXPECT_EQ(listed[0].gain_if_disposal, -9000.0);
            EXPECT_THAT(listed[0].if_disposal,
                        HasSubstr("at the row's price of A$0.00 a unit it would book a capital loss of A$9,000.00 in "
                                  "FY2024"));
        }
    }
}

TEST(TransferAnswers, PendingSaysWhatIsAssumedAndWhatEachAnswerWouldDo) {
    auto db_path = workspace::DEFAULT().path("portfolio.sqlite");
    Ledger merged = consolidate::merge(
        {{"CommSec", part({txn("VAS", "2023-01-10", "BUY", 100, 90), txn("VAS", "2024-05-01", "TRANSFER_OUT", 150, 0),
                           txn("CBA", "2024-02-01", "BUY", 10, 100), txn("CBA", "2024-08-01", "TRANSFER_OUT", 10, 120)})},
         {"Stake", part({txn("VAS", "2024-05-03", "TRANSFER_IN", 150, 0)})}});
    accountdb::build(db_path, merged, "INDIVIDUAL", fxrates::Table());
    auto db = taxengine::open_db(db_path);
    Json list = to_json(pending(db));
    ASSERT_EQ(list.size(), 2u);
    // A matched pair whose out leg carries more units than were bought: the rest has no cost base.
    EXPECT_EQ(list[0]["symbol"], "VAS");
    EXPECT_EQ(list[0]["into"], "Stake");
    EXPECT_EQ(list[0]["in_on"], "2024-05-03");
    EXPECT_EQ(list[0]["financial_year"], "FY2024");
    EXPECT_THAT(list[0]["assumed"].get<std::string>(),
                HasSubstr("Treated as moved between your accounts: the 150 VAS units keep their cost base of "
                          "A$9,000.00"));
    EXPECT_THAT(list[0]["assumed"].get<std::string>(), HasSubstr("50 of the units were not bought"));
    EXPECT_THAT(list[0]["if_disposal"].get<std::string>(), HasSubstr("arriving at Stake on 2024-05-03"));
    // An unmatched out leg at a real price: a gain, in the year it left.
    EXPECT_EQ(list[1]["symbol"], "CBA");
    EXPECT_TRUE(list[1]["into"].is_null());
    EXPECT_EQ(list[1]["matched"], false);
    EXPECT_EQ(list[1]["financial_year"], "FY2025");
    EXPECT_EQ(list[1]["gain_if_disposal"], 200.0);
    EXPECT_THAT(list[1]["assumed"].get<std::string>(), HasSubstr("leaving your accounts without a capital gains event"));
    EXPECT_THAT(list[1]["if_disposal"].get<std::string>(),
                HasSubstr("A$120.00 a unit it would book a capital gain of A$200.00 in FY2025"));
}

TEST(TransferAnswers, RecordingRefusesInWordsAndForgetting) {
    EXPECT_THROW(record("VAS", "2024-05-01", "CommSec", 100, "moved"), ValueError);  // no database yet
    taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"", "2024-05-01", "CommSec", "moved"}, "which holding was transferred?"},
        {{"VAS", "May 1", "CommSec", "moved"}, "'May 1' is not a date."},
        {{"VAS", "2024-05-01", " ", "moved"}, "which account did the units leave?"},
        {{"VAS", "2024-05-01", "CommSec", "sold"}, "'sold' is not one of: moved"},
    };
    for (const auto& [args, words] : refused) {
        try {
            record(args[0], args[1], args[2], 100, args[3]);
            ADD_FAILURE() << words;
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr(words));
        }
    }
    EXPECT_THROW(record("VAS", "2024-05-01", "CommSec", 0, "moved"), ValueError);
    EXPECT_THROW(record("VAS", "2024-05-01", "CommSec", std::nan(""), "moved"), ValueError);

    record("VAS", "2024-05-01", "CommSec", 100, "Moved between my accounts");
    record("VAS", "2024-05-01", "CommSec", 100, "it was a disposal");  // a second answer replaces the first
    auto rows = all_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].answer, "disposal");
    EXPECT_NE(answer_for(rows, "VAS", "2024-05-01", "CommSec", 100.0000001), nullptr);
    EXPECT_EQ(answer_for(rows, "VAS", "2024-05-01", "Stake", 100), nullptr);
    forget("VAS", "2024-05-01", "CommSec", 100);
    EXPECT_TRUE(all_rows().empty());
}

}  // namespace
}  // namespace brelvik::transfer_answers
