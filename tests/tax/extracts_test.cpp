#include "tax/extracts.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "tax/accountdb.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::extracts {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using sqlite::Connection;

fs::path root() { return fs::path(std::getenv("BRELVIK_ROOT")); }

Ledger aud_buys(std::vector<std::pair<std::string, double>> cost_by_symbol, const std::string& day) {
    Ledger l;
    l.broker = "mybroker";
    l.currency = "AUD";
    for (auto& [symbol, cost] : cost_by_symbol)
        l.txns.push_back(Txn{symbol, day, "BUY", 4, cost / 4, 0, "AUD", 1.0, "SHARES", std::nullopt});
    return l;
}

TEST(TaxExtracts, CsvGuardsTextAndSaysWhenEmpty) {
    Connection empty = Connection::memory();
    taxengine::create_schema(empty);
    auto [disposals, parcels] = export_csv(empty, root() / "csv-empty");
    EXPECT_EQ(read_file(disposals), "\xEF\xBB\xBFno rows\n");
    EXPECT_EQ(read_file(parcels), "\xEF\xBB\xBFno rows\n");

    Ledger l = aud_buys({{"=HYPERLINK(\"x\")", 40}, {"@SUM", 8}}, "2023-01-10");
    l.txns.push_back(Txn{"=HYPERLINK(\"x\")", "2024-03-01", "SELL", 2, 8, 0, "AUD", 1.0, "SHARES", std::nullopt});
    fs::path file = root() / "csv.sqlite";
    accountdb::build(file, l);
    Connection db = taxengine::open_db(file);
    auto written = export_csv(db, root() / "csv");
    std::string sold = read_file(written.first);
    EXPECT_THAT(sold, HasSubstr("\xEF\xBB\xBFsymbol,disposal_date,acquired_date,quantity,proceeds,cost_base,gross_gain,"
                                "days_held,discount_eligible,financial_year\n"));
    // A loss stays a number; the symbol cannot become a formula.
    EXPECT_THAT(sold, HasSubstr("\"'=HYPERLINK(\"\"x\"\")\",2024-03-01,2023-01-10,2,16,20,-4,416,no,FY2024\n"));
    std::string held = read_file(written.second);
    EXPECT_THAT(held, HasSubstr("'@SUM,2023-01-10,4,2,8\n"));
    EXPECT_THAT(held, HasSubstr("\"'=HYPERLINK(\"\"x\"\")\",2023-01-10,2,10,20\n"));
}

}  // namespace
}  // namespace brelvik::extracts
