/*
 * Tests the fee summary built from a ledger's cash rows. The helpers below make small USD ledgers;
 * `gather` turns them into a record of fee lines grouped by category, with totals, money paid in,
 * money withdrawn and the span in years. `placed` adds each line's share and rank, and
 * `observations` turns the record into sentences. Every sentence is also run through
 * `voice::audit`, so wording and figures are checked together.
 */
#include "portfolio/costs.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "present/voice.hpp"

namespace brelvik::costs {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The amount keeps the ledger's sign (a charge is negative), and the category is the broker's own
// label; an empty label is tested as an uncategorised fee.
Cash fee(std::string date, double amount, std::string category) {
    return Cash(std::move(date), "FEE", amount, "USD", std::move(category));
}

// `internal` marks a move inside the broker; the cases below show that such a deposit or
// withdrawal is left out of paid_in and withdrawn.
Cash row(std::string date, std::string kind, double amount, bool internal = false) {
    Cash c(std::move(date), std::move(kind), amount, "USD");
    c.internal = internal;
    return c;
}

// The currency only labels amounts in the sentences; the expected labels below show an empty code
// printed as A$.
Ledger with_cash(std::vector<Cash> cash, std::string currency = "USD") {
    Ledger l;
    l.currency = std::move(currency);
    l.cash = std::move(cash);
    return l;
}

// Maps JSON null to nullopt, so figures that cannot be worked out compare directly against the
// optional expectations.
std::optional<double> opt(const Json& j) { return j.is_null() ? std::nullopt : std::optional<double>(j.get<double>()); }

// Every sentence stays on the permitted rungs: it describes or compares, never judges or advises.
void expect_descriptive(const std::vector<std::string>& sentences) {
    // An empty audit result means the sentence passed; the sentence is printed when it fails.
    for (const std::string& s : sentences) EXPECT_TRUE(voice::audit(s).empty()) << s;
}

TEST(Costs, LinesByCategoryLargestFirstWithTheirNotesAndMonths) {
    // The expected totals come from the fee sizes: overnight financing is 3 + 2 + 1 = 6 with the
    // rebate counted by its size, the grand total is 10 + 6 + 5 + 4 = 25, and the deposit is not a
    // fee, so n_fees is 6.
    Json record = gather(with_cash({
        fee("2024-03-04", -3, "Overnight financing"),
        fee("2024-06-20 23:00:00", -2, "Overnight financing"),
        fee("2024-04-01", 1, "Overnight financing"),  // a rebate counts by its size, as the ledger's fee total does
        fee("2024-05-01", -10, "Brokerage"),
        fee("2024-05-02", -5, "Custody charge"),    // the broker's own label: no note
        fee("", -4, ""),                            // uncategorised and undated
        row("2024-01-01", "DEPOSIT", 1000),
    }));
    struct Expected {
        const char* label;
        int n;
        double total;
        bool noted;
        const char* first;
        const char* last;
    };
    // Lines are ordered by total, largest first. The undated, uncategorised fee is labelled "Fee"
    // and has empty first and last months.
    const std::vector<Expected> expected = {
        {"Brokerage", 1, 10.0, true, "May 2024", "May 2024"},
        {"Overnight financing", 3, 6.0, true, "Mar 2024", "Jun 2024"},
        {"Custody charge", 1, 5.0, false, "May 2024", "May 2024"},
        {"Fee", 1, 4.0, false, "", ""},
    };
    const Json& lines = record["lines"];
    ASSERT_EQ(lines.size(), expected.size()) << lines.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(lines[i]["label"], e.label);
        EXPECT_EQ(lines[i]["n"], e.n) << e.label;
        EXPECT_DOUBLE_EQ(lines[i]["total"].get<double>(), e.total) << e.label;
        // Only categories with a known explanation carry a note; "Custody charge" has none.
        EXPECT_EQ(lines[i]["note"].get<std::string>().empty(), !e.noted) << e.label;
        EXPECT_EQ(lines[i]["first"], e.first) << e.label;
        EXPECT_EQ(lines[i]["last"], e.last) << e.label;
    }
    EXPECT_EQ(lines[0]["note"], "Commission charged on each trade, at both the buy and the sell.");
    EXPECT_DOUBLE_EQ(record["total"].get<double>(), 25.0);
    EXPECT_EQ(record["n_fees"], 6);
}

