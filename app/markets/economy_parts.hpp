#pragma once
// What the economy module's sources share; included by app/markets/economy*.cpp alone.
#include <cmath>

namespace brelvik::economy::parts {

// Tenors are compared within a hundredth of a year: a month is 0.0833... in one file and
// "1 Mo" in another, and a fraction never compares equal by chance.
inline bool same_tenor(double a, double b) { return std::fabs(a - b) <= 0.01; }

}  // namespace brelvik::economy::parts
