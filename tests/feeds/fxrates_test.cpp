#include "feeds/fxrates.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/process.hpp"
#include "feeds/fetch.hpp"
#include "feeds/rates_refresh.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using fxrates::Table;

Date d(const char* iso) { return *dates::parse_iso(iso); }

class FxRates : public ::testing::Test {
protected:
    void SetUp() override {
        dir = paths::ROOT() / "fx" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    fs::path dir;
};

// A wide file with a byte-order mark, odd header spacing, every kind of skipped cell, a
// column with a heading and no values, and a GBP column that begins in 2023.
const char* WIDE =
    "\xEF\xBB\xBF\"Series\",usd, gbp ,JPY,AED,ZAR,\n"
    "2023-01-02,1.47,1.78,0.0113,,,\n"
    "03/01/2023,1.48,,0.0112,,,\n"
    "04-Jan-2023,1.49,x,0,,,\n"
    " 05 Jan 2023 ,1.50,\"1.80\",-1,,,\n"
    "not a date,9,9,9,9,9\n"
    "2023-01-06\n"
    "2023-01-09,nan,inf,1e999,,\n";

// AUD per USD from 2021, with a header line, a date listed twice and rows to skip.
const char* USD =
    "date,rate\n"
    "2021-03-01,1.30\n"
    "2021-03-05,1.31\n"
    "2024-03-05,1.53\n"
    "2024-03-05,1.52\n"
    "2024-03-08,1.54,ignored\n"
    "garbage\n"
    "2024-03-11,0\n"
    "2024-03-12,\n"
    "31/02/2024,1.6\n";

TEST_F(FxRates, AnswersByTheAsOfRuleAndNeverBeforeASeriesBegins) {
    Table t(write("fx_rates.csv", WIDE), write("fx_aud_usd.csv", USD));
    EXPECT_EQ(t.currencies(), (std::vector<std::string>{"AUD", "GBP", "JPY", "USD"}));  // no AED, ZAR
    EXPECT_EQ(t.sources.at("USD"), "fx_aud_usd.csv");
    EXPECT_EQ(t.sources.at("GBP"), "fx_rates.csv");
    EXPECT_EQ(t.covers("usd"), std::pair(d("2021-03-01"), d("2024-03-08")));
    EXPECT_EQ(t.covers("GBP"), std::pair(d("2023-01-02"), d("2023-01-05")));
    EXPECT_FALSE(t.covers("AUD"));
    EXPECT_FALSE(t.covers(""));

    struct Case {
        const char* code;
        const char* when;
        std::optional<double> want;
    } cases[] = {
        {"aud", "1999-01-01", 1.0},
        {"AUD", "not a date", 1.0},
        {"GBP", "2021-03-01", std::nullopt},  // before GBP begins: never the earliest rate
        {"USD", "2021-03-01", 1.30},          // while the US-dollar file reaches back
        {"USD", "2021-02-28", std::nullopt},
        {"usd", "06/03/2021", 1.31},          // a Saturday takes Friday's rate
        {"usd", "05/03/2024", 1.53},          // day first; the later, higher row of a date listed twice
        {"USD", "2030-01-01", 1.54},          // after the last row: the last row
        {"USD", "2024-03-12", 1.54},          // zero and empty values were skipped
        {"JPY", "2023-01-04", 0.0112},        // no orientation guard on the wide file; zero skipped
        {"GBP", " 04-Jan-2023 ", 1.78},       // "x" skipped
        {"GBP", "2023-01-09", 1.80},          // nan and inf are not numbers
        {"AED", "2023-01-02", std::nullopt},
        {"", "2023-01-02", std::nullopt},
        {"XYZ", "2023-01-02", std::nullopt},
        {"USD", "2024-13-01", std::nullopt},
        {"USD", "2024-03-05 10:00", std::nullopt},  // not one of the date forms
    };
    for (const auto& c : cases) EXPECT_EQ(t.rate(c.code, std::string_view(c.when)), c.want) << c.code << " " << c.when;

    using namespace std::chrono;
    EXPECT_EQ(t.rate("USD", sys_days{d("2024-03-05")} + hours{23} + minutes{59}), 1.53);
    EXPECT_EQ(t.rate("usd", d("2024-03-07")), 1.53);
}

TEST_F(FxRates, WithoutFilesKnowsOnlyAud) {
    for (const Table& t : {Table(), Table(dir / "fx_rates.csv", dir / "fx_aud_usd.csv"), fxrates::load()}) {
        EXPECT_EQ(t.currencies(), std::vector<std::string>{"AUD"});
        EXPECT_FALSE(t.covers("USD"));
        EXPECT_EQ(t.rate("aud", std::string_view("2024-01-02")), 1.0);
        EXPECT_FALSE(t.rate("USD", d("2024-01-02")));
    }
}

TEST_F(FxRates, UsdFileDecidesUsdOnlyWhenItHasRows) {
    auto wide = write("fx_rates.csv", "Date,USD\n2023-01-02,1.47\n");
    Table no_rows(wide, write("fx_aud_usd.csv", "date,rate\nnothing,here\n"));
    EXPECT_EQ(no_rows.sources.at("USD"), "fx_rates.csv");
    EXPECT_EQ(no_rows.rate("USD", d("2023-01-03")), 1.47);

    // A header line changes nothing.
    Table with_header(wide, write("fx_aud_usd.csv", "date,rate\n2022-01-03,1.39\n"));
    Table without(wide, write("fx_aud_usd.csv", "2022-01-03,1.39\n"));
    EXPECT_EQ(with_header.series.at("USD").rates, without.series.at("USD").rates);
    EXPECT_EQ(with_header.series.at("USD").dates, without.series.at("USD").dates);
    EXPECT_FALSE(with_header.rate("USD", d("2023-01-03")) == 1.47);  // the USD file replaced the column
}

TEST_F(FxRates, RefusesAUsdFileTheWrongWayUp) {
    // The median is the upper middle value: {0.5, 0.9, 1.1, 1.2} passes on 1.1.
    EXPECT_NO_THROW(Table(std::nullopt, write("fx_aud_usd.csv", "2024-01-01,0.5\n2024-01-02,1.2\n2024-01-03,0.9\n"
                                                                "2024-01-04,1.1\n")));
    write("fx_aud_usd.csv", "2024-01-01,0.6712\n2024-01-02,0.68\n2024-01-03,1.49\n");
    try {
        Table(std::nullopt, dir / "fx_aud_usd.csv");
        FAIL() << "a USD-per-AUD file loaded";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "fx_aud_usd.csv has a median of 0.6800, which is USD per AUD. This software needs AUD per USD. "
                  "Invert the column (1/x) rather than letting every cost base be understated by about a third.");
    }
}

