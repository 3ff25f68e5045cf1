/*
 * Tests the tabular import from start to finish. Text or a file becomes a Table through
 * parse_delimited or read_table, and sniff_profile matches it against the platform profiles.
 * propose then builds a Mapping from import fields to headings, and to_ledger turns rows into Txn
 * and Cash entries, plus skip reasons, counts of what was left out, and problems. Other tests
 * check the cell readers, the profiles-file parser, describe and the convention detection on their
 * own. The file tests need the BRELVIK_ROOT environment variable set, and the export test reads
 * the directory named by BRELVIK_EXPORTS.
 */
#include "account/tabular.hpp"
#include "account/tabular_words.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace brelvik::tabular {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Parses CSV text held in memory, so the tests need no file on disk; "test.csv" is given as the
// file name.
Table text_table(const std::string& csv) { return tables::parse_delimited(csv, "test.csv"); }

// Holds one platform's expectations for its built-in sample table: how well it sniffs, which
// headings propose picks, and the buy followed by the sell that it imports.
struct SampleCase {
    std::string profile;
    double score;
    std::map<std::string, std::string> proposed;  // the fields checked, not every one
    // The two imported trades.
    std::string buy_date, sell_date;
    // buy_fee also sets the fee rows that are expected: when it is zero there should be none,
    // otherwise one per trade.
    double buy_qty, buy_price, buy_fee, sell_qty, sell_price;
    std::string currency;
};

// For every profile, the profile's own sample must sniff back to the same profile, give a
// confident mapping named after it, and import exactly two rows with nothing skipped.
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
        // An ASSERT inside this loop returns from the whole test, so an unknown key also stops
        // every case after it.
        const Profile* p = PROFILE_BY_KEY(c.profile);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->testable());
        Table t = p->sample_table();
        // The profile is compared by pointer, so sniffing must return the same registry entry that
        // PROFILE_BY_KEY gives.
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
        // Asserted before indexing, so a short result cannot read [0] or [1] out of range.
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
        // Every fee row is checked against -buy_fee, so each sample must charge its sale the same
        // brokerage as its purchase; for example, commsec's 19.95 gives two rows of -19.95.
        ASSERT_EQ(r.ledger.cash.size(), fees);
        for (const Cash& fee : r.ledger.cash) {
            EXPECT_EQ(fee.category, "Brokerage");
            EXPECT_DOUBLE_EQ(fee.amount, -c.buy_fee);
            EXPECT_FALSE(fee.affects_equity);
        }
    }
}

// Checks that IBKR stays importable when its side column is removed, and that Freetrade's order
// codes need Freetrade's own hints.
TEST(TabularSamples, IbkrSaleSignIsTheSideAndFreetradeNeedsItsProfile) {
    const Profile* ibkr = PROFILE_BY_KEY("ibkr");
    Mapping m = propose(ibkr->sample_table());
    m.columns.erase("side");
    EXPECT_TRUE(m.ready());  // the sign carries the side

    // Under hints that are not its own, "type" claims the side column and ORDER cannot be classified.
    Table free = PROFILE_BY_KEY("freetrade")->sample_table();
    // The second argument forces commsec's hints onto Freetrade's sample. The lower-case "type"
    // heading is expected to win the side field.
    Mapping plain = propose(free, PROFILE_BY_KEY("commsec"));
    EXPECT_EQ(plain.columns["side"], "type");
    Result r = to_ledger(free, plain);
    EXPECT_TRUE(r.ledger.txns.empty());
    // Unclassified rows are counted by their raw side text; both of the sample's ORDER rows land
    // here and no transaction is made.
    EXPECT_EQ(r.unclassified["ORDER"], 2);
}

