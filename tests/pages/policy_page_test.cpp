#include "pages/policy_page.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feeds/fetch.hpp"
#include "markets/policy.hpp"
#include "markets/releases.hpp"

namespace brelvik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Date day(const char* iso) { return *dates::parse_iso(iso); }

std::string between(const std::string& page, const std::string& open, const std::string& close) {
    auto start = page.find(open);
    if (start == std::string::npos) return "";
    return page.substr(start, page.find(close, start + open.size()) - start);
}
std::string section(const std::string& page, const std::string& id) {
    return between(page, "<section id=\"" + id + "\"", "</section>");
}

const Date TODAY = day("2026-08-06");

releases::Row due(const char* date, const char* label, const char* source, std::vector<std::string> moves = {},
                  const char* period = "") {
    releases::Row r;
    r.date = date;
    r.name = label;
    r.label = label;
    r.period = period;
    r.source = source;
    r.moves = std::move(moves);
    r.why = "Why it matters.";
    return r;
}

policy::LinkageEntry domain(const char* id, const char* name, double pct, double value) {
    policy::LinkageEntry e;
    e.id = id;
    e.name = name;
    e.watch = std::string("What to watch for ") + name;
    e.channel = std::string("The channel of ") + name + ".";
    e.pct = pct;
    e.value = value;
    return e;
}

// A record as the gatherer hands it over with every source answering.
policy::Record sample() {
    policy::Record r;
    r.generated_iso = "2026-08-06 09:15";
    r.cash_rate.value = 3.6;
    r.cash_rate.asof = "2026-04-01";
    r.cash_rate.since = "2026-02-18";
    r.cash_rate.url = "https://www.rba.gov.au/media-releases/2026/mr-26-08.html";
    r.schedule.rba.dates = {"2026-08-11", "2026-09-29"};
    r.schedule.fomc.dates = {"2026-09-16"};
    r.releases.ok = true;
    r.releases.rows = {due("2026-08-11", "Wage Price Index", "ABS", {"wpi"}, "Jun Qtr 2026"),
                       due("2026-08-11", "RBA cash rate decision", "RBA")};
    r.releases.last["wpi"] = {"Wage price index, year-ended", 3.3, "%", 1, "2026-Q1", false};
    r.releases.generated_iso = r.generated_iso;
    r.feeds = {{"Statement by the Governor", "https://www.rba.gov.au/media-releases/2026/mr-26-09.html", "2026-08-05",
                "05 Aug 2026", "RBA", "Reserve Bank of Australia"}};
    r.linkage = {domain("fx", "AUD/USD translation", 100, 12500), domain("usrates", "US interest rates", 60, 7500),
                 domain("realyields", "Real yields and the gold price", 40, 5000), domain("china", "China", 0, 0),
                 domain("crypto", "Crypto regulation", 0, 0), domain("domestic", "Australian domestic policy", 0, 0)};
    r.linkage[0].whole = true;
    return r;
}

