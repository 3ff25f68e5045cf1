/*
 * Checks the annotations that mark a value series with central bank decisions, market falls and
 * journal decisions. The parsers are tested alone on fixture pages and inline HTML: the RBA cash
 * rate table, the FOMC calendar's statements and meeting panels, and the New York Fed's target
 * range JSON. fed_decisions then joins FOMC statements to range changes, and pure helpers build
 * the rate path, drawdown marks and journal marks. AnnotationsCollect serves the fixture files
 * from a FixtureServer, points the rba, fed and ny_fed bases at it and runs collect end to end,
 * covering per-bank failure, the day-long cache and the console command.
 */
#include "markets/annotations.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/workspace.hpp"
#include "feeds/fetch.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/process.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Answer;
using testing::FixtureServer;
namespace an = annotations;

const fs::path FIXTURES = BRELVIK_ANNOTATIONS_FIXTURES;
const std::string MINUS = "\xE2\x88\x92";
const std::string EN_DASH = "\xE2\x80\x93";

// The parse result is dereferenced without a check, so only valid ISO dates may be passed here.
Date day(const char* iso) { return *dates::parse_iso(iso); }

std::vector<std::string> isos(const std::vector<Date>& ds) {
    std::vector<std::string> out;
    for (const Date& d : ds) out.push_back(dates::iso(d));
    return out;
}

// Joins each event's date and label, the form most expectations below are written in.
std::vector<std::string> labels(const std::vector<an::PolicyEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.date + " " + e.label);
    return out;
}

// ---- The RBA's table -------------------------------------------------------------------------

TEST(AnnotationsRba, TheDecisionsTableReadsRowByRow) {
    FixtureServer server;  // relative links are made absolute on the RBA's base
    // Held for the whole test, so the expected links below can be built from the same
    // server.base().
    fetch::BaseOverride rba{"rba", server.base()};
    const std::string base = server.base();
    auto rows = an::parse_rba(read_file(FIXTURES / "rba_cash_rate.html"));
    // The heading row and the row whose date lacks its day are passed over; oldest first.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(dates::iso(rows[0].date), "2017-03-08");
    EXPECT_EQ(rows[0].url, base + "/statistics/cash-rate/");  // no release: the decisions page
    EXPECT_EQ(rows[1].change, -0.25);                         // a true minus
    // An absolute link is kept as it stands, query string included.
    EXPECT_EQ(rows[1].url, "https://www.rba.gov.au/media-releases/2025/mr-25-09.html?x=1&y=2");
    EXPECT_EQ(rows[2].change, 0.0);  // an empty change cell is a hold
    EXPECT_EQ(rows[2].url, base + "/media-releases/2025/mr-25-11.html");
    EXPECT_EQ(rows[3].url, base + "/statistics/cash-rate/");  // a script is never linked
    EXPECT_EQ(rows[4].change, -0.25);                         // &minus;
    EXPECT_EQ(rows[4].url, base + "/media-releases/2026/mr-26-03.html");  // the release, not the minutes
    EXPECT_EQ(rows[5].rate, 3.60);

    // With since at 2025-07-01, only decisions from that day on become events, while asof and
    // latest come from the newest row.
    an::BankRecord record = an::rba_decisions(day("2025-07-01"), read_file(FIXTURES / "rba_cash_rate.html"));
    ASSERT_TRUE(record.ok);
    EXPECT_EQ(record.asof, "2026-03-31");
    EXPECT_EQ(record.latest, 3.60);
    // A hold is labelled held at the rate, and a move is labelled in basis points, so a change of
    // -0.25 becomes 25bp after MINUS.
    EXPECT_THAT(labels(record.events), ElementsAre("2025-07-09 RBA held at 3.85%", "2025-12-10 RBA held at 3.85%",
                                                   "2026-02-17 RBA " + MINUS + "25bp to 3.60%",
                                                   "2026-03-31 RBA held at 3.60%"));
    EXPECT_EQ(record.events[2].move, -25);
    EXPECT_FALSE(record.events[2].held);
    EXPECT_TRUE(record.events[3].held);
}

