#include "tax/taxengine.hpp"

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "fixtures/process.hpp"

namespace brelvik::taxengine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using sqlite::Connection;

Date day(const char* iso) { return *dates::parse_iso(iso); }

Connection fresh(std::string_view entity = "INDIVIDUAL") {
    Connection db = Connection::memory();
    db.exec("PRAGMA foreign_keys = ON");
    create_schema(db);
    add_account(db, 1, "Test", "Broker", entity);
    add_instrument(db, "AAA.AX", "ASX", "AAA Limited");
    add_instrument(db, "BBB.AX", "ASX", "BBB Limited");
    return db;
}

std::int64_t put(Connection& db, const char* type, const char* symbol, const char* date, double qty, double price,
                 double brokerage = 0.0) {
    LogRow r;
    r.symbol = symbol;
    r.trade_date = date;
    r.txn_type = type;
    r.quantity = qty;
    r.price = price;
    r.brokerage = brokerage;
    return add_transaction(db, r);
}

std::int64_t put_action(Connection& db, const char* type, const char* symbol, const char* date, double ratio) {
    LogRow r;
    r.symbol = symbol;
    r.trade_date = date;
    r.txn_type = type;
    r.ratio = ratio;
    return add_transaction(db, r);
}

struct Row {
    std::int64_t parcel_id;
    double quantity, proceeds, cost_base, gain;
    bool eligible;
    std::string fy;
};

std::vector<Row> disposals_of(Connection& db) {
    auto q = db.prepare(
        "SELECT parcel_id, quantity, proceeds, cost_base, gross_gain, discount_eligible, financial_year "
        "FROM disposals ORDER BY disposal_id");
    std::vector<Row> rows;
    while (q.step())
        rows.push_back({q.integer(0), q.real(1), q.real(2), q.real(3), q.real(4), q.integer(5) != 0, q.text(6)});
    return rows;
}

