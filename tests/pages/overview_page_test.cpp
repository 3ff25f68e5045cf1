#include "pages/overview_page.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "markets/economy.hpp"
#include "markets/overview.hpp"
#include "markets/policy.hpp"

namespace brelvik::overview_page {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* CACHES[] = {"sentiment_cache.json", "economy_cache.json", "policy_cache.json"};

std::filesystem::path data_file(std::string_view name) { return workspace::DEFAULT().path(name); }
void write_json(std::string_view name, const Json& body) { write_file_atomic(data_file(name), body.dump()); }
void write_cache(std::string_view name, Json data) {
    write_json(name, Json{{"fetched_at", "2026-05-01T09:00:00"}, {"data", std::move(data)}});
}

std::string in_days(long n) { return dates::iso(dates::add_days(dates::today(), n)); }

Json mood_record() {
    return {{"ok", true},
            {"cnn", {{"score", 10}, {"rating", "extreme fear"}}},
            {"crypto", {{"score", 55.5}, {"rating", "greed"}}},
            {"areas", Json::array()}};
}

economy::Record economy_record(bool ten_year = true) {
    economy::Record r;
    r.ok = true;
    r.generated_iso = "2026-05-01 09:00";
    r.us_curve.asof = "2026-04-30";
    r.us_curve.points.push_back({"2 Yr", 2, 3.90, ""});
    if (ten_year) r.us_curve.points.push_back({"10 Yr", 10, 4.31, ""});
    r.au.series.push_back({"Inflation, year-ended", 3.4, "%", 1, "Mar 2026", "G1"});
    r.markets.push_back({"AUD/USD", "AUDUSD=X", "Currencies", 4, 0.6512, std::nullopt, -1.25, std::nullopt, "2026-04-30"});
    return r;
}

policy::Record policy_record(std::vector<std::string> rba, std::vector<std::string> fomc) {
    policy::Record r;
    r.generated_iso = "2026-05-01 09:00";
    r.cash_rate.value = 3.85;
    r.cash_rate.asof = "2026-04-01";
    r.schedule.rba.dates = std::move(rba);
    r.schedule.fomc.dates = std::move(fomc);
    return r;
}

Json summary(std::optional<std::string> currency = "USD") {
    Json s = {{"generated_iso", "2026-05-01 09:00"}, {"bank_aud", 40000.0}, {"equity_aud", 51000.0},
              {"aud_gain", 11000.0}, {"aud_gain_pct", 27.5}, {"xirr", 0.0734}, {"n_open", 12},
              {"threshold_n", 0}, {"threshold_saving", 0.0}, {"best_benchmark", nullptr}};
    if (currency) s["currency"] = *currency;
    return s;
}

bool has_section(const std::string& page, std::string_view id) {
    return page.find(fmt::format("<section id=\"{}\"", id)) != std::string::npos;
}

class Overview : public ::testing::Test {
protected:
    void SetUp() override { workspace::DEFAULT().ensure(); }
    void TearDown() override {
        for (const char* name : CACHES) fs::remove(data_file(name));
        fs::remove(data_file("summary.json"));
    }
};

// Each section stands or falls with its own source: every combination of the three caches
// with a summary, then no summary, then no account at all.
TEST_F(Overview, EachSectionIsPresentExactlyWhenItsSourceIs) {
    write_json("summary.json", summary());
    for (int mask = 0; mask < 8; ++mask) {
        const bool mood = mask & 1, econ = mask & 2, policy = mask & 4;
        for (const char* name : CACHES) fs::remove(data_file(name));
        if (mood) write_cache(CACHES[0], mood_record());
        if (econ) write_cache(CACHES[1], economy::to_json(economy_record()));
        if (policy) write_cache(CACHES[2], policy::to_json(policy_record({in_days(10)}, {in_days(20)}), false));
        const std::string html = page(overview::collect());
        SCOPED_TRACE(fmt::format("mood {} economy {} policy {}", mood, econ, policy));
        EXPECT_TRUE(has_section(html, "o-changed"));
        EXPECT_TRUE(has_section(html, "o-you"));
        EXPECT_THAT(html, HasSubstr("Where you stand"));
        EXPECT_EQ(has_section(html, "o-markets"), mood || econ);
        EXPECT_EQ(has_section(html, "o-next"), policy);
        EXPECT_EQ(has_section(html, "o-read"), mood || econ);
        EXPECT_EQ(html.find("href=\"#o-next\"") != std::string::npos, policy);
        EXPECT_THAT(html, HasSubstr("What this page is"));
        EXPECT_THAT(html, Not(HasSubstr("Nothing to show yet")));
    }

    fs::remove(data_file("summary.json"));
    overview::Collected bare = overview::collect();
    const std::string owner = page(bare);
    EXPECT_THAT(owner, HasSubstr("Nothing to show yet"));
    for (const char* id : {"o-changed", "o-markets", "o-next", "o-read", "w-sample"}) EXPECT_FALSE(has_section(owner, id)) << id;

    // With no account, the ways in are offered: the statement, the sample, the context pages.
    bare.newcomer = true;
    const std::string newcomer = page(overview::collected_from(overview::to_json(bare)));
    EXPECT_THAT(newcomer, HasSubstr("Nothing to show yet"));
    EXPECT_THAT(newcomer, HasSubstr("data-sample=\"load\""));
    EXPECT_THAT(newcomer, HasSubstr("href=\"accounts.html\""));
    EXPECT_TRUE(has_section(newcomer, "w-now"));
}

TEST_F(Overview, AnUnreadableCacheReadsAsEmptyAndACurveWithoutTenYearsGivesNoCard) {
    write_json("summary.json", summary());
    write_file_atomic(data_file("sentiment_cache.json"), "{\"fetched_at\": 1, \"data\": {\"ok\": tr");
    write_cache("economy_cache.json", economy::to_json(economy_record(/*ten_year=*/false)));
    overview::Collected c = overview::collect();
    EXPECT_TRUE(c.mood.is_null());
    const std::string html = page(c);
    EXPECT_THAT(html, Not(HasSubstr("US yield curve")));
    EXPECT_THAT(html, Not(HasSubstr("US equity mood")));
    EXPECT_THAT(html, HasSubstr("Australian inflation"));
    EXPECT_THAT(html, HasSubstr("above target"));
    EXPECT_THAT(html, HasSubstr("0.6512"));
    EXPECT_THAT(html, HasSubstr("\xE2\x88\x92" "1.2% in 3 months"));
}

TEST_F(Overview, FiguresAreSignedInkedAndTheBenchmarkGapExplained) {
    Json s = summary();
    s["best_benchmark"] = {{"name", "Vanguard S&P 500"}, {"xirr", 0.095}, {"gap", -1234.5}};
    s["threshold_n"] = 2;
    s["threshold_saving"] = 1520.25;
    write_json("summary.json", s);
    std::string html = page(overview::collect());
    EXPECT_THAT(html, HasSubstr("<div class=\"val db\">\xE2\x88\x92" "1,234.50</div>"));
    EXPECT_THAT(html, HasSubstr("would be worth <b>1,234.50</b> more in Vanguard S&amp;P 500, at +9.50% a year against your +7.34%"));
    EXPECT_THAT(html, HasSubstr("<div class=\"val cr\">+7.34%</div>"));
    EXPECT_THAT(html, HasSubstr("2 parcels are near the 12-month CGT threshold"));
    EXPECT_THAT(html, HasSubstr("AUD 1,520.25"));

    s["xirr"] = nullptr;
    s["best_benchmark"] = nullptr;
    write_json("summary.json", s);
    html = page(overview::collect());
    EXPECT_THAT(html, HasSubstr("<div class=\"val\">\xE2\x80\x94</div>"));
    EXPECT_THAT(html, Not(HasSubstr("would be worth")));

    // "Paid in" counts deposits alone, so what went back out is said; an older summary that
    // does not know claims neither.
    for (auto [n, note] : {std::pair<Json, const char*>{0, "AUD &middot; no withdrawals"},
                           {2, "AUD &middot; 2 withdrawals of A$3,000.00"}, {nullptr, "<div class=\"note\">AUD</div>"}}) {
        s["n_withdrawals"] = n;
        s["withdrawn_aud"] = 3000.0;
        write_json("summary.json", s);
        html = page(overview::collect());
        EXPECT_THAT(html, HasSubstr(note)) << n;
        if (!n.is_number()) EXPECT_THAT(html, Not(HasSubstr("no withdrawals")));
    }
}

// Only an account held in US dollars is said to be reached whole through the exchange rate.
TEST_F(Overview, TheExchangeRateSentenceFollowsTheAccountsCurrency) {
    write_cache("policy_cache.json", policy::to_json(policy_record({in_days(3)}, {}), false));
    const std::string sentence = "Your account is denominated in USD";
    for (auto [currency, said] : {std::pair<std::optional<std::string>, bool>{"USD", true}, {"AUD", false}, {"GBP", false},
                                  {std::nullopt, false}}) {
        write_json("summary.json", summary(currency));
        std::string html = page(overview::collect());
        EXPECT_EQ(html.find(sentence) != std::string::npos, said) << currency.value_or("none");
        // The summary's money is Australian dollars for every account, and is labelled so.
        EXPECT_THAT(html, HasSubstr("AUD &middot; 12 open positions"));
    }
}

TEST(OverviewSchedule, ThreeDatesPerBankFromTodayInDateOrderCountedFromToday) {
    const Date today = *dates::parse_iso("2026-05-01");
    overview::Collected c;
    c.summary = overview::Summary{};
    c.policy = policy_record({"2026-04-30", "2026-05-05", "2026-06-16", "2026-08-11", "2026-09-29"},
                             {"2026-05-01", "2026-06-17", "2026-07-29", "2026-09-16"});
    const std::string html = page(c, today);
    std::vector<std::string> order = {"01 May 2026", "05 May 2026", "16 Jun 2026", "17 Jun 2026", "29 Jul 2026", "11 Aug 2026"};
    std::size_t at = 0;
    for (const std::string& day : order) {
        std::size_t found = html.find(day, at);
        ASSERT_NE(found, std::string::npos) << day;
        at = found;
    }
    EXPECT_THAT(html, Not(HasSubstr("30 Apr 2026")));  // passed since the calendar was read
    EXPECT_THAT(html, Not(HasSubstr("29 Sep 2026")));  // the RBA's fourth
    EXPECT_THAT(html, Not(HasSubstr("16 Sep 2026")));  // the FOMC's fourth
    EXPECT_THAT(html, HasSubstr("<span class=\"src\">today</span>"));
    EXPECT_THAT(html, HasSubstr("<span class=\"src\">in 4 days</span>"));
    EXPECT_THAT(html, HasSubstr("as at 2026-04-01"));
}

TEST(OverviewObservations, RankedByKindWithTiesInTheirOrder) {
    using O = overview::Observation;
    std::vector<O> found = {{"note", "m-note", "Market", "markets.html"},     {"extreme", "m-ext", "Market", "markets.html"},
                            {"other", "m-other", "Market", "markets.html"},  {"exposure", "e-exp", "Economy", "economy.html"},
                            {"extreme", "e-ext", "Economy", "economy.html"}, {"diverge", "e-div", "Economy", "economy.html"}};
    std::vector<std::string> texts;
    for (const O& o : overview::ranked(found)) texts.push_back(o.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"m-ext", "e-ext", "e-div", "e-exp", "m-note", "m-other"}));
}