TEST(AnnotationsRba, OtherShapesOfTheTable) {
    struct Case {
        const char* why;
        const char* html;
        std::vector<std::string> expected;  // "date change rate"
    };
    // In the third case only 18 February 2026 survives: n/a is no number, the second row has only
    // two cells, and 31 Feb does not exist. The survivor also shows that a full month name is
    // read.
    const Case cases[] = {
        {"no thead or tbody, a rise with its plus",
         "<table><tr><th>Effective Date</th><th>Change</th><th>Target</th></tr>"
         "<TR><TH>4 Nov 2026</TH><TD>+0.25</TD><TD>4.85</TD></TR></table>",
         {"2026-11-04 0.25 4.85"}},
        {"the date in an ordinary cell, the row across lines",
         "<table><tbody><tr>\n<td>\n 3 Feb 2026 </td>\n<td>0.00</td><td>3.85</td></tr></tbody></table>",
         {"2026-02-03 0.00 3.85"}},
        {"a cell that is no number, too few cells, an impossible date",
         "<table><tr><th>1 Apr 2026</th><td>n/a</td><td>3.85</td></tr>"
         "<tr><th>2 Apr 2026</th><td>0.00</td></tr>"
         "<tr><th>31 Feb 2026</th><td>0.00</td><td>3.85</td></tr>"
         "<tr><th>18 February 2026</th><td>0.00</td><td>3.85</td></tr></table>",
         {"2026-02-18 0.00 3.85"}},
        {"no table at all", "<html><body>Service temporarily unavailable</body></html>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> got;
        // Formats each row as date, change and rate to two decimals, so the risen +0.25 reads
        // 0.25.
        for (const auto& r : an::parse_rba(c.html))
            got.push_back(fmt::format("{} {:.2f} {:.2f}", dates::iso(r.date), r.change, r.rate));
        EXPECT_EQ(got, c.expected);
    }
    // A page with no table yields no rows, so the record is not ok and carries this error text.
    an::BankRecord empty = an::rba_decisions(day("2020-01-01"), std::string("<p>nothing</p>"));
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "no rows in the RBA decisions table");
}

// ---- The FOMC calendar -----------------------------------------------------------------------

TEST(AnnotationsFomc, StatementsAreTheDecisions) {
    // Minutes, implementation notes, PDFs and an impossible date are not decisions; a statement
    // linked twice is one.
    EXPECT_THAT(isos(an::parse_fomc_past(read_file(FIXTURES / "fomccalendars.htm"))),
                ElementsAre("2025-09-17", "2025-10-29", "2025-12-10", "2026-01-28", "2026-03-18"));
}

