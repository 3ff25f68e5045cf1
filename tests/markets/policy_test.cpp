#include "markets/policy.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/fetch.hpp"
#include "fixtures/fixture_server.hpp"
#include "markets/markets.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::Answer;
using testing::FixtureServer;

const fs::path FIXTURES = BRELVIK_POLICY_FIXTURES;
const fs::path FOMC_PANELS = FIXTURES / ".." / "annotations" / "fomccalendars.htm";

std::string fixture(const char* name) { return read_file(FIXTURES / name); }
Date day(const char* iso) { return *dates::parse_iso(iso); }

std::vector<std::string> isos(const std::vector<Date>& ds) {
    std::vector<std::string> out;
    for (const Date& d : ds) out.push_back(dates::iso(d));
    return out;
}

const policy::Feed& feed(std::string_view tag) {
    for (const policy::Feed& f : policy::FEEDS)
        if (f.tag == tag) return f;
    throw std::runtime_error("no feed " + std::string(tag));
}

// ---- Calendars ---------------------------------------------------------------------------------

TEST(PolicyCalendars, TheRbaPageGivesEachBoardMeetingOnItsDecisionDayAndNothingElse) {
    // Minutes, the decision's media release, a speech, a statistical release and a publication
    // all carry full dates on the same page; only the meetings count, each on its second day,
    // across a month's end and a year's end alike. "31 June" is no date.
    EXPECT_THAT(isos(policy::parse_rba_schedule(fixture("rba_schedules_events.html"))),
                ElementsAre("2026-08-11", "2026-09-29", "2026-11-03", "2026-12-08", "2027-02-03", "2027-06-01",
                            "2028-01-01"));
    EXPECT_THAT(policy::parse_rba_schedule("<p>Next meeting: 2&ndash;3 February 2027</p>"), IsEmpty());
}

TEST(PolicyCalendars, TheFomcTextGivesEachMeetingOnItsLastDayInItsOwnYear) {
    // January 27-28 and a bare "January 27" are one meeting; "Dec 31-1" ends in the next year;
    // the 2027 heading's March is never 2026's; the note's own year beats its heading's; the
    // minutes' release date is no meeting.
    EXPECT_THAT(isos(policy::parse_fomc_text(fixture("fomc_text.htm"))),
                ElementsAre("2026-01-28", "2026-03-18", "2027-01-01", "2027-01-27", "2027-03-17", "2027-05-01",
                            "2028-01-26"));
    EXPECT_THAT(policy::parse_fomc_text("<p>January 27-28</p>"), IsEmpty());  // no year heading
}

// ---- Feeds ---------------------------------------------------------------------------------------

TEST(PolicyFeeds, EachSourceIsReadInItsOwnLayout) {
    struct Case {
        const char* file;
        const char* tag;
        std::vector<std::string> titles;
        std::vector<std::string> days;
        std::string first_url;
    };
    const std::vector<Case> cases = {
        {"rba_media_releases.xml", "RBA",  // RSS 1.0 with dc:date; the channel's <items> is no item
         {"Statement by the Monetary Policy Board: Monetary Policy Decision",
          "Reserve Bank Publishes Payments System Board Annual Report & Accounts"},
         {"2026-08-11", "2026-08-04"},
         "https://www.rba.gov.au/media-releases/2026/mr-26-19.html"},
        {"fed_press_all.xml", "FED",  // CDATA titles; the second item is dated only by its address
         {"Federal Reserve issues FOMC statement", "Agencies issue joint statement on bank capital"},
         {"2026-07-29", "2026-07-31"},
         "https://www.federalreserve.gov/newsevents/pressreleases/monetary20260729a.htm"},
        {"ecb_press.xml", "ECB",
         {"Monetary policy decisions", "Consolidated financial statement of the Eurosystem as at 31 July 2026"},
         {"2026-07-23", "2026-08-04"},
         "https://www.ecb.europa.eu/press/pr/date/2026/html/ecb.mp260723~5a0e5c7b1d.en.html"},
        {"boj_whatsnew.xml", "BOJ",
         {"Statement on Monetary Policy", "Monetary Base for July 2026"},
         {"2026-07-31", "2026-08-04"},
         "https://www.boj.or.jp/en/mopo/mpmdeci/mpr_2026/k260731a.pdf"},
        {"treasury_ministers.xml", "TSY",  // a blank title is no item
         {"Statement on the Monetary Policy Board's decision", "Intergenerational Report consultation opens"},
         {"2026-08-11", "2026-08-07"},
         "https://ministers.treasury.gov.au/ministers/treasurer/media-releases/statement-monetary-policy-boards-decision"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const policy::Feed& f = feed(c.tag);
        auto items = policy::parse_feed(fixture(c.file), f, "https://feed.example/");
        std::vector<std::string> titles, days;
        for (const auto& item : items) {
            titles.push_back(item.title);
            days.push_back(item.iso);
            EXPECT_EQ(item.src, c.tag);
            EXPECT_EQ(item.source, f.source);
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(days, c.days);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].url, c.first_url);
        EXPECT_EQ(items[0].when, dates::short_date(day(c.days[0].c_str())));
    }
}