// What was paid in is the funding record's: external deposits only, withdrawals beside it and
// never netted off, the span from the first to the last dated cash row of any kind.
TEST(Costs, ShareOfMoneyPaidInAndPerYear) {
    struct Case {
        const char* name;
        std::vector<Cash> cash;
        double paid_in;
        double withdrawn;
        double years;
        std::optional<double> pct;
        std::optional<double> per_year;
    };
    // "four years" runs from the first dated row (2020-01-01) to the interest row (2024-01-01):
    // 500 / 10,000 = 5%, and 5 / 4 = 1.25% a year. With no deposits there is no share; with zero
    // years there is no yearly figure.
    const std::vector<Case> cases = {
        {"four years", {row("2020-01-01", "DEPOSIT", 6000), row("2022-01-01", "DEPOSIT", 4000),
                        fee("2021-06-01", -500, "Spread"), row("2024-01-01", "INTEREST", 1)},
         10000, 0, 4.0, 5.0, 1.25},
        {"a withdrawal is shown beside, not taken off", {row("2020-01-01", "DEPOSIT", 10000),
                        row("2023-01-01", "WITHDRAWAL", -3000), fee("2021-06-01", -500, "Spread"),
                        row("2024-01-01", "DIVIDEND", 2)},
         10000, 3000, 4.0, 5.0, 1.25},
        {"a move inside the broker is not money paid in", {row("2020-01-01", "DEPOSIT", 10000),
                        row("2020-02-01", "DEPOSIT", 5000, true), row("2021-01-01", "WITHDRAWAL", -700, true),
                        fee("2024-01-01", -500, "Spread")},
         10000, 0, 4.0, 5.0, 1.25},
        {"no deposits", {fee("2020-01-01", -5, "Spread"), fee("2021-01-01", -5, "Spread")},
         0, 0, 1.0, std::nullopt, std::nullopt},
        {"everything on one day", {row("2024-05-01", "DEPOSIT", 1000), fee("2024-05-01", -10, "Spread")},
         1000, 0, 0.0, 1.0, std::nullopt},
        {"nothing dated", {row("", "DEPOSIT", 1000), fee("", -10, "Spread")}, 1000, 0, 0.0, 1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        Json record = gather(with_cash(c.cash));
        EXPECT_DOUBLE_EQ(record["paid_in"].get<double>(), c.paid_in) << c.name;
        EXPECT_DOUBLE_EQ(record["withdrawn"].get<double>(), c.withdrawn) << c.name;
        EXPECT_DOUBLE_EQ(record["years"].get<double>(), c.years) << c.name;
        EXPECT_EQ(opt(record["pct_of_paid_in"]), c.pct) << c.name;
        EXPECT_EQ(opt(record["per_year_pct"]), c.per_year) << c.name;

        std::vector<std::string> said = observations(record);
        // A sentence starting "That is" is the comparison with money paid in, so it appears only
        // when pct_of_paid_in exists.
        bool compared = std::any_of(said.begin(), said.end(), [](const std::string& s) { return s.starts_with("That is"); });
        EXPECT_EQ(compared, c.pct.has_value()) << c.name;
        expect_descriptive(said);
    }
}

TEST(Costs, PlacedGivesEachCategoryItsShareAndPlace) {
    Json three = gather(with_cash({fee("2024-01-01", -60, "Spread"), fee("2024-01-02", -30, "Brokerage"),
                                   fee("2024-01-03", -10, "Stamp duty")}));
    // Each share is the category's total over the fee total: 60 / (60 + 30 + 10) = 60%.
    Json lines = placed(three);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["share"], 60.0);
    EXPECT_EQ(lines[0]["placing"], "the 1st largest of 3 categories");
    EXPECT_EQ(lines[2]["share"], 10.0);
    EXPECT_EQ(lines[2]["placing"], "the 3rd largest of 3 categories");

    Json one = placed(gather(with_cash({fee("2024-01-01", -7, "Spread")})));
    EXPECT_EQ(one[0]["share"], 100.0);
    // With a single category the placing is empty, since there is nothing to rank it against.
    EXPECT_EQ(one[0]["placing"], "");  // nothing to compare against

    Json free_of_charge = placed(gather(with_cash({fee("2024-01-01", 0, "Spread")})));
    // A fee total of zero gives a null share rather than dividing by zero.
    EXPECT_TRUE(free_of_charge[0]["share"].is_null());
}

// The account's own currency labels every amount: an Australian or British account is never
// told about US dollars.
TEST(Costs, SentencesNameTheAccountsCurrencyAndWhatTheFiguresShow) {
    std::vector<Cash> cash = {row("2020-01-01", "DEPOSIT", 12000), row("2022-01-01", "WITHDRAWAL", -2000),
                              fee("2020-02-01", -300, "Platform fee"), fee("2023-12-31", -10.80, "Brokerage"),
                              fee("2024-01-01", -10.80, "Brokerage")};
    struct Case {
        const char* currency;
        const char* label;
    };
    // These cases show an empty code labelled A$ and a lowercase "usd" still labelled US$.
    for (const Case& c : std::vector<Case>{{"AUD", "A$"}, {"GBP", "GBP "}, {"", "A$"}, {"usd", "US$"}}) {
        Json record = gather(with_cash(cash, c.currency));
        std::vector<std::string> said = observations(record);
        ASSERT_EQ(said.size(), 4u) << c.currency;
        std::string label = c.label;
        // 300 + 10.80 + 10.80 = 321.60 in fees; 321.60 / 12,000 = 2.68%, and over the 4 years from
        // 2020-01-01 to 2024-01-01 that is about 0.67% a year.
        EXPECT_EQ(said[0], label + "321.60 in fees across 3 separate charges over 4 years.");
        EXPECT_THAT(said[1], HasSubstr("2.68% of the " + label + "12,000 deposited, or about 0.67% a year."));
        EXPECT_THAT(said[1], HasSubstr("The " + label + "2,000 withdrawn is not taken off"));
        EXPECT_EQ(said[2], "The largest single category is platform fee: " + label + "300.00 across 1 charge.");
        EXPECT_THAT(said[3], HasSubstr("A loss is a result; a fee is a cost."));
        if (label != "US$") {
            for (const std::string& s : said) EXPECT_THAT(s, Not(HasSubstr("US$"))) << c.currency;
        }
        expect_descriptive(said);
    }

    std::vector<std::string> none = observations(gather(with_cash({row("2024-01-01", "DEPOSIT", 10)})));
    EXPECT_EQ(none.front(), "The loaded account records no charges.");
    // With no charges, only two sentences come back and no fee figure is given.
    EXPECT_EQ(none.size(), 2u);  // that, and what a loss is: no figure is made up for a fee total of nothing
}

}  // namespace
}  // namespace brelvik::costs