// With no profile matching (null pointer, score 0.0), headings are still mapped through synonyms,
// and the mapping can be confident while its profile name stays empty.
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
    // The symbol comes from the parenthesised "(vas)" at the end of the name, upper-cased.
    EXPECT_EQ(r.ledger.txns[0].symbol, "VAS");
    ASSERT_EQ(r.ledger.cash.size(), 2u);
    EXPECT_EQ(r.ledger.cash[0].kind, "DEPOSIT");
    EXPECT_DOUBLE_EQ(r.ledger.cash[0].amount, 5000);
    EXPECT_EQ(r.ledger.cash[1].kind, "FEE");
    EXPECT_DOUBLE_EQ(r.ledger.cash[1].amount, -12);
    // A standalone fee row's positive 12 is stored as -12, and it does count toward equity.
    EXPECT_TRUE(r.ledger.cash[1].affects_equity);  // a real charge, not brokerage inside a trade
    EXPECT_TRUE(r.ledger.supplied.count("cash"));
    EXPECT_EQ(r.unclassified["Stock split"], 1);
    // The last row shows "1,000" read as 1000 and "(2)" read as -2. The negative price then skips
    // the row; the numbers in the reason are printed with one decimal.
    std::vector<std::pair<int, std::string>> want = {{5, "could not tell what 'Stock split' means"},
                                                     {6, "no usable date in 'Date'"},
                                                     {7, "no symbol"},
                                                     {8, "quantity 0.0 price 1.0"},
                                                     {9, "quantity 1000.0 price -2.0"}};
    EXPECT_EQ(r.skipped, want);
}

// Uses a hand-built Mapping, so only the cell readers decide. Rows 3, 4, 5, 8 and 9 fail on one
// unreadable cell each. Rows 2, 6 and 7 import: 3 rows.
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

// propose finds no symbol or price here, so the mapping is not confident, and to_ledger must throw
// instead of importing partly.
TEST(TabularImport, RefusesAnUnreadyMapping) {
    Table t = text_table("Date,Side,Qty\n2024-01-10,Buy,1\n");
    Mapping m = propose(t);
    EXPECT_FALSE(m.confident);
    try {
        to_ledger(t, m);
        // This line is reached only when to_ledger returns normally.
        FAIL();
    } catch (const ValueError& e) {
        // The missing fields are named by their display labels, in this order, joined by a comma.
        EXPECT_STREQ(e.what(), "cannot import without Symbol, Price per unit \u2014 map those columns first");
    }
}

