#include "account/tabular.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"

namespace brelvik::tabular {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

Table text_table(const std::string& csv) { return tables::parse_delimited(csv, "test.csv"); }

struct SampleCase {
    std::string profile;
    double score;
    std::map<std::string, std::string> proposed;  // the fields checked, not every one
    // The two imported trades.
    std::string buy_date, sell_date;
    double buy_qty, buy_price, buy_fee, sell_qty, sell_price;
    std::string currency;
};

TEST(TabularSamples, RecognisedProposedAndImported) {
    const std::vector<SampleCase> cases = {
        {"commsec", 1.0,
         {{"date", "Date"}, {"side", "Type"}, {"symbol", "Code"}, {"quantity", "Quantity"}, {"price", "Unit Price"},
          {"fee", "Brokerage"}, {"total", "Net Amount"}},
         "2024-03-12", "2024-07-04", 100, 110.5, 19.95, 40, 124.2, "AUD"},
        {"ibkr", 1.0,
         {{"date", "DateTime"}, {"side", "Buy/Sell"}, {"currency", "CurrencyPrimary"}, {"fee", "IBCommission"},
          {"total", "NetCash"}},
         "2024-03-12", "2024-08-05", 25, 172.5, 1.0, 10, 208.1, "USD"},
        {"schwab", 1.0, {{"side", "Action"}, {"fee", "Fees & Comm"}, {"total", "Amount"}},
         "2024-03-12", "2024-08-05", 25, 172.5, 1.0, 10, 208.1, "AUD"},
        {"robinhood", 1.0, {{"date", "Activity Date"}, {"side", "Trans Code"}, {"symbol", "Instrument"}},
         "2024-03-12", "2024-08-05", 25, 172.5, 0.0, 10, 208.1, "AUD"},
        // Its sample has no stamp duty column: seven of eight hinted fields.
        {"trading212", 0.88, {{"date", "Time"}, {"quantity", "No. of shares"}, {"price", "Price / share"}},
         "2024-02-01", "2024-11-20", 12.5, 78.42, 0.0, 5, 91.1, "GBP"},
        {"freetrade", 1.0,
         {{"side", "buySell"}, {"price", "pricePerShareInAccountCurrency"}, {"currency", "accountCurrency"},
          {"fee", "stampDuty"}},
         "2024-02-01", "2024-11-20", 12.5, 78.42, 0.0, 5, 91.1, "GBP"},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.profile);
        const Profile* p = PROFILE_BY_KEY(c.profile);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->testable());
        Table t = p->sample_table();
        auto [found, score] = sniff_profile(t);
        ASSERT_EQ(found, p);
        EXPECT_DOUBLE_EQ(score, c.score);
        Mapping m = propose(t);
        EXPECT_EQ(m.profile, c.profile);
        EXPECT_TRUE(m.confident);
        for (const auto& [key, heading] : c.proposed) EXPECT_EQ(m.columns[key], heading) << key;

        Result r = to_ledger(t, m);
        EXPECT_EQ(r.rows, 2);
        EXPECT_TRUE(r.skipped.empty());
        ASSERT_EQ(r.ledger.txns.size(), 2u);
        const Txn& buy = r.ledger.txns[0];
        const Txn& sell = r.ledger.txns[1];
        EXPECT_EQ(buy.txn_type, "BUY");
        EXPECT_EQ(buy.trade_date, c.buy_date);
        EXPECT_DOUBLE_EQ(buy.quantity, c.buy_qty);
        EXPECT_DOUBLE_EQ(buy.price, c.buy_price);
        EXPECT_DOUBLE_EQ(buy.brokerage, c.buy_fee);
        EXPECT_EQ(buy.trade_currency, c.currency);
        EXPECT_EQ(sell.txn_type, "SELL");
        EXPECT_EQ(sell.trade_date, c.sell_date);
        EXPECT_DOUBLE_EQ(sell.quantity, c.sell_qty);
        EXPECT_DOUBLE_EQ(sell.price, c.sell_price);
        // Brokerage becomes fee rows that the equity curve must not count a second time.
        std::size_t fees = c.buy_fee > 0 ? 2 : 0;
        ASSERT_EQ(r.ledger.cash.size(), fees);
        for (const Cash& fee : r.ledger.cash) {
            EXPECT_EQ(fee.category, "Brokerage");
            EXPECT_DOUBLE_EQ(fee.amount, -c.buy_fee);
            EXPECT_FALSE(fee.affects_equity);
        }
    }
}

