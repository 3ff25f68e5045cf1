#pragma once
// The Behaviour page: every closed position grouped by habit rather than by holding, each group
// with what it staked, what it netted and its return on that stake. Rendered on every request,
// outside the page cache.
#include <string>

#include "core/json.hpp"

namespace brelvik::behaviour_page {

// What the page shows, from a behaviour record (portfolio/behaviour): {behaviour: the record,
// groups, leverage, holds, repeats: each section's shown groups with their placing by return,
// observations: the record's sentences}.
Json data(const Json& record);

// The whole page in the shell. Reads only `data`; any part missing shows as absent.
std::string render(const Json& data);

// The owner's account gathered and rendered now; NoStatement when none loads.
std::string page();

}  // namespace brelvik::behaviour_page
