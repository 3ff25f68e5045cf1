#include "tax/ukpack.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/accounts.hpp"
#include "account/tabular.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "fixtures/process.hpp"
#include "pages/pages.hpp"
#include "pages/ukpack_page.hpp"
#include "present/levels.hpp"
#include "tax/jurisdiction.hpp"

namespace brelvik::ukpack {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path root() { return fs::path(std::getenv("BRELVIK_ROOT")); }
Date on(const char* iso) { return *dates::parse_iso(iso); }

Txn trade(std::string symbol, std::string date, std::string type, double qty, double price, std::string ccy = "GBP") {
    return Txn{std::move(symbol), std::move(date), std::move(type), qty, price, 0.0, std::move(ccy), 0.0, "SHARES", std::nullopt};
}

// A pound account across three tax years: a loss in 2022/23 brought forward into 2024/25, whose
// disposals fall on both sides of 30 October 2024 (one of them matched under all three rules, one
// selling shares the file never shows bought), and a gain in the running 2025/26.
Ledger pound_account() {
    Ledger l;
    l.broker = "imported";
    l.currency = "GBP";
    l.txns = {trade("BIG", "2020-01-01", "BUY", 100, 10),         trade("OLD", "2022-05-01", "BUY", 10, 100),
              trade("OLD", "2022-06-01", "SELL", 10, 10),          trade("A&B<C>", "2023-01-10", "BUY", 100, 1),
              trade("A&B<C>", "2024-06-01", "BUY", 50, 5),         trade("A&B<C>", "2024-06-05", "BUY", 50, 8),
              trade("A&B<C>", "2024-06-01", "SELL", 150, 6),       trade("ZED", "2024-01-02", "BUY", 10, 100),
              trade("ZED", "2024-11-15", "SELL", 10, 50),          trade("SHORT", "2024-12-01", "SELL", 5, 10),
              trade("BIG", "2025-01-15", "SELL", 100, 60),         trade("NEW", "2025-05-01", "BUY", 10, 1),
              trade("NEW", "2025-06-01", "SELL", 10, 2)};
    return l;
}

Json gathered() { return gather(pound_account(), fxrates::Table(), on("2026-01-01")); }

// The part of the page from one section's opening tag to the next section's.
std::string section(const std::string& page, const std::string& id) {
    auto from = page.find("<section id=\"" + id + "\"");
    if (from == std::string::npos) return "";
    auto to = page.find("<section", from + 1);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::string read_back(const std::vector<std::string>& args) {
    auto run = testing::run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

TEST(UkPack, AYearIsCompleteFromThe6thOfApril) {
    struct Case {
        std::vector<std::string> years;
        const char* today;
        std::optional<std::string> want;
    };
    for (const Case& c : std::vector<Case>{{{"2024/25", "2025/26"}, "2026-04-05", "2024/25"},
                                           {{"2024/25", "2025/26"}, "2026-04-06", "2025/26"},
                                           {{"2025/26"}, "2026-01-01", std::nullopt},
                                           {{}, "2026-01-01", std::nullopt}}) {
        SCOPED_TRACE(c.today);
        EXPECT_EQ(latest_complete_year(c.years, on(c.today)), c.want);
    }
}

TEST(UkPack, TheRecordHoldsEveryDisposalTheChainedYearsAndThePools) {
    Json g = gathered();
    ASSERT_EQ(g["ok"], true);
    std::vector<std::string> order;
    for (const Json& r : g["rows"]) order.push_back(r["date"].get<std::string>() + " " + r["symbol"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"2022-06-01 OLD", "2024-06-01 A&B<C>", "2024-11-15 ZED", "2024-12-01 SHORT",
                                               "2025-01-15 BIG", "2025-06-01 NEW"}));
    EXPECT_EQ(g["years"], (Json{"2022/23", "2024/25", "2025/26"}));
    EXPECT_EQ(g["latest_complete"], "2024/25");
    EXPECT_EQ(g["earliest"], "2020-01-01");
    EXPECT_EQ(g["uncovered"], (Json{{{"symbol", "SHORT"}, {"date", "2024-12-01"}, {"units", 5.0}}}));
    ASSERT_EQ(g["pools"].size(), 1u);
    EXPECT_EQ(g["pools"][0]["symbol"], "A&B<C>");
    EXPECT_DOUBLE_EQ(g["pools"][0]["cost"].get<double>(), 50.0);

    // 2024/25: gains 200 + 50 + 5,000, a loss of 500, the 900 lost in 2022/23 brought forward and
    // used in full, 3,000 exempt: 850 taxable, 200 of it before 30 October at 10%/20% and 650
    // after at 18%/24% (the set-off goes against the later, higher-rated gains first).
    const Json& s = g["summaries"]["2024/25"];
    EXPECT_EQ(s["gains"], 5250.0);
    EXPECT_EQ(s["losses"], 500.0);
    EXPECT_EQ(s["brought_forward"], 900.0);
    EXPECT_EQ(s["brought_forward_used"], 900.0);
    EXPECT_EQ(s["taxable"], 850.0);
    EXPECT_EQ(s["parts"][0]["taxable"], 200.0);
    EXPECT_EQ(s["parts"][1]["taxable"], 650.0);
    EXPECT_EQ(s["tax_if_basic"], 137.0);
    EXPECT_EQ(s["tax_if_higher"], 196.0);
    EXPECT_EQ(g["summaries"]["2025/26"]["brought_forward"], 0.0);
}

TEST(UkPack, ThePageShowsTheYearEverySliceAndWhatWasSoldUncovered) {
    Json g = gathered();
    std::string page = ukpack::page(g, true);
    EXPECT_THAT(page, HasSubstr("<title>Tax &middot; Brelvik</title>"));
    for (const char* id : {"uk-summary", "uk-matching", "uk-pools", "uk-notes"}) {
        EXPECT_THAT(page, HasSubstr(std::string("href=\"#") + id + "\"")) << id;
        EXPECT_NE(section(page, id), "") << id;
    }
    EXPECT_THAT(page, Not(HasSubstr("This account is not in pounds")));

    std::string year = section(page, "uk-summary");
    EXPECT_THAT(year, HasSubstr("The latest UK tax year that has ended: 2024/25, running 6 April to 5 April. 4 disposals."));
    EXPECT_THAT(year, HasSubstr("<div class=\"val\">850.00</div><div class=\"note\">GBP the figure a rate applies to"));
    EXPECT_THAT(year, HasSubstr("GBP of 900.00 brought forward from earlier years"));
    EXPECT_THAT(year, HasSubstr("GBP of 3,000 available"));
    // Each part of the year at its own rates, and the year's totals at each band.
    EXPECT_THAT(year, HasSubstr("<td>Within the basic rate band</td><td class=\"prose\">06 Apr 2024 to 29 Oct 2024</td><td>200.00</td><td>10%</td><td>20.00</td>"));
    EXPECT_THAT(year, HasSubstr("<td>Above it</td><td class=\"prose\">30 Oct 2024 to 05 Apr 2025</td><td>650.00</td><td>24%</td><td>156.00</td>"));
    EXPECT_THAT(year, HasSubstr("<td>Within the basic rate band, the year</td><td></td><td>850.00</td><td></td><td>137.00</td>"));
    EXPECT_THAT(year, HasSubstr("30 October 2024"));

    // One disposal matched under all three rules: three rows, the holding and date on the first.
    std::string matching = section(page, "uk-matching");
    EXPECT_THAT(matching, HasSubstr("<tr><td class=\"sym\">A&amp;B&lt;C&gt;</td><td class=\"prose\">2024-06-01</td><td class=\"prose\">Same day</td><td>50.0000</td>"
                                    "<td>300.00</td><td>250.00</td><td class=\"cr\">+50.00</td></tr>"
                                    "<tr><td class=\"sym\"></td><td class=\"prose\"></td><td class=\"prose\">30-day rule</td><td>50.0000</td><td>300.00</td>"
                                    "<td>400.00</td><td class=\"db\">\xE2\x88\x92" "100.00</td></tr>"
                                    "<tr><td class=\"sym\"></td><td class=\"prose\"></td><td class=\"prose\">Section 104 pool</td>"));
    EXPECT_THAT(matching, HasSubstr("Sold beyond what this file shows held: 5 shares SHORT on 2024-12-01."));
    EXPECT_THAT(section(page, "uk-pools"), HasSubstr("<td class=\"sym\">A&amp;B&lt;C&gt;</td><td>50.0000</td><td>50.00</td><td>1.0000</td>"));
    EXPECT_THAT(section(page, "uk-notes"), HasSubstr("The earliest transaction in this file is 2020-01-01;"));
    EXPECT_THAT(page, HasSubstr("href=\"/reports/Tax%20working%20papers%202024-25%20GB.pdf\" download "
                                "data-download=\"taxpdf\" data-file=\"Tax working papers 2024-25 GB.pdf\" "
                                "data-dl-label=\"Preparing the UK working papers\">Download the working papers (PDF)</a>"));
    EXPECT_THAT(ukpack::page(g, false), Not(HasSubstr("data-download=\"taxpdf\"")));

    // Before any year has ended: said so, with every disposal's matching still shown.
    Json running = gather(pound_account(), fxrates::Table(), on("2023-03-01"));
    EXPECT_EQ(running["latest_complete"], nullptr);
    EXPECT_EQ(file_name(running), "Tax working papers none GB.pdf");
    std::string early = ukpack::page(running, true);
    EXPECT_THAT(section(early, "uk-summary"), HasSubstr("No UK tax year in this account has ended yet."));
    EXPECT_THAT(section(early, "uk-matching"), HasSubstr("Section 104 pool"));

    // An account with nothing in it: no disposals, no pools, an unknown start.
    std::string empty = ukpack::page(gather(Ledger{}, fxrates::Table(), on("2026-01-01")), true);
    EXPECT_THAT(empty, HasSubstr("No disposals in this account yet, so there is nothing to match."));
    EXPECT_THAT(empty, HasSubstr("No pools: everything acquired has been disposed of."));
    EXPECT_THAT(empty, HasSubstr("The earliest transaction in this file is unknown;"));
}

TEST(UkPack, AYearWithoutRatesGivesItsExemptAmountAndNoTax) {
    Ledger l;
    l.currency = "GBP";
    l.txns = {trade("OLD", "2006-01-01", "BUY", 10, 100), trade("OLD", "2007-06-01", "SELL", 10, 2000)};
    Json g = gather(l, fxrates::Table(), on("2026-01-01"));
    EXPECT_EQ(g["summaries"]["2007/08"]["exempt_amount"], 9200.0);
    EXPECT_EQ(g["summaries"]["2007/08"]["tax_if_basic"], nullptr);
    std::string year = section(ukpack::page(g, true), "uk-summary");
    EXPECT_THAT(year, HasSubstr("No rates for shares are held for 2007/08, so no tax figure is given"));
    EXPECT_THAT(year, Not(HasSubstr("<th>Rate</th>")));
}

fxrates::Table rates(bool with_pounds) {
    fxrates::Table t;
    t.series["USD"] = {{on("2024-01-01"), on("2024-03-01")}, {1.5, 1.6}};
    t.sources["USD"] = "fx_aud_usd.csv";
    if (with_pounds) {
        t.series["GBP"] = {{on("2024-01-01"), on("2024-03-01")}, {1.9, 2.0}};
        t.sources["GBP"] = "fx_rates.csv";
    }
    return t;
}

TEST(UkPack, ADollarAccountIsConvertedAtEachTradesDateOrRefusedInWords) {
    Ledger l;
    l.broker = "etoro";
    l.currency = "USD";
    l.txns = {trade("AAPL", "2024-01-10", "BUY", 10, 100, "USD"), trade("AAPL", "2024-03-10", "SELL", 10, 150, "USD")};
    Json g = gather(l, rates(true), on("2026-01-01"));
    ASSERT_EQ(g["ok"], true);
    EXPECT_EQ(g["currency"], "GBP");
    EXPECT_EQ(g["account_currency"], "USD");
    const Json& row = g["rows"][0];
    EXPECT_NEAR(row["cost"].get<double>(), 1000 * 1.5 / 1.9, 1e-9);    // pounds on the purchase's date
    EXPECT_NEAR(row["proceeds"].get<double>(), 1500 * 1.6 / 2.0, 1e-9);  // and on the sale's
    std::string page = ukpack::page(g, true);
    EXPECT_THAT(page, HasSubstr("<h3>This account is not in pounds</h3><p>The export reports it in USD."));
    EXPECT_THAT(page, HasSubstr("with USD from fx_aud_usd.csv and GBP from fx_rates.csv"));

    // Without a rate for the pound nothing is shown as pounds: the page says why and what to do.
    Json refused = gather(l, rates(false), on("2026-01-01"));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused.count("rows"), 0u);
    EXPECT_THAT(refused["why"].get<std::string>(), HasSubstr("2 trades of this account cannot be put in pounds"));
    EXPECT_THAT(refused["why"].get<std::string>(), HasSubstr("AAPL USD on 2024-01-10"));
    EXPECT_THAT(refused["why"].get<std::string>(), HasSubstr("brelvik fxrates --update"));
    std::string no = ukpack::page(refused, true);
    EXPECT_THAT(no, HasSubstr("These figures cannot be put in pounds"));
    EXPECT_EQ(section(no, "uk-summary"), "");
    EXPECT_FALSE(ensure(refused, root() / "refused"));
    EXPECT_THROW(build_pdf(refused, root() / "refused.pdf"), ValueError);
    // A trade dated before the tables begin is refused too, never back-filled.
    l.txns.push_back(trade("AAPL", "2023-12-01", "BUY", 1, 100, "USD"));
    EXPECT_EQ(gather(l, rates(true), on("2026-01-01"))["ok"], false);
}

TEST(UkPack, TheWorkingPapersReadBackWithThePagesFiguresAndKeepTheirBytes) {
    Json g = gathered();
    fs::path pdf = root() / "uk" / file_name(g);
    fs::create_directories(pdf.parent_path());
    build_pdf(g, pdf);
    EXPECT_EQ(pdf.filename(), "Tax working papers 2024-25 GB.pdf");
    std::string info = read_back({"/usr/bin/pdfinfo", pdf.string()});
    EXPECT_THAT(info, HasSubstr("Title:           UK tax working papers 2024/25"));
    EXPECT_THAT(info, HasSubstr("Subject:         United Kingdom capital gains working papers"));
    std::string text = read_back({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
    std::size_t at = 0;
    for (const char* h : {"United Kingdom capital gains", "1 The year that has ended: 2024/25", "Taxable",
                          "2 How each disposal matched", "3 Section 104 pools at the date of this report",
                          "4 What is not modelled, and what to check", "Working papers, not tax advice"}) {
        std::size_t found = text.find(h, at);
        EXPECT_NE(found, std::string::npos) << h << "\n" << text;
        if (found != std::string::npos) at = found;
    }
    EXPECT_THAT(text, HasSubstr("A&B<C>"));  // an outside name printed as written
    EXPECT_THAT(text, HasSubstr("Brelvik UK working papers | 2024/25 | prepared"));
    EXPECT_THAT(text, HasSubstr("-100.00"));
    EXPECT_THAT(text, HasSubstr("137.00"));
    EXPECT_THAT(text, HasSubstr("196.00"));
    EXPECT_THAT(text, HasSubstr("SHORT on 2024-12-01"));
    EXPECT_THAT(text, HasSubstr("2020-01-01 - if any of these were held before then"));
    EXPECT_THAT(text, Not(HasSubstr("not sterling")));

    // Written again only when the figures it was made from change; otherwise the bytes stay.
    fs::path folder = root() / "uk-kept";
    EXPECT_TRUE(ensure(g, folder));
    std::string first = read_file(folder / file_name(g));
    g["generated"] = "01 Jan 2031, 09:00";  // a later build of the same figures
    g["generated_iso"] = "2031-01-01 09:00";
    EXPECT_FALSE(ensure(g, folder));
    EXPECT_EQ(read_file(folder / file_name(g)), first);
    g["pools"][0]["cost"] = 51.0;  // a figure changed since, say by an import
    EXPECT_TRUE(ensure(g, folder));
    EXPECT_NE(read_file(folder / file_name(g)), first);

    // A dollar account's papers say the figures were converted, and a year still running is named.
    Ledger l;
    l.currency = "USD";
    l.txns = {trade("AAPL", "2024-01-10", "BUY", 10, 100, "USD"), trade("AAPL", "2024-03-10", "SELL", 4, 150, "USD")};
    Json usd = gather(l, rates(true), on("2024-04-01"));
    fs::path none = build_pdf(usd, root() / "uk" / file_name(usd));
    EXPECT_EQ(none.filename(), "Tax working papers none GB.pdf");
    text = read_back({"/usr/bin/pdftotext", "-layout", none.string(), "-"});
    EXPECT_THAT(text, HasSubstr("No UK tax year in this account has ended yet."));
    EXPECT_THAT(text, HasSubstr("This account is reported in USD, not sterling."));
    EXPECT_THAT(text, HasSubstr("no complete year"));
}

// The server's tax page for a filer in the United Kingdom, from a mapped pound account, and the
// console command over the same account.
TEST(UkPack, AFilerInTheUnitedKingdomGetsThePackAndItsPapers) {
    const Workspace& ws = workspace::DEFAULT();
    ws.ensure();
    jurisdiction::set_to("GB");
    std::ostringstream out;
    int status = 0;
    {
        ConsoleRedirect to(out.rdbuf());
        status = console();
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "No account loaded.\n");
    EXPECT_THROW(gather(), OSError);

    write_file_atomic(ws.user_root / "hl.csv",
                      "Date,Type,Code,Quantity,Price,Fee\n"
                      "10/01/2023,Buy,VOD,1000,0.80,10\n"
                      "12/05/2024,Sell,VOD,400,0.90,5\n");
    tabular::Mapping mapping;
    mapping.columns = {{"date", "Date"}, {"side", "Type"}, {"symbol", "Code"}, {"quantity", "Quantity"}, {"price", "Price"},
                       {"fee", "Fee"}};
    accounts::save("hl.csv", mapping, "imported", "GBP", "", 2, 0, "Share dealing");
    {
        testing::RunningServer server(pages::BUILDERS(), pages::EXTENSIONS());
        auto res = server.client->Get("/tax");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_THAT(res->body, HasSubstr("Section 104 pooling, the same-day and 30-day matching rules"));
        EXPECT_THAT(res->body, HasSubstr("<td class=\"sym\">VOD</td><td class=\"prose\">2024-05-12</td><td class=\"prose\">Section 104 pool</td>"));
        EXPECT_THAT(res->body, HasSubstr("The latest UK tax year that has ended: 2024/25"));
        EXPECT_TRUE(fs::exists(paths::REPORTS() / "Tax working papers 2024-25 GB.pdf"));
    }
    std::ostringstream position;
    {
        ConsoleRedirect to(position.rdbuf());
        status = console();
    }
    EXPECT_EQ(status, 0);
    // 400 of the 1,000 costing 810 with the fee, sold for 360 less 5: a gain of 31.
    EXPECT_EQ(position.str(), "UK position - 1 disposals, 1 pools\n" + std::string(60, '-') +
                                  "\n2024/25: gains 31.00  losses 0.00  taxable 0.00\n");

    accounts::clear();
    fs::remove(ws.user_root / "hl.csv");
    fs::remove(paths::REPORTS() / "Tax working papers 2024-25 GB.pdf");
    fs::remove(paths::REPORTS() / ".Tax working papers 2024-25 GB.pdf.fingerprint");
    jurisdiction::clear();
}

}  // namespace
}  // namespace brelvik::ukpack