TEST(TaxEngineRules, TwelveMonthTest) {
    struct Case {
        const char* acquired;
        const char* disposed;
        bool eligible;
    };
    const Case cases[] = {
        {"2024-03-01", "2025-03-01", false},  // 365 days
        {"2024-03-01", "2025-03-02", true},   // 366
        {"2024-03-01", "2025-02-28", false},
        {"2024-01-01", "2025-01-01", true},   // 366 days, 29 Feb 2024 inside
        {"2023-03-01", "2024-02-29", false},  // 365 days ending on 29 Feb
        {"2023-03-01", "2024-03-01", true},   // 366 across 29 Feb: no extra day is asked
        {"2024-02-29", "2025-02-28", false},
        {"2024-02-29", "2025-03-01", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(discount_eligible(c.acquired, c.disposed), c.eligible) << c.acquired << " -> " << c.disposed;
        EXPECT_EQ(discount_eligible(day(c.acquired), day(c.disposed)), c.eligible);
    }
    EXPECT_THROW(discount_eligible("2024-02-30", "2025-03-01"), ValueError);
}

TEST(TaxEngineRules, FinancialYearAndRates) {
    EXPECT_EQ(financial_year("2025-06-30"), "FY2025");
    EXPECT_EQ(financial_year("2025-07-01"), "FY2026");
    EXPECT_EQ(financial_year("2026-01-15 10:30:00"), "FY2026");
    EXPECT_THROW(financial_year("15/01/2026"), ValueError);
    EXPECT_DOUBLE_EQ(discount_rate("INDIVIDUAL"), 0.5);
    EXPECT_DOUBLE_EQ(discount_rate("SMSF"), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(discount_rate("COMPANY"), 0.0);
    EXPECT_DOUBLE_EQ(discount_rate("PARTNERSHIP"), 0.5);
}

TEST(TaxEngineSelect, OrdersByMethodWithStableTies) {
    // An old parcel, then two bought the same day at the same cost: ties must keep creation order.
    const std::vector<Parcel> parcels = {
        {1, day("2020-01-10"), 100, 50.0},
        {2, day("2025-01-10"), 100, 140.0},
        {3, day("2025-01-10"), 100, 140.0},
        {4, day("2019-01-10"), 0.0, 1.0},  // sold out: never drawn on
    };
    struct Case {
        const char* method;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"FIFO", {1, 2, 3}},
        {"LIFO", {3, 2, 1}},
        {"MIN_GAIN", {2, 3, 1}},  // 10 a unit against 50 after the old parcel's discount
        {"MAX_GAIN", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        auto picks = select_parcels(parcels, 250, 150.0, day("2025-06-01"), c.method);
        ASSERT_EQ(picks.size(), 3u) << c.method;
        std::vector<std::int64_t> ids;
        for (const Pick& p : picks) ids.push_back(parcels[p.index].parcel_id);
        EXPECT_EQ(ids, c.ids) << c.method;
        EXPECT_DOUBLE_EQ(picks[0].units, 100);
        EXPECT_DOUBLE_EQ(picks[2].units, 50);
    }
    EXPECT_TRUE(select_parcels(parcels, 1e-10, 150.0, day("2025-06-01")).empty());
}

TEST(TaxEngineSelect, MinGainWeighsTheEntityDiscount) {
    const std::vector<Parcel> parcels = {{1, day("2020-01-10"), 100, 120.0}, {2, day("2025-01-10"), 100, 130.0}};
    // Old parcel: 30 a unit, 15 after an individual's discount; new parcel: 20, never discounted.
    auto individual = select_parcels(parcels, 10, 150.0, day("2025-06-01"), "MIN_GAIN", 0.5);
    auto company = select_parcels(parcels, 10, 150.0, day("2025-06-01"), "MIN_GAIN", 0.0);
    EXPECT_EQ(parcels[individual.at(0).index].parcel_id, 1);
    EXPECT_EQ(parcels[company.at(0).index].parcel_id, 2);
}

TEST(TaxEngineSelect, Refusals) {
    const std::vector<Parcel> parcels = {{1, day("2024-01-10"), 100, 10.0}};
    try {
        select_parcels(parcels, 150, 15.0, day("2025-01-10"));
        FAIL() << "sale beyond the holding accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "disposal of 150.0 exceeds holdings by 50.000000. Check for a missing BUY or TRANSFER_IN.");
    }
    try {
        select_parcels(parcels, 10, 15.0, day("2025-01-10"), "HIFO");
        FAIL() << "unknown method accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "unknown method 'HIFO'");
    }
}

TEST(TaxEngineRebuild, SingleSaleFigures) {
    struct Case {
        const char* name;
        double buy_qty, buy_price, buy_brokerage, buy_fx;
        double sell_qty, sell_price, sell_brokerage, sell_fx;
        double cost_base, proceeds, gain, left;
    };
    const Case cases[] = {
        {"brokerage on both legs", 100, 10.0, 20, 1.0, 100, 15.0, 20, 1.0, 1020, 1480, 460, 0},
        {"worked sale", 100, 98.40, 10, 1.0, 40, 172.30, 10, 1.0, 3940, 6882, 2942, 60},
        {"USD at two rates", 10, 100.0, 0, 1.5, 10, 120.0, 0, 1.4, 1500, 1680, 180, 0},
        {"fractional units", 3.5, 100.0, 0, 1.0, 1.25, 200.0, 0, 1.0, 125, 250, 125, 2.25},
        {"fx of 0 read as 1", 10, 10.0, 0, 0.0, 10, 12.0, 0, 0.0, 100, 120, 20, 0},
    };
    for (const Case& c : cases) {
        Connection db = fresh();
        for (bool buy : {true, false}) {
            LogRow r;
            r.symbol = "AAA.AX";
            r.trade_date = buy ? "2023-01-10" : "2025-01-10";
            r.txn_type = buy ? "BUY" : "SELL";
            r.quantity = buy ? c.buy_qty : c.sell_qty;
            r.price = buy ? c.buy_price : c.sell_price;
            r.brokerage = buy ? c.buy_brokerage : c.sell_brokerage;
            r.trade_currency = "USD";
            r.fx_rate = buy ? c.buy_fx : c.sell_fx;
            add_transaction(db, r);
        }
        RebuildCounts counts = rebuild(db);
        EXPECT_EQ(counts.parcels, 1) << c.name;
        auto rows = disposals_of(db);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_NEAR(rows[0].cost_base, c.cost_base, 1e-6) << c.name;
        EXPECT_NEAR(rows[0].proceeds, c.proceeds, 1e-6) << c.name;
        EXPECT_NEAR(rows[0].gain, c.gain, 1e-6) << c.name;
        EXPECT_TRUE(rows[0].eligible) << c.name;
        EXPECT_EQ(rows[0].fy, "FY2025");
        auto q = db.prepare("SELECT quantity_left FROM tax_parcels");
        ASSERT_TRUE(q.step());
        EXPECT_NEAR(q.real(0), c.left, 1e-9) << c.name;
    }
}

// Gain 1,000 held over a year (AAA) and gain 1,000 held under a year then loss 1,000 (BBB).
Connection loss_ordering(std::string_view entity = "INDIVIDUAL") {
    Connection db = fresh(entity);
    put(db, "BUY", "AAA.AX", "2023-01-01", 100, 10);
    put(db, "SELL", "AAA.AX", "2025-01-05", 100, 20);
    put(db, "BUY", "BBB.AX", "2024-09-01", 100, 10);
    put(db, "BUY", "BBB.AX", "2024-09-01", 100, 30);
    put(db, "SELL", "BBB.AX", "2025-01-05", 100, 20);
    put(db, "SELL", "BBB.AX", "2025-01-06", 100, 20);
    rebuild(db);
    return db;
}

TEST(TaxEngineSummary, LossesMeetUndiscountedGainsFirstForEveryEntity) {
    Connection db = loss_ordering();
    struct Case {
        const char* entity;
        double net, discount;
    };
    const Case cases[] = {
        {"INDIVIDUAL", 500.00, 500.00},
        {"TRUST", 500.00, 500.00},
        {"SMSF", 666.67, 333.33},
        {"COMPANY", 1000.00, 0.00},
        {"PARTNERSHIP", 500.00, 500.00},
    };
    for (const Case& c : cases) {
        CgtSummary s = cgt_summary(db, "FY2025", c.entity);
        EXPECT_DOUBLE_EQ(s.net_capital_gain, c.net) << c.entity;
        EXPECT_DOUBLE_EQ(s.discount_applied, c.discount) << c.entity;
        EXPECT_DOUBLE_EQ(s.discountable_gains, 1000.0);
        EXPECT_DOUBLE_EQ(s.other_gains, 1000.0);
        EXPECT_DOUBLE_EQ(s.capital_losses, 1000.0);
        EXPECT_DOUBLE_EQ(s.loss_carried_forward, 0.0);
        EXPECT_EQ(s.n_disposals, 3);
    }
    // On revenue account nothing is discounted: 2,000 of gains less 1,000 of losses.
    BothWays both = both_ways(db, "fy2025");
    EXPECT_EQ(both.financial_year, "FY2025");
    EXPECT_DOUBLE_EQ(both.revenue.assessable, 1000.0);
    EXPECT_DOUBLE_EQ(both.capital_net, 500.0);
    EXPECT_DOUBLE_EQ(both.difference, 500.0);
    EXPECT_EQ(to_json(both)["capital"]["net_capital_gain"], 500.0);
    EXPECT_THROW(cgt_summary(db, "2025"), ValueError);
    EXPECT_EQ(cgt_summary(db, "FY2024").n_disposals, 0);
}

TEST(TaxEngineSummary, LossWithoutGainsIsCarriedForward) {
    Connection db = fresh();
    put(db, "BUY", "AAA.AX", "2024-09-01", 100, 30);
    put(db, "SELL", "AAA.AX", "2025-01-05", 100, 10);
    rebuild(db);
    CgtSummary s = cgt_summary(db, "FY2025");
    EXPECT_DOUBLE_EQ(s.net_capital_gain, 0.0);
    EXPECT_DOUBLE_EQ(s.loss_carried_forward, 2000.0);
    EXPECT_DOUBLE_EQ(revenue_summary(db, "FY2025").assessable, -2000.0);
}

TEST(TaxEngineRebuild, DemoTradesUnderEachMethod) {
    Connection db = fresh();
    for (const char* s : {"CBA.AX", "BHP.AX", "CSL.AX", "VAS.AX"}) add_instrument(db, s, "ASX", s);
    struct T {
        const char *symbol, *type;
        double qty, price;
        const char* date;
    };
    const T trades[] = {
        {"CBA.AX", "BUY", 100, 95.00, "2022-08-15"}, {"CBA.AX", "BUY", 50, 165.00, "2024-11-20"},
        {"CBA.AX", "SELL", 60, 170.00, "2025-06-20"}, {"BHP.AX", "BUY", 200, 45.00, "2023-02-10"},
        {"BHP.AX", "SELL", 200, 38.00, "2025-03-05"}, {"CSL.AX", "BUY", 30, 280.00, "2021-05-01"},
        {"CSL.AX", "SELL", 30, 300.00, "2025-04-10"}, {"VAS.AX", "BUY", 150, 88.00, "2024-09-01"},
        {"VAS.AX", "SELL", 150, 96.00, "2025-05-15"},
    };
    for (const T& t : trades) put(db, t.type, t.symbol, t.date, t.qty, t.price, 9.5);

    rebuild(db, "FIFO");
    CgtSummary fifo = cgt_summary(db, "FY2025");
    EXPECT_DOUBLE_EQ(fifo.net_capital_gain, 2413.90);
    EXPECT_DOUBLE_EQ(fifo.discountable_gains, 5065.80);
    EXPECT_DOUBLE_EQ(fifo.other_gains, 1181.00);
    EXPECT_DOUBLE_EQ(fifo.capital_losses, 1419.00);
    for (const char* method : {"MIN_GAIN", "LIFO"}) {
        RebuildCounts c = rebuild(db, method);
        EXPECT_EQ(c.disposals, 5) << method;  // the CBA sale draws on both parcels
        EXPECT_DOUBLE_EQ(cgt_summary(db, "FY2025").net_capital_gain, 661.53) << method;
    }
    EXPECT_DOUBLE_EQ(cgt_summary(db, "FY2025", "COMPANY").net_capital_gain, 1323.05);
}

TEST(TaxEngineRebuild, SameDayOrderDoesNotDependOnExportOrder) {
    Connection db = fresh();
    // A day trade exported newest first: the sale's row comes before the purchase's.
    put(db, "SELL", "AAA.AX", "2024-03-01", 100, 12);
    put(db, "BUY", "AAA.AX", "2024-03-01", 100, 10);
    // A split appended after a purchase on its own day: that purchase is already in new units.
    put(db, "BUY", "BBB.AX", "2024-01-10", 100, 10);
    put(db, "BUY", "BBB.AX", "2024-06-01", 50, 5);
    put_action(db, "SPLIT", "BBB.AX", "2024-06-01", 2.0);
    rebuild(db);

    auto rows = disposals_of(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0].gain, 200.0, 1e-9);
    auto q = db.prepare("SELECT quantity_open, cost_base_per_unit FROM tax_parcels WHERE symbol = ? ORDER BY parcel_id");
    q.bind(1, "BBB.AX");
    ASSERT_TRUE(q.step());
    EXPECT_DOUBLE_EQ(q.real(0), 200.0);
    EXPECT_DOUBLE_EQ(q.real(1), 5.0);
    ASSERT_TRUE(q.step());
    EXPECT_DOUBLE_EQ(q.real(0), 50.0);
    EXPECT_DOUBLE_EQ(q.real(1), 5.0);
}

TEST(TaxEngineRebuild, SplitsConsolidationsAndReturnsOfCapital) {
    Connection db = fresh();
    put(db, "BUY", "AAA.AX", "2023-01-10", 500, 2);
    put_action(db, "CONSOLIDATION", "AAA.AX", "2024-01-10", 50.0);  // 1-for-50
    put(db, "RETURN_OF_CAPITAL", "AAA.AX", "2024-03-01", 0, 20.0);
    put(db, "SELL", "AAA.AX", "2025-01-10", 10, 150);
    put(db, "BUY", "BBB.AX", "2024-01-10", 100, 100);
    put_action(db, "SPLIT", "BBB.AX", "2024-06-01", 2.0);
    put(db, "SELL", "BBB.AX", "2025-03-01", 200, 60);
    rebuild(db);

    auto rows = disposals_of(db);
    ASSERT_EQ(rows.size(), 2u);
    // 10 units at 100 each after the consolidation, 80 after the return of 20 a unit.
    EXPECT_NEAR(rows[0].cost_base, 800.0, 1e-9);
    EXPECT_NEAR(rows[0].quantity, 10.0, 1e-12);
    EXPECT_TRUE(rows[0].eligible);
    // The split keeps the 10,000 cost base and the clock running from the purchase.
    EXPECT_NEAR(rows[1].cost_base, 10000.0, 1e-9);
    EXPECT_TRUE(rows[1].eligible);
    auto q = db.prepare("SELECT quantity_open, cost_base_adjustment, acquired_date FROM tax_parcels ORDER BY parcel_id");
    ASSERT_TRUE(q.step());
    EXPECT_DOUBLE_EQ(q.real(0), 10.0);
    EXPECT_DOUBLE_EQ(q.real(1), -20.0);
    ASSERT_TRUE(q.step());
    EXPECT_DOUBLE_EQ(q.real(0), 200.0);
    EXPECT_EQ(q.text(2), "2024-01-10");
}

TEST(TaxEngineRebuild, AmitDecreaseBeyondTheCostBaseIsAnE10Gain) {
    Connection db = fresh();
    auto amit = db.prepare("INSERT INTO amit_adjustments (symbol, financial_year, amount_aud, created_at) VALUES (?, ?, ?, '')");
    amit.run("AAA.AX", "FY2025", -300.0);  // 3 a unit against a cost of 2
    amit.run("AAA.AX", "FY2027", 50.0);    // after the last trade: still reaches the open units
    put(db, "BUY", "AAA.AX", "2023-01-10", 100, 2);
    put(db, "BUY", "AAA.AX", "2025-06-30", 100, 2);  // bought on the adjustment's day: not reached
    put(db, "SELL", "AAA.AX", "2025-08-01", 100, 3);

    RebuildCounts c = rebuild(db);
    EXPECT_EQ(c.amit_applied, 2);
    EXPECT_EQ(c.amit_excess, 1);
    auto rows = disposals_of(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].cost_base, 0.0);
    auto q = db.prepare("SELECT cost_base_per_unit, cost_base_adjustment FROM tax_parcels ORDER BY parcel_id");
    ASSERT_TRUE(q.step());
    EXPECT_DOUBLE_EQ(q.real(1), -3.0);  // as applied, not limited by the floor
    ASSERT_TRUE(q.step());
    EXPECT_DOUBLE_EQ(q.real(0), 2.5);
    EXPECT_DOUBLE_EQ(q.real(1), 0.5);

    CgtSummary s = cgt_summary(db, "FY2025");
    EXPECT_DOUBLE_EQ(s.amit_excess_gain, 100.0);
    EXPECT_DOUBLE_EQ(s.other_gains, 100.0);
    EXPECT_DOUBLE_EQ(s.net_capital_gain, 100.0);  // never discounted
    EXPECT_DOUBLE_EQ(revenue_summary(db, "FY2025").assessable, 100.0);
}