TEST(TabularCells, NumbersDatesAndWords) {
    struct N {
        const char* text;
        std::optional<double> want;
    };
    // A currency sign, a minus before the sign, parentheses for a negative, thousands commas and a
    // trailing currency code are all accepted. Empty text, a lone sign or point, two points, a
    // double minus and words give nullopt.
    for (const N& n : std::vector<N>{{"$172.50", 172.5}, {"-$4313.50", -4313.5}, {"($4312.50)", -4312.5},
                                     {"1,234.5 AUD", 1234.5}, {"", std::nullopt}, {"-", std::nullopt},
                                     {".", std::nullopt}, {"1.2.3", std::nullopt}, {"--5", std::nullopt},
                                     {"n/a", std::nullopt}})
        EXPECT_EQ(read_number(n.text), n.want) << n.text;

    // The second argument chooses day first, so 03/12/2024 is 12 March when false and 3 December
    // when true.
    EXPECT_EQ(read_date("03/12/2024", false), "2024-03-12");
    EXPECT_EQ(read_date("03/12/2024", true), "2024-12-03");
    // Any time part after "T", ";" or a space is dropped, as these lines show; ISO and named-month
    // dates read the same whichever way the flag is set.
    EXPECT_EQ(read_date("2024-02-01T09:15:00.000Z", true), "2024-02-01");
    EXPECT_EQ(read_date("2024-03-12;10:31:00", false), "2024-03-12");
    EXPECT_EQ(read_date("12 Mar 2024", false), "2024-03-12");
    EXPECT_EQ(read_date("12/03/2024 10:31", true), "2024-03-12");
    EXPECT_EQ(read_date("20240312", true), "2024-03-12");
    EXPECT_EQ(read_date("20240312;153000", false), "2024-03-12");
    // Eight-digit compact dates are checked: month 13, a ninth digit, and 31 February in the slash
    // form below are all rejected.
    EXPECT_EQ(read_date("20241312", true), std::nullopt);
    EXPECT_EQ(read_date("202403121", true), std::nullopt);
    EXPECT_EQ(read_date("31/02/2024", true), std::nullopt);

    // The third argument lets the sign of the units pick the side when the text says nothing.
    // Without it, blank text classifies as "".
    EXPECT_EQ(classify("Dividend Reinvestment", 5, false), "DRP");
    EXPECT_EQ(classify("S", 40, false), "SELL");
    EXPECT_EQ(classify("Market buy", 1, false), "BUY");
    // The same "Transfer in" text is a cash DEPOSIT with zero units but TRANSFER_IN with 100
    // units, so the units decide between cash and shares.
    EXPECT_EQ(classify("Bank transfer", 0, false), "DEPOSIT");
    EXPECT_EQ(classify("Transfer in", 0, false), "DEPOSIT");
    EXPECT_EQ(classify("Transfer In", 100, false), "TRANSFER_IN");
    EXPECT_EQ(classify("Shares transferred out", 100, false), "TRANSFER_OUT");
    EXPECT_EQ(classify("", -3, true), "SELL");
    EXPECT_EQ(classify("", 3, true), "BUY");
    EXPECT_EQ(classify("", 3, false), "");
    EXPECT_EQ(classify("CDIV", 0, false), "");

    // Leading and trailing spaces are trimmed and the text is lower-cased. The " / " becomes three
    // spaces between the two words, so inner spacing is not collapsed.
    EXPECT_EQ(_norm("  Price / share "), "price   share");
    EXPECT_EQ(_squash("pricePerShareInAccountCurrency"), "pricepershareinaccountcurrency");
}

// Each malformed profiles text must be refused with a ValueError naming both the profiles file and
// the specific problem. The cases cover bad JSON, a non-list top level, a missing region, an
// unknown region, a non-boolean flag, a misspelled member, an unknown column field, a ragged
// sample and a duplicate key.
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
            // ADD_FAILURE rather than FAIL, so one accepted case does not stop the cases after it.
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
    // Columns read as a list of (field, headings) pairs, keeping the synonyms in the order
    // written. Members left out, such as sell_is_negative and confidence, take defaults.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read[0].dayfirst);
    EXPECT_FALSE(read[0].sell_is_negative);
    EXPECT_EQ(read[0].price_divisor, 100);
    EXPECT_EQ(read[0].confidence, "guessed");
    ASSERT_EQ(read[0].columns.size(), 1u);
    EXPECT_EQ(read[0].columns[0].second, (std::vector<std::string>{"px", "price"}));
}

// A file whose bytes decode in no text encoding must raise UnreadableTable, and the message must
// contain the file's name.
TEST(TabularRead, FileInNoEncodingIsNamed) {
    fs::path dir = fs::path(std::getenv("BRELVIK_ROOT")) / "tabular";
    fs::create_directories(dir);
    fs::path bad = dir / "binary.csv";
    // The length 10 is passed because the literal holds NUL bytes, which would otherwise end the
    // string early. The temporary stream closes at the end of the statement, before the read.
    std::ofstream(bad, std::ios::binary) << std::string("a,b\n\0\0\x01,2\n", 10);
    try {
        read_table(bad);
        FAIL();
    } catch (const UnreadableTable& e) {
        EXPECT_THAT(e.what(), HasSubstr("binary.csv"));
    }
}