TEST(PolicyFeeds, EveryDateFormReadsAsTheCalendarDayWritten) {
    struct Case {
        std::string element;
        std::string link;
        std::string iso;
    };
    const std::string none = "https://www.example.gov/release.htm";
    const std::vector<Case> cases = {
        {"<pubDate>Wed, 06 Aug 2026 23:30:00 -0400</pubDate>", none, "2026-08-06"},  // never moved to UTC
        {"<pubDate>Thu, 7 Aug 2026 01:15:00 GMT</pubDate>", none, "2026-08-07"},
        {"<pubDate>Fri, 08 Aug 2026 09:00:00</pubDate>", none, "2026-08-08"},
        {"<updated>2026-08-09T23:30:00+10:00</updated>", none, "2026-08-09"},
        {"<updated>2026-08-10T02:00:00.000Z</updated>", none, "2026-08-10"},
        {"<dc:date>2026-08-11T16:00:00</dc:date>", none, "2026-08-11"},
        {"<dc:date>2026-08-12</dc:date>", none, "2026-08-12"},
        {"<pubDate>sometime in August</pubDate>", "https://x.gov/monetary20260731a.htm", "2026-07-31"},
        {"", "https://x.gov/other123456789/20261399/bcreg20260801a.htm", "2026-08-01"},  // first valid run
        {"<pubDate>Mon, 31 Feb 2026 10:00:00 GMT</pubDate>", none, ""},
        {"", none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element + " " + c.link);
        std::string xml = "<rss><channel><item><title>T</title><link>" + c.link + "</link>" + c.element +
                          "</item></channel></rss>";
        auto items = policy::parse_feed(xml, feed("FED"), "https://feed.example/");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].iso, c.iso);
        EXPECT_EQ(items[0].when.empty(), c.iso.empty());
    }
}

TEST(PolicyFeeds, AtomEntriesTitlesAndLinks) {
    const std::string long_title(250, 'x');
    const std::string atom = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Feed</title>"
                             "<entry><title type=\"html\">  Rates\n\t held  </title>"
                             "<link rel=\"alternate\" href=\"https://a.example/1?x=1&amp;y=2\"/>"
                             "<updated>2026-08-06T09:00:00Z</updated></entry>"
                             "<entry><title></title><link href=\"https://a.example/skipped\"/></entry>"
                             "<entry><title>" + long_title + "</title></entry>"
                             "</feed>";
    auto items = policy::parse_feed(atom, feed("ECB"), "https://feed.example/", 6);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Rates held");
    EXPECT_EQ(items[0].url, "https://a.example/1?x=1&y=2");
    EXPECT_EQ(items[0].when, "06 Aug 2026");
    EXPECT_EQ(items[1].title, std::string(190, 'x'));
    EXPECT_EQ(items[1].url, "https://feed.example/");  // no link: the feed's own address

    std::string many = "<rss><channel>";
    for (int i = 0; i < 9; ++i) many += fmt::format("<item><title>Item {}</title></item>", i);
    auto limited = policy::parse_feed(many + "</channel></rss>", feed("RBA"), "https://feed.example/");
    ASSERT_EQ(limited.size(), policy::ITEMS_PER_FEED);
    EXPECT_EQ(limited.back().title, "Item 5");
}

