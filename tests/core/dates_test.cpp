#include "core/dates.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace brelvik {
namespace {

using namespace std::chrono;

Date d(const char* iso) { return *dates::parse_iso(iso); }

TEST(Dates, ParsesOnlyRealIsoDays) {
    EXPECT_EQ(dates::iso(d("2024-02-29")), "2024-02-29");
    using namespace std::chrono;
    EXPECT_EQ(dates::iso(Date{year{5}, January, day{2}}), "0005-01-02");
    EXPECT_EQ(dates::iso(Date{year{12345}, December, day{31}}), "12345-12-31");
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "12/03/2024", "2024-03-01x", "", "abcd-ef-gh"})
        EXPECT_FALSE(dates::parse_iso(bad)) << bad;
    EXPECT_EQ(dates::iso(*dates::parse_iso_prefix("2024-03-01 14:22:05")), "2024-03-01");
    EXPECT_FALSE(dates::parse_iso_prefix("2024-03"));
}

TEST(Dates, CountsDaysAcrossLeapYearsAndSummerTime) {
    EXPECT_EQ(dates::days_between(d("2024-02-28"), d("2024-03-01")), 2);
    EXPECT_EQ(dates::days_between(d("2023-02-28"), d("2023-03-01")), 1);
    EXPECT_EQ(dates::days_between(d("2024-03-30"), d("2024-04-01")), 2);  // a clock change in between
    EXPECT_EQ(dates::days_between(d("2025-01-01"), d("2024-01-01")), -366);
    EXPECT_EQ(dates::days_between("2024-01-01T09:00", "2024-01-31 23:59"), 30);
    EXPECT_FALSE(dates::days_between("soon", "2024-01-31"));
    EXPECT_EQ(dates::iso(dates::add_days(d("2024-12-31"), 60)), "2025-03-01");
}

TEST(Dates, AustralianFinancialYears) {
    struct Case {
        const char* date;
        const char* fy;
    };
    const Case cases[] = {{"2025-06-30", "FY2025"}, {"2025-07-01", "FY2026"}, {"2026-01-15", "FY2026"},
                          {"2026-06-30", "FY2026"}, {"1999-12-31", "FY2000"}};
    for (const auto& c : cases) EXPECT_EQ(dates::au_financial_year(d(c.date)), c.fy) << c.date;
    EXPECT_EQ(dates::iso(dates::au_fy_start(2026)), "2025-07-01");
    EXPECT_EQ(dates::iso(dates::au_fy_end(2026)), "2026-06-30");
    EXPECT_EQ(dates::parse_au_financial_year(" fy2026 "), 2026);
    for (const char* bad : {"2026", "FY26", "FY 2026", "FY20266", "FYabcd"})
        EXPECT_FALSE(dates::parse_au_financial_year(bad)) << bad;
}

TEST(Dates, UnitedKingdomTaxYears) {
    struct Case {
        const char* date;
        const char* year;
    };
    const Case cases[] = {{"2026-04-05", "2025/26"}, {"2026-04-06", "2026/27"}, {"2025-12-31", "2025/26"},
                          {"2000-01-01", "1999/00"}, {"2009-04-06", "2009/10"}};
    for (const auto& c : cases) EXPECT_EQ(dates::uk_tax_year(d(c.date)), c.year) << c.date;
}

TEST(Dates, ReadsDayFirstForms) {
    struct Case {
        const char* text;
        const char* iso;  // "" for no date
    } cases[] = {
        {"05/03/2024", "2024-03-05"},  {" 5/3/2024 ", "2024-03-05"}, {"02-Jan-2024", "2024-01-02"},
        {"02 JAN 2024", "2024-01-02"}, {"29-Feb-2023", ""},          {"31/04/2024", ""},
        {"02-01-2024", ""},            {"02/Jan/2024", ""},          {"2024-01-02", ""},
        {"02 Jan 24", ""},             {"002/01/2024", ""},          {"02-Jan-2024-", ""},
        {"", ""},                      {"Series ID", ""},            {"02 Janu 2024", ""},
    };
    for (const auto& c : cases) {
        auto got = dates::parse_day_first(c.text);
        EXPECT_EQ(got ? dates::iso(*got) : "", c.iso) << c.text;
    }
}

TEST(Dates, ReadsNumericDayFirstForms) {
    struct Case {
        const char* text;
        const char* iso;  // "" for no date
    } cases[] = {
        {"03/04/2024", "2024-04-03"}, {"3.4.2024", "2024-04-03"},  {"03-04-2024", "2024-04-03"},
        {"31/02/2024", ""},           {"13/13/2024", ""},          {"03/04/24", ""},
        {"03/04-2024", ""},           {"03/04/2024/", ""},         {"003/04/2024", ""},
        {"03/Apr/2024", ""},          {"2024-04-03", ""},          {"", ""},
    };
    for (const auto& c : cases) {
        auto got = dates::parse_day_first_numeric(c.text);
        EXPECT_EQ(got ? dates::iso(*got) : "", c.iso) << c.text;
    }
}

TEST(Dates, WrittenAsExportsWriteThem) {
    struct Case {
        const char* text;
        bool dayfirst;
        const char* iso;  // "" for no date
    } cases[] = {
        {"19-12-2022", true, "2022-12-19"},   {"18.12.2023", true, "2023-12-18"},  {"12/18/2023", false, "2023-12-18"},
        {"03/04/2024", true, "2024-04-03"},   {"03/04/2024", false, "2024-03-04"}, {"2023/12/18", true, "2023-12-18"},
        {"Dec 18, 2023", true, "2023-12-18"}, {"December 18 2023", false, "2023-12-18"},
        {"18 Dec 2023", false, "2023-12-18"}, {"02-Jan-2024", true, "2024-01-02"}, {"19-12-2022", false, ""},
        {"12 03 2024", true, ""},             {"12/03-2024", true, ""},            {"31.02.2024", true, ""},
        {"03/12/24", false, "2024-03-12"},   {"Dec 2023", true, ""},               {"18 Foo 2023", true, ""},           {"1.234,56", true, ""},
    };
    for (const auto& c : cases) {
        auto got = dates::parse_written(c.text, c.dayfirst);
        EXPECT_EQ(got ? dates::iso(*got) : "", c.iso) << c.text << (c.dayfirst ? " day first" : " month first");
    }
}

// The owner's clock is the process's zone; set here so the stamps are the same on every machine.
class DatesLocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    static void zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(DatesLocalTime, WritesTheOwnersClockInEachFormatAsked) {
    const std::time_t at = 1709301909;  // 2024-03-01 14:05:09 UTC
    zone("UTC0");
    struct Case {
        const char* format;
        const char* expected;
    };
    for (const Case& c : {Case{"%Y-%m-%dT%H:%M:%S", "2024-03-01T14:05:09"}, Case{"%Y-%m-%d %H:%M", "2024-03-01 14:05"},
                          Case{"%d %b %Y, %H:%M", "01 Mar 2024, 14:05"}, Case{"%Y-%m-%d", "2024-03-01"},
                          Case{"50% at %q, %", "50% at %q, %"}})
        EXPECT_EQ(dates::local_time(at, c.format), c.expected) << c.format;
    // Ten hours east the same instant is past midnight, on the next day.
    zone("AEST-10");
    EXPECT_EQ(dates::local_time(at, "%d %b %Y, %H:%M"), "02 Mar 2024, 00:05");
    EXPECT_EQ(dates::now_local().size(), 19u);
}

}  // namespace
}  // namespace brelvik
