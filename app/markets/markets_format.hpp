#pragma once
// How the markets page (pages/markets_page) and its sentences write a figure; included by those
// two alone. Thin names over the shared figure helpers, so the page and its sentences agree on
// every sign.
#include <string>

#include "core/numbers.hpp"

namespace brelvik::markets::format {

// Without trailing zeros: 23.4, 20 (to two decimals at most).
inline std::string shortest(double x) { return grouped_trimmed(x, 2); }

// Signed with `places` decimals: "+3.0", "−3.0"; zero (as printed) is "+".
inline std::string signed_fixed(double x, int places = 1) { return figure(x, places, Plus::not_negative); }

// A credit at or above zero, a debit below: the class that inks a figure by its sign.
inline const char* ink(double x, int places = 1) { return round_to(x, places) < 0 ? "db" : "cr"; }

}  // namespace brelvik::markets::format
