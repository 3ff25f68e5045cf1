/*
 * Exercises the voice helpers: place() sets one value against its peers and renders the result as
 * a sentence, a short form or a dictionary; the formatters turn optional numbers into display
 * strings, with "n/a" for what cannot be computed; audit() and assert_descriptive() flag wording
 * that judges or advises. Each expectation fixes both the arithmetic and the exact text, so any
 * change of wording in the helpers fails here.
 */
#include "present/voice.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace brelvik::voice {
namespace {

// Fifteen values in descending order; in ascending order the eighth is 3.9, which is why the
// median below is 3.9.
const std::vector<double> HOLDINGS = {28.4, 12.1, 9.8, 7.2, 6.0, 5.5, 4.1, 3.9, 2.6, 2.1, 1.8, 1.4, 1.1, 0.9, 0.6};

TEST(Voice, PlacesAValueAmongItsPeers) {
    auto p = place(28.4, HOLDINGS, {"%", 1, "holdings"});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->n, 15);
    EXPECT_DOUBLE_EQ(p->median, 3.9);
    EXPECT_EQ(p->rank, 1);
    // 14 of the 15 peers lie below 28.4, and 14/15 is 93.3%, reported as the whole number 93.
    EXPECT_EQ(p->pct_below, 93);
    EXPECT_EQ(p->sentence(), "28.4% \xE2\x80\x94 higher than 93% of 15 holdings; the median is 3.9%");
    EXPECT_EQ(p->short_form(), "93rd percentile");
    EXPECT_EQ(span(p->low, p->high, "%"), "0.6% to 28.4%");
    EXPECT_EQ(p->as_dict()["placing"], "higher than 93% of 15 holdings");

    // Eight values: a percentile, and exactly half below reads as "higher than".
    auto eight = place(45, {10, 20, 30, 40, 50, 60, 70, 80});
    // With an even count the median is the mean of the two middle values, (40 + 50) / 2 = 45; four
    // peers lie above 45, so the rank is 5.
    EXPECT_DOUBLE_EQ(eight->median, 45.0);
    EXPECT_EQ(eight->rank, 5);
    EXPECT_EQ(eight->pct_below, 50);
    EXPECT_EQ(eight->placing(), "higher than 50% of 8 others");
    auto low = place(10, {10, 20, 30, 40, 50, 60, 70, 80});
    // None of the eight lies below 10, and the placing words this from the other side as lower
    // than 100%.
    EXPECT_EQ(low->placing(), "lower than 100% of 8 others");

    // Fewer than eight: a rank, never a percentile.
    auto three = place(2, {1, 2, 3});
    EXPECT_FALSE(three->pct_below);
    EXPECT_EQ(three->placing(), "the 2nd largest of 3 others");
    EXPECT_EQ(three->short_form(), "2nd of 3");
    EXPECT_DOUBLE_EQ(three->median, 2.0);
    EXPECT_TRUE(three->as_dict()["pct_below"].is_null());

    EXPECT_EQ(place(5, {7})->placing(), "the only other measured");
    // The plural unit "holdings" becomes the singular "holding" when there is only one peer.
    EXPECT_EQ(place(5, {7}, {"", 1, "holdings"})->placing(), "the only holding measured");
    EXPECT_FALSE(place(5, {}));
    EXPECT_FALSE(place(std::nullopt, {1, 2}));
    double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN peers are dropped before counting, so four inputs give n = 3, and a list holding only
    // NaN behaves like an empty one.
    EXPECT_EQ(place(2, {1, nan, 2, 3})->n, 3);
    EXPECT_FALSE(place(2, {nan}));
}