TEST(PolicyPage, SectionsInOrderWithTheBanksPagesOnTheirConfiguredHosts) {
    fetch::BaseOverride fed{"fed", "http://127.0.0.1:9001"};
    fetch::BaseOverride rba{"rba", "http://127.0.0.1:9002"};
    const std::string page = policy_page::page(sample(), TODAY);

    EXPECT_THAT(page, HasSubstr("<title>Policy &middot; Brelvik</title>"));
    EXPECT_THAT(page, HasSubstr("<h1>Policy watch</h1>"));
    EXPECT_THAT(page, HasSubstr("Rates, scheduled decisions and what they mechanically touch &middot; <span class=\"stale\" "
                                "data-generated=\"2026-08-06 09:15\">"));
    EXPECT_THAT(page, HasSubstr("grey means linked rather than reproduced, so you read it at source"));
    std::size_t last = 0;
    for (const char* id : {"p-rates", "p-sched", "p-cal", "p-exposure", "p-feed"}) {
        std::size_t at = page.find(std::string("<section id=\"") + id + "\"");
        ASSERT_NE(at, std::string::npos) << id;
        EXPECT_GT(at, last) << id;
        last = at;
    }
    EXPECT_GT(page.find("What this page cannot do"), last);
    for (const char* link : {"href=\"#p-rates\"", "href=\"#p-feed\"", ">What is due<", ">Your exposure<", ">Releases<"})
        EXPECT_THAT(page, HasSubstr(link));

    const std::string rates = section(page, "p-rates");
    EXPECT_THAT(rates, HasSubstr("<div class=\"val lv\">3.60%</div>"));
    EXPECT_THAT(rates, HasSubstr(">RBA interest rate decisions</a> &middot; set 2026-04-01 &middot; unchanged since 2026-02-18"));
    EXPECT_THAT(rates, HasSubstr("href=\"http://127.0.0.1:9001/monetarypolicy/openmarket.htm\" target=\"_blank\" "
                                 "rel=\"noopener noreferrer\">Federal Reserve, open market operations</a>"));
    EXPECT_THAT(rates, HasSubstr("/stats/policy_and_exchange_rates/key_ecb_interest_rates/html/index.en.html"));
    EXPECT_THAT(rates, HasSubstr("/en/mopo/mpmdeci/index.htm\" target=\"_blank\" rel=\"noopener noreferrer\">Bank of Japan, "
                                 "policy decisions</a>"));

    // Both banks' dates together by day, each worded as its bank's, and both calendars to verify at.
    const std::string sched = section(page, "p-sched");
    EXPECT_THAT(sched, HasSubstr("<span class=\"when\">11 Aug 2026</span><span class=\"what\">RBA monetary policy decision"
                                 "</span></li><li><span class=\"when\">16 Sep 2026</span><span class=\"what\">FOMC meeting"
                                 "</span></li><li><span class=\"when\">29 Sep 2026</span>"));
    EXPECT_THAT(sched, Not(HasSubstr("could not be read")));
    EXPECT_THAT(sched, HasSubstr("href=\"http://127.0.0.1:9002/schedules-events/\""));
    EXPECT_THAT(sched, HasSubstr("href=\"http://127.0.0.1:9001/monetarypolicy/fomccalendars.htm\""));

    // A cash rate set on the day it last changed says nothing of since.
    policy::Record moved = sample();
    moved.cash_rate.since = moved.cash_rate.asof;
    EXPECT_THAT(section(policy_page::page(moved, TODAY), "p-rates"), Not(HasSubstr("unchanged since")));

    // Without feed items the section and its anchor are left out.
    policy::Record quiet = sample();
    quiet.feeds.clear();
    const std::string without = policy_page::page(quiet, TODAY);
    EXPECT_THAT(without, Not(HasSubstr("p-feed")));
    EXPECT_THAT(without, Not(HasSubstr(">Releases<")));
}

TEST(PolicyPage, ASourceThatFailedSaysSoInItsOwnSectionAndTheRestStands) {
    fetch::BaseOverride rba{"rba", "http://127.0.0.1:9002"};
    policy::Record r = sample();
    r.cash_rate = {};
    r.cash_rate.error = "FetchError: <b>timed out</b>";
    r.schedule.rba.dates.clear();
    r.schedule.rba.error = "FetchError: HTTP 503";
    const std::string page = policy_page::page(r, TODAY);

    const std::string rates = section(page, "p-rates");
    EXPECT_THAT(rates, HasSubstr("<div class=\"lbl mute\">RBA cash rate target</div><div class=\"val\"><span class=\"mute\">"
                                 "\xE2\x80\x94</span></div><div class=\"note\">Not fetched: FetchError: &lt;b&gt;timed out"
                                 "&lt;/b&gt;</div>"));
    EXPECT_THAT(rates, Not(HasSubstr("%</div>")));

    const std::string sched = section(page, "p-sched");
    EXPECT_THAT(sched, HasSubstr("RBA monetary policy decision dates could not be read from the calendar page. <a "
                                 "href=\"http://127.0.0.1:9002/schedules-events/\" target=\"_blank\" "
                                 "rel=\"noopener noreferrer\">Open it directly</a>"));
    EXPECT_THAT(sched, HasSubstr("16 Sep 2026</span><span class=\"what\">FOMC meeting"));
    EXPECT_THAT(sched, Not(HasSubstr("FOMC meeting dates could not be read")));
    for (const char* id : {"p-cal", "p-exposure", "p-feed"}) EXPECT_THAT(page, HasSubstr(std::string("id=\"") + id + "\""));
}

