#pragma once
// The markets page from a market-mood record (markets::run). Sentiment and price statistics
// sit in separate sections and never share a sentence; every fetched text is escaped here.
#include <optional>
#include <string>

#include "core/json.hpp"

namespace brelvik::markets {

// The heatmap section, or "" when the record has no areas.
std::string heatmap_section(const Json& record);
// One heatmap tile for an area's figure over one period (nothing: a muted tile).
std::string tile(const std::string& label, std::optional<double> value);
// The gauge dial's tone for a score: "x" at the extremes, "m" near them, "n" in the middle.
std::string tone(double score);

// The whole page. Reads only the record; any part missing shows as absent, in words.
std::string page(const Json& record);

}  // namespace brelvik::markets
