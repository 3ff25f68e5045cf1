#pragma once
// How a chart is put on a page: its box, the library tag with its failure notice, the one
// runtime script (the page-global `V`), the readout strip, the chart stylesheet, and the way a
// page hands its data to its scripts (one JSON object per name, never values spliced into code).
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brelvik::charts {

// What a chart box turns into when the library did not load.
inline constexpr std::string_view NOCHART =
    "Charts are drawn by Brelvik itself. Open the page through Brelvik to see them - every number they "
    "plot is in the tables on this page.";

// The library tag for /static/echarts.min.js and the notice that replaces every box without it.
std::string script_tag();
// A chart box; its height comes from the stylesheet, never from the chart.
std::string div(std::string_view id, std::string_view klass = "chart", std::string_view style = "");
// The strip a time-series chart reads its values into; never blank.
std::string readout(std::string_view id, std::string_view note = "");
// The runtime script, once per page before any chart.
std::string runtime();
// A script assigning `data` to the page-global `name`. ValueError for a name that is not a plain
// identifier and for a not-a-number value. The page's script reads the object by named keys
// only, and the renderer that builds it documents each key (what it holds, its units, when null).
std::string payload(std::string_view name, const Json& data);
// An inline line of `values` in a `width` x `height` drawing (class `spark`, hidden from assistive
// technology): shape only, never level, with a 2-unit margin above and below, inked as a credit when
// the last value is at least the first, else as a debit. A drawing that `stretch`es fills whatever
// box the stylesheet gives it. The caller decides how few values are too few to draw.
std::string sparkline(const std::vector<double>& values, int width, int height, bool stretch = false);
// The chart stylesheet, passed to the page head as extra CSS.
std::string_view CHART_CSS();

}  // namespace brelvik::charts
