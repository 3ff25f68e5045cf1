#include "tax/corporate_actions.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::corporate_actions {
namespace {

using ::testing::HasSubstr;

TEST(CorporateActions, RatiosReadAsTheNoticePrintsThem) {
    struct Case {
        const char* text;
        double multiplier;
        const char* words;
    };
    for (const Case& c : std::vector<Case>{{"2 for 1", 2.0, "2 for 1"},
                                           {"1 for 50", 0.02, "1 for 50"},
                                           {"3:2", 1.5, "1.5 for 1"},
                                           {"10/1", 10.0, "10 for 1"},
                                           {" 1-FOR-4 ", 0.25, "1 for 4"},
                                           {"1 For 3", 1.0 / 3.0, "1 for 3"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(parse_ratio(c.text), c.multiplier);
        EXPECT_EQ(describe_ratio(parse_ratio(c.text)), c.words);
    }
    for (const char* bad : {"2", "2 x 1", "-2 for 1", "two for one", "2 for 1; DROP"}) {
        SCOPED_TRACE(bad);
        try {
            parse_ratio(bad);
            ADD_FAILURE();
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr("is not a ratio. Write it the way the notice does"));
        }
    }
    EXPECT_THROW(
        {
            try {
                parse_ratio("1 for 1");
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "'1 for 1' changes nothing, so there is nothing to record.");
                throw;
            }
        },
        ValueError);
    EXPECT_THROW(parse_ratio("0 for 1"), ValueError);
}

TEST(CorporateActions, RecordingNeedsTheDatabaseAndValidInput) {
    try {
        record("VAS", "2023-09-15", "2 for 1");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "portfolio.sqlite does not exist yet. Open Brelvik once so the statement is read, then "
                               "record corporate actions against it.");
    }
    EXPECT_TRUE(all_rows().empty());
    taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    EXPECT_THROW(record(" ", "2023-09-15", "2 for 1"), ValueError);
    EXPECT_THROW(record("VAS", "15/09/2023", "2 for 1"), ValueError);
    EXPECT_DOUBLE_EQ(record("VAS", "2023-09-15T10:00", "1 for 50", "notice"), 0.02);
    EXPECT_DOUBLE_EQ(record("VAS", "2023-09-15", "2 for 1"), 2.0);  // replaces, never doubles
    auto rows = all_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].when_on, "2023-09-15");
    EXPECT_EQ(rows[0].wording, "2 for 1");
    forget("VAS", "2023-09-15");
    EXPECT_TRUE(all_rows().empty());
}

TEST(CorporateActions, ApplyAddsEachActionOnce) {
    Ledger l;
    l.currency = "USD";
    l.txns = {Txn{"AAA", "2023-01-01", "BUY", 10, 5, 0, "USD", 1.5, "CRYPTO", std::nullopt},
              Txn{"BBB", "2023-01-01", "BUY", 10, 5, 0, "USD", 1.5, "SHARES", std::nullopt},
              Txn{"BBB", "2023-05-01", "SPLIT", 0, 0, 0, "USD", 1.0, "SHARES", 4.0}};
    RoundTrip derived;
    derived.derived = true;
    l.trades = {derived};
    std::vector<Row> rows = {{"AAA", "2023-06-01", 2.0, "2 for 1", "", ""},
                             {"BBB", "2023-05-01", 4.0, "4 for 1", "", ""},
                             {"ZZZ", "2023-06-01", 2.0, "2 for 1", "", ""}};
    EXPECT_EQ(apply_to(l, rows), 1);
    ASSERT_EQ(l.txns.size(), 4u);
    const Txn& added = l.txns.back();
    EXPECT_EQ(added.symbol, "AAA");
    EXPECT_EQ(added.txn_type, "SPLIT");
    EXPECT_EQ(added.stream, "CRYPTO");
    EXPECT_EQ(added.trade_currency, "USD");
    EXPECT_EQ(added.ratio, 2.0);
    EXPECT_TRUE(l.trades.empty());
    EXPECT_EQ(apply_to(l, rows), 0);
    EXPECT_EQ(apply_to(l), 0);  // nothing recorded, no database
}

TEST(CorporateActions, ConsoleCommand) {
    auto early = testing::run_brelvik({"corporate_actions", "--add", "VAS", "2023-09-15", "2", "for", "1"});
    EXPECT_EQ(early.status, 1);
    EXPECT_THAT(early.output, HasSubstr("does not exist yet"));
    taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    auto few = testing::run_brelvik({"corporate_actions", "--add", "VAS", "2023-09-15"});
    EXPECT_EQ(few.status, 1);
    EXPECT_THAT(few.output, HasSubstr("Needs SYMBOL DATE RATIO."));
    auto add = testing::run_brelvik({"corporate_actions", "--add", "VAS", "2023-09-15", "1", "for", "50"});
    EXPECT_EQ(add.status, 0) << add.output;
    EXPECT_THAT(add.output, HasSubstr("Recorded VAS 2023-09-15 1 for 50 (x0.02)."));
    auto list = testing::run_brelvik({"corporate_actions"});
    EXPECT_THAT(list.output, HasSubstr("Corporate actions you have recorded"));
    EXPECT_THAT(list.output, HasSubstr("VAS"));
    auto drop = testing::run_brelvik({"corporate_actions", "--forget", "VAS", "2023-09-15"});
    EXPECT_THAT(drop.output, HasSubstr("Removed VAS 2023-09-15."));
}

}  // namespace
}  // namespace brelvik::corporate_actions