TEST(TaxEngineRebuild, FailureLeavesTheLastRebuildInPlace) {
    Connection db = fresh();
    db.prepare("INSERT INTO amit_adjustments (symbol, financial_year, amount_aud, created_at) VALUES (?, ?, ?, '')").run("AAA.AX", "FY2023", -2000.0);
    put(db, "BUY", "AAA.AX", "2023-01-10", 100, 10);
    put(db, "SELL", "AAA.AX", "2024-06-01", 40, 15);
    RebuildCounts first = rebuild(db);
    auto before = disposals_of(db);

    put(db, "SELL", "AAA.AX", "2024-07-01", 150, 15);
    try {
        rebuild(db);
        FAIL() << "sale beyond the holding accepted";
    } catch (const ValueError& e) {
        EXPECT_THAT(e.what(), HasSubstr("exceeds holdings by 90.000000"));
    }
    auto after = disposals_of(db);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].gain, before[0].gain);
    auto q = db.prepare("SELECT (SELECT COUNT(*) FROM tax_parcels), (SELECT COUNT(*) FROM amit_excess)");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.integer(0), first.parcels);
    EXPECT_EQ(q.integer(1), 1);

    // Unreadable dates and CFDs fail the same way, in words that say what to do.
    Connection bad = fresh();
    put(bad, "BUY", "AAA.AX", "2024-13-40", 1, 1);
    EXPECT_THAT([&] { rebuild(bad); }, ::testing::ThrowsMessage<ValueError>(HasSubstr("Correct it to YYYY-MM-DD")));
    Connection cfd = fresh();
    add_instrument(cfd, "OIL", "eToro", "Oil", "USD", "CFD");
    put(cfd, "BUY", "OIL", "2024-01-10", 1, 1);
    EXPECT_THAT([&] { rebuild(cfd); },
                ::testing::ThrowsMessage<ValueError>(StartsWith("CFD instruments found: OIL.\n  CFD gains/losses are "
                                                                "ordinary income under TR 2005/15, not\n")));
    EXPECT_THROW(rebuild(db, "AVERAGE"), ValueError);
}

