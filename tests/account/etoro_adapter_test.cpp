/*
 * Runs the broker statement adapter from workbook to ledger. load reads the workbook into named
 * sheet tables, and build_transactions turns position rows and split rows into transactions priced
 * through an fx rate table. from_sheets adds cash rows, round trips, holdings, balances and stated
 * figures to make a Ledger, and build caches that result per file. The helpers for streams,
 * tickers, dates, financial years, splits, rate files and the statement search are tested on
 * hand-made inputs. Files go into a per-test scratch folder, and the search test points HOME at a
 * folder inside it.
 */
#include "account/etoro_adapter.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/consolidate.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "fixtures/workbooks.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Files go into an "etoro" subfolder, created on demand, under the directory named by
// BRELVIK_ROOT.
fs::path scratch(const std::string& name) {
    fs::path dir = fs::path(std::getenv("BRELVIK_ROOT")) / "etoro";
    fs::create_directories(dir);
    return dir / name;
}

fs::path write_text(const std::string& name, const std::string& text) {
    fs::path p = scratch(name);
    // Binary mode writes the text byte for byte, so the rate-file tests control exactly what the
    // parser sees.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// Rates that step each year, so every transaction's rate shows which day it was looked up on.
fxrates::Table yearly_rates() {
    // Three steps, 1.40 then 1.50 then 1.55, so the fx figure in each expected transaction shows
    // which step its trade date fell under.
    return fxrates::usd_file(write_text("fx.csv", "date,rate\n2023-01-01,1.40\n2024-01-01,1.50\n2024-06-15,1.55\n"));
}

fs::path scratch_statement(const std::string& name) {
    fs::path p = scratch(name);
    testing::write_etoro(p, testing::sample_statement());
    return p;
}

std::string describe(const Txn& t) {
    // One line per transaction in a fixed field order, so the whole list can be compared as
    // strings.
    std::string out = t.txn_type + " " + t.symbol + " " + t.trade_date.text() + " " + repr(t.quantity) + " @ " + repr(t.price) +
                      " fx " + repr(t.fx_rate) + " " + t.stream;
    // Only split transactions carry a ratio, so only they get the suffix.
    if (t.ratio) out += " ratio " + repr(*t.ratio);
    return out;
}

std::vector<std::string> described(const std::vector<Txn>& txns) {
    std::vector<std::string> out;
    for (const auto& t : txns) out.push_back(describe(t));
    return out;
}

// Closed positions give a buy and a sell each, and open positions a buy; splits come last with
// zero quantity and price and rate 1.0. The 1:50 split shows as ratio 0.02 and the 4-for-1 as 4.0.
TEST(EtoroAdapter, StatementBecomesTheSameTransactionsWhateverTheWorkbookForm) {
    const std::vector<std::string> expected = {
        "BUY VOO 2023-01-02 10.0 @ 100.0 fx 1.4 SHARES",
        "SELL VOO 2024-06-15 10.0 @ 125.0 fx 1.55 SHARES",
        "BUY BTC 2023-02-03 0.01 @ 50000.0 fx 1.4 CRYPTO",
        "SELL BTC 2023-03-04 0.01 @ 45000.0 fx 1.4 CRYPTO",
        "BUY MSFT 2023-02-09 1.0 @ 400.0 fx 1.4 SHARES",
        "SELL MSFT 2023-03-10 1.0 @ 440.0 fx 1.4 SHARES",
        "BUY SHIBxM 2023-02-11 5.0 @ 20.0 fx 1.4 CRYPTO",
        "SELL SHIBxM 2023-03-12 5.0 @ 22.0 fx 1.4 CRYPTO",
        "BUY LLOY.L 2023-02-13 300.0 @ 0.5 fx 1.4 SHARES",
        "SELL LLOY.L 2023-03-14 300.0 @ 0.45 fx 1.4 SHARES",
        // Bought as 10 before the 4-for-1 split, sold as 40 after it.
        "BUY NVDA 2024-05-01 10.0 @ 100.0 fx 1.5 SHARES",
        "SELL NVDA 2024-07-20 40.0 @ 30.0 fx 1.55 SHARES",
        "BUY AIXC 2024-01-01 50.0 @ 2.0 fx 1.5 SHARES",
        "BUY NVDA 2024-05-15 5.0 @ 100.0 fx 1.5 SHARES",
        "BUY SHIBxM 2024-08-01 1250.0 @ 0.04 fx 1.55 CRYPTO",
        "SPLIT AIXC 2024-03-01 0.0 @ 0.0 fx 1.0 SHARES ratio 0.02",
        "SPLIT NVDA 2024-06-10 0.0 @ 0.0 fx 1.0 SHARES ratio 4.0",
    };
    fxrates::Table rates = yearly_rates();
    // Eight workbook forms, every combination of the three writer options, must all yield the
    // identical transaction list.
    for (bool constant_memory : {false, true})
        for (bool date_cells : {false, true})
            for (bool numeric_ids : {false, true}) {
                SCOPED_TRACE(::testing::PrintToString(std::tuple{constant_memory, date_cells, numeric_ids}));
                // The options are set by position, so this brace list depends on the field order
                // of WorkbookOptions.
                testing::WorkbookOptions options{constant_memory, date_cells, numeric_ids, {}, {}};
                fs::path p = scratch("forms.xlsx");
                testing::write_etoro(p, testing::sample_statement(), options);
                auto built = etoro_adapter::build_transactions(*etoro_adapter::load(p), rates);
                EXPECT_EQ(described(built.txns), expected);
                // Worked: 8 closed plus 4 open is 12 positions, split into 6 shares, 3 crypto and
                // 3 CFD. CFD positions produce no transactions, which is why 12 positions give 17
                // rows: 6 pairs, 3 open buys and 2 splits.
                EXPECT_EQ(built.stats.closed, 8);
                EXPECT_EQ(built.stats.open, 4);
                EXPECT_EQ(built.stats.shares, 6);
                EXPECT_EQ(built.stats.crypto, 3);
                EXPECT_EQ(built.stats.cfd, 3);
                EXPECT_DOUBLE_EQ(built.stats.cfd_pnl_usd, 10.0);  // leveraged TSLA +30, short AAPL -20
                EXPECT_EQ(built.instruments.at("VOO").name, "Vanguard S&P 500");
                // CFD instruments are still recorded with their stream even though they add no
                // transactions.
                EXPECT_EQ(built.instruments.at("TSLA").stream, "CFD");
                EXPECT_EQ(built.instruments.at("GOLD").stream, "CFD");
            }
}

TEST(EtoroAdapter, ReplayOfTheStatementLeavesOnlyWhatIsOpen) {
    fs::path p = scratch("replay.xlsx");
    testing::write_etoro(p, testing::sample_statement());
    Ledger l = etoro_adapter::from_sheets(*etoro_adapter::load(p), yearly_rates());
    // The replay runs the transactions, splits included, to leave the open units per symbol.
    auto positions = l.positions();
    // No phantom NVDA units from the position closed across the split, and the split counted once.
    EXPECT_THAT(positions, UnorderedElementsAre(Pair("NVDA", ::testing::Field(&Position::units, 20.0)),
                                                Pair("AIXC", ::testing::Field(&Position::units, 1.0)),
                                                Pair("SHIBxM", ::testing::Field(&Position::units, 1250.0))));
    // The open 4-for-1 lot was 5 units bought at 100 before the split: it becomes 20 units, and
    // its cost stays 5 x 100 = 500. The closed lot of 10 became 40 and was sold as 40, leaving
    // nothing. The 1:50 lot gives 50 x 0.02 = 1 unit.
    EXPECT_NEAR(positions.at("NVDA").cost, 500.0, 1e-9);
    // An empty list from validate means no transaction was rejected.
    EXPECT_TRUE(ledger::validate(l.txns).empty());
}

TEST(EtoroAdapter, LedgerCarriesCashTripsLotsAndBalances) {
    fs::path p = scratch("ledger.xlsx");
    testing::write_etoro(p, testing::sample_statement());
    Ledger l = etoro_adapter::from_sheets(*etoro_adapter::load(p), yearly_rates());
    EXPECT_EQ(l.broker, "etoro");
    EXPECT_EQ(l.currency, "USD");
    // The adapter claims all four kinds of data, which merge intersects with the other parts'
    // claims.
    EXPECT_EQ(l.supplied, (std::set<std::string>{"cash", "trades", "holdings", "equity"}));

    auto deposits = l.deposits(false);
    ASSERT_EQ(deposits.size(), 3u);
    // The first deposit keeps its original amount and currency; the third has neither an original
    // amount nor a method.
    EXPECT_EQ(deposits[0].original, 1000.0);
    EXPECT_EQ(deposits[0].original_currency, "AUD");
    EXPECT_EQ(deposits[0].method, "CreditCard");
    EXPECT_FALSE(deposits[0].internal);
    EXPECT_EQ(deposits[1].method, "eToro Money");
    // Only the second deposit's method is treated as an internal transfer.
    EXPECT_TRUE(deposits[1].internal);
    EXPECT_FALSE(deposits[2].original);
    EXPECT_EQ(deposits[2].method, "");
    EXPECT_FALSE(deposits[2].internal);
    EXPECT_EQ(l.capital_in(), 750.0);

    // Returns the first cash row with the category, and throws if none exists so a missing row
    // fails the test loudly.
    auto fee_of = [&](const std::string& category) {
        for (const auto& c : l.cash)
            if (c.category == category) return c;
        throw std::runtime_error("no " + category);
    };
    Cash conversion = fee_of("Currency conversion on deposits");
    EXPECT_EQ(conversion.kind, "FEE");
    // Conversion and spread fees are recorded as fees but flagged as not moving equity.
    EXPECT_FALSE(conversion.affects_equity);
    EXPECT_EQ(fee_of("Withdrawal").amount, -200.0);
    Cash spread = fee_of("Spread on positions");
    EXPECT_EQ(spread.date, "2024-06-15");
    EXPECT_EQ(spread.amount, -0.5);
    EXPECT_FALSE(spread.affects_equity);
    EXPECT_EQ(fee_of("Market spread").amount, -0.3);
    EXPECT_EQ(fee_of("Interest").kind, "INTEREST");
    // Activity types with no mapping are counted by name, here two rows of one type, instead of
    // being dropped.
    EXPECT_EQ(l.unknown_activity, (std::map<std::string, int>{{"Mystery Credit", 2}}));

    // One round trip per closed position, CFDs included, in statement order.
    ASSERT_EQ(l.trades.size(), 8u);
    const RoundTrip& voo = l.trades[0];
    EXPECT_EQ(voo.symbol, "VOO");
    // The fee is a sum of fractional amounts, so it is compared within a tolerance.
    EXPECT_NEAR(voo.fees, -0.7, 1e-12);
    EXPECT_EQ(voo.amount, 1000.0);
    EXPECT_FALSE(voo.derived);
    EXPECT_EQ(l.trades[1].stream, "CRYPTO");
    // Held days are fractional because open and close times carry hours.
    EXPECT_DOUBLE_EQ(*l.trades[1].held_days, 29.5);
    EXPECT_EQ(l.trades[2].leverage, 2.0);
    EXPECT_EQ(l.trades[3].direction, "SHORT");
    EXPECT_EQ(l.trades[4].copied_from, "TraderJoe");
    EXPECT_EQ(l.trades[0].copied_from, "");
    EXPECT_EQ(l.trades[5].symbol, "SHIBxM");

    ASSERT_EQ(l.holdings.size(), 4u);
    EXPECT_EQ(l.holdings[0].symbol, "AIXC");
    EXPECT_EQ(l.holdings[0].opened, "2024-01-01T10:00:00");
    EXPECT_EQ(l.holdings[2].quantity, 1250.0);
    // Holdings list every open lot, CFD lots among them, though CFDs add no transactions.
    EXPECT_EQ(l.holdings[3].symbol, "GOLD");  // CFD lots are kept here
    EXPECT_EQ(l.names.at("LLOY.L"), "Lloyds Banking Group");

    EXPECT_EQ(l.opening_balance, 0.0);
    EXPECT_EQ(l.closing_balance, 1132.3);
    ASSERT_FALSE(l.equity.empty());
    EXPECT_EQ(l.equity.front().date, "2023-01-01");
    // Several account-activity rows share the first day, and the sample for that day takes the
    // last of them.
    EXPECT_EQ(l.equity.front().equity, 1070.0);  // the day's last row
    EXPECT_TRUE(std::is_sorted(l.equity.begin(), l.equity.end(),
                               [](const Sample& a, const Sample& b) { return a.date < b.date; }));
}

TEST(EtoroAdapter, LedgerCarriesWhatTheStatementStates) {
    auto book = testing::sample_statement();
    // Adds the closed-profit line, which the stated figures read back as closed_profit.
    book.summary.push_back({"Profit or Loss (Closed positions only)", 245.5});
    // The second dividend row has an unreadable date; it must still be counted, with an empty
    // date.
    book.dividends = {{"15/03/2023 10:00:00", "Apple Inc", 1.7, 0.3, "1001"},
                      {"not a date", "Vanguard", 4.0, 0.75, "1002"}};
    fs::path p = scratch("stated.xlsx");
    testing::write_etoro(p, book);
    Ledger l = etoro_adapter::from_sheets(*etoro_adapter::load(p), yearly_rates());
    ASSERT_TRUE(l.stated);
    const Stated& st = *l.stated;
    EXPECT_EQ(st.closed_profit, 245.5);
    ASSERT_TRUE(st.dividends);
    ASSERT_EQ(st.dividends->size(), 2u);
    EXPECT_EQ(st.dividends->at(0).date, "2023-03-15");
    EXPECT_EQ(st.dividends->at(0).withheld, 0.3);
    // An empty date keeps the dividend in the count without placing it in any year.
    EXPECT_EQ(st.dividends->at(1).date, "");  // counted, but in no year
    EXPECT_EQ(st.charge_labels.front(), "Overnight fee");
    ASSERT_EQ(st.charges.size(), 2u);
    EXPECT_EQ(st.charges[0].label, "Deposit Conversion Fee");
    EXPECT_EQ(st.charges[0].amount, -3.5);
    // Charges are split into financing and non-financing; only the second is financing.
    EXPECT_FALSE(st.charges[0].financing);
    EXPECT_EQ(st.charges[1].date, "2023-03-05");
    EXPECT_TRUE(st.charges[1].financing);
    EXPECT_EQ(st.activity_days.front(), "2023-01-01");
    // Activity days must come back sorted with no repeats.
    EXPECT_TRUE(std::is_sorted(st.activity_days.begin(), st.activity_days.end()));
    EXPECT_EQ(std::adjacent_find(st.activity_days.begin(), st.activity_days.end()), st.activity_days.end());

    // Without a dividends sheet's rows the statement itemises none; merged beside another
    // account, its own profit line no longer speaks for the whole.
    Ledger plain = etoro_adapter::from_sheets(*etoro_adapter::load(scratch_statement("plain.xlsx")), yearly_rates());
    // A statement without dividend rows leaves stated dividends unset, not an empty list.
    EXPECT_FALSE(plain.stated->dividends);
    Ledger other;
    other.currency = "USD";
    Ledger merged = consolidate::merge({{"eToro", l}, {"Other", other}});
    ASSERT_TRUE(merged.stated);
    // After merging beside another account the itemised charges survive, but closed_profit is
    // cleared.
    EXPECT_EQ(merged.stated->charges.size(), 2u);
    EXPECT_FALSE(merged.stated->closed_profit);
}

// Exports head the summary "Details" and a blank cell; the balances are its label/value rows
// whatever the heading row holds, the heading row itself included.
TEST(EtoroAdapter, SummaryBalancesWhateverItsHeadingRowHolds) {
    // Three heading rows: the usual label with a blank cell, two blanks, and one that is itself
    // the ending-balance row.
    const std::vector<std::vector<std::string>> headings = {
        {"Details", ""}, {"", ""}, {"Ending Realized Equity", "1132.3"}};
    for (std::size_t i = 0; i < headings.size(); ++i) {
        SCOPED_TRACE(i);
        auto book = testing::sample_statement();
        book.summary.push_back({"Profit or Loss (Closed positions only)", 245.5});
        // When the heading row carries the ending balance, that row is removed from the body, so
        // the balance is stated once, only in the heading.
        if (headings[i].front() == "Ending Realized Equity")
            std::erase_if(book.summary, [](const auto& s) { return s.first == "Ending Realized Equity"; });
        testing::WorkbookOptions options;
        options.summary_headings = headings[i];
        fs::path p = scratch("summary" + std::to_string(i) + ".xlsx");
        testing::write_etoro(p, book, options);
        Ledger l = etoro_adapter::from_sheets(*etoro_adapter::load(p), yearly_rates());
        EXPECT_EQ(l.opening_balance, 0.0);
        EXPECT_EQ(l.closing_balance, 1132.3);
        ASSERT_TRUE(l.stated);
        EXPECT_EQ(l.stated->closed_profit, 245.5);
    }
}

TEST(EtoroAdapter, PositionRulesForStreamsSymbolsAndDates) {
    struct StreamCase {
        // Each case gives the raw type, direction and leverage cells and the stream they must map
        // to.
        const char *type, *direction, *leverage, *stream;
    } streams[] = {
        {"ETF", "Long", "1", "SHARES"},     {" stocks ", "", "", "SHARES"}, {"Crypto", "Long", "1", "CRYPTO"},
        {"cryptocurrency", "Long", "x1", "CRYPTO"}, {"ETF", "Long", "2", "CFD"},  {"ETF", " SHORT ", "1", "CFD"},
        {"Stocks", "Sell", "1", "CFD"},     {"Stocks", "Long", "X5", "CFD"},  {"Indices", "Long", "1", "CFD"},
        {"Stocks", "Long", "n/a", "SHARES"},
    };
    // Type and direction are compared after trimming and ignoring case. Leverage above 1 (with or
    // without a leading x), a short or sell direction, or a type other than shares or crypto gives
    // CFD. Empty or unreadable leverage counts as 1.
    for (const auto& c : streams)
        EXPECT_EQ(etoro_adapter::stream_of(c.type, c.direction, c.leverage), c.stream) << c.type << c.direction << c.leverage;

    // The ticker is the text inside the last pair of parentheses, trimmed.
    EXPECT_EQ(etoro_adapter::ticker_from_action(" Apple Inc (AAPL) "), "AAPL");
    EXPECT_EQ(etoro_adapter::ticker_from_action("Shiba Inu ( SHIBxM )"), "SHIBxM");
    // With no parentheses, the first 24 characters are used as the ticker.
    EXPECT_EQ(etoro_adapter::ticker_from_action("An instrument with a long name and no ticker"), "An instrument with a lon");
    // Nested parentheses are not parsed; the whole text is returned unchanged.
    EXPECT_EQ(etoro_adapter::ticker_from_action("Odd (a (b))"), "Odd (a (b))");
    EXPECT_EQ(etoro_adapter::name_from_action("Apple Inc (AAPL)"), "Apple Inc");
    // With nothing before the parentheses, the name falls back to the whole text.
    EXPECT_EQ(etoro_adapter::name_from_action("(AAPL)"), "(AAPL)");
    // The ticker is the trimmed text before the slash in the details cell.
    EXPECT_EQ(etoro_adapter::ticker_from_details("02382.HK/HKD"), "02382.HK");
    EXPECT_EQ(etoro_adapter::ticker_from_details(" AAPL /USD"), "AAPL");

    // Builds a text cell, as a date typed into the sheet as a string would be read.
    auto text = [](std::string t) {
        Cell c;
        c.kind = Cell::Kind::Text;
        c.text = std::move(t);
        return c;
    };
    struct DateCase {
        std::string text;
        std::string iso;  // empty: unreadable
    } date_cases[] = {
        {"03/04/2024 10:22:33", "2024-04-03T10:22:33"}, {"3/4/2024", "2024-04-03T00:00:00"},
        {"03.04.2024 7:05", "2024-04-03T07:05:00"},    {"2024-04-03 10:22:33", "2024-04-03T10:22:33"},
        {"2024-04-03T10:22:33.250Z", "2024-04-03T10:22:33"}, {"31/02/2024", ""},
        {"13/13/2024", ""}, {"03/04/24", ""}, {"yesterday", ""}, {"03/04/2024 25:00", ""},
    };
    for (const auto& c : date_cases) {
        auto s = etoro_adapter::read_stamp(text(c.text));
        EXPECT_EQ(s ? s->iso_time() : "", c.iso) << c.text;
    }
    Cell number;
    number.kind = Cell::Kind::Number;
    number.value = 45000;
    // A number cell is not read as a timestamp by read_stamp.
    EXPECT_FALSE(etoro_adapter::read_stamp(number));
    EXPECT_EQ(etoro_adapter::fy_of("30/06/2026 23:59:59"), "FY2026");
    // The financial year ends at the end of June and is named for the year it ends in, so a July
    // day belongs to the next year's label; unreadable text gives an empty label.
    EXPECT_EQ(etoro_adapter::fy_of("01/07/2025"), "FY2026");
    EXPECT_EQ(etoro_adapter::fy_of("garbage"), "");
}

TEST(EtoroAdapter, SplitRowsAreReadOncePerDay) {
    Table activity;
    activity.columns = {"Date", "Type", "Details"};
    auto row = [&](std::string date, std::string type, std::string details) {
        auto cell = [](std::string t) {
            Cell c;
            c.kind = t.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
            c.text = std::move(t);
            return c;
        };
        activity.rows.push_back({cell(std::move(date)), cell(std::move(type)), cell(std::move(details))});
    };
    // The first three rows are one split on one day, written with different times, type spellings
    // and spacing; only one must survive.
    row("10/06/2024 00:00:01", "corp action: Split", "NVDA/USD 4:1");
    row("10/06/2024 00:00:07", "corp action: Split", "NVDA/USD 4:1");
    row("10/06/2024 00:01:00", "SPLIT", "  NVDA / USD  4 : 1");
    // A repeat on the following day is a separate split and is kept.
    row("11/06/2024", "corp action: Split", "NVDA/USD 4:1");  // another day: kept
    // A 1:50 ratio is read as new units per old unit: 1 / 50 = 0.02.
    row("01/03/2024", "corp action: Split", "AIXC/USD 1:50");
    // These rows are dropped: a zero ratio, no date, no readable ratio, and a type that is not a
    // split.
    row("01/03/2024", "corp action: Split", "BAD/USD 1:0");
    row("", "corp action: Split", "NODATE/USD 2:1");
    row("01/03/2024", "corp action: Split", "no ratio here");
    row("01/03/2024", "Deposit", "X/USD 2:1");
    auto splits = etoro_adapter::parse_splits(activity);
    std::vector<std::string> seen;
    for (const auto& s : splits) seen.push_back(s.symbol + " " + s.date + " " + repr(s.ratio));
    EXPECT_THAT(seen, ElementsAre("NVDA 2024-06-10 4.0", "NVDA 2024-06-11 4.0", "AIXC 2024-03-01 0.02"));
}

TEST(EtoroAdapter, MissingPiecesOfTheWorkbook) {
    // A missing sheet reads as an empty table, and the conversion names what it lacks.
    testing::WorkbookOptions no_activity;
    no_activity.omit_sheets = {"Account Activity"};
    fs::path p = scratch("missing.xlsx");
    testing::write_etoro(p, testing::sample_statement(), no_activity);
    auto sheets = etoro_adapter::load(p);
    // load returns all four expected sheets even when one is absent; the absent one has no
    // columns.
    EXPECT_EQ(sheets->size(), 4u);
    EXPECT_TRUE(sheets->at("Account Activity").columns.empty());
    // Conversion needs the activity sheet's Date, Type, Details and Amount columns and names them
    // when they are missing.
    EXPECT_THAT([&] { etoro_adapter::from_sheets(*sheets, fxrates::Table()); },
                ::testing::ThrowsMessage<KeyError>(HasSubstr("'Account Activity' sheet has no Date, Type, Details, Amount column")));

    // A workbook that cannot be opened gives four empty tables.
    fs::path junk = write_text("junk.xlsx", "not a zip");
    auto none = etoro_adapter::load(junk);
    // An unopenable file still yields four tables, all empty.
    EXPECT_EQ(none->size(), 4u);
    for (const auto& [name, table] : *none) EXPECT_TRUE(table.columns.empty()) << name;

    // Without a table the data folder's rate file is needed.
    fs::path good = scratch("good.xlsx");
    testing::write_etoro(good, testing::sample_statement());
    // Without a rate table passed in, from_sheets needs the data folder's rate file and names it
    // when it is missing.
    EXPECT_THAT([&] { etoro_adapter::from_sheets(*etoro_adapter::load(good)); },
                ::testing::ThrowsMessage<OSError>(HasSubstr("fx_aud_usd.csv")));

    // An amount that cannot be read stays unknown rather than becoming a zero cost.
    auto book = testing::sample_statement();
    // Keeps one closed position and no activity rows, so the result is just that position's buy
    // and sell.
    book.closed.resize(1);
    book.activity.clear();
    fs::path odd = scratch("odd-amount.xlsx");
    testing::write_etoro(odd, book);
    auto odd_sheets = *etoro_adapter::load(odd);
    // index returns an optional and is dereferenced on the assumption that the sheet has an Amount
    // column.
    auto& amount = odd_sheets.at("Closed Positions").rows[0][*odd_sheets.at("Closed Positions").index("Amount")];
    amount.kind = Cell::Kind::Text;
    amount.text = "about 1000";
    auto txns = etoro_adapter::build_transactions(odd_sheets, fxrates::Table()).txns;
    ASSERT_EQ(txns.size(), 2u);
    // The unreadable amount becomes a NaN price, not 0, so validate rejects the row instead of
    // treating it as a free purchase.
    EXPECT_TRUE(std::isnan(txns[0].price));
    EXPECT_FALSE(ledger::validate(txns).empty());
}

TEST(EtoroAdapter, RateFileLooksUpTheLastBusinessDay) {
    fxrates::Table t = fxrates::usd_file(write_text(
        "rates.csv",
        "\xEF\xBB\xBF"
        "date,rate\n2024-03-01,1.52\n04/03/2024,1.53\n05-Mar-2024,1.54\n06 Mar 2024,1.55\n"
        "03/25/2024,1.60\nbad,1.7\n2024-03-27,-1\n2024-03-28\n"));
    std::vector<std::string> days;
    for (const Date& d : t.series.at("USD").dates) days.push_back(dates::iso(d));
    // Eight rows in, five kept. ISO, day-first slash, and day with month-name forms are read; a
    // slash date whose first field exceeds 12 is read month-first. Rows with an unreadable date, a
    // negative rate or no rate are dropped.
    EXPECT_THAT(days, ElementsAre("2024-03-01", "2024-03-04", "2024-03-05", "2024-03-06", "2024-03-25"));
    EXPECT_EQ(t.rate("USD", "2024-03-03"), 1.52);  // a Sunday takes Friday's rate
    EXPECT_EQ(t.rate("USD", "2024-03-04"), 1.53);
    // A lookup takes the latest rate on or before the day, so a day after the table's end gets the
    // last rate.
    EXPECT_EQ(t.rate("USD", "2030-01-01"), 1.60);
    EXPECT_EQ(t.rate("USD", "2020-01-01"), std::nullopt);  // the table never back-fills

    // The statement's trades before the table begins carry its first rate; with no table at all,
    // the placeholder the console commands announce.
    auto book = testing::sample_statement();
    fs::path p = scratch("early.xlsx");
    testing::write_etoro(p, book);
    auto late = fxrates::usd_file(write_text("late.csv", "date,rate\n2024-01-01,1.50\n2024-06-15,1.55\n"));
    auto txns = etoro_adapter::build_transactions(*etoro_adapter::load(p), late).txns;
    EXPECT_EQ(txns.front().trade_date, "2023-01-02");
    // The earliest trade predates the table's first row, yet build_transactions gives it the first
    // rate, 1.50, where rate() itself returns nothing.
    EXPECT_EQ(txns.front().fx_rate, 1.50);
    txns = etoro_adapter::build_transactions(*etoro_adapter::load(p), fxrates::Table()).txns;
    // With an empty table every transaction gets PLACEHOLDER_RATE.
    EXPECT_EQ(txns.front().fx_rate, etoro_adapter::PLACEHOLDER_RATE);

    // No header row. A median of 0.65 is read as USD per AUD rather than AUD per USD, and the file
    // is refused.
    EXPECT_THAT([] { fxrates::usd_file(write_text("inverted.csv", "2024-01-01,0.65\n2024-01-02,0.66\n2024-01-03,0.64\n")); },
                ::testing::ThrowsMessage<ValueError>(HasSubstr("has a median of 0.6500, which is USD per AUD")));
    fs::path header = write_text("header.csv", "date,rate\n");
    // A header with no data rows is refused, and the message names the file.
    EXPECT_THAT([&] { fxrates::usd_file(header); },
                ::testing::ThrowsMessage<ValueError>(HasSubstr("No usable date,rate rows found in " + header.string())));
}

TEST(EtoroAdapter, BuildIsCachedPerFileAndHandsOutCopies) {
    fs::path p = scratch("cached.xlsx");
    testing::write_etoro(p, testing::sample_statement());
    fxrates::Table rates = yearly_rates();
    Ledger first = etoro_adapter::build(p, rates);
    // Clearing the returned ledger must not affect later builds, because build hands out copies.
    first.txns.clear();
    first.cash.clear();
    Ledger second = etoro_adapter::build(p, rates);
    EXPECT_EQ(second.txns.size(), 17u);

    // Many page builds at once read the same statement and each get a whole Ledger.
    std::vector<std::thread> threads;
    std::vector<std::size_t> counts(6);
    for (std::size_t i = 0; i < counts.size(); ++i)
        threads.emplace_back([&, i] { counts[i] = etoro_adapter::build(p, rates, i % 2 == 0).txns.size(); });
    for (auto& t : threads) t.join();
    EXPECT_THAT(counts, ::testing::Each(17u));

    // A statement that cannot be read says why, rather than naming missing columns.
    fs::path junk = write_text("junk-statement.xlsx", "not a zip");
    // An unreadable statement raises the read error itself rather than a missing-column error from
    // conversion.
    EXPECT_THAT([&] { etoro_adapter::build(junk, rates); },
                ::testing::ThrowsMessage<UnreadableTable>(HasSubstr("not a spreadsheet package")));

    // A new statement under the same name is read again.
    auto book = testing::sample_statement();
    book.closed.resize(1);
    testing::write_etoro(p, book);
    // The modification time is moved forward 5 seconds so that the rewrite is seen as a new file
    // and read again, giving 1 round trip.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    EXPECT_EQ(etoro_adapter::build(p, rates).trades.size(), 1u);
}

TEST(EtoroAdapter, StatementSearchUsesTheOneEtoroNamedSpreadsheet) {
    fs::path home = scratch("home");
    fs::create_directories(home / "Downloads");
    // HOME is saved and pointed at the scratch folder, so the search sees only the Downloads
    // folder made here.
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    // Captures what find_statement prints while it runs and returns what it chose.
    auto search = [](std::optional<fs::path> given, std::string& printed) {
        std::stringbuf out;
        std::optional<fs::path> found;
        {
            ConsoleRedirect capture(&out);
            found = etoro_adapter::find_statement(given);
        }
        printed = out.str();
        return found;
    };
    std::string printed;
    EXPECT_FALSE(search(std::nullopt, printed));
    // With nothing to find, the search returns nothing and names the folders it looked in.
    EXPECT_THAT(printed, HasSubstr("No .xlsx files found in this folder, Downloads or Desktop."));

    fs::path named = home / "Downloads" / "eToroAccountStatement.XLSX";
    // These paths climb out of scratch's own folder and back in, landing in the fake Downloads
    // folder.
    write_text("../etoro/home/Downloads/budget.xlsx", "x");
    // A name starting with the lock-file prefix must never be offered, even though it contains the
    // broker's name.
    write_text("../etoro/home/Downloads/~$eToro lock.xlsx", "x");
    std::ofstream(named) << "x";
    // A given path that exists is returned as it is, with nothing printed; the extension's case
    // does not matter.
    EXPECT_EQ(search(named, printed), named);
    EXPECT_EQ(printed, "");
    // A given path that is missing falls back to the one broker-named spreadsheet, and both facts
    // are printed.
    EXPECT_EQ(search(home / "missing.xlsx", printed), named);
    EXPECT_THAT(printed, HasSubstr("Not found: " + (home / "missing.xlsx").string()));
    EXPECT_THAT(printed, HasSubstr("Using the eToro statement I found instead:\n    " + named.string()));

    // A second broker-named file makes the choice ambiguous, so nothing is returned and the
    // visible spreadsheets are listed, the lock file left out.
    std::ofstream(home / "Downloads" / "etoro-2023.xlsx") << "x";
    EXPECT_FALSE(search(std::nullopt, printed));
    EXPECT_THAT(printed, HasSubstr("Spreadsheets I can see — pass one of these:"));
    EXPECT_THAT(printed, HasSubstr("budget.xlsx"));
    EXPECT_THAT(printed, ::testing::Not(HasSubstr("lock.xlsx")));
    ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace brelvik
