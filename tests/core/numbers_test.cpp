#include "core/numbers.hpp"

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace brelvik
