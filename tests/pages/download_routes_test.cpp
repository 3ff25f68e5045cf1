// The analysis report as the owner asks for it: through the download route and the console, from
// the same figures the portfolio page is built from.
#include "pages/download_routes.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dates.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"
#include "pages/pages.hpp"
#include "tax/analysis_report.hpp"
#include "tax/pdfshell.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets the default workspace and a private HOME with a Downloads folder. TearDown
// deletes the statement, the rates file, the summary, the database and the reports folder, so a
// later test again starts with no account loaded. It then puts HOME back.
class ReportDownload : public ::testing::Test {
protected:
    void SetUp() override {
        workspace::DEFAULT().ensure();
        // Its own per process: ctest runs other tests of this file at the same time.
        home_ = fs::temp_directory_path() / ("brelvik-report-home-" + std::to_string(getpid()));
        // Cleared first, so nothing left by an earlier run with the same process id is taken for
        // this run's output.
        fs::remove_all(home_);
        fs::create_directories(home_ / "Downloads");
        // The old value is saved before the override so that TearDown can restore it.
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        const Workspace& ws = workspace::DEFAULT();
        for (const fs::path& file : {ws.user_root / "etoro-statement.xlsx", ws.path("fx_aud_usd.csv"),
                                     ws.path("summary.json"), ws.path("portfolio.sqlite")})
            fs::remove(file);
        fs::remove_all(paths::REPORTS());
        fs::remove_all(home_);
        setenv("HOME", old_home_.c_str(), 1);
    }
    fs::path home_;
    std::string old_home_;
};

Json reply(const httplib::Result& r) { return Json::parse(r->body); }

std::string text_of(const fs::path& pdf) {
    // Given "-", pdftotext writes the PDF's text to standard output, and -layout keeps each line's
    // words together. A failed run is recorded as a test failure, but its output is still
    // returned.
    auto run = testing::run_program("/usr/bin/pdftotext", {"-layout", pdf.string(), "-"});
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

// The route and the console are first tried with nothing imported. They are tried again after a
// sample statement and a rate file are written.
TEST_F(ReportDownload, BuiltFromThePortfolioPagesFiguresAndSavedToDownloads) {
    testing::RunningServer server({}, {download_routes::routes()});
    auto r = server.post_json("/api/download", R"({"what":"report"})");
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(reply(r)["error"], "Import an account first - the report is built from your statement.");
    auto console = testing::run_brelvik({"analysis_report"});
    EXPECT_EQ(console.status, 1);
    EXPECT_THAT(console.output, HasSubstr("No account loaded. Import a statement first."));

    const Workspace& ws = workspace::DEFAULT();
    testing::write_etoro(ws.user_root / "etoro-statement.xlsx", testing::sample_statement());
    write_file_atomic(ws.path("fx_aud_usd.csv"), testing::usd_rates_to_today());
    // The portfolio page, built from a fresh cache, supplies the figures the report is expected to
    // repeat.
    serve::PageCache cache{serve::Registry{}};
    const Json page = pages::BUILDERS()["portfolio"](cache).data;

    r = server.post_json("/api/download", R"({"what":"report"})");
    ASSERT_EQ(r->status, 200) << r->body;
    // The file name depends on today's date, so it is computed here the same way.
    const std::string name = analysis_report::file_name(dates::today());
    Json saved = reply(r);
    EXPECT_EQ(saved["name"], name);
    // HOME points at the test's temporary folder, so the copy lands in that folder's Downloads.
    EXPECT_EQ(saved["folder"], (home_ / "Downloads").string());
    ASSERT_TRUE(fs::exists(paths::REPORTS() / name));
    EXPECT_EQ(read_file(saved["path"].get<std::string>()), read_file(paths::REPORTS() / name));

    // The headline figures are the page's, to the cent.
    std::string text = text_of(paths::REPORTS() / name);
    // Figures go through the report's own money formatter, so the strings compared agree to the
    // cent. The gain is formatted with the second argument set to true.
    auto money = [&](const Json& v) { return pdfshell::money(v.get<double>()); };
    EXPECT_THAT(text, HasSubstr("USD " + money(page["equity"])));
    EXPECT_THAT(text, HasSubstr("USD " + pdfshell::money(page["usd_gain"].get<double>(), true)));
    EXPECT_THAT(text, HasSubstr("AUD " + money(page["equity_aud"])));
    EXPECT_THAT(text, HasSubstr("USD " + money(page["all"]["cost"]) + " deployed"));
    EXPECT_THAT(text, HasSubstr(money(page["div_total"])));
    ASSERT_TRUE(page["xirr"].is_number()) << page["xirr_why"];
    // The page holds the rate as a fraction, and it is printed here with an explicit sign: 0.0734
    // becomes +7.34%.
    EXPECT_THAT(text, HasSubstr(fmt::format("Money-weighted return: {:+.2f}% a year.", page["xirr"].get<double>() * 100)));

    console = testing::run_brelvik({"analysis_report"});
    EXPECT_EQ(console.status, 0) << console.output;
    EXPECT_THAT(console.output, HasSubstr("Wrote " + (paths::REPORTS() / name).string()));
}

}  // namespace
}  // namespace brelvik
