#include "portfolio/benchmark.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelvik::benchmark {
namespace {

struct Case {
    std::string name;
    std::vector<DatedFlow> flows;
    std::optional<double> rate;  // nothing: no answer expected
    double within = 1e-6;
};

TEST(XirrSolver, WorkedCasesAndRefusals) {
    const std::vector<Case> cases = {
        {"one year, ten per cent", {{"2021-01-01", -1000}, {"2022-01-01", 1100}}, 0.1, 1e-7},
        // 366 days in a 365-day year.
        {"leap year", {{"2020-01-01", -1000}, {"2021-01-01", 1100}}, std::pow(1.1, 365.0 / 366.0) - 1.0},
        {"two deposits", {{"2021-01-01", -1000}, {"2021-07-02", -1000}, {"2022-01-01", 2300}}, 0.2029, 1e-4},
        {"half lost", {{"2021-01-01", -1000}, {"2022-01-01", 500}}, -0.5},
        {"spreadsheet documentation example",
         {{"2008-01-01", -10000}, {"2008-03-01", 2750}, {"2008-10-30", 4250}, {"2009-02-15", 3250}, {"2009-04-01", 2750}},
         0.373362535},
        {"given out of order",
         {{"2009-04-01", 2750}, {"2008-10-30", 4250}, {"2008-01-01", -10000}, {"2009-02-15", 3250}, {"2008-03-01", 2750}},
         0.373362535},
        {"beyond the bracket", {{"2021-01-01", -1000}, {"2022-01-01", 12000}}, std::nullopt},
        {"a single flow", {{"2021-01-01", -1000}}, std::nullopt},
        {"only money in", {{"2021-01-01", -1000}, {"2022-01-01", -500}}, std::nullopt},
        {"only money out", {{"2021-01-01", 1000}, {"2022-01-01", 500}}, std::nullopt},
        {"an unreadable date", {{"2021-01-01", -1000}, {"01/01/2022", 1100}}, std::nullopt},
        {"an amount that is not a number", {{"2021-01-01", -1000}, {"2022-01-01", std::nan("")}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = xirr(c.flows);
        ASSERT_EQ(got.has_value(), c.rate.has_value());
        if (c.rate) {
            EXPECT_NEAR(*got, *c.rate, c.within);
        }
    }
}

}  // namespace
}  // namespace brelvik::benchmark
