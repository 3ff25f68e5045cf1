/*
 * Exercises the record of yearly cost base adjustments per fund. parse_sign() takes the sign from
 * the statement's word, record() and forget() keep one figure per symbol and financial year in the
 * portfolio database, and unrecorded() lists the years still owed for funds that have any record.
 * Each case opens the database at the workspace path before it records anything.
 */
#include "tax/amit_adjustments.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::amit_adjustments {
namespace {

using ::testing::HasSubstr;

Date day(const char* iso) { return *dates::parse_iso(iso); }

TEST(AmitAdjustments, TheStatementsWordDecidesTheSign) {
    // The word, trimmed and in any case, decides the sign and the number's own sign is ignored:
    // excess and "-" reduce, shortfall and increase raise.
    EXPECT_DOUBLE_EQ(parse_sign("Excess", 412.55), -412.55);
    EXPECT_DOUBLE_EQ(parse_sign(" shortfall ", -412.55), 412.55);
    EXPECT_DOUBLE_EQ(parse_sign("-", 5), -5);
    EXPECT_DOUBLE_EQ(parse_sign("increase", -5), 5);
    try {
        parse_sign("loss", 10);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_THAT(e.what(), HasSubstr("'loss' is not one of: excess (reduces your cost base) or shortfall"));
    }
    EXPECT_EQ(fy_end("FY2026"), "2026-06-30");
    // FY2026 ends on 30 June 2026, so it is complete only from 1 July 2026; on 30 June the last
    // complete year is still FY2025.
    EXPECT_EQ(last_complete_fy(day("2026-07-01")), "FY2026");
    EXPECT_EQ(last_complete_fy(day("2026-06-30")), "FY2025");
}

TEST(AmitAdjustments, OneFigurePerFundAndYear) {
    taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    record("VAS", "fy2026", -10.0, "AMMA");
    // The year is upper-cased, and a second figure for the same fund and year replaces the first,
    // which leaves one row of -12.5.
    record("VAS", "FY2026", -12.5);
    auto rows = all_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].financial_year, "FY2026");
    EXPECT_DOUBLE_EQ(rows[0].amount_aud, -12.5);
    try {
        record("VAS", "2026", -1);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "'2026' is not a financial year. Write it as FY2026 - the year the 30 June falls in, "
                               "which is what the AMMA statement is headed with.");
    }
    EXPECT_THROW(record("", "FY2026", -1), ValueError);
    // An empty symbol and a zero amount are both refused.
    EXPECT_THROW(record("VAS", "FY2026", 0.0), ValueError);
    forget("vas", "fy2026");  // symbols are kept as typed
    // Still one row: the year matched but the symbol did not.
    EXPECT_EQ(all_rows().size(), 1u);
    forget("VAS", "fy2026");
    EXPECT_TRUE(all_rows().empty());
}

TEST(AmitAdjustments, UnrecordedYearsOfRecordedFunds) {
    auto db = taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    taxengine::add_account(db, 1, "A", "B");
    for (const char* s : {"VAS", "IVV"}) taxengine::add_instrument(db, s, "ASX", s);
    auto put = [&](const char* symbol, const char* date, const char* type, double qty) {
        taxengine::LogRow r;
        r.symbol = symbol;
        r.trade_date = date;
        r.txn_type = type;
        r.quantity = qty;
        r.price = 10;
        taxengine::add_transaction(db, r);
    };
    put("VAS", "2023-01-10", "BUY", 10);
    // This fund is sold down to 5 units, while the other is held throughout.
    put("VAS", "2025-03-01", "SELL", 5);  // FY2025
    put("IVV", "2023-01-10", "BUY", 10);
    taxengine::rebuild(db);
    EXPECT_TRUE(unrecorded(db, day("2026-08-01")).empty());  // nothing recorded: nothing asked
    record("VAS", "FY2024", -1);
    record("VAS", "FY2026", -1);
    // Only the fund with records is asked about; the two years reported are FY2025, between its
    // recorded years, and FY2027, the last complete year on 2027-08-01.
    auto missing = unrecorded(db, day("2027-08-01"));
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].financial_year, "FY2025");
    EXPECT_EQ(missing[1].financial_year, "FY2027");
    for (const auto& m : missing) EXPECT_EQ(m.symbol, "VAS");
}

TEST(AmitAdjustments, ConsoleCommand) {
    taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    auto empty = testing::run_brelvik({"amit_adjustments"});
    EXPECT_THAT(empty.output, HasSubstr("Nothing recorded."));
    auto few = testing::run_brelvik({"amit_adjustments", "--add", "VAS", "FY2026"});
    EXPECT_EQ(few.status, 1);
    EXPECT_THAT(few.output, HasSubstr("Needs SYMBOL FY AMOUNT."));
    // The arguments after the amount become the source text "AMMA 2026", and the reply shows the
    // year upper-cased.
    auto add = testing::run_brelvik({"amit_adjustments", "--add", "VAS", "fy2026", "-412.55", "AMMA", "2026"});
    EXPECT_EQ(add.status, 0) << add.output;
    EXPECT_THAT(add.output, HasSubstr("Recorded VAS FY2026 -412.55."));
    auto list = testing::run_brelvik({"amit_adjustments"});
    EXPECT_THAT(list.output, HasSubstr("1 recorded. A negative amount reduces the cost base."));
    EXPECT_THAT(list.output, HasSubstr("AMMA 2026"));
}

}  // namespace
}  // namespace brelvik::amit_adjustments
