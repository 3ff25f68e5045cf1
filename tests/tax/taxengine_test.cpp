#include "tax/taxengine.hpp"

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// The worked examples `brelvik taxengine test` runs, one test each: the rules of the twelve-month
// test, the financial year, single sales, each parcel method, splits, consolidations, returns of
// capital, loss ordering by entity, refusals, same-day order and AMIT adjustments.
class TaxEngineWorkedExample : public ::testing::TestWithParam<WorkedExample> {};

}  // namespace

// Test lists name an example by its words rather than its bytes.
void PrintTo(const WorkedExample& example, std::ostream* out) { *out << example.name; }

namespace {

TEST_P(TaxEngineWorkedExample, Holds) {
    EXPECT_THAT(GetParam().run(), ::testing::IsEmpty()) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Engine, TaxEngineWorkedExample, ::testing::ValuesIn(worked_examples()),
                         [](const ::testing::TestParamInfo<WorkedExample>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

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
    EXPECT_THAT(check.output, HasSubstr("All good. Every worked example of the CGT engine holds."));

    auto unknown = testing::run_brelvik({"taxengine", "demos"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.output, HasSubstr("Unknown command 'demos'."));
    auto help = testing::run_brelvik({"taxengine", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.output, HasSubstr("Usage: brelvik taxengine"));
}

TEST(TaxEngineCommand, MineCreatesTheSampleOnlyOnce) {
    // A root of its own: other tests in this process may already have left a portfolio database.
    std::string pattern = (std::filesystem::temp_directory_path() / "brelvik-mine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::map<std::string, std::string> env = {{"BRELVIK_ROOT", pattern}};
    auto first = testing::run_brelvik({"taxengine", "mine"}, env);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("with 4 transactions."));
    EXPECT_THAT(first.output, HasSubstr("Rebuilt 3 parcels, 1 disposals (FIFO)."));
    auto second = testing::run_brelvik({"taxengine", "mine"}, env);
    EXPECT_THAT(second.output, HasSubstr("Using existing "));
    EXPECT_THAT(second.output, HasSubstr("Rebuilt 3 parcels, 1 disposals (FIFO)."));
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace brelvik::taxengine
