#pragma once
// The economy page from an economy record (economy::run): yield curves, five regions through one
// code path, the IMF outlook with every projected point marked as one, the statistical depth
// table with each series' staleness, and commodity and currency prices. It reads the record as
// given (the gatherer judges the verdicts against today before handing it over), escapes every
// text a source supplied, and shows an unknown figure as a muted dash, never 0.
#include <string>

#include "core/json.hpp"
#include "markets/economy.hpp"

namespace brelvik::economy_page {

// The curve script's data, `EC`: for each of `us` and `au` whose curve has points, `x` the
// tenors in years, `y` the yields in per cent and `l` the tenor labels, in the curve's order.
Json curve_payload(const economy::Record& record);

// The outlook script's data, `IMF`: `boundary` (the record's first year not measured) and
// `series`, a map from series id to `label`, `unit`, `dp`, `indicator` and `regions`, a map from
// region id (au, us, eu, jp, cn) to its points `year`, `value` and `kind` ("observed" or
// "projected"), ascending by year. An empty object when the outlook has no series.
Json outlook_payload(const macro::Imf& imf);

// The whole page.
std::string page(const economy::Record& record);

}  // namespace brelvik::economy_page