TEST(AnnotationsFomc, MeetingsAreReadFromTheYearPanels) {
    // Each scheduled meeting is dated by its last day, with the year taken from its panel heading,
    // so Jan 27-28 in the 2026 panel gives 2026-01-28.
    EXPECT_THAT(isos(an::parse_fomc_scheduled(read_file(FIXTURES / "fomccalendars.htm"))),
                ElementsAre("2025-09-17", "2025-10-29", "2025-12-10", "2026-01-28", "2026-03-18", "2026-04-29",
                            "2026-06-17", "2027-01-27", "2027-03-17", "2027-05-01"));

    // Builds one year panel in the calendar's markup; cls lets a case give the panel another class
    // list.
    auto panel = [](const std::string& heading, const std::vector<std::pair<std::string, std::string>>& meetings,
                    const std::string& cls = "panel panel-default") {
        std::string html = "<div class=\"" + cls + "\"><div class=\"panel-heading\"><h4>" + heading + "</h4></div>";
        for (const auto& [month, days] : meetings)
            html += "<div class=\"row fomc-meeting\"><div class=\"fomc-meeting__month col-xs-5\">" + month +
                    "</div><div class=\"fomc-meeting__date col-xs-4\">" + days + "</div></div>";
        return html + "</div>";
    };
    struct Case {
        const char* why;
        std::string html;
        std::vector<std::string> expected;
    };
    // A day range whose end is below its start runs into the next month, so Apr 30-1 gives
    // 2026-05-01 and Dec 31-1 rolls into 2027. Feb 29-30 yields nothing because 2026 has no
    // February 29. A heading without a year, or a class list with an extra class, hides the whole
    // panel.
    const Case cases[] = {
        {"short months, plain and strong", panel("2026 FOMC Meetings", {{"Jan", "27-28"}, {"<strong>Mar</strong>", "17-18"}, {"Apr", "28-29"}}),
         {"2026-01-28", "2026-03-18", "2026-04-29"}},
        {"a meeting across a month's end", panel("2026 FOMC Meetings", {{"Apr", "30-1"}}), {"2026-05-01"}},
        {"across the year's end", panel("2026 FOMC Meetings", {{"<strong>Dec</strong>", "31-1"}}), {"2027-01-01"}},
        {"an en dash, a one-day meeting, words after the days",
         panel("2026 FOMC Meetings", {{"July", "28" + EN_DASH + "29"}, {"October", "6 (unscheduled)"}}),
         {"2026-07-29", "2026-10-06"}},
        {"a month that reads as none, an impossible day", panel("2026 FOMC Meetings", {{"Spring", "1-2"}, {"Feb", "29-30"}}), {}},
        {"no year heading", panel("Upcoming meetings", {{"Jan", "27-28"}}), {}},
        {"a panel of another class", panel("2026 FOMC Meetings", {{"Jan", "27-28"}}, "panel panel-default wide"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isos(an::parse_fomc_scheduled(c.html)), c.expected);
    }
}

// ---- Matching the Fed's meetings to its target range -----------------------------------------

std::string fed_page(const std::vector<std::string>& statements) {
    std::string html;
    // Each statement date becomes a link of the form
    // /newsevents/pressreleases/monetaryYYYYMMDDa.htm, the shape of the statement links
    // fed_decisions reads.
    for (const auto& s : statements) html += "<a href=\"/newsevents/pressreleases/monetary" + s + "a.htm\">HTML</a>\n";
    return html;
}

TEST(AnnotationsFed, AMeetingMovedTheRateWhenTheRangeChangedWithinFourDays) {
    struct Case {
        const char* why;
        std::vector<an::TargetRange> ranges;
        std::vector<std::string> expected;
    };
    // The meeting is 2026-03-18. A range change dated 03-19 or 03-22 counts as that meeting's
    // move, but one dated 03-24, six days later, makes the meeting a hold at the range in force
    // since 03-02. The move is the change in bounds, so 3.50-3.75 to 3.25-3.50 is 25bp down.
    const Case cases[] = {
        {"changed the next day",
         {{day("2026-03-02"), 3.50, 3.75}, {day("2026-03-19"), 3.25, 3.50}},
         {"2026-03-18 Fed " + MINUS + "25bp to 3.25" + EN_DASH + "3.50%"}},
        {"changed on the fourth day",
         {{day("2026-03-02"), 3.50, 3.75}, {day("2026-03-22"), 3.75, 4.00}},
         {"2026-03-18 Fed +25bp to 3.75" + EN_DASH + "4.00%"}},
        {"changed six days later: a hold at the range in force",
         {{day("2026-03-02"), 3.50, 3.75}, {day("2026-03-24"), 3.25, 3.50}},
         {"2026-03-18 Fed held at 3.50" + EN_DASH + "3.75%"}},
        {"no range known yet on the meeting's day", {{day("2026-03-20"), 3.50, 3.75}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A range that only starts on 03-20 leaves the meeting with no range on its day, so there
        // is no event, yet the record stays ok.
        an::BankRecord r = an::fed_decisions(day("2026-01-01"), fed_page({"20260318"}), c.ranges, day("2026-04-01"));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(labels(r.events), c.expected);
    }

    // December 2025: the range fell a quarter point the day after the statement.
    an::BankRecord dec = an::fed_decisions(day("2025-06-01"), fed_page({"20251210", "20250101"}),
                                           std::vector<an::TargetRange>{{day("2025-12-10"), 4.25, 4.50}, {day("2025-12-11"), 4.00, 4.25}},
                                           day("2026-01-05"));
    ASSERT_EQ(dec.events.size(), 1u);  // the statement before `since` is not marked
    EXPECT_EQ(dec.events[0].label, "Fed " + MINUS + "25bp to 4.00" + EN_DASH + "4.25%");
    // The event's rate is the upper bound of the new range, 4.25, not the lower 4.00.
    EXPECT_EQ(dec.events[0].rate, 4.25);
    EXPECT_EQ(dec.events[0].move, -25);
    EXPECT_THAT(dec.events[0].url, ::testing::EndsWith("/newsevents/pressreleases/monetary20251210a.htm"));
    // asof is the date of the newest range, 2025-12-11, and latest is its upper bound.
    EXPECT_EQ(dec.asof, "2025-12-11");
    EXPECT_EQ(dec.latest, 4.25);
    ASSERT_TRUE(dec.range);
    EXPECT_EQ(dec.range->lower, 4.00);

    // With no statements and no ranges the record is not ok.
    an::BankRecord none = an::fed_decisions(day("2025-06-01"), fed_page({}), std::vector<an::TargetRange>{}, day("2026-01-05"));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "no target range from the New York Fed");
}

TEST(AnnotationsFed, TheNewYorkFedsAnswerIsReadInEitherShape) {
    // targetRateTo is written as a string, yet upper reads as 3.75, so a bound may come as a
    // number or as a numeric string.
    const char* row = R"({"effectiveDate":"2026-03-19","targetRateFrom":3.5,"targetRateTo":"3.75"})";
    // The rows may sit under refRates, rates or data; the data shape also carries a sibling meta
    // object.
    for (std::string shape : {std::string(R"({"refRates":[ROW]})"), std::string(R"({"rates":[ROW]})"),
                              std::string(R"({"meta":{"count":1},"data":[ROW]})")}) {
        shape.replace(shape.find("ROW"), 3, row);
        auto ranges = an::read_target_ranges(Json::parse(shape));
        ASSERT_EQ(ranges.size(), 1u) << shape;
        EXPECT_EQ(ranges[0].upper, 3.75);
    }
    // Rows missing a bound or a readable date are passed over, and the rest come out in date order.
    auto ranges = an::read_target_ranges(Json::parse(read_file(FIXTURES / "effr_search.json")));
    ASSERT_EQ(ranges.size(), 8u);
    EXPECT_EQ(dates::iso(ranges.front().date), "2025-09-17");
    EXPECT_EQ(dates::iso(ranges.back().date), "2026-03-19");
    // A row key that holds a string instead of an array gives no ranges and raises nothing.
    EXPECT_TRUE(an::read_target_ranges(Json::parse(R"({"refRates":"none"})")).empty());
}

// ---- Computed locally ------------------------------------------------------------------------

TEST(AnnotationsLocal, TheRatePathStepsAndIsNeverBackFilled) {
    // The events are out of date order and mix both banks, yet rate_path still yields each bank's
    // steps.
    std::vector<an::PolicyEvent> events = {
        {"2026-02-17", "RBA", 3.60, -25, false, "", ""},
        {"2026-01-05", "RBA", 3.85, 0, true, "", ""},
        {"2026-01-29", "Fed", 3.75, 0, true, "", ""},
    };
    an::RatePath path = an::rate_path({"2026-01-01", "2026-01-05", "2026-02-16", "2026-02-17", "2026-03-01"}, events);
    using R = std::optional<double>;
    // A bank's value appears from its first decision on and holds until the next one. 2026-01-01
    // precedes the RBA's 01-05 decision, so it is empty, and 02-16 still carries 3.85.
    EXPECT_THAT(path.rba, ElementsAre(R{}, R{3.85}, R{3.85}, R{3.60}, R{3.60}));
    EXPECT_THAT(path.fed, ElementsAre(R{}, R{}, R{3.75}, R{3.75}, R{3.75}));
}

// Gives the values weekly dates from 2026-01-05, so a nullopt leaves a gap that still has its own
// date.
std::vector<an::ValuePoint> series(const std::vector<std::optional<double>>& values) {
    std::vector<an::ValuePoint> out;
    Date d = day("2026-01-05");
    for (const auto& v : values) {
        out.push_back({dates::iso(d), v});
        d = dates::add_days(d, 7);
    }
    return out;
}

TEST(AnnotationsLocal, EachFallIsOneMarkAtItsTrough) {
    // The dates run 01-05, 01-12, 01-19, 01-26 (no value), 02-02, 02-09, 02-16 and 02-23. The fall
    // from 110 on 01-12 goes on past the gap to 95, giving (95 - 110) / 110 = -13.6% to one
    // decimal, with a label rounded to 14%. The rise to 111 starts a new peak, and 100 then gives
    // -9.9%.
    auto falls = an::drawdowns(series({100, 110, 99, std::nullopt, 95, 104, 111, 100}));
    ASSERT_EQ(falls.size(), 2u);
    EXPECT_EQ(falls[0].date, "2026-02-02");  // the 95, not the 99 before it
    EXPECT_EQ(falls[0].pct, -13.6);
    EXPECT_EQ(falls[0].peak, 110);
    EXPECT_EQ(falls[0].trough, 95);
    EXPECT_EQ(falls[0].peak_date, "2026-01-12");
    EXPECT_EQ(falls[0].label, "14% below peak");
    EXPECT_EQ(falls[0].kind, "drawdown");
    EXPECT_EQ(falls[1].pct, -9.9);  // the 100 after the new peak of 111
    EXPECT_EQ(falls[1].peak_date, "2026-02-16");

    // A higher threshold keeps only the deeper fall; a fall that stops short of it is none.
    EXPECT_EQ(an::drawdowns(series({100, 110, 99, 95, 104, 111, 100}), 10.0).size(), 1u);
    EXPECT_TRUE(an::drawdowns(series({100, 93, 100})).empty());
    EXPECT_TRUE(an::drawdowns(series({0, -5, -20})).empty());  // no peak above zero to fall from

    // Eight falls of different depths: the six deepest, back in date order.
    std::vector<std::optional<double>> values;
    // Each fall goes from 100 down by its depth and back to 100, so the depths become the
    // percentages. Keeping the six deepest drops the 10 and the 9.
    for (double depth : {10, 20, 11, 30, 12, 25, 9, 15}) {
        values.push_back(100);
        values.push_back(100 - depth);
    }
    values.push_back(100);
    std::vector<double> kept;
    std::vector<std::string> when;
    for (const auto& f : an::drawdowns(series(values))) {
        kept.push_back(f.pct);
        when.push_back(f.date);
    }
    EXPECT_THAT(kept, ElementsAre(-20, -11, -30, -12, -25, -15));
    EXPECT_TRUE(std::is_sorted(when.begin(), when.end()));
    EXPECT_EQ(an::drawdowns(series(values), 8.0, 2).size(), 2u);
}

TEST(AnnotationsLocal, JournalDecisionsBecomeMarks) {
    // The decisions are given newest first, and the marks come out by date, each dated by the
    // first ten characters of its timestamp.
    std::vector<an::JournalDecision> decisions = {
        {"2026-05-02T14:05:09", 7, "NVDA", "buy", "AI capex holds", "capex guidance cut", 7, "", false},
        {"2026-04-01T09:00:00", 3, "", "HOLD", "wait", "falls below 90", std::nullopt, "reviewed", true},
    };
    auto marks = an::journal_marks(decisions);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].date, "2026-04-01");
    EXPECT_EQ(marks[0].label, "Hold");  // no symbol: trimmed
    EXPECT_EQ(marks[0].status, "reviewed");
    EXPECT_TRUE(marks[0].triggered);
    EXPECT_FALSE(marks[0].confidence.has_value());
    // The action is title-cased in the label and upper-cased in action, and an empty status
    // becomes open.
    EXPECT_EQ(marks[1].label, "Buy NVDA");
    EXPECT_EQ(marks[1].action, "BUY");
    EXPECT_EQ(marks[1].status, "open");
    EXPECT_EQ(marks[1].confidence, 7);
}

