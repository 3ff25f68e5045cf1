/*
 * Runs a hand-built ledger through each page's three steps (gather, shape into page data, render)
 * and matches exact HTML fragments in the output. The `section` helper cuts out one section, so an
 * assertion can only match text inside it. The tests cover money shown in the ledger's own
 * currency, escaping of text from outside, per-row counts, shares and ranks, and a muted mark
 * where a share or return has nothing beneath it.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/behaviour_page.hpp"
#include "pages/costs_page.hpp"
#include "portfolio/behaviour.hpp"
#include "portfolio/costs.hpp"

namespace brelvik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The text between `<section id="id"` and the next "</section>".
std::string section(const std::string& page, const std::string& id) {
    // A missing id gives an empty string, so every assertion on that section fails instead of
    // matching text elsewhere. With no closing tag after it, find returns npos and substr clamps
    // the slice to the end of the page.
    auto start = page.find("<section id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    return page.substr(start, page.find("</section>", start) - start);
}

TEST(CostsPage, AnAustralianAccountIsToldInItsOwnMoneyAndOutsideTextIsEscaped) {
    Ledger l;
    l.currency = "AUD";
    // The fees are 300 + 21.60 = A$321.60 over two charges. The share is taken over the A$12,000
    // deposited, with the A$2,000 withdrawal not netted off: 321.60 / 12,000 = 2.68%. The dates
    // run from 2020 to 2024, the four years in the lede.
    l.cash = {Cash("2020-01-01", "DEPOSIT", 12000, "AUD"), Cash("2022-01-01", "WITHDRAWAL", -2000, "AUD"),
              Cash("2020-02-01", "FEE", -300, "AUD", "Platform fee"),
              Cash("2024-01-01", "FEE", -21.6, "AUD", "<script>alert(1)</script>")};
    std::string page = costs_page::render(costs_page::data(costs::gather(l)));

    EXPECT_THAT(page, Not(HasSubstr("US$")));
    EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_THAT(page, HasSubstr("<h1>Costs</h1>"));
    EXPECT_THAT(page, HasSubstr("Every charge this account has paid that was not a trade \xE2\x80\x94 2 of them over 4 years."));
    EXPECT_THAT(page, HasSubstr("<div class=\"val db\">A$321.60</div><div class=\"note\">across 2 charges</div>"));
    EXPECT_THAT(page, HasSubstr("<div class=\"val\">2.68%</div><div class=\"note\">of A$12,000 deposited &middot; "
                                "A$2,000 withdrawn</div>"));
    std::string lines = section(page, "c-lines");
    // The platform fee is 300 of 321.60, which is 93.3%, and it ranks first of the two fee
    // categories.
    EXPECT_THAT(lines, HasSubstr("<td class=\"sym\">Platform fee</td><td>1</td><td class=\"db\" title=\"the 1st largest "
                                 "of 2 categories\">A$300.00</td><td>93.3%</td>"));
    EXPECT_THAT(lines, HasSubstr("A periodic charge for holding the account, whether or not you traded. Charged in Feb 2020."));
    EXPECT_THAT(lines, HasSubstr("<tfoot><tr><td>Total</td><td>2</td><td class=\"db\">A$321.60</td>"));
    EXPECT_THAT(section(page, "c-obs"), HasSubstr("<li>Losing trades are not counted here."));

    // Nothing paid in: the share is absent and says why, rather than 0% or a division by nothing.
    Ledger bare;
    bare.currency = "GBP";
    // This ledger holds one fee and no deposit, so the share of deposits has nothing to be taken
    // over.
    bare.cash = {Cash("2024-01-01", "FEE", -5, "GBP", "Stamp duty")};
    std::string none = costs_page::render(costs_page::data(costs::gather(bare)));
    EXPECT_THAT(none, HasSubstr("<div class=\"lbl\">Share of deposits</div><div class=\"val\"><span class=\"mute\">"
                                "\xE2\x80\x94</span></div><div class=\"note\">the loaded account records no deposits"));
    EXPECT_THAT(none, HasSubstr("GBP 5.00"));
}

TEST(BehaviourPage, OneHonestRowPerSectionAndADashForAReturnOverNothing) {
    Ledger l;
    l.currency = "AUD";
    // A$1,500 staked in all for a profit of 90.40, so the own-trades row reads +A$90 and 90.40 /
    // 1,500 = +6.03%. Two of the three trades made money, which gives 66.7%.
    for (auto [symbol, profit, staked, days] : {std::tuple{"VAS", 120.0, 1000.0, 400.0}, {"VAS", -30.0, 0.0, 3.0},
                                                {"CBA", 0.4, 500.0, 3.0}}) {
        RoundTrip t;
        t.symbol = symbol;
        t.profit = profit;
        t.amount = staked;
        t.held_days = days;
        l.trades.push_back(t);
    }
    std::string page = behaviour_page::render(behaviour_page::data(behaviour::gather(l)));
    EXPECT_THAT(page, Not(HasSubstr("US$")));
    EXPECT_THAT(page, HasSubstr("Every closed position, 3 of them, sorted by habit"));

    std::string own = section(page, "b-own");
    EXPECT_THAT(own, HasSubstr("<td class=\"sym\">All your own trades</td><td>3</td><td>A$1,500</td><td class=\"cr\">"
                               "+A$90</td><td class=\"cr\">+6.03%</td><td>66.7%</td>"));
    // No trade is marked as copied or leveraged, so those rows are left out rather than shown
    // empty.
    EXPECT_THAT(own, Not(HasSubstr("Copied")));
    EXPECT_THAT(section(page, "b-lev"), HasSubstr("<td class=\"sym\">No leverage</td>"));
    EXPECT_THAT(section(page, "b-lev"), Not(HasSubstr("<td class=\"sym\">Leveraged")));

    std::string hold = section(page, "b-hold");
    // Held under a week: one of the two staked nothing, so the band's return is over the other's
    // stake alone; it is placed against the band held over a year.
    EXPECT_THAT(hold, HasSubstr("<td class=\"sym\">under a week</td><td>2</td><td>A$500</td><td class=\"db\">"
                                "\xE2\x88\x92" "A$30</td><td class=\"db\" title=\"the 2nd largest of 2 groups\">"
                                "\xE2\x88\x92" "5.92%</td><td>50.0%</td>"));
    // Holding periods of 400, 3 and 3 days give a median of 3.0.
    EXPECT_THAT(hold, HasSubstr("Median holding period 3.0 days."));

    std::string rep = section(page, "b-rep");
    // VAS was traded twice, so this row holds those two trades and their A$1,000 staked. CBA was
    // traded once and stays out.
    EXPECT_THAT(rep, HasSubstr("<td class=\"sym\">Names you returned to</td><td>2</td><td>A$1,000</td>"));

    Json zero_stake = behaviour::gather(l);
    // Group 0 is the own-trades row. Nulling its return in the gathered JSON makes the renderer
    // print the muted mark while the win rate beside it is unchanged.
    zero_stake["groups"][0]["return_pct"] = nullptr;
    std::string dashed = behaviour_page::render(behaviour_page::data(zero_stake));
    EXPECT_THAT(section(dashed, "b-own"), HasSubstr("<td><span class=\"mute\">\xE2\x80\x94</span></td><td>66.7%</td>"));
}

}  // namespace
}  // namespace brelvik
