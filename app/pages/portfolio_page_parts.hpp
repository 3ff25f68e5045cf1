#pragma once
// What the portfolio page's files share, and nothing outside app/pages/portfolio_page*.cpp
// includes: the account as the page words it, the cell and tile formats, the sections
// (portfolio_page_sections.cpp) and the scripts' payload (portfolio_page_payload.cpp).
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "portfolio/portfolio_figures.hpp"

namespace brelvik::portfolio_page::parts {

using portfolio::Figures;
using portfolio::Scope;
using portfolio::ScopeRow;

inline constexpr std::string_view DOT = " \xC2\xB7 ";  // " · "
inline const std::string MDASH = "<span class=\"mute\">\xE2\x80\x94</span>";

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> STREAM_COLOR = {{
    {"SHARES", "#1F5F4B"},
    {"CRYPTO", "#4A5B8C"},
    {"CFD", "#A8732C"},
}};

inline constexpr std::array<std::string_view, 15> COLS = {
    "#1F5F4B", "#2A6E58", "#357F66", "#419075", "#4E9E84", "#4A5B8C", "#5C6C9A", "#6E7DA8",
    "#8290B6", "#A8732C", "#B98440", "#C79A5F", "#D0AC7C", "#9AA0A8", "#C9CBC4"};

// The donut names this many holdings and folds the rest into "Other".
inline constexpr std::size_t DONUT_NAMED = 14;
// Fewer dated rates than this and the Australian-dollar figures are only indicative.
inline constexpr long DAILY_RATES = 500;
// A fall shallower than this (per cent) is noise in a weekly series, not a fall worth naming.
inline constexpr double FALL_NAMED = -1.0;

// ---- Formats built on the shared ones. ----

// A figure the page may show: finite, else nothing.
std::optional<double> fin(std::optional<double> v);
std::string esc(std::string_view text);
std::string n0(long n);
// A money cell's content: the figure, or the muted em dash.
std::string money(std::optional<double> v, bool sign = false, int dp = 2);
// A signed percentage with `dp` decimals and "%", or the muted em dash.
std::string pct(std::optional<double> v, int dp = 1, bool sign = true);
std::string fixed_or_dash(std::optional<double> v, int dp);
std::string plural(long n, std::string_view one, std::string_view many);
// A table cell around content that is already HTML, with an optional class.
std::string td(std::string_view content, std::string_view klass = "");
// A table head row; the headings are already HTML.
std::string th_row(const std::vector<std::string>& heads);

// ---- What the whole page needs to know about the account. ----

struct Account {
    std::string cur;     // upper-case ISO code
    std::string broker;  // display name, may be empty
    bool aud = false;
    std::string internal_moves;  // the broker's words for money moved inside it
    std::string usd_prefix;  // how an account-currency amount is prefixed

    explicit Account(const Figures& f);
    std::string code() const { return esc(cur); }
};

// The scope block a section is drawn for: "now" or "all".
const Scope& scope_of(const Figures& f, std::string_view scope);

// ---- Sections. ----

std::string header(const Figures& f, const Account& acc);
std::string recon_strip(const Figures& f, const Account& acc);
std::string money_section(const Figures& f, const Account& acc);
bool has_look(const Figures& f);
std::string look_section(const Figures& f);
// The current holdings that have a market value, in the page's order.
std::vector<const ScopeRow*> priced_rows(const Figures& f);
std::string rebalance_section(const std::vector<const ScopeRow*>& priced);
std::string threshold_section(const Figures& f);
std::string hint_of(const Figures& f, std::string_view scope);
std::string scope_tiles(const Figures& f, std::string_view scope, const Account& acc);
std::string positions_block(const Figures& f, std::string_view scope, const Account& acc);
std::string deployed_block(const Figures& f, std::string_view scope, const Account& acc);
std::string sources_table(const Figures& f, std::string_view scope, const Account& acc);
std::string shape_section(const Figures& f, bool look);
std::string income_section(const Figures& f, const Account& acc);
std::string cgt_section(const Figures& f, const Account& acc);
std::string caveats(const Figures& f, const Account& acc);
bool has_history(const Figures& f);
std::string history_section(const Figures& f, const Account& acc);
std::string bench_section(const Figures& f);
// The owner's decisions (shown only when the journal can be read), with the forms that record
// and review them.
std::string journal_section(const Figures& f);

// The account's worst falls as marks on the value chart, each at its trough: [{date, label}].
Json fall_marks(const Figures& f);
// The central-bank decisions dated within the value history, oldest first: those the chart can show.
std::vector<const annotations::PolicyEvent*> charted_policy(const Figures& f);
// Whether either bank's rate is known on any date of the value history.
bool policy_drawn(const Figures& f);
// The value chart's `ann` payload.
Json annotation_payload(const Figures& f);
// The benchmark's funds that have a final value, best first.
std::vector<std::pair<std::string, const Json*>> funds_by_value(const Json& bench);

// ---- The payload. ----

// `PF`, everything app/web/portfolio.js draws from (its keys are listed in the payload's file).
Json build_payload(const Figures& f, const Account& acc, const std::vector<const ScopeRow*>& priced, bool look);
// Refuses any number the browser could not be handed honestly.
void require_finite(const Json& j);

}  // namespace brelvik::portfolio_page::parts