TEST(TaxEngineDatabase, OpenDbKeepsRowsAndEnforcesForeignKeys) {
    auto file = paths::DATA() / "taxengine_test" / "portfolio.sqlite";
    std::filesystem::remove_all(file.parent_path());
    {
        Connection db = open_db(file);  // creates the folder too
        add_account(db, 1, "Mine", "Broker");
        add_instrument(db, "AAA.AX", "ASX", "AAA");
        put(db, "BUY", "AAA.AX", "2023-01-10", 100, 10, 10);
        put(db, "BUY", "AAA.AX", "2024-01-10", 50, 20);
        put(db, "SELL", "AAA.AX", "2025-01-10", 100, 25);
        rebuild(db);
    }
    Connection db = open_db(file);
    auto q = db.prepare("SELECT quantity, cost_base, avg_cost, first_acquired FROM v_open_positions");
    ASSERT_TRUE(q.step());
    EXPECT_DOUBLE_EQ(q.real("quantity"), 50.0);
    EXPECT_DOUBLE_EQ(q.real("cost_base"), 1000.0);
    EXPECT_DOUBLE_EQ(q.real("avg_cost"), 20.0);
    EXPECT_EQ(q.text("first_acquired"), "2024-01-10");
    LogRow orphan;
    orphan.account_id = 7;
    orphan.symbol = "AAA.AX";
    orphan.trade_date = "2024-01-10";
    orphan.txn_type = "BUY";
    EXPECT_THROW(add_transaction(db, orphan), DatabaseError);
    EXPECT_THROW(add_account(db, 2, "Other", "Broker", "HOUSEHOLD"), DatabaseError);
}

