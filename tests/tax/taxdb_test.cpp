/*
 * Builds an AUD account with accountdb::build, reopens the file with taxengine::open_db and checks
 * what the taxdb readers return from it. Open parcels and holdings must show only units still
 * held, disposals must match sales to parcels first in first out, and each row carries the dates,
 * quantities and costs its reader exposes.
 */
#include "tax/taxdb.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tax/accountdb.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::taxdb {
namespace {

namespace fs = std::filesystem;

Txn trade(std::string symbol, std::string date, std::string type, double qty, double price,
          std::string stream = "SHARES") {
    return Txn{std::move(symbol), std::move(date), std::move(type), qty, price, 0.0, "AUD", 1.0, std::move(stream),
               std::nullopt};
}

// Two purchases of VAS drawn on by sales in two years, an open crypto holding, and a symbol
// sold out entirely: each reader sees only what it should.
TEST(TaxDb, ReadersGiveTheRebuildsRowsInTheirOrder) {
    Ledger l;
    l.broker = "mybroker";
    l.currency = "AUD";
    l.txns = {trade("VAS", "2023-01-10", "BUY", 10, 90), trade("VAS", "2023-03-01", "BUY", 10, 100),
              trade("BTC", "2023-02-01", "BUY", 2, 30000, "CRYPTO"), trade("CBA", "2023-02-01", "BUY", 5, 100),
              trade("CBA", "2023-05-01", "SELL", 5, 110), trade("VAS", "2024-02-01", "SELL", 15, 95)};
    fs::path file = fs::path(std::getenv("BRELVIK_ROOT")) / "taxdb.sqlite";
    accountdb::build(file, l);
    sqlite::Connection db = taxengine::open_db(file);

    // CBA is sold out and absent; the older VAS parcel is used up, leaving 5 of the newer one at
    // 100.
    std::vector<OpenParcel> open = open_parcels(db);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].symbol, "BTC");
    EXPECT_EQ(open[1].symbol, "VAS");
    EXPECT_EQ(open[1].acquired_date, "2023-03-01");
    EXPECT_DOUBLE_EQ(open[1].quantity_left, 5.0);
    EXPECT_DOUBLE_EQ(open[1].cost_base_per_unit, 100.0);
    EXPECT_EQ(count_open_parcels(db), 2);

    std::vector<Disposal> sold = disposals(db);
    ASSERT_EQ(sold.size(), 3u);
    // CBA sold on 2023-05-01, in FY2023: 5 × (110 − 100) = 50.
    EXPECT_EQ(sold[0].financial_year, "FY2023");
    EXPECT_EQ(sold[0].symbol, "CBA");
    EXPECT_DOUBLE_EQ(sold[0].gross_gain, 50.0);
    // FIFO: the older VAS parcel first, held past twelve months, then part of the newer one.
    EXPECT_EQ(sold[1].financial_year, "FY2024");
    EXPECT_EQ(sold[1].acquired_date, "2023-01-10");
    EXPECT_DOUBLE_EQ(sold[1].quantity, 10.0);
    // 2023-01-10 to 2024-02-01 is 365 days to 2024-01-10 plus 22, so 387.
    EXPECT_EQ(sold[1].days_held, 387);
    EXPECT_TRUE(sold[1].discount_eligible);
    EXPECT_EQ(sold[2].acquired_date, "2023-03-01");
    // The remaining 5 units come from the 2023-03-01 parcel, held under twelve months.
    EXPECT_FALSE(sold[2].discount_eligible);
    EXPECT_EQ(sold[2].method, "FIFO");

    std::vector<Holding> held = holdings(db);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].symbol, "BTC");
    // BTC costs 2 × 30,000 = 60,000; VAS keeps only the 5 units left at 100, so 500.
    EXPECT_DOUBLE_EQ(held[0].cost_base, 60000.0);
    EXPECT_EQ(held[0].asset_class, "CRYPTO");
    EXPECT_EQ(held[1].symbol, "VAS");
    EXPECT_DOUBLE_EQ(held[1].cost_base, 500.0);
    EXPECT_NE(held[1].asset_class, "CRYPTO");
}

}  // namespace
}  // namespace brelvik::taxdb
