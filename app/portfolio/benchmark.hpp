#pragma once
// The index counterfactual and the one XIRR solver the whole application uses.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brelvik::benchmark {

struct DatedFlow {
    std::string date;  // ISO
    double amount = 0.0;  // money leaving the investor negative, coming back positive
};

inline constexpr double XIRR_LOW = -0.9999;
inline constexpr double XIRR_HIGH = 10.0;
inline constexpr double XIRR_TOLERANCE = 1e-7;

// The annual rate (a fraction) at which the flows' net present value is zero, found by
// bisection inside [low, high]. Nothing without flows of both signs, with fewer than two flows,
// with a date that cannot be read, or when the bracket holds no crossing.
std::optional<double> xirr(std::vector<DatedFlow> flows, double low = XIRR_LOW, double high = XIRR_HIGH,
                           double tolerance = XIRR_TOLERANCE);

}  // namespace brelvik::benchmark
