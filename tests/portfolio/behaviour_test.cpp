/*
 * Checks how closed round trips are grouped and described. gather turns a ledger into a record
 * with holding-period bands, a median hold and three group lists: own against copied, leveraged
 * against not, and repeated against once-traded names. Each group carries its count, stake, net,
 * per-trade result, win rate and return. placed ranks groups by a field, shown picks the rows
 * worth displaying, and observations turns the record into sentences. Those sentences are compared
 * word for word and also checked by voice::audit. The helpers build ledgers from Trip values whose
 * defaults each case overrides only where needed.
 */
#include "portfolio/behaviour.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "present/voice.hpp"

namespace brelvik::behaviour {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// By default a trip is VAS, held 10 days, with zero profit, 100 staked, leverage 1 and no copied
// source, and designated initializers change only the fields a case needs.
struct Trip {
    const char* symbol = "VAS";
    std::optional<double> days = 10;
    double profit = 0;
    double staked = 100;
    double leverage = 1;
    const char* copied_from = "";
};

// Every trade gets the same dates, so the band depends only on held_days.
Ledger account(const std::vector<Trip>& trips, std::string currency = "USD") {
    Ledger l;
    l.currency = std::move(currency);
    for (const Trip& t : trips) {
        RoundTrip r;
        r.symbol = t.symbol;
        r.opened = "2024-01-01";
        r.closed = "2024-02-01";
        r.profit = t.profit;
        r.amount = t.staked;
        r.held_days = t.days;
        r.leverage = t.leverage;
        r.copied_from = t.copied_from;
        l.trades.push_back(r);
    }
    return l;
}

Json gathered(const std::vector<Trip>& trips, std::string currency = "USD") {
    Ledger l = account(trips, std::move(currency));
    return gather(l);
}

std::vector<std::string> labels(const Json& groups) {
    std::vector<std::string> out;
    for (const Json& g : groups) out.push_back(g["label"]);
    return out;
}

// An empty result from voice::audit means the sentence passed.
void expect_descriptive(const std::vector<std::string>& sentences) {
    for (const std::string& s : sentences) EXPECT_TRUE(voice::audit(s).empty()) << s;
}

TEST(Behaviour, HoldingBandsIncludeTheirLowerEdgeOnly) {
    struct Case {
        double days;
        const char* band;  // nullptr: outside every band
    };
    // Each band includes its lower edge and excludes its upper one: 0.999 is "same day" and 1 is
    // "under a week". Both -1 and 10000 fall outside every band.
    for (const Case& c : std::vector<Case>{{0, "same day"}, {0.5, "same day"}, {0.999, "same day"},
                                           {1, "under a week"}, {6.99, "under a week"},
                                           {7, "a week to a month"}, {29.9, "a week to a month"},
                                           {30, "one to three months"}, {89.99, "one to three months"},
                                           {90, "three months to a year"}, {364.99, "three months to a year"},
                                           {365, "over a year"}, {9999, "over a year"},
                                           {-1, nullptr}, {10000, nullptr}}) {
        const Band* b = band_of(c.days);
        if (!c.band) {
            EXPECT_EQ(b, nullptr) << c.days;
            continue;
        }
        ASSERT_NE(b, nullptr) << c.days;
        EXPECT_EQ(b->label, c.band) << c.days;
    }
}

TEST(Behaviour, OnlyBandsWithPositionsAreKeptAndAnUnreadableHoldIsCountedApart) {
    Ledger l = account({{.days = 0.5}, {.days = 3}, {.days = 45}, {.days = 400}, {.days = 365}, {.days = 7}});
    // Dates alone: 366 days between them. No dates at all: no holding period.
    RoundTrip by_dates;
    // This trip has no held_days, so its 366 days come from the dates, even though the opening
    // date carries a time.
    by_dates.symbol = "CBA";
    by_dates.opened = "2024-01-01 10:00:00";
    by_dates.closed = "2025-01-01";
    by_dates.amount = 100;
    l.trades.push_back(by_dates);
    // This trip has no dates and no held_days, so it gets no holding period.
    RoundTrip undated;
    undated.symbol = "NDQ";
    undated.amount = 100;
    l.trades.push_back(undated);

    Json record = gather(l);
    EXPECT_THAT(labels(record["holds"]),
                ElementsAre("same day", "under a week", "a week to a month", "one to three months", "over a year"));
    std::vector<int> counts;
    for (const Json& b : record["holds"]) counts.push_back(b["n"]);
    // The "over a year" band holds 365, 400 and 366, and no trip falls in three months to a year,
    // so that band is left out.
    EXPECT_THAT(counts, ElementsAre(1, 1, 1, 1, 3));
    // All 8 trips count as closed, and only the trip without dates is undated.
    EXPECT_EQ(record["closed"], 8);
    EXPECT_EQ(record["undated"], 1);
    EXPECT_EQ(record["median_days"], 45.0);  // of 0.5, 3, 7, 45, 365, 366, 400
    EXPECT_EQ(record["groups"][0]["n"], 8);   // the undated trip is still an own trade

    // An empty ledger has no median, so the value is null rather than 0.
    EXPECT_TRUE(gathered({}).at("median_days").is_null());
}

TEST(Behaviour, GroupsNetStakeReturnAndWins) {
    Ledger l = account({
        {.symbol = "VAS", .profit = 50, .staked = 200},
        {.symbol = "VAS", .profit = -20, .staked = 200},
        {.symbol = "VAS", .profit = 10, .staked = 100, .leverage = 5},
        {.symbol = "CBA", .profit = -5, .staked = 0, .copied_from = "trader1"},
    });
    // Own trades are the three VAS trips: staked 200+200+100=500, net 50-20+10=40, 40/3 gives
    // 13.33 per trade, 2 wins of 3 give 66.7, and 40/500 gives 8.0%. The copied trip staked 0, so
    // its return is null.
    Json r = gather(l);
    const Json& own = r["groups"][0];
    EXPECT_EQ(own["label"], "Your own trades");
    EXPECT_EQ(own["n"], 3);
    EXPECT_EQ(own["staked"], 500.0);
    EXPECT_EQ(own["net"], 40.0);
    EXPECT_EQ(own["per_trade"], 13.33);
    EXPECT_EQ(own["win_rate"], 66.7);
    EXPECT_EQ(own["return_pct"], 8.0);
    // Nothing staked: no return at all, neither 0% nor infinity; the rest of the group stands.
    const Json& copied = r["groups"][1];
    EXPECT_EQ(copied["n"], 1);
    EXPECT_EQ(copied["net"], -5.0);
    EXPECT_EQ(copied["win_rate"], 0.0);
    EXPECT_TRUE(copied["return_pct"].is_null());

    // The second leverage group is the leveraged trip alone, and 10 on 100 staked gives 10.0%.
    EXPECT_EQ(r["leverage"][1]["n"], 1);
    EXPECT_EQ(r["leverage"][1]["return_pct"], 10.0);
    EXPECT_EQ(r["repeats"][0]["label"], "Names you returned to");
    // The repeats group counts VAS's 3 trips, and CBA was traded once.
    EXPECT_EQ(r["repeats"][0]["n"], 3);
    EXPECT_EQ(r["repeats"][1]["n"], 1);

    // An empty group keeps zeros for its sums but null for ratios, since it has no trades to
    // divide by.
    Json nobody = gathered({})["groups"][1];
    EXPECT_EQ(nobody["n"], 0);
    EXPECT_EQ(nobody["staked"], 0.0);
    EXPECT_EQ(nobody["per_trade"], 0.0);
    EXPECT_TRUE(nobody["win_rate"].is_null());
    EXPECT_TRUE(nobody["return_pct"].is_null());
}

TEST(Behaviour, PlacedRanksEachGroupWithAReturnAmongTheOthers) {
    // Only non-null returns are ranked, from largest down: b at 10 is 1st, a at 2.5 is 2nd and d
    // at -5 is 3rd. c stays blank, and the total counts 3 groups, not 4.
    Json groups = Json::array({Json{{"label", "a"}, {"return_pct", 2.5}}, Json{{"label", "b"}, {"return_pct", 10.0}},
                               Json{{"label", "c"}, {"return_pct", nullptr}}, Json{{"label", "d"}, {"return_pct", -5.0}}});
    std::vector<std::string> placings;
    for (const Json& g : placed(groups)) placings.push_back(g["placing"]);
    EXPECT_THAT(placings, ElementsAre("the 2nd largest of 3 groups", "the 1st largest of 3 groups", "",
                                      "the 3rd largest of 3 groups"));
    // One value is nothing to compare against.
    Json alone = placed(Json::array({Json{{"return_pct", 4.0}}, Json{{"return_pct", nullptr}}}));
    // A single value is not ranked, and ranking by "net", which no group here has, leaves every
    // placing blank.
    EXPECT_EQ(alone[0]["placing"], "");
    EXPECT_EQ(placed(groups, "net")[0]["placing"], "");
}

// A mapped account that never copied or leveraged shows one honest row for each, and no
// sentence about a group it does not have.
TEST(Behaviour, ASectionWithOneGroupShowsItForWhatItIs) {
    // When every trade falls into one group, shown keeps a single row labelled for the whole
    // account.
    Json own_only = gathered({{.profit = 5}, {.symbol = "CBA", .profit = -2}}, "AUD");
    EXPECT_THAT(labels(shown(own_only["groups"])), ElementsAre("All your own trades"));
    EXPECT_THAT(labels(shown(own_only["leverage"])), ElementsAre("No leverage"));
    EXPECT_THAT(labels(shown(own_only["repeats"])), ElementsAre("Names you traded once"));

    Json copied_only = gathered({{.leverage = 2, .copied_from = "x"}, {.leverage = 2, .copied_from = "y"}});
    EXPECT_THAT(labels(shown(copied_only["groups"])), ElementsAre("All copied from others"));
    EXPECT_THAT(labels(shown(copied_only["leverage"])), ElementsAre("All leveraged"));
}

TEST(Behaviour, SentencesFollowTheGroupsThatHavePositions) {
    struct Case {
        const char* name;
        std::vector<Trip> trips;
        std::vector<std::string> said;  // each sentence begins so, in order; the caveat closes every list
    };
    // In the first case, own stake is 4000+1000=5000 and net is 1200-300=900, giving 18.00%. The
    // leveraged trip nets -300, and the unleveraged trips net 1200+50=1250.
    const std::vector<Case> cases = {
        {"own and copied, both leverages, several bands, repeats",
         {{.symbol = "VAS", .days = 0.2, .profit = 1200, .staked = 4000},
          {.symbol = "VAS", .days = 400, .profit = -300, .staked = 1000, .leverage = 2},
          {.symbol = "CBA", .days = 40, .profit = 50, .staked = 1000, .copied_from = "z"}},
         {"2 positions you opened yourself netted US$900 on US$5,000 staked (18.00%). 1 copied position netted US$50 on "
          "US$1,000 (5.00%).",
          "1 position used leverage and netted \xE2\x88\x92US$300; 2 unleveraged positions netted US$1,250.",
          "By holding period, the largest net result came from positions held same day (US$1,200 across 1 position), "
          "and the smallest from over a year (\xE2\x88\x92US$300 across 1 position).",
          "Names you traded more than once account for 2 positions and US$900; names traded once account for 1 and US$50."}},
        {"own only, one band, no leverage",
         {{.symbol = "VAS", .days = 3, .profit = 10, .staked = 100}, {.symbol = "CBA", .days = 4, .profit = 10, .staked = 0}},
         {"2 closed positions, all your own trades, netted US$20 on US$100 staked (20.00%).",
          "No closed position used leverage.",
          "Every closed position was held under a week (US$20 across 2 positions)."}},
        {"every position copied and leveraged",
         {{.days = 5, .leverage = 2, .copied_from = "a"}, {.days = 50, .leverage = 2, .copied_from = "b"}},
         {"Every one of the 2 closed positions used leverage, together netting US$0.",
          "By holding period, each of the 2 bands with positions netted US$0."}},
        {"nothing closed", {}, {"The loaded account has no closed positions, so there are no groups to compare."}},
    };
    for (const Case& c : cases) {
        // observations appends a closing caveat sentence, so the expected count is one more than
        // the listed sentences.
        std::vector<std::string> said = observations(gathered(c.trips));
        ASSERT_EQ(said.size(), c.said.size() + 1) << c.name << "\n" << ::testing::PrintToString(said);
        for (std::size_t i = 0; i < c.said.size(); ++i) EXPECT_EQ(said[i], c.said[i]) << c.name;
        EXPECT_THAT(said.back(), HasSubstr("These are outcomes, not proof of cause."));
        expect_descriptive(said);
    }
    // With AUD the amounts use the A$ prefix, and no US$ remains anywhere.
    std::vector<std::string> aud = observations(gathered(cases[0].trips, "AUD"));
    for (const std::string& s : aud) EXPECT_THAT(s, Not(HasSubstr("US$")));
    EXPECT_THAT(aud[0], HasSubstr("netted A$900 on A$5,000 staked"));
}

}  // namespace
}  // namespace brelvik::behaviour