// The journal's summary rows reach the marks with their review's verdict; no journal, no marks.
TEST(AnnotationsLocal, TheJournalsSummaryGivesTheDecisions) {
    journal::Summary summary;
    EXPECT_TRUE(an::recorded_decisions(summary).empty());
    summary.ok = true;
    journal::DecisionRow open;
    open.id = 4;
    open.created_at = "2026-03-01T10:00:00";
    open.symbol = "VOO";
    open.action = "ADD";
    open.thesis = "cheap";
    open.falsifier = "earnings fall two quarters";
    open.confidence = 6;
    open.status = "open";
    // The copy shares created_at with the open row, and the marks keep the summary's order: id 4
    // before id 2.
    journal::DecisionRow reviewed = open;
    reviewed.id = 2;
    reviewed.symbol.reset();
    reviewed.status = "reviewed";
    // triggered on the mark comes from the review's falsifier_triggered.
    reviewed.review = journal::ReviewRow{.falsifier_triggered = true};
    summary.rows = {open, reviewed};
    auto marks = an::journal_marks(an::recorded_decisions(summary));
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].id, 4);
    EXPECT_EQ(marks[0].label, "Add VOO");
    EXPECT_EQ(marks[0].confidence, 6);
    EXPECT_FALSE(marks[0].triggered);
    // With the symbol reset, the label is the action alone.
    EXPECT_EQ(marks[1].label, "Add");
    EXPECT_TRUE(marks[1].triggered);
}