TEST_F(FxRates, SaysWhenTheRateUsedIsOld) {
    Table t(std::nullopt, write("fx_aud_usd.csv", "2024-03-01,1.5\n2024-03-04,1.51\n"));
    EXPECT_FALSE(t.stale_note("USD", d("2024-03-14")));  // ten days: fine
    EXPECT_EQ(t.stale_note("usd", d("2024-04-15")),
              "The last USD rate on disk is for 2024-03-04, 42 days before 2024-04-15; that rate is used. Run "
              "`brelvik fxrates --update` for newer rates.");
    EXPECT_FALSE(t.stale_note("USD", d("2024-02-01")));  // no rate at all: the refusal says it
    EXPECT_FALSE(t.stale_note("AUD", d("2030-01-01")));
}

// ---- the console command, run as the owner would

class FxRatesCommand : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        fs::remove(workspace::DEFAULT().path("fx_rates.csv"));
        fs::remove(workspace::DEFAULT().path("fx_aud_usd.csv"));
    }
};

TEST_F(FxRatesCommand, PrintsTheTableOnDisk) {
    workspace::DEFAULT().ensure();
    std::string wide = "Date,USD,JPY,EUR\n";
    for (int day = 1; day <= 28; ++day)
        wide += fmt::format("2023-02-{:02d},1.4{},0.011{},1.5\n", day, day % 10, day % 10);
    write_file_atomic(workspace::DEFAULT().path("fx_rates.csv"), wide);
    std::string usd = "date,rate\n";
    for (long day = 0; day < 1200; ++day)
        usd += fmt::format("{},1234.5\n", dates::iso(dates::add_days(d("2020-01-01"), day)));
    write_file_atomic(workspace::DEFAULT().path("fx_aud_usd.csv"), usd);

    auto run = testing::run_brelvik({"fxrates"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "  Exchange rates on disk, AUD per unit\n"
              "  --------------------------------------------------------\n"
              "  ccy    points  from        to                latest  source\n"
              "  EUR        28  2023-02-01  2023-02-28      1.500000  fx_rates.csv\n"
              "  JPY        28  2023-02-01  2023-02-28      0.011800  fx_rates.csv\n"
              "  USD     1,200  2020-01-01  2023-04-14  1,234.500000  fx_aud_usd.csv\n"
              "  4 currencies, AUD included.\n");
}

TEST_F(FxRatesCommand, WithoutFilesSaysSoAndFails) {
    auto run = testing::run_brelvik({"fxrates"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.substr(0, 25), "  No rate files on disk.\n");

    write_file_atomic(workspace::DEFAULT().path("fx_aud_usd.csv"), "2024-01-01,0.68\n");
    run = testing::run_brelvik({"fxrates"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("ValueError: fx_aud_usd.csv has a median of 0.6800"), std::string::npos) << run.output;
}

// ---- the updater, against a fixture server in the RBA's CSV layout

// The RBA's layout: a block of heading rows (titles, descriptions, ..., "Series ID") before
// the dated rows. Each quoted rate is units of the currency per one Australian dollar.
std::string rba_csv(const std::vector<std::string>& titles, const std::vector<std::string>& rows) {
    auto line = [&](const std::string& first, const std::string& each) {
        std::string out = first;
        for (std::size_t i = 0; i < titles.size(); ++i) out += "," + each;
        return out + "\r\n";
    };
    std::string out = "F11.1  EXCHANGE RATES" + std::string(titles.size(), ',') + "\r\n";
    out += "Title";
    for (const auto& t : titles) out += "," + t;
    out += "\r\n";
    out += line("Description", "\"Exchange rate, see notes\"") + line("Frequency", "Daily") +
           line("Type", "Indicative") + line("Units", "Units") + line("", "") + line("", "") +
           line("Source", "WM/Reuters") + line("Publication date", "05-Jan-2023") + line("Series ID", "FXR");
    for (const auto& r : rows) out += r + "\r\n";
    return out;
}

class FxRatesUpdate : public FxRates {
protected:
    void SetUp() override {
        FxRates::SetUp();
        ws.emplace(dir, dir);
    }
    std::string file(std::string_view name) { return read_file(ws->path(name)); }
    testing::FixtureServer rba;
    fetch::BaseOverride point{"rba", rba.base()};
    std::optional<Workspace> ws;
};

const std::vector<std::string> TITLES = {"A$1=USD", "Trade-weighted Index May 1970 = 100", "A$1=JPY", "A$1=AED"};

TEST_F(FxRatesUpdate, RewritesBothFilesInvertedToAudPerUnit) {
    rba.on(std::string(fxrates::F11_PATH),
           {200, rba_csv(TITLES, {"04-Jan-2023,0.6850,60.3,90.00,", "03-Jan-2023,0.6800,60.1,89.50,"}), "text/csv"});
    rba.on(std::string(fxrates::ARCHIVE_PATH),
           {200, rba_csv({"A$1=USD"}, {"30-Dec-2022,0.6780", "03-Jan-2023,0.9999"}), "text/csv"});
    write("fx_rates.csv", "old");
    // Rows older than the archive stay; the archive replaces the rest of what was on disk.
    write("fx_aud_usd.csv", "date,rate\n2017-12-29,1.28\n2022-12-30,9.99\n");

    EXPECT_EQ(quiet([&] { return fxrates::update(*ws); }), 0);
    EXPECT_EQ(file("fx_rates.csv"), fmt::format("Date,USD,JPY,AED\n2023-01-03,{},{},\n2023-01-04,{},{},\n",
                                                repr(1 / 0.68), repr(1 / 89.5), repr(1 / 0.685), repr(1 / 90.0)));
    // The archive gives the years before F11.1 begins; where both have a date, F11.1 wins.
    EXPECT_EQ(file("fx_aud_usd.csv"), fmt::format("date,rate\n2017-12-29,1.28\n2022-12-30,{}\n2023-01-03,{}\n2023-01-04,{}\n",
                                                  repr(1 / 0.678), repr(1 / 0.68), repr(1 / 0.685)));
    Table t = fxrates::load(*ws);
    EXPECT_EQ(t.currencies(), (std::vector<std::string>{"AUD", "JPY", "USD"}));
    EXPECT_EQ(t.rate("USD", d("2022-12-31")), 1 / 0.678);
    EXPECT_EQ(t.rate("JPY", d("2023-01-04")), 1 / 90.0);
    EXPECT_EQ(rba.count(std::string(fxrates::F11_PATH)), 1u);
}

TEST_F(FxRatesUpdate, LeavesTheFilesAloneWhenTheTableCannotBeRead) {
    const std::string wide = "Date,USD\n2023-01-03,1.47\n", usd = "2021-01-04,1.30\n";
    struct Case {
        const char* what;
        testing::Answer answer;
    } cases[] = {
        {"not found", {404, "gone"}},
        {"a page instead of the table", {200, "<html><body>Maintenance</body></html>", "text/html"}},
        {"no dated rows", {200, rba_csv(TITLES, {}), "text/csv"}},
        {"no USD column", {200, rba_csv({"A$1=JPY"}, {"03-Jan-2023,89.5"}), "text/csv"}},
        // The same labels with the rates already inverted: AUD per USD after inversion is ~0.68.
        {"turned the other way", {200, rba_csv({"A$1=USD"}, {"03-Jan-2023,1.4706", "04-Jan-2023,1.46"}), "text/csv"}},
    };
    rba.on(std::string(fxrates::ARCHIVE_PATH), {404, "gone"});
    for (const auto& c : cases) {
        write("fx_rates.csv", wide);
        write("fx_aud_usd.csv", usd);
        rba.on(std::string(fxrates::F11_PATH), c.answer);
        std::ostringstream out;
        {
            ConsoleRedirect to(out.rdbuf());
            EXPECT_EQ(fxrates::update(*ws), 1) << c.what;
        }
        EXPECT_EQ(file("fx_rates.csv"), wide) << c.what;
        EXPECT_EQ(file("fx_aud_usd.csv"), usd) << c.what;
        EXPECT_NE(out.str().find("left as they were"), std::string::npos) << c.what << "\n" << out.str();
    }
}

TEST_F(FxRatesUpdate, KeepsTheEarlierUsdRowsWhenTheArchiveFails) {
    rba.on(std::string(fxrates::F11_PATH),
           {200, rba_csv({"A$1=USD"}, {"03-Jan-2023,0.6800", "04-Jan-2023,0.6850"}), "text/csv"});
    rba.on(std::string(fxrates::ARCHIVE_PATH), {503, "busy"});
    write("fx_aud_usd.csv", "date,rate\n2021-01-04,1.30\n2022-12-30,1.47\n2023-01-03,9.99\n");
    std::ostringstream out;
    {
        ConsoleRedirect to(out.rdbuf());
        EXPECT_EQ(fxrates::update(*ws), 0);
    }
    EXPECT_NE(out.str().find("HTTP Error 503"), std::string::npos) << out.str();
    EXPECT_EQ(file("fx_aud_usd.csv"), fmt::format("date,rate\n2021-01-04,1.3\n2022-12-30,1.47\n2023-01-03,{}\n2023-01-04,{}\n",
                                                  repr(1 / 0.68), repr(1 / 0.685)));
}

// ---- rates fetched when a statement needs them

TEST_F(FxRatesUpdate, FetchesAMissingSeriesOnceAndRemembersAFailureForAMinute) {
    rba.on(std::string(fxrates::ARCHIVE_PATH), {404, "gone"});
    rba.on(std::string(fxrates::F11_PATH), {503, "busy"});
    rates_refresh::need(*ws, "USD", d("2023-01-04"));
    EXPECT_EQ(rates_refresh::catch_up(*ws).attempted, true);
    // The failure is what the owner is told, with what to do; until a minute has passed the
    // pages of a rebuild read it without asking the service again.
    std::string why = rates_refresh::want_of_rates(*ws, "USD");
    EXPECT_NE(why.find("tried to fetch them from the Reserve Bank of Australia, but"), std::string::npos) << why;
    EXPECT_NE(why.find("HTTP Error 503"), std::string::npos) << why;
    EXPECT_NE(why.find("fx_aud_usd.csv"), std::string::npos) << why;
    EXPECT_EQ(rates_refresh::catch_up(*ws).attempted, false);
    EXPECT_EQ(rba.count(std::string(fxrates::F11_PATH)), 1u);
    EXPECT_FALSE(fs::exists(ws->path("fx_aud_usd.csv")));
}

TEST_F(FxRatesUpdate, FetchesWhenTheSeriesIsMissingOrEndsWellBeforeTheLastEntry) {
    rba.on(std::string(fxrates::F11_PATH), {200, rba_csv({"A$1=USD"}, {"03-Jan-2023,0.6800", "04-Jan-2023,0.6850"}), "text/csv"});
    rba.on(std::string(fxrates::ARCHIVE_PATH), {404, "gone"});
    // Nothing recorded, nothing fetched.
    EXPECT_EQ(rates_refresh::catch_up(*ws).attempted, false);
    rates_refresh::need(*ws, "USD", d("2023-01-04"));
    rates_refresh::CaughtUp first = rates_refresh::catch_up(*ws);
    EXPECT_TRUE(first.attempted && first.written);
    EXPECT_EQ(fxrates::load(*ws).rate("USD", d("2023-01-04")), 1 / 0.685);
    // Covered now: no second fetch.
    EXPECT_EQ(rates_refresh::catch_up(*ws).attempted, false);
    // A statement that goes on past the rates by more than the stale limit asks again, once a day.
    rates_refresh::need(*ws, "USD", d("2023-03-01"));
    EXPECT_EQ(rates_refresh::catch_up(*ws).attempted, true);
    EXPECT_EQ(rates_refresh::catch_up(*ws).attempted, false);
    EXPECT_EQ(rba.count(std::string(fxrates::F11_PATH)), 2u);
}

TEST_F(FxRatesUpdate, AStaleFileIsNamedAndRefreshedAtMostOnceADay) {
    rba.on(std::string(fxrates::F11_PATH), {503, "busy"});
    EXPECT_EQ(rates_refresh::stale_note(*ws), std::nullopt);  // no file: nothing to call stale
    EXPECT_FALSE(rates_refresh::refresh_if_stale(*ws));
    EXPECT_EQ(rba.count(std::string(fxrates::F11_PATH)), 0u);
    write("fx_aud_usd.csv", "date,rate\n2023-01-03,1.47\n");
    auto note = rates_refresh::stale_note(*ws);
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("fx_aud_usd.csv end on 2023-01-03"), std::string::npos) << *note;
    EXPECT_FALSE(rates_refresh::refresh_if_stale(*ws));
    EXPECT_FALSE(rates_refresh::refresh_if_stale(*ws));
    EXPECT_EQ(rba.count(std::string(fxrates::F11_PATH)), 1u);
}

TEST_F(FxRatesUpdate, ConsoleUpdateUnderTestsReachesNothingOutside) {
    // The child process has no override: the real host is refused at once and nothing changes.
    workspace::DEFAULT().ensure();
    write_file_atomic(workspace::DEFAULT().path("fx_aud_usd.csv"), "2021-01-04,1.30\n");
    auto run = testing::run_brelvik({"fxrates", "--update"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("refused https://www.rba.gov.au/statistics/tables/csv/f11.1-data.csv"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(read_file(workspace::DEFAULT().path("fx_aud_usd.csv")), "2021-01-04,1.30\n");
    fs::remove(workspace::DEFAULT().path("fx_aud_usd.csv"));
}

}  // namespace
}  // namespace brelvik