TEST(OverviewChanged, SaysWhatMovedOrThatNothingDid) {
    watch::Result r;
    r.first_visit = false;
    r.since = "2026-04-20 08:00";
    r.falsifiers.ok = true;
    std::string quiet = changed_section(r);
    EXPECT_THAT(quiet, HasSubstr("Nothing moved enough to be worth mentioning since <b>2026-04-20 08:00</b>"));
    EXPECT_THAT(quiet, HasSubstr("data-seen=\"mark\""));
    EXPECT_THAT(quiet, HasSubstr("No open decisions"));

    r.changes = watch::changes(watch::Snapshot{{{"equity_aud", 51000}, {"cash_rate", 4.10}}, ""},
                               watch::Snapshot{{{"equity_aud", 50000}, {"cash_rate", 4.35}}, ""});
    watch::FalsifierRow row;
    row.action = "BUY";
    row.symbol = "<NVDA>";
    row.made = "2026-05-01";
    row.age_days = 0;
    row.falsifier = "The RBA cuts";
    row.touches.push_back({"cash_rate", "RBA cash rate", "%", 4.10, 2});
    r.falsifiers.rows.push_back(row);
    std::string moved = changed_section(r);
    EXPECT_THAT(moved, HasSubstr("A$51,000"));
    EXPECT_THAT(moved, HasSubstr("<td class=\"num cr\">+1,000 <span class=\"mute\">(+2.0%)</span></td>"));
    EXPECT_THAT(moved, HasSubstr("<td class=\"num db\">\xE2\x88\x92" "0.25</td>"));
    EXPECT_THAT(moved, HasSubstr("<b>BUY &lt;NVDA&gt;</b>, recorded 2026-05-01."));
    EXPECT_THAT(moved, HasSubstr("RBA cash rate 4.10%"));
    EXPECT_THAT(moved, HasSubstr("This does not decide whether a falsifier has triggered"));

    r.ok = false;
    EXPECT_EQ(changed_section(r), "");
}

}  // namespace
}  // namespace brelvik::overview_page
