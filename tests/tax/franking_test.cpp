#include "tax/franking.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::franking {
namespace {

using ::testing::HasSubstr;

Date day(const char* iso) { return *dates::parse_iso(iso); }

TEST(Franking, CreditAndGrossedUp) {
    EXPECT_DOUBLE_EQ(credit(100, 100, 30), 42.86);
    EXPECT_DOUBLE_EQ(grossed_up(100, 100, 30), 142.86);
    EXPECT_DOUBLE_EQ(credit(100, 50, 25), 16.67);
    EXPECT_DOUBLE_EQ(credit(100, 0, 30), 0.0);
    try {
        credit(100, 100, 33);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_THAT(e.what(), HasSubstr("'33' is not a company tax rate for imputation."));
    }
    EXPECT_THROW(credit(100, 101, 30), ValueError);
    EXPECT_THROW(credit(100, -1, 30), ValueError);
}

TEST(Franking, RecordingChecksInOrder) {
    taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    struct Case {
        const char* symbol;
        const char* paid;
        double cash;
        const char* ex;
        int rate;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"", "nope", -1, "x", 33, "which holding paid this dividend?"},
             {"CBA", "31/03/2026", -1, "x", 33, "is not a date. Write it as 2026-03-31"},
             {"CBA", "2026-03-31", 0, "x", 33, "the cash dividend has to be above zero"},
             {"CBA", "2026-03-31", 10, "x", 33, "The ex-dividend date is what the 45-day"},
             {"CBA", "2026-03-31", 10, "", 33, "is not a company tax rate"}}) {
        try {
            record(c.symbol, c.paid, c.cash, 100, c.rate, c.ex);
            ADD_FAILURE() << c.says;
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says));
        }
    }
    EXPECT_DOUBLE_EQ(record("CBA", "2026-03-31", 100, 100, 30, "2026-02-20"), 42.86);
    EXPECT_DOUBLE_EQ(record("CBA", "2026-03-31", 200, 100, 30, "2026-02-20"), 85.71);  // replaces
    auto rows = all_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].credit, 85.71);
    EXPECT_DOUBLE_EQ(rows[0].grossed_up, 285.71);
    forget("CBA", "2026-03-31");
    EXPECT_TRUE(all_rows().empty());
}

TEST(Franking, HeldAroundTheExDate) {
    auto ledger = [](std::vector<std::pair<const char*, const char*>> trades) {
        Ledger l;
        for (auto [type, date] : trades) l.txns.push_back(Txn{"CBA", date, type, 1, 1, 0, "AUD", 1, "SHARES", std::nullopt});
        return l;
    };
    Ledger sold = ledger({{"BUY", "2026-01-10"}, {"SELL", "2026-03-01"}});
    EXPECT_EQ(held_around(&sold, "CBA", "2026-02-20"), 49);
    Ledger quick = ledger({{"BUY", "2026-02-01"}, {"SELL", "2026-02-25"}});
    EXPECT_EQ(held_around(&quick, "CBA", "2026-02-20"), 23);
    Ledger held = ledger({{"BUY", "2026-01-10"}});
    EXPECT_EQ(held_around(&held, "CBA", "2026-02-20", day("2026-03-01")), 50);
    EXPECT_EQ(held_around(&held, "CBA", "2026-01-01", day("2026-03-01")), std::nullopt);  // bought after
    EXPECT_EQ(held_around(&held, "CBA", "", day("2026-03-01")), std::nullopt);
    EXPECT_EQ(held_around(nullptr, "CBA", "2026-02-20"), std::nullopt);
    EXPECT_EQ(held_around(&held, "CBA", "soon"), std::nullopt);
}

TEST(Franking, SummaryByYearFlagsShortHoldingsOnlyAboveTheThreshold) {
    Ledger l;
    l.txns = {Txn{"AAA", "2026-02-01", "BUY", 1, 1, 0, "AUD", 1, "SHARES", std::nullopt},
              Txn{"AAA", "2026-02-25", "SELL", 1, 1, 0, "AUD", 1, "SHARES", std::nullopt}};
    auto row = [](double cash_credit_basis, const char* paid) {
        Row r;
        r.symbol = "AAA";
        r.paid_on = paid;
        r.ex_date = "2026-02-20";
        r.cash_amount = cash_credit_basis;
        r.credit = credit(cash_credit_basis);
        r.grossed_up = grossed_up(cash_credit_basis);
        return r;
    };
    // 11,666.64 of cash carries 4,999.99 of credit: exempt, however short the holding.
    auto years = summary({row(11666.64, "2026-03-31"), row(20000, "2026-08-01"), row(1, "not a date")}, &l);
    ASSERT_EQ(years.size(), 2u);
    const auto& small = years.at("FY2026");
    EXPECT_DOUBLE_EQ(small.credit, 4999.99);
    EXPECT_TRUE(small.exempt);
    EXPECT_FALSE(small.at_risk_flags);
    EXPECT_EQ(small.short_held.size(), 1u);
    const auto& large = years.at("FY2027");
    EXPECT_FALSE(large.exempt);
    ASSERT_TRUE(large.at_risk_flags);
    EXPECT_EQ(large.at_risk_flags->size(), 1u);
    EXPECT_EQ(large.rows[0].held_days, 23);
}

TEST(Franking, ConsoleSaysWhenHoldingPeriodsCannotBeMeasured) {
    taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    auto add = testing::run_brelvik({"franking", "--add", "CBA", "2026-03-31", "100", "100", "30", "2026-02-20"});
    ASSERT_EQ(add.status, 0) << add.output;
    EXPECT_THAT(add.output, HasSubstr("  credit      42.86\n"));
    auto plain = testing::run_brelvik({"franking"});
    EXPECT_THAT(plain.output, HasSubstr("  FY2026  cash     100.00  credit      42.86  grossed up     142.86\n"));
    EXPECT_THAT(plain.output, ::testing::Not(HasSubstr("not measured")));

    auto ws = workspace::DEFAULT().ensure();
    {
        std::ofstream broken(ws.user_root / "statement.xlsx");
        broken << "not a workbook";
    }
    auto listed = testing::run_brelvik({"franking"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_THAT(listed.output, HasSubstr("Holding periods around the ex-dates are not measured for an account that "
                                         "could not be read. eToro: left out, because statement.xlsx could not be "
                                         "read ("));
    EXPECT_THAT(listed.output, HasSubstr("By financial year"));
}

}  // namespace
}  // namespace brelvik::franking
