// The statement of account end to end: a real account in a data folder, the tax database filled
// from it, the figures gathered and the page rendered, through the page server's builder and
// through the console command.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/accounts.hpp"
#include "account/tabular.hpp"
#include "core/files.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"
#include "pages/pages.hpp"
#include "frame/page_cache.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A mapped Australian broker's log: deposits with no bank amount (the money is already AUD),
// a withdrawal, trades on both sides of a year.
const char* AUD_LOG =
    "Date,Type,Code,Quantity,Unit Price,Brokerage,Net Amount\n"
    "02/01/2023,Deposit,,,,,10000\n"
    "10/01/2023,B,VAS,100,90,19.95,9019.95\n"
    "01/03/2023,Deposit,,,,,5000\n"
    "05/03/2023,B,CBA,40,100,19.95,4019.95\n"
    "20/02/2024,S,VAS,50,95,19.95,4730.05\n"
    "01/06/2024,Withdrawal,,,,,-2000\n";

TEST(PortfolioRun, MappedAudAccountGivesAPageInItsOwnCurrency) {
    const Workspace& ws = workspace::DEFAULT();
    ws.ensure();
    std::ofstream(ws.user_root / "aud-log.csv") << AUD_LOG;
    accounts::Entry entry;
    entry.name = "CommSec";
    entry.file = "aud-log.csv";
    entry.broker = "CommSec";
    entry.currency = "AUD";
    entry.profile = "commsec";
    entry.mapping = tabular::propose(tabular::PROFILE_BY_KEY("commsec")->sample_table());
    accounts::write({entry}, ws);

    serve::PageCache cache{std::map<std::string, serve::Builder>{}};
    serve::Built built = pages::BUILDERS()["portfolio"](cache);
    const Json& f = built.data;
    EXPECT_EQ(f["account"]["currency"], "AUD");
    EXPECT_EQ(f["rate_today"], 1.0);
    EXPECT_DOUBLE_EQ(f["bank_aud"].get<double>(), 15000.0);
    EXPECT_EQ(f["funding"]["out_n"], 1);
    ASSERT_TRUE(f["xirr"].is_number()) << f.value("xirr_why", "");
    EXPECT_TRUE(fs::exists(ws.path("summary.json")));

    std::string page = built.render(f);
    EXPECT_THAT(page, HasSubstr("Statement of account"));
    EXPECT_THAT(page, HasSubstr("AUD account"));
    // The glossary every page carries defines "AUD/USD"; what is asked is that the page's own words
    // name no other currency or broker.
    const auto glossary = page.find("window.BRELVIK_GLOSSARY=");
    ASSERT_NE(glossary, std::string::npos);
    page.erase(glossary, page.find("</script>", glossary) - glossary);
    for (const char* foreign : {"eToro", "USD", "US$"}) EXPECT_THAT(page, Not(HasSubstr(foreign))) << foreign;

    fs::remove(ws.path("accounts.json"));
    fs::remove(ws.user_root / "aud-log.csv");
    fs::remove(ws.path("summary.json"));
}

TEST(PortfolioRun, ConsoleCommandWritesThePageSummaryAndExtracts) {
    fs::path root = fs::path(std::getenv("BRELVIK_ROOT")) / "portfolio-command";
    fs::remove_all(root);
    fs::create_directories(root / "data");
    testing::write_etoro(root / "data" / "etoro-statement.xlsx", testing::sample_statement());
    write_file_atomic(root / "data" / "fx_aud_usd.csv", "date,rate\n2022-06-01,1.45\n2023-06-01,1.50\n2024-06-01,1.52\n");

    auto run = testing::run_brelvik({"portfolio", "--no-open", "--csv"}, {{"BRELVIK_ROOT", root.string()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Reading statement..."));
    EXPECT_THAT(run.output, HasSubstr("Building tax parcels..."));
    EXPECT_THAT(run.output, HasSubstr("  Wrote disposals_cgt.csv"));
    EXPECT_THAT(run.output, HasSubstr("  Done: "));
    std::string page = read_file(root / "reports" / "portfolio.html");
    EXPECT_THAT(page, HasSubstr("eToro · USD account, reported in AUD"));
    EXPECT_TRUE(fs::exists(root / "data" / "summary.json"));
    EXPECT_TRUE(fs::exists(root / "reports" / "parcels_open.csv"));

    fs::remove_all(root / "data");
    auto none = testing::run_brelvik({"portfolio", "--no-open"}, {{"BRELVIK_ROOT", root.string()}});
    EXPECT_EQ(none.status, 1);
    fs::remove_all(root);
}

}  // namespace
}  // namespace brelvik
