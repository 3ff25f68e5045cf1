/*
 * Exercises the eToro import at two levels. The first test gives the report functions hand-built
 * sheets and a sparse FX table, and checks the text they print, caught through a console redirect.
 * The second writes a sample statement workbook and runs the whole program on it as a child
 * process. It then checks the printed sections and opens the SQLite portfolio the run wrote,
 * read-only, to count what was stored.
 */
#include "account/etoro_import.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/sqlite.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"

namespace brelvik::etoro_import {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Blank text becomes an Empty cell rather than an empty Text cell, so one helper builds both
// kinds.
Cell text_cell(std::string text) {
    Cell c;
    c.text = std::move(text);
    c.kind = c.text.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
    return c;
}

template <class F>
std::string printed(F&& f) {
    std::stringbuf out;
    {
        // The redirect sits in its own block so that capture has ended before the buffer is read.
        ConsoleRedirect capture(&out);
        f();
    }
    return out.str();
}

TEST(EtoroImport, OverviewAndDataQualityReports) {
    etoro_adapter::Sheets sheets;
    Table summary;
    // The header row is itself a label/value pair and is read like the rows below. With the 1.5
    // rate, Deposits 10000 gives 15,000.00 AUD. The ending equity of 12,500 gives a gain of 2,500,
    // which is 25% of capital in.
    summary.columns = {"Deposits", "10000"};
    for (auto [label, value] : std::vector<std::pair<const char*, const char*>>{
             {"Beginning Realized Equity", "0"}, {"Withdrawals", "0"}, {"Ending Realized Equity", "12,500.00"}})
        summary.rows.push_back({text_cell(label), text_cell(value)});
    sheets["Account Summary"] = summary;
    // Header only, no rows: the dividend section must then be left out entirely.
    sheets["Dividends"] = Table{{"Date of Payment", "Net Dividend Received (USD)"}, {}};
    Table closed;
    // One closed row with 10.5 USD profit, which the data-quality report must reconcile to USD
    // 10.50.
    closed.columns = {"Profit(USD)", "Close Date", "Type", "Long / Short", "Leverage", "Copied From"};
    closed.rows.push_back({text_cell("10.5"), text_cell("03/04/2024 10:00:00"), text_cell("Stocks"), text_cell("Long"),
                           text_cell("1"), text_cell("-")});
    sheets["Closed Positions"] = closed;

    fxrates::Table sparse;
    auto& usd = sparse.series["USD"];
    // 120 points, with every day capped at 28 so each date is valid: i = 0 gives 2020-01-01 and i
    // = 119 gives 2020-05-08, all at 1.5.
    for (int i = 0; i < 120; ++i) {
        usd.dates.push_back(*dates::parse_iso(fmt::format("2020-{:02}-{:02}", i / 28 + 1, i % 28 + 1)));
        usd.rates.push_back(1.5);
    }
    std::string out = printed([&] {
        account_overview(sheets, sparse);
        dividend_income(sheets);
        performance_by_source(sheets);
        data_quality(sheets, sparse);
    });
    EXPECT_THAT(out, HasSubstr("  deposits + opening balance   USD     10,000.00   AUD     15,000.00"));
    EXPECT_THAT(out, HasSubstr("  net gain since inception     USD      2,500.00   (+25.0% on capital in)"));
    EXPECT_THAT(out, Not(HasSubstr("DIVIDEND INCOME")));
    EXPECT_THAT(out, Not(HasSubstr("PERFORMANCE BY SOURCE")));
    EXPECT_THAT(out, HasSubstr("closed-position profit reconciles to statement: USD 10.50"));
    EXPECT_THAT(out, HasSubstr("  !! FX: only 120 rate points loaded. AUD/USD moved ~25%"));
    // An empty rate table falls back to the placeholder rate.
    EXPECT_THAT(printed([&] { data_quality(sheets, fxrates::Table()); }),
                HasSubstr("  !! FX: placeholder rate. Every AUD figure is indicative only."));
    // money groups thousands, rounds to cents and pads to 13 characters: -1,234,567.89 already
    // fills them, and 5 gets nine leading spaces.
    EXPECT_EQ(money(-1234567.891), "-1,234,567.89");
    EXPECT_EQ(money(5), "         5.00");
}

TEST(EtoroImport, ImportsTheStatementAndPrintsTheReports) {
    fs::path data = workspace::DEFAULT().user_root;
    fs::create_directories(data);
    // The workbook is written under the default workspace's user root, and the run is a real child
    // process whose exit status and output are both checked.
    fs::path book = data / "eToroAccountStatement.xlsx";
    testing::write_etoro(book, testing::sample_statement());
    auto run = testing::run_brelvik({"etoro_import", book.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("!! No --fx supplied. Using a flat placeholder rate of 1.5 AUD/USD."));
    EXPECT_THAT(run.output, HasSubstr("!! Every AUD figure below is INDICATIVE ONLY and must not be filed."));
    for (const char* section : {"IMPORT", "ACCOUNT OVERVIEW", "REALISED P&L BY STREAM AND FINANCIAL YEAR (USD)",
                                "CFD STREAM - REVENUE ACCOUNT, NOT CAPITAL GAINS (USD)", "DATA QUALITY AND KNOWN GAPS",
                                "PERFORMANCE BY SOURCE - CLOSED POSITIONS (USD)"})
        EXPECT_THAT(run.output, HasSubstr(section));
    // The excluded-CFD count must start with a nonzero digit, so the sample statement has to
    // contain CFDs.
    EXPECT_THAT(run.output, ::testing::ContainsRegex("CFDs \\(excluded\\) +[1-9]"));
    EXPECT_THAT(run.output, HasSubstr("(FIFO)"));
    EXPECT_THAT(run.output, HasSubstr("Not tax advice. Have an accountant check this before filing."));

    // Opened read-only so checking cannot change the store. Rows must exist in transactions and
    // tax_parcels, and no instrument may carry an asset class other than EQUITY or CRYPTO.
    sqlite::Connection db(workspace::DEFAULT().path("portfolio.sqlite"), sqlite::Open::ReadOnly);
    auto q = db.prepare("SELECT (SELECT COUNT(*) FROM transactions), (SELECT COUNT(*) FROM tax_parcels), "
                        "(SELECT COUNT(*) FROM instruments WHERE asset_class NOT IN ('EQUITY', 'CRYPTO'))");
    ASSERT_TRUE(q.step());
    EXPECT_GT(q.integer(0), 0);
    EXPECT_GT(q.integer(1), 0);
    EXPECT_EQ(q.integer(2), 0);
}

}  // namespace
}  // namespace brelvik::etoro_import