TEST(PolicyFeeds, AHostileFeedComesOutAsPlainText) {
    auto items = policy::parse_feed(fixture("hostile.xml"), feed("ECB"), "https://feed.example/");
    ASSERT_EQ(items.size(), 2u);
    // Markup inside CDATA is dropped; an escaped tag is decoded once into text, never into markup,
    // and "&amp;amp;" into "&amp;", not "&".
    EXPECT_EQ(items[0].title, "Rates held");
    EXPECT_EQ(items[1].title, "<img src=x onerror=alert(2)>Rates &amp; <b>balance sheet</b>");
    for (const auto& item : items) {
        EXPECT_THAT(html_escape(item.title), AllOf(Not(HasSubstr("<")), Not(HasSubstr(">"))));
        EXPECT_FALSE(is_web_address(item.url)) << item.url;  // kept as text, never linked
    }
    EXPECT_EQ(items[0].url, "javascript:alert(document.cookie)");
    EXPECT_EQ(items[1].url, "data:text/html,<script>alert(3)</script>");
}

// ---- Linkage -------------------------------------------------------------------------------------

std::vector<policy::AreaWeight> weights(std::vector<std::pair<std::string, double>> areas) {
    std::vector<policy::AreaWeight> out;
    for (auto& [area, value] : areas) out.push_back({area, value, 0});
    return out;
}

const policy::LinkageEntry& entry(const std::vector<policy::LinkageEntry>& list, std::string_view id) {
    for (const auto& e : list)
        if (e.id == id) return e;
    throw std::runtime_error("no domain " + std::string(id));
}

TEST(PolicyLinkage, EachDomainIsWeightedFromTheExposure) {
    auto links = policy::linkage(weights({{"Gold", 4000}, {"United States", 3500}, {"Semiconductors", 2500}}));
    std::vector<std::string> ids;
    std::vector<double> pcts;
    for (const auto& e : links) {
        ids.push_back(e.id);
        pcts.push_back(e.pct);
    }
    EXPECT_THAT(ids, ElementsAre("fx", "usrates", "realyields", "china", "crypto", "domestic"));
    EXPECT_THAT(pcts, ElementsAre(100, 60, 40, 0, 0, 0));
    EXPECT_TRUE(entry(links, "fx").whole);
    EXPECT_EQ(entry(links, "fx").value, 10000);
    EXPECT_THAT(entry(links, "usrates").parts, ElementsAre("United States", "Semiconductors"));  // the domain's order
    EXPECT_EQ(entry(links, "usrates").value, 6000);
    EXPECT_THAT(entry(links, "realyields").parts, ElementsAre("Gold"));
    EXPECT_THAT(entry(links, "china").parts, IsEmpty());

    for (const auto& e : policy::linkage({})) {
        EXPECT_EQ(e.pct, 0) << e.id;
        EXPECT_EQ(e.value, 0) << e.id;
    }
}

TEST(PolicyLinkage, ClaimsAboutTheAccountComeFromTheAccount) {
    const auto gold_first = weights({{"Gold", 4000}, {"United States", 3500}, {"Semiconductors", 2500}});
    const auto spread = weights({{"Australia", 5000}, {"Gold", 3000}, {"Technology", 2000}});
    struct Case {
        std::vector<policy::AreaWeight> exposure;
        std::optional<std::string> currency;
        std::string fx_says;
        bool gold_claim;
        bool names_claim;
    };
    const std::vector<Case> cases = {
        {gold_first, "USD", "Your account is denominated in USD, so every holding is translated", true, true},
        {gold_first, "aud", "Your account is kept in AUD, and holdings priced in US dollars are translated", true, true},
        {spread, std::nullopt, "Holdings priced in US dollars are translated into AUD", false, false},
        {spread, "usd ", "Your account is denominated in USD", false, false},
        {{}, "EURO", "Holdings priced in US dollars are translated into AUD", false, false},  // no currency code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fx_says);
        auto links = policy::linkage(c.exposure, c.currency);
        const std::string& fx = entry(links, "fx").channel;
        EXPECT_THAT(fx, StartsWith(c.fx_says));
        EXPECT_THAT(fx, HasSubstr("Relative policy between the RBA and the Fed"));
        if (c.currency != "USD" && c.currency != "usd ") {
            EXPECT_THAT(fx, Not(HasSubstr("denominated in USD")));
        }
        EXPECT_EQ(entry(links, "realyields").channel.find("gold is your single largest holding") != std::string::npos,
                  c.gold_claim);
        EXPECT_THAT(entry(links, "realyields").channel, StartsWith("Gold pays no income"));
        EXPECT_EQ(entry(links, "usrates").channel.find("Your single-name holdings") != std::string::npos, c.names_claim);
        EXPECT_THAT(entry(links, "usrates").channel, HasSubstr("long-duration growth names move most."));
        for (const auto& e : links) EXPECT_THAT(e.channel, Not(HasSubstr("eToro"))) << e.id;
    }
    for (const auto& d : policy::DOMAINS()) EXPECT_THAT(std::string(d.channel), Not(HasSubstr("eToro"))) << d.id;
}

