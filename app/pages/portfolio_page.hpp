#pragma once
// The statement-of-account page: the portfolio figures map turned into one long document of
// sections in a fixed order, inside the page shell, with one payload (`PF`) for its scripts.
// It reads only what the figures hold (the map read back into portfolio::Figures by
// portfolio::from_json); a section whose data is absent is left out.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace brelvik::portfolio_page {

// The page's HTML. ValueError when the payload would carry a number that is not finite.
std::string render(const Json& figures);

// The number formats every section shares.
// Money: an em dash when absent; the magnitude grouped with `dp` decimals, a true minus (U+2212)
// when negative, "+" when `sign` is asked for and the value is above zero. Zero never has a sign.
std::string f2(std::optional<double> value, bool sign = false, int dp = 2);
// "cr" above zero, "db" below, "" for zero or absent.
std::string cls(std::optional<double> value);
// An annual rate (0.0734) as a signed percentage with 2 decimals ("+7.34%"); an em dash when absent.
std::string pct_yr(std::optional<double> rate);
// A 92 x 22 inline sparkline of the values; a muted em dash for fewer than 4.
std::string spark(const std::vector<double>& values);

}  // namespace brelvik::portfolio_page