TEST(PolicyPage, AFeedItemIsShownAsHarmlessTextAndLinkedOnlyToAWebAddress) {
    policy::Record r = sample();
    r.feeds.push_back({"<img src=x onerror=alert(1)>", "javascript:alert(1)", "2026-08-04", "04 Aug <2026>", "<b>FED</b>",
                       "US Federal Reserve"});
    const std::string feed = section(policy_page::page(r, TODAY), "p-feed");
    EXPECT_THAT(feed, Not(HasSubstr("<img")));
    EXPECT_THAT(feed, Not(HasSubstr("javascript:")));
    EXPECT_THAT(feed, HasSubstr("<span class=\"when\">04 Aug &lt;2026&gt;</span><span class=\"what\">&lt;img src=x "
                                "onerror=alert(1)&gt;<span class=\"src\">&lt;b&gt;FED&lt;/b&gt;</span>"));
    EXPECT_THAT(feed, HasSubstr("<a href=\"https://www.rba.gov.au/media-releases/2026/mr-26-09.html\" target=\"_blank\" "
                                "rel=\"noopener noreferrer\">Statement by the Governor</a><span class=\"src\">RBA</span>"));
}

TEST(PolicyPage, ExposureWeighsEveryDomainAndExplainsOnlyThoseThatReachTheAccount) {
    const std::string exposure = section(policy_page::page(sample(), TODAY), "p-exposure");
    EXPECT_THAT(exposure, HasSubstr("<th>Cost base</th>"));
    EXPECT_THAT(exposure, HasSubstr("<td class=\"prose\">AUD/USD translation</td><td class=\"num\">100.0%</td>"
                                    "<td class=\"num\">12,500.00</td><td class=\"prose\">What to watch for AUD/USD "
                                    "translation</td>"));
    EXPECT_THAT(exposure, HasSubstr("<td class=\"prose\">China</td><td class=\"num\">0.0%</td>"));
    const std::string why = between(exposure, "Why each one reaches you", "</ul>");
    EXPECT_THAT(why, HasSubstr("<b>AUD/USD translation \xE2\x80\x94 100% of the portfolio.</b> The channel of AUD/USD "
                               "translation."));
    EXPECT_THAT(why, HasSubstr("<b>US interest rates \xE2\x80\x94 60% of the portfolio.</b>"));
    EXPECT_THAT(why, HasSubstr("<b>Real yields and the gold price \xE2\x80\x94 40% of the portfolio.</b>"));
    for (const char* none : {"China", "Crypto regulation", "Australian domestic policy"}) EXPECT_THAT(why, Not(HasSubstr(none)));

    // With nothing held, every weight is 0 and the page says how to get weights on this system.
    policy::Record empty = sample();
    for (auto& e : empty.linkage) e.pct = e.value = 0;
    for (const auto& record : {empty, [] {
                                   policy::Record none = sample();
                                   none.linkage.clear();
                                   return none;
                               }()}) {
        const std::string unweighted = section(policy_page::page(record, TODAY), "p-exposure");
        EXPECT_THAT(unweighted, HasSubstr("No open positions found. Load a statement on the <a href=\"/accounts\">"));
        EXPECT_THAT(unweighted, Not(HasSubstr("<table")));
        EXPECT_THAT(unweighted, Not(HasSubstr(".exe")));
    }
}

TEST(PolicyPage, ARecordThatReachedNoSourceShowsOnlyUnavailable) {
    policy::Record r = sample();
    r.ok = false;
    r.error = "No policy source could be reached.";
    const std::string page = policy_page::page(r, TODAY);
    EXPECT_THAT(section(page, "p-unavailable"), HasSubstr("<h2>Unavailable</h2><p class=\"lede\">No policy source could be "
                                                          "reached."));
    for (const char* id : {"p-rates", "p-sched", "p-cal", "p-exposure", "p-feed"}) EXPECT_THAT(page, Not(HasSubstr(id)));
    EXPECT_THAT(page, Not(HasSubstr("What this page cannot do")));
    EXPECT_THAT(page, HasSubstr("id=\"totop\""));
}