TEST(TabularSamples, IbkrSaleSignIsTheSideAndFreetradeNeedsItsProfile) {
    const Profile* ibkr = PROFILE_BY_KEY("ibkr");
    Mapping m = propose(ibkr->sample_table());
    m.columns.erase("side");
    EXPECT_TRUE(m.ready());  // the sign carries the side

    // Under hints that are not its own, "type" claims the side column and ORDER cannot be classified.
    Table free = PROFILE_BY_KEY("freetrade")->sample_table();
    Mapping plain = propose(free, PROFILE_BY_KEY("commsec"));
    EXPECT_EQ(plain.columns["side"], "type");
    Result r = to_ledger(free, plain);
    EXPECT_TRUE(r.ledger.txns.empty());
    EXPECT_EQ(r.unclassified["ORDER"], 2);
}

TEST(TabularPropose, UnknownHeadingsBySynonyms) {
    Table t = text_table("Date,Side,Ticker,Qty,Price\n2024-01-10,Buy,VAS,100,90\n");
    auto [profile, score] = sniff_profile(t);
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(score, 0.0);
    Mapping m = propose(t);
    EXPECT_TRUE(m.confident);
    EXPECT_EQ(m.columns["symbol"], "Ticker");
    EXPECT_EQ(m.columns["quantity"], "Qty");
    EXPECT_TRUE(m.profile.empty());
}

TEST(TabularImport, RowKindsAndSkipReasons) {
    Table t = text_table(
        "Date,Side,Symbol,Qty,Price,Total\n"
        "10/01/2024,Dividend Reinvestment,Vanguard Australian Shares (vas),5,91,\n"
        "11/01/2024,Deposit,,,,5000\n"
        "12/01/2024,Custody fee,,,,12\n"
        "13/01/2024,Stock split,VAS,,,\n"
        "not a date,Buy,VAS,1,1,\n"
        "14/01/2024,Buy,,1,1,\n"
        "15/01/2024,Buy,VAS,0,1,\n"
        "12 Mar 2024,Buy,VAS,\"1,000\",(2),\n");
    Mapping m = propose(t);
    Result r = to_ledger(t, m);
    EXPECT_EQ(r.rows, 8);
    EXPECT_EQ(r.imported, 3);
    ASSERT_EQ(r.ledger.txns.size(), 1u);
    EXPECT_EQ(r.ledger.txns[0].txn_type, "DRP");
    EXPECT_EQ(r.ledger.txns[0].symbol, "VAS");
    ASSERT_EQ(r.ledger.cash.size(), 2u);
    EXPECT_EQ(r.ledger.cash[0].kind, "DEPOSIT");
    EXPECT_DOUBLE_EQ(r.ledger.cash[0].amount, 5000);
    EXPECT_EQ(r.ledger.cash[1].kind, "FEE");
    EXPECT_DOUBLE_EQ(r.ledger.cash[1].amount, -12);
    EXPECT_TRUE(r.ledger.cash[1].affects_equity);  // a real charge, not brokerage inside a trade
    EXPECT_TRUE(r.ledger.supplied.count("cash"));
    EXPECT_EQ(r.unclassified["Stock split"], 1);
    std::vector<std::pair<int, std::string>> want = {{5, "could not tell what 'Stock split' means"},
                                                     {6, "no usable date in 'Date'"},
                                                     {7, "no symbol"},
                                                     {8, "quantity 0.0 price 1.0"},
                                                     {9, "quantity 1000.0 price -2.0"}};
    EXPECT_EQ(r.skipped, want);
}