// describe flags each column as date-like or numeric and keeps a sample of its first three values,
// even when they repeat, as the four-row Code column shows.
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
    // United States lists seven profiles with schwab first. The loop below shows that regions
    // iterate in listing order, not alphabetically.
    ASSERT_EQ(regions["United States"].size(), 7u);
    EXPECT_EQ(regions["United States"][0]->key, "schwab");
    // Regions come in the listing's order, the tax jurisdictions first.
    std::vector<std::string> order;
    for (const auto& [region, list] : regions) order.push_back(region);
    EXPECT_EQ(order, (std::vector<std::string>{"Australia", "United States", "Canada", "United Kingdom", "New Zealand",
                                               "Europe"}));
}

// ---- Real exports, one small file per platform ----

// A transaction as the expectation files write it: type|date|symbol|units|price|fee|currency
// (|CRYPTO), or type|date|symbol|ratio R for a split.
std::string line_of(const Txn& t) {
    // Rounds to six places and prints the shortest form, so 92.15 appears without trailing zeros
    // and tiny floating-point remainders disappear.
    auto num = [](double x) { return fmt::format("{}", round_to(x, 6)); };
    if (t.ratio) return fmt::format("{}|{}|{}|ratio {}", t.txn_type, t.trade_date, t.symbol, num(*t.ratio));
    std::string out = fmt::format("{}|{}|{}|{}|{}|{}|{}", t.txn_type, t.trade_date, t.symbol, num(t.quantity),
                                  num(t.price), num(t.brokerage), t.trade_currency);
    // SHARES is the stream when none is written; any other stream, such as CRYPTO, is added as a
    // final field.
    return t.stream == "SHARES" ? out : out + "|" + t.stream;
}

// Every platform's sample file (tests/account/exports/<profile>.csv) is recognised as that
// platform and imports exactly what its <profile>.expected says, every row accounted for. A
// sample of a platform with no hints says "profile none" (or names the hints it meets) and is
// read from its headings and values alone.
TEST(TabularExports, EachPlatformsSampleImportsAsExpected) {
    // Walks every .csv file in the exports directory and reads the matching .expected lines. Each
    // line is a word, a space and a value; lines with no space are ignored.
    const fs::path dir = BRELVIK_EXPORTS;
    std::set<std::string> sampled;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".csv") continue;
        std::string key = entry.path().stem().string();
        SCOPED_TRACE(key);
        sampled.insert(key);
        std::ifstream expected_file(fs::path(entry.path()).replace_extension(".expected"));
        ASSERT_TRUE(expected_file) << "no .expected beside it";
        // The currency defaults to AUD and the expected profile to the file's own stem, unless the
        // expectations say otherwise.
        std::string currency = "AUD", expected_profile = key;
        std::vector<std::string> txns, cash, skipped, problems;
        for (std::string line; std::getline(expected_file, line);) {
            auto space = line.find(' ');
            if (space == std::string::npos) continue;
            std::string what = line.substr(0, space), rest = line.substr(space + 1);
            if (what == "currency") currency = rest;
            else if (what == "profile") expected_profile = rest;
            else if (what == "txn") txns.push_back(rest);
            else if (what == "cash") cash.push_back(rest);
            else if (what == "skip") skipped.push_back(rest);
            else if (what == "problem") problems.push_back(rest);
        }

        Table t = read_table(entry.path());
        auto [profile, score] = sniff_profile(t);
        if (expected_profile == "none") {
            // The streamed key is evaluated only when the check fails, which is only when profile
            // is not null.
            EXPECT_EQ(profile, nullptr) << profile->key;
        } else {
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(profile->key, expected_profile) << "score " << score;
        }
        Mapping m = propose(t);
        EXPECT_TRUE(m.confident) << "missing " << join(m.missing(), ", ");
        // The currency from the expectations file is passed to to_ledger for this sample.
        Result r = to_ledger(t, m, "imported", currency);

        std::vector<std::string> got_txns, got_cash, got_skipped;
        for (const Txn& x : r.ledger.txns) got_txns.push_back(line_of(x));
        // Brokerage fee rows are left out because they come from the trades already compared;
        // every other cash row must match in order.
        for (const Cash& c : r.ledger.cash)
            if (c.category != "Brokerage")
                got_cash.push_back(fmt::format("{}|{}|{}|{}", c.kind, c.date, c.symbol, round_to(c.amount, 6)));
        for (const auto& [row, why] : r.skipped) got_skipped.push_back(fmt::format("{}|{}", row, why));
        // Transactions are compared after sorting, so their order does not matter; cash rows and
        // skip reasons must match in order.
        std::sort(txns.begin(), txns.end());
        std::sort(got_txns.begin(), got_txns.end());
        EXPECT_EQ(got_txns, txns);
        EXPECT_EQ(got_cash, cash);
        EXPECT_EQ(got_skipped, skipped);
        ASSERT_EQ(r.problems.size(), problems.size()) << join(r.problems, "\n");
        // Each expected problem only needs to appear as a substring of the problem at the same
        // position.
        for (std::size_t i = 0; i < problems.size(); ++i) EXPECT_THAT(r.problems[i], HasSubstr(problems[i]));
        // Every row is imported or left out with a reason; none disappears.
        int left_out = 0;
        for (const auto& [why, n] : r.left_out) left_out += n;
        EXPECT_EQ(left_out, static_cast<int>(r.skipped.size()));
        // Checks that the left-out counts, summed over reasons, equal the number of skip reasons,
        // and that imported plus left out equals the row count.
        EXPECT_EQ(r.imported + left_out, r.rows);
    }
    // Every profile with column hints must have a sample export; profiles without hints are
    // exempt.
    for (const Profile& p : PROFILES())
        if (!p.columns.empty()) {
            EXPECT_TRUE(sampled.count(p.key)) << p.key << " has no sample export";
        }
}

