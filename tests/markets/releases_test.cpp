#include "markets/releases.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/fetch.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/process.hpp"
#include "markets/macro.hpp"
#include "markets/markets.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::Answer;
using testing::FixtureServer;

const fs::path FIXTURES = BRELVIK_RELEASES_FIXTURES;
const std::string ABS_PATH(releases::ABS_PATH);

Date day(const char* iso) { return *dates::parse_iso(iso); }

// "date name | period" for each release or row, so a list compares in one line.
template <class T>
std::vector<std::string> listed(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const T& i : items) out.push_back(i.date + " " + i.name + " | " + i.period);
    return out;
}

// One release in the ABS page's own markup.
std::string abs_release(const std::string& iso, const std::string& name, const std::string& period) {
    return "<div class=\"views-row\"><div class=\"views-field-field-rs-release-date event-date\"> <span> <time datetime=\"" +
           iso + "T01:30:00Z\" class=\"datetime\">" + iso +
           "</time> </span></div><div class=\"views-field views-field-field-rs-product-name\"><h3 class=\"field-content "
           "event-name\"> " +
           name +
           "</h3></div><div class=\"views-field views-field-field-rs-reference-period\"> <span "
           "class=\"reference-period-wrapper\">Reference period <span class=\"reference-period-value\">" +
           period + "</span></span></div></div>";
}

std::string local_iso(double seconds_ago) {
    auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - static_cast<std::time_t>(seconds_ago);
    return dates::local_time(when, "%Y-%m-%dT%H:%M:%S");
}

// ---- Reading the calendar ----------------------------------------------------------------------

TEST(ReleasesReader, TheAbsPageGivesEachDatedNamedReleaseAndOnlyWatchedOnesBecomeRows) {
    auto releases = releases::parse_abs(read_file(FIXTURES / "abs_future_releases.html"));
    // By date; a release dated with an offset, one without a name and one on 30 February are passed
    // over, and the page's own "updated" stamps are not releases.
    EXPECT_THAT(listed(releases),
                ElementsAre("2026-07-01 Lending Indicators | May 2026", "2026-07-16 Labour Force, Australia | Jun 2026",
                            "2026-07-29 Consumer Price Index, Australia | Jun Qtr 2026",
                            "2026-07-30 Monthly Household Spending Indicator | Jun 2026",
                            "2026-08-12 Wage Price Index, Australia | Jun Qtr 2026",
                            "2026-09-02 Australian National Accounts: National Income, Expenditure and Product | Jun Qtr 2026",
                            "2026-10-29 Consumer Price Index, Australia | Sep Qtr 2026",
                            "2026-10-30 Labour Force, Australia | Sep 2026"));
    EXPECT_EQ(releases[0].source, "ABS");

    std::vector<releases::Row> rows = releases::watched_only(releases);
    ASSERT_EQ(rows.size(), 7u);  // the household spending indicator matches no phrase
    const releases::Row& cpi = rows[2];
    EXPECT_EQ(cpi.date, "2026-07-29");
    EXPECT_EQ(cpi.name, "Consumer Price Index, Australia");
    EXPECT_EQ(cpi.period, "Jun Qtr 2026");
    EXPECT_EQ(cpi.label, "Consumer Price Index");
    EXPECT_EQ(cpi.source, "ABS");
    EXPECT_THAT(cpi.moves, ElementsAre("cpi", "trimmed"));
    EXPECT_EQ(cpi.why, "The headline and trimmed mean both come out of this. The trimmed mean is what the RBA targets.");
    std::vector<std::string> labels;
    for (const auto& r : rows) labels.push_back(r.label);
    EXPECT_THAT(labels, ElementsAre("Lending Indicators", "Labour Force", "Consumer Price Index", "Wage Price Index",
                                    "National Accounts", "Consumer Price Index", "Labour Force"));
    EXPECT_THAT(rows[1].moves, ElementsAre("unemp", "partic"));
    EXPECT_TRUE(rows[4].moves.empty());

    // The first phrase that matches wins; the name is matched without regard to case.
    auto both = releases::watched_only({{"2026-08-01", "LABOUR FORCE and the consumer price index", "", "ABS"}});
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].label, "Consumer Price Index");

    EXPECT_TRUE(releases::parse_abs("<html><body><p>Service unavailable</p></body></html>").empty());
}

