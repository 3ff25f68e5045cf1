#pragma once
// What the economy module's sources share; included by app/markets/economy*.cpp alone.
#include <cmath>
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace brelvik::economy::parts {

// "<kind>: <first n characters of the message>": how a failure is kept in the record.
inline std::string failure(const std::exception& e, std::size_t n) {
    return kind_of(e) + ": " + truncate_utf8(e.what(), n);
}

// Tenors are compared within a hundredth of a year: a month is 0.0833... in one file and
// "1 Mo" in another, and a fraction never compares equal by chance.
inline bool same_tenor(double a, double b) { return std::fabs(a - b) <= 0.01; }

}  // namespace brelvik::economy::parts