TEST(TabularImport, UnreadableNumbersSkipTheirRowAndEmptyCellsKeepTheirMeaning) {
    Table t = text_table(
        "Date,Side,Symbol,Qty,Price,Brokerage,Total\n"
        "10/01/2024,Buy,VAS,\"1,000\",$90.50,,\n"      // no brokerage: none charged
        "11/01/2024,Buy,VAS,ten,90.50,9.95,\n"
        "12/01/2024,Sell,VAS,10,n/a,9.95,\n"
        "13/01/2024,Sell,VAS,10,91.00,9.95 each,\n"
        "14/01/2024,Deposit,,,,,\"5,000.00 AUD\"\n"
        "15/01/2024,Withdrawal,,,250,,\n"             // no total: the price column holds the amount
        "16/01/2024,Interest,,,,,TBA\n"
        "17/01/2024,Fee,,,n/a,\n");
    Mapping m;
    m.columns = {{"date", "Date"},   {"side", "Side"},      {"symbol", "Symbol"}, {"quantity", "Qty"},
                 {"price", "Price"}, {"fee", "Brokerage"}, {"total", "Total"}};
    Result r = to_ledger(t, m);
    std::vector<std::pair<int, std::string>> want = {{3, "quantity unreadable"},
                                                     {4, "price unreadable"},
                                                     {5, "brokerage unreadable"},
                                                     {8, "amount unreadable"},
                                                     {9, "amount unreadable"}};
    EXPECT_EQ(r.skipped, want);
    EXPECT_EQ(r.imported, 3);
    ASSERT_EQ(r.ledger.txns.size(), 1u);
    EXPECT_DOUBLE_EQ(r.ledger.txns[0].quantity, 1000);
    EXPECT_DOUBLE_EQ(r.ledger.txns[0].price, 90.5);
    EXPECT_DOUBLE_EQ(r.ledger.txns[0].brokerage, 0);
    ASSERT_EQ(r.ledger.cash.size(), 2u);
    EXPECT_DOUBLE_EQ(r.ledger.cash[0].amount, 5000);
    EXPECT_DOUBLE_EQ(r.ledger.cash[1].amount, -250);
}

TEST(TabularImport, RefusesAnUnreadyMapping) {
    Table t = text_table("Date,Side,Qty\n2024-01-10,Buy,1\n");
    Mapping m = propose(t);
    EXPECT_FALSE(m.confident);
    try {
        to_ledger(t, m);
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "cannot import without Symbol, Price per unit \u2014 map those columns first");
    }
}

TEST(TabularCells, NumbersDatesAndWords) {
    struct N {
        const char* text;
        std::optional<double> want;
    };
    for (const N& n : std::vector<N>{{"$172.50", 172.5}, {"-$4313.50", -4313.5}, {"($4312.50)", -4312.5},
                                     {"1,234.5 AUD", 1234.5}, {"", std::nullopt}, {"-", std::nullopt},
                                     {".", std::nullopt}, {"1.2.3", std::nullopt}, {"--5", std::nullopt},
                                     {"n/a", std::nullopt}})
        EXPECT_EQ(read_number(n.text), n.want) << n.text;

    EXPECT_EQ(read_date("03/12/2024", false), "2024-03-12");
    EXPECT_EQ(read_date("03/12/2024", true), "2024-12-03");
    EXPECT_EQ(read_date("2024-02-01T09:15:00.000Z", true), "2024-02-01");
    EXPECT_EQ(read_date("2024-03-12;10:31:00", false), "2024-03-12");
    EXPECT_EQ(read_date("12 Mar 2024", false), "2024-03-12");
    EXPECT_EQ(read_date("12/03/2024 10:31", true), "2024-03-12");
    EXPECT_EQ(read_date("20240312", true), std::nullopt);
    EXPECT_EQ(read_date("31/02/2024", true), std::nullopt);

    EXPECT_EQ(classify("Dividend Reinvestment", 5, false), "DRP");
    EXPECT_EQ(classify("S", 40, false), "SELL");
    EXPECT_EQ(classify("Market buy", 1, false), "BUY");
    EXPECT_EQ(classify("Bank transfer", 0, false), "DEPOSIT");
    EXPECT_EQ(classify("Transfer in", 0, false), "DEPOSIT");
    EXPECT_EQ(classify("Transfer In", 100, false), "TRANSFER_IN");
    EXPECT_EQ(classify("Shares transferred out", 100, false), "TRANSFER_OUT");
    EXPECT_EQ(classify("", -3, true), "SELL");
    EXPECT_EQ(classify("", 3, true), "BUY");
    EXPECT_EQ(classify("", 3, false), "");
    EXPECT_EQ(classify("CDIV", 0, false), "");

    EXPECT_EQ(_norm("  Price / share "), "price   share");
    EXPECT_EQ(_squash("pricePerShareInAccountCurrency"), "pricepershareinaccountcurrency");
}

