/*
 * Runs the broker registry against statement files written into a scratch folder. identify gives
 * one detection per adapter, each with a verdict, a detail line and the sheets it found, plus an
 * adapter only when the file matched. explain_failure turns those detections into a message for
 * the user. read_any either returns a ledger with the matched adapter's key or throws. The last
 * two tests run the program as a child process and check its console text and exit status; the
 * data-folder test removes its statement afterwards so that later runs start without one.
 */
#include "account/brokers.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/etoro_adapter.hpp"
#include "core/paths.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every file goes into a "brokers" subfolder, created on demand, under the directory named by
// BRELVIK_ROOT, so the tests need that variable set.
fs::path scratch(const std::string& name) {
    fs::path dir = fs::path(std::getenv("BRELVIK_ROOT")) / "brokers";
    fs::create_directories(dir);
    return dir / name;
}

// Writes the fixture's sample statement, reshaped by options such as omitted sheets or columns,
// and returns the path so a case can be built inline.
fs::path workbook(const std::string& name, const testing::WorkbookOptions& options = {}) {
    fs::path p = scratch(name);
    testing::write_etoro(p, testing::sample_statement(), options);
    return p;
}

TEST(Brokers, DetectionSaysWhatItSaw) {
    fs::path csv = scratch("trades.csv");
    std::ofstream(csv) << "Date,Side\n";
    testing::WorkbookOptions no_summary;
    // Two sheets are dropped, yet the expected detail names only the account summary, so the
    // dividends sheet is not required for a match.
    no_summary.omit_sheets = {"Account Summary", "Dividends"};
    testing::WorkbookOptions no_copied;
    // Each missing column is reported against its own sheet, the sheets joined by a semicolon,
    // while found still lists all four sheet names.
    no_copied.omit_columns = {{"Closed Positions", "Copied From"}, {"Account Activity", "Realized Equity"}};
    fs::path renamed = scratch("renamed.xlsx");
    // The name carries the workbook extension but the content is plain text, so detection must
    // report it as unopenable rather than try to read it.
    std::ofstream(renamed) << "%PDF-1.7 not a workbook";
    struct Case {
        fs::path path;
        bool ok;
        std::string detail;
        std::vector<std::string> found;
    } cases[] = {
        {csv, false, "not .xlsx", {}},
        {workbook("two.xlsx", no_summary), false, "missing sheet(s): Account Summary",
         {"Closed Positions", "Account Activity"}},
        {workbook("cols.xlsx", no_copied), false,
         "sheet names match, but the columns do not — Closed Positions is missing Copied From; Account "
         "Activity is missing Realized Equity",
         {"Account Summary", "Closed Positions", "Account Activity", "Dividends"}},
        {workbook("good.xlsx"), true, "4 sheets, expected columns present",
         {"Account Summary", "Closed Positions", "Account Activity", "Dividends"}},
        {renamed, false, "could not open: UnreadableTable - renamed.xlsx is not a spreadsheet package", {}},
        {scratch("absent.xlsx"), false, "could not open: OSError", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto [adapter, detections] = brokers::identify(c.path);
        // Only one adapter answers here, so each file yields exactly one detection whatever its
        // content.
        ASSERT_EQ(detections.size(), 1u);
        const Detection& d = detections.front();
        EXPECT_EQ(d.ok, c.ok);
        // An adapter is handed back only for a matching file; every failing case must return null.
        EXPECT_EQ(adapter != nullptr, c.ok);
        EXPECT_EQ(d.broker, "etoro");
        // Only a prefix is compared, so the absent-file case passes whatever text follows the
        // OSError kind.
        EXPECT_THAT(d.detail, ::testing::StartsWith(c.detail));
        // found is optional; absent and empty both compare equal to an empty list, which is what
        // the unopenable cases expect.
        EXPECT_EQ(d.found.value_or(std::vector<std::string>{}), c.found);
    }
}

TEST(Brokers, AnUnclaimedFileIsExplainedInWords) {
    testing::WorkbookOptions no_summary;
    no_summary.omit_sheets = {"Account Summary", "Dividends"};
    fs::path p = workbook("holdings.xlsx", no_summary);
    // The display name is passed apart from the path, so the message shows the user's own file
    // name rather than the scratch path.
    auto [adapter, detections] = brokers::identify(p);
    EXPECT_EQ(brokers::explain_failure(p, detections, std::string("My holdings.xlsx")),
              "Brelvik could not read My holdings.xlsx.\n"
              "\n"
              "  eToro: missing sheet(s): Account Summary\n"
              "      found: Closed Positions, Account Activity\n"
              "\n"
              "Brelvik reads almost any CSV or spreadsheet: it takes your file's\n"
              "own column headings and asks you to confirm what each one means.\n"
              "This message means the file is not a readable table at all - a\n"
              "PDF, an image, or a sheet with no header row.\n"
              "\n"
              "If your platform offers a CSV or Excel export of TRANSACTIONS,\n"
              "use that. A holdings summary lists what you own now, with no\n"
              "prices, so it cannot produce a cost base.");
}

TEST(Brokers, ReadAnyReadsRefusesAndValidates) {
    fxrates::Table flat;  // no series: the placeholder rate
    // With no rate series the placeholder rate is used; the key names the adapter that matched,
    // and the sample statement yields 17 transactions.
    auto [account, key] = brokers::read_any(workbook("any.xlsx"), flat);
    EXPECT_EQ(key, "etoro");
    EXPECT_EQ(account.txns.size(), 17u);

    fs::path csv = scratch("other.csv");
    std::ofstream(csv) << "Date,Side\n";
    // A CSV is refused on its extension, and the thrown Unrecognised carries the same explanation
    // text that explain_failure builds.
    EXPECT_THAT([&] { brokers::read_any(csv, flat); },
                ::testing::ThrowsMessage<Unrecognised>(::testing::AllOf(
                    HasSubstr("Brelvik could not read other.csv.\n\n  eToro: not .xlsx\n"),
                    HasSubstr("A holdings summary lists what you own now"))));

    // A broken package is explained with what is wrong with it, not read.
    fs::path broken = scratch("broken.xlsx");
    // The package holds only a truncated relationships part, so the error must name that part and
    // its XML fault instead of a generic open failure.
    testing::write_package(broken, {{"_rels/.rels", "<Relationships><Relationship"}});
    EXPECT_THAT([&] { brokers::read_any(broken, flat); },
                ::testing::ThrowsMessage<Unrecognised>(HasSubstr("part _rels/.rels is not well-formed XML")));

    // Rates that read as inverted on one day fail validation, listing the rows.
    fs::path fx = scratch("fx.csv");
    // No header row. The 0.7 row covers the four purchases made between it and the next 1.4 row,
    // so four rows fail. The message is a heading line plus one line per row: 1 newline after the
    // heading and 3 between rows gives 4, with no trailing newline.
    std::ofstream(fx) << "2023-01-01,1.4\n2023-02-01,0.7\n2023-02-28,1.4\n2024-01-01,1.5\n";
    fxrates::Table odd = fxrates::usd_file(fx);
    try {
        brokers::read_any(workbook("inverted.xlsx"), odd);
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        std::string message = e.what();
        EXPECT_THAT(message, ::testing::StartsWith("eToro statement read, but 4 row(s) failed validation:\n  row 3 (BTC 2023-02-03): fx_rate 0.7 looks inverted"));
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 4);
    }
}