// ---- The whole record, on stand-in services --------------------------------------------------

const std::string RBA = "/statistics/cash-rate/";
const std::string FOMC = "/monetarypolicy/fomccalendars.htm";
const std::string EFFR = "/api/rates/unsecured/effr/search.json";

class AnnotationsCollect : public ::testing::Test {
protected:
    // Each test starts with the three fixture files served and no cache file, so its first collect
    // always fetches.
    void SetUp() override {
        server.file(RBA, FIXTURES / "rba_cash_rate.html", "text/html; charset=utf-8");
        server.file(FOMC, FIXTURES / "fomccalendars.htm", "text/html; charset=utf-8");
        server.file(EFFR, FIXTURES / "effr_search.json", "application/json");
        std::error_code ignored;
        fs::remove(cache(), ignored);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(cache(), ignored);
    }
    // The cache file sits in the default workspace, outside the fixture's own state, so both SetUp
    // and TearDown remove it.
    static fs::path cache() { return workspace::DEFAULT().path(an::CACHE_FILE); }
    an::Annotations collect(bool refresh = false, std::vector<an::JournalDecision> journal = {}) {
        // Collects every log line from collect into log; refresh and the logger go in as the
        // options.
        return an::collect(values, journal, {refresh, [this](const std::string& line) { log.push_back(line); }});
    }

