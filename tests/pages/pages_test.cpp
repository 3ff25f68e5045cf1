#include "pages/pages.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"

namespace brelvik::pages {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace brelvik::pages