TEST(ReleasesWindow, RowsFromTodayThroughTheHorizonAbsBeforeDecisionsOnADay) {
    auto decisions = releases::decision_rows({"2026-08-04"}, {"2026-07-29"});
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].label, "RBA cash rate decision");
    EXPECT_EQ(decisions[0].name, "RBA cash rate decision");
    EXPECT_EQ(decisions[0].source, "RBA");
    EXPECT_EQ(decisions[0].period, "");
    EXPECT_THAT(decisions[0].why, StartsWith("Sets the rate every Australian variable mortgage"));
    EXPECT_EQ(decisions[1].label, "FOMC decision");
    EXPECT_EQ(decisions[1].source, "Fed");
    EXPECT_EQ(decisions[1].why,
              "The other half of the AUD/USD story, and the discount rate underneath US equities generally.");

    auto abs = [](const char* date) {
        releases::Row r;
        r.date = date;
        r.label = "Consumer Price Index";
        r.source = "ABS";
        return r;
    };
    // Decisions listed first, a row from yesterday, one on the horizon's last day, one a day past
    // it and one whose date does not read.
    std::vector<releases::Row> rows = decisions;
    rows.push_back(abs("2026-10-29"));
    rows.push_back(abs("2026-10-30"));
    rows.push_back(abs("2026-06-30"));
    rows.push_back(abs("2026-07-29"));
    rows.push_back(abs("2026-07-01"));
    rows.push_back(abs("soon"));
    auto kept = releases::in_window(rows, day("2026-07-01"));
    std::vector<std::string> order;
    for (const auto& r : kept) order.push_back(r.date + " " + r.source + " " + std::to_string(r.in_days));
    EXPECT_THAT(order, ElementsAre("2026-07-01 ABS 0", "2026-07-29 ABS 28", "2026-07-29 Fed 28", "2026-08-04 RBA 34",
                                   "2026-10-29 ABS 120"));
    // A shorter horizon ends sooner.
    EXPECT_EQ(releases::in_window(rows, day("2026-07-01"), 30).size(), 3u);
}

TEST(ReleasesRecord, TheMapReadsBackWholeAndWhatIsMissingIsAbsent) {
    releases::Record r;
    r.ok = true;
    r.rows = releases::in_window(releases::watched_only(releases::parse_abs(read_file(FIXTURES / "abs_future_releases.html"))),
                                 day("2026-07-01"));
    auto decisions = releases::in_window(releases::decision_rows({"2026-08-04"}, {}), day("2026-07-01"));
    r.rows.insert(r.rows.end(), decisions.begin(), decisions.end());
    r.last["trimmed"] = {"Trimmed mean inflation, year-ended", 2.7, "%", 1, "2026-06", true};
    r.last["wpi"] = {"Wage price index, year-ended", 3.25, "%", 2, "2026-Q1", false};
    r.errors = {"ABS calendar: FetchError: HTTP 503"};
    r.generated_iso = "2026-07-01 09:30";

    const Json map = releases::to_json(r);
    EXPECT_EQ(map["rows"][1]["in_days"], 15);
    EXPECT_EQ(map["last"]["trimmed"], Json::parse(R"({"label":"Trimmed mean inflation, year-ended","value":2.7,"unit":"%",
        "dp":1,"asof":"2026-06","stale":true})"));
    EXPECT_EQ(releases::to_json(releases::record_from(map)), map);

    // Missing and mistyped members read as absent: a reading without its figure is no reading.
    releases::Record odd = releases::record_from(Json::parse(R"({"ok":1,"rows":[{"name":"x"},{"date":"2026-07-02"}],
        "last":{"cpi":{"label":"CPI"},"wpi":"x"},"errors":[1,"e"]})"));
    EXPECT_FALSE(odd.ok);
    ASSERT_EQ(odd.rows.size(), 1u);
    EXPECT_TRUE(odd.last.empty());
    EXPECT_THAT(odd.errors, ElementsAre("e"));
    EXPECT_EQ(odd.no_consensus, std::string(releases::NO_CONSENSUS));
    EXPECT_NO_THROW(releases::record_from(Json::array()));
}

// ---- The run -------------------------------------------------------------------------------

class ReleasesRun : public ::testing::Test {
protected:
    void SetUp() override {
        server.file(ABS_PATH, FIXTURES / "abs_future_releases.html", "text/html; charset=utf-8");
        clear();
    }
    void TearDown() override { clear(); }
    static void clear() {
        std::error_code ignored;
        fs::remove(cache(), ignored);
        fs::remove(workspace::DEFAULT().path(macro::CACHE_FILE), ignored);
    }
    static fs::path cache() { return workspace::DEFAULT().path(releases::CACHE_FILE); }

