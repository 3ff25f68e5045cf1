#include "pages/pages.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/accounts.hpp"
#include "account/tabular.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"
#include "portfolio/portfolio.hpp"
#include "present/upcoming.hpp"
#include "present/webshell.hpp"
#include "tax/extracts.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::pages {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(Pages, EveryPageInRebuildOrderWithItsLifetime) {
    // The overview reads what the portfolio build writes, so the portfolio comes first.
    const std::vector<std::pair<std::string, double>> expected = {
        {"portfolio", 900}, {"overview", 300}, {"markets", 1800}, {"economy", 900},
        {"atlas", 900},     {"policy", 3600},  {"tax", 3600}};
    serve::Registry registry = BUILDERS();
    std::vector<std::pair<std::string, double>> listed;
    for (const serve::Page& page : registry) {
        EXPECT_TRUE(page.build) << page.name;
        listed.emplace_back(page.name, page.ttl);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(registry.ttl("history"), 900);
}

// The summary.json in the data folder with the minute it was written left out.
Json summary_without_stamp() {
    Json summary = Json::parse(read_file(workspace::DEFAULT().path("summary.json")));
    summary.erase("generated_iso");
    return summary;
}

TEST(Pages, PortfolioBuildAndConsoleCommandWriteTheSameSummary) {
    const Workspace& ws = workspace::DEFAULT();
    ws.ensure();
    fs::path statement = ws.user_root / "etoro-statement.xlsx";
    fs::path rates = ws.path("fx_aud_usd.csv");
    testing::write_etoro(statement, testing::sample_statement());
    write_file_atomic(rates, "date,rate\n2022-06-01,1.45\n2023-06-01,1.50\n2024-06-01,1.52\n");

    serve::PageCache cache{serve::Registry{}};
    serve::Built built = BUILDERS()["portfolio"](cache);
    Json from_server = summary_without_stamp();
    fs::remove(ws.path("summary.json"));

    // The same data folder: the test's own root, which the command inherits.
    auto run = testing::run_brelvik({"portfolio", "--no-open"});
    ASSERT_EQ(run.status, 0) << run.output;
    Json from_console = summary_without_stamp();

    // Not two empty summaries: the account's money and its rates are in both.
    EXPECT_GT(from_server.value("n_all", 0), 0);
    EXPECT_TRUE(from_server["bank_aud"].is_number()) << from_server.dump();
    EXPECT_EQ(from_server, from_console) << from_server.dump(1) << "\n" << from_console.dump(1);

    for (const fs::path& file : {statement, rates, ws.path("summary.json"), ws.path("portfolio.sqlite")})
        fs::remove(file);
    fs::remove(paths::REPORTS() / "portfolio.html");
}

// An export that begins after a purchase (a broker's export covering one year, a range the owner
// chose): VAS is sold 150 with 100 bought inside the file. The rest of the account is whole.
const char* SHORT_LOG =
    "Date,Type,Code,Quantity,Unit Price,Brokerage,Net Amount\n"
    "02/01/2023,Deposit,,,,,20000\n"
    "10/01/2023,B,VAS,100,90,0,9000\n"
    "05/03/2023,B,CBA,40,100,0,4000\n"
    "20/05/2023,S,CBA,10,120,0,1200\n"
    "20/02/2024,S,VAS,150,95,0,14250\n";