TEST(PolicyCalendar, DayCountsAndTheNearMarkAreWorkedOutOnTheDayShown) {
    releases::Record r;
    r.ok = true;
    // The in_days the record carries are from the day it was fetched; the page does not read them.
    r.rows = {due("2026-08-05", "Labour Force", "ABS"), due("2026-08-06", "Lending Indicators", "ABS"),
              due("2026-08-07", "FOMC decision", "Fed"), due("2026-08-13", "Consumer Price Index", "ABS", {"cpi", "trimmed"}, "Jul 2026"),
              due("2026-08-14", "Wage Price Index", "ABS", {"wpi"})};
    for (auto& row : r.rows) row.in_days = 99;
    r.last["trimmed"] = {"Trimmed mean inflation, year-ended", 2.7, "%", 1, "2024-06", true};
    r.last["wpi"] = {"Wage price index, year-ended", 3.25, "%", 2, "2026-Q2", false};
    r.no_consensus = "No <consensus>.";
    const std::string cal = policy_page::calendar_section(r, TODAY);

    EXPECT_THAT(cal, Not(HasSubstr("Labour Force")));  // yesterday's
    struct Case {
        const char* label;
        const char* when;
        const char* ahead;
        bool near;
    };
    for (const Case& c : {Case{"Lending Indicators", "Thu 06 Aug", "today", true}, Case{"FOMC decision", "Fri 07 Aug", "in 1 day", true},
                          Case{"Consumer Price Index", "Thu 13 Aug", "in 7 days", true},
                          Case{"Wage Price Index", "Fri 14 Aug", "in 8 days", false}}) {
        SCOPED_TRACE(c.label);
        std::string item = between(cal, std::string("<li") + (c.near ? " class=\"k-diverge\"" : "") + "><span class=\"when\">" + c.when,
                                   "</li>");
        ASSERT_FALSE(item.empty());
        EXPECT_THAT(item, HasSubstr(std::string("<span class=\"ahead\">") + c.ahead + "</span>"));
        EXPECT_THAT(item, HasSubstr(std::string("<b>") + c.label + "</b>"));
    }

    const std::string cpi = between(cal, "<b>Consumer Price Index</b>", "</li>");
    EXPECT_THAT(cpi, HasSubstr(" &middot; Jul 2026<span class=\"src\">ABS</span><div class=\"why\">Why it matters.</div>"));
    // The headline has no reading on file, so only the trimmed mean's box, marked stale.
    EXPECT_THAT(cpi, HasSubstr("<div class=\"movegrid\"><span class=\"movefrom\">Trimmed mean inflation, year-ended 2.7% as at "
                               "2024-06 <span class=\"stalemark\""));
    EXPECT_EQ(cpi.find("movefrom"), cpi.rfind("movefrom"));
    EXPECT_THAT(between(cal, "<b>Wage Price Index</b>", "</li>"),
                HasSubstr("<span class=\"movefrom\">Wage price index, year-ended 3.25% as at 2026-Q2</span>"));
    EXPECT_THAT(cal, HasSubstr("<h3>There is no \"expected\" column, on purpose</h3><p>No &lt;consensus&gt;.</p>"));
}

TEST(PolicyCalendar, WithoutRowsItSaysTheCalendarIsUnavailableAndWhy) {
    releases::Record r;
    r.errors = {"ABS calendar: FetchError: HTTP <503>", "Macro series: OSError: disk"};
    EXPECT_THAT(policy_page::calendar_section(r, TODAY),
                HasSubstr("<h2>What is due</h2><p class=\"lede unavail\">The release calendar could not be fetched: ABS "
                          "calendar: FetchError: HTTP &lt;503&gt;; Macro series: OSError: disk. Nothing else on this page "
                          "depends on it.</p>"));
    EXPECT_THAT(policy_page::calendar_section(releases::Record{}, TODAY),
                HasSubstr("The release calendar could not be fetched. Nothing else on this page depends on it."));
    // Rows that have all come due since the calendar was read are no failure.
    releases::Record passed;
    passed.ok = true;
    passed.rows = {due("2026-08-01", "Labour Force", "ABS")};
    const std::string gone = policy_page::calendar_section(passed, TODAY);
    EXPECT_THAT(gone, HasSubstr("has come due since it was read"));
    EXPECT_THAT(gone, Not(HasSubstr("could not be fetched")));
    EXPECT_THAT(gone, Not(HasSubstr("Labour Force")));
}

}  // namespace
}  // namespace brelvik