TEST(Brokers, ConsoleIdentifiesAFile) {
    fs::path p = workbook("statement.xlsx");
    // Runs the brokers command as a child process with the statement's path as its argument.
    auto result = testing::run_brelvik({"brokers", p.string()});
    EXPECT_EQ(result.status, 0);
    // The adapter table with each adapter's required sheets is printed before the identification
    // lines.
    EXPECT_THAT(result.output, HasSubstr("Broker adapters\n  eToro                   .xlsx  needs: Closed Positions, "
                                         "Account Activity, Account Summary\n"));
    EXPECT_THAT(result.output, HasSubstr("Not yet supported (each needs a real export):\n"));
    EXPECT_THAT(result.output, HasSubstr("Identifying statement.xlsx\n  eToro: MATCH — 4 sheets, expected columns "
                                         "present\n-> eToro\n"));

    // A hostile file is named for what it is and the process ends normally.
    fs::path renamed = scratch("evil.xlsx");
    std::ofstream(renamed) << "PK\x03\x04 truncated";
    result = testing::run_brelvik({"brokers", renamed.string()});
    // An unopenable file still ends with status 0; the verdict line carries the open error and the
    // last line reports no adapter.
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.output, HasSubstr("  eToro: no — could not open: UnreadableTable - evil.xlsx is not a "
                                         "spreadsheet package"));
    EXPECT_THAT(result.output, HasSubstr("-> unrecognised\n"));

    // With no path argument the command reports that it has nothing to identify; its status is not
    // checked here.
    result = testing::run_brelvik({"brokers"});
    EXPECT_THAT(result.output, HasSubstr("No statement found to identify.\n"));
}

TEST(Brokers, ConsoleSummarisesTheDataFolderStatement) {
    // Before the data folder holds a statement, the command exits 1 and prints only this line.
    auto result = testing::run_brelvik({"etoro_adapter"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "No statement loaded.\n");

    // The statement is written where the console commands look for it, under the data folder,
    // rather than in the scratch folder.
    fs::path p = paths::DATA() / "statement.xlsx";
    fs::create_directories(p.parent_path());
    testing::write_etoro(p, testing::sample_statement());
    // Both commands must print the same account summary, including the placeholder-rate notice and
    // the unmapped activity types.
    for (const char* command : {"etoro_adapter", "ledger"}) {
        SCOPED_TRACE(command);
        result = testing::run_brelvik({command});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_THAT(result.output, HasSubstr("placeholder rate of 1.5 AUD/USD"));
        EXPECT_THAT(result.output, HasSubstr("  Account: etoro (USD)\n  Transactions: 17, cash rows: 10\n"));
        EXPECT_THAT(result.output, HasSubstr("  Capital paid in: 750.00\n"));
        EXPECT_THAT(result.output, HasSubstr("  activity types with no mapping (counted nowhere - add them to "
                                             "CASH_TYPES):\n    Mystery Credit"));
    }
    // Removed so that the no-statement expectation at the start of this test holds on the next
    // run.
    fs::remove(p);
}

}  // namespace
}  // namespace brelvik