TEST(TaxEngineDatabase, ParcelsApproachingTheDiscount) {
    Connection db = fresh();
    Date today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    put(db, "BUY", "AAA.AX", dates::iso(dates::add_days(today, -340)).c_str(), 10, 10);
    put(db, "BUY", "BBB.AX", dates::iso(dates::add_days(today, -800)).c_str(), 10, 10);
    rebuild(db);
    auto near = parcels_approaching_discount(db, 60);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].symbol, "AAA.AX");
    EXPECT_GE(near[0].days_until_eligible, 20);
    EXPECT_LE(near[0].days_until_eligible, 30);
    EXPECT_TRUE(parcels_approaching_discount(db, 10).empty());
}

std::string printed(const std::function<void()>& f) {
    std::stringbuf sink;
    ConsoleRedirect redirect(&sink);
    f();
    return sink.str();
}

TEST(TaxEngineReport, SectionsAndTheMaterialityLine) {
    Connection empty = fresh();
    std::string none = printed([&] { report(empty); });
    EXPECT_THAT(none, HasSubstr("\n" + std::string(74, '-') + "\nOPEN POSITIONS\n" + std::string(74, '-') + "\n  none\n"));
    EXPECT_THAT(none, HasSubstr("CAPITAL GAINS BY FINANCIAL YEAR\n" + std::string(74, '-') + "\n  none\n"));
    EXPECT_THAT(none, ::testing::Not(HasSubstr("12-MONTH THRESHOLD")));

    Connection db = fresh();
    Date today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    std::string recent = dates::iso(dates::add_days(today, -340));
    put(db, "BUY", "AAA.AX", recent.c_str(), 1000, 12.5);
    put(db, "BUY", "AAA.AX", recent.c_str(), 10, 10);
    put(db, "BUY", "BBB.AX", recent.c_str(), 9, 10);  // 90 of cost base: held back
    put(db, "BUY", "BBB.AX", "2023-01-10", 100, 10);
    put(db, "SELL", "BBB.AX", "2024-07-10", 100, 5);
    rebuild(db);
    std::string text = printed([&] { report(db, "COMPANY"); });
    EXPECT_THAT(text, HasSubstr("  AAA.AX     1010.00 units   avg cost $    12.48   cost base $   12,600.00\n"));
    EXPECT_THAT(text, HasSubstr("  BBB.AX    2024-07-10      100        500.00      1,000.00      -500.00    547  -\n"));
    EXPECT_THAT(text, HasSubstr("  FY2025  net capital gain $0.00\n"));
    EXPECT_THAT(text, HasSubstr("loss carried forward $500.00\n"));
    EXPECT_THAT(text, HasSubstr("  AAA.AX $12,600 cost base  (2 parcels)  -> eligible in "));
    EXPECT_THAT(text, HasSubstr("  (1 holdings under $100 not shown)\n"));
}