// ---- What the file's own values say ----

TEST(TabularConventions, DecimalCommaAndDayFirstAreReadFromTheValues) {
    // No platform: nothing but the values can say 1.234,56 is a thousand and 19-12-2022 is December.
    Table t = text_table(
        "Datum;Omschrijving;Symbool;Aantal;Koers;Kosten;Bedrag\n"
        "05-12-2022;Koop;ASML;2;\"612,40\";\"2,00\";\"-1.226,80\"\n"
        "19-12-2022;Verkoop;ASML;1;\"640,00\";\"2,00\";\"638,00\"\n");
    // With semicolons, Dutch headings and no profile, the values alone must show a comma decimal
    // ("612,40") and day first (day 19 cannot be a month).
    Mapping m = propose(t);
    EXPECT_TRUE(m.profile.empty());
    EXPECT_TRUE(m.confident);
    EXPECT_EQ(m.columns["side"], "Omschrijving");
    EXPECT_EQ(m.columns["fee"], "Kosten");
    EXPECT_EQ(m.decimal, ',');
    EXPECT_TRUE(m.dayfirst);
    // date_example is the value that settled the date order, here the one with day 19.
    Conventions seen = read_conventions(t, m);
    EXPECT_EQ(seen.date_example, "19-12-2022");
    Result r = to_ledger(t, m, "imported", "EUR");
    ASSERT_EQ(r.ledger.txns.size(), 2u);
    EXPECT_EQ(r.ledger.txns[0].trade_date, "2022-12-05");
    EXPECT_DOUBLE_EQ(r.ledger.txns[0].price, 612.4);
    EXPECT_EQ(r.ledger.txns[1].txn_type, "SELL");

    // Month first when a value says so; a point when the values say so; undecided values leave
    // the defaults alone.
    struct Case {
        std::string csv;
        char decimal;
        bool dayfirst;
    } cases[] = {
        {"Date,Side,Symbol,Qty,Price\n12/18/2023,Buy,X,1,\"1,234.5\"\n", '.', false},
        {"Date,Side,Symbol,Qty,Price\n12/03/2023,Buy,X,\"1,000\",\"1.000\"\n", '.', true},
        {"Date,Side,Symbol,Qty,Price\n2023-12-18 14:30:03.613,Buy,X,1,\"26,45\"\n", ',', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        Mapping p = propose(text_table(c.csv));
        EXPECT_EQ(p.decimal, c.decimal);
        EXPECT_EQ(p.dayfirst, c.dayfirst);
    }
}

// With no price column, the price is worked out from the total, the units and the brokerage, and
// no field counts as missing.
TEST(TabularConventions, APriceWorkedOutFromTheTotalIsRightToTheCent) {
    // The total includes the brokerage: a purchase's is more than units x price, a sale's less.
    Table t = text_table(
        "Date,Action,Symbol,Units,Brokerage,Total\n"
        "2024-01-10,Buy,VAS,3,9.95,\"-286.40\"\n"
        "2024-02-10,Sell,VAS,7,9.95,\"637.68\"\n"
        "2024-03-10,Buy,VAS,2,0,n/a\n");
    Mapping m = propose(t);
    EXPECT_TRUE(m.price_derived());
    EXPECT_TRUE(m.missing().empty());
    Result r = to_ledger(t, m);
    ASSERT_EQ(r.ledger.txns.size(), 2u);
    EXPECT_EQ(fixed(r.ledger.txns[0].price, 2), "92.15");  // (286.40 - 9.95) / 3
    EXPECT_EQ(fixed(r.ledger.txns[1].price, 2), "92.52");  // (637.68 + 9.95) / 7
    EXPECT_EQ(r.skipped, (std::vector<std::pair<int, std::string>>{{4, "total unreadable, so no price can be worked out"}}));

    // A platform whose totals leave the brokerage out divides them as they are; the setting is stored.
    m.total_includes_fee = false;
    // With the fee left out of the total, the price is 286.40 / 3 = 95.46666…, printed as 95.4667.
    EXPECT_EQ(fixed(to_ledger(t, m).ledger.txns[0].price, 4), "95.4667");
    // Both total_includes_fee and a comma decimal must survive the JSON round trip; a default
    // Mapping comes back with a point.
    Mapping stored = Mapping::from_json(m.to_json());
    EXPECT_FALSE(stored.total_includes_fee);
    m.decimal = ',';
    EXPECT_EQ(Mapping::from_json(m.to_json()).decimal, ',');
    EXPECT_EQ(Mapping::from_json(Mapping().to_json()).decimal, '.');
}

// ---- Row types ----

TEST(TabularTypes, CashTaxTransfersAndCorporateActions) {
    // The same word can land in different places depending on the units: "Reinvest" with 0.05
    // units is a DRP, but with none it is a DIVIDEND. Dutch, German and French words are
    // recognised, and text that matches nothing gives "".
    struct Case {
        const char* side;
        double units;
        const char* kind;
    } cases[] = {
        {"Reinvest Shares", 0.05, "DRP"},         {"Reinvest Dividend", 0, "DIVIDEND"},
        {"Non-Qualified Div", 0, "DIVIDEND"},     {"Foreign Tax Paid", 0, "WITHHOLDING"},
        {"Withholding tax", 0, "WITHHOLDING"},    {"Credit Interest", 0, "INTEREST"},
        {"CASH TOP-UP", 0, "DEPOSIT"},            {"MoneyLink Transfer", 0, "CASH"},
        {"Transfer out", 0, "WITHDRAWAL"},        {"Stock split open", 10, "SPLIT"},
        {"STOCK SPLIT", 0, "SPLIT"},              {"Reverse Split", -90, "REVERSE_SPLIT"},
        {"Merger", 10, "MERGER"},                 {"Kauf", 3, "BUY"},
        {"Verkoop", 3, "SELL"},                   {"Dividende", 0, "DIVIDEND"},
        {"Individual retirement", 0, ""},         {"Reach", 0, ""},
        {"Purchase of Vanguard S&P 500", 5, "BUY"},  // a lone S inside the text is no sale
    };
    for (const Case& c : cases) EXPECT_EQ(classify(c.side, c.units, false), c.kind) << c.side;
    // A platform's own codes come first; without it they mean nothing.
    const Profile* robinhood = PROFILE_BY_KEY("robinhood");
    // The profile's own codes are checked first. CDIV means nothing without robinhood's profile,
    // and BACS means nothing even with hl's.
    EXPECT_EQ(classify("CDIV", 0, false, robinhood), "DIVIDEND");
    EXPECT_EQ(classify("ACH", 0, false, robinhood), "CASH");
    EXPECT_EQ(classify("B123456", 10, false, PROFILE_BY_KEY("hl")), "BUY");
    EXPECT_EQ(classify("BACS", 0, false, PROFILE_BY_KEY("hl")), "");

    // Ratios come from the Notes text: "2 for 1" gives a SPLIT of 2 and "1-for-10" gives a
    // CONSOLIDATION of 10. The foreign tax row imports as negative DIVIDEND cash, and the
    // blank-type row with a positive total as a DEPOSIT.
    Table t = text_table(
        "Date,Type,Symbol,Qty,Price,Total,Notes\n"
        "2024-01-02,Buy,ABC,100,10,,\n"
        "2024-02-01,Stock split,ABC,,,,2 for 1\n"
        "2024-03-01,Reverse split,XYZ,,,,1-for-10\n"
        "2024-04-01,Stock split,DEF,,,,\n"
        "2024-05-01,Merger,GHI,50,,,\n"
        "2024-06-01,Transfer in,JKL,20,,,\n"
        "2024-07-01,Foreign tax paid,ABC,,,-1.5,\n"
        "2024-08-01,,,,,250,\n"
        "2024-09-01,Stock split,ABC,200,,,\n");
    Mapping m = propose(t);
    Result r = to_ledger(t, m);
    std::vector<std::string> actions;
    for (const Txn& x : r.ledger.txns)
        if (x.ratio) actions.push_back(fmt::format("{} {} {} {}", x.txn_type, x.symbol, x.trade_date, *x.ratio));
    // The 200 units added on 1 September to the 200 held after the first split double them again.
    EXPECT_EQ(actions, (std::vector<std::string>{"SPLIT ABC 2024-02-01 2", "CONSOLIDATION XYZ 2024-03-01 10",
                                                 "SPLIT ABC 2024-09-01 2"}));
    ASSERT_EQ(r.ledger.cash.size(), 2u);
    EXPECT_EQ(r.ledger.cash[0].kind, "DIVIDEND");
    EXPECT_DOUBLE_EQ(r.ledger.cash[0].amount, -1.5);
    EXPECT_EQ(r.ledger.cash[1].kind, "DEPOSIT");  // no type, no units, money in
    // left_out is keyed by reason. The merger and the DEF split without a ratio are left out. The
    // transfer in is not left out, but it still raises a problem because no cost is given.
    EXPECT_EQ(r.left_out, (std::map<std::string, int>{{"merger", 1}, {"split without a ratio", 1}}));
    // Problems are listed in row order and name the symbol and date, so the user can find the row
    // again.
    ASSERT_EQ(r.problems.size(), 3u);
    EXPECT_THAT(r.problems[0], HasSubstr("DEF on 2024-04-01"));
    EXPECT_THAT(r.problems[0], HasSubstr("under Splits on the Accounts page"));
    EXPECT_THAT(r.problems[1], HasSubstr("GHI on 2024-05-01"));
    EXPECT_THAT(r.problems[2], HasSubstr("in: 20 JKL on 2024-06-01 (no cost given)"));
}

TEST(TabularCells, TradesWrittenInWords) {
    struct W {
        const char* text;
        char decimal;
        std::optional<std::pair<double, double>> want;
    };
    // Reads "units @ price" from free text. A value with two decimals after the other mark is
    // still read. "1.250,50" uses the file's comma with thousands points. The @ may touch the
    // name. "34/42.5658" takes the first number. Text without units, or an @ in an address, gives
    // nullopt.
    for (const W& w : std::vector<W>{
             {"Buy 3 @ 139.74 USD", ',', std::pair{3.0, 139.74}},      // the other mark, two decimals
             {"Koop 500 @ 0,039 EUR", ',', std::pair{500.0, 0.039}},   // the file's own mark
             {"Koop 1 @ 33,9 USD", '.', std::pair{1.0, 33.9}},
             {"Koop 2 @ 1.250,50 EUR", ',', std::pair{2.0, 1250.5}},
             {"Achat 6 QT GROUP OYJ@79,96 EUR (FI4000198031)", '.', std::pair{6.0, 79.96}},
             {"OPEN BUY 34/42.5658 @ 11.7480", '.', std::pair{34.0, 11.748}},  // 34 filled of 42.5658
             {"Dividend", '.', std::nullopt},
             {"Buy @ 12", '.', std::nullopt},
             {"sent to me@example.com", '.', std::nullopt}})
        EXPECT_EQ(written_trade(w.text, w.decimal), w.want) << w.text;
}

// Pair symbols such as BTC-EUR and ETH/USDT keep their base and are marked CRYPTO. BRK-B stays a
// share. From "Name (CODE)" or "CODE (Name)", the short code is kept.
TEST(TabularImport, SymbolsFromPairsNamesAndCodes) {
    Table t = text_table(
        "Date,Type,Asset,Quantity,Price\n"
        "2024-01-05,Buy,BTC-EUR,0.01,44000\n"
        "2024-01-05,Buy,ETH/USDT,0.5,2200\n"
        "2024-01-05,Buy,BRK-B,1,400\n"
        "2024-01-05,Buy,SOL (Solana),3,90\n"
        "2024-01-05,Buy,Commonwealth Bank (CBA),2,120\n");
    Result r = to_ledger(t, propose(t), "imported", "EUR");
    ASSERT_EQ(r.ledger.txns.size(), 5u);
    std::vector<std::string> got;
    for (const Txn& x : r.ledger.txns) got.push_back(x.symbol + " " + x.stream);
    EXPECT_EQ(got, (std::vector<std::string>{"BTC CRYPTO", "ETH CRYPTO", "BRK-B SHARES", "SOL SHARES", "CBA SHARES"}));
}

// Title, blank and key-value lines above the headings must be dropped, with the first data row
// following the headings.
TEST(TabularRead, LinesAboveTheHeadingsAreLeftOut) {
    fs::path dir = fs::path(std::getenv("BRELVIK_ROOT")) / "tabular";
    fs::create_directories(dir);
    fs::path file = dir / "report.csv";
    // The temporary stream truncates and closes the file within this statement, so read_table sees
    // only this text.
    std::ofstream(file, std::ios::binary) << "Transaction report, all accounts\n\nUser,someone\n"
                                             "Date,Type,Asset,Quantity,Price\n2024-01-05,Buy,BTC,0.01,44000\n"
                                             "2024-01-06,Sell,BTC,0.01,45000\n";
    Table t = read_table(file);
    EXPECT_EQ(t.columns, (std::vector<std::string>{"Date", "Type", "Asset", "Quantity", "Price"}));
    EXPECT_EQ(t.rows.size(), 2u);

    // A title padded with delimiters to the table's width is no heading line.
    std::ofstream(file, std::ios::binary) << "Account : SOMEONE,,,,\nExtracted : 2-1-2025 11:58,,,,\n,,,,\n"
                                             "Date,Type,Asset,Quantity,Price\n2024-01-05,Buy,BTC,0.01,44000\n";
    t = read_table(file);
    EXPECT_EQ(t.columns, (std::vector<std::string>{"Date", "Type", "Asset", "Quantity", "Price"}));
    EXPECT_EQ(t.rows.size(), 1u);
}

}  // namespace
}  // namespace brelvik::tabular