TEST(TabularProfiles, AMalformedFileIsNamedWithItsProblem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"key": "x",}])", "parse error"},
        {R"({"key": "x"})", "must hold a list of profiles"},
        {R"([{"key": "x", "name": "X"}])", "profile 'x' needs a 'key', a 'name' and a 'region'"},
        {R"([{"key": "x", "name": "X", "region": "Mars"}])", "'region' must be one of Australia, United States"},
        {R"([{"key": "x", "name": "X", "region": "Canada", "dayfirst": "no"}])", "'dayfirst' must be true or false"},
        {R"([{"key": "x", "name": "X", "region": "Canada", "sell_is_negativ": true}])",
         "'sell_is_negativ' is not a profile's key"},
        {R"([{"key": "x", "name": "X", "region": "Canada", "columns": {"ticker": ["code"]}}])",
         "'columns' names 'ticker', which is no import field"},
        {R"([{"key": "x", "name": "X", "region": "Canada", "sample_columns": ["A", "B"], "sample": [["1"]]}])",
         "'sample' must be rows as wide as 'sample_columns'"},
        {R"([{"key": "x", "name": "X", "region": "Canada"}, {"key": "x", "name": "Y", "region": "Canada"}])",
         "profile 'x' appears twice"},
    };
    for (const auto& [text, problem] : cases) {
        SCOPED_TRACE(text);
        try {
            _parse_profiles(text);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr("app/account/profiles.json"));
            EXPECT_THAT(e.what(), HasSubstr(problem));
        }
    }
    // The same reading of a well-formed profile fills every member, defaults for the rest.
    auto read = _parse_profiles(
        R"([{"key": "x", "name": "X", "region": "Canada", "dayfirst": false, "price_divisor": 100,)"
        R"( "columns": {"price": ["px", "price"]}}])");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read[0].dayfirst);
    EXPECT_FALSE(read[0].sell_is_negative);
    EXPECT_EQ(read[0].price_divisor, 100);
    EXPECT_EQ(read[0].confidence, "guessed");
    ASSERT_EQ(read[0].columns.size(), 1u);
    EXPECT_EQ(read[0].columns[0].second, (std::vector<std::string>{"px", "price"}));
}

TEST(TabularRead, FileInNoEncodingIsNamed) {
    fs::path dir = fs::path(std::getenv("BRELVIK_ROOT")) / "tabular";
    fs::create_directories(dir);
    fs::path bad = dir / "binary.csv";
    std::ofstream(bad, std::ios::binary) << std::string("a,b\n\0\0\x01,2\n", 10);
    try {
        read_table(bad);
        FAIL();
    } catch (const UnreadableTable& e) {
        EXPECT_THAT(e.what(), HasSubstr("binary.csv"));
    }
}

TEST(TabularDescribe, ColumnsForTheConfirmationScreen) {
    Table t = text_table("Date,Code,Quantity\n12/03/2024,CBA,100\n04/07/2024,CBA,40\n05/07/2024,CBA,1\n06/07/2024,WBC,2\n");
    auto cols = describe(t);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_TRUE(cols[0].dateish);
    EXPECT_FALSE(cols[0].numeric);
    EXPECT_EQ(cols[1].sample, (std::vector<std::string>{"CBA", "CBA", "CBA"}));
    EXPECT_TRUE(cols[2].numeric);
    EXPECT_FALSE(cols[2].dateish);

    auto regions = profiles_by_region();
    ASSERT_EQ(regions["United States"].size(), 3u);
    EXPECT_EQ(regions["United States"][0]->key, "schwab");
}

}  // namespace
}  // namespace brelvik::tabular