TEST(TaxEngineCommand, DemoAndSelfCheck) {
    auto demo = testing::run_brelvik({"taxengine", "DEMO"});
    EXPECT_EQ(demo.status, 0) << demo.output;
    EXPECT_THAT(demo.output, HasSubstr("PARCEL SELECTION CHANGES THE TAX BILL"));
    EXPECT_THAT(demo.output, HasSubstr("  FIFO     parcels=6  disposals=4  FY2025 net capital gain = $2,413.90"));
    EXPECT_THAT(demo.output, HasSubstr("  MIN_GAIN parcels=6  disposals=5  FY2025 net capital gain = $661.53"));
    EXPECT_THAT(demo.output, HasSubstr("  LIFO     parcels=6  disposals=5  FY2025 net capital gain = $661.53"));
    EXPECT_THAT(demo.output, HasSubstr("(report below uses FIFO)"));
    EXPECT_THAT(demo.output, HasSubstr("PARCELS NEARING THE 12-MONTH THRESHOLD"));
    EXPECT_THAT(demo.output, HasSubstr("CBA.AX $6,210 cost base  (1 parcel)  -> eligible in"));
    EXPECT_THAT(demo.output, HasSubstr("Database written to: "));
    EXPECT_TRUE(std::filesystem::exists(paths::DATA() / "demo.sqlite"));

    auto check = testing::run_brelvik({"taxengine", "test"});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_THAT(check.output, HasSubstr("All good. The CGT engine behaves as specified."));

    auto unknown = testing::run_brelvik({"taxengine", "demos"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.output, HasSubstr("Unknown command 'demos'."));
    auto help = testing::run_brelvik({"taxengine", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.output, HasSubstr("Usage: brelvik taxengine"));
}

TEST(TaxEngineCommand, MineCreatesTheSampleOnlyOnce) {
    auto first = testing::run_brelvik({"taxengine", "mine"});
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("with 4 transactions."));
    EXPECT_THAT(first.output, HasSubstr("Rebuilt 3 parcels, 1 disposals (FIFO)."));
    auto second = testing::run_brelvik({"taxengine", "mine"});
    EXPECT_THAT(second.output, HasSubstr("Using existing "));
    EXPECT_THAT(second.output, HasSubstr("Rebuilt 3 parcels, 1 disposals (FIFO)."));
}

}  // namespace
}  // namespace brelvik::taxengine