TEST(Pages, PortfolioIsBuiltWhenASaleExceedsTheUnitsBought) {
    const Workspace& ws = workspace::DEFAULT();
    ws.ensure();
    write_file_atomic(ws.user_root / "short-log.csv", SHORT_LOG);
    accounts::Entry entry;
    entry.name = "CommSec";
    entry.file = "short-log.csv";
    entry.broker = "CommSec";
    entry.currency = "AUD";
    entry.profile = "commsec";
    entry.mapping = tabular::propose(tabular::PROFILE_BY_KEY("commsec")->sample_table());
    accounts::write({entry}, ws);

    serve::PageCache cache{serve::Registry{}};
    serve::Built built = BUILDERS()["portfolio"](cache);
    const Json& f = built.data;

    // The 50 units beyond the purchase: proceeds known, no cost base, named with their year.
    ASSERT_EQ(f["unmatched"].size(), 1u) << f["unmatched"].dump();
    const Json& beyond = f["unmatched"][0];
    EXPECT_EQ(beyond["symbol"], "VAS");
    EXPECT_EQ(beyond["fy"], "FY2024");
    EXPECT_DOUBLE_EQ(beyond["units"].get<double>(), 50.0);
    EXPECT_DOUBLE_EQ(beyond["proceeds_aud"].get<double>(), 4750.0);

    // The matched 100 units are computed (a gain of 500, held over a year, halved); CBA's year is
    // whole and its figures are as they would be without VAS.
    ASSERT_EQ(f["cgt"].size(), 2u) << f["cgt"].dump();
    EXPECT_EQ(f["cgt"][0]["financial_year"], "FY2023");
    EXPECT_DOUBLE_EQ(f["cgt"][0]["net_capital_gain"].get<double>(), 200.0);
    EXPECT_TRUE(f["cgt"][0]["incomplete"].empty());
    EXPECT_DOUBLE_EQ(f["cgt"][1]["discountable_gains"].get<double>(), 500.0);
    EXPECT_DOUBLE_EQ(f["cgt"][1]["net_capital_gain"].get<double>(), 250.0);
    EXPECT_EQ(f["cgt"][1]["incomplete"], Json::array({"VAS"}));
    EXPECT_EQ(f["n_parcels"], 1);  // CBA's 30 units
    EXPECT_DOUBLE_EQ(f["bank_aud"].get<double>(), 20000.0);

    std::string page = built.render(f);
    EXPECT_THAT(page, HasSubstr("Capital gains incomplete"));
    EXPECT_THAT(page, HasSubstr("Capital gains are incomplete for VAS"));
    EXPECT_THAT(page, HasSubstr("incomplete: VAS"));
    EXPECT_THAT(page, HasSubstr("VAS: 50 of the 150 units sold on 2024-02-20 were not bought in any statement loaded"));
    EXPECT_THAT(page, HasSubstr("Upload the earlier export that holds the purchase"));

    // The accountant's extract carries the sale with its proceeds and nothing made up.
    {
        sqlite::Connection db = taxengine::open_db(ws.path("portfolio.sqlite"));
        auto [disposals, parcels] = extracts::export_csv(db, ws.user_root / "extract");
        EXPECT_THAT(read_file(disposals), HasSubstr("VAS,2024-02-20,,50,4750,,,,unknown,FY2024"));
    }

    // The console reads the same record from the tax database.
    auto run = testing::run_brelvik({"taxengine", "mine"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("SOLD WITHOUT A PURCHASE IN THE LOG"));
    EXPECT_THAT(run.output, HasSubstr("INCOMPLETE: units of VAS sold without a cost base are left out"));

    for (const char* name : {"accounts.json", "summary.json", "portfolio.sqlite"}) fs::remove(ws.path(name));
    fs::remove(ws.user_root / "short-log.csv");
    fs::remove_all(ws.user_root / "extract");
}

// A new owner with nothing loaded follows every link the shell and the empty state offer: each
// answers its built page, its planned page, the empty state or (the tax page, until a filing
// place is chosen) the not-applicable page, never "Not found" and never an
// error page for a module that is simply not built yet.
TEST(Pages, EveryLinkOfferedAnswersItsPageOrAPlannedPage) {
    testing::RunningServer server(BUILDERS(), EXTENSIONS());
    std::vector<std::string> links{"/", "/sources.html", "/settings.html", "/accounts.html", "/markets.html",
                                   "/economy.html", "/atlas.html", "/policy.html"};
    for (const auto& group : webshell::GROUPS())
        for (const auto& entry : group.entries) links.push_back("/" + entry.file);
    for (const std::string& link : links) {
        auto res = server.client->Get(link.c_str());
        ASSERT_TRUE(res) << link;
        EXPECT_EQ(res->status, 200) << link << "\n" << res->body.substr(0, 300);
        std::string slug = link == "/" ? "overview" : link.substr(1, link.find('.') - 1);
        bool planned = upcoming::BY_SLUG().count(slug) && res->body == upcoming::_planned_page(slug);
        bool empty_state = res->body.find("<b>Nothing to show yet.</b>") != std::string::npos;
        // The tax page asks where the owner files before anything else; nobody has said yet.
        bool not_applicable = slug == "tax" && res->body.find("Not addressed to you.") != std::string::npos;
        bool built = !upcoming::BY_SLUG().count(slug) && res->body.find("This page failed on its own") == std::string::npos;
        EXPECT_TRUE(planned || empty_state || not_applicable || built) << link << "\n" << res->body.substr(0, 300);
    }
}

// "/" is the overview. A newcomer is told what to do first and offered only pages that work
// without a statement; an owner whose summary is not written yet gets the portfolio built first.
TEST(Pages, HomeGreetsANewcomerAndSummarisesAnOwnersAccount) {
    testing::RunningServer server(BUILDERS(), EXTENSIONS());
    auto newcomer = server.client->Get("/");
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(newcomer->status, 200);
    EXPECT_THAT(newcomer->body, HasSubstr("Nothing to show yet"));
    EXPECT_THAT(newcomer->body, HasSubstr("href=\"accounts.html\""));
    EXPECT_THAT(newcomer->body, HasSubstr("data-sample=\"load\""));
    // What it says works without a statement (the navigation lists the planned pages too).
    std::size_t from = newcomer->body.find("id=\"w-now\"");
    ASSERT_NE(from, std::string::npos);
    std::string works_now = newcomer->body.substr(from, newcomer->body.find("</section>", from) - from);
    EXPECT_THAT(works_now, HasSubstr("href=\"markets.html\""));
    for (const auto& [slug, planned] : upcoming::BY_SLUG())
        EXPECT_THAT(works_now, Not(HasSubstr("href=\"" + slug + ".html\""))) << slug;

    const Workspace& ws = workspace::DEFAULT();
    fs::path statement = ws.ensure().user_root / "statement.xlsx";
    fs::path rates = ws.path("fx_aud_usd.csv");
    testing::write_etoro(statement, testing::sample_statement());
    write_file_atomic(rates, "date,rate\n2022-06-01,1.45\n2023-06-01,1.50\n2024-06-01,1.52\n");
    // The page may still be building after the first wait; the server then answers its building page.
    std::string body;
    for (int tries = 0; tries < 120 && body.find("Where you stand") == std::string::npos; ++tries) {
        auto owner = server.client->Get("/");
        ASSERT_TRUE(owner);
        body = owner->body;
        if (body.find("Where you stand") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_THAT(body, HasSubstr("Where you stand"));
    EXPECT_THAT(body, Not(HasSubstr("data-sample=\"load\"")));
    EXPECT_TRUE(fs::exists(ws.path("summary.json")));
    for (const fs::path& file : {statement, rates, ws.path("summary.json"), ws.path("portfolio.sqlite")}) fs::remove(file);
}

}  // namespace
}  // namespace brelvik::pages