TEST(Voice, FormattersStateWithoutCharacterising) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {share(1, 0), "n/a"},
        {share(28.4, 100), "28.4%"},
        {share(std::nullopt, 100), "n/a"},
        {change(100, 90), "\xE2\x88\x92" "10.0%"},
        {change(100, 100), "+0.0%"},
        {change(0, 5), "n/a"},
        {change(200, 250, 2), "+25.00%"},
        {vintage("Q2 2025"), "Q2 2025"},
        {vintage("Q2 2025", true), "Q2 2025 (stale)"},
        {vintage("Q2 2025", true, 40), "Q2 2025 (40 days old)"},
        {number(1234567.891, 2, " USD"), "1,234,567.89 USD"},
        {number(-1234.5), "-1,234.5"},
        {number(999.96), "1,000.0"},
        {number(std::nullopt), "n/a"},
        {span(std::nullopt, 3.0), "n/a to 3.0"},
        {ordinal(1) + ordinal(2) + ordinal(3) + ordinal(4), "1st2nd3rd4th"},
        {ordinal(11) + ordinal(12) + ordinal(13) + ordinal(21) + ordinal(111) + ordinal(112), "11th12th13th21st111th112th"},
    };
    // Each case pairs a call with its exact string; change() writes its minus as a UTF-8 sign
    // while number() uses an ASCII hyphen, and 999.96 rounds up into a new thousands group.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Voice, AuditCatchesJudgementAndAdviceButNotDescription) {
    struct Case {
        const char* text;
        std::vector<std::string> reasons;  // in reporting order
    };
    const Case cases[] = {
        {"Your portfolio is too concentrated.", {"judges", "judges"}},
        {"You should sell some GLD.", {"tells the reader what to do"}},
        {"We recommend rebalancing towards bonds.", {"recommends"}},
        {"This was a poor decision.", {"judges a decision"}},
        {"It is overweight in tech", {"judges"}},
        {"an under-invested account", {"judges"}},
        {"YOU NEED TO act; consider Selling", {"tells the reader what to do", "recommends an action"}},
        {"not sufficiently diversified, a risky bet, a buy signal", {"judges", "is a signal", "judges"}},
        {"You would be better off elsewhere", {"recommends"}},
        {"GLD is 28.4% of your cost base.", {}},
        {"Concentration means one holding drives more of your result.", {}},
        {"The toothpaste costs too", {}},           // whole words only
        {"you  should", {}},                        // single spaces only
        {"Overwhelming evidence; undergo review", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> reasons;
        // Only the reason of each offence is compared, in the order audit() returns them.
        for (const auto& o : audit(c.text)) reasons.push_back(o.why);
        EXPECT_EQ(reasons, c.reasons) << c.text;
    }
    // The first "you should" is split by a newline and a tab, so only the second, capitalised one
    // counts.
    auto offences = audit(std::string(60, 'a') + "  you\n\tshould buy. You should sell " + std::string(60, 'b'));
    ASSERT_EQ(offences.size(), 1u);
    EXPECT_EQ(offences[0].phrase, "You should");
    // The excerpt keeps 40 raw characters on each side of the match (21 a's plus the 19 characters
    // before it, then 6 plus 34 b's after), folds each whitespace run to one space and marks both
    // cut ends with an ellipsis.
    EXPECT_EQ(offences[0].text(), "'You should' (tells the reader what to do) in \xE2\x80\xA6" + std::string(21, 'a') +
                                      " you should buy. You should sell " + std::string(34, 'b') + "\xE2\x80\xA6");
}

TEST(Voice, AssertDescriptiveNamesWhereAndEveryOffence) {
    EXPECT_NO_THROW(assert_descriptive("GLD is 28.4% of your cost base.", "portfolio page"));
    try {
        assert_descriptive("You must sell. Too risky.", "costs page");
        FAIL();
    } catch (const ValueError& e) {
        std::string m = e.what();
        // rfind at position 0 is a prefix test: the message opens with the place the caller named,
        // then gives each offence on its own indented line.
        EXPECT_EQ(m.rfind("costs page: language crossed from describing into recommending\n  'You must'", 0), 0u) << m;
        EXPECT_NE(m.find("\n  'Too risky' (judges)"), std::string::npos) << m;
    }
}

}  // namespace
}  // namespace brelvik::voice