    FixtureServer server;
    // The three overrides send every service to the same fixture server for the fixture's
    // lifetime.
    fetch::BaseOverride rba{"rba", server.base()};
    fetch::BaseOverride fed{"fed", server.base()};
    fetch::BaseOverride ny_fed{"ny_fed", server.base()};
    // The first date, 2025-11-01, sets since, and the fall from 120 to 100 (-16.7%) is the one
    // drawdown expected.
    std::vector<an::ValuePoint> values = {{"2025-11-01", 100.0}, {"2025-12-12", 120.0}, {"2026-02-18", 100.0}, {"2026-03-31", 110.0}};
    std::vector<std::string> log;
};

TEST_F(AnnotationsCollect, BothBanksAnswer) {
    an::Annotations r = collect();
    EXPECT_THAT(log, ElementsAre("  fetching RBA interest rate decisions ...", "  fetching FOMC decisions and target range ..."));
    EXPECT_EQ(r.policy_error, "");
    // Since 120 days before the series' first date, 2025-07-04; both banks in date order.
    EXPECT_THAT(labels(r.policy),
                ElementsAre("2025-07-09 RBA held at 3.85%", "2025-09-17 Fed " + MINUS + "25bp to 4.00" + EN_DASH + "4.25%",
                            "2025-10-29 Fed " + MINUS + "25bp to 3.75" + EN_DASH + "4.00%", "2025-12-10 RBA held at 3.85%",
                            "2025-12-10 Fed " + MINUS + "25bp to 3.50" + EN_DASH + "3.75%",
                            "2026-01-28 Fed held at 3.50" + EN_DASH + "3.75%", "2026-02-17 RBA " + MINUS + "25bp to 3.60%",
                            "2026-03-18 Fed held at 3.50" + EN_DASH + "3.75%", "2026-03-31 RBA held at 3.60%"));
    using R = std::optional<double>;
    // The path is read at the four series dates. On 2025-11-01 the Fed range set on 10-29 gives
    // 4.00, and from 12-12 on the 12-10 cut gives 3.75. The RBA drops to 3.60 after 02-17.
    EXPECT_THAT(r.path.rba, ElementsAre(R{3.85}, R{3.85}, R{3.60}, R{3.60}));
    EXPECT_THAT(r.path.fed, ElementsAre(R{4.00}, R{3.75}, R{3.75}, R{3.75}));
    EXPECT_EQ(r.rba_latest, 3.60);
    EXPECT_EQ(r.fed_latest, 3.75);
    ASSERT_EQ(r.drawdowns.size(), 1u);
    EXPECT_EQ(r.drawdowns[0].date, "2026-02-18");
    EXPECT_EQ(r.fetched_iso.size(), 16u);

    // The New York Fed was asked from the January of the year before `since`.
    for (const auto& q : server.requests())
        if (q.path == EFFR) {
            EXPECT_THAT(q.query, StartsWith("startDate=2024-01-01&endDate="));
            EXPECT_THAT(q.query, HasSubstr("&type=rate"));
        }

    // The cache: indented by one space, the Fed's upper bound where the watch reads it.
    const std::string text = read_file(cache());
    EXPECT_THAT(text, StartsWith("{\n \"fetched_at\": \""));
    Json file = Json::parse(text);
    EXPECT_EQ(file["data"]["fed"]["latest"], 3.75);
    // range holds the lower and upper bounds as a two-element array.
    EXPECT_EQ(file["data"]["fed"]["range"], Json::array({3.5, 3.75}));
    EXPECT_EQ(file["data"]["since"], "2025-07-04");
    EXPECT_EQ(an::bank_from(file["data"]["rba"]).events.size(), 4u);

    // The record's map reads back whole.
    const Json map = an::to_json(r);
    EXPECT_TRUE(map["path"]["rba"].is_array());
    // Converting to a map and back must give the same map, so every field to_json writes is read
    // by annotations_from.
    EXPECT_EQ(an::to_json(an::annotations_from(map)), map);
}

