#pragma once
// The statement-of-account page: the portfolio figures map turned into one long document of
// sections in a fixed order, inside the page shell, with one payload (`PF`) for its scripts.
// It reads only what the figures map holds; a section whose data is absent is left out.
#include <string>

#include "core/json.hpp"

namespace brelvik::portfolio_page {

// The page's HTML. ValueError when the payload would carry a number that is not finite.
std::string render(const Json& figures);

}  // namespace brelvik::portfolio_page
