#pragma once
// What the economy page's two sources share: the figure formats, the muted dash and the sections
// built in economy_page_depth.cpp. Included by those two alone.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "markets/economy.hpp"
#include "markets/macro.hpp"

namespace brelvik::economy_page::parts {

inline const std::string MDASH = "<span class=\"mute\">\xE2\x80\x94</span>";

// A figure with `dp` decimals and `post` after it, or the muted dash.
inline std::string fig(std::optional<double> x, int dp, std::string_view post = "") {
    if (!x) return MDASH;
    return figure(x, dp, Plus::never) + std::string(post);
}

// Signed, with "+" above zero: "+25", "−15", "0".
inline std::string signed_fig(std::optional<double> x, int dp, std::string_view post = "") {
    if (!x) return MDASH;
    return figure(x, dp, Plus::above_zero) + std::string(post);
}

// A credit above zero and a debit below, as the figure rounds; nothing for zero or unknown.
inline std::string_view ink(std::optional<double> x, int dp) {
    if (!x) return "";
    double r = round_to(*x, dp);
    return r > 0 ? "cr" : r < 0 ? "db" : "";
}

inline std::string section(std::string_view id, const std::string& body) {
    return fmt::format("<section id=\"{}\">{}</section>\n", id, body);
}

// The region's label by its id ("Australia" for "au"); the id itself when no region has it.
std::string region_label(std::string_view id);

// The outlook section [e-outlook]: the IMF series with their projections, or why there are none.
std::string outlook(const macro::Record& macro);
// The statistical depth section [e-depth], or "" when it has no rows.
std::string depth(const macro::Record& macro);

}  // namespace brelvik::economy_page::parts