// ---- The record, on stand-in services -------------------------------------------------------------

const std::string DECISIONS = "/statistics/cash-rate/";

class PolicyRun : public ::testing::Test {
protected:
    void SetUp() override {
        remove_cache();
        server.file(DECISIONS, FIXTURES / "rba_cash_rate.html", "text/html; charset=utf-8");
        server.file(std::string(policy::RBA_SCHEDULE_PATH), FIXTURES / "rba_schedules_events.html", "text/html");
        server.file(std::string(policy::FOMC_CALENDAR_PATH), FOMC_PANELS, "text/html");
        const std::pair<const char*, const char*> feeds[] = {{"RBA", "rba_media_releases.xml"},
                                                             {"FED", "fed_press_all.xml"},
                                                             {"ECB", "ecb_press.xml"},
                                                             {"BOJ", "boj_whatsnew.xml"},
                                                             {"TSY", "treasury_ministers.xml"}};
        for (const auto& [tag, file] : feeds) server.file(std::string(feed(tag).path), FIXTURES / file, "application/xml");
    }
    void TearDown() override { remove_cache(); }

    static fs::path cache() { return workspace::DEFAULT().path(policy::CACHE_FILE); }
    static void remove_cache() {
        std::error_code ignored;
        fs::remove(cache(), ignored);
    }
    policy::Record run(bool refresh, std::vector<policy::AreaWeight> exposure = {}) {
        policy::RunOptions o;
        o.refresh = refresh;
        o.log = [this](const std::string& line) { log.push_back(line); };
        o.exposure = std::move(exposure);
        return policy::run(o);
    }
    // Every service answers one path with a server error (the rest as set up).
    void fail(const std::string& path) { server.on(path, Answer(500, "down")); }

    FixtureServer server;
    fetch::BaseOverride rba{"rba", server.base()};
    fetch::BaseOverride fed{"fed", server.base()};
    fetch::BaseOverride ecb{"ecb", server.base()};
    fetch::BaseOverride boj{"boj", server.base()};
    fetch::BaseOverride treasury{"au_treasury", server.base()};
    std::vector<std::string> log;
};

TEST_F(PolicyRun, EverySourceAnswering) {
    policy::CashRate cash = policy::fetch_cash_rate();
    EXPECT_EQ(cash.error, "");
    EXPECT_EQ(cash.value, 3.60);
    EXPECT_EQ(cash.asof, "2026-04-01");
    EXPECT_EQ(cash.since, "2026-02-18");  // the cut; the hold after it changed nothing
    EXPECT_EQ(cash.url, server.url("/media-releases/2026/mr-26-08.html"));

    // Today's meeting counts; six at most; the panels read first.
    policy::Schedule s = policy::fetch_schedule(day("2026-09-29"));
    EXPECT_EQ(s.rba.url, server.url(policy::RBA_SCHEDULE_PATH));
    EXPECT_THAT(s.rba.dates, ElementsAre("2026-09-29", "2026-11-03", "2026-12-08", "2027-02-03", "2027-06-01", "2028-01-01"));
    EXPECT_THAT(policy::fetch_schedule(day("2026-08-11")).rba.dates,
                ElementsAre("2026-08-11", "2026-09-29", "2026-11-03", "2026-12-08", "2027-02-03", "2027-06-01"));
    EXPECT_EQ(s.fomc.url, server.url(policy::FOMC_CALENDAR_PATH));
    EXPECT_THAT(policy::fetch_schedule(day("2026-04-29")).fomc.dates, ElementsAre("2026-04-29", "2026-06-17", "2027-01-27", "2027-03-17", "2027-05-01"));

    auto items = policy::fetch_feeds();
    ASSERT_EQ(items.size(), 10u);
    // Newest first across the sources, a tie keeping the feeds' order.
    std::vector<std::string> order;
    for (const auto& item : items) order.push_back(item.iso + " " + item.src);
    EXPECT_THAT(order, ElementsAre("2026-08-11 RBA", "2026-08-11 TSY", "2026-08-07 TSY", "2026-08-04 RBA",
                                   "2026-08-04 ECB", "2026-08-04 BOJ", "2026-07-31 FED", "2026-07-31 BOJ",
                                   "2026-07-29 FED", "2026-07-23 ECB"));
}