TEST_F(AnnotationsCollect, EachBankFailsOnItsOwn) {
    struct Case {
        const char* why;
        std::string path;
        Answer answer;
        std::string error;  // how policy_error starts
        std::string still;  // the bank whose events remain
    };
    // Each case breaks one path. policy_error then starts with the failing bank's tag, while the
    // other bank's events still arrive and the failing bank's latest value is absent.
    const Case cases[] = {
        {"the RBA's page is down", RBA, Answer{503, "Service Unavailable"}, "RBA: FetchError: ", "Fed"},
        {"the RBA's page has no table", RBA, Answer{200, "<html><body>Moved</body></html>", "text/html"},
         "RBA: no rows in the RBA decisions table", "Fed"},
        {"the FOMC calendar is down", FOMC, Answer{500, "oops"}, "FED: FetchError: ", "RBA"},
        {"the New York Fed answers an error", EFFR, Answer{502, "Bad Gateway"}, "FED: FetchError: ", "RBA"},
        {"the New York Fed answers no JSON", EFFR, Answer{200, "<html>maintenance</html>", "text/html"}, "FED: ", "RBA"},
        {"the New York Fed has no range", EFFR, Answer{200, R"({"refRates":[]})", "application/json"},
         "FED: no target range from the New York Fed", "RBA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // server.on replaces the answer for that path, and collect(true) skips the cache so the
        // broken service is actually asked.
        server.on(c.path, c.answer);
        an::Annotations r = collect(true);
        EXPECT_THAT(r.policy_error, StartsWith(c.error));
        EXPECT_THAT(r.policy_error, ::testing::Not(HasSubstr(c.still == "RBA" ? "RBA: " : "FED: ")));  // only the failed one
        ASSERT_FALSE(r.policy.empty());
        for (const auto& e : r.policy) EXPECT_EQ(e.bank, c.still);
        EXPECT_EQ(c.still == "RBA" ? r.fed_latest.has_value() : r.rba_latest.has_value(), false);
        // The curve's falls are there whatever the banks did.
        EXPECT_EQ(r.drawdowns.size(), 1u);
        // Restores the fixture file so the next case starts from working services.
        server.file(c.path, FIXTURES / (c.path == RBA ? "rba_cash_rate.html" : c.path == FOMC ? "fomccalendars.htm" : "effr_search.json"),
                    c.path == EFFR ? "application/json" : "text/html");
    }

    // Both down: both named, and nothing cached to hide them for a day.
    server.on(RBA, Answer{503, "down"});
    server.on(EFFR, Answer{503, "down"});
    // Removing the cache first lets the final check show that a run with both banks failing writes
    // no cache.
    fs::remove(cache());
    an::Annotations r = collect(true);
    // The two errors are joined with a semicolon, RBA first.
    EXPECT_THAT(r.policy_error, ::testing::MatchesRegex("RBA: FetchError: .*; FED: FetchError: .*"));
    EXPECT_TRUE(r.policy.empty());
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(AnnotationsCollect, TheBankRecordsServeADayAndTheJournalIsAlwaysFresh) {
    collect();
    const std::size_t full = server.requests().size();
    // One full collect makes three requests: the RBA page, the FOMC calendar and the New York Fed
    // search.
    ASSERT_EQ(full, 3u);
    const Json file = Json::parse(read_file(cache()));
    // Rewrites the cached file with only fetched_at changed, indented by one space as collect
    // writes it.
    auto stamped = [&](const Json& stamp) {
        Json f = file;
        f["fetched_at"] = stamp;
        write_file_atomic(cache(), f.dump(1));
    };
    // Formats a moment some seconds ago as local time text, one of the two stamp forms collect
    // reads.
    auto local_iso = [](double seconds_ago) {
        auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - static_cast<std::time_t>(seconds_ago);
        return dates::local_time(when, "%Y-%m-%dT%H:%M:%S");
    };
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    struct Case {
        const char* why;
        Json stamp;
        bool fetched;
    };
    // The cache serves when its stamp, as local text or as epoch seconds, is 23 hours old. It is
    // fetched again at 25 hours, when the stamp lies in the future, or when the stamp cannot be
    // read.
    const Case cases[] = {
        {"23 hours old, local text", local_iso(23 * 3600), false},
        {"23 hours old, seconds", now - 23 * 3600, false},
        {"25 hours old", local_iso(25 * 3600), true},
        {"stamped in the future", now + 3600, true},
        {"no stamp that reads", "yesterday", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        stamped(c.stamp);
        const std::size_t before = server.requests().size();
        an::Annotations r = collect(false, {{dates::now_local(), 1, "BHP", "buy", "iron ore", "China steel output falls", 6, "", false}});
        // Three more requests mean a full fetch; none means the cache served the banks.
        EXPECT_EQ(server.requests().size(), before + (c.fetched ? 3 : 0));
        // Either way, the nine decisions seen in BothBanksAnswer come back.
        EXPECT_EQ(r.policy.size(), 9u);
        // A decision recorded just now is marked even when the banks come from the cache.
        ASSERT_EQ(r.journal.size(), 1u);
        EXPECT_EQ(r.journal[0].label, "Buy BHP");
    }
    // A refresh ignores a young cache.
    stamped(local_iso(60));
    const std::size_t before = server.requests().size();
    collect(true);
    // Even a cache stamped 60 seconds ago is fetched again when refresh is set.
    EXPECT_EQ(server.requests().size(), before + 3);
}

TEST_F(AnnotationsCollect, TheConsoleCommandListsTheMarks) {
    std::map<std::string, std::string> env;
    // Environment variables named BRELVIK_SERVICE_ plus each id point the child run's services at
    // the fixture server.
    for (const char* id : {"RBA", "FED", "NY_FED"}) env[std::string("BRELVIK_SERVICE_") + id] = server.base();
    auto out = testing::run_brelvik({"annotations", "--refresh"}, env);
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("Policy decisions: "));
    EXPECT_THAT(out.output, HasSubstr("moved the rate, "));
    EXPECT_THAT(out.output, HasSubstr("Falls over 8%: 0"));
    EXPECT_THAT(out.output, HasSubstr("Your recorded decisions: none recorded yet. Record one with: brelvik journal add"));
    EXPECT_THAT(out.output, ::testing::Not(HasSubstr("Policy unavailable")));

    server.on(RBA, Answer{503, "down"});
    auto failed = testing::run_brelvik({"annotations", "--refresh"}, env);
    // A failed bank still leaves the exit status at 0 and reports its error in the output.
    EXPECT_EQ(failed.status, 0) << failed.output;
    EXPECT_THAT(failed.output, HasSubstr("Policy unavailable - RBA: FetchError: "));
}

}  // namespace
}  // namespace brelvik