    // A macro record in its own cache, as macro::run left it: the trimmed mean last read for a
    // quarter long gone, the headline for the month now running.
    static void macro_cache() {
        auto reading = [](const char* id, const char* label, double value, const std::string& period) {
            macro::Reading r;
            r.id = id;
            r.label = label;
            r.unit = "%";
            r.dp = 1;
            r.value = value;
            r.budget = 130;
            r.verdict = macro::judge(period, 130);
            return r;
        };
        const std::string month = dates::iso(dates::today()).substr(0, 7);
        macro::Record m;
        m.ok = true;
        m.abs.series = {reading("trimmed", "Trimmed mean inflation, year-ended", 2.7, "2024-06"),
                        reading("cpi", "CPI, all groups, year-ended", 3.4, month),
                        reading("wpi", "Wage price index, year-ended", 3.3, month)};
        // Judged fresh when written; the macro record judges it again when it is read.
        m.abs.series[0].verdict.stale = false;
        Json file = {{"fetched_at", local_iso(0)}, {"data", macro::to_json(m)}};
        write_file_atomic(workspace::DEFAULT().path(macro::CACHE_FILE), file.dump(1));
    }

    releases::RunOptions options(bool refresh = false) {
        releases::RunOptions o;
        o.refresh = refresh;
        o.log = [this](const std::string& line) { log.push_back(line); };
        o.today = day("2026-07-01");
        return o;
    }

    FixtureServer server;
    fetch::BaseOverride abs{"abs", server.base()};
    std::vector<std::string> log;
};

TEST_F(ReleasesRun, TheWindowsRowsCarryTheFiguresTheyMoveFromWithTheirStaleness) {
    macro_cache();
    releases::Record r = releases::run(options());
    EXPECT_THAT(log, ElementsAre("  ABS release calendar ...", "  RBA and FOMC schedules ..."));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.errors.empty()) << join(r.errors, "; ");
    // The household spending indicator is not watched and the labour force of 30 October is 121
    // days out; today's release is 0 days away.
    std::vector<std::string> rows;
    for (const auto& row : r.rows) rows.push_back(row.date + " " + row.label + " " + std::to_string(row.in_days));
    EXPECT_THAT(rows, ElementsAre("2026-07-01 Lending Indicators 0", "2026-07-16 Labour Force 15",
                                  "2026-07-29 Consumer Price Index 28", "2026-08-12 Wage Price Index 42",
                                  "2026-09-02 National Accounts 63", "2026-10-29 Consumer Price Index 120"));

    // Only the series the rows move and the macro record holds: no unemployment reading, so none.
    std::vector<std::string> ids;
    for (const auto& [id, reading] : r.last) ids.push_back(id);
    EXPECT_THAT(ids, ElementsAre("cpi", "trimmed", "wpi"));
    const releases::LastReading& trimmed = r.last.at("trimmed");
    EXPECT_EQ(trimmed.label, "Trimmed mean inflation, year-ended");
    EXPECT_EQ(trimmed.value, 2.7);
    EXPECT_EQ(trimmed.asof, "2024-06");
    EXPECT_TRUE(trimmed.stale);
    EXPECT_FALSE(r.last.at("cpi").stale);

    const auto asked = server.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].headers.at("User-Agent"), "Brelvik/1.0");
    EXPECT_EQ(asked[0].headers.at("Accept"), "*/*");

    // The cache: the local time as ISO text, the data indented by one space.
    const std::string text = read_file(cache());
    EXPECT_THAT(text, StartsWith("{\n \"fetched_at\": \""));
    const Json file = Json::parse(text);
    ASSERT_TRUE(file["fetched_at"].is_string());
    EXPECT_EQ(file["fetched_at"].get<std::string>().substr(10, 1), "T");
    EXPECT_TRUE(markets::read_stamp(file["fetched_at"]).has_value());
    EXPECT_EQ(file["data"], releases::to_json(r));
}