TEST_F(PolicyRun, TheFomcTextIsReadWhenTheCalendarHasNoPanels) {
    server.file(std::string(policy::FOMC_CALENDAR_PATH), FIXTURES / "fomc_text.htm", "text/html");
    EXPECT_THAT(policy::fetch_schedule(day("2027-01-01")).fomc.dates,
                ElementsAre("2027-01-01", "2027-01-27", "2027-03-17", "2027-05-01", "2028-01-26"));
}

TEST_F(PolicyRun, EachSourceFailsAlone) {
    fail(DECISIONS);
    fail(std::string(policy::RBA_SCHEDULE_PATH));
    fail(std::string(feed("ECB").path));
    policy::CashRate cash = policy::fetch_cash_rate();
    EXPECT_THAT(cash.error, StartsWith("FetchError: "));
    EXPECT_THAT(cash.error, HasSubstr("500"));
    EXPECT_LE(utf8_length(cash.error), std::string("FetchError: ").size() + 110);
    EXPECT_FALSE(cash.value);
    EXPECT_FALSE(cash.since);

    policy::Schedule s = policy::fetch_schedule(day("2026-01-01"));
    EXPECT_THAT(s.rba.error, StartsWith("FetchError: "));
    EXPECT_LE(utf8_length(s.rba.error), std::string("FetchError: ").size() + 90);
    EXPECT_THAT(s.rba.dates, IsEmpty());
    EXPECT_EQ(s.rba.url, server.url(policy::RBA_SCHEDULE_PATH));  // the page links to it instead
    EXPECT_EQ(s.fomc.error, "");
    EXPECT_FALSE(s.fomc.dates.empty());

    auto items = policy::fetch_feeds();
    EXPECT_EQ(items.size(), 8u);
    for (const auto& item : items) EXPECT_NE(item.src, "ECB");

    // A decisions page without a table is its own sentence, and a calendar without meetings too.
    server.on(DECISIONS, Answer(200, "<html><body><p>Page moved.</p></body></html>", "text/html"));
    server.on(std::string(policy::RBA_SCHEDULE_PATH), Answer(200, "<h1>Schedules</h1>", "text/html"));
    EXPECT_EQ(policy::fetch_cash_rate().error, "no rows in the RBA decisions table");
    EXPECT_THAT(policy::fetch_schedule(day("2026-01-01")).rba.error, HasSubstr("no meeting dates"));
}

