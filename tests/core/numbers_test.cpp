#include "core/numbers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace brelvik {
namespace {

TEST(Numbers, RoundsAsPrintfDoes) {
    struct Case {
        double in;
        double out;
    };
    // 1.005 and 2.675 are stored just below the half, so they round down, as "%.2f" prints them;
    // 0.125 is an exact half and goes to the even neighbour.
    const Case cases[] = {
        {1.005, 1.0}, {2.675, 2.67}, {0.125, 0.12}, {0.375, 0.38}, {-0.125, -0.12},
        {1234.5678, 1234.57}, {-3.14159, -3.14}, {0.0, 0.0}, {1e15 + 0.3, 1e15 + 0.3},
    };
    for (const auto& c : cases) EXPECT_EQ(round2(c.in), c.out) << c.in;
    EXPECT_EQ(round_to(1.23456789, 6), 1.234568);
    EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(round2(1e300), 1e300);
}

TEST(Numbers, RoundingAgreesWithPrintfEverywhere) {
    // round_to takes a shortcut away from halves; it must never give another answer than
    // printing and reading back would, least of all near a half or for negative amounts.
    std::mt19937_64 gen(20261216);
    std::uniform_int_distribution<long> cents(-100000000, 100000000);
    std::uniform_int_distribution<int> nudge(-3, 3);
    std::uniform_real_distribution<double> anywhere(-1e7, 1e7);
    for (int places : {0, 2, 6}) {
        for (int i = 0; i < 20000; ++i) {
            // Values at and next to exact halves of the last place, and values anywhere.
            double half = (static_cast<double>(cents(gen)) + 0.5) / std::pow(10.0, places);
            double near = std::nextafter(half, nudge(gen) > 0 ? 1e300 : -1e300);
            for (double x : {half, near, anywhere(gen), anywhere(gen) / 1e6}) {
                char buf[512];
                std::snprintf(buf, sizeof buf, "%.*f", places, x);
                double expected = std::strtod(buf, nullptr);
                ASSERT_EQ(round_to(x, places), expected) << x << " to " << places;
                ASSERT_EQ(std::signbit(round_to(x, places)), std::signbit(expected)) << x;
            }
        }
    }
}

TEST(Numbers, FixedAndReprTexts) {
    EXPECT_EQ(fixed(1234.5), "1234.50");
    EXPECT_EQ(fixed(2.675), "2.67");
    EXPECT_EQ(fixed(-0.004), "-0.00");
    EXPECT_EQ(fixed(3.14159, 3), "3.142");
    EXPECT_EQ(repr(0.65), "0.65");
    EXPECT_EQ(repr(2.0), "2.0");
    EXPECT_EQ(repr(-20.0), "-20.0");
    EXPECT_EQ(repr(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(repr(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(Numbers, GroupedThousands) {
    EXPECT_EQ(grouped(2413.9), "2,413.90");
    EXPECT_EQ(grouped(-1234567.805), "-1,234,567.80");
    EXPECT_EQ(grouped(999.999), "1,000.00");
    EXPECT_EQ(grouped(-12.5, 0), "-12");
    EXPECT_EQ(grouped(100.0), "100.00");
    EXPECT_EQ(grouped(std::numeric_limits<double>::infinity()), "inf");
}

// The sign follows the rounded figure, so a loss of a tenth of a cent is not shown as "−0.00".
TEST(Numbers, FigureAsPagesShowIt) {
    const std::string minus(MINUS_SIGN), dash(EM_DASH);
    struct Case { std::optional<double> x; int places; Plus plus; std::string shown; };
    const std::vector<Case> cases = {
        {-1234.5, 2, Plus::never, minus + "1,234.50"},
        {1234.5, 2, Plus::above_zero, "+1,234.50"},
        {-0.001, 2, Plus::above_zero, "0.00"},
        {-0.001, 2, Plus::not_negative, "+0.00"},
        {0.0, 2, Plus::above_zero, "0.00"},
        {12.46, 1, Plus::never, "12.5"},
        {std::nullopt, 2, Plus::never, dash},
        {std::numeric_limits<double>::quiet_NaN(), 2, Plus::above_zero, dash},
    };
    for (const Case& c : cases) EXPECT_EQ(figure(c.x, c.places, c.plus), c.shown) << c.shown;
}

TEST(Numbers, MoneyLabels) {
    for (auto [code, label] : {std::pair{"USD", "US$"}, {" usd ", "US$"}, {"AUD", "A$"}, {"", "A$"}, {"GBP", "GBP "}})
        EXPECT_EQ(money_label(code), label) << code;
}

TEST(Numbers, ReadNumberTakesTheFormsExportsWriteAndNothingElse) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"12", 12.0},           {" 1,234.50 ", 1234.5}, {"+5", 5.0},          {"-3.5", -3.5},
        {"$172.50", 172.5},     {"-$4313.50", -4313.5}, {"$-12", -12.0},      {"($4,312.50)", -4312.5},
        {"(12.50)", -12.5},     {"A$5", 5.0},           {"US$1,000", 1000.0}, {"USD 12.50", 12.5},
        {"12.50 AUD", 12.5},    {"\xC2\xA3" "3.20", 3.2}, {"6.25e-05", 6.25e-05}, {".5", 0.5},
        {"", std::nullopt},     {"  ", std::nullopt},   {"-", std::nullopt},  {"n/a", std::nullopt},
        {"12/03/2024", std::nullopt}, {"1.5x", std::nullopt}, {"1.2.3", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt},  {"1e999", std::nullopt}, {"$", std::nullopt}, {"12 34", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_number(text), expected) << "'" << text << "'";
}

TEST(Numbers, ReadNumberWithADecimalComma) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"26,45", 26.45},        {"1.234,56", 1234.56},    {"-1.234.567,8", -1234567.8}, {"1 234,56 EUR", 1234.56},
        {"1\xC2\xA0" "234,5", 1234.5}, {"1'234,5", 1234.5}, {"\xE2\x82\xAC" "12,50", 12.5}, {"(3,10)", -3.1},
        {",5", 0.5},             {"12", 12.0},             {"1,2,3", std::nullopt},     {"n/a", std::nullopt},
        {".5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_number(text, ','), expected) << "'" << text << "'";
    // The point reading is unchanged by the option's existence: a comma there groups thousands.
    EXPECT_EQ(read_number("26,45"), 2645.0);
}

}  // namespace
}  // namespace brelvik