TEST_F(ReleasesRun, TheCacheServesSixHoursAndIsThenFetchedAgain) {
    releases::Record first = releases::run(options());
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(server.count(ABS_PATH), 1u);
    const Json file = Json::parse(read_file(cache()));
    auto stamped = [&](const std::string& stamp) {
        Json f = file;
        f["fetched_at"] = stamp;
        write_file_atomic(cache(), f.dump(1));
    };

    stamped(local_iso(5 * 3600));
    log.clear();
    releases::Record cached = releases::run(options());
    EXPECT_EQ(server.count(ABS_PATH), 1u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(releases::to_json(cached), releases::to_json(first));
    // Read on a later day, the cached rows count from that day and what has passed is gone.
    releases::RunOptions later = options();
    later.today = day("2026-07-20");
    releases::Record next = releases::run(later);
    EXPECT_EQ(server.count(ABS_PATH), 1u);
    ASSERT_FALSE(next.rows.empty());
    EXPECT_EQ(next.rows[0].date, "2026-07-29");
    EXPECT_EQ(next.rows[0].in_days, 9);

    stamped(local_iso(7 * 3600));
    releases::run(options());
    EXPECT_EQ(server.count(ABS_PATH), 2u);
    releases::run(options(true));
    EXPECT_EQ(server.count(ABS_PATH), 3u);
}

TEST_F(ReleasesRun, AnAbsCalendarThatFailsIsSaidAndNotCached) {
    server.on(ABS_PATH, Answer{503, "Service Unavailable"});
    releases::Record down = releases::run(options());
    EXPECT_FALSE(down.ok);
    EXPECT_TRUE(down.rows.empty());
    ASSERT_EQ(down.errors.size(), 1u);
    EXPECT_THAT(down.errors[0], StartsWith("ABS calendar: FetchError: "));
    EXPECT_LE(utf8_length(down.errors[0]), std::string("ABS calendar: FetchError: ").size() + 90);
    EXPECT_EQ(down.no_consensus, std::string(releases::NO_CONSENSUS));
    EXPECT_FALSE(fs::exists(cache()));

    // A page that answers but lists nothing has changed its layout: said, not read as a quiet week.
    server.on(ABS_PATH, Answer{200, "<html><body><div class=\"view-empty\">No results</div></body></html>", "text/html"});
    releases::Record changed = releases::run(options());
    ASSERT_EQ(changed.errors.size(), 1u);
    EXPECT_THAT(changed.errors[0], StartsWith("ABS calendar: ValueError: the ABS release calendar listed no releases"));
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(ReleasesRun, TheConsoleCommandListsRowsWithWhatTheyMoveFrom) {
    macro_cache();
    const Date today = dates::today();
    auto iso_in = [&](long days) { return dates::iso(dates::add_days(today, days)); };
    server.on(ABS_PATH, Answer{200,
                               "<html><body><div class=\"view-content\">" +
                                   abs_release(iso_in(3), "Consumer Price Index, Australia", "Sep Qtr 2026") +
                                   abs_release(iso_in(12), "Lending Indicators", "") + "</div></body></html>",
                               "text/html"});
    std::map<std::string, std::string> env{{"BRELVIK_SERVICE_ABS", server.base()}};
    auto out = testing::run_brelvik({"releases", "--refresh"}, env);
    EXPECT_EQ(out.status, 0) << out.output;
    const Date cpi_day = dates::add_days(today, 3);
    EXPECT_THAT(out.output, HasSubstr(std::string(dates::weekday_name(cpi_day)) + " " + dates::short_date(cpi_day) +
                                      "  (  3 days)  Consumer Price Index  Sep Qtr 2026  [ABS]\n"
                                      "    moving from CPI, all groups, year-ended: 3.4% as at " +
                                      iso_in(0).substr(0, 7) +
                                      "\n    moving from Trimmed mean inflation, year-ended: 2.7% as at 2024-06  STALE\n"));
    EXPECT_THAT(out.output, HasSubstr("( 12 days)  Lending Indicators  [ABS]\n"));
    EXPECT_THAT(out.output, HasSubstr("\nNo market consensus is shown."));
    EXPECT_THAT(out.output, Not(HasSubstr("Could not fetch:")));

    server.on(ABS_PATH, Answer{500, "down"});
    auto none = testing::run_brelvik({"releases", "--refresh"}, env);
    EXPECT_EQ(none.status, 0) << none.output;
    EXPECT_THAT(none.output, HasSubstr("\nNothing scheduled in the window.\n  ABS calendar: FetchError: "));
}

}  // namespace
}  // namespace brelvik