TEST_F(PolicyRun, NothingReachedIsNotOkAndIsNotCached) {
    fail(DECISIONS);
    for (const policy::Feed& f : policy::FEEDS) fail(std::string(f.path));
    policy::Record r = run(true, weights({{"Gold", 10}}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No policy source could be reached.");
    EXPECT_EQ(r.linkage.size(), 6u);
    EXPECT_FALSE(fs::exists(cache()));

    // One feed answering is enough.
    server.file(std::string(feed("BOJ").path), FIXTURES / "boj_whatsnew.xml", "application/xml");
    EXPECT_TRUE(run(true).ok);
}

TEST_F(PolicyRun, TheCacheServesForAnHourAndNeverHoldsTheLinkage) {
    policy::Record first = run(true, weights({{"Gold", 40}, {"United States", 60}}));
    ASSERT_TRUE(first.ok);
    EXPECT_THAT(log, ElementsAre("Fetching policy sources..."));
    EXPECT_EQ(first.linkage.size(), 6u);
    ASSERT_TRUE(fs::exists(cache()));
    Json written = Json::parse(read_file(cache()));
    EXPECT_FALSE(written["data"].contains("linkage"));
    EXPECT_EQ(written["data"]["cash_rate"]["value"], 3.60);

    auto age_cache = [&](double seconds) {
        Json j = Json::parse(read_file(cache()));
        j["fetched_at"] = markets::epoch_seconds() - seconds;
        write_file_atomic(cache(), j.dump());
    };
    const std::size_t asked = server.requests().size();
    age_cache(59 * 60);
    log.clear();
    policy::Record cached = run(false, weights({{"Australia", 10}}));
    EXPECT_THAT(log, ElementsAre("Using cached policy data."));
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_EQ(policy::to_json(cached, false), policy::to_json(first, false));
    EXPECT_EQ(entry(cached.linkage, "domestic").pct, 100);  // from this call's exposure

    age_cache(61 * 60);
    log.clear();
    run(false);
    EXPECT_THAT(log, ElementsAre("Fetching policy sources..."));
    EXPECT_EQ(server.count(DECISIONS), 2u);
}

TEST(PolicyRecord, TheMapReadsBackAsWritten) {
    policy::Record r;
    r.generated_iso = "2026-08-12 09:30";
    r.cash_rate = {3.6, "2026-04-01", "https://www.rba.gov.au/media-releases/2026/mr-26-08.html", std::nullopt, ""};
    r.schedule.rba = {"https://www.rba.gov.au/schedules-events/", {"2026-09-29", "2026-11-03"}, ""};
    r.schedule.fomc = {"https://www.federalreserve.gov/monetarypolicy/fomccalendars.htm", {}, "FetchError: down"};
    r.feeds = {{"Title", "javascript:x", "", "", "FED", "US Federal Reserve"}};
    r.releases.errors = {"NotImplementedError: later"};
    r.linkage = policy::linkage(weights({{"Gold", 1}, {"China", 3}}), "AUD");
    Json j = policy::to_json(r);
    EXPECT_TRUE(j["cash_rate"]["since"].is_null());  // unknown, never 0 or ""
    EXPECT_EQ(j["linkage"][0]["parts"], "whole portfolio");
    EXPECT_EQ(policy::to_json(policy::record_from(j)), j);

    policy::Record failed;
    failed.ok = false;
    failed.error = "No policy source could be reached.";
    failed.cash_rate.error = "FetchError: down";
    Json k = policy::to_json(failed);
    EXPECT_EQ(k["cash_rate"], Json({{"error", "FetchError: down"}}));
    EXPECT_EQ(policy::to_json(policy::record_from(k)), k);
    EXPECT_FALSE(policy::record_from(k).cash_rate.value);
}

TEST(PolicyConsole, TheTextReport) {
    policy::Record r;
    r.cash_rate = {3.6, "2026-04-01", "https://x", "2026-02-18", ""};
    r.schedule.rba = {"https://rba.example/schedules-events/", {"2026-09-29", "2026-11-03"}, ""};
    r.schedule.fomc = {"https://fed.example/fomccalendars.htm", {}, "FetchError: down"};
    r.linkage = policy::linkage(weights({{"Gold", 40}, {"United States", 35}, {"Semiconductors", 25}}));
    for (int i = 0; i < 13; ++i)
        r.feeds.push_back({i == 0 ? std::string(80, 'T') : fmt::format("Release {}", i), "https://x", "2026-08-06",
                           "06 Aug 2026", i % 2 ? "FED" : "RBA", ""});
    const std::string rule(74, '-');
    std::string expected = rule + "\nPOLICY WATCH\n" + rule + "\n" +
                           "RBA cash rate target 3.60%  as at 2026-04-01\n"
                           "RBA decisions: 2026-09-29, 2026-11-03\n"
                           "FOMC meetings: see https://fed.example/fomccalendars.htm\n"
                           "\nMECHANICAL EXPOSURE\n"
                           "  AUD/USD translation              100.0%  watch: RBA cash rate decisions, FOMC decisions, and\n"
                           "  US interest rates                 60.0%  watch: FOMC decisions, US CPI and payrolls releases\n"
                           "  Real yields and the gold price    40.0%  watch: FOMC decisions, US inflation prints, Treasur\n"
                           "  China and emerging-market policy   0.0%  watch: PBoC decisions, Chinese stimulus announcemen\n"
                           "  Crypto regulation                  0.0%  watch: SEC and Treasury rulemaking, ETF decisions, \n"
                           "  Australian domestic policy         0.0%  watch: Federal budget, CGT and Division 293 setting\n"
                           "\nLATEST RELEASES\n"
                           "  RBA  06 Aug 2026  " + std::string(70, 'T') + "\n";
    for (int i = 1; i < 12; ++i) expected += fmt::format("  {}  06 Aug 2026  Release {}\n", i % 2 ? "FED" : "RBA", i);
    expected += "\nNot advice. Policy-to-price causation is not modelled.\n";
    EXPECT_EQ(policy::text_report(r), expected);

    policy::Record failed;
    failed.ok = false;
    failed.error = "No policy source could be reached.";
    EXPECT_EQ(policy::text_report(failed), rule + "\nPOLICY WATCH\n" + rule + "\nPolicy watch unavailable: No policy source could be reached.\n");
}

}  // namespace
}  // namespace brelvik
