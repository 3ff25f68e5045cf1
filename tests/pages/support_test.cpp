/*
 * Checks the plain-text problem report from report() and its /api/support route. The report opens
 * with a title and a prepared timestamp, then build, runtime, system and jurisdiction lines, then
 * sections under fixed headings, each ending at an empty line. The helpers split the text into
 * lines and pull out one section, so each test can compare whole lines. The tests cover the
 * empty-workspace wording, a log cut to its last 40 lines and made readable, and an account
 * described by names and counts while none of its symbols, amounts or file name appear.
 */
#include "pages/support.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "account/accounts.hpp"
#include "account/tabular.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "pages/settings_page.hpp"
#include "present/levels.hpp"

namespace brelvik::support {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A trailing newline adds no empty final line, but consecutive newlines do give empty strings,
// which section() uses as terminators. For example, "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The lines after `heading`, up to the next empty line.
std::vector<std::string> section(const std::string& text, const std::string& heading) {
    // The heading must equal a whole line. A missing heading returns one marker line instead of an
    // empty vector, so a failed match shows which section was absent.
    std::vector<std::string> all = lines_of(text), out;
    auto it = std::find(all.begin(), all.end(), heading);
    if (it == all.end()) return {{"(no section " + heading + ")"}};
    for (++it; it != all.end() && !it->empty(); ++it) out.push_back(*it);
    return out;
}

// Both headings must match the report's text exactly for section() to find them.
const std::string LOG_HEADING = "last 40 lines of desktop.log";
const std::string SHAPE_HEADING = "account shape (names and counts only - no figures, no values)";

class Report : public ::testing::Test {
protected:
    void SetUp() override { ws.ensure(); }
    // The files removed here cover everything the tests or the report may create, so each test
    // starts with nothing loaded.
    void TearDown() override {
        for (const char* name : {"settings.json", "accounts.json", "desktop.log", "portfolio.sqlite"})
            fs::remove(ws.path(name));
        fs::remove(ws.user_root / FILE);
    }
    // The account file's name, including its parts "zq-7781" and "odd statement", is checked to be
    // absent from the report.
    static constexpr const char* FILE = "zq-7781-odd statement.csv";
    const Workspace& ws = workspace::DEFAULT();
};

TEST_F(Report, WithNothingLoadedEveryPartSaysWhatIsMissing) {
    std::string text = report();
    std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Brelvik problem report");
    EXPECT_THAT(lines[1], ::testing::MatchesRegex("prepared [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(lines[2], "");
    EXPECT_THAT(lines[3], ::testing::MatchesRegex("build date  [0-9]{4}-[0-9]{2}-[0-9]{2}"));
    EXPECT_THAT(lines[4], StartsWith("runtime     g++ "));
    EXPECT_THAT(lines[5], StartsWith("linux       "));  // the system it runs on, never "windows"
    // The jurisdiction line reads "not set" until one is written.
    EXPECT_EQ(lines[6], "files in    not set");
    std::vector<std::string> packages = section(text, "packages");
    // The expected SQLite version comes from the linked library, so the line tracks whichever
    // build runs the test.
    EXPECT_THAT(packages, ::testing::Contains(std::string("  database        SQLite ") + sqlite3_libversion()));
    EXPECT_THAT(packages, ::testing::Contains(StartsWith("  table reader    libzip ")));
    EXPECT_THAT(section(text, SHAPE_HEADING), ElementsAreArray({"  no account loaded"}));
    EXPECT_THAT(section(text, LOG_HEADING), ElementsAreArray({"  no desktop.log on this machine"}));

    levels::write({{"jurisdiction", "IE"}});
    // A fresh report picks up the jurisdiction written just before it.
    EXPECT_EQ(lines_of(report())[6], "files in    IE");
}

TEST_F(Report, TheLogSectionCarriesTheLastFortyLinesReadableWhateverTheBytes) {
    // An empty log gets its own message, distinct from the one for a missing log.
    write_file_atomic(ws.path("desktop.log"), "");
    EXPECT_THAT(section(report(), LOG_HEADING), ElementsAreArray({"  desktop.log is empty"}));

    std::string log;
    std::vector<std::string> expected;
    for (int i = 1; i <= 55; ++i) {
        log += "  line " + std::to_string(i) + (i == 50 ? " \xff\xfe" : "") + "\r\n";
        if (i > 15) expected.push_back("    line " + std::to_string(i) + (i == 50 ? " \xEF\xBF\xBD\xEF\xBF\xBD" : ""));
    }
    write_file_atomic(ws.path("desktop.log"), log + "\n\n");
    EXPECT_THAT(section(report(), LOG_HEADING), ElementsAreArray(expected));
}

// The report is shape only: an account whose symbols, amounts and file name are unusual strings
// leaves none of them in it, only its name, broker, currency and counts.
TEST_F(Report, AnAccountIsDescribedByItsShapeAndNeverByItsFigures) {
    // JJKWT sells 29 units after buying only 13, so the replay goes negative on it. QXZV stays the
    // single open position.
    write_file_atomic(ws.user_root / FILE,
                      "Date,Type,Code,Quantity,Unit Price,Brokerage,Net Amount\n"
                      "10/01/2024,B,QXZV,937,61.29,4.17,57432.90\n"
                      "11/01/2024,B,JJKWT,13,4817.63,6.83,62635.02\n"
                      "12/01/2024,S,JJKWT,29,4903.11,8.59,142181.60\n");
    accounts::save(FILE, tabular::propose(tabular::PROFILE_BY_KEY("commsec")->sample_table()), "commsec", "AUD",
                   "commsec", 3, 0, "Mine");
    std::string text = report();
    std::vector<std::string> shape = section(text, SHAPE_HEADING);
    ASSERT_GE(shape.size(), 3u) << text;
    EXPECT_EQ(shape[0], "  account 'Mine': commsec, AUD, 3 rows, profile 'commsec'");
    // The three rows give 3 transactions and 3 cash rows, and only QXZV remains open.
    EXPECT_EQ(shape[1], "  ledger: 3 transactions, 3 cash rows, 1 open positions");
    // Selling more than was bought is a problem the ledger names by symbol; the report keeps the kind.
    EXPECT_THAT(shape, ::testing::Contains(StartsWith("  ledger problem: negative holdings after replay: <symbol> - ")));
    // Every symbol, file-name part and figure from the CSV must be absent, and the failure message
    // prints the whole report.
    for (const char* secret : {"QXZV", "JJKWT", "zq-7781", "7781", "odd statement", "937", "61.29", "4817", "4903",
                               "57432", "62635", "142181", "4.17", "6.83", "8.59"})
        EXPECT_THAT(text, Not(HasSubstr(secret))) << secret << "\n" << text;

    // A file gone from the folder is said to be missing; its name still is not.
    fs::remove(ws.user_root / FILE);
    text = report();
    // Removing the file only appends "(file missing)" to the account line.
    EXPECT_EQ(section(text, SHAPE_HEADING)[0], "  account 'Mine': commsec, AUD, 3 rows, profile 'commsec' (file missing)");
    EXPECT_THAT(text, Not(HasSubstr("7781")));
}

TEST_F(Report, TheRouteAnswersTheReportAndTheAddress) {
    ::setenv("BRELVIK_SUPPORT_EMAIL", "help@brelvik.example", 1);
    // The server has no pages, and only the settings routes, which answer /api/support. The
    // variable is unset right after the request, so a failed assertion cannot leave it set.
    testing::RunningServer server(serve::Registry{}, {settings_page::routes()});
    auto res = server.client->Get("/api/support");
    ::unsetenv("BRELVIK_SUPPORT_EMAIL");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    Json got = Json::parse(res->body);
    EXPECT_EQ(got["ok"], true);
    EXPECT_EQ(got["email"], "help@brelvik.example");
    EXPECT_THAT(got["text"].get<std::string>(), StartsWith("Brelvik problem report\nprepared "));
}

}  // namespace
}  // namespace brelvik::support
