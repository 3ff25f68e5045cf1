/*
 * Walks financial-year basis records through record, for_year, describe, all_rows and forget on
 * the default workspace's portfolio.sqlite, which must be opened before record will store
 * anything. Year and basis are normalised before storing, and an unknown basis, a bare year or a
 * day-first date is refused with a ValueError.
 */
#include "tax/tax_basis.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/workspace.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::tax_basis {
namespace {

using ::testing::HasSubstr;

TEST(TaxBasis, RecordDescribeAndForget) {
    EXPECT_THROW(record("FY2026", "capital"), ValueError);  // no database yet
    taxengine::open_db(workspace::DEFAULT().path("portfolio.sqlite"));
    // A lower-case year and capitalised basis are stored as "FY2026" and "capital"; the decision
    // date reads back as "12 September 2026" and the source follows "on".
    record("fy2026", "Capital", "2026-09-12", "my tax agent");
    auto row = for_year("FY2026");
    ASSERT_TRUE(row);
    EXPECT_EQ(describe(*row), "You recorded capital account for FY2026, decided 12 September 2026, on my tax agent.");
    record("FY2025", "revenue");
    // With no date or source, describe ends after the year.
    EXPECT_EQ(describe(*for_year("FY2025")), "You recorded revenue account for FY2025.");
    auto rows = all_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].financial_year, "FY2026");
    EXPECT_EQ(describe(Row{}), "");
    try {
        record("FY2026", "trader");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_THAT(e.what(), HasSubstr("'trader' is not one of: capital"));
    }
    try {
        record("2026", "capital");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "'2026' is not a financial year. Write it as FY2026 - the year the 30 June falls in.");
    }
    EXPECT_THROW(record("FY2026", "capital", "12/09/2026"), ValueError);
    // forget normalises the year the same way, so "fy2026" removes the FY2026 row.
    forget("fy2026");
    EXPECT_FALSE(for_year("FY2026"));
}

}  // namespace
}  // namespace brelvik::tax_basis
