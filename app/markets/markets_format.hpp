#pragma once
// How the markets page and its sentences write a figure; private to the markets module.
#include <cmath>
#include <string>

#include "core/numbers.hpp"

namespace brelvik::markets::format {

inline constexpr const char* MINUS = "\xE2\x88\x92";  // U+2212, the typographic minus
inline constexpr const char* MDASH = "\xE2\x80\x94";

// Without trailing zeros: 23.4, 20 (to two decimals at most).
inline std::string shortest(double x) {
    std::string s = fixed(x, 2);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

// Signed with `places` decimals: "+3.0", "−3.0"; zero (as printed) is "+".
inline std::string signed_fixed(double x, int places = 1) {
    double r = round_to(x, places);
    return (r < 0 ? std::string(MINUS) : std::string("+")) + fixed(std::fabs(r), places);
}

// A credit at or above zero, a debit below: the class that inks a figure by its sign.
inline const char* ink(double x, int places = 1) { return round_to(x, places) < 0 ? "db" : "cr"; }

}  // namespace brelvik::markets::format
