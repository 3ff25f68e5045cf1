#pragma once
// The Costs page: every charge the account paid that was not a trade, by category, against the
// money paid in and beside an index fund's yearly fee. Rendered on every request, outside the
// page cache.
#include <string>

#include "core/json.hpp"

namespace brelvik::costs_page {

// What the page shows, from a costs record (portfolio/costs): {costs: the record, lines: its
// placed lines, observations: its sentences}.
Json data(const Json& record);

// The whole page in the shell. Reads only `data`; any part missing shows as absent.
std::string render(const Json& data);

// The owner's account gathered and rendered now; NoStatement when none loads.
std::string page();

}  // namespace brelvik::costs_page
