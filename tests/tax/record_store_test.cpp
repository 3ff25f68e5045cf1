/*
 * Checks that taxengine::create_schema lays out the four record tables with the exact columns
 * stored files already have, that reading them degrades or fails in the right way, and that
 * checked_date accepts or refuses dates. Each test opens its own in-memory connection, so no test
 * sees another's tables. Schema checks read SQLite's own catalogue rather than the modules' code,
 * so a change on either side shows up as a mismatch. A table that is absent reads as empty, but
 * one that exists with the wrong columns must raise a DatabaseError that tells the owner to
 * restore from a backup.
 */
#include "tax/record_store.hpp"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/corporate_actions.hpp"
#include "tax/franking.hpp"
#include "tax/tax_basis.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::record_store {
namespace {

using ::testing::HasSubstr;

// Files already on the owners' disks hold these tables; the rows are copied across each
// population by column name, so a renamed or retyped column would lose records.
TEST(RecordStore, TablesKeepTheColumnsStoredFilesHave) {
    sqlite::Connection db = sqlite::Connection::memory();
    taxengine::create_schema(db);
    const std::map<std::string, std::string> expected = {
        {"amit_adjustments",
         "id INTEGER pk, symbol TEXT not null, financial_year TEXT not null, amount_aud REAL not null, source TEXT, "
         "note TEXT, created_at TEXT not null"},
        {"corporate_actions",
         "id INTEGER pk, symbol TEXT not null, when_on TEXT not null, ratio REAL not null, wording TEXT, note TEXT, "
         "recorded_at TEXT not null"},
        {"franking",
         "symbol TEXT not null pk, paid_on TEXT not null pk, cash_amount REAL not null, franked_pct REAL not null, "
         "tax_rate INTEGER not null, ex_date TEXT, source TEXT, note TEXT, recorded_at TEXT not null"},
        {"tax_basis", "financial_year TEXT pk, basis TEXT not null, decided_on TEXT, source TEXT, note TEXT, "
                      "recorded_at TEXT not null"},
    };
    for (const auto& [table, columns] : expected) {
        auto q = db.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid");
        q.bind(1, table);
        std::vector<std::string> found;
        // Each flag adds its suffix only when set, so franking's symbol, part of its two-column
        // key, flattens to "symbol TEXT not null pk", and one string comparison catches a rename,
        // retype, reorder or lost constraint.
        while (q.step())
            found.push_back(q.text(0) + " " + q.text(1) + (q.integer(2) ? " not null" : "") + (q.integer(3) ? " pk" : ""));
        EXPECT_EQ(join(found, ", "), columns) << table;
    }
    // A key recorded twice is one row; the numbered tables keep their own key unique as well.
    auto unique = db.prepare("SELECT sql FROM sqlite_master WHERE name = ?");
    unique.bind(1, "amit_adjustments");
    ASSERT_TRUE(unique.step());
    EXPECT_THAT(unique.text(0), HasSubstr("UNIQUE (symbol, financial_year)"));
}

TEST(RecordStore, AMissingTableIsNothingRecordedAndADamagedOneIsSaid) {
    sqlite::Connection db = sqlite::Connection::memory();
    // A fresh in-memory database has none of the tables, and the three readers must return empty
    // rather than throw.
    EXPECT_TRUE(amit_adjustments::read(db).empty());
    EXPECT_TRUE(corporate_actions::read(db).empty());
    EXPECT_TRUE(tax_basis::read(db).empty());
    // A franking table that exists but lacks every column except symbol must be reported as
    // damaged, not read as having no dividends.
    db.exec("CREATE TABLE franking (symbol TEXT)");
    try {
        franking::read(db);
        FAIL() << "a table without its columns read as nothing";
    } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("the dividends recorded in"));
        EXPECT_THAT(e.what(), HasSubstr("cannot be read"));
        EXPECT_THAT(e.what(), HasSubstr("restore portfolio.sqlite from a backup"));
    }
}

TEST(RecordStore, DatesAreRefusedInTheRecordsOwnWords) {
    // Surrounding spaces and a time of day are dropped and only the ISO day is kept; the hint is
    // used only when the date is refused.
    EXPECT_EQ(dates::iso(checked_date(" 2026-03-31T09:00 ", "unused")), "2026-03-31");
    try {
        checked_date("31/03/2026", "Write it as 2026-03-31.");
        FAIL() << "a day-first date accepted";
    } catch (const ValueError& e) {
        // The message is the refused text in quotes, then the caller's hint word for word.
        EXPECT_STREQ(e.what(), "'31/03/2026' is not a date. Write it as 2026-03-31.");
    }
}

}  // namespace
}  // namespace brelvik::record_store
